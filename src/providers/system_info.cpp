/*
 * Collects memory, processor count, system name and graphics maker from text files and the output
 * of one child process, and turns the result into JSON. Each source is read independently, so one
 * that is missing leaves its field at a default while the others are still tried. The parsing
 * helpers work on text already read and return none when they find nothing usable.
 */
#include "providers/system_info.hpp"

#include "common/file.hpp"
#include "common/json.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace velmora::providers {

namespace {

// "MemTotal:       16318480 kB" -> bytes.
std::optional<std::uint64_t> meminfo_bytes(const std::string& text, std::string_view key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The colon must follow the key directly, so a longer field name that merely begins with
        // the key is passed over.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':')
            continue;
        std::istringstream fields(line.substr(key.size() + 1));
        std::uint64_t value = 0;
        std::string unit;
        if (!(fields >> value))
            return std::nullopt;
        fields >> unit;
        // 16318480 kB gives 16318480 * 1024 = 16710123520 bytes; a number without that unit is
        // returned unchanged.
        return unit == "kB" ? value * 1024 : value;
    }
    return std::nullopt;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    auto data = read_whole_file(path);
    if (!data)
        return std::nullopt;
    return std::move(*data);
}

// NAME=... of os-release, with shell-style quotes removed.
std::optional<std::string> os_release_name(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("NAME="))
            continue;
        std::string value = line.substr(5);
        // Quotes go only as a matching pair, so a single stray quote stays part of the name.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        std::string unescaped;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A backslash is dropped and the character after it kept, whatever it is; one at the
            // very end has nothing to escape and stays.
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            unescaped += value[i];
        }
        if (unescaped.empty())
            return std::nullopt;
        return unescaped;
    }
    return std::nullopt;
}

// Runs the program with "-v" (no shell) and captures its standard output; none when it cannot start.
std::optional<std::string> run_listing(const std::string& program) {
    int pipe_fds[2];
    // Close-on-exec keeps both original pipe ends out of the started program; the duplicate made
    // on its standard output does not inherit the flag and stays open.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string argument0 = program;
    std::string argument1 = "-v";
    char* argv[] = {argument0.data(), argument1.data(), nullptr};
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    // The write end is closed next, whether or not the spawn worked: while the parent held it, the
    // read loop would never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }
    std::string output;
    char buffer[4096];
    for (;;) {
        auto n = ::read(pipe_fds[0], buffer, sizeof buffer);
        // Zero means the output has ended. An interrupted read is repeated, and another error
        // keeps what has arrived so far.
        if (n > 0)
            output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipe_fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, since a child blocked on a full pipe would never
    // exit. The wait also reaps the child, so no zombie remains.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The exit status is not looked at: a listing with warnings still names the devices.
    return output;
}

} // namespace

// The order of the tests decides when several makers are listed: Intel and NVIDIA together give
// the NVIDIA answer.
std::optional<std::string> gpu_from_listing(const std::string& listing) {
    // Only ASCII words are sought, so bytes that are not UTF-8 cannot change the answer.
    if (listing.find("NVIDIA") != std::string::npos)
        return "NVIDIA GPU detected";
    if (listing.find("AMD") != std::string::npos || listing.find("Radeon") != std::string::npos)
        return "AMD GPU detected";
    if (listing.find("Intel") != std::string::npos)
        return "Intel GPU detected";
    return std::nullopt;
}

SystemSpecs read_system_specs(const SystemSources& sources) {
    SystemSpecs specs;
    if (auto meminfo = read_file(sources.meminfo)) {
        specs.total_memory = meminfo_bytes(*meminfo, "MemTotal").value_or(0);
        auto available = meminfo_bytes(*meminfo, "MemAvailable").value_or(0);
        // The values are unsigned, so an available figure above the total gives 0 rather than
        // wrapping to a huge number.
        specs.used_memory = specs.total_memory > available ? specs.total_memory - available : 0;
    }
    if (auto cpuinfo = read_file(sources.cpuinfo)) {
        std::istringstream lines(*cpuinfo);
        std::string line;
        while (std::getline(lines, line))
            if (line.starts_with("processor") && line.find(':') != std::string::npos)
                ++specs.cpu_cores;
    }
    // Fallback for when no processor line was counted; sysconf reports failure as -1, which
    // becomes 0 before the unsigned cast.
    if (specs.cpu_cores == 0)
        specs.cpu_cores = static_cast<std::uint64_t>(std::max(0L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    specs.os_name = "Unknown";
    for (auto& path : sources.os_release) {
        auto text = read_file(path);
        if (!text)
            continue;
        if (auto name = os_release_name(*text))
            specs.os_name = *name;
        // The first readable file settles the matter even if it holds no name; later paths serve
        // only when earlier ones cannot be read.
        break;
    }
    if (auto listing = run_listing(sources.lspci))
        specs.gpu_info = gpu_from_listing(*listing);
    return specs;
}

std::string SystemSpecs::to_json() const {
    json::ordered out;
    out["total_memory"] = total_memory;
    out["used_memory"] = used_memory;
    out["cpu_cores"] = cpu_cores;
    out["os_name"] = os_name;
    out["gpu_info"] = gpu_info ? json::ordered(*gpu_info) : json::ordered(nullptr);
    return json::compact(out);
}

} // namespace velmora::providers

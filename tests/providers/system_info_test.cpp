/*
 * Runs read_system_specs against small text files and a shell script written to a temporary
 * folder, so the expected numbers do not depend on the machine. SetUp writes the files, fake_lspci
 * adds the script, and sources bundles their paths into the argument of the call. A test that
 * needs other input overwrites a file before reading the specs, and TearDown deletes the folder.
 */
#include "providers/system_info.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace velmora::providers;

namespace {

struct SystemInfoFixture : ::testing::Test {
    std::filesystem::path dir;

    void SetUp() override {
        // Process id and test name together keep tests that run side by side out of each other's
        // folder.
        dir =
            std::filesystem::temp_directory_path() / ("velmora-sysinfo-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        write("meminfo", "MemTotal:       16318480 kB\nMemFree:         1000000 kB\nMemAvailable:   10000000 kB\n");
        write("cpuinfo", "processor\t: 0\nmodel name\t: X\n\nprocessor\t: 1\n\nprocessor\t: 2\n\nprocessor\t: 3\n");
        write("os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nID=debian\n");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void write(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is read or run.
        std::ofstream(dir / name, std::ios::binary) << text;
    }

    // A stand-in for the PCI listing program that prints the given text and records its arguments.
    std::string fake_lspci(const std::string& listing) {
        write("listing.txt", listing);
        auto script = dir / "lspci";
        write("lspci", "#!/bin/sh\necho \"$#:$1\" > \"" + (dir / "args").string() + "\"\ncat \"" +
                           (dir / "listing.txt").string() + "\"\nexit 3\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return script.string();
    }

    SystemSources sources(std::string lspci) {
        // The first release file does not exist, so a name is found only if the reader goes on to
        // the second path.
        return SystemSources{dir / "meminfo", dir / "cpuinfo", {dir / "missing", dir / "os-release"}, std::move(lspci)};
    }
};

} // namespace

TEST_F(SystemInfoFixture, ReadsFixtureFilesAndTheListing) {
    auto specs =
        read_system_specs(sources(fake_lspci("00:02.0 VGA compatible controller: Intel Corporation UHD\n"
                                             "01:00.0 VGA compatible controller: NVIDIA Corporation GA106\n")));
    EXPECT_EQ(specs.total_memory, 16318480ull * 1024);
    // Used memory is total minus MemAvailable, not minus MemFree: 6318480 kB, or 6470123520 bytes.
    EXPECT_EQ(specs.used_memory, (16318480ull - 10000000ull) * 1024);
    EXPECT_EQ(specs.cpu_cores, 4u);
    EXPECT_EQ(specs.os_name, "Debian GNU/Linux");
    EXPECT_EQ(specs.gpu_info, "NVIDIA GPU detected"); // the exit status of the listing is not looked at
    std::ifstream args(dir / "args");
    std::string line;
    std::getline(args, line);
    // The script writes its argument count and first argument, so this means exactly one argument,
    // -v.
    EXPECT_EQ(line, "1:-v");
    EXPECT_EQ(
        specs.to_json(),
        R"({"total_memory":16710123520,"used_memory":6470123520,"cpu_cores":4,"os_name":"Debian GNU/Linux","gpu_info":"NVIDIA GPU detected"})");
}

TEST_F(SystemInfoFixture, GraphicsMakerOrder) {
    // The maker decides, not the line order: NVIDIA wins although Intel is listed first. Matching
    // is case-sensitive and not limited to graphics lines, as the Ethernet row shows.
    const std::pair<const char*, std::optional<std::string>> listings[] = {
        {"Intel chipset\nNVIDIA card\n", "NVIDIA GPU detected"},
        {"Intel chipset\nAdvanced Micro Devices [AMD/ATI] Navi\n", "AMD GPU detected"},
        {"ATI Radeon HD\n", "AMD GPU detected"},
        {"Intel Corporation Ethernet\n", "Intel GPU detected"},
        {"Red Hat virtio\nnvidia lower case\n", std::nullopt},
        {"\xFF\xFE NVIDIA after bad bytes\n", "NVIDIA GPU detected"},
    };
    for (auto& [listing, expected] : listings)
        EXPECT_EQ(read_system_specs(sources(fake_lspci(listing))).gpu_info, expected) << listing;
}

TEST_F(SystemInfoFixture, MissingSourcesStillAnswer) {
    // Without a NAME line the answer is "Unknown"; ID is not used instead.
    write("os-release", "ID=debian\n");
    auto specs = read_system_specs(sources("velmora-no-such-listing-program"));
    EXPECT_EQ(specs.gpu_info, std::nullopt);
    EXPECT_EQ(specs.os_name, "Unknown");
    EXPECT_EQ(specs.total_memory, 16318480ull * 1024);
    EXPECT_EQ(specs.cpu_cores, 4u);
    // A name with a shell metacharacter is a program name, never a command line.
    EXPECT_EQ(read_system_specs(sources("lspci; touch " + (dir / "pwned").string())).gpu_info, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

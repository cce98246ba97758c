// What the local-model set-up needs to know about the computer: memory, processors, the operating
// system's name and the maker of its graphics hardware. Read from /proc, os-release and the PCI listing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::providers {

struct SystemSpecs {
    std::uint64_t total_memory = 0; // bytes
    std::uint64_t used_memory = 0;  // total minus what the kernel reports as available
    std::uint64_t cpu_cores = 0;    // logical processors
    std::string os_name;            // "Unknown" when the system names none
    std::optional<std::string> gpu_info;

    // {"total_memory":..,"used_memory":..,"cpu_cores":..,"os_name":..,"gpu_info":..}
    std::string to_json() const;
};

// Where the facts come from; tests point these at fixture files and a stand-in listing program.
struct SystemSources {
    std::filesystem::path meminfo = "/proc/meminfo";
    std::filesystem::path cpuinfo = "/proc/cpuinfo";
    // The first of these that can be read names the system.
    std::vector<std::filesystem::path> os_release = {"/etc/os-release", "/usr/lib/os-release"};
    // Run with the single argument "-v", found on the search path, never through a shell.
    std::string lspci = "lspci";
};

// Never fails: what cannot be read stays zero, "Unknown" or null.
SystemSpecs read_system_specs(const SystemSources& sources = {});

// "NVIDIA GPU detected", "AMD GPU detected", "Intel GPU detected" or none, searching the whole listing.
std::optional<std::string> gpu_from_listing(const std::string& listing);

} // namespace velmora::providers

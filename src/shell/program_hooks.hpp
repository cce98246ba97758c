// The desktop program's pieces behind the bridge's shell operations: restarting the process, opening
// addresses with the desktop's handler, the cloud sign-in through that opener, and the updater.
#pragma once

#include "app/bridge.hpp"
#include "shell/main_loop_queue.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora::app {
struct Services;
}

namespace velmora::shell {

class Updater;

// Set in the environment of a program started by a restart: it waits for the program that started it
// to end and let go of the library.
inline constexpr const char* restarted_variable = "VELMORA_RESTARTED";
// How long a restarted program waits for that.
inline constexpr std::chrono::seconds restart_wait{30};

struct ProgramHookInputs {
    // Restart starts this executable again with these arguments.
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    // Null when the build has no update address.
    std::shared_ptr<Updater> updater;
    // The services the cloud sign-in acts on; they live as long as the program.
    app::Services& services;
};

app::BridgeHooks program_hooks(ProgramHookInputs inputs, MainLoopQueue& main_loop);

// The update operations over an updater; left empty when there is none.
void attach_updater(app::BridgeHooks& hooks, std::shared_ptr<Updater> updater);

// Hands an address to the desktop's default handler.
Result<void> open_with_desktop(const std::string& url);

} // namespace velmora::shell

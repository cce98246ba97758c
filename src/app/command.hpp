// What a command body receives and returns. Bodies are registered by their subsystem under their
// name in the command table; they read their own arguments and return their result as JSON text.
#pragma once

#include "app/app_state.hpp"
#include "app/args.hpp"
#include "app/event_sink.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace velmora::cloud {
class AuthManager;
class APIClient;
} // namespace velmora::cloud

namespace velmora::database {
class SecretStore;
} // namespace velmora::database

namespace velmora::files {
class DialogService;
} // namespace velmora::files

namespace velmora::providers {
struct ProviderEndpoints;
} // namespace velmora::providers

namespace velmora::app {

// The shared objects of the process, registered once by set-up and handed to every command.
struct Services {
    std::shared_ptr<AppState> state;
    std::shared_ptr<cloud::AuthManager> auth;
    std::shared_ptr<cloud::APIClient> api;
    std::shared_ptr<EventSink> events;
    std::shared_ptr<files::DialogService> dialogs;
    // The desktop's secret store: provider API keys and the cloud-backup password.
    std::shared_ptr<database::SecretStore> secrets;
    // Addresses of the language-model services; null means the build's, with the API client's cloud base.
    // Tests point them at loopback fakes.
    std::shared_ptr<providers::ProviderEndpoints> endpoints;
    std::filesystem::path app_data_dir;
};

struct CommandContext {
    const Args& args;
    Services& services;
    // Taken when the call was dispatched, on the dispatching thread: later calls get larger numbers,
    // so a task can tell whether a newer call for the same record has already been applied.
    std::uint64_t sequence;
};

using CommandBody = std::function<Result<std::string>(CommandContext&)>;

class CommandRegistry {
public:
    // Registers the body of a command of the table; a name outside the table is our own bug.
    void add(std::string_view name, CommandBody body);
    const CommandBody* find(std::string_view name) const;

private:
    std::unordered_map<std::string, CommandBody> m_bodies;
};

} // namespace velmora::app

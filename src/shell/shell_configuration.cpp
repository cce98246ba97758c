/*
 * Gathers the build-time settings and the embedded interface into one configuration value, either
 * directly or on a short-lived thread that fills a local of the waiting caller.
 */
#include "shell/shell_configuration.hpp"

#include "build_config.hpp"
#include "shell/web_policy.hpp"

#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <pthread.h>

namespace velmora::shell {

ShellConfiguration build_shell_configuration() {
    return ShellConfiguration{
        .version = build::version,
        .windows = {WindowConfiguration{entry_url, "velmora", 800, 600}},
        .assets = AssetTable(embedded_assets()),
        .update_endpoint = build::update_endpoint,
        .update_public_key = build::update_pubkey,
    };
}

Result<ShellConfiguration> build_shell_configuration_on_own_thread() {
    constexpr std::size_t stack_size = 8 * 1024 * 1024;
    std::optional<ShellConfiguration> built;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attributes,
        [](void* out) -> void* {
            *static_cast<std::optional<ShellConfiguration>*>(out) = build_shell_configuration();
            return nullptr;
        },
        &built);
    pthread_attr_destroy(&attributes);
    // pthread_create returns its error number instead of setting errno; on failure there is no
    // thread to name or join.
    if (rc != 0)
        return fail(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
    pthread_setname_np(thread, "shell-config");
    // The thread writes through a pointer to built on this stack, so the join must come before
    // built is read or goes out of scope.
    pthread_join(thread, nullptr);
    return std::move(*built);
}

} // namespace velmora::shell

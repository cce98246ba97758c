#include "shell/program_hooks.hpp"

#include "cloud/cloud_commands.hpp"
#include "shell/glib_holder.hpp"
#include "shell/updater.hpp"

#include <fmt/format.h>
#include <future>
#include <gtk/gtk.h>

namespace velmora::shell {

namespace {

// Starts the program anew, then ends this process from its loop; used after an installed update, so the
// executable is taken by the path it was started from (now the new tree's).
Result<void> restart_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::string program = executable.string();
    argv.push_back(program.data());
    std::vector<std::string> copies(arguments);
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The new program waits for this one to let go of the library instead of handing over to it.
    char** environment = g_environ_setenv(g_get_environ(), restarted_variable, "1", TRUE);
    glib::ErrorHolder error;
    bool spawned =
        g_spawn_async(nullptr, argv.data(), environment, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, error.out());
    g_strfreev(environment);
    if (!spawned)
        return fail(fmt::format("Could not restart the program: {}", error.message()));
    gtk_main_quit();
    return {};
}

// For work on a task thread that must touch the desktop from the main thread.
template<class F>
auto on_main_thread(MainLoopQueue& main_loop, F work) -> decltype(work()) {
    std::promise<decltype(work())> promise;
    auto result = promise.get_future();
    main_loop.post([&] { promise.set_value(work()); });
    return result.get();
}

} // namespace

Result<void> open_with_desktop(const std::string& url) {
    glib::ErrorHolder error;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out()))
        return fail(fmt::format("Could not open the address: {}", error.message()));
    return {};
}

void attach_updater(app::BridgeHooks& hooks, std::shared_ptr<Updater> updater) {
    if (!updater)
        return;
    hooks.check_update = [updater]() -> Result<std::string> {
        auto found = TRY(updater->check());
        return Updater::check_answer_json(found);
    };
    hooks.install_update = [updater](const std::function<void(std::string)>& progress) {
        return updater->download_and_install(
            [&progress](const UpdateProgress& step) { progress(Updater::progress_json(step)); });
    };
}

app::BridgeHooks program_hooks(ProgramHookInputs inputs, MainLoopQueue& main_loop) {
    app::BridgeHooks hooks;
    hooks.restart = [executable = inputs.executable, arguments = inputs.arguments] {
        return restart_process(executable, arguments);
    };
    hooks.open_url = open_with_desktop;
    // The sign-in waits for the browser to come back, so it runs on a task; only the opener needs the
    // main thread.
    hooks.cloud_login = [&services = inputs.services, &main_loop] {
        return cloud::cloud_login(services, [&main_loop](const std::string& url) {
            return on_main_thread(main_loop, [&url] { return open_with_desktop(url); });
        });
    };
    attach_updater(hooks, std::move(inputs.updater));
    return hooks;
}

} // namespace velmora::shell

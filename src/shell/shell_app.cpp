#include "shell/shell_app.hpp"

#include "app/cloud_commands.hpp"
#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "build_config.hpp"
#include "common/log.hpp"
#include "shell/bridge.hpp"
#include "shell/crash_reporter.hpp"
#include "shell/gtk_dialog_service.hpp"
#include "shell/package_installer.hpp"
#include "shell/updater.hpp"
#include "shell/web_policy.hpp"
#include "shell/web_shell.hpp"
#include "startup/registry.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <gtk/gtk.h>
#include <vector>

namespace velmora::shell {

namespace {

constexpr const char* log_target = "velmora_lib";

Result<void> open_with_desktop(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "unknown error";
        if (error)
            g_error_free(error);
        return fail(fmt::format("Could not open the address: {}", message));
    }
    return {};
}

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
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
        std::string message = error ? error->message : "unknown error";
        if (error)
            g_error_free(error);
        return fail(fmt::format("Could not restart the program: {}", message));
    }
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

void fatal_stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    CrashReporter::instance().capture_fatal(message);
    std::_Exit(101);
}

void run(int argc, char** argv) {
    log::init();
    std::error_code ec;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    bool automation = false;
    for (auto& argument : arguments)
        automation = automation || argument == "--automation";

    if (!gtk_init_check(&argc, &argv))
        fatal_stop("Failed to run the application: cannot open the display");
    auto configuration = build_shell_configuration_on_own_thread();
    if (!configuration)
        fatal_stop(configuration.error().message);

    // Set-up runs before any window exists, so a failed start never shows one.
    auto services = app::run_setup(app::SetupOptions{});
    if (!services)
        fatal_stop(
            fmt::format("Failed to setup app: error encountered during setup hook: {}", services.error().message));

    auto pool = std::make_shared<app::TaskPool>();
    app::Dispatcher dispatcher(*services, startup::build_registry(), pool);
    MainLoopQueue main_loop;
    auto shell = std::make_shared<WebShell>(*configuration, main_loop,
                                            WebShellOptions{(*services)->app_data_dir, automation, open_with_desktop});
    (*services)->events = shell;
    (*services)->dialogs = std::make_shared<GtkDialogService>(main_loop);

    std::shared_ptr<Updater> updater;
    if (!configuration->update_endpoint.empty()) {
        updater =
            std::make_shared<Updater>(UpdaterConfig{configuration->update_endpoint, configuration->update_public_key,
                                                    configuration->version, install_root_of(executable)});
    }
    ShellHooks hooks;
    hooks.restart = [executable, arguments] { return restart_process(executable, arguments); };
    hooks.open_url = open_with_desktop;
    // The sign-in waits for the browser to come back, so it runs on a task; only the opener needs the
    // main thread.
    hooks.cloud_login = [shared = *services, &main_loop] {
        return app::cloud_login(*shared, [&main_loop](const std::string& url) {
            return on_main_thread(main_loop, [&url] { return open_with_desktop(url); });
        });
    };
    Bridge bridge(dispatcher, *shell, updater, (*services)->secrets, std::move(hooks));
    shell->set_bridge(&bridge);

    shell->open_main_window();
    log::info(log_target, "velmora {} started", configuration->version);
    gtk_main();
    // The process ends here, from the loop: running tasks are not waited for.
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace velmora::shell

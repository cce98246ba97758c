#include "shell/shell_app.hpp"

#include "app/bridge.hpp"
#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "build_config.hpp"
#include "common/log.hpp"
#include "shell/crash_reporter.hpp"
#include "shell/gtk_dialog_service.hpp"
#include "shell/package_installer.hpp"
#include "shell/program_hooks.hpp"
#include "shell/updater.hpp"
#include "shell/web_policy.hpp"
#include "shell/web_shell.hpp"
#include "startup/registry.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <vector>

namespace velmora::shell {

namespace {

constexpr const char* log_target = "velmora_lib";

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
    app::Bridge bridge(dispatcher, *shell, (*services)->secrets,
                       program_hooks(ProgramHookInputs{executable, arguments, updater, *services}, main_loop));
    shell->set_bridge(&bridge);

    shell->open_main_window();
    log::info(log_target, "velmora {} started", configuration->version);
    gtk_main();
    // The process ends here, from the loop: running tasks are not waited for.
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace velmora::shell

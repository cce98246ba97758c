#include "shell/shell_app.hpp"

#include "app/bridge.hpp"
#include "app/dispatcher.hpp"
#include "build_config.hpp"
#include "common/log.hpp"
#include "secrets/bounded_secret_store.hpp"
#include "secrets/secret_store.hpp"
#include "shell/crash_reporter.hpp"
#include "shell/gtk_dialog_service.hpp"
#include "shell/hidden_window_scraper.hpp"
#include "shell/package_installer.hpp"
#include "shell/program_hooks.hpp"
#include "shell/single_instance.hpp"
#include "shell/updater.hpp"
#include "shell/web_policy.hpp"
#include "shell/web_shell.hpp"
#include "startup/registry.hpp"
#include "startup/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <vector>

namespace velmora::shell {

namespace {

constexpr std::string_view log_target = log::root_target;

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

    // Set-up runs before any window exists, so a failed start never shows one. The web shell, which
    // carries the commands' events, is built over the data directory first; it opens no window yet.
    auto setup_failed = [](const Error& error) {
        fatal_stop(fmt::format("Failed to setup app: error encountered during setup hook: {}", error.message));
    };
    auto data_dir = startup::prepare_data_dir(std::nullopt);
    if (!data_dir)
        setup_failed(data_dir.error());
    // One program per library, decided before anything in the directory is opened: a second launch
    // hands over to the running program, or says why it ends.
    const bool restarted = std::getenv(restarted_variable) != nullptr;
    ::unsetenv(restarted_variable);
    auto lock = startup::lock_data_dir(*data_dir, restarted ? restart_wait : std::chrono::seconds(0));
    if (!lock && lock.error().code == ErrorCode::Validation) {
        if (hand_over_to_running(*data_dir)) {
            std::fprintf(stderr,
                         "Velmora is already running with this library: its window was brought to the front.\n");
            std::_Exit(0);
        }
        std::fprintf(stderr, "%s Switch to its window, or close it before starting Velmora again.\n",
                     lock.error().message.c_str());
        std::_Exit(1);
    }
    if (!lock)
        setup_failed(lock.error());
    ApplicationId application_id(*data_dir);
    MainLoopQueue main_loop;
    auto shell = std::make_shared<WebShell>(*configuration, main_loop,
                                            WebShellOptions{*data_dir, automation, open_with_desktop});
    GtkDialogService dialogs(main_loop);
    // Research reads pages that only their scripts fill in hidden windows of the main loop.
    HiddenWindowScraper scraper(main_loop);
    // The keyring may wait on its prompt or never answer: its calls are bounded and never hold the loop.
    auto secret_store = std::make_shared<secrets::BoundedSecretStore>(std::make_shared<secrets::LibsecretStore>());
    startup::SetupOptions options;
    options.data_dir = *data_dir;
    options.data_dir_lock = std::make_shared<startup::DataDirLock>(std::move(*lock));
    auto backend = startup::run_setup(options, {*shell, dialogs, *secret_store, &scraper});
    if (!backend)
        setup_failed(backend.error());
    auto& services = (*backend)->services();

    auto pool = std::make_shared<app::TaskPool>();
    app::Dispatcher dispatcher(services, startup::build_registry(), pool);

    std::shared_ptr<Updater> updater;
    if (!configuration->update_endpoint.empty()) {
        updater =
            std::make_shared<Updater>(UpdaterConfig{configuration->update_endpoint, configuration->update_public_key,
                                                    configuration->version, install_root_of(executable)});
    }
    app::Bridge bridge(dispatcher, *shell, secret_store,
                       program_hooks(ProgramHookInputs{executable, arguments, updater, services}, main_loop));
    shell->set_bridge(&bridge);

    shell->open_main_window();
    application_id.on_activate([&shell] { shell->present_main_window(); });
    log::info(log_target, "velmora {} started", configuration->version);
    gtk_main();
    (*backend)->write_settled_index_marks();
    // The process ends here, from the loop: running tasks are not waited for.
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace velmora::shell

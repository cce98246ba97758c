// Process entry of the desktop program. The order matters: the web view's environment is set and libcurl
// is set up while the process has a single thread, and crash reporting is live before anything else can
// fail. The program ends from its main loop with _Exit (running tasks are not waited for), so libcurl's
// clean-up, which may only follow the join of every thread that made requests, is left to the end of the
// process.
#include "build_config.hpp"
#include "common/http_client.hpp"
#include "common/memory.hpp"
#include "shell/crash_reporter.hpp"
#include "shell/shell_app.hpp"

#include <cstdlib>
#include <exception>
#include <fmt/format.h>

int main(int argc, char** argv) {
    velmora::memory::bound_arenas();
    if (::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1) != 0)
        velmora::shell::fatal_stop("Failed to set WEBKIT_DISABLE_DMABUF_RENDERER");
    velmora::shell::CrashReporter::start(velmora::build::crash_dsn);
    auto http_library = velmora::http::LibraryScope::start();
    if (!http_library)
        velmora::shell::fatal_stop(http_library.error().message);
    // An exception that escapes everything is a fatal error like any other.
    std::set_terminate([] {
        std::string what = "terminate called without an active exception";
        if (auto current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                what = fmt::format("uncaught exception: {}", e.what());
            } catch (...) {
                what = "uncaught exception of unknown type";
            }
        }
        velmora::shell::fatal_stop(what);
    });
    velmora::shell::run(argc, argv);
}

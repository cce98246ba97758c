#include "shell/single_instance.hpp"

#include "common/log.hpp"
#include "common/paths.hpp"
#include "shell/glib_holder.hpp"

#include <cstdlib>
#include <gtk/gtk.h>
#include <string>
#include <sys/stat.h>

namespace velmora::shell {

namespace {

constexpr std::string_view log_target = log::root_target;
// The state of this action is the data directory of the running program.
constexpr const char* library_action = "library";

// GLib would start a bus of its own (dbus-launch) where none runs; a launch never should.
bool has_session_bus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    struct stat info {};
    return ::stat((std::filesystem::path(runtime) / "bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

std::string library_of(const std::filesystem::path& data_dir) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(data_dir, ec);
    return ec ? data_dir.string() : canonical.string();
}

// The application registered on the session bus; null without a bus or when registering failed.
GtkApplication* registered_application(const std::filesystem::path& data_dir) {
    if (!has_session_bus())
        return nullptr;
    GtkApplication* application = gtk_application_new(app_identifier, G_APPLICATION_DEFAULT_FLAGS);
    glib::Object<GSimpleAction> library(
        g_simple_action_new_stateful(library_action, nullptr, g_variant_new_string(library_of(data_dir).c_str())));
    // Read only: the state is published, never set from outside.
    g_simple_action_set_enabled(library.get(), false);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(library.get()));
    glib::ErrorHolder error;
    if (!g_application_register(G_APPLICATION(application), nullptr, error.out())) {
        log::warn(log_target, "Failed to register {} on the session bus: {}", app_identifier, error.message());
        g_object_unref(application);
        return nullptr;
    }
    return application;
}

} // namespace

ApplicationId::ApplicationId(const std::filesystem::path& data_dir) {
    m_application = registered_application(data_dir);
    if (!m_application)
        return;
    if (g_application_get_is_remote(G_APPLICATION(m_application))) {
        // Kept until the process ends, like a registered one: a registered application is not finalised.
        log::info(log_target, "Another Velmora owns {} on the session bus; this one runs without it", app_identifier);
        return;
    }
    g_signal_connect(m_application, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                         auto* owner = static_cast<ApplicationId*>(self);
                         log::info(log_target, "A second launch asked for the window");
                         if (owner->m_bring_to_front)
                             owner->m_bring_to_front();
                     }),
                     this);
}

void ApplicationId::on_activate(std::function<void()> bring_to_front) {
    m_bring_to_front = std::move(bring_to_front);
}

bool hand_over_to_running(const std::filesystem::path& data_dir) {
    // Not finalised: the process ends soon after, and a registered application is never finalised.
    GtkApplication* application = registered_application(data_dir);
    if (!application || !g_application_get_is_remote(G_APPLICATION(application)))
        return false;
    // The program owning the id may have another library open.
    auto* actions = G_ACTION_GROUP(application);
    if (!g_action_group_has_action(actions, library_action))
        return false;
    GVariant* state = g_action_group_get_action_state(actions, library_action);
    if (!state)
        return false;
    bool same = g_variant_is_of_type(state, G_VARIANT_TYPE_STRING) &&
                library_of(data_dir) == g_variant_get_string(state, nullptr);
    g_variant_unref(state);
    if (!same)
        return false;
    g_application_activate(G_APPLICATION(application));
    // The call goes out before the process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application)))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return true;
}

} // namespace velmora::shell

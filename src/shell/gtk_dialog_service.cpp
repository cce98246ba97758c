/*
 * Opens the desktop's file chooser for a worker task and hands back the chosen path. open_file and
 * save_file post the dialog's creation to the main loop and block on a future; the response
 * handler in show() fulfils the matching promise. They must therefore not be called on the main
 * loop's own thread, which would wait for a dialog it can no longer show.
 */
#include "shell/gtk_dialog_service.hpp"

#include "shell/glib_holder.hpp"

#include <future>
#include <gtk/gtk.h>
#include <memory>

namespace velmora::shell {

namespace {

using Promise = std::promise<std::optional<std::string>>;

// "*.[jJ][sS][oO][nN]": the chooser matches patterns case-sensitively, files are named either way.
std::string case_insensitive_pattern(const std::string& extension) {
    // For example, "7z" becomes "*.7[zZ]"; a character with a glob meaning is bracketed to match
    // itself, so "a*" becomes "*.[aA][*]".
    std::string pattern = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            pattern += '[';
            pattern += static_cast<char>(c);
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

// Shows the dialog without a nested main loop; the response hands the path (or none) to the task.
void show(GtkFileChooserNative* dialog, std::shared_ptr<Promise> promise) {
    // The signal carries a plain pointer, so the shared promise is held in a heap object, deleted
    // by the destroy notification when the handler's closure goes.
    auto* held = new std::shared_ptr<Promise>(std::move(promise));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
            auto& answer = *static_cast<std::shared_ptr<Promise>*>(data);
            // Stays empty when the user cancels or closes the dialog, or when the choice has no
            // local path; the task is woken in each case.
            std::optional<std::string> path;
            if (response == GTK_RESPONSE_ACCEPT) {
                if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
                    auto name = glib::take_text(file);
                    // The page gets text: bytes that are not UTF-8 become U+FFFD.
                    path = glib::take_text(g_utf8_make_valid(name.c_str(), -1));
                }
            }
            answer->set_value(std::move(path));
            // Drops the reference from creation, after the last use of the dialog.
            glib::unref_object(native);
        }),
        held, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Promise>*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

} // namespace

std::optional<std::string> GtkDialogService::open_file(const files::FileFilter& filter) {
    auto promise = std::make_shared<Promise>();
    auto answer = promise->get_future();
    m_main_loop.post([filter, promise] {
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        // The new filter's floating reference is taken over by the chooser when it is added, so it
        // is not released here.
        GtkFileFilter* file_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(file_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_pattern(file_filter, case_insensitive_pattern(extension).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), file_filter);
        show(dialog, promise);
    });
    return answer.get();
}

std::optional<std::string> GtkDialogService::save_file(std::string_view suggested_name) {
    auto promise = std::make_shared<Promise>();
    auto answer = promise->get_future();
    m_main_loop.post([name = std::string(suggested_name), promise] {
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
        show(dialog, promise);
    });
    return answer.get();
}

} // namespace velmora::shell

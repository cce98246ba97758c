// The desktop side of one process per library (startup/data_dir_lock.hpp holds the library itself).
// The running program owns the application id on the session bus and publishes which library it has
// open; a second launch on that library asks it to bring its window to the front and ends. Without a
// session bus, or with another library's program owning the id, a second launch can only say why it
// ends.
#pragma once

#include <filesystem>
#include <functional>

typedef struct _GtkApplication GtkApplication;

namespace velmora::shell {

class ApplicationId {
public:
    // Claims the application id for the program that holds `data_dir`'s lock. When another program
    // owns it, or there is no session bus, this one runs without it.
    // The registration lasts as long as the process (which ends with _Exit).
    explicit ApplicationId(const std::filesystem::path& data_dir);
    ApplicationId(const ApplicationId&) = delete;
    ApplicationId& operator=(const ApplicationId&) = delete;

    // What a second launch on this library asks for: called on the main loop.
    void on_activate(std::function<void()> bring_to_front);

private:
    GtkApplication* m_application = nullptr;
    std::function<void()> m_bring_to_front;
};

// A second launch: asks the program owning the application id to bring its window to the front, when
// it is the one with `data_dir` open. False when there is no session bus or no such program.
bool hand_over_to_running(const std::filesystem::path& data_dir);

} // namespace velmora::shell

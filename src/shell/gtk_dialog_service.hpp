// The native file dialogs: the desktop's chooser, opened on the main thread while the calling task
// waits for the answer.
#pragma once

#include "files/dialog_service.hpp"
#include "shell/main_loop_queue.hpp"

namespace velmora::shell {

class GtkDialogService final : public files::DialogService {
public:
    explicit GtkDialogService(MainLoopQueue& main_loop) : m_main_loop(main_loop) {}

    std::optional<std::string> open_file(const files::FileFilter& filter) override;
    std::optional<std::string> save_file(std::string_view suggested_name) override;

private:
    MainLoopQueue& m_main_loop;
};

} // namespace velmora::shell

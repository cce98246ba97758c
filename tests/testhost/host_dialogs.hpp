// The test host's file dialogs: no person answers them, so a browser test queues the answers first and
// reads afterwards what each dialog was asked to show. Reached through the test-only operations
//   testhost:dialog|queue  {"answers": ["/path", null, …]}  appends the next answers of open_file_dialog
//                           and save_file_dialog, in order (null: the person cancelled); answers null.
//   testhost:dialog|asked  {}  answers every dialog asked so far, oldest first:
//                           {"dialog":"open","label":…,"extensions":[…],"defaultName":null} or
//                           {"dialog":"save","label":null,"extensions":null,"defaultName":…}.
// A dialog asked with no answer queued is cancelled.
#pragma once

#include "common/result.hpp"
#include "files/dialog_service.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testhost {

class QueuedDialogs final : public files::DialogService {
public:
    std::optional<std::string> open_file(const files::FileFilter& filter) override;
    std::optional<std::string> save_file(std::string_view suggested_name) override;

    // Serves a "testhost:dialog|…" operation; none when the name is not one of them.
    std::optional<Result<std::string>> operation(std::string_view name, std::string_view args_json);

private:
    std::optional<std::string> next_answer();

    std::mutex m_mutex;
    std::deque<std::optional<std::string>> m_answers;
    std::vector<std::string> m_asked; // one JSON object per dialog
};

} // namespace velmora::testhost

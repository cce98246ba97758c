// The native file dialogs, as the file commands see them. The shell implements it with the desktop's
// chooser on the main thread; tests implement it with scripted answers, so no person is needed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::files {

// One named filter of the open dialog; extensions are written without dots ("json").
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;

    bool operator==(const FileFilter&) const = default;
};

class DialogService {
public:
    virtual ~DialogService() = default;
    // Both block the calling task until the user closes the dialog; none means cancelled. They are
    // called from task threads, never from the main thread, which has to stay free to run the dialog.
    virtual std::optional<std::string> open_file(const FileFilter& filter) = 0;
    virtual std::optional<std::string> save_file(std::string_view suggested_name) = 0;
};

} // namespace velmora::files

// The test host's side of the shared bridge: recording stand-ins for the desktop's pieces. The bridge
// itself, with its routing, access check and texts, is the program's own (app/bridge.hpp).
#pragma once

#include "app/bridge.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::testhost {

// What the page asked of the desktop: addresses to open and restarts. Shared with the hooks, which
// may run on task threads.
class DesktopRecord {
public:
    void opened(std::string url);
    void restarted();
    std::vector<std::string> opened_urls();
    int restarts();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_opened;
    int m_restarts = 0;
};

// No updater (a build without an update address) and no cloud sign-in (no browser comes back to it).
app::BridgeHooks host_hooks(std::shared_ptr<DesktopRecord> record);

} // namespace velmora::testhost

// The test host's side of the shared bridge: recording stand-ins for the desktop's pieces. The bridge
// itself, with its routing, access check and texts, is the program's own (app/bridge.hpp).
#pragma once

#include "app/bridge.hpp"
#include "app/services.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cloud {
class AuthManager;
} // namespace velmora::cloud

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

// No updater (a build without an update address) and no cloud sign-in (see attach_cloud_sign_in).
app::BridgeHooks host_hooks(std::shared_ptr<DesktopRecord> record);

// The shell's "plugin:cloud|login" with a browser of its own: the opener records the address and then
// follows it (redirects included) on a thread of its own, as a browser would, so the cloud fake's
// authorisation page sends it back to the sign-in's loopback address.
void attach_cloud_sign_in(app::BridgeHooks& hooks, app::Services& services, std::shared_ptr<DesktopRecord> record);

// In place of the sign-in, a script hands the cloud session its token:
//   testhost:session|set  {"token":"…"}  answers null; cloud providers and the cloud client send it.
// None when the name is not this operation.
std::optional<Result<std::string>> session_operation(cloud::AuthManager& auth, std::string_view name,
                                                     std::string_view args_json);

} // namespace velmora::testhost

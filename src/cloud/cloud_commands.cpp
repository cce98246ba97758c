/*
 * Reports, ends and starts the cloud session, all through the shared services.auth. Login answers
 * with the same status text as the status command, so both have one format.
 */
#include "cloud/cloud_commands.hpp"

#include "app/result_json.hpp"
#include "cloud/api_client.hpp"
#include "cloud/auth_manager.hpp"

namespace velmora::cloud {

namespace {

std::string cloud_status(const app::Services& services) {
    // Connected means that a token is held; the service is not asked whether it still accepts it.
    bool connected = services.auth->get_jwt().has_value();
    return std::string("{\"connected\":") + app::json_bool(connected) + "}";
}

} // namespace

void register_cloud_commands(app::CommandRegistry& registry) {
    // Neither ever fails: a logout always leaves the session signed out.
    registry.add("cloud_logout", [](app::CommandContext& ctx) -> Result<std::string> {
        ctx.services.auth->logout();
        return app::json_null();
    });
    registry.add("get_cloud_status",
                 [](app::CommandContext& ctx) -> Result<std::string> { return cloud_status(ctx.services); });
}

Result<std::string> cloud_login(app::Services& services, BrowserOpener opener, SignInOptions options) {
    CloudSignIn sign_in(services.api.base_address(), std::move(opener), std::move(options));
    // A failed sign-in returns its error here, and no status is produced.
    TRY(sign_in.run(*services.auth));
    return cloud_status(services);
}

} // namespace velmora::cloud

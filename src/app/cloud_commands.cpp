/*
 * Answers the cloud sign-in state and ends or starts a session through the shared AuthManager.
 * Logout and status are registered as commands, while cloud_login is a plain function its caller
 * invokes with a browser opener. Both status answers go through cloud_status, so they have one
 * shape.
 */
#include "app/cloud_commands.hpp"

#include "app/provider_commands.hpp"
#include "app/result_json.hpp"
#include "cloud/auth_manager.hpp"

namespace velmora::app {

namespace {

std::string cloud_status(const Services& services) {
    // Connected means only that get_jwt yields a token; a missing AuthManager gives
    // {"connected":false} instead of an error.
    bool connected = services.auth && services.auth->get_jwt().has_value();
    return std::string("{\"connected\":") + json_bool(connected) + "}";
}

} // namespace

void register_cloud_commands(CommandRegistry& registry) {
    // Neither ever fails: a logout always leaves the session signed out.
    registry.add("cloud_logout", [](CommandContext& ctx) -> Result<std::string> {
        if (ctx.services.auth)
            ctx.services.auth->logout();
        return json_null();
    });
    registry.add("get_cloud_status",
                 [](CommandContext& ctx) -> Result<std::string> { return cloud_status(ctx.services); });
}

Result<std::string> cloud_login(Services& services, cloud::BrowserOpener opener, cloud::SignInOptions options) {
    if (!services.auth)
        return fail("AuthManager required for cloud sign-in");
    cloud::CloudSignIn sign_in(provider_endpoints(services).cloud, std::move(opener), std::move(options));
    // A failed sign-in returns here, so the status below is read only after run succeeds.
    TRY(sign_in.run(*services.auth));
    return cloud_status(services);
}

} // namespace velmora::app

/*
 * Drives the registered cloud commands end to end against a fake cloud service. The fixture points
 * the services at the fake, registers the commands and sends each call through the dispatcher to a
 * one-thread pool, then hands back the answer as a success flag with its JSON text. The session is
 * held by the services' auth manager, so what a login or logout changes shows in the next status
 * call.
 */
#include "app/dispatcher.hpp"
#include "cloud/api_client.hpp"
#include "cloud/auth_manager.hpp"
#include "cloud/cloud_commands.hpp"
#include "common/http_client.hpp"
#include "fakes/fake_model_services.hpp"
#include "fakes/test_services.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace velmora;
using namespace velmora::app;
namespace vt = velmora::testing;

namespace {

struct CloudCommands : ::testing::Test {
    vt::FakeCloud cloud;

    // Runs while `services` is being initialised, and members are built in declaration order, so
    // `cloud` has to stay declared above `services` for base() to have a live fake behind it.
    providers::ProviderEndpoints cloud_endpoints() {
        auto endpoints = vt::closed_endpoints();
        endpoints.cloud = cloud.base();
        return endpoints;
    }

    vt::TestServices services{{.endpoints = cloud_endpoints()}};
    std::shared_ptr<CommandRegistry> registry = std::make_shared<CommandRegistry>();
    std::shared_ptr<TaskPool> pool = std::make_shared<TaskPool>(1);
    Dispatcher dispatcher{services.get(), registry, pool};

    void SetUp() override { cloud::register_cloud_commands(*registry); }

    // Turns the asynchronous dispatch into a plain return value: the handler stores the answer and
    // wait_idle() holds the caller until the pool has finished. The handler captures locals by
    // reference, so returning before it has run would leave it writing to a dead stack frame.
    std::pair<bool, std::string> call(const std::string& name) {
        std::pair<bool, std::string> out;
        std::mutex mutex;
        dispatcher.dispatch_or_reject(
            CommandCall{name, "{}", false, Caller::MainPage, [&](velmora::Result<std::string> answered) {
                            auto [ok, json] = velmora::app::wire_answer(std::move(answered));
                            std::lock_guard lock(mutex);
                            out = {ok, std::move(json)};
                        }});
        pool->wait_idle();
        std::lock_guard lock(mutex);
        return out;
    }
};

} // namespace

TEST_F(CloudCommands, StatusAndLogout) {
    EXPECT_EQ(call("get_cloud_status"), (std::pair<bool, std::string>{true, R"({"connected":false})"}));
    services->auth->set_jwt("t");
    EXPECT_EQ(call("get_cloud_status").second, R"({"connected":true})");
    EXPECT_EQ(call("cloud_logout"), (std::pair<bool, std::string>{true, "null"}));
    // The second logout finds no session and still answers null, so the command can be repeated.
    EXPECT_EQ(call("cloud_logout"), (std::pair<bool, std::string>{true, "null"}));
    EXPECT_EQ(call("get_cloud_status").second, R"({"connected":false})");
}

TEST_F(CloudCommands, LoginThroughTheBrowserThenGenerate) {
    cloud.set_sign_in("c-42", "jwt-42");
    std::thread browser;
    auto opener = [&](const std::string& url) -> Result<void> {
        // The authorisation page sends the browser back to the redirect with the code and the state.
        auto param = [&](const std::string& name) {
            // Takes the text from just after `name=` up to the next `&`, or to the end of the URL
            // for the last parameter.
            auto at = url.find(name + "=");
            auto end = url.find('&', at);
            return url.substr(at + name.size() + 1,
                              end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
        };
        std::string redirect = param("redirect_uri");
        // Undoes the percent-encoding in place: each round turns the first `%XX` into its byte, so
        // `%3A%2F` becomes `:/`.
        for (auto at = redirect.find('%'); at != std::string::npos; at = redirect.find('%'))
            redirect.replace(at, 3,
                             std::string(1, static_cast<char>(std::stoi(redirect.substr(at + 1, 2), nullptr, 16))));
        // The visit runs on its own thread because the opener must return before the login can
        // take the redirect.
        browser = std::thread([target = redirect + "?state=" + param("state") + "&code=c-42"] {
            auto reply = http::Client().send({http::Method::Get, target, {}, std::nullopt});
            EXPECT_TRUE(reply && reply->status == 200);
        });
        return {};
    };
    auto status = cloud::cloud_login(services.get(), opener);
    // Joined ahead of the ASSERT: a fatal assertion leaves the test, and destroying a joinable
    // std::thread terminates the process.
    browser.join();
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(*status, R"({"connected":true})");
    EXPECT_EQ(services->auth->get_jwt(), "jwt-42");
    EXPECT_EQ(call("get_cloud_status").second, R"({"connected":true})");

    // The token from the sign-in is what the cloud API accepts.
    auto image = services->api.generate_image_fal("a fox", *services->auth);
    ASSERT_TRUE(image) << image.error().message;
}

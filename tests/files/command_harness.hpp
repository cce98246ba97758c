// What the suites of the files folder share: a dispatcher over one folder's commands with fresh test
// services, calls answered as their wire text, and a scratch folder per test.
#pragma once

#include "app/dispatcher.hpp"
#include "common/json.hpp"
#include "fakes/test_services.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

namespace velmora::testing {

struct Reply {
    bool ok = false;
    std::string json;
};

class CommandHarness {
public:
    explicit CommandHarness(void (*register_commands)(app::CommandRegistry&), TestServicesOptions options = {})
        : services(std::move(options)), dispatcher(make_dispatcher(register_commands)) {}

    // Dispatches the call as the main page would and waits for its answer.
    Reply call(const std::string& name, const json::ordered& args) {
        Reply reply;
        std::mutex m;
        dispatcher.dispatch(
            app::CommandCall{name, args.dump(), false, app::Caller::MainPage, [&](Result<std::string> answered) {
                                 auto [ok, json] = app::wire_answer(std::move(answered));
                                 std::lock_guard lock(m);
                                 reply = {ok, std::move(json)};
                             }});
        pool->wait_idle();
        std::lock_guard lock(m);
        return reply;
    }

    // The message of a call that must fail.
    static std::string error_of(const Reply& reply) {
        EXPECT_FALSE(reply.ok) << reply.json;
        return json::parse(reply.json)->get<std::string>();
    }

    std::shared_ptr<app::TaskPool> pool = std::make_shared<app::TaskPool>(1);
    TestServices services;
    app::Dispatcher dispatcher;

private:
    app::Dispatcher make_dispatcher(void (*register_commands)(app::CommandRegistry&)) {
        auto registry = std::make_shared<app::CommandRegistry>();
        register_commands(*registry);
        return app::Dispatcher(services.get(), registry, pool);
    }
};

// A folder of its own for the running test, removed when the test ends.
struct ScratchDir {
    std::filesystem::path path;

    explicit ScratchDir(const std::string& prefix)
        : path(std::filesystem::temp_directory_path() /
               (prefix + "-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

} // namespace velmora::testing

// AssistantTest: drives the assistant's commands through a real Dispatcher, beside the manuscript's commands that make
// books, chapters and characters and the settings command that stores the provider; the events the page would receive
// are kept in order.
#pragma once

#include "assistant/commands.hpp"
#include "fakes/fake_model_services.hpp"
#include "manuscript/fixture.hpp"
#include "providers/provider_commands.hpp"

#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

class AssistantTest : public ManuscriptTest {
protected:
    void SetUp() override {
        ManuscriptTest::SetUp();
        providers::register_provider_commands(*registry);
        assistant::register_assistant_commands(*registry);
    }

    // The events sent since the last look, as "event NAME PAYLOAD".
    std::vector<std::string> events() {
        std::lock_guard lock(page.mutex);
        return std::exchange(page.entries, {});
    }

    // The active provider: the local model server at the fake.
    void use_ollama(const std::string& model = "llama3") {
        use_provider({{"type", "Ollama"}, {"base_url", ollama.base()}, {"model", model}});
    }
    void use_provider(const json::ordered& config) { ok("set_llm_provider", {{"providerConfig", config.dump()}}); }

    // The prompt of the last request the fake local server received.
    std::string last_prompt() {
        auto requests = ollama.requests();
        if (requests.empty())
            return "";
        return json::parse(requests.back().body)->at("prompt").get<std::string>();
    }

    // Leaves the database lock poisoned, as a task that failed while holding it would.
    void poison_lock() {
        try {
            auto guard = services->db.lock();
            throw std::runtime_error("fault while holding the lock");
        } catch (const std::runtime_error&) {
        }
    }

    FakeOllama ollama;
};

} // namespace velmora::testing

// What a page would receive from the bridge, in order: events and answers in one list.
#pragma once

#include "app/dispatcher.hpp"
#include "app/event_sink.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::testing {

struct PageLog : app::EventSink {
    std::mutex mutex;
    std::vector<std::string> entries;

    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        entries.push_back("event " + std::string(event) + " " + payload);
    }
    // An answer function that logs "ok <json>" or "error <json>".
    velmora::app::Answer answer() {
        return [this](velmora::Result<std::string> answered) {
            auto [ok, json] = velmora::app::wire_answer(std::move(answered));
            std::lock_guard lock(mutex);
            entries.push_back((ok ? "ok " : "error ") + json);
        };
    }
    std::string last() {
        std::lock_guard lock(mutex);
        return entries.empty() ? "" : entries.back();
    }
};

} // namespace velmora::testing

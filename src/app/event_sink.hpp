// Where commands send events for the page. The shell's implementation posts them to the main loop in
// the order they are emitted, so a stream's events reach the page before the answer of its command.
#pragma once

#include <string>
#include <string_view>

namespace velmora::app {

class EventSink {
public:
    virtual ~EventSink() = default;
    // payload_json is a complete JSON value.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

} // namespace velmora::app

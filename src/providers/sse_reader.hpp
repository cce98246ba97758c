// Server-sent events, read line by line as the OpenAI-style, Anthropic and cloud services send them.
// A line "event: NAME" names the event, each "data: TEXT" line carries one piece of its data and a blank
// line ends it; lines starting with ":" are comments. These services always put one space after the
// colon, so a field written without it is not read, and fields none of them uses ("id", "retry") are
// skipped. Each data line is handed over on its own: every line carries one JSON value of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::providers {

class SseReader {
public:
    enum class Framing {
        // An event's data lines are handed over, each with the event's name, once a blank line or the end
        // of the body closes the event.
        Events,
        // The stream frames no events: every data line is handed over at once without a name, and a line
        // that is neither a data line, a comment nor blank is left to the caller.
        DataLines,
    };

    explicit SseReader(Framing framing) : m_framing(framing) {}

    // Reads one line without its line end, calling on_event(event, data) for each data line it hands
    // over. False only under DataLines framing, for a line the caller reads in its own way.
    template<class OnEvent>
    bool line(std::string_view text, OnEvent&& on_event) {
        if (text.empty()) {
            if (m_framing == Framing::Events)
                dispatch(on_event);
            return true;
        }
        if (text.front() == ':')
            return true;
        if (text.starts_with(data_field)) {
            auto data = text.substr(data_field.size());
            if (m_framing == Framing::DataLines) {
                on_event(std::string_view(), data);
            } else {
                m_data.append(data);
                m_data_ends.push_back(m_data.size());
            }
            return true;
        }
        if (m_framing == Framing::DataLines)
            return false;
        if (text.starts_with(event_field))
            m_event.assign(text.substr(event_field.size()));
        return true;
    }

    // The body has ended: an event that no blank line closed is handed over.
    template<class OnEvent>
    void end(OnEvent&& on_event) {
        dispatch(on_event);
    }

private:
    static constexpr std::string_view data_field = "data: ";
    static constexpr std::string_view event_field = "event: ";

    template<class OnEvent>
    void dispatch(OnEvent& on_event) {
        std::size_t start = 0;
        for (auto end : m_data_ends) {
            on_event(std::string_view(m_event), std::string_view(m_data).substr(start, end - start));
            start = end;
        }
        m_event.clear();
        m_data.clear();
        m_data_ends.clear();
    }

    Framing m_framing;
    std::string m_event;                  // name of the open event; empty when it has none
    std::string m_data;                   // the open event's data lines, back to back
    std::vector<std::size_t> m_data_ends; // where each of those lines ends in m_data
};

} // namespace velmora::providers

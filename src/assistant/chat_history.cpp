/*
 * Renders stored messages and timeline events as prompt lines, each appended to one growing text.
 */
#include "assistant/chat_history.hpp"

#include "assistant/prompts.hpp"

namespace velmora::assistant {

std::string chat_history(const std::vector<database::ChatMessage>& messages) {
    // Comparing before subtracting keeps the unsigned difference from wrapping: 12 messages start
    // at index 2, while 3 messages start at 0.
    std::size_t first = messages.size() > history_messages ? messages.size() - history_messages : 0;
    std::string out;
    for (std::size_t i = first; i < messages.size(); ++i)
        prompts::fill_into(out, prompts::history_line, {messages[i].role, messages[i].content});
    return out;
}

std::string character_events(const std::vector<database::TimelineEvent>& events) {
    std::string out;
    for (const auto& event : events) {
        prompts::fill_into(out, prompts::event_line, {event.title});
        if (event.date)
            prompts::fill_into(out, prompts::event_date, {*event.date});
        out += '\n';
    }
    return out;
}

} // namespace velmora::assistant

/*
 * Cuts a short key from the start of a streamed reply and compares it with keys the constructor
 * took once from the text around the cursor. Pieces are collected both separately and joined until
 * a key can be formed, and the outcome is then final. A Release verdict carries no text, so the
 * caller must fetch the pieces with take_held.
 */
#include "assistant/echo_guard.hpp"

#include "common/debug_quote.hpp"
#include "common/log.hpp"
#include "common/unicode.hpp"

#include <utility>

namespace velmora::assistant {

namespace {

constexpr auto log_target = log::target<"commands">;
// A reply is judged on its first 30 characters once 40 characters of it reach 30 bytes.
constexpr std::size_t key_bytes = 30;
constexpr std::size_t key_chars = 30;
constexpr std::size_t prefix_chars = 40;

// Returns text.size() when all is white space, which keeps the substr in key_of in range and its
// prefix empty.
std::size_t leading_white_space(std::string_view text, std::size_t from = 0) {
    while (from < text.size()) {
        const auto decoded = unicode::decode_at(text, from);
        if (!unicode::is_white_space(decoded.code_point))
            break;
        from += decoded.length;
    }
    return from;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t taken = 0; taken < count && end < text.size(); ++taken)
        end += unicode::decode_at(text, end).length;
    return text.substr(0, end);
}

// The comparison key of a text, or none while its first 40 characters fall short of 30 bytes.
std::optional<std::string> key_of(std::string_view text) {
    const std::string_view prefix = first_chars(text.substr(leading_white_space(text)), prefix_chars);
    if (prefix.size() < key_bytes)
        return std::nullopt;
    return std::string(first_chars(prefix, key_chars));
}

} // namespace

EchoGuard::EchoGuard(std::string_view text_before, std::string_view text_after)
    : m_after_key(key_of(text_after)), m_before_key(key_of(text_before)) {}

EchoGuard::Verdict EchoGuard::push(std::string_view piece) {
    switch (m_state) {
    case State::Released:
        return Verdict::Pass;
    case State::Stopped:
        return Verdict::Stop;
    case State::Holding:
        break;
    }
    m_held.emplace_back(piece);
    m_held_text.append(piece);
    // This counts raw bytes, white space included; key_of counts again without it. Two spaces and
    // 28 ASCII letters get past here but are still held, and two more letters bring the decision.
    if (m_held_text.size() < key_bytes)
        return Verdict::Hold;
    decide();
    switch (m_state) {
    case State::Released:
        return Verdict::Release;
    case State::Stopped:
        return Verdict::Stop;
    case State::Holding:
        break;
    }
    return Verdict::Hold;
}

void EchoGuard::decide() {
    const auto generated = key_of(m_held_text);
    if (!generated)
        return;
    // A text without a key is not compared; with neither key the reply is released once it has its
    // own.
    if (m_after_key) {
        note("Duplication Check (text_after):");
        note("  Generated: " + debug_quote(*generated));
        note("  Target:    " + debug_quote(*m_after_key));
        if (*generated == *m_after_key) {
            note("  --> MATCH text_after! Stopping stream.");
            m_state = State::Stopped;
        }
    }
    if (m_state == State::Holding && m_before_key) {
        note("Duplication Check (text_before):");
        note("  Generated: " + debug_quote(*generated));
        note("  Before:    " + debug_quote(*m_before_key));
        if (*generated == *m_before_key) {
            note("  --> ECHO of text_before! Stopping stream.");
            m_state = State::Stopped;
        }
    }
    if (m_state == State::Stopped) {
        // Emptied so that take_held after a Stop yields nothing of the echo.
        m_held.clear();
        m_held_text.clear();
        return;
    }
    note("  --> No match, proceeding with generation.");
    m_state = State::Released;
    // m_held must stay filled for take_held; only the joined copy is finished with.
    m_held_text.clear();
}

std::vector<std::string> EchoGuard::take_held() {
    m_held_text.clear();
    return std::exchange(m_held, {});
}

void EchoGuard::note(std::string line) {
    // Passed as an argument because quoted text may contain braces, and logged before the move
    // takes it.
    log::debug(log_target, "{}", line);
    m_diagnostics.push_back(std::move(line));
}

} // namespace velmora::assistant

#include "app/dispatcher.hpp"

#include "app/command_table.hpp"
#include "common/log.hpp"

#include <fmt/format.h>

namespace velmora::app {

void CommandRegistry::add(std::string_view name, CommandBody body) {
    m_bodies[std::string(name)] = std::move(body);
}

const CommandBody* CommandRegistry::find(std::string_view name) const {
    auto it = m_bodies.find(std::string(name));
    return it == m_bodies.end() ? nullptr : &it->second;
}

static void answer_error(CommandCall& call, const std::string& message) {
    call.answer(false, json::quote(message));
}

void Dispatcher::run(CommandCall& call, std::uint64_t sequence) {
    const CommandBody* body = m_registry->find(call.name);
    if (!body) {
        // In the table, but its subsystem is not part of this program yet.
        answer_error(call, fmt::format("Command {} not found", call.name));
        return;
    }
    Args args(call.name, std::move(call.body), call.bytes_payload);
    CommandContext ctx{args, m_services, sequence};
    try {
        auto result = (*body)(ctx);
        if (result)
            call.answer(true, std::move(*result));
        else
            answer_error(call, result.error().message);
    } catch (const std::exception& e) {
        // A command must not throw; if one does, the page still gets an answer.
        log::error("velmora_lib", "command {} failed: {}", call.name, e.what());
        answer_error(call, e.what());
    }
}

bool Dispatcher::dispatch(CommandCall call) {
    if (call.caller != Caller::MainPage) {
        answer_error(call, fmt::format("Command {} not allowed by ACL", call.name));
        return true;
    }
    auto mode = command_mode(call.name);
    if (!mode)
        return false;
    auto sequence = ++m_sequence;
    if (*mode == CommandMode::AtOnce) {
        run(call, sequence);
        return true;
    }
    m_pool->spawn([this, call = std::move(call), sequence]() mutable { run(call, sequence); });
    return true;
}

void Dispatcher::dispatch_or_reject(CommandCall call) {
    auto answer = call.answer;
    auto name = call.name;
    if (!dispatch(std::move(call)))
        answer(false, json::quote(fmt::format("Command {} not found", name)));
}

} // namespace velmora::app

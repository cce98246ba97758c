/*
 * Takes a call from the page through its checks, gives it a sequence number, runs its body and
 * hands the result to the call's answer function. Numbers are given in dispatch order, and the set
 * of unfinished ones tells a body which earlier calls are over. The registry is read without a
 * lock, so bodies must be registered before calls are dispatched.
 */
#include "app/dispatcher.hpp"

#include "app/command_table.hpp"
#include "common/log.hpp"

#include <fmt/format.h>

namespace velmora::app {

// The work must own what it uses, because ctx and its args end with Dispatcher::run. It is not
// counted as a call in flight, so settled_before does not wait for it.
void run_after_answer(CommandContext& ctx, std::function<void()> work) {
    if (ctx.pool)
        ctx.pool->spawn(std::move(work));
    else
        work();
}

void CommandRegistry::add(std::string_view name, CommandBody body) {
    // A second registration under the same name replaces the first.
    m_bodies[std::string(name)] = std::move(body);
}

const CommandBody* CommandRegistry::find(std::string_view name) const {
    auto it = m_bodies.find(std::string(name));
    return it == m_bodies.end() ? nullptr : &it->second;
}

WireAnswer wire_answer(Result<std::string> answer) {
    if (answer)
        return {true, std::move(*answer)};
    return {false, json::quote(answer.error().message)};
}

static void answer_error(CommandCall& call, std::string message) {
    call.answer(fail(std::move(message)));
}

// The sequence is taken and recorded in one step, so settled_before never passes a call that has its
// number but is not in the set yet.
std::uint64_t Dispatcher::begin_call() {
    std::lock_guard lock(m_calls_mutex);
    auto sequence = ++m_sequence;
    m_in_flight.insert(sequence);
    return sequence;
}

void Dispatcher::end_call(std::uint64_t sequence) {
    std::lock_guard lock(m_calls_mutex);
    m_in_flight.erase(sequence);
}

std::uint64_t Dispatcher::settled_before() {
    std::lock_guard lock(m_calls_mutex);
    // With 5 finished and 6 and 7 in flight this gives 6; with none in flight after 7 it gives 8.
    return m_in_flight.empty() ? m_sequence + 1 : *m_in_flight.begin();
}

void Dispatcher::run(CommandCall& call, std::uint64_t sequence) {
    // Ends the call on every way out of run, including the early return, so a finished number
    // cannot hold settled_before back.
    struct Finish {
        Dispatcher& dispatcher;
        std::uint64_t sequence;
        ~Finish() { dispatcher.end_call(sequence); }
    } finish{*this, sequence};
    const CommandBody* body = m_registry->find(call.name);
    if (!body) {
        // In the table, but its subsystem is not part of this program yet.
        answer_error(call, fmt::format("Command {} not found", call.name));
        return;
    }
    Args args(call.name, std::move(call.body), call.bytes_payload);
    CommandContext ctx{args, m_services, sequence, settled_before(), m_pool.get()};
    try {
        call.answer((*body)(ctx));
    } catch (const std::exception& e) {
        // A command must not throw; if one does, the page still gets an answer.
        log::error(log::root_target, "command {} failed: {}", call.name, e.what());
        answer_error(call, e.what());
    }
}

bool Dispatcher::dispatch(CommandCall call) {
    if (call.caller != Caller::MainPage) {
        answer_error(call, fmt::format("Command {} not allowed by ACL", call.name));
        return true;
    }
    // The caller was checked first, so a foreign page gets the same refusal for known and unknown
    // names.
    auto mode = command_mode(call.name);
    if (!mode)
        return false;
    if (call.body.size() > max_call_bytes) {
        answer_error(call, fmt::format("invalid args for command `{}`: the call carries {} bytes, more than the {} "
                                       "one call may carry",
                                       call.name, call.body.size(), max_call_bytes));
        return true;
    }
    // Numbered before the spawn, since the pool may start tasks in another order.
    auto sequence = begin_call();
    if (*mode == CommandMode::AtOnce) {
        run(call, sequence);
        return true;
    }
    m_pool->spawn([this, call = std::move(call), sequence]() mutable { run(call, sequence); });
    return true;
}

void Dispatcher::dispatch_or_reject(CommandCall call) {
    // Copied first, because dispatch consumes the call even when it returns false.
    auto answer = call.answer;
    auto name = call.name;
    if (!dispatch(std::move(call)))
        answer(fail(fmt::format("Command {} not found", name)));
}

} // namespace velmora::app

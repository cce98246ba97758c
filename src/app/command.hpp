// What a command body receives and returns. Bodies are registered by their subsystem under their
// name in the command table; they read their own arguments and return their result as JSON text.
#pragma once

#include "app/args.hpp"
#include "app/services.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace velmora::app {

class TaskPool;

struct CommandContext {
    const Args& args;
    Services& services;
    // Taken when the call was dispatched, on the dispatching thread: later calls get larger numbers,
    // so a task can tell whether a newer call for the same record has already been applied.
    std::uint64_t sequence;
    // Every call dispatched before this number had finished when this one started (0: unknown), so no
    // call still to run can carry a smaller sequence.
    std::uint64_t settled_before = 0;
    // The dispatcher's pool, for a task command that runs parts of its work side by side (it grows, so
    // parts that wait starve nothing); none where a context is made outside the dispatcher.
    TaskPool* pool = nullptr;
};

using CommandBody = std::function<Result<std::string>(CommandContext&)>;

// Work a command leaves to run after its answer: on the pool, or at once where the context has none.
void run_after_answer(CommandContext& ctx, std::function<void()> work);

class CommandRegistry {
public:
    // Registers the body of a command of the table; a name outside the table is our own bug.
    void add(std::string_view name, CommandBody body);
    const CommandBody* find(std::string_view name) const;

private:
    std::unordered_map<std::string, CommandBody> m_bodies;
};

} // namespace velmora::app

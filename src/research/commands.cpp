#include "research/commands.hpp"

#include "app/result_json.hpp"
#include "app/task_pool.hpp"
#include "research/card_commands.hpp"
#include "research/research_task.hpp"

namespace velmora::research {

namespace {

Result<std::string> run_research_task_command(app::CommandContext& ctx) {
    auto query = TRY(ctx.args.text("query"));
    auto book_id = TRY(ctx.args.text("bookId"));
    // Commands run on the dispatcher's pool, which grows, so pages waiting on the network or a window
    // starve nothing; a context made without one (a test calling the body itself) gets a pool of its own.
    std::optional<app::TaskPool> own_pool;
    app::TaskPool* pool = ctx.pool;
    if (!pool)
        pool = &own_pool.emplace();
    auto sources = TRY(run_research_task(query, book_id, ctx.services, *pool));
    return research_sources_json(sources);
}

} // namespace

void register_research_commands(app::CommandRegistry& registry) {
    register_card_commands(registry);
    registry.add("run_research_task", run_research_task_command);
}

} // namespace velmora::research

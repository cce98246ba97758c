/*
 * Connects the settings page's named commands to provider storage, the connection test and the
 * local-model functions. Each handler takes its arguments and services from the context and
 * answers with JSON text or an error. Configurations pass through read_config or
 * read_provider_config on the way in and write_provider_config on the way out, so the page
 * receives one form whatever was stored. register_provider_commands ties the names to the
 * handlers.
 */
#include "providers/provider_commands.hpp"

#include "app/event_sink.hpp"
#include "app/result_json.hpp"
#include "providers/create_provider.hpp"
#include "providers/local_models.hpp"
#include "providers/provider_config.hpp"
#include "providers/settings_access.hpp"
#include "providers/system_info.hpp"

#include <fmt/format.h>

namespace velmora::providers {

namespace {

// Puts a common prefix before the reader's message, so callers can pass the failure straight on.
Result<ProviderConfig> read_config(std::string_view text) {
    auto config = read_provider_config(text);
    if (!config)
        return fail(ErrorCode::Json, fmt::format("Invalid provider config: {}", config.error().message));
    return config;
}

Result<std::string> get_llm_provider(app::CommandContext& ctx) {
    auto active = TRY(read_active_provider_settings(ctx.services.db, ctx.services.secrets));
    // No active provider is a normal state and is answered with null. A stored configuration that
    // does not read, however, fails the command.
    if (!active)
        return app::json_null();
    return write_provider_config(TRY(read_config(active->config)));
}

Result<std::string> set_llm_provider(app::CommandContext& ctx) {
    auto text = TRY(ctx.args.text("providerConfig"));
    auto config = TRY(read_config(text));
    // What is stored is the canonical text of the configuration read here, not the text as sent: the key
    // then moves to the secret store from exactly what was read, whichever form the page used (the array
    // form, or an object with members another reader would refuse).
    auto canonical = write_provider_config(config);
    // The storage type comes from the configuration itself, so the two cannot disagree: a variant
    // named "OpenAI" is saved under "openai".
    TRY(save_provider_settings(ctx.services.db, ctx.services.secrets, provider_type(config.kind), canonical));
    return app::json_null();
}

Result<std::string> get_all_llm_providers(app::CommandContext& ctx) {
    auto all = TRY(read_all_provider_settings(ctx.services.db, ctx.services.secrets));
    std::string out = "[";
    for (auto& saved : all) {
        auto config = read_provider_config(saved.config);
        if (!config)
            continue; // an unreadable remembered configuration is left out of the list
        // Tests the text rather than an index, because skipped entries must leave no comma: an
        // unreadable entry followed by A and B gives [A,B].
        if (out.size() > 1)
            out += ',';
        out += write_provider_config(*config);
    }
    return out + "]";
}

Result<std::string> validate_llm_connection(app::CommandContext& ctx) {
    // Tests the configuration sent with the call; nothing is saved, so the user can try one before
    // storing it.
    auto config = TRY(read_config(TRY(ctx.args.text("providerConfig"))));
    auto provider =
        TRY(create_provider(std::move(config), ctx.services.auth, CloudEndpoint::Chat, ctx.services.endpoints));
    auto reply = provider->generate({"Test", {}}, {10, 0.1f, 0.9f});
    // Only an error counts as failure, so an empty reply still passes. The original error code is
    // kept and only the message gains a prefix.
    if (!reply)
        return fail(reply.error().code, fmt::format("Connection failed: {}", reply.error().message));
    return app::json_text(*reply);
}

Result<std::string> pull_model(app::CommandContext& ctx) {
    auto model = TRY(ctx.args.text("model"));
    // Progress events go out while the call is running; the null answer follows only if the pull
    // succeeded.
    TRY(providers::pull_ollama_model(ctx.services.endpoints.local_ollama, model, [&](std::string payload) {
        ctx.services.events.emit("ollama-pull-progress", std::move(payload));
    }));
    return app::json_null();
}

} // namespace

void register_provider_commands(app::CommandRegistry& registry) {
    registry.add("get_llm_provider", get_llm_provider);
    registry.add("set_llm_provider", set_llm_provider);
    registry.add("get_all_llm_providers", get_all_llm_providers);
    registry.add("validate_llm_connection", validate_llm_connection);
    registry.add("get_system_specs",
                 [](app::CommandContext&) -> Result<std::string> { return read_system_specs().to_json(); });
    registry.add("check_ollama_status", [](app::CommandContext& ctx) -> Result<std::string> {
        return check_ollama_status(ctx.services.endpoints.local_ollama).to_json();
    });
    registry.add("get_recommended_models", [](app::CommandContext& ctx) -> Result<std::string> {
        return recommended_models_json(get_recommended_models(ctx.services.endpoints.recommended_models));
    });
    registry.add("pull_ollama_model", pull_model);
    // Answers every call with the fixed text as an error, so the page gets a message instead of an
    // unknown command.
    registry.add("install_ollama",
                 [](app::CommandContext&) -> Result<std::string> { return fail(install_unsupported); });
}

} // namespace velmora::providers

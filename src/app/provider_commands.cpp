/*
 * Implements the AI provider commands: reading, storing and testing configurations, and querying
 * or filling the local model server. Configurations pass through read_config or
 * read_provider_config and are written back by write_provider_config, so the page gets one form
 * whatever was stored or sent. Commands that touch saved settings fetch the secret store first and
 * lock the database after it, so a missing store fails before the lock is taken. Outside addresses
 * come from provider_endpoints, which the cloud sign-in uses too.
 */
#include "app/provider_commands.hpp"

#include "app/result_json.hpp"
#include "cloud/api_client.hpp"
#include "database/provider_settings.hpp"
#include "providers/create_provider.hpp"
#include "providers/local_models.hpp"
#include "providers/provider_config.hpp"
#include "providers/system_info.hpp"

#include <fmt/format.h>

namespace velmora::app {

namespace {

using providers::ProviderConfig;

// Gives every parse failure the Json error code and one prefix, for text sent by the page and for
// the stored active configuration alike.
Result<ProviderConfig> read_config(std::string_view text) {
    auto config = providers::read_provider_config(text);
    if (!config)
        return fail(ErrorCode::Json, fmt::format("Invalid provider config: {}", config.error().message));
    return config;
}

// The pointer is borrowed from services, which keeps ownership; callers must not hold it longer
// than services.
Result<database::SecretStore*> secret_store(Services& services) {
    if (!services.secrets)
        return fail(ErrorCode::Io, "No secret store is available for provider keys");
    return services.secrets.get();
}

Result<std::string> get_llm_provider(CommandContext& ctx) {
    auto* secrets = TRY(secret_store(ctx.services));
    auto db = TRY(ctx.services.state->db->lock());
    auto active = TRY(database::operations::get_llm_settings(db.conn(), *secrets));
    // No active provider is a normal state and answers null. A stored configuration that cannot be
    // read is an error here, whereas get_all_llm_providers skips it.
    if (!active)
        return json_null();
    return providers::write_provider_config(TRY(read_config(active->config)));
}

Result<std::string> set_llm_provider(CommandContext& ctx) {
    auto text = TRY(ctx.args.text("providerConfig"));
    auto* secrets = TRY(secret_store(ctx.services));
    // Parsed before the lock is taken, so a malformed configuration changes nothing in the
    // database or the secret store.
    auto config = TRY(read_config(text));
    // What is stored is the canonical text of the configuration read here, not the text as sent: the key
    // then moves to the secret store from exactly what was read, whichever form the page used (the array
    // form, or an object with members another reader would refuse).
    auto canonical = providers::write_provider_config(config);
    auto db = TRY(ctx.services.state->db->lock());
    TRY(database::operations::store_provider_config(db.conn(), *secrets, providers::provider_type(config.kind),
                                                    canonical));
    return json_null();
}

Result<std::string> get_all_llm_providers(CommandContext& ctx) {
    auto* secrets = TRY(secret_store(ctx.services));
    auto db = TRY(ctx.services.state->db->lock());
    auto all = TRY(database::operations::get_all_provider_configs(db.conn(), *secrets));
    std::string out = "[";
    for (auto& saved : all) {
        auto config = providers::read_provider_config(saved.config);
        if (!config)
            continue; // an unreadable remembered configuration is left out of the list
        // Tests the text written so far, not the position in the list, because entries may be
        // skipped: if the first is unreadable, the second still follows "[" without a comma.
        if (out.size() > 1)
            out += ',';
        out += providers::write_provider_config(*config);
    }
    return out + "]";
}

// Tests the configuration sent with the call and neither reads nor saves stored settings, so the
// page can try one before storing it.
Result<std::string> validate_llm_connection(CommandContext& ctx) {
    auto config = TRY(read_config(TRY(ctx.args.text("providerConfig"))));
    auto provider = TRY(providers::create_provider(std::move(config), ctx.services.auth, providers::CloudEndpoint::Chat,
                                                   provider_endpoints(ctx.services)));
    // A real generation request is the test: success needs an actual reply, whose text is then
    // returned as a JSON string.
    auto reply = provider->generate({"Test", {}}, {10, 0.1f, 0.9f});
    // The original error code is kept and only the message gains a prefix.
    if (!reply)
        return fail(reply.error().code, fmt::format("Connection failed: {}", reply.error().message));
    return json_text(*reply);
}

Result<std::string> pull_ollama_model(CommandContext& ctx) {
    auto model = TRY(ctx.args.text("model"));
    auto events = ctx.services.events;
    // The callback borrows the local events by reference, so it must not be called once this
    // function has returned.
    TRY(providers::pull_ollama_model(provider_endpoints(ctx.services).local_ollama, model, [&](std::string payload) {
        if (events) // a progress event that cannot be sent does not stop the download
            events->emit("ollama-pull-progress", std::move(payload));
    }));
    return json_null();
}

} // namespace

providers::ProviderEndpoints provider_endpoints(const Services& services) {
    // Injected addresses win as a whole: the API client's base is then not consulted, even for the
    // cloud entry. Without them, only the cloud entry of the defaults is replaced.
    if (services.endpoints)
        return *services.endpoints;
    auto endpoints = providers::ProviderEndpoints::defaults();
    if (services.api)
        endpoints.cloud = services.api->base_address();
    return endpoints;
}

void register_provider_commands(CommandRegistry& registry) {
    registry.add("get_llm_provider", get_llm_provider);
    registry.add("set_llm_provider", set_llm_provider);
    registry.add("get_all_llm_providers", get_all_llm_providers);
    registry.add("validate_llm_connection", validate_llm_connection);
    // This one is listed as AtOnce in the command table, so it runs on the dispatching thread; the
    // others registered here are tasks.
    registry.add("get_system_specs",
                 [](CommandContext&) -> Result<std::string> { return providers::read_system_specs().to_json(); });
    registry.add("check_ollama_status", [](CommandContext& ctx) -> Result<std::string> {
        return providers::check_ollama_status(provider_endpoints(ctx.services).local_ollama).to_json();
    });
    registry.add("get_recommended_models", [](CommandContext& ctx) -> Result<std::string> {
        return providers::recommended_models_json(
            providers::get_recommended_models(provider_endpoints(ctx.services).recommended_models));
    });
    registry.add("pull_ollama_model", pull_ollama_model);
    // Always answers with the fixed error, so the page gets an explanation instead of "Command
    // install_ollama not found".
    registry.add("install_ollama",
                 [](CommandContext&) -> Result<std::string> { return fail(providers::install_unsupported); });
}

} // namespace velmora::app

#include "database/provider_settings.hpp"

#include "common/json.hpp"
#include "common/log.hpp"
#include "database/savepoint.hpp"

#include <fmt/format.h>

namespace velmora::database::operations {

namespace {

constexpr std::string_view log_target = log::target<"database::operations">;
constexpr const char* api_key_member = "api_key";

Result<ProviderSettings> settings_from_row(const Row& row) {
    return ProviderSettings{TRY(row.text(0)), TRY(row.text(1))};
}

// The "api_key" member when the text is an object that has it as a string; null otherwise.
json::ordered* api_key_of(json::ordered& config) {
    if (!config.is_object())
        return nullptr;
    auto it = config.find(api_key_member);
    if (it == config.end() || !it->is_string())
        return nullptr;
    return &*it;
}

} // namespace

void restore_api_key(secrets::SecretStore& secrets, ProviderSettings& settings) {
    auto parsed = json::parse(settings.config);
    if (!parsed)
        return;
    auto* key = api_key_of(*parsed);
    if (!key || !key->get_ref<const std::string&>().empty())
        return;
    auto secret = secrets.lookup(provider_key_id(settings.provider_type));
    if (!secret) {
        // The provider then fails at the service with its own authentication error.
        log::warn(log_target, "API key of {} unreadable: {}", settings.provider_type, secret.error().message);
        return;
    }
    if (!*secret)
        return;
    *key = std::move(**secret);
    settings.config = json::compact(*parsed);
}

secrets::SecretId provider_key_id(std::string_view provider_type) {
    return secrets::SecretId{"com.qz.velmora.provider-api-key", std::string(provider_type)};
}

Result<std::optional<ProviderSettings>> get_llm_settings(Connection& conn) {
    return conn.query_optional<ProviderSettings>("SELECT provider_type, config FROM llm_settings WHERE id = 1",
                                                 settings_from_row);
}

Result<std::vector<ProviderSettings>> get_all_provider_configs(Connection& conn) {
    // No ORDER BY: the scan order is the order of the last saves, which the provider list shows.
    return conn.query<ProviderSettings>("SELECT provider_type, config FROM provider_configs", settings_from_row);
}

Result<KeylessConfig> move_api_key_to_secret_store(secrets::SecretStore& secrets, std::string_view provider_type,
                                                   std::string_view config) {
    // A text this reader cannot take apart may still hold a key (an array, a number it refuses): it is
    // never stored, since its key could not be moved out.
    auto parsed = json::parse(config);
    if (!parsed || !parsed->is_object())
        return fail(ErrorCode::Validation, "The provider settings were not saved: their text is not a JSON object "
                                           "from which the API key can be moved to the desktop secret store");
    auto member = parsed->find(api_key_member);
    if (member == parsed->end())
        return KeylessConfig(std::string(config));
    if (!member->is_string())
        return fail(ErrorCode::Validation, "The provider settings were not saved: their API key is not a text");
    auto id = provider_key_id(provider_type);
    const auto& value = member->get_ref<const std::string&>();
    if (value.empty()) {
        auto removed = secrets.remove(id);
        if (!removed) {
            // A store that cannot be reached holds no key either; only a key that would still be read back
            // makes the save fail.
            auto still = secrets.lookup(id);
            if (still && *still)
                return fail(ErrorCode::Io, fmt::format("The old API key could not be removed from the desktop "
                                                       "secret store, so the provider settings were not saved: {}",
                                                       removed.error().message));
        }
        // Written from what was read, so that a second "api_key" member earlier in the text is dropped too.
        return KeylessConfig(json::compact(*parsed));
    }
    auto stored = secrets.store(id, fmt::format("Velmora API key ({})", provider_type), value);
    if (!stored)
        return fail(stored.error().code == ErrorCode::TimedOut ? ErrorCode::TimedOut : ErrorCode::Io,
                    fmt::format("The API key could not be stored in the desktop keyring: {}", stored.error().message));
    *member = "";
    return KeylessConfig(json::compact(*parsed));
}

Result<void> store_provider_config(Connection& conn, std::string_view provider_type, const KeylessConfig& config) {
    const auto& stored_text = config.text();
    // One unit: a failure or a crash between the two never leaves the active row changed while the
    // remembered one of its type still holds the former configuration.
    auto transaction = TRY(Savepoint::begin(conn));
    TRY(conn.run("INSERT OR REPLACE INTO llm_settings (id, provider_type, config, updated_at) "
                 "VALUES (1, ?1, ?2, CURRENT_TIMESTAMP)",
                 provider_type, stored_text));
    TRY(conn.run("INSERT OR REPLACE INTO provider_configs (provider_type, config, updated_at) "
                 "VALUES (?1, ?2, CURRENT_TIMESTAMP)",
                 provider_type, stored_text));
    return transaction.commit();
}

} // namespace velmora::database::operations

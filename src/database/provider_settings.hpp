// The language-model provider settings: the active configuration (llm_settings, row 1) and the last
// configuration saved per provider type (provider_configs). Every reader of these tables goes through
// get_llm_settings or get_all_provider_configs; every writer of a configuration with a key goes through
// store_provider_config.
//
// Key rule: a non-empty "api_key" lives in the secret store, one entry per provider type, and the stored
// configuration text holds "api_key":"". The readers put the key back, so callers always see the whole
// configuration.
#pragma once

#include "database/connection.hpp"
#include "secrets/secret_store.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::database::operations {

struct ProviderSettings {
    std::string provider_type; // "openai", "cloud", ...
    std::string config;        // JSON text of the configuration, key restored

    bool operator==(const ProviderSettings&) const = default;
};

// The secret-store entry that holds the key of one provider type.
secrets::SecretId provider_key_id(std::string_view provider_type);

// The active configuration, or none when no provider was ever chosen.
Result<std::optional<ProviderSettings>> get_llm_settings(Connection& conn, secrets::SecretStore& secrets);

// Every saved configuration in the table's scan order (the order of the last saves, oldest first).
Result<std::vector<ProviderSettings>> get_all_provider_configs(Connection& conn, secrets::SecretStore& secrets);

// Applies the key rule to a configuration about to be stored and answers the text to store: a non-empty
// key moves into the secret store (a failure there fails the call, so the key never reaches the database);
// an empty key removes the type's entry; a configuration without "api_key" is returned unchanged. A text
// that is not a JSON object, or whose "api_key" is not a string, is refused: its key could not be moved.
Result<std::string> move_api_key_to_secret_store(secrets::SecretStore& secrets, std::string_view provider_type,
                                                 std::string_view config);

// Makes the configuration the active one and the remembered one of its type, after the key rule, in one
// transaction: a failure stores neither.
Result<void> store_provider_config(Connection& conn, secrets::SecretStore& secrets, std::string_view provider_type,
                                   std::string_view config);

} // namespace velmora::database::operations

// The language-model provider settings: the active configuration (llm_settings, row 1) and the last
// configuration saved per provider type (provider_configs). Every reader of these tables goes through
// get_llm_settings or get_all_provider_configs; every writer goes through store_provider_config.
//
// Key rule: a non-empty "api_key" lives in the secret store, one entry per provider type, and the stored
// configuration text holds "api_key":"". The secret store may wait on the user (a keyring to unlock), so
// its half of a read or a save is a separate call, made without holding the database lock:
//  - a save first moves the key out (move_api_key_to_secret_store), then stores the keyless text;
//  - a read takes the stored text, then puts the key back (restore_api_key).
// providers/settings_access pairs the halves for every caller.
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

// The active configuration as stored (its key not yet put back), or none when no provider was ever chosen.
Result<std::optional<ProviderSettings>> get_llm_settings(Connection& conn);

// Every saved configuration as stored, in the table's scan order (the order of the last saves, oldest first).
Result<std::vector<ProviderSettings>> get_all_provider_configs(Connection& conn);

// Puts the stored key back into a configuration read above whose text holds an empty one. Anything else
// (no key member, a key still in the text from before keys moved out, text that does not parse) stays as
// it is, and so does the configuration when the store cannot be read.
void restore_api_key(secrets::SecretStore& secrets, ProviderSettings& settings);

// A configuration text that has been through the key rule. Only move_api_key_to_secret_store makes one,
// so no other text can reach store_provider_config.
class KeylessConfig;

// Applies the key rule to a configuration about to be stored and answers the text to store: a non-empty
// key moves into the secret store (a failure there fails the call, so the key never reaches the database);
// an empty key removes the type's entry; a configuration without "api_key" is returned unchanged. A text
// that is not a JSON object, or whose "api_key" is not a string, is refused: its key could not be moved.
Result<KeylessConfig> move_api_key_to_secret_store(secrets::SecretStore& secrets, std::string_view provider_type,
                                                   std::string_view config);

class KeylessConfig {
public:
    const std::string& text() const { return m_text; }

private:
    friend Result<KeylessConfig> move_api_key_to_secret_store(secrets::SecretStore&, std::string_view,
                                                              std::string_view);
    explicit KeylessConfig(std::string text) : m_text(std::move(text)) {}
    std::string m_text;
};

// Makes the configuration the active one and the remembered one of its type, in one transaction: a
// failure stores neither.
Result<void> store_provider_config(Connection& conn, std::string_view provider_type, const KeylessConfig& config);

} // namespace velmora::database::operations

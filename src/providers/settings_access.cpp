/*
 * Joins provider rows from the database with their keys from the secret store. Each function first
 * takes one process-wide mutex and then the database lock, in that fixed order. The two reads
 * collect rows under the database lock and add the keys once it is released, while the save moves
 * the key first and writes rows last.
 */
#include "providers/settings_access.hpp"

#include <mutex>

namespace velmora::providers {

namespace ops = database::operations;

namespace {

// One for the process: the key entries are the desktop's, one per provider type, whichever database or
// command reaches them.
std::mutex& provider_settings_turn() {
    static std::mutex turn;
    return turn;
}

} // namespace

Result<std::optional<ops::ProviderSettings>> read_active_provider_settings(app::SharedDb& db,
                                                                           secrets::SecretStore& secrets) {
    std::lock_guard turn(provider_settings_turn());
    std::optional<ops::ProviderSettings> active;
    {
        // The guard ends with this block, so the key lookup below runs with the database free.
        auto guard = TRY(db.lock());
        active = TRY(ops::get_llm_settings(guard.conn()));
    }
    if (active)
        ops::restore_api_key(secrets, *active);
    return active;
}

Result<std::vector<ops::ProviderSettings>> read_all_provider_settings(app::SharedDb& db,
                                                                      secrets::SecretStore& secrets) {
    std::lock_guard turn(provider_settings_turn());
    std::vector<ops::ProviderSettings> all;
    {
        auto guard = TRY(db.lock());
        all = TRY(ops::get_all_provider_configs(guard.conn()));
    }
    for (auto& settings : all)
        ops::restore_api_key(secrets, settings);
    return all;
}

Result<void> save_provider_settings(app::SharedDb& db, secrets::SecretStore& secrets, std::string_view provider_type,
                                    std::string_view config) {
    std::lock_guard turn(provider_settings_turn());
    // A failure here returns before the database is locked; what reaches the rows is this call's
    // result, not the caller's config text.
    auto keyless = TRY(ops::move_api_key_to_secret_store(secrets, provider_type, config));
    auto guard = TRY(db.lock());
    return ops::store_provider_config(guard.conn(), provider_type, keyless);
}

} // namespace velmora::providers

// The provider settings as commands and agents use them: rows from the database, keys from the desktop's
// secret store.
//
// Invariants:
//  1. The secret store is never called while holding the database lock: a keyring waiting for the user
//     to unlock it must not hold up every other command that uses the database.
//  2. A save stores the key first and then both rows in one transaction; a failed key save changes no row.
//  3. Saves and reads of provider settings take turns (a lock of their own, not the database's), so a
//     read never pairs one save's configuration with another save's key (an address changed together
//     with its key must never receive the new key while the old address is still read).
//
// Each call takes the database lock itself: never call one while holding it.
#pragma once

#include "app/shared_db.hpp"
#include "database/provider_settings.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace velmora::providers {

// The active configuration with its key, or none when no provider was ever chosen.
Result<std::optional<database::operations::ProviderSettings>>
read_active_provider_settings(app::SharedDb& db, secrets::SecretStore& secrets);

// Every remembered configuration with its key, in the order of the last saves.
Result<std::vector<database::operations::ProviderSettings>> read_all_provider_settings(app::SharedDb& db,
                                                                                       secrets::SecretStore& secrets);

// Moves the key to the secret store, then makes the configuration the active one and the remembered one
// of its type.
Result<void> save_provider_settings(app::SharedDb& db, secrets::SecretStore& secrets, std::string_view provider_type,
                                    std::string_view config);

} // namespace velmora::providers

// Secrets (provider API keys, the cloud-backup password) live in the desktop's secret store, never in
// the database, a log or an error text. SecretStore is the seam; LibsecretStore talks to the desktop's
// Secret Service (gnome-keyring and the like) over the session bus. libsecret stays inside the .cpp.
#pragma once

#include "common/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::secrets {

// An entry is found by its service and account; the label is what the desktop's keyring manager shows.
struct SecretId {
    std::string service;
    std::string account;

    bool operator==(const SecretId&) const = default;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Puts the secret into the entry, replacing what it held.
    virtual Result<void> store(const SecretId& id, std::string_view label, std::string_view secret) = 0;
    // The entry's secret, or none when there is no entry.
    virtual Result<std::optional<std::string>> lookup(const SecretId& id) = 0;
    // Removes the entry; removing an entry that does not exist succeeds.
    virtual Result<void> remove(const SecretId& id) = 0;
};

// The desktop's Secret Service through libsecret. Every call is synchronous and may wait for the
// service (or for the user to unlock a keyring). Without a session bus or a Secret Service every call
// fails with a message that says so.
class LibsecretStore final : public SecretStore {
public:
    Result<void> store(const SecretId& id, std::string_view label, std::string_view secret) override;
    Result<std::optional<std::string>> lookup(const SecretId& id) override;
    Result<void> remove(const SecretId& id) override;
};

} // namespace velmora::secrets

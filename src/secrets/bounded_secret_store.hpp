// A secret store whose calls never hold their caller longer than a bound. The desktop's keyring may wait
// on its own password prompt, or on a Secret Service that never starts (the bus gives up only after
// minutes): each call of the inner store runs on a thread of its own, and a call that has not answered
// within the bound fails with a message that says so. Such a call keeps running to its end on its thread
// and its result is dropped; the inner store is shared with that thread so it outlives it.
#pragma once

#include "secrets/secret_store.hpp"

#include <chrono>
#include <memory>

namespace velmora::secrets {

class BoundedSecretStore final : public SecretStore {
public:
    // A minute: enough for the author to unlock a keyring at its prompt, far less than the bus's own
    // limit for a service that never starts.
    static constexpr std::chrono::milliseconds default_bound{std::chrono::seconds(60)};

    explicit BoundedSecretStore(std::shared_ptr<SecretStore> inner, std::chrono::milliseconds bound = default_bound);

    Result<void> store(const SecretId& id, std::string_view label, std::string_view secret) override;
    Result<std::optional<std::string>> lookup(const SecretId& id) override;
    Result<void> remove(const SecretId& id) override;

private:
    std::shared_ptr<SecretStore> m_inner;
    std::chrono::milliseconds m_bound;
};

} // namespace velmora::secrets

// A secret store in memory, for tests of everything that keeps secrets. It can be switched off to play a
// desktop without a Secret Service: every call then fails as the real store does.
#pragma once

#include "secrets/secret_store.hpp"

#include <map>
#include <utility>

namespace velmora::testing {

class MemorySecretStore final : public secrets::SecretStore {
public:
    struct Entry {
        std::string label;
        std::string secret;
    };

    Result<void> store(const secrets::SecretId& id, std::string_view label, std::string_view secret) override {
        if (!m_available)
            return unavailable();
        m_entries[key(id)] = Entry{std::string(label), std::string(secret)};
        return {};
    }

    Result<std::optional<std::string>> lookup(const secrets::SecretId& id) override {
        if (!m_available)
            return unavailable();
        auto it = m_entries.find(key(id));
        if (it == m_entries.end())
            return std::optional<std::string>{};
        return std::optional<std::string>(it->second.secret);
    }

    Result<void> remove(const secrets::SecretId& id) override {
        if (!m_available)
            return unavailable();
        m_entries.erase(key(id));
        return {};
    }

    void set_available(bool available) { m_available = available; }
    const std::map<std::pair<std::string, std::string>, Entry>& entries() const { return m_entries; }

private:
    static std::pair<std::string, std::string> key(const secrets::SecretId& id) { return {id.service, id.account}; }
    static std::unexpected<Error> unavailable() {
        return fail(ErrorCode::Io, "Could not reach the desktop secret store: no Secret Service on the session bus");
    }

    bool m_available = true;
    std::map<std::pair<std::string, std::string>, Entry> m_entries;
};

} // namespace velmora::testing

// The cloud session: one bearer token, in memory only. It is never written to the database, a file or the
// log, and a new process starts signed out. Every holder of the shared handle sees the same session.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace velmora::cloud {

class AuthManager {
public:
    AuthManager() = default;
    AuthManager(const AuthManager&) = delete;
    AuthManager& operator=(const AuthManager&) = delete;

    // A copy of the token, or none when signed out. The lock is held only for the copy.
    std::optional<std::string> get_jwt() const;
    // Replaces the token.
    void set_jwt(std::string token);
    // Signs out; always leaves the session without a token, also when none was held.
    void logout();

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_token;
};

} // namespace velmora::cloud

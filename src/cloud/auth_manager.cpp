#include "cloud/auth_manager.hpp"

namespace velmora::cloud {

std::optional<std::string> AuthManager::get_jwt() const {
    std::lock_guard lock(m_mutex);
    return m_token;
}

void AuthManager::set_jwt(std::string token) {
    std::lock_guard lock(m_mutex);
    m_token = std::move(token);
}

void AuthManager::logout() {
    // Taken as a plain lock: nothing that fails while holding it can leave the token behind.
    std::lock_guard lock(m_mutex);
    m_token.reset();
}

} // namespace velmora::cloud

// The one database connection of the process behind a blocking lock.
//
// Invariants:
//  1. Every use of the connection after set-up happens while holding the lock.
//  2. If code fails abnormally while holding it (an exception unwinding through the guard), the lock
//     is marked poisoned for good: the connection may be mid-transaction or otherwise inconsistent,
//     so every later attempt fails rather than write on top of an unknown state.
//  3. Nobody holds the lock while waiting for the network, the index, the model or the main thread.
#pragma once

#include "database/connection.hpp"

#include <atomic>
#include <exception>
#include <mutex>

namespace velmora::app {

class SharedDb {
public:
    explicit SharedDb(database::Connection conn) : m_conn(std::move(conn)) {}

    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : m_owner(other.m_owner), m_lock(std::move(other.m_lock)), m_exceptions(other.m_exceptions) {
            other.m_owner = nullptr;
        }
        ~Guard() {
            if (m_owner && std::uncaught_exceptions() > m_exceptions)
                m_owner->m_poisoned.store(true);
        }
        database::Connection& conn() { return m_owner->m_conn; }
        database::Connection* operator->() { return &m_owner->m_conn; }

    private:
        friend class SharedDb;
        Guard(SharedDb& owner, std::unique_lock<std::mutex> lock)
            : m_owner(&owner), m_lock(std::move(lock)), m_exceptions(std::uncaught_exceptions()) {}
        SharedDb* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
    };

    // Takes the lock; fails with "poisoned lock: another task failed inside" once poisoned.
    Result<Guard> lock() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_poisoned.load())
            return fail("poisoned lock: another task failed inside");
        return Guard(*this, std::move(lock));
    }

    bool poisoned() const { return m_poisoned.load(); }

private:
    std::mutex m_mutex;
    std::atomic<bool> m_poisoned{false};
    database::Connection m_conn;
};

} // namespace velmora::app

// A lock that grants access in the order of asking (a ticket lock), so a request for an embedding waits
// for at most the requests that asked before it, never for ones that came later.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velmora::rag {

class FifoLock {
public:
    class Guard {
    public:
        explicit Guard(FifoLock& lock) : m_lock(&lock) {}
        Guard(Guard&& other) noexcept : m_lock(other.m_lock) { other.m_lock = nullptr; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (m_lock)
                m_lock->release();
        }

    private:
        FifoLock* m_lock;
    };

    // Blocks until every earlier caller has released the lock.
    Guard acquire() {
        std::unique_lock lock(m_mutex);
        const std::uint64_t ticket = m_next_ticket++;
        m_turn.wait(lock, [&] { return m_now_serving == ticket; });
        return Guard(*this);
    }

    // Callers holding or waiting for the lock.
    std::uint64_t queued() const {
        std::lock_guard lock(m_mutex);
        return m_next_ticket - m_now_serving;
    }

private:
    void release() {
        {
            std::lock_guard lock(m_mutex);
            ++m_now_serving;
        }
        m_turn.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_next_ticket = 0;
    std::uint64_t m_now_serving = 0;
};

} // namespace velmora::rag

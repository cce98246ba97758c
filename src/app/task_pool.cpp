#include "app/task_pool.hpp"

#include <chrono>

namespace velmora::app {

TaskPool::TaskPool(std::size_t min_workers) : m_min_workers(min_workers == 0 ? 1 : min_workers) {}

TaskPool::~TaskPool() {
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [&] { return m_queue.empty() && m_running == 0; });
        m_stopping = true;
    }
    m_work.notify_all();
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_workers == 0; });
}

void TaskPool::spawn(std::function<void()> task) {
    std::unique_lock lock(m_mutex);
    m_queue.push_back(std::move(task));
    if (m_waiting < m_queue.size()) {
        ++m_workers;
        // Detached: a worker that leaves after idling must not linger as an unjoined thread.
        std::thread([this] { worker_loop(); }).detach();
    }
    lock.unlock();
    m_work.notify_one();
}

void TaskPool::wait_idle() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_queue.empty() && m_running == 0; });
}

void TaskPool::worker_loop() {
    using namespace std::chrono_literals;
    std::unique_lock lock(m_mutex);
    while (true) {
        ++m_waiting;
        bool woke = m_work.wait_for(lock, 30s, [&] { return m_stopping || !m_queue.empty(); });
        --m_waiting;
        if (m_stopping && m_queue.empty())
            break;
        if (!woke) {
            if (m_workers > m_min_workers)
                break;
            continue;
        }
        auto task = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_running;
        lock.unlock();
        task();
        lock.lock();
        --m_running;
        if (m_queue.empty() && m_running == 0)
            m_idle.notify_all();
    }
    --m_workers;
    m_idle.notify_all();
}

} // namespace velmora::app

/*
 * Runs queued tasks on threads that grow with the backlog. spawn queues a task and worker_loop
 * takes it out under the same mutex; m_waiting tells spawn when to add a thread, and m_running
 * tells the waits on m_idle when the work is done. A worker that ends moves its own thread object
 * to m_left, from which spawn or the destructor joins it.
 */
#include "app/task_pool.hpp"

#include <chrono>
#include <utility>

namespace velmora::app {

TaskPool::TaskPool(std::size_t min_workers) : m_min_workers(min_workers == 0 ? 1 : min_workers) {}

TaskPool::~TaskPool() {
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [&] { return m_queue.empty() && m_running == 0; });
        m_stopping = true;
    }
    m_work.notify_all();
    std::vector<std::thread> left;
    {
        // A worker files its thread in m_left before it lowers m_workers, so at zero the list is
        // complete.
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [&] { return m_workers == 0; });
        left = std::move(m_left);
    }
    join_all(std::move(left));
}

void TaskPool::join_all(std::vector<std::thread> threads) {
    for (auto& thread : threads)
        thread.join();
}

void TaskPool::spawn(std::function<void()> task) {
    std::unique_lock lock(m_mutex);
    m_queue.push_back(std::move(task));
    // Compared with the queue, not with zero, because a waiting worker may already have a task
    // due: with one waiting, a first task gives 1 < 1 and no thread, a second before it wakes
    // gives 1 < 2 and a new one.
    if (m_waiting < m_queue.size()) {
        ++m_workers;
        // Recorded before the lock is let go: the worker's first step takes the lock, so it always finds
        // its own entry.
        std::thread worker([this] { worker_loop(); });
        auto id = worker.get_id();
        m_threads.emplace(id, std::move(worker));
    }
    auto left = std::exchange(m_left, {});
    lock.unlock();
    m_work.notify_one();
    join_all(std::move(left));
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
        // Runs unlocked, so a task may call spawn itself; an exception leaving it would end the
        // process.
        task();
        lock.lock();
        --m_running;
        if (m_queue.empty() && m_running == 0)
            m_idle.notify_all();
    }
    // The thread hands itself over to be joined; it touches nothing of the pool after the lock goes.
    auto self = m_threads.extract(std::this_thread::get_id());
    m_left.push_back(std::move(self.mapped()));
    --m_workers;
    m_idle.notify_all();
}

} // namespace velmora::app

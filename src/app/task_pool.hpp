// The pool that runs task commands. It never starves: tasks block for long (dialogs, streams, page
// scrapes), so when every worker is busy a new one is started; workers above the minimum leave after
// a while without work.
//
// Every worker thread is joined, never detached: a worker that left is joined by the next spawn or by
// the destructor, so once the pool is gone none of its threads is still running its exit clean-up (the
// per-thread state of libraries such as OpenSSL, which a thread that made a request holds) while the
// program exits and those libraries free their own state.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velmora::app {

class TaskPool {
public:
    explicit TaskPool(std::size_t min_workers = 2);
    ~TaskPool(); // waits for queued and running tasks
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void spawn(std::function<void()> task);
    // Waits until no task is queued or running (tests and orderly shutdown).
    void wait_idle();

private:
    void worker_loop();
    // Joins the workers that have left; called without the lock held.
    static void join_all(std::vector<std::thread> threads);

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_queue;
    std::size_t m_min_workers;
    std::size_t m_workers = 0;
    std::size_t m_waiting = 0;
    std::size_t m_running = 0;
    bool m_stopping = false;
    std::unordered_map<std::thread::id, std::thread> m_threads; // running workers
    std::vector<std::thread> m_left;                            // workers that left, still to be joined
};

} // namespace velmora::app

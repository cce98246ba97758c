#include "app/task_pool.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace velmora::app {
namespace {

// Marks, when its thread ends, that the thread's own clean-up has run; slowly, as a library's per-thread
// state is freed at thread exit (the TLS OpenSSL keeps for a thread that made a request, for example).
struct ThreadExitMark {
    std::atomic<int>* ended = nullptr;
    ~ThreadExitMark() {
        if (!ended)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ended->fetch_add(1);
    }
};

// A pool gone means its threads are gone, clean-up included: none may still be freeing its per-thread state
// while the program exits and the libraries free theirs.
TEST(TaskPool, DestructionWaitsForItsThreadsToEnd) {
    std::atomic<int> ended{0};
    constexpr int tasks = 4;
    {
        TaskPool pool(1);
        std::atomic<int> started{0};
        for (int index = 0; index < tasks; ++index) {
            pool.spawn([&] {
                thread_local ThreadExitMark mark;
                mark.ended = &ended;
                // Every task holds its worker until all have started, so each runs on a thread of its own.
                started.fetch_add(1);
                while (started.load() < tasks)
                    std::this_thread::yield();
            });
        }
        pool.wait_idle();
    }
    EXPECT_EQ(ended.load(), tasks);
}

} // namespace
} // namespace velmora::app

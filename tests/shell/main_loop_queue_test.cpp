/*
 * Posts closures to a MainLoopQueue from several threads, runs its GLib context by hand on the
 * test's own thread, and checks the order in which they ran.
 */
#include "shell/main_loop_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <thread>

using velmora::shell::MainLoopQueue;

TEST(MainLoopQueue, RunsPostedWorkOnTheLoopInPostingOrder) {
    GMainContext* context = g_main_context_new();
    std::vector<std::pair<int, int>> ran; // (thread, sequence); touched only by the loop's thread
    {
        // The inner scope destroys the queue before the context it was built on is unreferenced.
        MainLoopQueue queue(context);
        constexpr int threads = 4, per_thread = 200;
        std::vector<std::thread> posters;
        for (int t = 0; t < threads; ++t)
            posters.emplace_back([&, t] {
                for (int i = 0; i < per_thread; ++i)
                    queue.post([&ran, t, i] { ran.emplace_back(t, i); });
            });
        for (auto& poster : posters)
            poster.join();
        EXPECT_TRUE(ran.empty()); // nothing runs until the loop does

        // Work posted by work already running goes behind everything queued before it.
        queue.post([&] { queue.post([&ran] { ran.emplace_back(-1, 1); }); });
        queue.post([&ran] { ran.emplace_back(-1, 0); });
        // Waits for 4 * 200 + 2 = 802 entries. TRUE lets an iteration block until something is
        // ready, so a lost closure shows as a hang here.
        while (ran.size() < threads * per_thread + 2)
            g_main_context_iteration(context, TRUE);

        // next[t] is the sequence number due from thread t; how the threads interleave is left
        // open.
        std::vector<int> next(threads, 0);
        for (auto [t, i] : ran)
            if (t >= 0)
                EXPECT_EQ(i, next[t]++) << "thread " << t;
        EXPECT_EQ(ran[ran.size() - 2], std::make_pair(-1, 0));
        EXPECT_EQ(ran.back(), std::make_pair(-1, 1));
    }
    g_main_context_unref(context);
}

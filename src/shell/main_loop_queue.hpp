// Hands work from any thread to the GTK main loop, in the order it was posted. Task answers and events
// both go through one queue, so a stream's events reach the page before the answer of its command.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

typedef struct _GMainContext GMainContext;

namespace velmora::shell {

class MainLoopQueue {
public:
    // context: the main loop's context (null: the default one).
    explicit MainLoopQueue(GMainContext* context = nullptr);
    ~MainLoopQueue();
    MainLoopQueue(const MainLoopQueue&) = delete;
    MainLoopQueue& operator=(const MainLoopQueue&) = delete;

    void post(std::function<void()> work);

private:
    static int drain(void* self);

    GMainContext* m_context;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue;
    unsigned m_source = 0; // the pending drain, 0 when none is scheduled
};

} // namespace velmora::shell

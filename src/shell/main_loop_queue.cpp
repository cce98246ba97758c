/*
 * Collects callables under a mutex and runs them in batches on the context's loop, with m_source
 * telling post whether a drain is already due.
 */
#include "shell/main_loop_queue.hpp"

#include <glib.h>

namespace velmora::shell {

MainLoopQueue::MainLoopQueue(GMainContext* context)
    : m_context(context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default())) {}

MainLoopQueue::~MainLoopQueue() {
    std::lock_guard lock(m_mutex);
    if (m_source) {
        // A drain left attached would later run with a pointer to a destroyed queue.
        if (GSource* source = g_main_context_find_source_by_id(m_context, m_source))
            g_source_destroy(source);
    }
    g_main_context_unref(m_context);
}

void MainLoopQueue::post(std::function<void()> work) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(work));
    if (m_source)
        return;
    // One idle source drains everything queued so far; the next post after it schedules another.
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority, which would let busy default-priority sources hold
    // the queue back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &MainLoopQueue::drain, this, nullptr);
    m_source = g_source_attach(source, m_context);
    g_source_unref(source);
}

int MainLoopQueue::drain(void* self_ptr) {
    auto* self = static_cast<MainLoopQueue*>(self_ptr);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(self->m_mutex);
        batch.swap(self->m_queue);
        self->m_source = 0;
    }
    // Runs without the lock, so work may itself call post; that item waits for a newly attached
    // source.
    for (auto& work : batch)
        work();
    return G_SOURCE_REMOVE;
}

} // namespace velmora::shell

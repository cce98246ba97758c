// Orders the writes of one node that race each other. The editor saves a chapter a second after the
// last keystroke and retries failed saves, so two saves of one node can run at once on the task pool;
// without this the older text could be stored last, and the index could keep the rows of both.
//
// Invariants, per node id:
//  1. At most one holder at a time: a node's database write and its index rebuild are never
//     interleaved with another writer of the same node.
//  2. A content save applies only if no save dispatched after it has been applied already; the
//     dispatch sequence (taken on the dispatching thread) decides, not the order tasks happen to run.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::manuscript {

class NodeWriteGate {
    struct Entry {
        std::mutex mutex;
        std::uint64_t last_applied = 0; // guarded by mutex
    };

public:
    // Exclusive access to one node's writes for as long as it lives.
    class Hold {
    public:
        // True when a save dispatched after `sequence` has already been applied to this node.
        bool superseded(std::uint64_t sequence) const { return sequence < m_entry->last_applied; }
        // Records that the save dispatched at `sequence` is now the node's stored state.
        void mark_applied(std::uint64_t sequence) {
            if (sequence > m_entry->last_applied)
                m_entry->last_applied = sequence;
        }

    private:
        friend class NodeWriteGate;
        explicit Hold(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)), m_lock(m_entry->mutex) {}
        std::shared_ptr<Entry> m_entry;
        std::unique_lock<std::mutex> m_lock;
    };

    // Waits until no other writer of the node holds it.
    Hold enter(std::string_view node_id);

private:
    std::mutex m_mutex;
    // Entries are kept after their writes end: the last applied sequence must outlive the write so
    // that a save still waiting in the pool is recognised as stale when it finally runs.
    std::unordered_map<std::string, std::shared_ptr<Entry>> m_entries;
};

} // namespace velmora::manuscript

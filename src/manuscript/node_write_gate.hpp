// Orders the writes of one node that race each other. The editor saves a chapter a second after the
// last keystroke and retries failed saves, so two saves of one node can run at once on the task pool;
// without this the older text could be stored last, and the index could keep the rows of both.
//
// Invariants, per node id:
//  1. At most one holder at a time: a node's database write and its index rebuild are never
//     interleaved with another writer of the same node.
//  2. A content save applies only if no save dispatched after it has been applied already; the
//     dispatch sequence (taken on the dispatching thread) decides, not the order tasks happen to run.
//  3. A node's entry lives only while it is in use: while someone holds or waits for it, and, once a
//     save has been applied, until every call dispatched before that save has finished (no stale save
//     can arrive after that). Ids that are never written, unknown ones included, leave nothing behind.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::manuscript {

class NodeWriteGate {
    struct Entry {
        std::mutex mutex;
        std::uint64_t last_applied = 0; // written under mutex; read under the gate's mutex once unused
        std::size_t users = 0;          // holders and waiters, guarded by the gate's mutex
    };

public:
    NodeWriteGate() = default;
    NodeWriteGate(const NodeWriteGate&) = delete;
    NodeWriteGate& operator=(const NodeWriteGate&) = delete;

    // Exclusive access to one node's writes for as long as it lives.
    class Hold {
    public:
        Hold(Hold&& other) noexcept
            : m_gate(std::exchange(other.m_gate, nullptr)), m_node_id(std::move(other.m_node_id)),
              m_entry(std::move(other.m_entry)), m_lock(std::move(other.m_lock)) {}
        Hold& operator=(Hold&&) = delete;
        ~Hold();

        // True when a save dispatched after `sequence` has already been applied to this node.
        bool superseded(std::uint64_t sequence) const { return sequence < m_entry->last_applied; }
        // Records that the save dispatched at `sequence` is now the node's stored state.
        void mark_applied(std::uint64_t sequence);

    private:
        friend class NodeWriteGate;
        Hold(NodeWriteGate& gate, std::string node_id, std::shared_ptr<Entry> entry)
            : m_gate(&gate), m_node_id(std::move(node_id)), m_entry(std::move(entry)), m_lock(m_entry->mutex) {}
        NodeWriteGate* m_gate;
        std::string m_node_id;
        std::shared_ptr<Entry> m_entry;
        std::unique_lock<std::mutex> m_lock;
    };

    // Waits until no other writer of the node holds it. settled_before: every call dispatched before
    // this number has finished (0 when unknown); entries whose applied save is older are forgotten.
    Hold enter(std::string_view node_id, std::uint64_t settled_before = 0);

    // Entries currently kept.
    std::size_t size() const;

private:
    struct Applied {
        std::uint64_t sequence;
        std::string node_id;
        bool operator>(const Applied& other) const { return sequence > other.sequence; }
    };

    void leave(const std::string& node_id, const std::shared_ptr<Entry>& entry);
    void remember(const std::string& node_id, std::uint64_t sequence);
    void forget_settled(std::uint64_t settled_before);

    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<Entry>> m_entries;
    // Every applied save, oldest first, so entries are forgotten as soon as their save is settled.
    std::priority_queue<Applied, std::vector<Applied>, std::greater<>> m_applied;
};

} // namespace velmora::manuscript

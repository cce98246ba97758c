#include "manuscript/node_write_gate.hpp"

namespace velmora::manuscript {

NodeWriteGate::Hold NodeWriteGate::enter(std::string_view node_id, std::uint64_t settled_before) {
    std::shared_ptr<Entry> entry;
    std::string id(node_id);
    {
        std::lock_guard lock(m_mutex);
        forget_settled(settled_before);
        auto& slot = m_entries[id];
        if (!slot)
            slot = std::make_shared<Entry>();
        ++slot->users;
        entry = slot;
    }
    return Hold(*this, std::move(id), std::move(entry));
}

NodeWriteGate::Hold::~Hold() {
    if (!m_gate)
        return; // moved from
    m_lock.unlock();
    m_gate->leave(m_node_id, m_entry);
}

void NodeWriteGate::Hold::mark_applied(std::uint64_t sequence) {
    if (sequence <= m_entry->last_applied)
        return;
    m_entry->last_applied = sequence;
    m_gate->remember(m_node_id, sequence);
}

void NodeWriteGate::leave(const std::string& node_id, const std::shared_ptr<Entry>& entry) {
    std::lock_guard lock(m_mutex);
    // Nothing was applied: no later save can be stale against this entry, so it has no reason to stay.
    if (--entry->users == 0 && entry->last_applied == 0)
        m_entries.erase(node_id);
}

void NodeWriteGate::remember(const std::string& node_id, std::uint64_t sequence) {
    std::lock_guard lock(m_mutex);
    m_applied.push({sequence, node_id});
}

// An entry whose last applied save is older than every call still in flight can meet no stale save
// any more. Entries in use are looked at again on a later call.
void NodeWriteGate::forget_settled(std::uint64_t settled_before) {
    std::vector<Applied> in_use;
    while (!m_applied.empty() && m_applied.top().sequence < settled_before) {
        Applied applied = m_applied.top();
        m_applied.pop();
        auto found = m_entries.find(applied.node_id);
        if (found == m_entries.end())
            continue;
        const Entry& entry = *found->second;
        if (entry.users > 0)
            in_use.push_back(std::move(applied));
        else if (entry.last_applied == applied.sequence) // else a later save's record stands for it
            m_entries.erase(found);
    }
    for (auto& applied : in_use)
        m_applied.push(std::move(applied));
}

std::size_t NodeWriteGate::size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

} // namespace velmora::manuscript

#include "manuscript/node_write_gate.hpp"

namespace velmora::manuscript {

NodeWriteGate::Hold NodeWriteGate::enter(std::string_view node_id) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        auto& slot = m_entries[std::string(node_id)];
        if (!slot)
            slot = std::make_shared<Entry>();
        entry = slot;
    }
    return Hold(std::move(entry));
}

} // namespace velmora::manuscript

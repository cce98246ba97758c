#include "manuscript/node_write_gate.hpp"

#include <gtest/gtest.h>

#include <string>

using velmora::manuscript::NodeWriteGate;

// Ids that are only held (deletes, unknown ids, failed saves) leave nothing behind; an applied save is
// remembered while an older call may still arrive, and forgotten once every older call has finished.
TEST(NodeWriteGate, KeepsEntriesOnlyWhileInUse) {
    NodeWriteGate gate;
    for (int i = 0; i < 10000; ++i)
        gate.enter("unknown-" + std::to_string(i));
    EXPECT_EQ(gate.size(), 0u);
    {
        auto first = gate.enter("held");
        auto second = gate.enter("other");
        EXPECT_EQ(gate.size(), 2u);
    }
    EXPECT_EQ(gate.size(), 0u);

    for (std::uint64_t i = 0; i < 100; ++i)
        gate.enter("saved-" + std::to_string(i), 1).mark_applied(1000 + i);
    EXPECT_EQ(gate.size(), 100u);
    // A save dispatched before the applied one, still on its way, is recognised as stale.
    EXPECT_TRUE(gate.enter("saved-7", 1).superseded(1006));
    EXPECT_FALSE(gate.enter("saved-7", 1).superseded(1008));
    // Once every call up to 1050 has finished, the saves applied before it can have no stale rival left.
    gate.enter("probe", 1050);
    EXPECT_EQ(gate.size(), 50u);
    EXPECT_TRUE(gate.enter("saved-99", 1050).superseded(1098));
    gate.enter("probe", 2000);
    EXPECT_EQ(gate.size(), 0u);
}

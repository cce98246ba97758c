#include "database/savepoint.hpp"

#include "test_db.hpp"

namespace velmora::database::testing {
namespace {

using namespace operations;

class SavepointTest : public TestDb {
protected:
    std::string book = add_book();
};

// Operations that use a savepoint stay all-or-nothing inside a caller's transaction, and the
// caller's own rollback still undoes them.
TEST_F(SavepointTest, NestsInsideACallersTransaction) {
    auto chapter = add_node(book, std::nullopt, 0, "Chapter");
    add_node(book, chapter, 0, "Scene");
    {
        auto outer = value(Transaction::begin(conn));
        add_node(book, std::nullopt, 1, "Added by the caller");
        exec("CREATE TRIGGER keep BEFORE DELETE ON nodes WHEN OLD.id = '" + chapter +
             "' BEGIN SELECT RAISE(ABORT, 'locked'); END");
        EXPECT_EQ(error_of(delete_node(conn, chapter)), "locked");
        // The failed operation undid only its own work: the caller's row and the scene are there.
        EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 3);
        exec("DROP TRIGGER keep");
        ok(delete_node(conn, chapter));
        EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 1);
    } // rolled back
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 2);
}

TEST_F(SavepointTest, OutsideATransactionCommitsOrUndoesItsWork) {
    {
        auto savepoint = value(Savepoint::begin(conn));
        add_node(book, std::nullopt, 0, "Dropped");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 0);
    {
        auto savepoint = value(Savepoint::begin(conn));
        add_node(book, std::nullopt, 0, "Kept");
        ok(savepoint.commit());
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 1);
    // Nothing is left open: a plain transaction can start.
    auto transaction = value(Transaction::begin(conn));
    ok(transaction.commit());
}

} // namespace
} // namespace velmora::database::testing

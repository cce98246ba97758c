// Deletions of books and nodes racing saves: whatever the interleaving, no index row outlives its node.
#include "fixture.hpp"

#include <chrono>
#include <condition_variable>
#include <thread>

using namespace velmora;
using velmora::testing::ManuscriptTest;

namespace {

class IndexRaces : public ManuscriptTest {
protected:
    // Runs a command body on the calling thread, as a task of the pool would.
    Result<std::string> run(const std::string& name, const json::ordered& args) {
        app::Args parsed(name, args);
        app::CommandContext ctx{parsed, services.get(), ++sequence};
        return (*registry->find(name))(ctx);
    }

    // Rows of the given book, or of any of the given nodes, still in the index.
    std::size_t rows_left(const std::string& book, const std::vector<std::string>& nodes) {
        std::size_t left = 0;
        for (const auto& row : vector_rows())
            if (row.book_id == book || (row.node_id && std::ranges::find(nodes, *row.node_id) != nodes.end()))
                ++left;
        return left;
    }

    std::atomic<std::uint64_t> sequence{1000};
};

// A save whose embedding is under way when the deletion comes: before, the deletion cleared the rows
// and the save then added its own for a node that was gone.
TEST_F(IndexRaces, ASaveInFlightLeavesNoRowsOfWhatADeletionRemoved) {
    for (const std::string deletion : {"delete_book", "delete_node"}) {
        auto book = new_book();
        auto chapter = new_node(book, "chapter", "C");
        auto scene = new_node(book, "scene", "S", 0, chapter);

        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, released = false;
        embedder->set_hook([&] {
            std::unique_lock lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        });
        auto save = std::async(std::launch::async, [&] {
            return run("update_node_content", {{"nodeId", scene}, {"content", "<p>scene text</p>"}});
        });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return entered; });
        }
        embedder->set_hook(nullptr);
        auto remove = std::async(std::launch::async, [&] {
            return deletion == "delete_book" ? run("delete_book", {{"bookId", book}})
                                             : run("delete_node", {{"nodeId", chapter}});
        });
        // Give the deletion the time to run ahead if nothing holds it back; it must wait for the save.
        EXPECT_EQ(remove.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << deletion;
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
        EXPECT_TRUE(save.get()) << deletion;
        EXPECT_TRUE(remove.get()) << deletion;
        EXPECT_EQ(rows_left(book, {chapter, scene}), 0u) << deletion;
        EXPECT_TRUE(ok("get_node", {{"nodeId", scene}}).is_null()) << deletion;
    }
}

// Many rounds of saves, moves and re-indexes running against a node deletion and then the book's
// deletion, on threads of their own.
TEST_F(IndexRaces, DeletesRacingSavesAndMovesLeaveNoRows) {
    constexpr int rounds = 20;
    constexpr int chapters = 6;
    std::size_t left = 0;
    for (int round = 0; round < rounds; ++round) {
        auto book = new_book();
        std::vector<std::string> nodes;
        for (int i = 0; i < chapters; ++i)
            nodes.push_back(new_node(book, "chapter", "C" + std::to_string(i), i));
        auto scene = new_node(book, "scene", "S", 0, nodes[0]);
        nodes.push_back(scene);

        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int writer = 0; writer < 4; ++writer) {
            threads.emplace_back([&, writer] {
                for (int i = 0; !stop.load() && i < 40; ++i) {
                    const auto& id = nodes[static_cast<std::size_t>(writer + i) % nodes.size()];
                    (void)run("update_node_content",
                              {{"nodeId", id}, {"content", "<p>draft " + std::to_string(i) + "</p>"}});
                }
            });
        }
        threads.emplace_back([&] {
            for (int i = 0; !stop.load() && i < 40; ++i)
                (void)run("reorder_nodes", {{"nodeId", scene}, {"newParentId", nodes[i % 2]}, {"newOrderIndex", 0}});
        });
        threads.emplace_back([&] { (void)run("reindex_project_vectors", {{"bookId", book}}); });
        threads.emplace_back([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_TRUE(run("delete_node", {{"nodeId", nodes[0]}}));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_TRUE(run("delete_book", {{"bookId", book}}));
            stop.store(true);
        });
        for (auto& thread : threads)
            thread.join();
        left += rows_left(book, nodes);
    }
    EXPECT_EQ(left, 0u) << "rows of deleted books and nodes left after " << rounds << " rounds";
    EXPECT_TRUE(vector_rows().empty());
}

} // namespace

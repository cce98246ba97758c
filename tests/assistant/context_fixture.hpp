// AssistantFixture: a book in a real database and vector store, a context builder over them, and an embedder that
// records what it was asked to embed.
#pragma once

#include "app/shared_db.hpp"
#include "assistant/context_builder.hpp"
#include "database/books.hpp"
#include "database/nodes.hpp"
#include "database/profiles.hpp"
#include "database/timeline.hpp"
#include "fakes/fake_embedder.hpp"
#include "fakes/test_services.hpp"
#include "support/result_assert.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

namespace velmora::assistant {

// Embedding service that notes each text it is asked for before it answers. Its vectors come from
// the same function that add_passages uses, so queries and stored passages are comparable and
// results repeat from run to run. A mutex guards both the list and the failure.
class RecordingEmbedder final : public rag::EmbeddingService {
public:
    // Returns a copy of the texts of all calls so far, oldest first. Nothing clears the list, so a
    // test reads the whole of it or just the last entry.
    std::vector<std::string> texts() {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    // The failure holds for each later call, as there is no way to switch it off again.
    void fail_with(std::string message) {
        std::lock_guard lock(m_mutex);
        m_failure = std::move(message);
    }

protected:
    Result<std::vector<rag::Embedding>> compute(const std::vector<std::string>& texts) override {
        std::lock_guard lock(m_mutex);
        // Recorded before the failure check, so a search that failed can still be told from one
        // that was never tried.
        m_texts.insert(m_texts.end(), texts.begin(), texts.end());
        if (m_failure)
            return fail(*m_failure);
        std::vector<rag::Embedding> vectors;
        for (const auto& text : texts)
            vectors.push_back(testing::FakeEmbedder::vector_for(text));
        return vectors;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
    // Unset means that calls succeed.
    std::optional<std::string> m_failure;
};

class AssistantFixture : public ::testing::Test {
protected:
    // Runs the body on the connection while holding the lock, and unwraps its result so that tests
    // get the plain value. Use it only before poison_lock, since it needs the guard.
    template<class F>
    auto db(F&& body) {
        auto guard = services->db.lock();
        EXPECT_OK(guard);
        return VALUE_OR_FAIL(body(guard->conn()));
    }

    std::string new_book(const std::string& title, const database::OptText& project_type = "fiction") {
        return db(
            [&](auto& conn) { return database::operations::create_book(conn, title, std::nullopt, project_type); });
    }
    void set_book(const std::string& id, database::Book metadata) {
        db([&](auto& conn) { return database::operations::update_book_metadata(conn, id, metadata); });
    }
    // Content left out gives a node without text, which the story text skips. Passing "" gives a
    // written but empty node, which it keeps.
    std::string new_node(const std::string& book, std::string_view type, const std::string& title, int order,
                         const database::OptText& content = std::nullopt,
                         const database::OptText& notes = std::nullopt) {
        return db([&](auto& conn) {
            return database::operations::create_node(conn, book, std::nullopt, type, title, order, std::nullopt, notes,
                                                     content);
        });
    }
    // Takes two writes: the name is the title of the node, while personality and goals go into the
    // profile tied to it by node id.
    std::string new_character(const std::string& book, const std::string& name, const database::OptText& personality,
                              const database::OptText& goals, int order = 0) {
        auto id = new_node(book, "character", name, order);
        database::CharacterProfile profile{.node_id = id, .goals = goals, .personality = personality};
        db([&](auto& conn) { return database::operations::update_character_profile(conn, profile); });
        return id;
    }
    std::string new_event(const std::string& book, const std::string& title, const database::OptText& date, int order) {
        return db(
            [&](auto& conn) { return database::operations::create_timeline_event(conn, book, title, date, order); });
    }
    // `count` indexed passages of the book, "passage 1" ... .
    void add_passages(const std::string& book, int count) {
        // Counts from 1 to count inclusive, so a count of 12 stores "passage 1" to "passage 12".
        for (int index = 1; index <= count; ++index) {
            const std::string text = "passage " + std::to_string(index);
            // A failed assertion ends this helper only. The calling test carries on with fewer
            // passages.
            ASSERT_TRUE(services->vector_store.add_document(text, testing::FakeEmbedder::vector_for(text), std::nullopt,
                                                            0, book));
        }
    }
    // The exception destroys the guard while the stack unwinds, and that marks the lock as
    // poisoned. The exception is caught here, but the mark stays, so this must come after all
    // setup that uses db().
    void poison_lock() {
        try {
            auto guard = services->db.lock();
            throw std::runtime_error("fault while holding the lock");
        } catch (const std::runtime_error&) {
        }
    }

    // The order of these three matters. The builder is constructed from the other two, so it must
    // be declared after them, which also means it is destroyed before them.
    testing::TestServices services;
    RecordingEmbedder embedder;
    ContextBuilder builder{services->db, services->vector_store, embedder};
};

} // namespace velmora::assistant

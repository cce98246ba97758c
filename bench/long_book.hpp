// The long book of the assistant's benchmarks: 300 chapters and 200 scenes holding 3.3 MB of HTML, 40
// characters with profiles, 100 timeline events and, once asked, 20,000 indexed passages; the fake embedder
// stands in for the model.
#pragma once

#include "common/uuid.hpp"
#include "database/books.hpp"
#include "database/nodes.hpp"
#include "database/profiles.hpp"
#include "database/timeline.hpp"
#include "fakes/fake_embedder.hpp"
#include "fakes/test_services.hpp"

#include <cstring>

namespace {

using namespace velmora;
namespace ops = velmora::database::operations;

// Prose paragraphs of about 6.6 KB per node, so 500 nodes hold 3.3 MB.
std::string chapter_html(int index) {
    std::string html;
    // The size is tested before each append, so a node overshoots by less than one paragraph. With
    // a three-digit index a paragraph is 104 bytes, and the loop stops at 64 of them, 6,656 bytes.
    while (html.size() < 6600)
        html += "<p>Node " + std::to_string(index) +
                ": the keeper climbed the stairs again, counting the steps, and the lamp answered the sea.</p>";
    return html;
}

class LongBook {
public:
    // The lock guard is held for the whole constructor, and `conn` is borrowed from it, so the two
    // must stay in the same scope.
    LongBook() : m_services(testing::TestServicesOptions{}) {
        auto guard = *m_services->db.lock();
        auto& conn = guard.conn();
        book = *ops::create_book(conn, "The Long Keeper", std::nullopt, "fiction");
        for (int index = 0; index < 300; ++index) {
            const auto id = *ops::create_node(conn, book, std::nullopt, "chapter", "Chapter " + std::to_string(index),
                                              index, std::nullopt, std::nullopt, chapter_html(index));
            // The last chapter's id is kept because fill_index() ties its passages to this one
            // node.
            if (index == 299)
                current = id;
        }
        // Scenes count their order from 0 again, but their text is numbered from 300 on, so no
        // scene repeats a chapter's text.
        for (int index = 0; index < 200; ++index)
            (void)*ops::create_node(conn, book, std::nullopt, "scene", "Scene " + std::to_string(index), index,
                                    std::nullopt, std::nullopt, chapter_html(300 + index));
        for (int index = 0; index < 40; ++index) {
            const auto id = *ops::create_character_with_profile(conn, book, "Character " + std::to_string(index));
            (void)*ops::update_character_profile(
                conn, {.node_id = id, .goals = "to reach the mainland", .personality = "patient, wry"});
        }
        for (int index = 0; index < 100; ++index)
            (void)*ops::create_timeline_event(conn, book, "Event " + std::to_string(index),
                                              "Year " + std::to_string(index), index);
    }

    // 20,000 passages, written in one transaction straight through SQLite: setting up is not measured.
    void fill_index() {
        // This is a connection of its own to the vector store's file, apart from the one the
        // constructor locks.
        auto conn = *database::Connection::open(
            (m_services.dir() / rag::VectorStore::directory_name / rag::VectorStore::file_name).string());
        auto tx = *database::Transaction::begin(conn);
        // All rows belong to `current`. The passage number runs 0 to 39 and starts over, so each
        // number occurs 500 times, while the last column takes the running index.
        for (int index = 0; index < 20000; ++index) {
            // The number at the front makes every passage, and so the input of its vector,
            // different. The 54-byte filler then brings the text to between 500 and 553 bytes.
            std::string text = "Passage " + std::to_string(index) + ": ";
            while (text.size() < 500)
                text += "the wind moved over the water and the lamps went out. ";
            const auto vector = testing::FakeEmbedder::vector_for(text);
            // The vector is bound as the raw bytes of its floats, so the buffer has to be sized in
            // bytes, not in elements.
            std::vector<std::uint8_t> bytes(vector.size() * sizeof(float));
            std::memcpy(bytes.data(), vector.data(), bytes.size());
            (void)conn.run("INSERT INTO vectors VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1)", new_uuid_v4(), text, bytes,
                           current, index % 40, book, static_cast<std::int64_t>(index));
        }
        (void)tx.commit();
        (void)conn.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }

    app::Services& services() { return m_services.get(); }

    std::string book;
    std::string current;

private:
    testing::TestServices m_services;
};

LongBook& long_book() {
    // The static is set up on the first call, so the book is built and its index filled once, and
    // later calls share it. It is held by pointer and not deleted, so no destructor runs at exit.
    static LongBook* book = [] {
        auto* made = new LongBook();
        made->fill_index();
        return made;
    }();
    return *book;
}

} // namespace

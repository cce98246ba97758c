// An author's library for the start-up benchmarks: `books` books of 100,000 words each (40 chapters of
// 2,500 words as HTML paragraphs), and the index rows such chapters get (eight passages a chapter), in a
// data directory laid out as the program's. Written straight through SQLite: making it is not measured.
#pragma once

#include "common/uuid.hpp"
#include "database/books.hpp"
#include "database/connection.hpp"
#include "database/init_db.hpp"
#include "database/nodes.hpp"
#include "fakes/fake_embedder.hpp"
#include "rag/vector_store.hpp"

#include <cstring>
#include <filesystem>
#include <string>

namespace velmora::bench {

inline constexpr int chapters_per_book = 40;
inline constexpr int words_per_chapter = 2500;
inline constexpr int passages_per_chapter = 8;

// 2,500 words in paragraphs of 50.
inline std::string library_chapter_html(int book, int chapter) {
    std::string html;
    for (int paragraph = 0; paragraph < words_per_chapter / 50; ++paragraph) {
        html += "<p>";
        for (int word = 0; word < 50; ++word)
            html += (word ? " " : "") + std::string(word % 7 ? "lantern" : "harbour") + std::to_string(book);
        html += "</p>";
    }
    html[3] = static_cast<char>('a' + chapter % 26);
    return html;
}

// Fills `data_dir` (made when missing) with the library; false when a step failed.
inline bool make_library(const std::filesystem::path& data_dir, int books) {
    namespace ops = database::operations;
    std::filesystem::create_directories(data_dir / rag::VectorStore::directory_name);
    auto conn = ops::init_db((data_dir / database::database_file_name).string());
    auto store = rag::VectorStore::open((data_dir / rag::VectorStore::directory_name).string());
    if (!conn || !store)
        return false;
    store->reset(); // it made the file and its layout; the rows go in below
    auto index = database::Connection::open(
        (data_dir / rag::VectorStore::directory_name / rag::VectorStore::file_name).string());
    if (!index)
        return false;
    auto tx = database::Transaction::begin(*conn);
    auto index_tx = database::Transaction::begin(*index);
    if (!tx || !index_tx)
        return false;
    for (int book = 0; book < books; ++book) {
        auto book_id = ops::create_book(*conn, "Book " + std::to_string(book), std::nullopt, "fiction");
        if (!book_id)
            return false;
        for (int chapter = 0; chapter < chapters_per_book; ++chapter) {
            const auto html = library_chapter_html(book, chapter);
            auto node =
                ops::create_node(*conn, *book_id, std::nullopt, "chapter", "Chapter " + std::to_string(chapter + 1),
                                 chapter, std::nullopt, std::nullopt, html);
            if (!node)
                return false;
            for (int passage = 0; passage < passages_per_chapter; ++passage) {
                const auto text = html.substr(static_cast<std::size_t>(passage) * 2000, 2000);
                const auto vector = testing::FakeEmbedder::vector_for(text);
                std::vector<std::uint8_t> bytes(vector.size() * sizeof(float));
                std::memcpy(bytes.data(), vector.data(), bytes.size());
                if (!index->run("INSERT INTO vectors VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1)", new_uuid_v4(), text,
                                bytes, *node, passage, *book_id, std::int64_t{0}))
                    return false;
            }
        }
    }
    return tx->commit() && index_tx->commit() && index->execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

} // namespace velmora::bench

/*
 * Collects the ids of books whose index rows may be out of step and repairs them one by one on a
 * background thread, holding each book alone in the book gate meanwhile. The future and the thread
 * are set up together, and the totals reach waiting callers through the promise, which each way
 * out of the run fulfils once. The stop flag is looked at only between books.
 */
#include "manuscript/index_repair.hpp"

#include "common/log.hpp"
#include "database/index_marks.hpp"
#include "manuscript/command_support.hpp"
#include "rag/vector_store.hpp"

#include <algorithm>

namespace velmora::manuscript {

namespace {

constexpr std::string_view log_target = log::target<"manuscript::index_repair">;

// Every book with rows in the index or nodes marked pending, each once.
Result<std::vector<std::string>> books_to_repair(const app::Services& services) {
    auto books = TRY(services.vector_store.book_ids());
    auto pending = TRY(
        with_db(services, [](database::Connection& conn) { return database::operations::get_index_pending(conn); }));
    for (auto& node : pending)
        books.push_back(std::move(node.book_id));
    // std::ranges::unique drops only neighbouring repeats, so the sort has to come first: b, a, b
    // becomes a, b, b and then a, b.
    std::ranges::sort(books);
    auto repeated = std::ranges::unique(books);
    books.erase(repeated.begin(), repeated.end());
    return books;
}

} // namespace

std::unique_ptr<IndexRepair> IndexRepair::start(app::Services& services) {
    std::unique_ptr<IndexRepair> repair(new IndexRepair());
    // Taken before the thread exists, so the promise already has its future when run fulfils it;
    // sharing it lets wait be called more than once.
    repair->m_result = repair->m_done.get_future().share();
    // The raw pointer stays valid when the unique_ptr is moved to the caller, and the destructor
    // joins before the members go.
    repair->m_thread = std::thread([self = repair.get(), &services] { self->run(services); });
    return repair;
}

void IndexRepair::run(const app::Services& services) {
    BookRepair total;
    auto books = books_to_repair(services);
    if (!books) {
        log::error(log_target, "Index repair could not list the books: {}", books.error().message);
        // Without a value here, wait would block for ever; the caller gets zero counts instead.
        m_done.set_value(total);
        return;
    }
    for (const auto& book_id : *books) {
        if (m_stop.load())
            break;
        auto hold = services.vector_store.book_gate().own(book_id);
        auto repaired = repair_book_rows(services, book_id);
        // A failed book adds nothing to the totals, even if its sweep had already deleted rows.
        if (!repaired) {
            log::error(log_target, "Index repair of book {} failed: {}", book_id, repaired.error().message);
            continue;
        }
        total.rows_deleted += repaired->rows_deleted;
        total.nodes_rebuilt += repaired->nodes_rebuilt;
    }
    if (total.rows_deleted || total.nodes_rebuilt)
        log::info(log_target, "Index repaired: {} rows of deleted nodes removed, {} nodes rebuilt", total.rows_deleted,
                  total.nodes_rebuilt);
    m_done.set_value(total);
}

BookRepair IndexRepair::wait() {
    return m_result.get();
}

IndexRepair::~IndexRepair() {
    // Set before the join, which would otherwise last until every remaining book was done.
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace velmora::manuscript

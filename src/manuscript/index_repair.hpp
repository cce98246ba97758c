// The index's repair at start. A crash can come between a database write and the matching index write
// (the index is a file of its own), and older versions could leave rows behind their nodes. On a thread
// of its own, so the window does not wait for it, the repair takes each book that has rows or pending
// marks alone in the book gate and brings its rows in line (repair_book_rows): rows of nodes, research
// cards or books that are gone are deleted, and nodes marked pending are rebuilt from their stored text.
// Commands run meanwhile; a save of a book under repair waits for that book only.
#pragma once

#include "app/services.hpp"
#include "manuscript/node_index.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace velmora::manuscript {

class IndexRepair {
public:
    // Starts the repair and returns at once. The services must outlive the repair.
    static std::unique_ptr<IndexRepair> start(app::Services& services);

    // Waits for the repair to end and answers what it did over all books. A book whose repair failed
    // (the model or the store unavailable) is logged and left, its marks kept for the next start.
    BookRepair wait();

    // Lets the book in hand finish, skips the rest and joins the thread.
    ~IndexRepair();

    IndexRepair(const IndexRepair&) = delete;
    IndexRepair& operator=(const IndexRepair&) = delete;

private:
    IndexRepair() = default;
    void run(const app::Services& services);

    std::atomic<bool> m_stop{false};
    std::promise<BookRepair> m_done;
    std::shared_future<BookRepair> m_result;
    std::thread m_thread;
};

} // namespace velmora::manuscript

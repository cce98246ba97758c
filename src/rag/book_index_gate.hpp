// Orders the writers of a book's index rows against the operations that clear or rebuild the book's rows
// as a whole. The index lives in a file apart from the project database, so no transaction can join a
// node's text to its rows; this gate stands in for one.
//
// Invariants, per book id:
//  1. A writer of node rows (a content or profile save, a re-index, a node's deletion) holds the book
//     shared from before it reads the node until its last row is written or deleted, and writes rows
//     only for a node it found in the database under that hold. So no row is added after its node, or
//     its book, is gone.
//  2. An owner (a book's deletion, a snapshot restore, the start-up sweep and rebuild) holds the book
//     alone: no row of the book is written meanwhile by anyone else.
//  3. Owners never wait for a node's write gate while holding a book, and holders of a node's write gate
//     take the book after it, so the two gates cannot wait on each other.
//  4. A waiting owner goes before later sharers, so a stream of saves cannot keep it out for ever.
//  5. Entries exist only while someone holds or waits for them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::rag {

class BookIndexGate {
    struct Entry {
        std::condition_variable changed;
        std::size_t users = 0; // holders and waiters; the entry goes when it reaches 0
        std::size_t sharers = 0;
        std::size_t owners_waiting = 0;
        bool owned = false;
    };

public:
    enum class Mode { Shared, Alone };

    class Hold {
    public:
        Hold(Hold&& other) noexcept
            : m_gate(other.m_gate), m_book_id(std::move(other.m_book_id)), m_mode(other.m_mode) {
            other.m_gate = nullptr;
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        Hold& operator=(Hold&&) = delete;
        ~Hold() {
            if (m_gate)
                m_gate->release(m_book_id, m_mode);
        }

    private:
        friend class BookIndexGate;
        Hold(BookIndexGate* gate, std::string book_id, Mode mode)
            : m_gate(gate), m_book_id(std::move(book_id)), m_mode(mode) {}
        BookIndexGate* m_gate;
        std::string m_book_id;
        Mode m_mode;
    };

    // Waits until no owner holds or waits for the book.
    Hold share(std::string_view book_id) { return enter(book_id, Mode::Shared); }
    // Waits until nobody else holds the book.
    Hold own(std::string_view book_id) { return enter(book_id, Mode::Alone); }

private:
    Hold enter(std::string_view book_id, Mode mode) {
        std::unique_lock lock(m_mutex);
        std::string key(book_id);
        Entry& e = m_entries[key];
        ++e.users;
        if (mode == Mode::Shared) {
            e.changed.wait(lock, [&] { return !e.owned && e.owners_waiting == 0; });
            ++e.sharers;
        } else {
            ++e.owners_waiting;
            e.changed.wait(lock, [&] { return !e.owned && e.sharers == 0; });
            --e.owners_waiting;
            e.owned = true;
        }
        return Hold(this, std::move(key), mode);
    }

    void release(const std::string& book_id, Mode mode) {
        std::lock_guard lock(m_mutex);
        auto entry = m_entries.find(book_id);
        Entry& e = entry->second;
        if (mode == Mode::Shared)
            --e.sharers;
        else
            e.owned = false;
        if (--e.users == 0)
            m_entries.erase(entry);
        else
            e.changed.notify_all();
    }

    std::mutex m_mutex;
    // References to an unordered_map's elements survive rehashing, so a waiter's entry stays put.
    std::unordered_map<std::string, Entry> m_entries;
};

} // namespace velmora::rag

// A fresh, fully set-up database per test, with short helpers to insert the rows most tests need.
#pragma once

#include "database/books.hpp"
#include "database/connection.hpp"
#include "database/init_db.hpp"
#include "database/nodes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace velmora::database::testing {

class TestDb : public ::testing::Test {
protected:
    // An in-memory database behaves like the file for everything these operations do.
    TestDb() : conn(open()) {}

    static Connection open() {
        auto conn = operations::init_db(":memory:");
        if (!conn)
            throw std::runtime_error(conn.error().message);
        return std::move(*conn);
    }

    std::string add_book(std::string title = "Book") {
        return value(operations::create_book(conn, title, std::nullopt, std::nullopt));
    }

    std::string add_node(const std::string& book_id, const OptText& parent_id, std::int32_t order_index,
                         std::string title = "Node", std::string type = "chapter") {
        return value(operations::create_node(conn, book_id, parent_id, type, title, order_index, std::nullopt,
                                             std::nullopt, std::nullopt));
    }

    // Runs SQL that must succeed (set-up and inspection).
    void exec(const std::string& sql) {
        auto r = conn.execute(sql);
        if (!r)
            throw std::runtime_error(r.error().message + " in: " + sql);
    }

    std::int64_t count(const std::string& sql) {
        return value(conn.query_one<std::int64_t>(sql, [](const Row& row) { return row.i64(0); }));
    }

    // The value of a result that must succeed; a failure ends the test with the error's message.
    template<class T>
    static T value(Result<T> r) {
        if (!r)
            throw std::runtime_error(r.error().message);
        return std::move(*r);
    }
    static void ok(Result<void> r) {
        if (!r)
            throw std::runtime_error(r.error().message);
    }
    // The message of a result that must fail; empty when it succeeded.
    template<class T>
    static std::string error_of(const Result<T>& r) {
        return r ? std::string() : r.error().message;
    }

    Connection conn;
};

} // namespace velmora::database::testing

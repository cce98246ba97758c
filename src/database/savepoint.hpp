// A nestable unit of work. Operations that write several statements run inside one, so they are
// all-or-nothing whether or not the caller already has a transaction open (an import wrapping many
// operations, for example): outside a transaction a savepoint starts one, inside it nests.
#pragma once

#include "database/connection.hpp"

namespace velmora::database {

class Savepoint {
public:
    static Result<Savepoint> begin(Connection& conn);
    Savepoint(Savepoint&& other) noexcept : m_conn(other.m_conn), m_open(other.m_open) { other.m_open = false; }
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    Savepoint& operator=(Savepoint&&) = delete;
    // Undoes every statement since begin() unless commit() succeeded.
    ~Savepoint();
    Result<void> commit();

private:
    explicit Savepoint(Connection& conn) : m_conn(&conn) {}
    Connection* m_conn;
    bool m_open = true;
};

} // namespace velmora::database

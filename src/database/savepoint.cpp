#include "database/savepoint.hpp"

namespace velmora::database {

// One fixed name serves every level: ROLLBACK TO and RELEASE act on the innermost savepoint of that name.
static constexpr const char* k_begin = "SAVEPOINT velmora_operation";
static constexpr const char* k_release = "RELEASE velmora_operation";
static constexpr const char* k_rollback = "ROLLBACK TO velmora_operation";

Result<Savepoint> Savepoint::begin(Connection& conn) {
    TRY(conn.execute(k_begin));
    return Savepoint(conn);
}

Savepoint::~Savepoint() {
    if (!m_open)
        return;
    // ROLLBACK TO keeps the savepoint open; the RELEASE then removes it (and ends the transaction when
    // this savepoint started it), leaving nothing of the undone work behind.
    (void)m_conn->execute(k_rollback);
    (void)m_conn->execute(k_release);
}

Result<void> Savepoint::commit() {
    TRY(m_conn->execute(k_release));
    m_open = false;
    return {};
}

} // namespace velmora::database

// Keeps the allocator from holding on to memory the program no longer uses. glibc gives threads that
// allocate at the same moment arenas of their own (up to eight per processor) and keeps freed memory in
// them for reuse: a pool of many threads building large answers (a whole book's nodes can be tens of
// megabytes of JSON) leaves each arena as large as the largest answer it built, long after it was sent.
#pragma once

#include <cstddef>

namespace velmora::memory {

// Answers of at least this size are followed by a trim.
inline constexpr std::size_t large_answer_bytes = std::size_t(1) << 20;

// Bounds the allocator to two arenas. Call once at start, before other threads run.
void bound_arenas();

// After an answer of `bytes` has been sent and freed: when it was large, gives the free memory of every
// arena back to the system.
void release_after_answer(std::size_t bytes);

// Resident memory of this process in bytes (0 when unknown).
std::size_t resident_bytes();

} // namespace velmora::memory

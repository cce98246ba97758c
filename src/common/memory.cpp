#include "common/memory.hpp"

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace velmora::memory {

void bound_arenas() {
    // Two arenas: the main thread and the busiest worker rarely wait on each other, and the memory
    // left behind is bounded by two answers rather than one per thread.
    mallopt(M_ARENA_MAX, 2);
}

void release_after_answer(std::size_t bytes) {
    if (bytes >= large_answer_bytes)
        malloc_trim(0);
}

std::size_t resident_bytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    unsigned long size = 0, resident = 0;
    int read = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

} // namespace velmora::memory

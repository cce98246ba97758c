/*
 * Grows one private anonymous mapping as text is appended; the object owns the mapping, keeps
 * m_size at or below m_capacity, and unmaps it on destruction.
 */
#include "common/mapped_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace velmora {

namespace {

// The first mapping; smaller texts waste at most this much address space, not memory: untouched pages
// are never made resident.
constexpr std::size_t first_capacity = std::size_t{1} << 20;

} // namespace

// The source is left null and empty, so its destructor does not unmap the pages taken over here.
MappedText::MappedText(MappedText&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)) {}

MappedText::~MappedText() {
    if (m_data)
        ::munmap(m_data, m_capacity);
}

void MappedText::append(std::string_view piece) {
    if (piece.size() > m_capacity - m_size) {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        // With both terms under a quarter of the range, the doubling, the sum and the rounding
        // below cannot overflow.
        if (m_capacity > SIZE_MAX / 4 || piece.size() > SIZE_MAX / 4 - m_size)
            throw std::bad_alloc();
        // With 4096-byte pages, 1,000,000 bytes held in 1 MiB plus a 5,000,000-byte piece gives
        // 6,000,000, rounded up to 6,000,640.
        std::size_t wanted = std::max({m_capacity * 2, m_size + piece.size(), first_capacity});
        wanted = (wanted + page - 1) / page * page;
        // The mapping may move, which invalidates earlier results of view().
        void* grown = m_data ? ::mremap(m_data, m_capacity, wanted, MREMAP_MAYMOVE)
                             : ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (grown == MAP_FAILED)
            throw std::bad_alloc();
        m_data = static_cast<char*>(grown);
        m_capacity = wanted;
    }
    if (!piece.empty())
        std::memcpy(m_data + m_size, piece.data(), piece.size());
    m_size += piece.size();
}

} // namespace velmora

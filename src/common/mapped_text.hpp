// Text of many megabytes built by appending, such as a snapshot document. It lives in anonymous memory
// that grows by remapping its pages rather than copying them, so growing never holds the text twice
// (a std::string that doubles holds the old and the new buffer at once, up to three times the text).
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora {

class MappedText {
public:
    MappedText() = default;
    MappedText(MappedText&& other) noexcept;
    MappedText& operator=(MappedText&&) = delete;
    MappedText(const MappedText&) = delete;
    ~MappedText();

    // Throws std::bad_alloc when the memory cannot be had, as a std::string would.
    void append(std::string_view piece);

    std::string_view view() const { return {m_data, m_size}; }
    std::size_t size() const { return m_size; }

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

} // namespace velmora

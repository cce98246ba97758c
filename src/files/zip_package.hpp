// A ZIP file built in memory from named parts, for the EPUB and DOCX exports. Parts are kept in the
// order they are added; the first one of an EPUB ("mimetype") must be stored uncompressed.
#pragma once

#include "common/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::files {

enum class ZipMethod { Store, Deflate };

class ZipPackage {
public:
    // The package keeps the content until it is finished.
    void add(std::string name, std::string content, ZipMethod method = ZipMethod::Deflate);
    // The bytes of the whole ZIP file, or the library's error text.
    Result<std::string> finish() &&;

private:
    struct Part {
        std::string name;
        std::string content;
        ZipMethod method;
    };
    std::vector<Part> m_parts;
};

} // namespace velmora::files

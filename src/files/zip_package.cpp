#include "files/zip_package.hpp"

#include <zip.h>

namespace velmora::files {

namespace {

// The error of a libzip call, as its own text.
std::unexpected<Error> zip_failure(zip_error_t* error) {
    std::string message = zip_error_strerror(error);
    zip_error_fini(error);
    return fail(ErrorCode::Io, std::move(message));
}

struct SourceHandle {
    zip_source_t* source;
    ~SourceHandle() {
        if (source)
            zip_source_free(source);
    }
};

} // namespace

void ZipPackage::add(std::string name, std::string content, ZipMethod method) {
    m_parts.push_back({std::move(name), std::move(content), method});
}

Result<std::string> ZipPackage::finish() && {
    zip_error_t error;
    zip_error_init(&error);
    // The archive is written into this growing buffer; we keep our own reference to read it back after
    // zip_close has released the archive's.
    SourceHandle target{zip_source_buffer_create(nullptr, 0, 0, &error)};
    if (!target.source)
        return zip_failure(&error);
    zip_source_keep(target.source);
    zip_t* archive = zip_open_from_source(target.source, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(target.source); // the reference zip_open_from_source did not take
        return zip_failure(&error);
    }
    auto archive_failure = [&] {
        std::string message = zip_strerror(archive);
        zip_discard(archive);
        return fail(ErrorCode::Io, std::move(message));
    };

    for (const auto& part : m_parts) {
        // The part's bytes are read when the archive closes; the package owns them until then.
        zip_source_t* data = zip_source_buffer(archive, part.content.data(), part.content.size(), 0);
        if (!data)
            return archive_failure();
        zip_int64_t index = zip_file_add(archive, part.name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(data);
            return archive_failure();
        }
        auto method = part.method == ZipMethod::Store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0) != 0)
            return archive_failure();
    }
    if (zip_close(archive) != 0)
        return archive_failure();

    zip_stat_t stat;
    if (zip_source_stat(target.source, &stat) != 0 || zip_source_open(target.source) != 0) {
        std::string message = zip_error_strerror(zip_source_error(target.source));
        return fail(ErrorCode::Io, std::move(message));
    }
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    zip_int64_t read = zip_source_read(target.source, bytes.data(), bytes.size());
    zip_source_close(target.source);
    if (read < 0 || static_cast<std::size_t>(read) != bytes.size())
        return fail(ErrorCode::Io, zip_error_strerror(zip_source_error(target.source)));
    m_parts.clear();
    return bytes;
}

} // namespace velmora::files

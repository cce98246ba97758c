#include "files/library_archive.hpp"

#include "common/file.hpp"
#include "common/unicode.hpp"
#include "database/init_db.hpp"
#include "rag/vector_store.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <zip.h>
#include <zstd.h>
#include <zstd_errors.h>

namespace velmora::files {

namespace {

namespace fs = std::filesystem;

// Argon2id cost: 19456 KiB of memory, two passes (one lane, as libsodium always uses).
constexpr unsigned long long argon_passes = 2;
constexpr std::size_t argon_memory_bytes = 19456u * 1024u;
constexpr int zstd_level = 3;
constexpr zip_uint32_t deflate_level = 6;
constexpr zip_uint32_t file_mode = 0100755;
constexpr zip_uint32_t directory_mode = 040755;
// Without ZIP64 an entry must stay below 4 GiB.
constexpr std::uint64_t entry_size_limit = std::uint64_t(1) << 32;
// The cipher reports only that it failed; this is its whole text.
constexpr std::string_view cipher_error = "the password is wrong or the file is damaged";
constexpr std::size_t copy_chunk = std::size_t(1) << 20;

std::unexpected<Error> os_failure(int error_number) {
    return fail(ErrorCode::Io, os_error_text(error_number));
}

Result<void> sodium_ready() {
    static const int status = sodium_init();
    if (status < 0)
        return fail("the cryptography library could not be initialised");
    return {};
}

EntryOptions options_for(std::time_t moment) {
    std::tm utc{};
    gmtime_r(&moment, &utc);
    // DOS dates start in 1980; a clock before that is written as its first day.
    if (utc.tm_year < 80)
        utc = std::tm{.tm_sec = 0, .tm_min = 0, .tm_hour = 0, .tm_mday = 1, .tm_mon = 0, .tm_year = 80};
    EntryOptions options;
    options.dos_date = static_cast<std::uint16_t>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
    options.dos_time = static_cast<std::uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
    return options;
}

// What a file entry holds: a file's bytes, or a database's consistent copy.
using EntryContent = std::variant<std::string, database::FileImage>;

std::span<const std::uint8_t> bytes_of(const EntryContent& content) {
    if (auto* text = std::get_if<std::string>(&content))
        return {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()};
    return std::get<database::FileImage>(content).bytes();
}

Result<EntryContent> read_file_content(const fs::path& path) {
    auto data = read_whole_file(path);
    if (!data)
        return os_failure(data.error());
    return EntryContent(std::move(*data));
}

bool is_journal_of(const fs::path& path, const LiveDatabase& live) {
    if (path.parent_path() != live.path.parent_path())
        return false;
    auto base = live.path.filename().string();
    auto name = path.filename().string();
    return name == base + "-journal" || name == base + "-wal" || name == base + "-shm";
}

// The files' total size, with room for Deflate's worst case and the headers: the archive stays below it.
std::uint64_t expected_archive_size(const fs::path& data_dir) {
    std::uint64_t total = 0;
    std::error_code ec;
    // A size that cannot be read counts as nothing (file_size gives -1 then).
    auto size = fs::file_size(data_dir / database::database_file_name, ec);
    total += ec ? 0 : size;
    for (fs::recursive_directory_iterator it(data_dir / rag::VectorStore::directory_name, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code size_error;
        if (!it->is_regular_file(size_error))
            continue;
        auto file_size = it->file_size(size_error);
        total += (size_error ? 0 : file_size) + 256;
    }
    return total + total / 100 + (std::uint64_t(1) << 20);
}

} // namespace

// The ZIP being built in memory. Entry contents are loaded only when libzip writes that entry (at the
// close) and released right after, so at most one file's bytes are held beside the growing archive.
class ArchiveWriter {
public:
    explicit ArchiveWriter(std::span<const LiveDatabase> live) : m_live(live) {}
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;
    ~ArchiveWriter() {
        if (m_zip)
            zip_discard(m_zip);
        if (m_output)
            zip_source_free(m_output);
    }

    // `expected_size`: about how large the archive will be, so its buffer is taken once and never copied
    // to grow.
    Result<void> start(std::uint64_t expected_size) {
        m_out.data.reserve(static_cast<std::size_t>(expected_size));
        zip_error_t error;
        zip_error_init(&error);
        m_output = zip_source_function_create(&OutputBuffer::callback, &m_out, &error);
        if (!m_output)
            return take_error(error);
        // Kept past the close, which would otherwise free it with the archive.
        zip_source_keep(m_output);
        m_zip = zip_open_from_source(m_output, ZIP_TRUNCATE, &error);
        if (!m_zip)
            return take_error(error);
        return {};
    }

    // Whether the file is one of the live databases (archived as a copy) or a journal of one (left out).
    const LiveDatabase* live_database(const fs::path& path) const {
        for (auto& live : m_live)
            if (live.path == path)
                return &live;
        return nullptr;
    }
    bool is_live_journal(const fs::path& path) const {
        for (auto& live : m_live)
            if (is_journal_of(path, live))
                return true;
        return false;
    }

    Result<void> add_file(const std::string& name, const fs::path& path, const EntryOptions& options) {
        std::function<Result<EntryContent>()> load;
        if (auto* live = live_database(path))
            load = [live]() -> Result<EntryContent> { return EntryContent(TRY(live->copy())); };
        else
            load = [path] { return read_file_content(path); };
        // The file must exist and be readable now, as when it is read at once; its bytes come later.
        if (!live_database(path)) {
            FileDescriptor probe(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
            if (!probe.is_open())
                return os_failure(errno);
        }
        auto* source_state = new LazySource{this, std::move(load)};
        zip_error_init(&source_state->error);
        zip_source_t* source = zip_source_function(m_zip, &LazySource::callback, source_state);
        if (!source) {
            zip_error_fini(&source_state->error);
            delete source_state;
            return zip_failure();
        }
        zip_int64_t index = zip_file_add(m_zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return zip_failure();
        }
        if (zip_set_file_compression(m_zip, index, ZIP_CM_DEFLATE, deflate_level) != 0)
            return zip_failure();
        return set_attributes(index, file_mode, options);
    }

    Result<void> add_directory(const std::string& name, const EntryOptions& options) {
        zip_int64_t index = zip_dir_add(m_zip, name.c_str(), ZIP_FL_ENC_UTF_8);
        if (index < 0)
            return zip_failure();
        return set_attributes(index, directory_mode, options);
    }

    // Writes every entry and the central directory; the archive's bytes.
    Result<std::string> finish() {
        // libzip writes nothing at all for an archive without entries; an empty ZIP is its end record alone.
        if (zip_get_num_entries(m_zip, 0) == 0)
            return std::string("PK\x05\x06", 4) + std::string(18, '\0');
        int closed = zip_close(m_zip);
        if (closed != 0) {
            if (m_failure)
                return std::unexpected(*m_failure);
            return zip_failure();
        }
        m_zip = nullptr;
        return std::move(m_out.data);
    }

private:
    // The archive's bytes, written by libzip straight into one string: it writes each entry, then seeks
    // back to complete the entry's header.
    struct OutputBuffer {
        std::string data;
        std::uint64_t position = 0;
        zip_error_t error{};

        static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
            auto* self = static_cast<OutputBuffer*>(state);
            switch (command) {
            case ZIP_SOURCE_SUPPORTS:
                return ZIP_SOURCE_SUPPORTS_WRITABLE;
            case ZIP_SOURCE_STAT: {
                auto* stat = static_cast<zip_stat_t*>(data);
                zip_stat_init(stat);
                stat->size = self->data.size();
                stat->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_OPEN:
            case ZIP_SOURCE_BEGIN_WRITE:
                self->position = 0;
                if (command == ZIP_SOURCE_BEGIN_WRITE)
                    self->data.clear();
                return 0;
            case ZIP_SOURCE_READ: {
                auto count = std::min<std::uint64_t>(
                    length, self->data.size() - std::min<std::uint64_t>(self->position, self->data.size()));
                std::memcpy(data, self->data.data() + self->position, count);
                self->position += count;
                return static_cast<zip_int64_t>(count);
            }
            case ZIP_SOURCE_WRITE: {
                auto end = self->position + length;
                if (end > self->data.size())
                    self->data.resize(end);
                std::memcpy(self->data.data() + self->position, data, length);
                self->position = end;
                return static_cast<zip_int64_t>(length);
            }
            case ZIP_SOURCE_SEEK:
            case ZIP_SOURCE_SEEK_WRITE: {
                zip_int64_t offset =
                    zip_source_seek_compute_offset(self->position, self->data.size(), data, length, &self->error);
                if (offset < 0)
                    return -1;
                self->position = static_cast<std::uint64_t>(offset);
                return 0;
            }
            case ZIP_SOURCE_TELL:
            case ZIP_SOURCE_TELL_WRITE:
                return static_cast<zip_int64_t>(self->position);
            case ZIP_SOURCE_CLOSE:
            case ZIP_SOURCE_COMMIT_WRITE:
                return 0;
            case ZIP_SOURCE_ROLLBACK_WRITE:
            case ZIP_SOURCE_REMOVE:
                self->data.clear();
                return 0;
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&self->error, data, length);
            case ZIP_SOURCE_FREE:
                return 0;
            default:
                zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
            }
        }
    };

    // A zip source whose bytes are loaded when libzip first asks about it and dropped once it is read.
    struct LazySource {
        ArchiveWriter* writer;
        std::function<Result<EntryContent>()> load;
        std::optional<EntryContent> content;
        std::optional<std::uint64_t> size;
        std::uint64_t offset = 0;
        zip_error_t error;

        bool ensure_loaded() {
            if (content)
                return true;
            auto loaded = load();
            if (loaded && bytes_of(*loaded).size() >= entry_size_limit)
                loaded = fail("file too large for the archive: 4 GiB or more");
            if (!loaded) {
                if (!writer->m_failure)
                    writer->m_failure = loaded.error();
                zip_error_set(&error, ZIP_ER_READ, 0);
                return false;
            }
            content = std::move(*loaded);
            size = bytes_of(*content).size();
            return true;
        }

        static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
            auto* self = static_cast<LazySource*>(state);
            switch (command) {
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            case ZIP_SOURCE_STAT: {
                if (!self->size && !self->ensure_loaded())
                    return -1;
                auto* stat = static_cast<zip_stat_t*>(data);
                zip_stat_init(stat);
                stat->size = *self->size;
                stat->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_OPEN:
                self->offset = 0;
                return self->ensure_loaded() ? 0 : -1;
            case ZIP_SOURCE_READ: {
                auto bytes = bytes_of(*self->content);
                auto count = std::min<std::uint64_t>(length, bytes.size() - self->offset);
                std::memcpy(data, bytes.data() + self->offset, count);
                self->offset += count;
                return static_cast<zip_int64_t>(count);
            }
            case ZIP_SOURCE_CLOSE:
                self->content.reset();
                return 0;
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&self->error, data, length);
            case ZIP_SOURCE_FREE:
                zip_error_fini(&self->error);
                delete self;
                return 0;
            default:
                zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
            }
        }
    };

    Result<void> set_attributes(zip_int64_t index, zip_uint32_t mode, const EntryOptions& options) {
        auto entry = static_cast<zip_uint64_t>(index);
        if (zip_file_set_external_attributes(m_zip, entry, 0, ZIP_OPSYS_UNIX, mode << 16) != 0 ||
            zip_file_set_dostime(m_zip, entry, options.dos_time, options.dos_date, 0) != 0)
            return zip_failure();
        return {};
    }

    std::unexpected<Error> zip_failure() const { return fail(zip_strerror(m_zip)); }
    static std::unexpected<Error> take_error(zip_error_t& error) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail(std::move(text));
    }

    std::span<const LiveDatabase> m_live;
    OutputBuffer m_out;
    zip_source_t* m_output = nullptr;
    zip_t* m_zip = nullptr;
    std::optional<Error> m_failure; // what a lazy source met, reported instead of libzip's "Read error"
};

ArchiveKey::ArchiveKey(ArchiveKey&& other) noexcept : m_bytes(other.m_bytes) {
    sodium_memzero(other.m_bytes.data(), other.m_bytes.size());
}

ArchiveKey::~ArchiveKey() {
    sodium_memzero(m_bytes.data(), m_bytes.size());
}

Result<std::string> BackupManager::create_archive(const fs::path& data_dir, std::span<const LiveDatabase> live) {
    ArchiveWriter writer(live);
    TRY(writer.start(expected_archive_size(data_dir)));
    auto options = options_for(std::time(nullptr));

    auto database = data_dir / database::database_file_name;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(database, ec)))
        TRY(writer.add_file(database::database_file_name, database, options));

    auto store = data_dir / rag::VectorStore::directory_name;
    if (fs::is_directory(store, ec))
        TRY(add_dir_to_zip(writer, store, rag::VectorStore::directory_name, options));

    return writer.finish();
}

Result<void> BackupManager::add_dir_to_zip(ArchiveWriter& writer, const fs::path& directory, std::string_view prefix,
                                           const EntryOptions& options) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), &::closedir);
    if (!listing)
        return os_failure(errno);
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(listing.get());
        if (!entry) {
            if (errno != 0)
                return os_failure(errno);
            break;
        }
        std::string_view file_name = entry->d_name;
        if (file_name == "." || file_name == "..")
            continue;
        if (!unicode::is_valid_utf8(file_name))
            return fail("Invalid filename");
        auto path = directory / file_name;
        if (writer.is_live_journal(path))
            continue;
        std::string name = fmt::format("{}/{}", prefix, file_name);

        // A link counts as what it points to.
        struct stat info {};
        bool is_directory = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        if (is_directory) {
            TRY(writer.add_directory(name, options));
            TRY(add_dir_to_zip(writer, path, name, options));
        } else {
            TRY(writer.add_file(name, path, options));
        }
    }
    return {};
}

Result<ArchiveKey> BackupManager::derive_key(std::string_view password, std::span<const std::uint8_t> salt) {
    TRY(sodium_ready());
    if (salt.size() != crypto_pwhash_SALTBYTES)
        return fail("Hash failed");
    ArchiveKey key;
    if (crypto_pwhash(key.bytes().data(), key.bytes().size(), password.data(), password.size(), salt.data(),
                      argon_passes, argon_memory_bytes, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return fail("Hash failed");
    return key;
}

Result<std::string> BackupManager::encrypt_data(std::string_view archive, std::string_view password) {
    TRY(sodium_ready());
    constexpr std::size_t header = archive_salt_size + archive_nonce_size;

    // 1. One zstd frame, written straight after the room left for salt and nonce; its length is known up
    //    front so the frame records it.
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    if (!context)
        return fail("the compressor could not be created");
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, zstd_level);
    std::size_t bound = ZSTD_compressBound(archive.size());
    std::size_t compressed = 0;
    std::string file;
    file.resize_and_overwrite(header + bound + archive_tag_size, [&](char* data, std::size_t) {
        compressed = ZSTD_compress2(context.get(), data + header, bound, archive.data(), archive.size());
        return ZSTD_isError(compressed) ? std::size_t(0) : header + compressed;
    });
    if (ZSTD_isError(compressed))
        return fail(ZSTD_getErrorName(compressed));
    context.reset();

    // 2. Salt, key, nonce.
    auto* bytes = reinterpret_cast<std::uint8_t*>(file.data());
    randombytes_buf(bytes, archive_salt_size);
    auto key = TRY(derive_key(password, std::span<const std::uint8_t>(bytes, archive_salt_size)));
    randombytes_buf(bytes + archive_salt_size, archive_nonce_size);

    // 3. Encrypted in place; the tag follows the ciphertext.
    file.resize(header + compressed + archive_tag_size);
    bytes = reinterpret_cast<std::uint8_t*>(file.data());
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(bytes + header, &written, bytes + header, compressed, nullptr, 0,
                                                   nullptr, bytes + archive_salt_size, key.bytes().data()) != 0)
        return fail(std::string(cipher_error));
    return file;
}

Result<std::string> BackupManager::decrypt_data(std::string file, std::string_view password) {
    constexpr std::size_t header = archive_salt_size + archive_nonce_size;
    if (file.size() < header)
        return fail("Data too short to be a valid encrypted file");
    auto* bytes = reinterpret_cast<std::uint8_t*>(file.data());
    auto key = TRY(derive_key(password, std::span<const std::uint8_t>(bytes, archive_salt_size)));
    std::size_t sealed = file.size() - header;
    if (sealed < archive_tag_size)
        return fail(fmt::format("Decryption failed: {}", cipher_error));
    unsigned long long opened = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(bytes + header, &opened, nullptr, bytes + header, sealed, nullptr, 0,
                                                   bytes + archive_salt_size, key.bytes().data()) != 0)
        return fail(fmt::format("Decryption failed: {}", cipher_error));
    std::string_view frame(file.data() + header, static_cast<std::size_t>(opened));

    auto decompression = [](std::string_view reason) { return fail(fmt::format("Decompression failed: {}", reason)); };
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!context)
        return decompression("the decompressor could not be created");
    std::string archive;
    unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR)
        return decompression(ZSTD_getErrorString(ZSTD_error_prefix_unknown));
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared <= entry_size_limit * 4) {
        // Our own archives say their length: one buffer of exactly that size, filled in one pass.
        std::size_t result = 0;
        archive.resize_and_overwrite(static_cast<std::size_t>(declared), [&](char* data, std::size_t size) {
            result = ZSTD_decompressDCtx(context.get(), data, size, frame.data(), frame.size());
            return ZSTD_isError(result) ? std::size_t(0) : result;
        });
        if (ZSTD_isError(result))
            return decompression(ZSTD_getErrorName(result));
        if (result != declared)
            return decompression(ZSTD_getErrorString(ZSTD_error_srcSize_wrong));
        return archive;
    }
    // A frame that does not say its length: decoded piece by piece.
    ZSTD_inBuffer input{frame.data(), frame.size(), 0};
    std::string piece(copy_chunk, '\0');
    std::size_t status = 1;
    while (input.pos < input.size) {
        ZSTD_outBuffer output{piece.data(), piece.size(), 0};
        status = ZSTD_decompressStream(context.get(), &output, &input);
        if (ZSTD_isError(status))
            return decompression(ZSTD_getErrorName(status));
        archive.append(piece.data(), output.pos);
    }
    for (;;) {
        ZSTD_outBuffer output{piece.data(), piece.size(), 0};
        status = ZSTD_decompressStream(context.get(), &output, &input);
        if (ZSTD_isError(status))
            return decompression(ZSTD_getErrorName(status));
        archive.append(piece.data(), output.pos);
        if (output.pos < output.size)
            break;
    }
    if (status != 0)
        return decompression(ZSTD_getErrorString(ZSTD_error_srcSize_wrong));
    return archive;
}

namespace {

// The entry names of the central directory exactly as stored. libzip shows a NUL inside a name as a
// space, so names are checked against these. None when the directory cannot be walked here (libzip
// still read it, ZIP64 for one); the names libzip gives serve then.
std::optional<std::vector<std::string_view>> stored_names(std::string_view archive, std::uint64_t expected) {
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(archive[at]) |
                                          static_cast<std::uint8_t>(archive[at + 1]) << 8);
    };
    auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16; };
    constexpr std::size_t end_record = 22;
    if (archive.size() < end_record)
        return std::nullopt;
    // The end record, searched backwards past a comment of at most 65535 bytes.
    std::size_t lowest = archive.size() >= end_record + 65535 ? archive.size() - end_record - 65535 : 0;
    for (std::size_t at = archive.size() - end_record + 1; at-- > lowest;) {
        if (u32(at) != 0x06054b50)
            continue;
        std::uint64_t count = u16(at + 10);
        std::size_t offset = u32(at + 16);
        if (count != expected)
            return std::nullopt;
        std::vector<std::string_view> names;
        for (std::uint64_t index = 0; index < count; ++index) {
            if (offset + 46 > archive.size() || u32(offset) != 0x02014b50)
                return std::nullopt;
            std::size_t name_length = u16(offset + 28);
            std::size_t rest = std::size_t(u16(offset + 30)) + u16(offset + 32);
            if (offset + 46 + name_length + rest > archive.size())
                return std::nullopt;
            names.push_back(archive.substr(offset + 46, name_length));
            offset += 46 + name_length + rest;
        }
        return names;
    }
    return std::nullopt;
}

// The entry's path below the target, read component by component; none when it must be skipped.
std::optional<fs::path> contained_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos || name.starts_with('/'))
        return std::nullopt;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        auto part = name.substr(start, end - start);
        if (part == "..") {
            if (parts.empty())
                return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    fs::path out;
    for (auto part : parts)
        out /= fs::path(std::string(part));
    return out;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

struct ZipCloser {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

} // namespace

Result<void> BackupManager::extract_archive(std::string_view archive, const fs::path& target) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    zip_t* opened = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!opened) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        if (source)
            zip_source_free(source);
        return fail(std::move(text));
    }
    zip_error_fini(&error);
    std::unique_ptr<zip_t, ZipCloser> zip(opened);

    auto count = static_cast<std::uint64_t>(zip_get_num_entries(zip.get(), 0));
    auto names = stored_names(archive, count);
    std::string buffer(copy_chunk, '\0');
    for (std::uint64_t index = 0; index < count; ++index) {
        std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(zip.get(), index, 0));
        if (!entry)
            return fail(zip_strerror(zip.get()));
        const char* shown = zip_get_name(zip.get(), index, ZIP_FL_ENC_RAW);
        if (!shown)
            return fail(zip_strerror(zip.get()));
        std::string_view name = names ? (*names)[index] : std::string_view(shown);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip.get(), index, 0, &system, &attributes) != 0)
            return fail(zip_strerror(zip.get()));
        if (system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK)
            return fail(std::string(not_a_library_message));
        auto relative = contained_path(name);
        if (!relative || relative->empty())
            continue;
        auto out = target / *relative;

        std::error_code ec;
        if (name.ends_with('/')) {
            fs::create_directories(out, ec);
            if (ec)
                return os_failure(ec.value());
            continue;
        }
        fs::create_directories(out.parent_path(), ec);
        if (ec)
            return os_failure(ec.value());
        // No links are followed or made.
        FileDescriptor fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!fd.is_open())
            return os_failure(errno);
        // The staged files must reach the disk before the ready marker; starting their write-back as each
        // part is written lets the disk work while the rest is inflated, so the final flush waits less.
        constexpr off_t writeback_step = 8 << 20;
        off_t written = 0;
        off_t flushed = 0;
        for (;;) {
            zip_int64_t read = zip_fread(entry.get(), buffer.data(), buffer.size());
            if (read < 0)
                return fail(zip_file_strerror(entry.get()));
            if (read == 0)
                break;
            if (!write_all(fd.get(), buffer.data(), static_cast<std::size_t>(read)))
                return os_failure(errno);
            written += read;
            if (written - flushed >= writeback_step) {
                ::sync_file_range(fd.get(), flushed, written - flushed, SYNC_FILE_RANGE_WRITE);
                flushed = written;
            }
        }
        if (fd.close() != 0)
            return os_failure(errno);
    }
    return {};
}

} // namespace velmora::files

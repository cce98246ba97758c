/*
 * Packs a library into one password-sealed file and unpacks it again. write_archive puts the
 * database file and the vector store folder into a ZIP through ArchiveWriter, and seal_file
 * streams that ZIP through zstd into a SealedWriter. On the way back unseal_to_file expands the
 * sealed bytes into a plain ZIP, which extract_archive unfolds below a target folder; both hold
 * their output to an ExpansionLimit. encrypt_data and decrypt_data do the sealing on whole strings
 * in memory. Compression comes before encryption in both forms, since ciphertext does not
 * compress.
 */
#include "files/library_archive.hpp"

#include "common/file.hpp"
#include "common/unicode.hpp"
#include "database/init_db.hpp"
#include "files/zip_directory.hpp"
#include "rag/vector_store.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <optional>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>
#include <zstd.h>
#include <zstd_errors.h>

namespace velmora::files {

namespace {

namespace fs = std::filesystem;

// Shared by seal_file and encrypt_data, and tied to the window limit below: zstd's highest levels
// use windows past 2^24 bytes (16 MiB), which unseal_to_file would then refuse.
constexpr int zstd_level = 3;
// The largest window a frame may ask of a restore: our frames (level 3) use 2 MiB; a frame that asks
// for more would take memory, not give a library.
constexpr int zstd_window_log_max = 24;
constexpr zip_uint32_t deflate_level = 6;
// Type and permissions in one number: 0100000 marks a regular file, 0755 its rights. Entries get
// these fixed values, so the permissions of the source files are not carried into the archive.
constexpr zip_uint32_t file_mode = 0100755;
constexpr zip_uint32_t directory_mode = 040755;
// Without ZIP64 an entry must stay below 4 GiB.
constexpr std::uint64_t entry_size_limit = std::uint64_t(1) << 32;
// The cipher reports only that it failed; this is its whole text.
constexpr std::string_view cipher_error = "the password is wrong or the file is damaged";
// Every stream's buffer: large enough that system calls cost little, small beside any library.
constexpr std::size_t copy_chunk = std::size_t(1) << 20;

std::unexpected<Error> os_failure(int error_number) {
    return fail(ErrorCode::Io, os_error_text(error_number));
}

EntryOptions options_for(std::time_t moment) {
    std::tm utc{};
    gmtime_r(&moment, &utc);
    // DOS dates start in 1980; a clock before that is written as its first day.
    if (utc.tm_year < 80)
        utc = std::tm{.tm_sec = 0, .tm_min = 0, .tm_hour = 0, .tm_mday = 1, .tm_mon = 0, .tm_year = 80};
    EntryOptions options;
    // Years since 1980 in the top seven bits, then month and day: 15 March 2024 gives 44 << 9 | 3
    // << 5 | 15 = 22639. tm_mon counts from 0, hence the + 1.
    options.dos_date = static_cast<std::uint16_t>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
    // Seconds are stored halved, as five bits cannot hold 59: 13:45:30 gives 13 << 11 | 45 << 5 |
    // 15 = 28079, and an odd second is rounded down.
    options.dos_time = static_cast<std::uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
    return options;
}

// Matches the side files SQLite keeps next to a database, such as "x.db-wal" for "x.db". Folders
// are compared as written, without resolving links, so the live path has to be spelled as the
// directory walk spells it.
bool is_journal_of(const fs::path& path, const LiveDatabase& live) {
    if (path.parent_path() != live.path.parent_path())
        return false;
    auto base = live.path.filename().string();
    auto name = path.filename().string();
    return name == base + "-journal" || name == base + "-wal" || name == base + "-shm";
}

bool write_all(int fd, const void* data, std::size_t size) {
    auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads up to `size` bytes, fewer only at the end of the file.
ssize_t read_some(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    std::size_t total = 0;
    // Filling the buffer matters: seal_file takes a short count for the end of its input, so a
    // single read cut short in mid-file would end the frame too early.
    while (total < size) {
        ssize_t n = ::read(fd, bytes + total, size - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(total);
}

} // namespace

// The ZIP being written to a file. Entry contents are opened only when libzip writes that entry (at the
// close) and closed right after; a live database's copy is made then and deleted after, so at most one
// copy lies on the disk beside the growing archive.
class ArchiveWriter {
public:
    ArchiveWriter(std::span<const LiveDatabase> live, fs::path copies) : m_live(live), m_copies(std::move(copies)) {}
    // libzip holds the address of m_out, and the file sources hold that of the writer itself, so
    // the object has to stay where it was built.
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;
    // After a successful zip_close m_zip is null and just the kept source is left to free.
    // Otherwise zip_discard drops the archive and its sources, which runs FileSource's free
    // command and removes a copy still on the disk. m_out outlives both calls, as members are
    // destroyed after this body.
    ~ArchiveWriter() {
        if (m_zip)
            zip_discard(m_zip);
        if (m_output)
            zip_source_free(m_output);
    }

    // Has to succeed before entries are added, since add_file and add_directory work on m_zip.
    // Mode 0600 makes a newly created file readable by its owner alone; it holds the library
    // unencrypted.
    Result<void> start(const fs::path& zip_path) {
        m_out.fd = FileDescriptor(::open(zip_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!m_out.fd.is_open())
            return os_failure(errno);
        zip_error_t error;
        zip_error_init(&error);
        m_output = zip_source_function_create(&OutputFile::callback, &m_out, &error);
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
    // A journal belongs to the live file at its own moment; packed beside a copy taken at another,
    // it could describe a state the copy does not have.
    bool is_live_journal(const fs::path& path) const {
        for (auto& live : m_live)
            if (is_journal_of(path, live))
                return true;
        return false;
    }

    // Registers an entry; its content is read when finish closes the archive, so path has to stay
    // readable until then. A live database needs no probe, as its bytes come from a copy that does
    // not exist yet.
    Result<void> add_file(const std::string& name, const fs::path& path, const EntryOptions& options) {
        auto* live = live_database(path);
        // The file must exist and be readable now, as when it is read at once; its bytes come later.
        if (!live) {
            // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer.
            FileDescriptor probe(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
            if (!probe.is_open())
                return os_failure(errno);
        }
        auto copy = m_copies / fmt::format("copy-{}", m_next_copy++);
        // A raw allocation, since libzip carries it as a void pointer. This method owns it until
        // zip_source_function succeeds; from then on the callback's free command deletes it.
        auto* source_state = new FileSource{this, live, live ? copy : path};
        zip_error_init(&source_state->error);
        zip_source_t* source = zip_source_function(m_zip, &FileSource::callback, source_state);
        if (!source) {
            zip_error_fini(&source_state->error);
            delete source_state;
            return zip_failure();
        }
        // On success the archive owns the source. On failure it stays with the caller, and
        // zip_source_free also deletes source_state through the callback, so it must not be
        // deleted here again.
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
        // libzip ends the stored name with a slash, which is how extract_archive tells a folder
        // from a file.
        zip_int64_t index = zip_dir_add(m_zip, name.c_str(), ZIP_FL_ENC_UTF_8);
        if (index < 0)
            return zip_failure();
        return set_attributes(index, directory_mode, options);
    }

    // Writes every entry and the central directory, and flushes the file.
    Result<void> finish() {
        // libzip writes nothing at all for an archive without entries; an empty ZIP is its end record alone.
        if (zip_get_num_entries(m_zip, 0) == 0) {
            // Four signature bytes and eighteen zero bytes: the 22-byte end record of an archive
            // with no entries and no comment.
            std::string empty = std::string("PK\x05\x06", 4) + std::string(18, '\0');
            if (!write_all(m_out.fd.get(), empty.data(), empty.size()))
                return os_failure(errno);
        } else {
            // The real work happens here: libzip calls back into the file sources for their bytes
            // and into m_out to store them. On failure the archive is still open, and the
            // destructor discards it.
            int closed = zip_close(m_zip);
            if (closed != 0) {
                if (m_failure)
                    return std::unexpected(*m_failure);
                return zip_failure();
            }
            // zip_close has freed the archive; a pointer left here would be discarded a second
            // time by the destructor.
            m_zip = nullptr;
        }
        if (m_out.fd.close() != 0)
            return os_failure(errno);
        return {};
    }

private:
    // The archive's file, written by libzip through this: it writes each entry, then seeks back to
    // complete the entry's header.
    struct OutputFile {
        FileDescriptor fd;
        // Offset of the next read or write. The callback uses pread and pwrite with it, so the
        // descriptor's own offset stays at 0, where finish writes the empty record.
        std::uint64_t position = 0;
        std::uint64_t size = 0;
        zip_error_t error{};

        zip_int64_t os_error() {
            zip_error_set(&error, ZIP_ER_WRITE, errno);
            return -1;
        }

        static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
            auto* self = static_cast<OutputFile*>(state);
            switch (command) {
            case ZIP_SOURCE_SUPPORTS:
                return ZIP_SOURCE_SUPPORTS_WRITABLE;
            case ZIP_SOURCE_STAT: {
                auto* stat = static_cast<zip_stat_t*>(data);
                zip_stat_init(stat);
                stat->size = self->size;
                stat->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_OPEN:
            case ZIP_SOURCE_BEGIN_WRITE:
                self->position = 0;
                // A new write pass begins with an empty file, so no earlier bytes can trail behind
                // the new archive; a plain open just rewinds.
                if (command == ZIP_SOURCE_BEGIN_WRITE) {
                    if (::ftruncate(self->fd.get(), 0) != 0)
                        return self->os_error();
                    self->size = 0;
                }
                return 0;
            case ZIP_SOURCE_READ: {
                ssize_t n = ::pread(self->fd.get(), data, length, static_cast<off_t>(self->position));
                if (n < 0)
                    return self->os_error();
                self->position += static_cast<std::uint64_t>(n);
                return n;
            }
            case ZIP_SOURCE_WRITE: {
                auto* bytes = static_cast<const char*>(data);
                for (zip_uint64_t done = 0; done < length;) {
                    ssize_t n = ::pwrite(self->fd.get(), bytes + done, length - done,
                                         static_cast<off_t>(self->position + done));
                    if (n < 0) {
                        if (errno == EINTR)
                            continue;
                        return self->os_error();
                    }
                    done += static_cast<zip_uint64_t>(n);
                }
                self->position += length;
                // Going back to complete a header must not shrink the size: after 1000 bytes, a
                // seek to 14 and a write of 12 leave position at 26 and size at 1000.
                self->size = std::max(self->size, self->position);
                return static_cast<zip_int64_t>(length);
            }
            case ZIP_SOURCE_SEEK:
            case ZIP_SOURCE_SEEK_WRITE: {
                zip_int64_t offset =
                    zip_source_seek_compute_offset(self->position, self->size, data, length, &self->error);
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
                if (::ftruncate(self->fd.get(), 0) != 0)
                    return self->os_error();
                self->size = 0;
                return 0;
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&self->error, data, length);
            // The state is the writer's own member, so there is nothing to free.
            case ZIP_SOURCE_FREE:
                return 0;
            default:
                zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
            }
        }
    };

    // A zip source over a file, opened when libzip first asks about it and closed once it is read. For a
    // live database the file is its copy, made at that moment and deleted when read.
    struct FileSource {
        ArchiveWriter* writer;
        const LiveDatabase* live;
        fs::path path;
        FileDescriptor fd;
        // Outlives release, so a size asked for after the close is answered from here and a live
        // database is not copied again for it.
        std::optional<std::uint64_t> size;
        // True while the copy lies on the disk: it tells ensure_open not to make another, and
        // release that there is one to delete.
        bool copied = false;
        zip_error_t error;

        // The first failure is kept, being nearest the cause, and finish returns it. The false
        // lets callers fail in a single statement.
        bool fail_with(Error failure) {
            if (!writer->m_failure)
                writer->m_failure = std::move(failure);
            zip_error_set(&error, ZIP_ER_READ, 0);
            return false;
        }

        // May be called repeatedly: the first request, for the size or for reading, makes the copy
        // and opens it, and later ones find it open. The size told to libzip and the bytes read
        // thus come from the same file.
        bool ensure_open() {
            if (fd.is_open())
                return true;
            if (live && !copied) {
                if (auto made = live->copy(path); !made)
                    return fail_with(made.error());
                copied = true;
            }
            fd = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd.is_open())
                return fail_with(os_failure(errno).error());
            struct stat info {};
            if (::fstat(fd.get(), &info) != 0)
                return fail_with(os_failure(errno).error());
            // 4294967295 bytes still pass, 4294967296 do not. For a live database the copy's size
            // counts, which is unknown until the copy is made.
            if (static_cast<std::uint64_t>(info.st_size) >= entry_size_limit)
                return fail_with(Error("file too large for the archive: 4 GiB or more"));
            size = static_cast<std::uint64_t>(info.st_size);
            // Read once from start to end.
            ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
            return true;
        }

        // Runs at the close and again at the free, which covers an entry opened but not closed; a
        // second run finds nothing left to do. An ordinary file is closed but not deleted, as the
        // removal needs both live and copied.
        void release() {
            fd = FileDescriptor();
            if (live && copied) {
                std::error_code ec;
                fs::remove(path, ec);
                copied = false;
            }
        }

        static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
            auto* self = static_cast<FileSource*>(state);
            switch (command) {
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            case ZIP_SOURCE_STAT: {
                if (!self->size && !self->ensure_open())
                    return -1;
                auto* stat = static_cast<zip_stat_t*>(data);
                zip_stat_init(stat);
                stat->size = *self->size;
                stat->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_OPEN:
                if (!self->ensure_open())
                    return -1;
                if (::lseek(self->fd.get(), 0, SEEK_SET) != 0) {
                    self->fail_with(os_failure(errno).error());
                    return -1;
                }
                return 0;
            case ZIP_SOURCE_READ: {
                ssize_t n = read_some(self->fd.get(), data, length);
                if (n < 0) {
                    self->fail_with(os_failure(errno).error());
                    return -1;
                }
                return n;
            }
            case ZIP_SOURCE_CLOSE:
                self->release();
                return 0;
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&self->error, data, length);
            case ZIP_SOURCE_FREE:
                self->release();
                zip_error_fini(&self->error);
                // The last command for this object: it deletes itself, so nothing may touch self
                // afterwards.
                delete self;
                return 0;
            default:
                zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
            }
        }
    };

    // The upper 16 bits carry the Unix mode, so 0100755 (0x81ED) is stored as 0x81ED0000.
    // extract_archive reads the file type from the same bits.
    Result<void> set_attributes(zip_int64_t index, zip_uint32_t mode, const EntryOptions& options) {
        auto entry = static_cast<zip_uint64_t>(index);
        if (zip_file_set_external_attributes(m_zip, entry, 0, ZIP_OPSYS_UNIX, mode << 16) != 0 ||
            zip_file_set_dostime(m_zip, entry, options.dos_time, options.dos_date, 0) != 0)
            return zip_failure();
        return {};
    }

    std::unexpected<Error> zip_failure() const { return fail(zip_strerror(m_zip)); }
    static std::unexpected<Error> take_error(zip_error_t& error) {
        // Copied out first, because zip_error_fini may free the text behind the pointer.
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail(std::move(text));
    }

    std::span<const LiveDatabase> m_live;
    fs::path m_copies;
    int m_next_copy = 0;
    OutputFile m_out;
    zip_source_t* m_output = nullptr;
    zip_t* m_zip = nullptr;
    std::optional<Error> m_failure; // what a source met, reported instead of libzip's "Read error"
};

// A database or store that is absent is left out without an error, so an empty data folder gives a
// ZIP with no entries. One time stamp, taken at the start, serves the whole archive. Copies of
// live databases go to the folder of zip_path.
Result<void> BackupManager::write_archive(const fs::path& data_dir, const fs::path& zip_path,
                                          std::span<const LiveDatabase> live) {
    ArchiveWriter writer(live, zip_path.parent_path());
    TRY(writer.start(zip_path));
    auto options = options_for(std::time(nullptr));

    auto database = data_dir / database::database_file_name;
    std::error_code ec;
    // symlink_status looks at a link itself, so a database link with a missing target counts as
    // present and reaches add_file instead of dropping out of the archive unnoticed.
    if (fs::exists(fs::symlink_status(database, ec)))
        TRY(writer.add_file(database::database_file_name, database, options));

    auto store = data_dir / rag::VectorStore::directory_name;
    // The store folder gets no entry of its own: its name is the prefix of what it holds, and an
    // empty store leaves no trace in the ZIP.
    if (fs::is_directory(store, ec))
        TRY(add_dir_to_zip(writer, store, rag::VectorStore::directory_name, options));

    return writer.finish();
}

// Walks depth first and adds a folder's entry before its content. The listing stays open during
// the recursion, so one is held per level.
Result<void> BackupManager::add_dir_to_zip(ArchiveWriter& writer, const fs::path& directory, std::string_view prefix,
                                           const EntryOptions& options) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), &::closedir);
    if (!listing)
        return os_failure(errno);
    for (;;) {
        // readdir answers null both at the end and on an error; errno tells them apart, provided
        // it was zero before the call.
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
        // Entry names are declared as UTF-8 in the ZIP, so a name that is not fails the whole
        // archive instead of being left out.
        if (!unicode::is_valid_utf8(file_name))
            return fail("Invalid filename");
        auto path = directory / file_name;
        if (writer.is_live_journal(path))
            continue;
        std::string name = fmt::format("{}/{}", prefix, file_name);

        // A link counts as what it points to.
        struct stat info {};
        // If stat fails, the path counts as a file, and add_file is left to report the problem.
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

namespace {

using CompressContext = std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)>;
using DecompressContext = std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)>;

std::unexpected<Error> decompression(std::string_view reason) {
    return fail(fmt::format("Decompression failed: {}", reason));
}

} // namespace

// Streams the ZIP through one zstd frame into the sealed file, so neither is held in memory whole.
Result<void> BackupManager::seal_file(const fs::path& zip_path, const fs::path& sealed_path,
                                      std::string_view password) {
    FileDescriptor input(::open(zip_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input.is_open())
        return os_failure(errno);
    // The length is needed up front: it is pledged to zstd, which reports an error if more or
    // fewer bytes are fed.
    struct stat info {};
    if (::fstat(input.get(), &info) != 0)
        return os_failure(errno);
    ::posix_fadvise(input.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    CompressContext context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    if (!context)
        return fail("the compressor could not be created");
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, zstd_level);
    // The frame records its length, as readers of the format expect.
    ZSTD_CCtx_setPledgedSrcSize(context.get(), static_cast<unsigned long long>(info.st_size));
    auto sealed = TRY(SealedWriter::create(sealed_path, password));

    std::vector<char> in(copy_chunk);
    std::vector<std::uint8_t> out(ZSTD_CStreamOutSize());
    for (;;) {
        ssize_t read = read_some(input.get(), in.data(), in.size());
        if (read < 0)
            return os_failure(errno);
        // A read that does not fill the 1 MiB buffer is the last: 2.5 MiB are read as 1, 1 and
        // 0.5. Exactly 2 MiB give 1, 1 and 0, and the empty third read still serves to end the
        // frame.
        bool last = static_cast<std::size_t>(read) < in.size();
        ZSTD_inBuffer source{in.data(), static_cast<std::size_t>(read), 0};
        auto mode = last ? ZSTD_e_end : ZSTD_e_continue;
        // One call can fill the output before the input is used up. In mid-file the step is done
        // once the input is consumed, though the compressor may still hold data; at the end it
        // goes on until remaining is 0, when the frame is complete.
        for (bool done = false; !done;) {
            ZSTD_outBuffer target{out.data(), out.size(), 0};
            std::size_t remaining = ZSTD_compressStream2(context.get(), &target, &source, mode);
            if (ZSTD_isError(remaining))
                return fail(ZSTD_getErrorName(remaining));
            TRY(sealed.write(std::span(out.data(), target.pos)));
            done = last ? remaining == 0 : source.pos == source.size;
        }
        if (last)
            break;
    }
    return sealed.finish();
}

// Expands the sealed bytes into a plain ZIP file. The limit is checked against the length the
// frame declares and again against the bytes that come out. A failed call does not remove the
// partly written file at zip_path.
Result<void> BackupManager::unseal_to_file(SealedReader& sealed, const fs::path& zip_path,
                                           const ExpansionLimit& limit) {
    DecompressContext context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!context)
        return decompression("the decompressor could not be created");
    ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, zstd_window_log_max);
    FileDescriptor output(::open(zip_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!output.is_open())
        return os_failure(errno);

    std::vector<std::uint8_t> in(copy_chunk);
    std::vector<char> out(copy_chunk);
    std::uint64_t written = 0;
    // Whether the decoder stands at the end of a frame: zstd says so once, by answering 0.
    bool frame_ended = false;
    bool first = true;
    auto decode = [&](ZSTD_inBuffer& source, bool& output_full) -> Result<void> {
        ZSTD_outBuffer target{out.data(), out.size(), 0};
        std::size_t status = ZSTD_decompressStream(context.get(), &target, &source);
        if (ZSTD_isError(status))
            return decompression(ZSTD_getErrorName(status));
        frame_ended = status == 0;
        // A full buffer means the decoder may hold more output than it could hand over, so the
        // loop after the input checks this flag.
        output_full = target.pos == target.size;
        // Counted before the write, so the piece that passes the limit is not stored: with a limit
        // of 10 MiB and full 1 MiB pieces, the eleventh is refused.
        written += target.pos;
        if (written > limit.bytes)
            return fail(limit.refusal);
        if (!write_all(output.get(), out.data(), target.pos))
            return os_failure(errno);
        return {};
    };
    bool output_full = false;
    for (;;) {
        std::size_t read = TRY(sealed.read(in));
        if (read == 0)
            break;
        if (first) {
            first = false;
            // A frame that says its length is refused at once when that length is past the limit.
            auto declared = ZSTD_getFrameContentSize(in.data(), read);
            if (declared == ZSTD_CONTENTSIZE_ERROR)
                return decompression(ZSTD_getErrorString(ZSTD_error_prefix_unknown));
            // This tests a claim; a frame that states no length meets the limit in decode, which
            // counts the real output.
            if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared > limit.bytes)
                return fail(limit.refusal);
        }
        ZSTD_inBuffer source{in.data(), read, 0};
        while (source.pos < source.size)
            TRY(decode(source, output_full));
    }
    // What the decoder still holds once all input is in.
    while (!frame_ended && output_full) {
        ZSTD_inBuffer source{nullptr, 0, 0};
        TRY(decode(source, output_full));
    }
    // Refuses input that was empty or that stopped before its frame was complete.
    if (first || !frame_ended)
        return decompression(ZSTD_getErrorString(ZSTD_error_srcSize_wrong));
    if (output.close() != 0)
        return os_failure(errno);
    return {};
}

// Builds salt, nonce, ciphertext and tag in one string: the frame is compressed straight into it
// and encrypted where it lies. The fresh salt and nonce make two archives of the same data and
// password differ.
Result<std::string> BackupManager::encrypt_data(std::string_view archive, std::string_view password) {
    TRY(cipher_ready());
    constexpr std::size_t header = archive_salt_size + archive_nonce_size;

    // 1. One zstd frame, written straight after the room left for salt and nonce; its length is known up
    //    front so the frame records it.
    CompressContext context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    if (!context)
        return fail("the compressor could not be created");
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, zstd_level);
    // The most a frame of this input can take, so the compression cannot fail for lack of room.
    std::size_t bound = ZSTD_compressBound(archive.size());
    std::size_t compressed = 0;
    std::string file;
    // Avoids filling the buffer with zeros before it is overwritten. The lambda returns the length
    // to keep, 0 after an error, which is reported below.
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
    // The key depends on the salt, so the salt has to be in place first.
    auto key = TRY(ArchiveKey::derive(password, std::span<const std::uint8_t>(bytes, archive_salt_size)));
    randombytes_buf(bytes + archive_salt_size, archive_nonce_size);

    // 3. Encrypted in place; the tag follows the ciphertext.
    file.resize(header + compressed + archive_tag_size);
    bytes = reinterpret_cast<std::uint8_t*>(file.data());
    unsigned long long written = 0;
    // Source and target are the same address, which this cipher allows. Salt and nonce are not
    // passed as additional data, but a change to either gives another key or nonce and makes the
    // tag check fail.
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(bytes + header, &written, bytes + header, compressed, nullptr, 0,
                                                   nullptr, bytes + archive_salt_size, key.bytes().data()) != 0)
        return fail(std::string(cipher_error));
    return file;
}

// Takes the string by value because the ciphertext is decrypted in the string's own buffer.
Result<std::string> BackupManager::decrypt_data(std::string file, std::string_view password) {
    constexpr std::size_t header = archive_salt_size + archive_nonce_size;
    if (file.size() < header)
        return fail("Data too short to be a valid encrypted file");
    auto* bytes = reinterpret_cast<std::uint8_t*>(file.data());
    auto key = TRY(ArchiveKey::derive(password, std::span<const std::uint8_t>(bytes, archive_salt_size)));
    // Ciphertext plus tag; the header check above keeps the subtraction from wrapping.
    std::size_t sealed = file.size() - header;
    if (sealed < archive_tag_size)
        return fail(fmt::format("Decryption failed: {}", cipher_error));
    unsigned long long opened = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(bytes + header, &opened, nullptr, bytes + header, sealed, nullptr, 0,
                                                   bytes + archive_salt_size, key.bytes().data()) != 0)
        return fail(fmt::format("Decryption failed: {}", cipher_error));
    std::string_view frame(file.data() + header, static_cast<std::size_t>(opened));

    DecompressContext context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!context)
        return decompression("the decompressor could not be created");
    std::string archive;
    unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR)
        return decompression(ZSTD_getErrorString(ZSTD_error_prefix_unknown));
    // The declared length sizes an allocation here, so it is believed up to 16 GiB (4 times 4 GiB)
    // and not beyond.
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

// The entry's path below the target, read component by component; none when it must be skipped.
std::optional<fs::path> contained_path(std::string_view name) {
    // System calls end a path at a NUL byte, so such a name would open another file than the one
    // checked here.
    if (name.find('\0') != std::string_view::npos || name.starts_with('/'))
        return std::nullopt;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Empty and "." parts vanish and ".." takes back the part before it: "a/./b//c" gives a/b/c,
    // "a/../b" gives b, and "a/.." gives an empty path, which the caller skips.
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        auto part = name.substr(start, end - start);
        if (part == "..") {
            // Stepping above the target refuses the name, even if later parts would lead back:
            // "../x" gives none.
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

struct ZipCloser {
    // Discard, not close: the archive is opened for reading and has nothing to write back.
    void operator()(zip_t* zip) const { zip_discard(zip); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

} // namespace

// Checks the entry count and the sum of declared sizes before creating anything under target, then
// unpacks entry by entry. A failure part way leaves the files unpacked so far, so the caller must
// treat target as incomplete.
Result<void> BackupManager::extract_archive(const fs::path& zip_path, const fs::path& target,
                                            const ExpansionLimit& limit) {
    // The central directory is measured before libzip reads it: each entry costs libzip memory.
    auto directory = TRY(read_central_directory(zip_path));
    if (directory.entries > max_archive_entries)
        return fail(limit.refusal);
    zip_error_t error;
    zip_error_init(&error);
    int code = 0;
    zip_t* opened = zip_open(zip_path.c_str(), ZIP_RDONLY, &code);
    if (!opened) {
        zip_error_init_with_code(&error, code);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail(std::move(text));
    }
    zip_error_fini(&error);
    std::unique_ptr<zip_t, ZipCloser> zip(opened);

    auto count = static_cast<std::uint64_t>(zip_get_num_entries(zip.get(), 0));
    // Names read from the directory are matched to libzip's entries by index. With a different
    // count the two cannot be paired, and libzip's raw names are used instead.
    auto& names = directory.names;
    if (names && names->size() != count)
        names.reset();
    // What the entries say they expand to, all together, is held to the limit before anything is written;
    // what they do expand to is counted as it is written.
    std::uint64_t declared = 0;
    for (std::uint64_t index = 0; index < count; ++index) {
        zip_stat_t stat;
        if (zip_stat_index(zip.get(), index, 0, &stat) != 0)
            return fail(zip_strerror(zip.get()));
        // An entry with no recorded size adds nothing to the sum, which is also the ceiling for
        // the bytes written below.
        declared += (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
        if (declared > limit.bytes)
            return fail(limit.refusal);
    }
    std::uint64_t total = 0;
    std::vector<char> buffer(copy_chunk);
    for (std::uint64_t index = 0; index < count; ++index) {
        std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(zip.get(), index, 0));
        if (!entry)
            return fail(zip_strerror(zip.get()));
        const char* shown = zip_get_name(zip.get(), index, ZIP_FL_ENC_RAW);
        if (!shown)
            return fail(zip_strerror(zip.get()));
        std::string_view name = names ? std::string_view((*names)[index]) : std::string_view(shown);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip.get(), index, 0, &system, &attributes) != 0)
            return fail(zip_strerror(zip.get()));
        // The upper 16 bits are read as a Unix mode only if the entry says it comes from Unix. One
        // link refuses the whole archive, though entries before it may be written by then.
        if (system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK)
            return fail(std::string(not_a_library_message));
        // A name leading outside target, or to target itself, is skipped without an error.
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
        // Files can come without entries for their folders, as those at the top of the store do in
        // our own archives.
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
            total += static_cast<std::uint64_t>(read);
            // Compares with the sum of all declared sizes, itself within the limit, and does so
            // before the write. If two entries declare 10 and 20 bytes, output past 30 is refused.
            if (total > declared)
                return fail(limit.refusal);
            if (!write_all(fd.get(), buffer.data(), static_cast<std::size_t>(read)))
                return os_failure(errno);
            written += read;
            // With full 1 MiB reads this starts a write-back at every eighth; a remainder under 8
            // MiB is left to the later flush. The call's result is ignored, as it only gives the
            // disk a head start and no durability.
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

/*
 * Names, finds and publishes optimised model files in one directory, with file names and small
 * text records as its lasting state. The embedding service stamps the model file and asks
 * known_hash for its digest; on a miss it hashes the bytes and calls remember_hash. The digest
 * leads to optimized_path. If no usable file is there, the runtime writes to staging_path and
 * commit renames the result into place, then clears out leftovers. No method changes a field or
 * takes a lock: separate processes rely on renames within the directory.
 */
#include "rag/model_cache.hpp"

#include "common/file.hpp"
#include "common/uuid.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <sodium.h>
#include <sys/stat.h>

namespace velmora::rag {

namespace {

constexpr std::string_view optimized_suffix = ".ort";
constexpr std::string_view staging_prefix = "staging-";

std::string hex_digest(std::string_view bytes) {
    // A local static is initialised once even when threads race here; libsodium wants sodium_init
    // before its other functions.
    static const int ready = sodium_init();
    (void)ready;
    std::array<unsigned char, crypto_generichash_BYTES> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       nullptr, 0);
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (unsigned char byte : digest)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

// The processor's model name: an optimised graph may use instructions of the machine that made it, and a
// home folder can move to another machine.
std::string processor_name() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    // Whichever line comes first is returned whole, label included, since it is hashed and not
    // shown.
    while (std::getline(info, line))
        if (line.starts_with("model name") || line.starts_with("flags"))
            return line;
    return "unknown processor";
}

template<class Number>
std::optional<Number> number(std::string_view text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12x", an empty field or an overflowing value gives none.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<ModelStamp> model_stamp(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // 5 s and 7 ns become 5000000007. The cast comes first so the product is computed in 64 bits.
    return ModelStamp{static_cast<std::uintmax_t>(info.st_size),
                      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::string model_hash(std::string_view bytes) {
    return hex_digest(bytes);
}

OptimizedModelCache::OptimizedModelCache(std::filesystem::path directory, std::string_view settings)
    : m_directory(std::move(directory)),
      m_tag(hex_digest(fmt::format("{}\n{}", settings, processor_name())).substr(0, 16)) {}

std::filesystem::path OptimizedModelCache::record_path(const std::filesystem::path& model) const {
    // "a/../m.onnx" and "m.onnx" share a record, but symbolic links are not resolved, so each link
    // name has its own.
    auto absolute = std::filesystem::absolute(model).lexically_normal().string();
    return m_directory / fmt::format("path-{}.txt", hex_digest(absolute).substr(0, 32));
}

std::optional<std::string> OptimizedModelCache::known_hash(const std::filesystem::path& model,
                                                           const ModelStamp& stamp) const {
    auto text = read_whole_file(record_path(model));
    if (!text)
        return std::nullopt;
    // Three lines: size, modification time in nanoseconds, hash.
    std::array<std::string_view, 3> fields;
    std::string_view rest = *text;
    for (auto& field : fields) {
        auto end = rest.find('\n');
        // Every field needs its newline, so a record cut short within the hash is refused.
        if (end == std::string_view::npos)
            return std::nullopt;
        field = rest.substr(0, end);
        rest.remove_prefix(end + 1);
    }
    // A field that does not parse is an empty optional, which differs from any stamp value and so
    // counts as a mismatch.
    if (!rest.empty() || number<std::uintmax_t>(fields[0]) != stamp.size ||
        number<std::int64_t>(fields[1]) != stamp.modified_ns || fields[2].size() != crypto_generichash_BYTES * 2)
        return std::nullopt;
    return std::string(fields[2]);
}

void OptimizedModelCache::remember_hash(const std::filesystem::path& model, const ModelStamp& stamp,
                                        std::string_view hash) const {
    std::error_code ec;
    std::filesystem::create_directories(m_directory, ec);
    auto staged = m_directory / fmt::format("{}{}", staging_prefix, new_uuid_v4());
    {
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        out << stamp.size << '\n' << stamp.modified_ns << '\n' << hash << '\n';
        // Buffered write errors surface at the flush, and a failed open leaves the stream in error
        // too, so both end here.
        if (!out.flush()) {
            std::filesystem::remove(staged, ec);
            return;
        }
    }
    // Replaces an older record in one step; the stream was closed by the end of the scope above.
    std::filesystem::rename(staged, record_path(model), ec);
    if (ec)
        std::filesystem::remove(staged, ec);
}

std::filesystem::path OptimizedModelCache::optimized_path(std::string_view hash) const {
    return m_directory / fmt::format("{}-{}{}", hash, m_tag, optimized_suffix);
}

Result<std::filesystem::path> OptimizedModelCache::staging_path() const {
    std::error_code ec;
    std::filesystem::create_directories(m_directory, ec);
    if (ec)
        return fail(ErrorCode::Io,
                    fmt::format("Failed to create the model cache {}: {}", m_directory.string(), ec.message()));
    // Just a name, no file yet. It shares the directory with the final name so that commit can
    // rename within one file system.
    return m_directory / fmt::format("{}{}{}", staging_prefix, new_uuid_v4(), optimized_suffix);
}

Result<void> OptimizedModelCache::commit(const std::filesystem::path& staged, std::string_view hash) const {
    const auto target = optimized_path(hash);
    std::error_code ec;
    std::filesystem::rename(staged, target, ec);
    if (ec) {
        std::filesystem::remove(staged, ec);
        return fail(ErrorCode::Io,
                    fmt::format("Failed to move the optimised model to {}: {}", target.string(), ec.message()));
    }
    // Optimised forms of other models or settings are left from an older model; staging files older
    // than a day were left by a start that stopped half-way. A start mapping one of them keeps its
    // mapping: removing a name does not take the bytes from under it.
    const auto day_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& entry : std::filesystem::directory_iterator(m_directory, ec)) {
        const auto name = entry.path().filename().string();
        std::error_code entry_ec;
        // A stage written two hours ago may still be in use by another process and stays; one from
        // thirty hours ago goes.
        const bool stale_stage = name.starts_with(staging_prefix) && entry.last_write_time(entry_ec) < day_ago;
        // Staged models end in the same suffix, so without the prefix test this would delete one
        // still being written. The "path-" records match neither condition and stay.
        const bool other_model =
            name.ends_with(optimized_suffix) && !name.starts_with(staging_prefix) && entry.path() != target;
        if (stale_stage || other_model)
            std::filesystem::remove(entry.path(), entry_ec);
    }
    return {};
}

std::optional<std::filesystem::path> default_model_cache_dir() {
    // An empty or relative value is passed over in favour of HOME, so the cache never depends on
    // the working directory.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg) / "velmora" / "models";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".cache" / "velmora" / "models";
    return std::nullopt;
}

} // namespace velmora::rag

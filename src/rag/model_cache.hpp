// The optimised form of the embedding model, kept in the user's cache directory so that a start maps it
// into memory instead of reading and optimising the model again (the runtime's own ORT format, its
// weights used in place from the mapping).
//
// Optimised files are named by the model's BLAKE2b hash and a digest of the runtime's version, session
// settings and processor, so a name always describes what the file was made from, and several programs
// (or test runs) starting at once can only ever put the same bytes under one name. Beside them, one small
// record per model path remembers the hash for the file's size and modification time: while those match,
// a start does not read the model at all. A file is written under a name of its own and renamed into
// place, so a crash leaves at most a stray staging file. Anything unreadable or unusable in the cache is
// ignored and made anew: the cache never stops a start that the model itself allows.
#pragma once

#include "common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::rag {

struct ModelStamp {
    std::uintmax_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const ModelStamp&) const = default;
};

// The size and modification time of a regular file; none when it cannot be read as one.
std::optional<ModelStamp> model_stamp(const std::filesystem::path& file);

// BLAKE2b-256 of the bytes, in hexadecimal.
std::string model_hash(std::string_view bytes);

class OptimizedModelCache {
public:
    // `settings` names what the optimised form depends on besides the model (runtime version, session
    // settings); the processor is added here, since the fullest optimisation may use its instructions.
    OptimizedModelCache(std::filesystem::path directory, std::string_view settings);

    // The model's hash recorded for this path, when the file's size and time are still those recorded.
    std::optional<std::string> known_hash(const std::filesystem::path& model, const ModelStamp& stamp) const;
    // Records the hash for this path; a failure only costs the next start a read of the model.
    void remember_hash(const std::filesystem::path& model, const ModelStamp& stamp, std::string_view hash) const;

    // Where the optimised form of the model with this hash lives (whether or not it exists yet).
    std::filesystem::path optimized_path(std::string_view hash) const;
    // A new name for the runtime to write an optimised model to, in the cache directory (made here).
    Result<std::filesystem::path> staging_path() const;
    // Moves a staged model into place under its hash and removes the optimised forms of other models.
    Result<void> commit(const std::filesystem::path& staged, std::string_view hash) const;

    const std::filesystem::path& directory() const { return m_directory; }

private:
    std::filesystem::path record_path(const std::filesystem::path& model) const;
    std::filesystem::path m_directory;
    std::string m_tag; // digest of the settings and processor, part of every optimised file's name
};

// The user's cache directory for the optimised model: $XDG_CACHE_HOME/velmora/models, else
// ~/.cache/velmora/models; none when neither can be found.
std::optional<std::filesystem::path> default_model_cache_dir();

} // namespace velmora::rag

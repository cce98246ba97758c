// The production embedding pipeline: the bundled model's WordPiece tokenizer, an ONNX Runtime session on
// the CPU, mean pooling weighted by the attention mask, and normalisation to unit length.
#include "common/file.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "rag/embedding_service.hpp"
#include "rag/model_cache.hpp"
#include "rag/wordpiece_tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <onnxruntime_cxx_api.h>
#include <optional>
#include <sched.h>
#include <unistd.h>

namespace velmora::rag {
namespace {

// The model's own limit: longer texts are cut to their first 512 tokens, special tokens included.
constexpr std::size_t max_tokens = 512;
// Texts per model run; a batch is padded to its longest text.
constexpr std::size_t run_size = 256;

Result<std::string> read_model_file(const std::filesystem::path& path, std::string_view name) {
    auto data = read_whole_file(path);
    if (!data)
        return fail(ErrorCode::Io, fmt::format("Failed to read {}: {}", name, os_error_text(data.error())));
    return std::move(*data);
}

Result<nlohmann::json> parse_json_file(const std::string& text, std::string_view name) {
    if (auto nesting = json::check_nesting(text); !nesting)
        return fail(fmt::format("Failed to parse {}: {}", name, nesting.error().message));
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return fail(fmt::format("Failed to parse {}: {}", name, e.what()));
    }
}

Result<int> available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return fail(fmt::format("Failed to get the number of available processors: {}", std::strerror(errno)));
    return std::max(1, CPU_COUNT(&set));
}

// One runtime environment at a time, as ONNX Runtime expects; every session holds it, so it outlives
// them whatever order the program's statics are destroyed in.
std::shared_ptr<Ort::Env> runtime_env() {
    static std::mutex mutex;
    static std::weak_ptr<Ort::Env> current;
    std::lock_guard lock(mutex);
    if (auto env = current.lock())
        return env;
    auto env = std::make_shared<Ort::Env>(ORT_LOGGING_LEVEL_ERROR, "velmora");
    current = env;
    return env;
}

constexpr std::string_view log_target = log::target<"rag::embedding">;

// Where a session's model comes from: the model file, optimised in full as the session is built (and
// saved in the cache when there is one), or the cache's optimised model, mapped and used as it is.
enum class ModelSource { Original, Optimized };

Ort::SessionOptions session_options(int threads, ModelSource source) {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(threads);
    // Idle worker threads sleep instead of spinning: between requests a desktop program should not
    // keep every processor busy.
    options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    if (source == ModelSource::Original) {
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    } else {
        // Optimised already: optimising again would find nothing to do and only cost the time to look.
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_DISABLE_ALL);
        options.AddConfigEntry("session.load_model_format", "ORT");
        options.AddConfigEntry("session.use_memory_mapped_ort_model", "1");
        options.AddConfigEntry("session.use_ort_model_bytes_for_initializers", "1");
    }
    return options;
}

// What an optimised model depends on besides the model itself: one made by another runtime version, or
// with other settings, is made anew.
std::string runtime_settings() {
    return fmt::format("onnxruntime {}; optimisation all; ORT format", Ort::GetVersionString());
}

// The optimised model as a session; none when it cannot be used (it is then made anew).
std::optional<Ort::Session> cached_session(Ort::Env& env, const std::filesystem::path& file, int threads) {
    if (::access(file.c_str(), R_OK) != 0)
        return std::nullopt;
    try {
        return Ort::Session(env, file.c_str(), session_options(threads, ModelSource::Optimized));
    } catch (const Ort::Exception& e) {
        log::info(log_target, "The cached optimised model cannot be used and is made anew: {}", e.what());
        return std::nullopt;
    }
}

enum class ModelInput { InputIds, AttentionMask, TokenTypeIds };

class OnnxEmbeddingService final : public EmbeddingService {
public:
    OnnxEmbeddingService(std::shared_ptr<Ort::Env> env, WordPieceTokenizer tokenizer, Ort::Session session,
                         std::vector<std::string> input_names, std::vector<ModelInput> inputs, std::string output_name)
        : m_env(std::move(env)), m_tokenizer(std::move(tokenizer)), m_session(std::move(session)),
          m_input_names(std::move(input_names)), m_inputs(std::move(inputs)), m_output_name(std::move(output_name)) {}

protected:
    Result<std::vector<Embedding>> compute(const std::vector<std::string>& texts) override {
        std::vector<Embedding> out;
        out.reserve(texts.size());
        for (std::size_t first = 0; first < texts.size(); first += run_size) {
            std::size_t count = std::min(run_size, texts.size() - first);
            TRY(run_batch(texts, first, count, out));
        }
        return out;
    }

private:
    Result<void> run_batch(const std::vector<std::string>& texts, std::size_t first, std::size_t count,
                           std::vector<Embedding>& out) {
        std::vector<Encoding> encodings;
        encodings.reserve(count);
        std::size_t longest = 0;
        for (std::size_t i = 0; i < count; ++i) {
            encodings.push_back(m_tokenizer.encode(texts[first + i]));
            longest = std::max(longest, encodings.back().ids.size());
        }
        const std::size_t cells = count * longest;
        std::vector<std::int64_t> ids(cells, m_tokenizer.pad_id()), mask(cells, 0), types(cells, 0);
        for (std::size_t row = 0; row < count; ++row) {
            const auto& encoding = encodings[row];
            std::copy(encoding.ids.begin(), encoding.ids.end(),
                      ids.begin() + static_cast<std::ptrdiff_t>(row * longest));
            std::copy(encoding.type_ids.begin(), encoding.type_ids.end(),
                      types.begin() + static_cast<std::ptrdiff_t>(row * longest));
            std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(row * longest), encoding.ids.size(), 1);
        }

        try {
            auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
            const std::array<std::int64_t, 2> shape{static_cast<std::int64_t>(count),
                                                    static_cast<std::int64_t>(longest)};
            std::vector<Ort::Value> values;
            std::vector<const char*> names;
            for (std::size_t i = 0; i < m_inputs.size(); ++i) {
                auto& data = m_inputs[i] == ModelInput::InputIds        ? ids
                             : m_inputs[i] == ModelInput::AttentionMask ? mask
                                                                        : types;
                values.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, data.data(), data.size(), shape.data(),
                                                                        shape.size()));
                names.push_back(m_input_names[i].c_str());
            }
            const char* output_name = m_output_name.c_str();
            auto outputs =
                m_session.Run(Ort::RunOptions{nullptr}, names.data(), values.data(), values.size(), &output_name, 1);
            auto info = outputs.at(0).GetTensorTypeAndShapeInfo();
            auto out_shape = info.GetShape();
            if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || out_shape.size() != 3 ||
                out_shape[0] != shape[0] || out_shape[1] != shape[1] ||
                out_shape[2] != static_cast<std::int64_t>(embedding_width))
                return fail(fmt::format("The model's output {} has shape [{}] of element type {}; expected float "
                                        "[{}, {}, {}]",
                                        m_output_name, fmt::join(out_shape, ", "),
                                        static_cast<int>(info.GetElementType()), count, longest, embedding_width));
            const float* hidden = outputs.at(0).GetTensorData<float>();
            for (std::size_t row = 0; row < count; ++row)
                out.push_back(pool(hidden + row * longest * embedding_width, mask.data() + row * longest, longest));
        } catch (const Ort::Exception& e) {
            return fail(e.what());
        }
        return {};
    }

    // Mean of the token vectors weighted by the attention mask, then divided by (length + 1e-12).
    static Embedding pool(const float* hidden, const std::int64_t* mask, std::size_t tokens) {
        std::vector<double> sum(embedding_width, 0.0);
        double weight = 0.0;
        for (std::size_t t = 0; t < tokens; ++t) {
            if (mask[t] == 0)
                continue;
            const float* row = hidden + t * embedding_width;
            for (std::size_t k = 0; k < embedding_width; ++k)
                sum[k] += row[k];
            weight += 1.0;
        }
        weight = std::max(weight, 1e-9);
        Embedding out(embedding_width);
        double norm = 0.0;
        for (std::size_t k = 0; k < embedding_width; ++k) {
            double mean = sum[k] / weight;
            out[k] = static_cast<float>(mean);
            norm += static_cast<double>(out[k]) * out[k];
        }
        const float scale = static_cast<float>(1.0 / (std::sqrt(norm) + 1e-12));
        for (auto& value : out)
            value *= scale;
        return out;
    }

    std::shared_ptr<Ort::Env> m_env; // declared first: the session must go before its environment
    WordPieceTokenizer m_tokenizer;
    Ort::Session m_session;
    std::vector<std::string> m_input_names;
    std::vector<ModelInput> m_inputs;
    std::string m_output_name;
};

} // namespace

Result<std::unique_ptr<EmbeddingService>>
EmbeddingService::new_from_bundled(const std::filesystem::path& folder,
                                   const std::optional<std::filesystem::path>& optimized_cache) {
    static constexpr std::array<const char*, 5> file_names = {"model.onnx", "tokenizer.json", "config.json",
                                                              "special_tokens_map.json", "tokenizer_config.json"};
    std::optional<OptimizedModelCache> cache;
    if (optimized_cache)
        cache.emplace(*optimized_cache, runtime_settings());
    // While the model file's size and time are those recorded with its hash, the file itself is not read:
    // its optimised form is named by that hash.
    const auto model_file = folder / file_names[0];
    const auto stamp = model_stamp(model_file);
    std::optional<std::string> hash;
    if (cache && stamp && ::access(model_file.c_str(), R_OK) == 0)
        hash = cache->known_hash(model_file, *stamp);
    std::array<std::string, 5> files;
    for (std::size_t i = hash ? 1 : 0; i < file_names.size(); ++i)
        files[i] = TRY(read_model_file(folder / file_names[i], file_names[i]));

    auto tokenizer = TRY(WordPieceTokenizer::from_json(files[1], max_tokens));
    TRY(parse_json_file(files[2], "config.json"));
    auto special_tokens = TRY(parse_json_file(files[3], "special_tokens_map.json"));
    TRY(parse_json_file(files[4], "tokenizer_config.json"));
    // The padding token named by the special-token map, as a plain name or an added-token object.
    if (auto it = special_tokens.find("pad_token"); it != special_tokens.end()) {
        std::string pad = it->is_string() ? it->get<std::string>()
                          : it->is_object() && it->contains("content") && it->at("content").is_string()
                              ? it->at("content").get<std::string>()
                              : std::string();
        if (auto id = tokenizer.token_id(pad); id >= 0)
            tokenizer.set_pad_id(id);
    }
    const int threads = TRY(available_processors());

    try {
        auto env = runtime_env();
        std::optional<Ort::Session> made;
        if (hash)
            made = cached_session(*env, cache->optimized_path(*hash), threads);
        if (!made && hash) // the optimised form is gone or unusable: the model is read after all
            files[0] = TRY(read_model_file(model_file, file_names[0]));
        if (!made && cache && stamp) {
            hash = model_hash(files[0]);
            cache->remember_hash(model_file, *stamp, *hash);
            // A model file touched but unchanged, or the same model under another path.
            made = cached_session(*env, cache->optimized_path(*hash), threads);
        }
        if (!made) {
            auto options = session_options(threads, ModelSource::Original);
            std::optional<std::filesystem::path> staged;
            if (cache && hash) {
                if (auto path = cache->staging_path()) {
                    staged = *path;
                    options.SetOptimizedModelFilePath(staged->c_str());
                    options.AddConfigEntry("session.save_model_format", "ORT");
                } else {
                    log::info(log_target, "The optimised model is not cached: {}", path.error().message);
                }
            }
            if (staged) {
                try {
                    made.emplace(*env, files[0].data(), files[0].size(), options);
                    if (auto committed = cache->commit(*staged, *hash); !committed)
                        log::info(log_target, "The optimised model is not cached: {}", committed.error().message);
                } catch (const Ort::Exception& e) {
                    // Writing the optimised form failed (a full disk, say): the start goes on without it.
                    log::info(log_target, "The optimised model is not cached: {}", e.what());
                    std::error_code ignored;
                    std::filesystem::remove(*staged, ignored);
                }
            }
            if (!made)
                made.emplace(*env, files[0].data(), files[0].size(), session_options(threads, ModelSource::Original));
        }
        files[0] = std::string(); // the session keeps its own copy of the weights
        Ort::Session session = std::move(*made);

        Ort::AllocatorWithDefaultOptions allocator;
        std::vector<std::string> input_names;
        std::vector<ModelInput> inputs;
        bool has_ids = false, has_mask = false;
        for (std::size_t i = 0; i < session.GetInputCount(); ++i) {
            std::string name = session.GetInputNameAllocated(i, allocator).get();
            if (name == "input_ids")
                inputs.push_back(ModelInput::InputIds), has_ids = true;
            else if (name == "attention_mask")
                inputs.push_back(ModelInput::AttentionMask), has_mask = true;
            else if (name == "token_type_ids")
                inputs.push_back(ModelInput::TokenTypeIds);
            else
                return fail(fmt::format("The model has an unsupported input: {}", name));
            input_names.push_back(std::move(name));
        }
        if (!has_ids || !has_mask)
            return fail("The model lacks the input input_ids or attention_mask");
        std::string output_name;
        for (std::size_t i = 0; i < session.GetOutputCount(); ++i) {
            std::string name = session.GetOutputNameAllocated(i, allocator).get();
            if (i == 0 || name == "last_hidden_state")
                output_name = name;
        }
        if (output_name.empty())
            return fail("The model has no output");
        return std::unique_ptr<EmbeddingService>(
            std::make_unique<OnnxEmbeddingService>(std::move(env), std::move(tokenizer), std::move(session),
                                                   std::move(input_names), std::move(inputs), std::move(output_name)));
    } catch (const Ort::Exception& e) {
        return fail(e.what());
    }
}

} // namespace velmora::rag

/*
 * Checks how EmbeddingService loads a model folder, turns texts into vectors, queues requests and
 * caches an optimised model. Most vector checks build a tiny model with a script, load it through
 * new_from_bundled and compare the result with expected(), which computes the same vector by hand
 * from token ids. The queue test replaces compute() with a gate and needs no model at all. The
 * cache tests start a new service for each call of the embed() helper and compare vectors for
 * exact equality, since the optimised form must not change a single bit.
 */
#include "rag/embedding_service.hpp"

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <unistd.h>

using velmora::rag::Embedding;
using velmora::rag::embedding_width;
using velmora::rag::EmbeddingService;
namespace fs = std::filesystem;

namespace {

// ctest runs each test in a process of its own, side by side: every process gets folders of its own.
fs::path scratch(const std::string& name) {
    // The same name gives the same path throughout a process, so clean-up code can call scratch()
    // again instead of keeping the path.
    return fs::path(testing::TempDir()) / ("velmora_rag_" + std::to_string(::getpid()) + "_" + name);
}

fs::path make_tiny_model(const std::string& name, const std::string& flags = "") {
    fs::path folder = scratch(name);
    fs::remove_all(folder);
    // The flags stay outside the quotes so that they reach the script as separate arguments, or as
    // none when empty.
    std::string command =
        "/usr/bin/python3 " VELMORA_SOURCE_DIR "/tests/rag/make_tiny_model.py '" + folder.string() + "' " + flags;
    // A function that returns a value cannot use ASSERT, so a failed script is recorded here and
    // the folder is returned anyway.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return folder;
}

// The tiny model's known output for a sequence of token ids: the mean of the ids' unit columns, plus the
// sequence length in column 382, scaled to unit length.
Embedding expected(const std::vector<int>& ids) {
    // For {CLS, DOG, SEP} columns 2, 3 and 10 hold 1/3 each and column 382 holds 3. The squared
    // norm is 3/9 + 9 = 9.33, so the scaled values are about 0.109 and 0.982. A repeated id adds
    // up, and ids must not be empty or the norm would be zero.
    std::vector<double> v(embedding_width, 0.0);
    for (int id : ids)
        v[static_cast<std::size_t>(id)] += 1.0 / static_cast<double>(ids.size());
    v[382] = static_cast<double>(ids.size());
    double norm = 0;
    for (double x : v)
        norm += x * x;
    Embedding out;
    for (double x : v)
        out.push_back(static_cast<float>(x / std::sqrt(norm)));
    return out;
}

// ASSERT leaves only this helper, at the first wrong column; the calling test goes on, and the
// label tells which text failed.
void expect_near(const Embedding& actual, const Embedding& wanted, const std::string& label) {
    ASSERT_EQ(actual.size(), wanted.size()) << label;
    for (std::size_t k = 0; k < wanted.size(); ++k)
        ASSERT_NEAR(actual[k], wanted[k], 1e-6) << label << " column " << k;
}

// Token ids of the tiny vocabulary.
enum : int { CLS = 2, SEP = 3, THE = 5, CAT, SAT, ON, MAT, DOG, RAN, HOME, CAFE, PLAY, ING, S, STOP, COMMA, BANG };

// Tests of this suite share one loaded service, which works because they only ask it for vectors
// and change nothing in it.
class TinyModel : public testing::Test {
protected:
    static void SetUpTestSuite() {
        auto folder = make_tiny_model("tiny");
        auto made = EmbeddingService::new_from_bundled(folder);
        ASSERT_TRUE(made.has_value()) << made.error().message;
        service = std::move(*made);
    }
    static void TearDownTestSuite() {
        // The service goes before its folder, so the files are no longer needed when they are
        // deleted.
        service.reset();
        fs::remove_all(scratch("tiny"));
    }
    static inline std::shared_ptr<EmbeddingService> service;
};

} // namespace

TEST(OnnxRuntime, LoadsAndReportsItsVersion) {
    // No model file is involved, so a failure here points to the runtime library itself.
    Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "version-check");
    EXPECT_FALSE(Ort::GetVersionString().empty());
}

TEST_F(TinyModel, PoolsWithTheMaskAndKeepsBatchOrder) {
    // Texts of different lengths in one run: padding must not reach the pooled vectors.
    auto vectors = service->embed_batch({"The cat sat on the mat.", "dog", "", "Café playing, dogs!"});
    ASSERT_TRUE(vectors.has_value()) << vectors.error().message;
    ASSERT_EQ(vectors->size(), 4u);
    expect_near((*vectors)[0], expected({CLS, THE, CAT, SAT, ON, THE, MAT, STOP, SEP}), "sentence");
    // The longest text in this batch has 9 tokens and this one has 3. Were padding counted, its
    // token columns would start from 1/9 instead of 1/3 and column 382 from 9 instead of 3.
    expect_near((*vectors)[1], expected({CLS, DOG, SEP}), "one word");
    // An empty text still has its two marker tokens, so it gets a proper unit vector and not zeros
    // or an error.
    expect_near((*vectors)[2], expected({CLS, SEP}), "empty text");
    // The accent and the capital are dropped, and "playing" and "dogs" each split into two pieces.
    expect_near((*vectors)[3], expected({CLS, CAFE, PLAY, ING, COMMA, DOG, S, BANG, SEP}), "accents and pieces");

    auto single = service->embed("dog");
    ASSERT_TRUE(single.has_value());
    expect_near(*single, (*vectors)[1], "embed of one text");
}

TEST_F(TinyModel, TruncatesLongTextsAt512Tokens) {
    std::string text;
    while (text.size() < 100000)
        text += "cat ";
    auto vector = service->embed(text);
    ASSERT_TRUE(vector.has_value()) << vector.error().message;
    // About 25000 words are cut to 512 tokens: CLS, 510 words and SEP. The closing marker must
    // survive the cut, so it takes the place of a word.
    std::vector<int> ids{CLS};
    ids.insert(ids.end(), 510, CAT);
    ids.push_back(SEP);
    expect_near(*vector, expected(ids), "truncated");
}

TEST_F(TinyModel, ManyTextsComeBackInInputOrder) {
    // 600 texts run as 256, 256 and 88; each run is padded to its own longest text.
    std::vector<std::string> texts;
    // Rows have from 3 tokens (i = 9, one word) to 12 (i = 35, nine words and "home"), so padding
    // differs within a run. The pattern repeats every 45 texts, which does not divide 256, so
    // swapped runs would show: text 0 has 4 tokens and text 256 has 7.
    std::vector<std::vector<int>> ids;
    for (int i = 0; i < 600; ++i) {
        std::string text;
        std::vector<int> row{CLS};
        for (int w = 0; w <= i % 9; ++w) {
            text += (w % 2 ? "dog " : "cat ");
            row.push_back(w % 2 ? DOG : CAT);
        }
        if (i % 5 == 0) {
            text += "home";
            row.push_back(HOME);
        }
        row.push_back(SEP);
        texts.push_back(text);
        ids.push_back(row);
    }
    auto vectors = service->embed_batch(texts);
    ASSERT_TRUE(vectors.has_value()) << vectors.error().message;
    ASSERT_EQ(vectors->size(), 600u);
    for (std::size_t i = 0; i < 600; ++i)
        expect_near((*vectors)[i], expected(ids[i]), "text " + std::to_string(i));

    // An empty batch is a success with no vectors, not an error.
    auto none = service->embed_batch({});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST_F(TinyModel, InvalidUtf8IsReplacedNotFatal) {
    // One byte can never occur in UTF-8 and the other starts a sequence that never ends. Neither
    // may split a word or add a token of its own.
    auto vector = service->embed("the\xFF cat\xC3");
    ASSERT_TRUE(vector.has_value()) << vector.error().message;
    expect_near(*vector, expected({CLS, THE, CAT, SEP}), "invalid bytes");
}

TEST(EmbeddingService, FeedsOnlyTheInputsTheModelDeclares) {
    auto folder = make_tiny_model("no_types", "--no-token-types");
    auto made = EmbeddingService::new_from_bundled(folder);
    // Deleting the folder before the first request also shows that embedding does not open the
    // model files again.
    fs::remove_all(folder);
    ASSERT_TRUE(made.has_value()) << made.error().message;
    auto vector = (*made)->embed("the dog.");
    ASSERT_TRUE(vector.has_value()) << vector.error().message;
    expect_near(*vector, expected({CLS, THE, DOG, STOP, SEP}), "model without token types");
}

TEST(EmbeddingService, ReportsMissingAndBrokenFiles) {
    fs::path source = make_tiny_model("broken_source");
    struct Case {
        const char* name;
        std::vector<const char*> remove;
        // An empty pair leaves both pointers null, which the loop reads as nothing to overwrite.
        std::pair<const char*, const char*> overwrite; // file, content
        std::string message_start;
    };
    // Three files are missing in the second row, yet the message names config.json, which fixes
    // the order of reading. The last row has an empty start that matches any message, so there the
    // check for a non-empty message does the work.
    const std::vector<Case> cases = {
        {"no model", {"model.onnx"}, {}, "Failed to read model.onnx: No such file or directory"},
        {"read stops at the first missing file",
         {"config.json", "special_tokens_map.json", "tokenizer_config.json"},
         {},
         "Failed to read config.json: No such file or directory"},
        {"last file", {"tokenizer_config.json"}, {}, "Failed to read tokenizer_config.json: "},
        {"corrupt tokenizer", {}, {"tokenizer.json", "{\"model\":"}, "Failed to parse tokenizer.json: "},
        {"corrupt config", {}, {"config.json", "not json"}, "Failed to parse config.json: "},
        {"corrupt model", {}, {"model.onnx", "not a model"}, ""},
    };
    for (const auto& c : cases) {
        // Every case starts from a fresh copy, so damage done by one row cannot leak into the
        // next.
        fs::path folder = scratch("broken");
        fs::remove_all(folder);
        fs::copy(source, folder);
        for (const char* name : c.remove)
            fs::remove(folder / name);
        if (c.overwrite.first)
            std::ofstream(folder / c.overwrite.first, std::ios::trunc) << c.overwrite.second;
        auto made = EmbeddingService::new_from_bundled(folder);
        ASSERT_FALSE(made.has_value()) << c.name;
        EXPECT_TRUE(made.error().message.starts_with(c.message_start)) << c.name << ": " << made.error().message;
        EXPECT_FALSE(made.error().message.empty()) << c.name;
    }
    fs::remove_all(scratch("broken"));
    fs::remove_all(source);
}

namespace {

// Holds the first request inside the model until released, recording the order requests are served in.
class GatedEmbedder : public EmbeddingService {
public:
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
    std::vector<std::string> served;

protected:
    velmora::Result<std::vector<Embedding>> compute(const std::vector<std::string>& texts) override {
        served.push_back(texts.front());
        entered = true;
        // The gate stays open once released, so later requests pass straight through.
        while (!open)
            std::this_thread::yield();
        return std::vector<Embedding>(texts.size(), Embedding(embedding_width, 0.0f));
    }
};

} // namespace

TEST(EmbeddingService, ServesRequestsInArrivalOrder) {
    GatedEmbedder service;
    std::vector<std::thread> threads;
    threads.emplace_back([&] { (void)service.embed("first"); });
    // The next request may start only when the first is inside the model; otherwise it could
    // overtake it.
    while (!service.entered)
        std::this_thread::yield();
    for (const char* text : {"second", "third", "fourth"}) {
        auto before = service.pending_requests();
        threads.emplace_back([&service, text] { (void)service.embed(text); });
        // Starting threads in order does not make them arrive in order, so each must show up in
        // the count before the next starts. The gate is still shut, so the count cannot fall
        // meanwhile.
        while (service.pending_requests() == before)
            std::this_thread::yield();
    }
    service.open = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(service.served, (std::vector<std::string>{"first", "second", "third", "fourth"}));
    EXPECT_EQ(service.pending_requests(), 0u);
}

TEST(EmbeddingService, StandInModelPlacesTextsSharingWordsNearer) {
    fs::path folder = fs::path(VELMORA_SOURCE_DIR) / "resources/models/all-MiniLM-L6-v2";
    if (!fs::exists(folder / ".velmora-standin") && !fs::exists(folder / "model.onnx")) {
        folder = scratch("standin");
        std::string command = VELMORA_SOURCE_DIR "/scripts/make_model_standin '" + folder.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    auto made = EmbeddingService::new_from_bundled(folder);
    // This deletes the scratch path and not the folder variable, which may point at the bundled
    // model in the source tree. If nothing was generated, it does nothing.
    fs::remove_all(scratch("standin"));
    ASSERT_TRUE(made.has_value()) << made.error().message;
    auto vectors = (*made)->embed_batch({"The knight rode his horse across the frozen river at dawn.",
                                         "At dawn a knight crossed the frozen river on horseback.",
                                         "Quarterly revenue grew because of lower shipping costs.", ""});
    ASSERT_TRUE(vectors.has_value()) << vectors.error().message;
    auto dot = [](const Embedding& a, const Embedding& b) {
        double sum = 0;
        for (std::size_t k = 0; k < a.size(); ++k)
            sum += a[k] * b[k];
        return sum;
    };
    for (const auto& v : *vectors) {
        ASSERT_EQ(v.size(), embedding_width);
        EXPECT_NEAR(dot(v, v), 1.0, 1e-5);
    }
    // The vectors have unit length, so the dot product is the cosine. The first two sentences
    // share words such as "knight", "frozen" and "dawn"; the third shares none with the first.
    EXPECT_GT(dot((*vectors)[0], (*vectors)[1]), dot((*vectors)[0], (*vectors)[2]) + 0.2);
}

namespace {

// Each call is a complete start and stop of a service, which is what makes the cache visible. A
// failure is recorded and returns an empty list.
std::vector<Embedding> embed(const fs::path& folder, const std::optional<fs::path>& cache) {
    auto made = EmbeddingService::new_from_bundled(folder, cache);
    EXPECT_TRUE(made.has_value()) << made.error().message;
    if (!made)
        return {};
    auto vectors = (*made)->embed_batch({"the cat sat on the mat.", "a dog ran home!", "playing cafes, c b a?", ""});
    EXPECT_TRUE(vectors.has_value()) << vectors.error().message;
    return vectors ? *vectors : std::vector<Embedding>{};
}

std::vector<fs::path> optimized_files(const fs::path& cache) {
    std::vector<fs::path> found;
    // The iterator throws if the folder does not exist, so a start that creates the cache has to
    // come first.
    for (const auto& entry : fs::directory_iterator(cache))
        if (entry.path().extension() == ".ort")
            found.push_back(entry.path());
    return found;
}

// Rewrites a file's bytes and sets its modification time back, so only its content tells it changed.
void replace_keeping_time(const fs::path& file, const std::string& bytes) {
    auto time = fs::last_write_time(file);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    // The time is set after the stream has closed, as a late flush would change it again.
    fs::last_write_time(file, time);
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(OptimizedModelCache, StartsFromTheOptimisedModelAndRemakesItWhenTheModelChanges) {
    auto folder = make_tiny_model("cached");
    auto cache = scratch("model_cache");
    fs::remove_all(cache);
    const auto plain = embed(folder, std::nullopt);
    // Two failed starts would both give empty lists and compare equal, so the baseline must hold
    // something.
    ASSERT_FALSE(plain.empty());

    // First start: the optimised form is made, and gives the model's own vectors to the bit.
    EXPECT_EQ(embed(folder, cache), plain);
    auto made = optimized_files(cache);
    ASSERT_EQ(made.size(), 1u);
    const auto made_at = fs::last_write_time(made[0]);

    // While size and time match, the model file is not read: garbage of the same size goes unnoticed.
    const auto original = contents(folder / "model.onnx");
    replace_keeping_time(folder / "model.onnx", std::string(original.size(), 'x'));
    EXPECT_EQ(embed(folder, cache), plain);

    // Touched but unchanged: the hash decides, and the optimised form is kept as it is.
    std::ofstream(folder / "model.onnx", std::ios::binary | std::ios::trunc) << original;
    EXPECT_EQ(embed(folder, cache), plain);
    EXPECT_EQ(optimized_files(cache), made);
    EXPECT_EQ(fs::last_write_time(made[0]), made_at);

    // An unusable optimised form is ignored and made anew.
    std::ofstream(made[0], std::ios::binary | std::ios::trunc) << "not a model";
    EXPECT_EQ(embed(folder, cache), plain);
    // The garbage was 11 bytes long, so this size shows that the file was really written again and
    // not just bypassed.
    EXPECT_GT(fs::file_size(made[0]), 1000u);

    // Another model in its place: its own vectors, and the old optimised form goes.
    auto other = make_tiny_model("other", "--no-token-types");
    fs::copy_file(other / "model.onnx", folder / "model.onnx", fs::copy_options::overwrite_existing);
    const auto other_plain = embed(other, std::nullopt);
    EXPECT_EQ(embed(folder, cache), other_plain);
    auto remade = optimized_files(cache);
    ASSERT_EQ(remade.size(), 1u);
    // Both tiny models agree with expected() to within the tolerance, so equal vectors say little
    // here. The changed file name is the clear sign that a new optimised form replaced the old
    // one.
    EXPECT_NE(remade, made);

    // A cache that cannot be written costs the start nothing but the time.
    auto blocked = scratch("blocked_cache");
    fs::remove_all(blocked);
    std::ofstream(blocked) << "a file where the folder would go";
    // The parent of this path is a regular file, so the cache folder cannot be created.
    EXPECT_EQ(embed(folder, blocked / "models"), other_plain);

    for (const auto& path : {folder, other, cache, blocked})
        fs::remove_all(path);
}

TEST(OptimizedModelCache, StandInModelGivesTheSameVectorsFromItsOptimisedForm) {
    fs::path folder = fs::path(VELMORA_SOURCE_DIR) / "resources/models/all-MiniLM-L6-v2";
    if (!fs::exists(folder / "model.onnx")) {
        folder = scratch("standin_cached");
        std::string command = VELMORA_SOURCE_DIR "/scripts/make_model_standin '" + folder.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    auto cache = scratch("standin_cache");
    // With the cache emptied, the second start has to build the optimised form and the third finds
    // it ready.
    fs::remove_all(cache);
    const auto plain = embed(folder, std::nullopt);
    EXPECT_EQ(embed(folder, cache), plain); // made and saved
    EXPECT_EQ(embed(folder, cache), plain); // mapped from the cache
    fs::remove_all(cache);
    fs::remove_all(scratch("standin_cached"));
}

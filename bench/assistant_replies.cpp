// Model replies and the generators' own work:
//  - the strict reply reader on a 1 MB reply of 2,000 suggested characters beside nlohmann::json::parse of
//    the same text in the same run, with the reader's heap peak against the text;
//  - the story text of the 500-node book (3.3 MB of HTML) and its heap peak;
//  - ai_generate_timeline against 200 stored events with a reply of 30 new ones from the fake local model
//    server: the command's whole time less the time of the same model call alone, and the embeddings per
//    second of its de-duplication (fake embedder);
//  - generate_book_cover with a 10 MB image: the process's peak resident memory during the command above its
//    size before, against the image (the image host runs in a child process, so only the command counts).
#include "app/command.hpp"
#include "assistant/active_provider.hpp"
#include "assistant/agent.hpp"
#include "assistant/commands.hpp"
#include "assistant/reply_reader.hpp"
#include "assistant/story_text.hpp"
#include "assistant/timeline_dedup.hpp"
#include "database/books.hpp"
#include "database/covers.hpp"
#include "fakes/fake_model_services.hpp"
#include "heap_counter.hpp"
#include "long_book.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Built once during static initialisation, so the loops time only the reading. Each record carries
// its index in the name and in the allies, and records after the first are preceded by a comma and
// a line break, so the text is one valid JSON array of 2,000 objects.
const std::string one_megabyte_reply = [] {
    std::string text = "[";
    for (int index = 0; index < 2000; ++index) {
        if (index)
            text += ",\n";
        const auto n = std::to_string(index);
        text +=
            R"({"type":"character_suggestion","name":"Character )" + n +
            R"(","role":"a keeper of the northern light, second of that name","description":"Seen on the quay at dawn, )"
            R"(mending nets and watching the boats come in; speaks little and remembers every ship.",)"
            R"("personality":"patient, wry, stubborn when it matters","goals":"to keep the lamp lit through the winter storms",)"
            R"("appearance":"tall, grey-bearded, a scar across the left hand","allies":"the harbour master, the ferryman )" +
            n + R"(","enemies":"the salvage crews who profit from wrecks"})";
    }
    return text + "]";
}();

void BM_StrictReaderVsNlohmann(benchmark::State& state) {
    double reader_ms = 0;
    double nlohmann_ms = 0;
    std::int64_t reader_peak = 0;
    for (auto _ : state) {
        // Lowering the peak to what is live now makes the later difference count only the growth
        // during the read. Without the reset a higher peak from earlier work would be reported as
        // the reader's.
        const auto before = live_bytes.load();
        peak_bytes.store(before);
        auto start = Clock::now();
        auto records = assistant::read_reply_list<assistant::SuggestedCharacter>(one_megabyte_reply);
        reader_ms += ms_since(start);
        // Taken before the nlohmann parse below, whose tree would otherwise raise the same peak.
        // The largest growth over the iterations is kept.
        reader_peak = std::max(reader_peak, peak_bytes.load() - before);
        // A reader that gave up early or dropped records would look fast, so the full count is
        // required. The check stands after the clock was read and adds nothing to the reader's
        // time.
        if (!records || records->size() != 2000) {
            state.SkipWithError("the reply did not read");
            return;
        }
        benchmark::DoNotOptimize(records);

        start = Clock::now();
        auto tree = nlohmann::json::parse(one_megabyte_reply);
        nlohmann_ms += ms_since(start);
        benchmark::DoNotOptimize(tree);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["text_MB"] = static_cast<double>(one_megabyte_reply.size()) / 1e6;
    state.counters["reader_ms"] = reader_ms / n;
    state.counters["nlohmann_ms"] = nlohmann_ms / n;
    // Both sums cover the same iterations, so their quotient needs no division by n. A value below
    // 1 means the strict reader was the faster.
    state.counters["reader_over_nlohmann"] = reader_ms / nlohmann_ms;
    state.counters["reader_peak_over_text"] =
        static_cast<double>(reader_peak) / static_cast<double>(one_megabyte_reply.size());
}
BENCHMARK(BM_StrictReaderVsNlohmann)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoryTextOfTheLongBook(benchmark::State& state) {
    auto& book = long_book();
    std::int64_t peak = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto before = live_bytes.load();
        peak_bytes.store(before);
        // The database itself is handed over here, with no guard held by the benchmark. The heap
        // growth covers everything allocated during the call, including the returned text, which
        // is still live when the peak is read.
        auto text = assistant::story_text(book.services().db, book.book);
        peak = std::max(peak, peak_bytes.load() - before);
        if (!text) {
            state.SkipWithError(text.error().message.c_str());
            return;
        }
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["text_KB"] = static_cast<double>(bytes) / 1e3;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_StoryTextOfTheLongBook)->Unit(benchmark::kMillisecond)->UseRealTime();

// The timeline command on a book of its own with 200 stored events; the model's reply holds 30 new ones.
class TimelineBook {
public:
    // Fills the database, scripts the model and points the provider settings at it. One guard is
    // held throughout, so the benchmark can lock the database only once construction has ended.
    TimelineBook() {
        assistant::register_assistant_commands(m_registry);
        auto guard = *m_services->db.lock();
        auto& conn = guard.conn();
        book = *ops::create_book(conn, "The Timeline", std::nullopt, "fiction");
        for (int index = 0; index < 20; ++index)
            (void)*ops::create_node(conn, book, std::nullopt, "chapter", "Chapter " + std::to_string(index), index,
                                    std::nullopt, std::nullopt, "<p>The keeper climbed the stairs again.</p>");
        for (int index = 0; index < 10; ++index)
            (void)*ops::create_node(conn, book, std::nullopt, "character", "Keeper " + std::to_string(index), index,
                                    std::nullopt, std::nullopt, std::nullopt);
        for (int index = 0; index < 200; ++index)
            (void)*ops::create_timeline_event(conn, book, "Stored event number " + std::to_string(index),
                                              "Year " + std::to_string(index), index);
        // Creating an event gave it only a title, a date and a position, so descriptions are added
        // in a second pass. The ids come from reading the list back, and reaching each of the 200
        // events once relies on the list keeping its order between reads.
        for (int index = 0; index < 200; ++index) {
            auto events = *ops::get_timeline_events(conn, book);
            (void)ops::set_timeline_event_description(conn, events[static_cast<std::size_t>(index)].id,
                                                      "The lamp failed in the storm of year " + std::to_string(index));
        }
        std::string reply = "[";
        for (int index = 0; index < 30; ++index) {
            if (index)
                reply += ",";
            const auto n = std::to_string(index);
            // Character names run through Keeper 0 to Keeper 9, the character nodes created above:
            // event 23 names Keeper 3. Titles and descriptions differ from the stored ones,
            // because the benchmark needs all 30 to survive de-duplication.
            reply += R"({"title":"Fresh happening )" + n + R"( at the quay","date":"Day )" + n +
                     R"(","description":"A boat )" + n + R"( arrives with letters","characters":[{"name":"Keeper )" +
                     std::to_string(index % 10) + R"(","awareness_level":"present"}]})";
        }
        // Kept as a member as well as given to the model, so the de-duplication timed alone works
        // on the same text as the command.
        m_reply = reply + "]";
        model.reply_with({m_reply});
        // The base address is known only from the running fake, so the settings row is written
        // here, after the model member has been constructed.
        const auto config = json::compact({{"type", "Ollama"}, {"base_url", model.base()}, {"model", "m"}});
        (void)conn.run("INSERT INTO llm_settings (id, provider_type, config) VALUES (1, 'ollama', ?1)", config);
    }

    app::Services& services() { return m_services.get(); }
    // Dereferences the lookup directly, which holds because the constructor registers the
    // assistant commands before anything can call this.
    const app::CommandBody& body() const { return *m_registry.find("ai_generate_timeline"); }
    const std::string& reply() const { return m_reply; }

    std::string book;
    // Declared before the services, so it is constructed before them and would be destroyed after
    // them.
    testing::FakeOllama model;

private:
    testing::TestServices m_services;
    app::CommandRegistry m_registry;
    std::string m_reply;
};

// Each iteration runs the command, then asks the model alone for the same reply, and removes the stored
// events again (not timed) so every run stores its 30 events.
void BM_GenerateTimelineOwnWork(benchmark::State& state) {
    // The framework may call this function several times while it settles on an iteration count.
    // The static pointer makes the costly setup happen once, and as it is not deleted, no teardown
    // runs at exit.
    static TimelineBook* timeline = new TimelineBook();
    auto& services = timeline->services();
    const app::Args args("ai_generate_timeline", json::ordered{{"bookId", timeline->book}});
    double command_ms = 0;
    double model_ms = 0;
    double dedup_ms = 0;
    std::size_t embeddings = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        app::CommandContext ctx{args, services, 0};
        auto stored = timeline->body()(ctx);
        command_ms += ms_since(start);
        // Anything but 30 stored events means the command did a different amount of work, so the
        // run is skipped. When the command itself succeeded, the message shown is its JSON answer.
        if (!stored || json::parse(*stored)->size() != 30) {
            state.SkipWithError(stored ? stored->c_str() : stored.error().message.c_str());
            return;
        }

        // The clock starts before the provider is looked up, so that cost counts as part of the
        // model call and is subtracted from the command's own work.
        start = Clock::now();
        auto provider = assistant::active_provider(services, providers::CloudEndpoint::Chat);
        auto reply = provider->provider->generate({"prompt", {}}, assistant::agent_generation_settings);
        model_ms += ms_since(start);
        benchmark::DoNotOptimize(reply);

        state.PauseTiming();
        std::vector<database::TimelineEvent> existing;
        {
            auto guard = *services.db.lock();
            const auto events = *json::parse(*stored);
            for (const auto& event : events)
                (void)ops::delete_timeline_event(guard.conn(), event["id"].get<std::string>());
            // Read after the deletions, so it holds the 200 original events again and the next
            // iteration starts from the same book.
            existing = *ops::get_timeline_events(guard.conn(), timeline->book);
        }
        // The framework's own time also includes the separate model call above and the
        // de-duplication below. The command's cost is therefore to be read from the counters.
        state.ResumeTiming();

        // The de-duplication alone, for the embedding rate: 200 stored and 30 generated events.
        auto generated = assistant::read_reply_list<assistant::GeneratedEvent>(timeline->reply());
        // The reply has already been parsed, so only building the de-duplicator and filtering are
        // timed.
        start = Clock::now();
        assistant::TimelineDedup dedup(existing, services.embedding_service);
        auto kept = dedup.keep_new(std::move(*generated));
        dedup_ms += ms_since(start);
        // Counts one embedding for each event, 200 + 30 = 230. The 30 is written out because the
        // generated list has been moved from by now.
        embeddings = existing.size() + 30;
        benchmark::DoNotOptimize(kept);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["command_ms"] = command_ms / n;
    state.counters["model_call_ms"] = model_ms / n;
    state.counters["own_work_ms"] = (command_ms - model_ms) / n;
    // The count belongs to one iteration, so it is divided by the mean time in seconds. With 4
    // iterations and 400 ms in total, that is 230 / 0.1 = 2,300 per second.
    state.counters["embeddings_per_s"] = static_cast<double>(embeddings) / (dedup_ms / n / 1e3);
}
// Real time matters because the command waits for a model server, and waiting does not show in
// this thread's CPU time.
BENCHMARK(BM_GenerateTimelineOwnWork)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr std::size_t image_size = 10'000'000;

// The key must include the colon. For "VmRSS:   20000 kB" the rest of the line is parsed up to the
// unit, giving 20000 * 1024 = 20,480,000 bytes. A key that is not found gives 0.
std::size_t resident(std::string_view key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key))
            return std::stoull(line.substr(key.size())) * 1024;
    return 0;
}

// The cloud image service with a 10 MB image, in a child process; its port comes back through a pipe.
struct ImageHost {
    // Stays -1 when the pipe fails, and fork also returns -1 on failure. The destructor acts only
    // on a positive value, since kill with -1 would signal every process it may reach.
    pid_t pid = -1;
    int port = 0;

    ImageHost() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            velmora::testing::FakeCloud cloud;
            cloud.accept_token("bench");
            // A PNG's signature first: only bytes that start like an image are stored.
            std::string png = "\x89PNG\r\n\x1a\n";
            // Fills up to exactly 10,000,000 bytes, signature included, which is the size the
            // stored cover is checked against.
            png.resize(image_size, '\x89');
            velmora::testing::Reply image = velmora::testing::Reply::text(png);
            image.content_type = "image/png";
            cloud.script("GET", "/files/cover.png", {image});
            cloud.image_reply(velmora::testing::FakeCloud::ImageReply::Url, "cover.png");
            int served_port = cloud.port();
            (void)!write(fds[1], &served_port, sizeof served_port);
            close(fds[1]);
            // The fake cloud lives on this stack frame, so the child must stay here to keep
            // serving. Leaving by _exit keeps it from running the parent's benchmarks or exit
            // handlers.
            pause(); // until the parent ends it
            _exit(0);
        }
        // The parent must drop its copy of the write end. Otherwise the read below would wait
        // forever if the child died before sending its port, instead of seeing end of file and
        // leaving the port at 0.
        close(fds[1]);
        if (read(fds[0], &port, sizeof port) != sizeof port)
            port = 0;
        close(fds[0]);
    }
    ~ImageHost() {
        if (pid > 0) {
            // The signal has to come first, because the child sleeps until one arrives and waiting
            // for it would block. The wait then reaps it.
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

void BM_BookCoverOf10MB(benchmark::State& state) {
    ImageHost host; // forked before this process starts any thread
    if (host.port == 0) {
        state.SkipWithError("the image host did not start");
        return;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(host.port);
    auto endpoints = velmora::testing::closed_endpoints();
    endpoints.cloud = base;
    velmora::testing::TestServices services{{.endpoints = endpoints}};
    // Must equal the token the child's cloud was told to accept.
    services->auth->set_jwt("bench");
    services->allow_loopback_fetch = true; // the image host is a loopback fake
    velmora::app::CommandRegistry registry;
    velmora::assistant::register_assistant_commands(registry);
    std::string book;
    {
        // The guard ends with this block, so the lock is free when the command needs the database.
        auto db = services->db.lock();
        book = velmora::database::operations::create_book(db->conn(), "Bench", std::nullopt, "fiction").value();
    }
    const velmora::json::ordered args{{"bookId", book}, {"prompt", "Waves"}, {"style", "Oil"}};

    double worst_ratio = 0;
    for (auto _ : state) {
        { std::ofstream("/proc/self/clear_refs") << "5"; } // resets the peak to the current size
        const auto before = resident("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        velmora::app::Args parsed{"generate_book_cover", args};
        velmora::app::CommandContext ctx{parsed, services.get(), 0};
        auto answer = (*registry.find("generate_book_cover"))(ctx);
        // The benchmark uses manual time, so each iteration has to report its own. Resetting the
        // peak and reading the process status stay outside it.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!answer) {
            state.SkipWithError(answer.error().message.c_str());
            return;
        }
        const auto peak = resident("VmHWM:");
        // The values are unsigned, so the smaller one is subtracted to give 0 instead of wrapping
        // when the peak reads below the starting size. From 50 MB to a peak of 85 MB gives 3.5.
        // The worst run counts, since later ones may reuse memory the process already holds.
        worst_ratio = std::max(worst_ratio, static_cast<double>(peak - std::min(peak, before)) / image_size);
    }
    auto db = services->db.lock();
    auto cover = velmora::database::operations::get_book_cover(db->conn(), book);
    // Each dereference depends on the test before it: the query succeeded, a cover exists, it has
    // image data. All iterations write to the same book, so this checks the cover left by the last
    // one.
    if (!cover || !*cover || !(*cover)->image_data || (*cover)->image_data->size() != image_size)
        state.SkipWithError("the cover was not stored whole");
    state.counters["peak_over_image"] = worst_ratio;
    state.counters["image_MB"] = image_size / 1e6;
}

} // namespace

// The fixed count spares the trial runs used to choose one, each of which would fork another image
// host.
BENCHMARK(BM_BookCoverOf10MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

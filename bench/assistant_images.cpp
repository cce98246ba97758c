// A generated cover of 10 MB on its way from the image host into the database: the command's wall time and
// the process's peak resident memory above its size before the call, against the image's size. The image
// host runs in a child process so that only the command's own memory is counted.
#include "assistant/commands.hpp"
#include "database/books.hpp"
#include "database/covers.hpp"
#include "fakes/fake_model_services.hpp"
#include "fakes/test_services.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora;

namespace {

constexpr std::size_t image_size = 10'000'000;

std::size_t resident(std::string_view key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key))
            return std::stoull(line.substr(key.size())) * 1024;
    return 0;
}

// The cloud image service with a 10 MB image, in a child process; its port comes back through a pipe.
struct ImageHost {
    pid_t pid = -1;
    int port = 0;

    ImageHost() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            testing::FakeCloud cloud;
            cloud.accept_token("bench");
            testing::Reply image = testing::Reply::text(std::string(image_size, '\x89'));
            image.content_type = "image/png";
            cloud.script("GET", "/files/cover.png", {image});
            cloud.image_reply(testing::FakeCloud::ImageReply::Url, "cover.png");
            int served_port = cloud.port();
            (void)!write(fds[1], &served_port, sizeof served_port);
            close(fds[1]);
            pause(); // until the parent ends it
            _exit(0);
        }
        close(fds[1]);
        if (read(fds[0], &port, sizeof port) != sizeof port)
            port = 0;
        close(fds[0]);
    }
    ~ImageHost() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

void BookCoverOf10MB(benchmark::State& state) {
    ImageHost host; // forked before this process starts any thread
    if (host.port == 0) {
        state.SkipWithError("the image host did not start");
        return;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(host.port);
    auto endpoints = testing::closed_endpoints();
    endpoints.cloud = base;
    testing::TestServices services{{.endpoints = endpoints}};
    services->auth->set_jwt("bench");
    app::CommandRegistry registry;
    assistant::register_assistant_commands(registry);
    std::string book;
    {
        auto db = services->db.lock();
        book = database::operations::create_book(db->conn(), "Bench", std::nullopt, "fiction").value();
    }
    const json::ordered args{{"bookId", book}, {"prompt", "Waves"}, {"style", "Oil"}};

    double worst_ratio = 0;
    for (auto _ : state) {
        { std::ofstream("/proc/self/clear_refs") << "5"; } // resets the peak to the current size
        const auto before = resident("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        app::Args parsed{"generate_book_cover", args};
        app::CommandContext ctx{parsed, services.get(), 0};
        auto answer = (*registry.find("generate_book_cover"))(ctx);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!answer) {
            state.SkipWithError(answer.error().message.c_str());
            return;
        }
        const auto peak = resident("VmHWM:");
        worst_ratio = std::max(worst_ratio, static_cast<double>(peak - std::min(peak, before)) / image_size);
    }
    auto db = services->db.lock();
    auto cover = database::operations::get_book_cover(db->conn(), book);
    if (!cover || !*cover || !(*cover)->image_data || (*cover)->image_data->size() != image_size)
        state.SkipWithError("the cover was not stored whole");
    state.counters["peak_over_image"] = worst_ratio;
    state.counters["image_MB"] = image_size / 1e6;
}

} // namespace

BENCHMARK(BookCoverOf10MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

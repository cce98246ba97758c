// velmora-fakes: the loopback fakes of outside services as a process of their own, for scripts and
// browser tests that drive the test host. A test tool only; never installed.
//
//   velmora-fakes [NAME …]          (default: every fake of fake_catalogue.cpp, in its order)
//
// Each fake listens on a free 127.0.0.1 port. Once all listen, one line per fake is printed and flushed:
//   NAME http://127.0.0.1:PORT
// and the standard output is closed (a reader knows the list is complete at its end); then the fakes serve until
// SIGTERM or SIGINT, or until the process that started this one ends. Scripts drive each fake through its control
// routes (fake_service.hpp, fake_model_services.hpp).
#include "fakes/fake_catalogue.hpp"

#include <csignal>
#include <cstdio>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <vector>

using namespace velmora::testing;

int main(int argc, char** argv) {
    // Block the stop signals before any server thread starts, so only sigwait below takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A script that dies without stopping us must not leave fakes listening.
    prctl(PR_SET_PDEATHSIG, SIGTERM);

    std::vector<const FakeEntry*> chosen;
    for (int i = 1; i < argc; ++i) {
        auto* entry = find_fake(argv[i]);
        if (!entry) {
            std::fprintf(stderr, "velmora-fakes: no fake named \"%s\"; known:", argv[i]);
            for (auto& known : fake_catalogue())
                std::fprintf(stderr, " %.*s", int(known.name.size()), known.name.data());
            std::fprintf(stderr, "\n");
            return 2;
        }
        chosen.push_back(entry);
    }
    if (chosen.empty())
        for (auto& entry : fake_catalogue())
            chosen.push_back(&entry);

    std::vector<std::unique_ptr<FakeService>> fakes;
    for (auto* entry : chosen) {
        fakes.push_back(entry->make());
        fakes.back()->open_control_routes();
    }
    for (std::size_t i = 0; i < fakes.size(); ++i)
        std::printf("%.*s %s\n", int(chosen[i]->name.size()), chosen[i]->name.data(), fakes[i]->base().c_str());
    // Closing the output tells a reader that the list is complete.
    std::fclose(stdout);

    int signal = 0;
    sigwait(&stop_signals, &signal);
    fakes.clear(); // each fake releases held replies and stops its server
    return 0;
}

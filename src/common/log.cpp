/*
 * Turns a comma-separated filter into a list of level directives and sends messages to standard
 * error through one shared spdlog logger. The text from the environment goes through init to
 * init_with_filter, which parses without the lock and then swaps the list in under the exclusive
 * lock, while enabled and write read the same state under shared locks. Only enabled applies the
 * filter, so callers ask it before write, as the header's templates do. A write before any setup
 * runs init itself.
 */
#include "common/log.hpp"

#include "common/unicode.hpp"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <utility>
#include <vector>

namespace velmora::log {
namespace {

struct Directive {
    std::string target; // empty: the default for every target
    Level level;
};

struct Filter {
    // The front entry is the default with an empty target; enabled starts from it, so the list
    // must never be empty.
    std::vector<Directive> directives{{"", Level::Error}};
    std::shared_ptr<spdlog::logger> logger;
};

std::shared_mutex g_mutex;
Filter g_filter;

bool parse_level(std::string_view text, Level& out) {
    static const std::pair<std::string_view, Level> names[] = {
        {"off", Level::Off},   {"error", Level::Error}, {"warn", Level::Warn},
        {"info", Level::Info}, {"debug", Level::Debug}, {"trace", Level::Trace},
    };
    for (auto& [name, level] : names) {
        if (text == name) {
            out = level;
            return true;
        }
    }
    return false;
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
    case Level::Error:
        return spdlog::level::err;
    case Level::Warn:
        return spdlog::level::warn;
    case Level::Info:
        return spdlog::level::info;
    case Level::Debug:
        return spdlog::level::debug;
    case Level::Trace:
        return spdlog::level::trace;
    case Level::Off:
        break;
    }
    return spdlog::level::off;
}

} // namespace

void init_with_filter(std::string_view filter) {
    std::vector<Directive> directives{{"", Level::Error}};
    std::size_t start = 0;
    while (start <= filter.size()) {
        auto end = filter.find(',', start);
        if (end == std::string_view::npos)
            end = filter.size();
        auto item = unicode::trim_white_space(filter.substr(start, end - start));
        start = end + 1;
        if (item.empty())
            continue;
        Level level;
        auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            // A bare level overwrites the default, so in "warn,debug" the last one, debug, wins.
            if (parse_level(item, level))
                directives.front().level = level;
            else // a bare target switches everything on for it
                directives.push_back({std::string(item), Level::Trace});
        } else if (parse_level(unicode::trim_white_space(item.substr(eq + 1)), level)) {
            directives.push_back({std::string(unicode::trim_white_space(item.substr(0, eq))), level});
        }
    }

    // Parsing is done by now, so readers wait only for the swap; a repeated call replaces the
    // directives but keeps the existing logger.
    std::unique_lock lock(g_mutex);
    g_filter.directives = std::move(directives);
    if (!g_filter.logger) {
        g_filter.logger =
            std::make_shared<spdlog::logger>("velmora", std::make_shared<spdlog::sinks::stderr_sink_mt>());
        // The bracket opened here is closed by the "{}] {}" format in write, which puts the target
        // inside it.
        g_filter.logger->set_pattern("[%Y-%m-%dT%H:%M:%S.%eZ %l %v", spdlog::pattern_time_type::utc);
        // spdlog lets everything through, which leaves the decision to enabled.
        g_filter.logger->set_level(spdlog::level::trace);
    }
}

void init() {
    const char* env = std::getenv("VELMORA_LOG");
    init_with_filter(env ? env : "");
}

bool enabled(std::string_view target, Level level) {
    std::shared_lock lock(g_mutex);
    const Directive* best = &g_filter.directives.front();
    for (auto& d : g_filter.directives) {
        // Strictly longer is required, so of two directives for the same target the first wins.
        // The match is on plain characters, not on whole path parts.
        if (!d.target.empty() && target.starts_with(d.target) && d.target.size() > best->target.size())
            best = &d;
    }
    return level != Level::Off && level <= best->level;
}

void write(std::string_view target, Level level, std::string_view message) {
    std::shared_lock lock(g_mutex);
    auto logger = g_filter.logger;
    // init takes the exclusive lock on this mutex, so holding the shared one across that call
    // would deadlock.
    lock.unlock();
    if (!logger) {
        init();
        std::shared_lock again(g_mutex);
        logger = g_filter.logger;
    }
    logger->log(to_spdlog(level), "{}] {}", target, message);
}

} // namespace velmora::log

// One logger for the whole backend: levels, a module path as target, standard error as output.
// The filter comes from VELMORA_LOG: comma-separated directives, each a level ("debug") or a
// target prefix with a level ("velmora_lib::database=info"); the longest matching prefix wins.
// When the variable is unset only errors are written.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <fmt/format.h>
#include <string>
#include <string_view>

namespace velmora::log {

enum class Level { Off, Error, Warn, Info, Debug, Trace };

// Every target starts with this name, so one filter directive reaches the whole backend.
inline constexpr std::string_view root_target = "velmora_lib";

// A module path below the root, as a template argument: target<"database::seed">.
template<std::size_t N>
struct ModulePath {
    consteval ModulePath(const char (&text)[N]) { std::copy_n(text, N, chars.begin()); }
    std::array<char, N> chars{};
};

namespace detail {
template<ModulePath path>
inline constexpr auto target_chars = [] {
    constexpr std::size_t length = path.chars.size() - 1;
    std::array<char, root_target.size() + 2 + length> out{};
    auto end = std::copy(root_target.begin(), root_target.end(), out.begin());
    end = std::copy_n("::", 2, end);
    std::copy_n(path.chars.begin(), length, end);
    return out;
}();
} // namespace detail

// "velmora_lib::" + path, made at compile time.
template<ModulePath path>
inline constexpr std::string_view target{detail::target_chars<path>.data(), detail::target_chars<path>.size()};

// Reads VELMORA_LOG (or the given filter text) and sets up the standard-error sink. Safe to call again.
void init();
void init_with_filter(std::string_view filter);

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

template<class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(target, Level::Error))
        write(target, Level::Error, fmt::format(format, std::forward<Args>(args)...));
}
template<class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(target, Level::Warn))
        write(target, Level::Warn, fmt::format(format, std::forward<Args>(args)...));
}
template<class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(target, Level::Info))
        write(target, Level::Info, fmt::format(format, std::forward<Args>(args)...));
}
template<class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(target, Level::Debug))
        write(target, Level::Debug, fmt::format(format, std::forward<Args>(args)...));
}

} // namespace velmora::log

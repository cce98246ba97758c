// The backend's crash reports: a small client of the collector's envelope protocol. A fatal error is
// recorded as one crash event (message, release, operating-system and device context, the stack and
// the loaded modules) and sent at once, waiting at most the shutdown timeout of 2 seconds, because the
// process ends right after. With an empty address (the build's default) nothing is ever sent.
#pragma once

#include "common/result.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {

// https://<public key>@<host>/<project id>; the key is 32 lower-case hexadecimal digits.
struct Dsn {
    std::string scheme;
    std::string public_key;
    std::string host; // with its port, if any
    std::string project_id;

    std::string envelope_url() const;
};

Result<Dsn> parse_dsn(std::string_view text);

// "velmora@<version>", formed once and kept for the life of the process.
const std::string& release_name();

class CrashReporter {
public:
    static constexpr std::chrono::milliseconds shutdown_timeout{2000};

    // Binds the process-wide client. An empty or unreadable address leaves it off.
    static CrashReporter& start(std::string_view dsn);
    static CrashReporter& instance();

    bool enabled() const { return m_dsn.has_value(); }

    // Records a fatal error as a crash event and sends it; returns once sent, refused or timed out.
    // Returns whether the collector accepted it.
    bool capture_fatal(std::string_view message);

    // The envelope that capture_fatal sends (exposed for inspection in tests).
    std::string build_envelope(std::string_view message) const;

private:
    explicit CrashReporter(std::optional<Dsn> dsn) : m_dsn(std::move(dsn)) {}

    std::optional<Dsn> m_dsn;
};

} // namespace velmora::shell

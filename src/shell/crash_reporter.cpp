/*
 * Turns a fatal message into one crash event and posts it to the collector while the process is
 * still alive. start() parses the address and stores the process-wide reporter in slot();
 * instance() reads that slot and creates a switched-off reporter when it is empty. capture_fatal()
 * then builds the envelope, adding the stack and the loaded modules as they are at that moment,
 * and sends it in one blocking request. The stack is that of the calling thread, so the capture
 * belongs on the thread that failed.
 */
#include "shell/crash_reporter.hpp"

#include "build_config.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/utc_time.hpp"
#include "common/uuid.hpp"

#include <execinfo.h>
#include <fmt/format.h>
#include <link.h>
#include <sys/utsname.h>
#include <time.h>

namespace velmora::shell {

namespace {

// True for empty text as well, so parse_dsn checks the key's length separately.
bool is_lower_hex(std::string_view text) {
    return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string hex_address(std::uintptr_t address) {
    return fmt::format("0x{:x}", address);
}

// The loaded modules, so the collector can symbolicate the stack.
json::ordered loaded_images() {
    json::ordered images = json::ordered::array();
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            // Start values that a loadable segment replaces; a module with none keeps high at 0
            // and is skipped below. With base 0x1000, a segment at 0x0 of size 0x500 and one at
            // 0x1000 of size 0x200 give low 0x1000, high 0x2200 and a reported size of 0x1200, the
            // gap included.
            std::uintptr_t low = UINTPTR_MAX, high = 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& header = info->dlpi_phdr[i];
                if (header.p_type != PT_LOAD)
                    continue;
                low = std::min<std::uintptr_t>(low, info->dlpi_addr + header.p_vaddr);
                high = std::max<std::uintptr_t>(high, info->dlpi_addr + header.p_vaddr + header.p_memsz);
            }
            if (high <= low)
                return 0;
            // The main program is listed with an empty name, so its path is read from /proc;
            // readlink adds no terminator, hence the explicit length.
            std::string file = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : "";
            if (file.empty()) {
                char path[4096];
                auto n = ::readlink("/proc/self/exe", path, sizeof path - 1);
                file = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "velmora";
            }
            static_cast<json::ordered*>(out)->push_back(
                {{"type", "elf"}, {"code_file", file}, {"image_addr", hex_address(low)}, {"image_size", high - low}});
            // A non-zero result would end the walk before the remaining modules.
            return 0;
        },
        &images);
    return images;
}

// The calling thread's stack, outermost frame first as the protocol orders frames.
json::ordered stack_frames() {
    void* addresses[64];
    // backtrace lists the innermost frame first and stops at 64, so a deeper stack loses its
    // outermost frames.
    int count = ::backtrace(addresses, 64);
    json::ordered frames = json::ordered::array();
    for (int i = count - 1; i >= 0; --i)
        frames.push_back({{"instruction_addr", hex_address(reinterpret_cast<std::uintptr_t>(addresses[i]))}});
    return frames;
}

std::optional<CrashReporter*>& slot() {
    static std::optional<CrashReporter*> reporter;
    return reporter;
}

} // namespace

std::string Dsn::envelope_url() const {
    return fmt::format("{}://{}/api/{}/envelope/", scheme, host, project_id);
}

Result<Dsn> parse_dsn(std::string_view text) {
    auto invalid = [] { return fail(ErrorCode::Validation, "Invalid crash-report address"); };
    Dsn dsn;
    auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos)
        return invalid();
    dsn.scheme = std::string(text.substr(0, scheme_end));
    if (dsn.scheme != "https" && dsn.scheme != "http")
        return invalid();
    auto rest = text.substr(scheme_end + 3);
    auto at = rest.find('@');
    // The last slash, so a longer path lands in the host and is rejected below: key@host/a/42
    // gives the host "host/a".
    auto slash = rest.rfind('/');
    if (at == std::string_view::npos || slash == std::string_view::npos || slash < at)
        return invalid();
    dsn.public_key = std::string(rest.substr(0, at));
    dsn.host = std::string(rest.substr(at + 1, slash - at - 1));
    dsn.project_id = std::string(rest.substr(slash + 1));
    if (dsn.public_key.size() != 32 || !is_lower_hex(dsn.public_key) || dsn.host.empty() ||
        dsn.host.find('/') != std::string::npos || dsn.project_id.empty() ||
        dsn.project_id.find_first_not_of("0123456789") != std::string::npos)
        return invalid();
    return dsn;
}

const std::string& release_name() {
    static const std::string name = fmt::format("{}@{}", "velmora", build::version);
    return name;
}

CrashReporter& CrashReporter::start(std::string_view dsn_text) {
    std::optional<Dsn> dsn;
    // An empty address turns reports off silently, an unreadable one also leaves a log line.
    if (!dsn_text.empty()) {
        auto parsed = parse_dsn(dsn_text);
        if (parsed)
            dsn = std::move(*parsed);
        else
            log::error(log::root_target, "crash reports are off: {}", parsed.error().message);
    }
    // Never freed: the client lives as long as the process, as fatal paths may run during exit.
    auto* reporter = new CrashReporter(std::move(dsn));
    // A second start replaces the reporter that instance() finds; references to the earlier one
    // stay valid.
    slot() = reporter;
    return *reporter;
}

CrashReporter& CrashReporter::instance() {
    if (!slot())
        return start("");
    return **slot();
}

std::string CrashReporter::build_envelope(std::string_view message) const {
    std::string event_id = new_uuid_v4();
    // The 36-character UUID becomes 32 hexadecimal digits; the same id goes into the event and the
    // envelope header.
    std::erase(event_id, '-');
    utsname system{};
    ::uname(&system);
    const char* environment = std::getenv("VELMORA_CRASH_ENVIRONMENT");

    json::ordered event;
    event["event_id"] = event_id;
    event["timestamp"] = utc_text(std::chrono::system_clock::now(), UtcStyle::Milliseconds);
    event["platform"] = "native";
    event["level"] = "fatal";
    event["release"] = release_name();
    event["environment"] = environment && *environment ? environment : "production";
    event["exception"]["values"] = json::ordered::array({{{"type", "Fatal"},
                                                          {"value", std::string(message)},
                                                          {"mechanism", {{"type", "fatal"}, {"handled", false}}},
                                                          {"stacktrace", {{"frames", stack_frames()}}}}});
    event["contexts"]["os"] = {
        {"name", system.sysname}, {"version", system.release}, {"kernel_version", system.version}};
    event["contexts"]["device"] = {{"arch", system.machine}};
    event["debug_meta"]["images"] = loaded_images();

    // Invalid UTF-8 in a message must not lose the report.
    std::string payload = json::compact(event);
    json::ordered header;
    header["event_id"] = event_id;
    header["sent_at"] = utc_text(std::chrono::system_clock::now(), UtcStyle::Milliseconds);
    // Without an address the envelope can still be built, only its header lacks the dsn.
    if (m_dsn)
        header["dsn"] = fmt::format("{}://{}@{}/{}", m_dsn->scheme, m_dsn->public_key, m_dsn->host, m_dsn->project_id);
    // The length is the payload's size in bytes, without the newline added after it, so the
    // payload has to be serialised first.
    json::ordered item{{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
    return json::compact(header) + "\n" + json::compact(item) + "\n" + payload + "\n";
}

bool CrashReporter::capture_fatal(std::string_view message) {
    if (!m_dsn)
        return false;
    http::Request request;
    request.method = http::Method::Post;
    request.url = m_dsn->envelope_url();
    request.headers = {
        {"Content-Type", "application/x-sentry-envelope"},
        {"X-Sentry-Auth",
         fmt::format("Sentry sentry_version=7, sentry_client=velmora/{}, sentry_key={}", build::version,
                     m_dsn->public_key),
         true},
    };
    request.body = build_envelope(message);
    request.time_limit = shutdown_timeout;
    auto reply = http::Client().send(request);
    // False covers a failed or timed-out request as well as an answer that is not a success.
    return reply && reply->success();
}

} // namespace velmora::shell

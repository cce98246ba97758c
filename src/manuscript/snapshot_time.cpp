/*
 * Turns the database's time text into milliseconds since the Unix epoch. It checks the shape
 * first, then the ranges of the fields, and does the calendar arithmetic only once both hold.
 */
#include "manuscript/snapshot_time.hpp"

#include <charconv>
#include <chrono>
#include <fmt/format.h>

namespace velmora::manuscript {

namespace {

// Reads exactly `width` decimal digits at `pos`.
bool read_digits(std::string_view text, std::size_t pos, std::size_t width, int& out) {
    if (pos + width > text.size())
        return false;
    // from_chars alone would take a minus sign or stop early without an error, so "-5" and "1x"
    // have to be refused here.
    for (std::size_t i = pos; i < pos + width; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return std::from_chars(text.data() + pos, text.data() + pos + width, out).ec == std::errc{};
}

} // namespace

Result<std::int64_t> database_time_to_ms(std::string_view text) {
    using namespace std::chrono;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The length test comes first because it keeps the fixed indexes after it in range.
    bool shaped = text.size() == 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ' && text[13] == ':' &&
                  text[16] == ':' && read_digits(text, 0, 4, y) && read_digits(text, 5, 2, mo) &&
                  read_digits(text, 8, 2, d) && read_digits(text, 11, 2, h) && read_digits(text, 14, 2, mi) &&
                  read_digits(text, 17, 2, s);
    year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // date.ok() refuses days the calendar lacks, such as 2025-02-30.
    if (!shaped || !date.ok() || h > 23 || mi > 59 || s > 59)
        return fail(ErrorCode::Validation, fmt::format("Invalid snapshot time: {}", text));
    // For example, "1970-01-02 00:00:01" is 86401 seconds, returned as 86401000.
    auto time = sys_days(date) + hours(h) + minutes(mi) + seconds(s);
    return duration_cast<milliseconds>(time.time_since_epoch()).count();
}

} // namespace velmora::manuscript

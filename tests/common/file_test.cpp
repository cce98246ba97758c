/*
 * Exercises the file reader, the owning file descriptor and the UTC formatter against the real
 * operating system. Files, a fifo and a pipe are created for the purpose, and errors are compared
 * by their errno or by the reader's own codes.
 */
#include "common/file.hpp"
#include "common/utc_time.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;

TEST(File, ReadsWholeFilesAndReportsTheErrno) {
    // The process id in the name keeps test processes running side by side out of each other's
    // files.
    auto dir = std::filesystem::temp_directory_path() / ("velmora-file-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string big(200 * 1024 + 7, 'x'); // more than one read
    // A zero byte inside the data shows that contents are carried by length and not cut as a C
    // string.
    big[100] = '\0';
    std::ofstream(dir / "big", std::ios::binary) << big;
    std::ofstream(dir / "empty").close();

    EXPECT_EQ(read_whole_file(dir / "big"), big);
    EXPECT_EQ(read_whole_file(dir / "empty"), "");
    EXPECT_EQ(read_whole_file(dir / "absent").error(), ENOENT);
    EXPECT_EQ(read_whole_file(dir).error(), EISDIR);
    // The limit is inclusive: a file of exactly that size is read, and a limit one byte lower
    // refuses it.
    EXPECT_EQ(read_whole_file(dir / "big", big.size()), big);
    EXPECT_EQ(read_whole_file(dir / "big", big.size() - 1).error(), file_too_large);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(read_whole_file(dir / "fifo").error(), not_regular_file); // at once, with no writer
    EXPECT_EQ(os_error_text(not_regular_file), "not a regular file (a pipe, socket or device cannot be read)");
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    std::filesystem::remove_all(dir);
}

TEST(File, DescriptorClosesOnceAndMoves) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FileDescriptor read_end(fds[0]);
    {
        FileDescriptor write_end(fds[1]);
        FileDescriptor moved(std::move(write_end));
        // The move empties the source, so the two destructors cannot close the same number twice.
        EXPECT_FALSE(write_end.is_open());
        EXPECT_EQ(moved.close(), 0);
        EXPECT_FALSE(moved.is_open());
    }
    char c;
    // A pipe reports end of file only when no write end is open; a leaked one would make this read
    // block.
    EXPECT_EQ(::read(read_end.get(), &c, 1), 0); // the write end is closed: end of file
}

TEST(UtcText, BothStyles) {
    using namespace std::chrono;
    auto at = sys_days(year{2026} / 12 / 17) + hours(9) + minutes(5) + seconds(7);
    EXPECT_EQ(utc_text(at, UtcStyle::Rfc3339), "2026-12-17T09:05:07+00:00");
    // Rfc3339 drops trailing zeros from the fraction and omits it when it is zero, so 500 ms is
    // `.5`. The other style keeps three digits and cuts the rest: 45678 microseconds give `.045`,
    // not `.046`.
    EXPECT_EQ(utc_text(at + milliseconds(500), UtcStyle::Rfc3339), "2026-12-17T09:05:07.5+00:00");
    EXPECT_EQ(utc_text(at + nanoseconds(120), UtcStyle::Rfc3339), "2026-12-17T09:05:07.00000012+00:00");
    EXPECT_EQ(utc_text(at, UtcStyle::Milliseconds), "2026-12-17T09:05:07.000Z");
    EXPECT_EQ(utc_text(at + microseconds(45678), UtcStyle::Milliseconds), "2026-12-17T09:05:07.045Z");
}

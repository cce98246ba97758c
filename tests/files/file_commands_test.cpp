/*
 * Each test runs file commands by name through a command harness and checks the JSON reply or the
 * exact error text. A scripted dialog service stands in for the user, and a scratch directory
 * holds the files to read and write. The usual path is to prepare files with put, run the command
 * with call, then look at the disk with slurp and entries, so a failed command is judged by what
 * it left behind as well as by its message. The test that lowers the process's file-size limit has
 * to put it back before it checks anything.
 */
#include "app/dispatcher.hpp"
#include "common/file.hpp"
#include "common/json.hpp"
#include "fakes/test_services.hpp"
#include "files/command_harness.hpp"
#include "files/dialog_service.hpp"
#include "files/file_commands.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// Answers dialogs from a script and records what each dialog was asked to show.
class ScriptedDialogs final : public files::DialogService {
public:
    // One script for both kinds of dialog: a value is the chosen path, nullopt a cancelled dialog.
    // It holds until a test changes it.
    std::optional<std::string> answer;
    std::vector<files::FileFilter> open_filters;
    std::vector<std::string> save_names;

    std::optional<std::string> open_file(const files::FileFilter& filter) override {
        // Recording the filter and reading the answer happen under one lock, so calls from
        // different threads cannot corrupt the list.
        std::lock_guard lock(m_mutex);
        open_filters.push_back(filter);
        return answer;
    }
    std::optional<std::string> save_file(std::string_view suggested_name) override {
        std::lock_guard lock(m_mutex);
        // The argument is a view; storing it as a string keeps the record valid after the caller's
        // buffer has gone.
        save_names.emplace_back(suggested_name);
        return answer;
    }

private:
    std::mutex m_mutex;
};

using velmora::testing::Reply;

struct FileCommands : ::testing::Test {
    // Declared before the harness, which is given a raw pointer to it: members are destroyed in
    // reverse order, so the dialogs outlive their user.
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    velmora::testing::CommandHarness harness{files::register_file_commands, {.dialogs = dialogs.get()}};
    velmora::testing::ScratchDir scratch{"velmora-files"};
    const fs::path& dir = scratch.path;

    Reply call(const std::string& name, const json::ordered& args) { return harness.call(name, args); }
    static std::string error_of(const Reply& reply) { return velmora::testing::CommandHarness::error_of(reply); }

    // A failed read also gives an empty string, so an empty result does not prove that the file
    // exists.
    static std::string slurp(const fs::path& path) { return velmora::read_whole_file(path).value_or(""); }
    // Binary mode keeps line endings as given. The temporary stream closes at the end of the
    // statement, so the bytes are written out before a command runs.
    static void put(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order; sorting makes the list comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

TEST_F(FileCommands, OpenDialogFilterNeedsBothLabelAndExtensions) {
    const files::FileFilter json_filter{"JSON Files", {"json"}};
    struct Case {
        json::ordered args;
        files::FileFilter expected;
    };
    // Half a filter is dropped, not merged: extensions docx with a null label gives JSON Files
    // with json, just as an absent label does.
    std::vector<Case> cases = {
        {json::ordered::object(), json_filter},
        {{{"label", "Manuscripts"}}, json_filter},
        {{{"extensions", {"docx", "epub"}}}, json_filter},
        {{{"label", nullptr}, {"extensions", {"docx"}}}, json_filter},
        {{{"label", "Manuscripts"}, {"extensions", {"docx", "epub", "pdf"}}}, {"Manuscripts", {"docx", "epub", "pdf"}}},
    };
    dialogs->answer = "/home/author/book.json";
    for (auto& c : cases) {
        auto reply = call("open_file_dialog", c.args);
        EXPECT_TRUE(reply.ok);
        EXPECT_EQ(reply.json, "\"/home/author/book.json\"");
        // Calling back() on an empty vector is undefined, so the test stops here if no dialog was
        // opened.
        ASSERT_FALSE(dialogs->open_filters.empty());
        EXPECT_EQ(dialogs->open_filters.back(), c.expected) << c.args.dump();
    }
    // A value of the wrong type is an error and does not fall back to the default filter. Finding
    // the prefix at position 0 is a starts-with test, which leaves the parser's own wording after
    // the colon open.
    auto wrong = call("open_file_dialog", {{"extensions", "json"}});
    EXPECT_EQ(error_of(wrong).rfind("invalid args `extensions` for command `open_file_dialog`: ", 0), 0u);
}

TEST_F(FileCommands, CancelledDialogsAnswerNull) {
    dialogs->answer.reset();
    auto open = call("open_file_dialog", json::ordered::object());
    EXPECT_TRUE(open.ok);
    EXPECT_EQ(open.json, "null");
    auto save = call("save_file_dialog", {{"defaultFilename", "My Book.json"}});
    EXPECT_TRUE(save.ok);
    EXPECT_EQ(save.json, "null");
    ASSERT_EQ(dialogs->save_names.size(), 1u);
    EXPECT_EQ(dialogs->save_names[0], "My Book.json");
    EXPECT_EQ(error_of(call("save_file_dialog", json::ordered::object())),
              "invalid args `defaultFilename` for command `save_file_dialog`: command save_file_dialog missing "
              "required key defaultFilename");
}

TEST_F(FileCommands, ReadFileAsTextAndBytes) {
    put(dir / "bom.txt", "\xEF\xBB\xBFHello\r\n");
    // C3 opens a two-byte sequence, but 28 is an ordinary bracket and no continuation byte, so the
    // text is invalid UTF-8.
    put(dir / "bad.txt", "ok \xC3\x28 no");
    put(dir / "empty.bin", "");
    // The length is given because the first byte is NUL; the literal alone would make an empty
    // string.
    put(dir / "bytes.bin", std::string("\x00\x7F\xFF", 3));

    auto bom = call("read_file", {{"path", (dir / "bom.txt").string()}});
    EXPECT_TRUE(bom.ok);
    // Parsing undoes the JSON escapes, so the comparison covers the byte order mark and the CRLF
    // exactly as stored.
    EXPECT_EQ(json::parse(bom.json)->get<std::string>(), "\xEF\xBB\xBFHello\r\n");

    EXPECT_EQ(error_of(call("read_file", {{"path", (dir / "bad.txt").string()}})),
              "Failed to read file: stream did not contain valid UTF-8");
    EXPECT_EQ(error_of(call("read_file", {{"path", (dir / "missing.txt").string()}})),
              "Failed to read file: No such file or directory (os error 2)");
    EXPECT_EQ(error_of(call("read_file", {{"path", dir.string()}})),
              "Failed to read file: Is a directory (os error 21)");

    // A pipe with no writer would hold the call for ever; a device may never end (/dev/null stands for them).
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const auto& special : {dir / "pipe", fs::path("/dev/null")}) {
        EXPECT_EQ(error_of(call("read_file", {{"path", special.string()}})),
                  "Failed to read file: not a regular file (a pipe, socket or device cannot be read)");
        EXPECT_EQ(error_of(call("read_file_binary", {{"path", special.string()}})),
                  "Failed to read binary file: not a regular file (a pipe, socket or device cannot be read)");
    }

    EXPECT_EQ(call("read_file_binary", {{"path", (dir / "empty.bin").string()}}).json, "[]");
    // Bytes come back as unsigned numbers: FF is 255, not -1.
    EXPECT_EQ(call("read_file_binary", {{"path", (dir / "bytes.bin").string()}}).json, "[0,127,255]");
    EXPECT_EQ(error_of(call("read_file_binary", {{"path", (dir / "missing.bin").string()}})),
              "Failed to read binary file: No such file or directory (os error 2)");
}

// Bytes this process has taken through read calls so far.
static std::uint64_t bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    // Extraction stops at white space, so the key keeps its colon.
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    // Without a readable counter the answer is 0.
    return 0;
}

TEST_F(FileCommands, ReadFileBinaryRefusesAFileOverTheLimitWithoutReadingIt) {
    // Sparse: 300 MB that take no room on the disk.
    auto huge = dir / "huge.pdf";
    put(huge, "");
    // 300,000,000 bytes is about 286 MiB, well above the limit of 100 MiB.
    fs::resize_file(huge, 300'000'000);
    auto before = bytes_read_so_far();
    EXPECT_EQ(error_of(call("read_file_binary", {{"path", huge.string()}})),
              "Failed to read binary file: the file is larger than 100 MiB");
    // The counter covers the whole process, including the reading of the counter itself; 1 MiB
    // leaves room for that but not for reading the file's content.
    EXPECT_LT(bytes_read_so_far() - before, 1u << 20);
}

TEST_F(FileCommands, WriteFileReplacesTheWholeContent) {
    auto target = dir / "book.json";
    auto first = call("write_file", {{"path", target.string()}, {"content", std::string(5000, 'x')}});
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.json, "null");
    ::chmod(target.c_str(), 0640);

    // Seven bytes replace 5000: a write that did not cut the old content would leave 4993 x's
    // behind them.
    EXPECT_TRUE(call("write_file", {{"path", target.string()}, {"content", "short\r\n"}}).ok);
    EXPECT_EQ(slurp(target), "short\r\n");
    EXPECT_TRUE(call("write_file", {{"path", target.string()}, {"content", ""}}).ok);
    EXPECT_EQ(fs::file_size(target), 0u);
    // The replacement keeps the file's permissions and leaves no temporary file behind.
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file-type bits of st_mode and keeps the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), std::vector<std::string>{"book.json"});
}

TEST_F(FileCommands, WriteFileFailuresCreateNothing) {
    EXPECT_EQ(error_of(call("write_file", {{"path", (dir / "nowhere" / "a.md").string()}, {"content", "x"}})),
              "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    fs::create_directory(dir / "folder");
    EXPECT_EQ(error_of(call("write_file", {{"path", (dir / "folder").string()}, {"content", "x"}})),
              "Is a directory (os error 21)");
    EXPECT_EQ(entries(), std::vector<std::string>{"folder"});
}

TEST_F(FileCommands, WriteThatFailsPartWayKeepsTheEarlierContent) {
    auto target = dir / "backup.json";
    put(target, "the earlier backup");
    // A file-size limit makes the write fail after the first bytes, as a full disk would.
    auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Passing the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error instead.
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    // Lowering just the soft limit lets the process raise it again without privileges. Of the 4096
    // bytes, 8 fit.
    limited.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto reply = call("write_file", {{"path", target.string()}, {"content", std::string(4096, 'n')}});
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_EQ(error_of(reply), "File too large (os error 27)");
    EXPECT_EQ(slurp(target), "the earlier backup");
    EXPECT_EQ(entries(), std::vector<std::string>{"backup.json"});
}

/*
 * Tests the updater in parts and then as a whole: signature checking, manifest reading, replacing
 * an install tree, and finding the root of one. The end-to-end tests join them: a package is
 * built, signed with a ReleaseKey and published on fakes::UpdateServer, and an Updater holding a
 * public key checks, downloads and installs it. InstallTree supplies a fresh tree on disk, and
 * UpdaterEndToEnd adds the key, the server and the recorded progress. Tests of refused packages
 * also check that the old program is still in place with nothing new beside it.
 */
#include "common/file.hpp"
#include "fakes/update_server.hpp"
#include "release_signing.hpp"
#include "shell/minisign.hpp"
#include "shell/package_installer.hpp"
#include "shell/updater.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::shell;
namespace fakes = velmora::testing;
using fakes::ReleaseKey;
namespace fs = std::filesystem;

namespace {

// A read that yields no value becomes an empty string, so the comparison with the expected text
// fails and the test can go on.
std::string slurp(const fs::path& path) {
    return velmora::read_whole_file(path).value_or("");
}

// An install tree <tmp>/velmora with the current version in it.
struct InstallTree : ::testing::Test {
    // SetUp puts nothing but root in here, so any other name that siblings() reports was left by
    // an install.
    fs::path base;
    fs::path root;

    void SetUp() override {
        // Process id and test name together give each test its own directory, even when several
        // test processes run at once.
        base = fs::temp_directory_path() / ("velmora-update-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clearing first also lets a test call SetUp again to get the old tree back.
        fs::remove_all(base);
        root = base / "velmora";
        fs::create_directories(root / "bin");
        fs::create_directories(root / "share" / "velmora");
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before the test body starts.
        std::ofstream(root / "bin" / "velmora") << "old program";
        // The new package has no such file, so its presence after an install tells a merge from a
        // replacement.
        std::ofstream(root / "share" / "velmora" / "old-only.txt") << "old";
    }
    void TearDown() override { fs::remove_all(base); }

    // Everything in base, by name: the swap must leave nothing beside the tree.
    std::vector<std::string> siblings() const {
        // The iterator's order is unspecified, which does no harm while the expected list has a
        // single name.
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(base))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

// Only bin has a directory entry. The parents of readme.txt have none, so the installer must
// create them itself.
std::string new_version_package() {
    return fakes::make_package({
        {"bin", "", true},
        {"bin/velmora", "new program"},
        {"share/velmora/resources/readme.txt", "new resources"},
    });
}

} // namespace

TEST(Minisign, AcceptsOnlyTheReleaseKeysSignatureOfTheseBytes) {
    ReleaseKey key, other;
    const std::string package = "package bytes";
    // Both signature forms have to be accepted: "ED" over the hash of the package, then "Ed" over
    // the package bytes themselves.
    EXPECT_TRUE(verify_minisign(package, key.sign(package, true), key.public_key_setting()));
    EXPECT_TRUE(verify_minisign(package, key.sign(package, false), key.public_key_setting()));

    struct Case {
        const char* what;
        std::string message, signature;
    };
    std::string good = key.sign(package);
    // A valid signature whose trusted comment was swapped for another one.
    std::string decoded_file;
    {
        // Base64 text is longer than what it encodes, so good.size() is room enough; length then
        // gives the real size.
        std::string file(good.size(), '\0');
        size_t length = 0;
        sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), good.data(), good.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
        file.resize(length);
        // The marker is 18 characters long, so at points to the first character of the comment,
        // which becomes X. The leading newline keeps the search from matching inside "untrusted
        // comment: " on the first line. The package signature stays valid, leaving the signature
        // over the comment to expose the change.
        auto at = file.find("\ntrusted comment: ") + 18;
        decoded_file = file.substr(0, at) + "X" + file.substr(at + 1);
    }
    // These rows keep the right public key and vary the message or the signature. In "other key"
    // the signature is valid for the same bytes, but under a different pair and key id.
    const Case refused[] = {
        {"other bytes", "package bytez", good},
        {"other key", package, other.sign(package)},
        {"swapped trusted comment", package, fakes::base64(decoded_file)},
        {"not base64", package, "%%%"},
        {"not a signature file", package, fakes::base64("hello\nworld\n")},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(verify_minisign(c.message, c.signature, key.public_key_setting())) << c.what;
    // Here the signature is good and the public key is at fault: four base64 characters hold 3
    // bytes, where a key line needs 42.
    EXPECT_FALSE(verify_minisign(package, good, fakes::base64("untrusted comment: x\nAAAA\n")));
}

TEST(UpdateManifest, NewerVersionsOnlyWithAPackageForThisPlatform) {
    // The result has two levels. The outer one is false when the manifest is unusable; the inner
    // one is empty when the manifest is fine but offers nothing newer.
    auto found = read_manifest(
        R"({"version":"0.2.0-beta.14","notes":"Fixes","pub_date":"2026-12-01T00:00:00Z",
            "platforms":{"linux-x86_64":{"url":"https://example.org/p.tar.zst","signature":"c2ln"}}})",
        "0.2.0-beta.13");
    ASSERT_TRUE(found);
    ASSERT_TRUE(*found);
    EXPECT_EQ(Updater::check_answer_json(*found), R"({"version":"0.2.0-beta.14","body":"Fixes"})");

    // beta.9 is older than beta.13 because the identifiers compare as numbers; compared as text it
    // would look newer. The empty platforms object is no error here, since a package is required
    // only of a newer version.
    for (const char* same_or_older : {"0.2.0-beta.13", "0.2.0-beta.9", "v0.1.9"}) {
        auto none =
            read_manifest(std::string(R"({"version":")") + same_or_older + R"(","platforms":{}})", "0.2.0-beta.13");
        ASSERT_TRUE(none) << same_or_older;
        EXPECT_FALSE(*none) << same_or_older;
    }
    // The last three rows use 0.3.0, newer than the current version, so that reading gets as far
    // as the platform entry: one for another platform, one without a signature, one with a file
    // URL.
    const char* broken[] = {
        "not json",
        R"({"platforms":{}})",
        R"({"version":"next","platforms":{}})",
        R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://x/p","signature":"s"}}})",
        R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://x/p"}}})",
        R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"file:///tmp/p","signature":"s"}}})",
    };
    for (const char* manifest : broken)
        EXPECT_FALSE(read_manifest(manifest, "0.2.0-beta.13")) << manifest;
}

TEST_F(InstallTree, InstallSwapsInTheWholeNewTree) {
    ASSERT_TRUE(install_package(new_version_package(), root));
    EXPECT_EQ(slurp(root / "bin" / "velmora"), "new program");
    EXPECT_EQ(slurp(root / "share" / "velmora" / "resources" / "readme.txt"), "new resources");
    EXPECT_FALSE(fs::exists(root / "share" / "velmora" / "old-only.txt"));
    EXPECT_EQ(siblings(), std::vector<std::string>{"velmora"});
}

TEST_F(InstallTree, RefusedPackagesLeaveTheTreeAsItWas) {
    // The first two packages start with a valid bin/velmora, so a missing program cannot be the
    // reason for refusing them. In the second, share is a link to /tmp, and following it would put
    // planted.txt there.
    std::vector<std::pair<const char*, std::string>> refused = {
        {"escapes with ..", fakes::make_package({{"bin/velmora", "x"}, {"../escaped.txt", "evil"}})},
        {"writes through a link",
         fakes::make_package({{"bin/velmora", "x"}, {"share", "", false, "/tmp"}, {"share/planted.txt", "evil"}})},
        {"no program", fakes::make_package({{"share/velmora/readme.txt", "x"}})},
        {"not an archive", std::string("plain bytes")},
    };
    // The packages are tried one after another on the same tree, so each refusal must leave it
    // whole for the next.
    for (const auto& [what, package] : refused) {
        EXPECT_FALSE(install_package(package, root)) << what;
        EXPECT_EQ(slurp(root / "bin" / "velmora"), "old program") << what;
        EXPECT_EQ(siblings(), std::vector<std::string>{"velmora"}) << what;
    }
    // These are the places the two escaping entries would reach if they were unpacked: one level
    // above the tree, and behind the link.
    EXPECT_FALSE(fs::exists(base / "escaped.txt"));
    EXPECT_FALSE(fs::exists("/tmp/planted.txt"));
}

TEST(InstallRoot, OnlyAnInstalledTreeCanBeReplaced) {
    auto base = fs::temp_directory_path() / ("velmora-root-" + std::to_string(::getpid()));
    fs::create_directories(base / "prefix" / "bin");
    fs::create_directories(base / "prefix" / "share" / "velmora");
    fs::create_directories(base / "build");
    // Only directories were created, no program file: the root is recognised by a bin directory
    // with share/velmora beside it.
    EXPECT_EQ(install_root_of(base / "prefix" / "bin" / "velmora"), base / "prefix");
    EXPECT_EQ(install_root_of(base / "build" / "velmora"), std::nullopt);
    // Takes away one of the two marks; the path that gave a root above now gives none.
    fs::remove_all(base / "prefix" / "share");
    EXPECT_EQ(install_root_of(base / "prefix" / "bin" / "velmora"), std::nullopt);
    fs::remove_all(base);
}

struct UpdaterEndToEnd : InstallTree {
    ReleaseKey key;
    fakes::UpdateServer server;
    std::vector<UpdateProgress> steps;

    // Makes a new Updater on each call, over the same server and key. With installed false it gets
    // no root, like a program started outside an install tree.
    Updater updater(bool installed = true) {
        return Updater(UpdaterConfig{server.manifest_url(), key.public_key_setting(), "0.2.0-beta.13",
                                     installed ? std::optional<fs::path>(root) : std::nullopt});
    }
    // The callback stores into this fixture's steps, so it may be used only while the fixture
    // lives.
    std::function<void(const UpdateProgress&)> record() {
        return [this](const UpdateProgress& p) { steps.push_back(p); };
    }
};

TEST_F(UpdaterEndToEnd, ChecksDownloadsWithProgressAndInstalls) {
    auto package = new_version_package();
    for (bool unknown_length : {false, true}) {
        // The fixture has already run SetUp once. Running it again restores "old program";
        // otherwise the second round would find the first round's result and prove nothing about
        // its own install.
        SetUp();
        steps.clear();
        // Without notes the check's answer has no body field, as the comparison below expects.
        server.publish({"0.2.0", std::nullopt, package, key.sign(package), unknown_length});
        auto u = updater();
        auto found = u.check();
        ASSERT_TRUE(found) << found.error().message;
        ASSERT_TRUE(*found);
        EXPECT_EQ(Updater::check_answer_json(*found), R"({"version":"0.2.0"})");

        auto installed = u.download_and_install(record());
        ASSERT_TRUE(installed) << installed.error().message;
        EXPECT_EQ(slurp(root / "bin" / "velmora"), "new program");

        ASSERT_GE(steps.size(), 3u);
        EXPECT_EQ(steps.front().kind, UpdateProgress::Kind::Started);
        EXPECT_EQ(steps.back().kind, UpdateProgress::Kind::Finished);
        if (unknown_length)
            EXPECT_FALSE(steps.front().content_length);
        else
            EXPECT_EQ(steps.front().content_length, package.size());
        std::uint64_t received = 0;
        // Skips Started at the front and Finished at the back. The chunk lengths between them must
        // add up to the size of the compressed package, not of the files in it.
        for (std::size_t i = 1; i + 1 < steps.size(); ++i) {
            EXPECT_EQ(steps[i].kind, UpdateProgress::Kind::Progress);
            received += steps[i].chunk_length;
        }
        EXPECT_EQ(received, package.size());
    }
    // steps still holds the last round, the one with unknown length, which is why data is empty.
    EXPECT_EQ(Updater::progress_json(steps.front()), R"({"event":"Started","data":{}})");
    EXPECT_EQ(Updater::progress_json(steps[1]),
              R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(steps[1].chunk_length) + "}}");
    EXPECT_EQ(Updater::progress_json(steps.back()), R"({"event":"Finished"})");
}

TEST_F(UpdaterEndToEnd, PackageWithAForeignSignatureIsNotInstalled) {
    ReleaseKey stranger;
    auto package = new_version_package();
    server.publish({"0.3.0", "notes", package, stranger.sign(package)});
    auto u = updater();
    // The check succeeds despite the foreign signature; the refusal comes from
    // download_and_install. Published as 0.3.0, the package is newer, so the version is no reason
    // to refuse it.
    ASSERT_TRUE(u.check());
    auto installed = u.download_and_install(record());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, "The update was signed with another key");
    EXPECT_EQ(slurp(root / "bin" / "velmora"), "old program");
    EXPECT_EQ(siblings(), std::vector<std::string>{"velmora"});
    // Started and Progress may have been reported before the signature was judged, so only
    // Finished is ruled out.
    for (const auto& step : steps)
        EXPECT_NE(step.kind, UpdateProgress::Kind::Finished);
}

TEST_F(UpdaterEndToEnd, FailuresAreReportedNotSwallowed) {
    server.publish_manifest("oops", 500);
    auto checked = updater().check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, "Could not fetch the update manifest: HTTP 500 Internal Server Error");

    // Not running from an installed tree: refused before anything is downloaded.
    auto package = new_version_package();
    server.publish({"0.3.0", std::nullopt, package, key.sign(package)});
    auto u = updater(false);
    auto installed = u.download_and_install(record());
    ASSERT_FALSE(installed);
    // The server's request log shows that the package was not even asked for, and no progress was
    // reported either.
    EXPECT_TRUE(server.service().requests_to(fakes::UpdateServer::package_path).empty());
    EXPECT_TRUE(steps.empty());

    EXPECT_FALSE(Updater(UpdaterConfig{"", key.public_key_setting(), "0.2.0-beta.13", root}).check());
}

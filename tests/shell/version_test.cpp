/*
 * Checks how version texts are parsed and ordered, and that the build's separate version numbers
 * agree with its version text.
 */
#include "build_config.hpp"
#include "shell/version.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace velmora::shell;

TEST(Version, OrdersReleasesAndPreReleases) {
    // Each row: a < b.
    const std::pair<const char*, const char*> ascending[] = {
        {"0.2.0-beta.13", "0.2.0"},    {"0.2.0-beta.9", "0.2.0-beta.13"}, // numeric identifiers compare as numbers
        {"0.2.0-alpha", "0.2.0-beta"}, {"0.2.0-beta", "0.2.0-beta.1"},    // more identifiers follow fewer
        {"0.2.0-1", "0.2.0-alpha"},                                       // numbers precede words
        {"0.2.0", "0.2.1-rc.1"},       {"0.9.9", "0.10.0"},
        {"1.9.9", "10.0.0"},
    };
    for (auto [a, b] : ascending) {
        auto x = parse_version(a), y = parse_version(b);
        // Stops at a row that does not parse, because the comparisons below dereference both
        // values.
        ASSERT_TRUE(x && y) << a << " " << b;
        EXPECT_LT(compare_versions(*x, *y), 0) << a << " < " << b;
        EXPECT_GT(compare_versions(*y, *x), 0) << b << " > " << a;
    }
    // A leading v and the build metadata after the plus sign do not count in the order.
    EXPECT_EQ(compare_versions(*parse_version("v0.2.0-beta.13+build.7"), *parse_version("0.2.0-beta.13")), 0);
}

TEST(Version, RefusesMalformedText) {
    // Among the rows are leading zeros, in a number ("01.2.3") and in a numeric identifier
    // ("beta.01"), and an empty identifier between two dots.
    for (const char* text : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3-beta..1", "1.2.3-beta.01", "1.2.3.4",
                             "1.2.3-be ta", "-1.2.3"})
        EXPECT_FALSE(parse_version(text)) << text;
}

TEST(Version, NumbersGivenToTheWebViewMatchTheProgramsVersion) {
    auto numbers = fmt::format("{}.{}.{}", velmora::build::version_major, velmora::build::version_minor,
                               velmora::build::version_patch);
    // The dash is part of the prefix: for 0.2.0, "0.2.0-beta.13" matches and "0.2.01" does not.
    EXPECT_TRUE(std::string_view(velmora::build::version).starts_with(numbers + "-") ||
                numbers == velmora::build::version)
        << numbers << " vs " << velmora::build::version;
}

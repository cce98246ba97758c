/*
 * Checks how a filter string sets the level up to which messages count as enabled, for everything
 * and for one target, with each init_with_filter call replacing the filter of the call before.
 */
#include "common/log.hpp"

#include <gtest/gtest.h>

using namespace velmora;

TEST(LogFilter, ErrorsOnlyWhenUnsetAndTargetsNarrowTheLevel) {
    log::init_with_filter("");
    EXPECT_TRUE(log::enabled("velmora_lib", log::Level::Error));
    EXPECT_FALSE(log::enabled("velmora_lib", log::Level::Warn));

    log::init_with_filter("warn,velmora_lib::database=debug");
    EXPECT_TRUE(log::enabled("velmora_lib", log::Level::Warn));
    EXPECT_FALSE(log::enabled("velmora_lib", log::Level::Info));
    EXPECT_TRUE(log::enabled("velmora_lib::database::operations", log::Level::Debug));
    EXPECT_FALSE(log::enabled("velmora_lib::database::operations", log::Level::Trace));

    log::init_with_filter("off");
    EXPECT_FALSE(log::enabled("velmora_lib", log::Level::Error));
    // The filter outlives the test body, so "off" must not stay in force for later tests in the
    // same process.
    log::init_with_filter("");
}

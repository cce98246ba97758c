// The loopback fakes a script can ask velmora-fakes for, by name: the one table from a name to the fake
// it starts. A new fake joins the test tool by a row here.
#pragma once

#include "fakes/fake_service.hpp"

#include <memory>
#include <span>
#include <string_view>

namespace velmora::testing {

struct FakeEntry {
    std::string_view name;
    std::unique_ptr<FakeService> (*make)();
};

// In the order velmora-fakes serves them when no names are given.
std::span<const FakeEntry> fake_catalogue();
const FakeEntry* find_fake(std::string_view name);

} // namespace velmora::testing

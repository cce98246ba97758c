// The main of every test program: libcurl is set up first, on the main thread, before any test starts a
// thread, and torn down after the last test, once every pool and fake the tests made is gone.
#include "common/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    auto http_library = velmora::http::LibraryScope::start();
    if (!http_library) {
        std::fprintf(stderr, "%s\n", http_library.error().message.c_str());
        return 1;
    }
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}

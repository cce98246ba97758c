// Process entry of the desktop program.
#include "common/log.hpp"
#include "common/paths.hpp"
#include "database/init_db.hpp"

#include <cstdio>
#include <filesystem>

int main() {
    velmora::log::init();
    auto dir = velmora::app_data_dir();
    if (!dir) {
        std::fprintf(stderr, "Failed to setup app: %s\n", dir.error().message.c_str());
        return 101;
    }
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) {
        std::fprintf(stderr, "Failed to setup app: %s\n", ec.message().c_str());
        return 101;
    }
    auto db = velmora::database::operations::init_db((*dir / "velmora.db").string());
    if (!db) {
        std::fprintf(stderr, "Failed to setup app: %s\n", db.error().message.c_str());
        return 101;
    }
    return 0;
}

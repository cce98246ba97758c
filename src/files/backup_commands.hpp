// The library's backup and restore commands: `cloud_backup` packs the data directory into an encrypted
// archive and uploads it to the address the cloud API hands out; `restore_backup` opens an archive file
// and stages it, to be swapped in at the next start (staged_restore.hpp).
#pragma once

#include "app/command.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::files {

void register_backup_commands(app::CommandRegistry& registry);

Result<std::string> cloud_backup(app::Services& services, std::string_view password);
Result<std::string> restore_backup(app::Services& services, const std::filesystem::path& backup_path,
                                   std::string_view password);

} // namespace velmora::files

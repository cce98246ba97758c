#include "startup/registry.hpp"

#include "assistant/commands.hpp"
#include "cloud/cloud_commands.hpp"
#include "files/backup_commands.hpp"
#include "files/file_commands.hpp"
#include "manuscript/commands.hpp"
#include "providers/provider_commands.hpp"

namespace velmora::startup {

std::shared_ptr<app::CommandRegistry> build_registry() {
    auto registry = std::make_shared<app::CommandRegistry>();
    manuscript::register_manuscript_commands(*registry);
    providers::register_provider_commands(*registry);
    cloud::register_cloud_commands(*registry);
    files::register_file_commands(*registry);
    files::register_backup_commands(*registry);
    assistant::register_assistant_commands(*registry);
    return registry;
}

} // namespace velmora::startup

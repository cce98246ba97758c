#include "startup/registry.hpp"

#include "app/cloud_commands.hpp"
#include "app/provider_commands.hpp"
#include "files/file_commands.hpp"
#include "manuscript/commands.hpp"

namespace velmora::startup {

std::shared_ptr<app::CommandRegistry> build_registry() {
    auto registry = std::make_shared<app::CommandRegistry>();
    manuscript::register_manuscript_commands(*registry);
    app::register_provider_commands(*registry);
    app::register_cloud_commands(*registry);
    files::register_file_commands(*registry);
    return registry;
}

} // namespace velmora::startup

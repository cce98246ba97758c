// Every subsystem's command bodies in one registry: the whole backend as the page sees it.
#pragma once

#include "app/command.hpp"

#include <memory>

namespace velmora::startup {

std::shared_ptr<app::CommandRegistry> build_registry();

} // namespace velmora::startup

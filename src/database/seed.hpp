// First-run data: the sample book that the guided tour walks through, and the cloud provider as the
// active language-model provider. Both run at every start and write only into an empty table.
#pragma once

#include "database/connection.hpp"

namespace velmora::database::seed {

// Writes the sample book (a folder with two scenes, and a research card) when the library has no book.
// No transaction: a failure part way keeps the rows inserted before it.
Result<void> seed_onboarding_project(Connection& conn);

// Writes the active provider row (the cloud service, model "velmora-auto") when there is none.
Result<void> seed_default_settings(Connection& conn);

} // namespace velmora::database::seed

#pragma once
// Where the speech model files live. The desktop's model card fills the
// folder and the transcriber reads it, each finding the data folder its own
// way; this one rule keeps the two pointing at the same place.

#include <filesystem>
#include <functional>

#include "common/result.h"

namespace tovrin {

// TOVRIN_MODELS_DIR when set and not empty, else "models" in the data folder.
// `data_folder` is asked only in the second case, so a run given the variable
// needs no data folder (nor a HOME to find one); its failure passes through.
Result<std::filesystem::path> models_folder(const std::function<Result<std::filesystem::path>()>& data_folder);

}  // namespace tovrin

#include "common/models_folder.h"

#include <cstdlib>

namespace tovrin {

Result<std::filesystem::path> models_folder(const std::function<Result<std::filesystem::path>()>& data_folder) {
  if (const char* value = std::getenv("TOVRIN_MODELS_DIR"); value && *value) return std::filesystem::path(value);
  return TRY(data_folder()) / "models";
}

}  // namespace tovrin

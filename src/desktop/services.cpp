#include "desktop/services.h"

#include <cstdlib>
#include <string>

#include "desktop/paths.h"

namespace tovrin::desktop {

Services::Services(Platform& window_platform)
    : platform(window_platform),
      control{
          .browser = {.process = browser, .data_dir = data_directory, .resource_dir = resource_directory},
          .cache_dir = cache_directory,
          .program_dir = resource_directory} {
  const char* source = std::getenv("TOVRIN_SPEECH_MODELS_URL");
  speech_model_source = source && *source ? source : std::string(runtime::kSpeechModelSource);
}

Result<repository::Repository*> Services::repository_for(std::string_view command) const {
  if (!repository)
    return fail(
        "state not managed for field `repository` on command `" + std::string(command) +
        "`. You must call `.manage()` before using this command"
    );
  return repository.get();
}

}  // namespace tovrin::desktop

#include "desktop/services.h"

#include <string>

namespace tovrin::desktop {

Result<repository::Repository*> Services::repository_for(std::string_view command) const {
  if (!repository)
    return fail("state not managed for field `repository` on command `" + std::string(command) +
                "`. You must call `.manage()` before using this command");
  return repository.get();
}

Result<std::filesystem::path> Services::unset_directory() {
  return fail("the application folders are not known before set-up");
}

}  // namespace tovrin::desktop

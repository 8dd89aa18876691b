#include "desktop/services.h"

#include <string>

namespace tovrin::desktop {

Result<repository::Repository*> Services::repository_for(std::string_view command) const {
  if (!repository)
    return fail("state not managed for field `repository` on command `" + std::string(command) +
                "`. You must call `.manage()` before using this command");
  return repository.get();
}

}  // namespace tovrin::desktop

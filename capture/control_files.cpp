#include "capture/control_files.h"

#include <system_error>

#include "common/private_files.h"

namespace tovrin::capture {

// The results are dropped on purpose: see the header.

void create_private_folders(const std::filesystem::path& folder) { (void)create_private_directories(folder); }

void write_control_file(const std::filesystem::path& file, std::string_view text) {
  (void)write_private_file_atomically(file, text);
}

void remove_control_file(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace tovrin::capture

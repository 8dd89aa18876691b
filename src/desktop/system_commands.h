#pragma once
// The page's commands for the operating system: capabilities, Private View,
// external links, privacy settings and the two file pickers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "desktop/platform.h"

namespace tovrin::desktop {

struct PrivateViewState {
  bool enabled = false;
  bool capture_protection_requested = false;
  std::string platform;
};

struct PickedFile {
  std::string path;
  std::string name;
  std::string extension;
  std::uint64_t size_bytes = 0;
};

std::string platform_capabilities_json();
void write_private_view_state(std::string& out, const PrivateViewState& state);
// null for a cancelled dialog.
void write_picked_file(std::string& out, const std::optional<PickedFile>& file);

Result<PrivateViewState> set_private_view(Platform& platform, bool enabled, bool assistance_permitted);
Status open_external_url(Platform& platform, std::string_view url);
Status open_system_permission(std::string_view kind);

// What a picker asks for and how it words its failures.
struct PickerSpec {
  FileFilter filter;
  std::optional<std::uint64_t> max_bytes;
  std::string default_name;
  bool candidate_document = true;  // selects the message set
};

PickerSpec candidate_document_picker();
Result<PickerSpec> frozen_inventory_picker(std::string_view kind);

// Checks and describes the item a picker returned.
Result<std::optional<PickedFile>> describe_picked_file(const PickerSpec& spec, Platform::PickResult chosen);

// The extension after the last dot of a file name, ASCII lower-cased; none
// for a name without a dot, whose only dot leads, or that is not UTF-8.
std::optional<std::string> file_extension(std::string_view name);

}  // namespace tovrin::desktop

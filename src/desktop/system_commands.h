#pragma once
// The page's commands for the operating system: capabilities, Private View,
// external links, privacy settings and the two file pickers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json/decode.h"
#include "common/result.h"
#include "desktop/platform.h"
#include "repository/secret_store.h"

namespace tovrin::desktop {

// What this desktop can do; Linux has no capture protection for a window.
struct PlatformCapabilities {
  std::string surface = "desktop";
  std::string os = "linux";
  bool local_automation = true;            // localAutomation
  bool managed_sync_client = true;         // managedSyncClient
  bool remote_command_controller = false;  // remoteCommandController
  bool interview_capture = true;           // interviewCapture
  bool private_view = false;               // privateView
};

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

PlatformCapabilities platform_capabilities();

// The answers' field tables. A cancelled dialog answers null (an empty
// optional PickedFile).
const json::StructSpec<PlatformCapabilities>& json_struct(json::Tag<PlatformCapabilities>);
const json::StructSpec<PrivateViewState>& json_struct(json::Tag<PrivateViewState>);
const json::StructSpec<PickedFile>& json_struct(json::Tag<PickedFile>);

Result<PrivateViewState> set_private_view(Platform& platform, bool enabled, bool assistance_permitted);
Status open_external_url(Platform& platform, std::string_view url);
Status open_system_permission(std::string_view kind);

// Whether the keyring that keeps the workspace's data key (the Secret
// Service) answers. When it does not, the failure says so in plain words with
// what to do, and ends with the store's own text: nothing can be saved until
// it answers, and saving anyway would leave data no later run could open.
// One that answers but did not unlock, or has no collection to keep the key
// in, is told apart from a lost key (repository::check_keyring_unlocked).
Status check_secret_service(repository::SecretStore& store);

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

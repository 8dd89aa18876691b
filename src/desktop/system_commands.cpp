#include "desktop/system_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/text.h"
#include "common/url.h"
#include "desktop/limits.h"
#include "repository/key_ring.h"

namespace tovrin::desktop {
namespace {

struct PickerMessages {
  const char* unavailable;
  const char* unreadable;
};

PickerMessages messages_for(const PickerSpec& spec) {
  if (spec.candidate_document) return {"selected document path is unavailable: ", "selected document cannot be read: "};
  return {"selected campaign file path is unavailable: ", "selected campaign file cannot be read: "};
}

}  // namespace

PlatformCapabilities platform_capabilities() { return {}; }

const json::StructSpec<PlatformCapabilities>& json_struct(json::Tag<PlatformCapabilities>) {
  using T = PlatformCapabilities;
  static const json::StructSpec<T> spec(
      "PlatformCapabilities",
      {
          json::field<&T::surface>("surface"),
          json::field<&T::os>("os"),
          json::field<&T::local_automation>("localAutomation"),
          json::field<&T::managed_sync_client>("managedSyncClient"),
          json::field<&T::remote_command_controller>("remoteCommandController"),
          json::field<&T::interview_capture>("interviewCapture"),
          json::field<&T::private_view>("privateView"),
      }
  );
  return spec;
}

const json::StructSpec<PrivateViewState>& json_struct(json::Tag<PrivateViewState>) {
  using T = PrivateViewState;
  static const json::StructSpec<T> spec(
      "PrivateViewState",
      {
          json::field<&T::enabled>("enabled"),
          json::field<&T::capture_protection_requested>("captureProtectionRequested"),
          json::field<&T::platform>("platform"),
      }
  );
  return spec;
}

const json::StructSpec<PickedFile>& json_struct(json::Tag<PickedFile>) {
  using T = PickedFile;
  static const json::StructSpec<T> spec(
      "PickedFile",
      {
          json::field<&T::path>("path"),
          json::field<&T::name>("name"),
          json::field<&T::extension>("extension"),
          json::field<&T::size_bytes>("sizeBytes"),
      }
  );
  return spec;
}

Result<PrivateViewState> set_private_view(Platform& platform, bool enabled, bool assistance_permitted) {
  if (enabled && !assistance_permitted)
    return fail("Private View requires an interview marked as assistance permitted");
  if (enabled) return fail("Capture protection is not available on Linux; Private View cannot be turned on");
  // Turning it off always works: nothing can be left on top.
  if (platform.has_main_window()) (void)platform.set_keep_above(false);
  return PrivateViewState{false, false, "linux"};
}

Status open_external_url(Platform& platform, std::string_view url) {
  if (url.size() > kMaxExternalUrlBytes) return fail("role URL is too long");
  auto parsed = parse_url(url);
  if (!parsed) return fail("role URL is invalid");
  if (parsed->scheme() != "https" || !parsed->has_host() || parsed->hostname().empty())
    return fail("only authoritative HTTPS role URLs can be opened");
  if (auto opened = platform.open_uri(parsed->href()); !opened)
    return fail("could not open the system browser: " + opened.error());
  return {};
}

Status check_secret_service(repository::SecretStore& store) {
  const Status connected = store.connect();
  if (!connected) {
    return fail(
        "No keyring answers on this computer, so Tovrin cannot keep the key that encrypts your workspace and "
        "will not save anything. Start your desktop session's keyring (GNOME Keyring or KWallet), then choose "
        "Retry loading. (Secret Service: " +
        connected.error() + ")"
    );
  }
  // A keyring that answers but did not unlock hides the key it keeps: told
  // now, before the workspace would read as if its key were lost.
  return repository::check_keyring_unlocked(store);
}

Status open_system_permission(std::string_view kind) {
  if (kind == "microphone" || kind == "screen") return fail("System privacy settings are not available on Linux");
  return fail("Unsupported system permission");
}

PickerSpec candidate_document_picker() {
  return PickerSpec{{"Career documents", {"pdf", "doc", "docx", "txt", "md"}}, std::nullopt, "Career document", true};
}

Result<PickerSpec> frozen_inventory_picker(std::string_view kind) {
  std::string extension;
  if (kind == "manifest")
    extension = "json";
  else if (kind == "inventory")
    extension = "jsonl";
  else
    return fail("Unsupported frozen campaign file kind");
  return PickerSpec{{"Frozen campaign files", {extension}}, kMaxCampaignFileBytes, "Frozen campaign file", false};
}

std::optional<std::string> file_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return std::nullopt;
  return text::ascii_lower(ext);
}

Result<std::optional<PickedFile>> describe_picked_file(const PickerSpec& spec, Platform::PickResult chosen) {
  const PickerMessages messages = messages_for(spec);
  if (!chosen) return fail(messages.unavailable + chosen.error());
  if (!*chosen) return std::optional<PickedFile>();
  const std::filesystem::path& path = **chosen;

  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(messages.unreadable + std::string(std::strerror(errno)));
  const std::string name = path.filename().string();
  const auto extension = file_extension(name);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (spec.candidate_document) {
    if (!S_ISREG(info.st_mode)) return fail("selected document is not a file");
    const auto& allowed = spec.filter.extensions;
    if (!extension || std::find(allowed.begin(), allowed.end(), *extension) == allowed.end())
      return fail("select a PDF, Word, text or Markdown document");
  } else {
    if (!S_ISREG(info.st_mode) || (spec.max_bytes && size > *spec.max_bytes))
      return fail(
          "selected campaign file is invalid or exceeds " + std::to_string(kMaxCampaignFileBytes / 1'000'000) + " MB"
      );
    if (!extension || *extension != spec.filter.extensions.front())
      return fail("selected campaign file has the wrong extension");
  }
  return PickedFile{
      text::to_valid_utf8(path.string()), text::is_valid_utf8(name) ? name : spec.default_name, extension.value_or(""),
      size};
}

}  // namespace tovrin::desktop

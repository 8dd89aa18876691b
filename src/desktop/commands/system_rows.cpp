#include "desktop/commands/rows.h"
#include "desktop/system_commands.h"

namespace tovrin::desktop {
namespace {

// A picker answers once its dialog closes; the main thread stays free.
DeferredBody pick_with(Platform& platform, PickerSpec spec) {
  return [&platform, spec = std::move(spec)](std::function<void(Result<std::string>)> done) {
    platform.pick_file(spec.filter, [spec, done = std::move(done)](Platform::PickResult chosen) {
      done(answer(describe_picked_file(spec, std::move(chosen))));
    });
  };
}

}  // namespace

std::vector<CommandRow> system_command_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(sync_row("get_platform_capabilities", [](const CallArgs&, Services&) -> Result<Body> {
    return answer_body([]() -> Result<PlatformCapabilities> { return platform_capabilities(); });
  }));
  rows.push_back(window_row("set_private_view", [](const CallArgs& args, Services& s) -> Result<Body> {
    const bool enabled = TRY(args.get<bool>("enabled"));
    const bool permitted = TRY(args.get<bool>("assistancePermitted"));
    return answer_body([&platform = s.platform, enabled, permitted] {
      return set_private_view(platform, enabled, permitted);
    });
  }));
  rows.push_back(window_row("open_external_url", [](const CallArgs& args, Services& s) -> Result<Body> {
    auto url = TRY(args.get<std::string>("url"));
    return answer_body([&platform = s.platform, url] { return open_external_url(platform, url); });
  }));
  rows.push_back(sync_row("open_system_permission", [](const CallArgs& args, Services&) -> Result<Body> {
    auto kind = TRY(args.get<std::string>("kind"));
    return answer_body([kind] { return open_system_permission(kind); });
  }));
  rows.push_back(deferred_row("pick_candidate_document", [](const CallArgs&, Services& s) -> Result<DeferredBody> {
    return pick_with(s.platform, candidate_document_picker());
  }));
  rows.push_back(deferred_row(
      "pick_frozen_inventory_file",
      [](const CallArgs& args, Services& s) -> Result<DeferredBody> {
        auto kind = TRY(args.get<std::string>("kind"));
        return pick_with(s.platform, TRY(frozen_inventory_picker(kind)));
      }
  ));
  return rows;
}

}  // namespace tovrin::desktop

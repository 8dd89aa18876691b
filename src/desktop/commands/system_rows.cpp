#include "desktop/commands/table.h"
#include "desktop/system_commands.h"

namespace tovrin::desktop {
namespace {

Result<std::string> write_state(Result<PrivateViewState> state) {
  return answer_with(std::move(state), write_private_view_state);
}

// A picker answers once its dialog closes; the main thread stays free.
DeferredBody pick_with(Platform& platform, PickerSpec spec) {
  return [&platform, spec = std::move(spec)](std::function<void(Result<std::string>)> done) {
    platform.pick_file(spec.filter, [spec, done = std::move(done)](Platform::PickResult chosen) {
      done(answer_with(describe_picked_file(spec, std::move(chosen)), write_picked_file));
    });
  };
}

}  // namespace

std::vector<CommandRow> system_command_rows(Platform& platform) {
  std::vector<CommandRow> rows;
  rows.push_back(sync_row("get_platform_capabilities", [](const CallArgs&) -> Result<Body> {
                    return Body([]() -> Result<std::string> { return platform_capabilities_json(); });
                  }));
  rows.push_back(sync_row("set_private_view", [&platform](const CallArgs& args) -> Result<Body> {
                    const bool enabled = TRY(args.get<bool>("enabled"));
                    const bool permitted = TRY(args.get<bool>("assistancePermitted"));
                    return Body([&platform, enabled, permitted] {
                      return write_state(set_private_view(platform, enabled, permitted));
                    });
                  }));
  rows.push_back(sync_row("open_external_url", [&platform](const CallArgs& args) -> Result<Body> {
                    auto url = TRY(args.get<std::string>("url"));
                    return Body([&platform, url] { return answer_null(open_external_url(platform, url)); });
                  }));
  rows.push_back(sync_row("open_system_permission", [](const CallArgs& args) -> Result<Body> {
                    auto kind = TRY(args.get<std::string>("kind"));
                    return Body([kind] { return answer_null(open_system_permission(kind)); });
                  }));
  rows.push_back(deferred_row("pick_candidate_document", [&platform](const CallArgs&) -> Result<DeferredBody> {
                    return pick_with(platform, candidate_document_picker());
                  }));
  rows.push_back(deferred_row("pick_frozen_inventory_file",
                  [&platform](const CallArgs& args) -> Result<DeferredBody> {
                    auto kind = TRY(args.get<std::string>("kind"));
                    return pick_with(platform, TRY(frozen_inventory_picker(kind)));
                  }));
  return rows;
}

}  // namespace tovrin::desktop

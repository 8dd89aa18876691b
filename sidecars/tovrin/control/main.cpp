// tovrin-control: the desktop's hands in the user's Chrome. A one-shot run
// takes one request file, does one step and prints one answer line; without
// a request it is the live control worker of an interview session.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/identity.h"
#include "sidecars/tovrin/application_engine/discovery.h"
#include "sidecars/tovrin/command_line.h"
#include "sidecars/tovrin/controller/controller.h"
#include "sidecars/tovrin/control/request.h"
#include "sidecars/tovrin/control/worker.h"
#include "sidecars/tovrin/event_client.h"
#include "sidecars/tovrin/process_guard.h"
#include "sidecars/tovrin/sync/browser.h"

namespace {

using namespace tovrin;
using namespace tovrin::control;

extern "C" void on_interrupt(int) { ::_exit(0); }

struct Options {
  std::string bridge{identity::kBridgeAddress};
  std::string cdp{identity::kManagedBrowserAddress};
  std::string screenshots = "runtime/screenshots";
  std::optional<std::string> inspect;
  std::optional<std::string> execute;
  std::optional<std::string> focus;
  std::optional<std::string> list;
  std::optional<std::string> close;
  std::optional<std::string> resume;
  std::optional<std::string> resume_with_email_code;
  std::optional<std::string> resume_with_code;
  std::optional<std::string> discover_provider;
  std::optional<std::string> discover_account;
  std::optional<std::string> discover_company;
  std::optional<std::string> sync_source;
  int days = 7;
  std::string ai = "codex";
};

// Every option of the program that takes a value: the value is the next
// argument whatever it looks like (the desktop passes accounts such as
// "-acme" as arguments of their own).
constexpr const char* kValueOptions[] = {
    "--bridge",
    "--cdp",
    "--screenshots",
    "--sync-source",
    "--days",
    "--ai",
    "--discover-provider",
    "--discover-account",
    "--discover-company",
    "--inspect-application",
    "--execute-application",
    "--focus-application-handoff",
    "--list-application-handoffs",
    "--close-application-handoffs",
    "--resume-application-handoff",
    "--resume-application-with-email-code",
    "--resume-application-with-code"};

bool takes_value(std::string_view arg) {
  return std::any_of(std::begin(kValueOptions), std::end(kValueOptions), [&](const char* name) { return arg == name; });
}

// "--option value" becomes "--option=value", which the parser never reads
// as an option of its own. An empty value stays a separate argument in both
// spellings ("--option ''" and "--option="): the parser reads "--option=" as
// an option without a value and would take the next argument in its place,
// so the value reaches the mode, which says what is wrong with it.
std::vector<std::string> joined_values(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (i > 0 && arg.ends_with('=') && takes_value(std::string_view(arg).substr(0, arg.size() - 1))) {
      out.insert(out.end(), {arg.substr(0, arg.size() - 1), std::string()});
    } else if (i > 0 && i + 1 < args.size() && takes_value(arg)) {
      if (args[i + 1].empty()) {
        out.insert(out.end(), {arg, std::string()});
      } else {
        out.push_back(arg + "=" + args[i + 1]);
      }
      ++i;
    } else {
      out.push_back(arg);
    }
  }
  return out;
}

// One line on standard error, so the desktop's excerpt of it shows the cause.
int fail_with(std::string message) {
  for (char& c : message) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

// Writes the answer line and ends at once: nothing that the connection's
// teardown could print or wait for comes after it.
template <typename T>
[[noreturn]] void emit_and_exit(const T& answer, BrowserController& controller) {
  controller.close_unkept_tabs();
  const std::string line = answer_line(answer);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  controller.drop_connection();
  ::_exit(0);
}

template <typename T>
int answer_or_fail(Result<T> result, BrowserController& controller) {
  if (!result) return fail_with(result.error());
  emit_and_exit(*result, controller);
}

int run_request(const Options& options) {
  BrowserController controller(options.cdp);
  if (options.inspect) {
    auto request = read_request_file(*options.inspect);
    if (!request) return fail_with(request.error());
    auto form = read_form_request(*request, false);
    if (!form) return fail_with(form.error());
    return answer_or_fail(controller.inspect_application(form->target_id, form->url, form->profile), controller);
  }
  if (options.execute || (!options.focus && !options.list && !options.close && options.resume)) {
    const bool resume = !options.execute;
    auto request = read_request_file(resume ? *options.resume : *options.execute);
    if (!request) return fail_with(request.error());
    auto form = read_form_request(*request, true);
    if (!form) return fail_with(form.error());
    const FormRequest& f = *form;
    auto answer = resume ? controller.resume_application_handoff(f.target_id, f.url, f.profile, f.approved_target_id)
                         : controller.execute_application(f.target_id, f.url, f.profile, f.approved_target_id);
    return answer_or_fail(std::move(answer), controller);
  }
  if (options.focus) {
    auto request = read_request_file(*options.focus);
    if (!request) return fail_with(request.error());
    auto target_id = request_text(*request, "targetId");
    if (!target_id) return fail_with(target_id.error());
    return answer_or_fail(controller.focus_application_handoff(*target_id), controller);
  }
  if (options.list) {
    // The path is required but the file is not read: listing needs nothing.
    return answer_or_fail(controller.list_application_handoffs(), controller);
  }
  auto request = read_request_file(*options.close);
  if (!request) return fail_with(request.error());
  auto ids = request_target_ids(*request);
  if (!ids) return fail_with(ids.error());
  return answer_or_fail(controller.close_application_handoffs(*ids), controller);
}

// Discovery reads the public job boards itself and never contacts a browser.
int run_discovery(const Options& options) {
  if (!options.discover_account) return fail_with("--discover-account is required");
  namespace engine = sidecar::application_engine;
  auto fetch = engine::discovery_fetch();
  if (!fetch) return fail_with(fetch.error());
  const std::string company = options.discover_company.value_or("");
  auto jobs = *options.discover_provider == "greenhouse"
                  ? engine::discover_greenhouse(*options.discover_account, company, *fetch)
                  : engine::discover_lever(*options.discover_account, company, *fetch);
  if (!jobs) return fail_with(jobs.error());
  const std::string line = answer_line(DiscoveryAnswer{*options.discover_provider, std::move(*jobs)});
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

int run_code_resume(const Options& options) {
  BrowserController controller(options.cdp);
  // The e-mailed code comes first in precedence.
  if (!options.resume_with_email_code) {
    auto request = read_request_file(*options.resume_with_code);
    if (!request) return fail_with(request.error());
    auto form = read_form_request(*request, true);
    if (!form) return fail_with(form.error());
    auto code = request_text(*request, "securityCode");
    if (!code) return fail_with(code.error());
    return answer_or_fail(
        sidecar::sync::resume_application_handoff_with_code(
            controller, form->target_id, form->url, form->profile, form->approved_target_id, *code
        ),
        controller
    );
  }
  // Its request names the company before the profile.
  auto request = read_request_file(*options.resume_with_email_code);
  if (!request) return fail_with(request.error());
  auto target_id = request_text(*request, "targetId");
  if (!target_id) return fail_with(target_id.error());
  auto url = request_text(*request, "authoritativeUrl");
  if (!url) return fail_with(url.error());
  auto company = request_text(*request, "company");
  if (!company) return fail_with(company.error());
  auto profile = request_profile(*request);
  if (!profile) return fail_with(profile.error());
  auto approved = request_text(*request, "approvedTargetId");
  if (!approved) return fail_with(approved.error());
  auto policy = request_text(*request, "verificationCodePolicy");
  if (!policy) return fail_with(policy.error());
  return answer_or_fail(
      sidecar::sync::resume_application_handoff_with_email_code(
          controller, *target_id, *url, *company, *profile, *approved, *policy
      ),
      controller
  );
}

int run_sync(const Options& options) {
  BrowserController controller(options.cdp);
  return answer_or_fail(sidecar::sync::sync(controller, *options.sync_source, options.days, options.ai), controller);
}

int run_worker(const Options& options) {
  auto client = sidecar::EventClient::create(options.bridge);
  if (!client) return fail_with(client.error());
  std::error_code error;
  const auto screenshots = std::filesystem::absolute(options.screenshots, error);
  if (error) return fail_with("Screenshot directory " + options.screenshots + ": " + error.message());
  BrowserController controller(options.cdp);
  TabScreenshotter screenshotter(controller);
  ControlWorker worker(std::move(*client), screenshotter, controller, screenshots);
  auto ended = worker.run();
  return fail_with(ended ? std::string("Control worker stopped") : ended.error());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (auto guard = sidecar::start_parent_guard(); !guard) return fail_with(guard.error());
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);

    Options options;
    CLI::App cli("Execute permission-approved Tovrin controls", "tovrin-control");
    // An option given twice takes its last value, as a later setting
    // overrides an earlier one.
    cli.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    cli.add_option("--bridge", options.bridge, "event bridge base URL (live worker)")->capture_default_str();
    cli.add_option("--cdp", options.cdp, "Chrome DevTools endpoint")->capture_default_str();
    cli.add_option("--screenshots", options.screenshots, "screenshot directory of the live worker")
        ->capture_default_str();
    cli.add_option("--inspect-application", options.inspect, "inspect a form (request file)");
    cli.add_option("--execute-application", options.execute, "fill and submit a form (request file)");
    cli.add_option("--focus-application-handoff", options.focus, "bring a hand-off tab to the front (request file)");
    cli.add_option("--list-application-handoffs", options.list, "list hand-off tabs (path; the file is not read)");
    cli.add_option("--close-application-handoffs", options.close, "close hand-off tabs (request file)");
    cli.add_option("--resume-application-handoff", options.resume, "resume in a hand-off tab (request file)");
    cli.add_option(
        "--resume-application-with-email-code", options.resume_with_email_code,
        "resume with a code read from web mail (request file)"
    );
    cli.add_option(
        "--resume-application-with-code", options.resume_with_code, "resume with a code the user typed (request file)"
    );
    cli.add_option("--sync-source", options.sync_source, "career-data sync")
        ->check(CLI::IsMember({"google", "linkedin"}));
    // The parser would read an empty value as 0; it is no integer.
    const CLI::Validator some_text([](std::string& value) { return value.empty() ? "empty value" : ""; }, "", "");
    cli.add_option("--days", options.days, "sync look-back in days")->check(some_text)->capture_default_str();
    cli.add_option("--ai", options.ai, "engine of the sync normaliser")
        ->check(CLI::IsMember({"codex", "claude"}))
        ->capture_default_str();
    cli.add_option("--discover-provider", options.discover_provider, "public job-board discovery")
        ->check(CLI::IsMember({"greenhouse", "lever"}));
    cli.add_option("--discover-account", options.discover_account, "the Greenhouse board token or Lever site");
    cli.add_option(
        "--discover-company", options.discover_company, "company name put into discovered jobs; the account when absent"
    );

    std::vector<std::string> args = joined_values(argc, argv);
    std::vector<char*> arg_pointers;
    for (auto& arg : args) arg_pointers.push_back(arg.data());
    if (auto status = sidecar::parse_command_line(cli, static_cast<int>(arg_pointers.size()), arg_pointers.data())) {
      return *status;
    }

    if (options.discover_provider) return run_discovery(options);
    if (options.inspect || options.execute || options.focus || options.list || options.close || options.resume) {
      return run_request(options);
    }
    if (options.resume_with_email_code || options.resume_with_code) return run_code_resume(options);
    if (options.sync_source) return run_sync(options);
    return run_worker(options);
  } catch (const std::exception& error) {
    return fail_with(error.what());
  }
}

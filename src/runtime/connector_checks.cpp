#include "runtime/connector_checks.h"

#include <algorithm>

#include "common/cdp_endpoint.h"
#include "common/http/client.h"
#include "common/http/status.h"
#include "common/json/reader.h"
#include "managed/service_url.h"
#include "managed/wire.h"
#include "repository/connector_secrets.h"
#include "runtime/api_endpoint.h"
#include "runtime/local_client.h"

namespace tovrin::runtime {
namespace {

bool contains_host_path(std::span<const std::string> urls, std::string_view host, std::string_view path) {
  const std::string wanted = std::string(host) + std::string(path);
  return std::ranges::any_of(urls, [&](const std::string& url) { return url.find(wanted) != std::string::npos; });
}

ConnectorTestResult healthy(std::string detail) { return {true, std::move(detail)}; }
ConnectorTestResult unhealthy(std::string detail) { return {false, std::move(detail)}; }

Result<ConnectorTestResult> test_browser(const ConnectorCheckHost& host, const ConnectorTest& test) {
  // The test starts nothing: the desktop's own browser is checked only
  // where it proves to be.
  const bool managed = host.browser && TRY(applications::names_managed_browser(*host.browser, test.reference));
  const std::string endpoint =
      managed ? TRY(applications::running_managed_browser(*host.browser)) : TRY(normalize_cdp_endpoint(test.reference));
  const std::string version_body = TRY(cdp_loopback_get(endpoint, "/json/version"));
  Result<json::Value> version = json::parse(version_body);
  if (!version) return fail("browser version response was not valid JSON");
  std::string browser = "Chromium";
  if (version->is_object()) {
    auto named = version->find("Browser");
    if (named != version->end() && named->is_string()) browser = named->get<std::string>();
  }

  const bool google = test.connector_type == "google";
  if (!google && test.connector_type != "linkedin")
    return healthy(browser + " debugging session is reachable at " + endpoint);

  const std::string list_body = TRY(cdp_loopback_get(endpoint, "/json/list"));
  Result<json::Value> targets = json::parse(list_body);
  if (!targets) return fail("browser target response was not valid JSON");
  const std::vector<std::string> urls = collect_page_target_urls(*targets);
  if (google ? has_signed_in_google_tab(urls) : has_signed_in_linkedin_tab(urls))
    return healthy(browser + " is reachable and a signed-in " + test.connector_type + " page was verified");
  return unhealthy(browser + " is reachable; open a signed-in " + test.connector_type + " page, then test again");
}

Result<ConnectorTestResult> test_managed(const ConnectorCheckHost& host, const ConnectorTest& test) {
  const std::optional<std::string> token = TRY(repository::read_connector_secret(host.secrets, test.id));
  if (!token) return unhealthy("No managed session token is stored in the secure store");
  const Url base = TRY(managed::validate_managed_service_url(test.reference));
  const http::Client client = TRY(http::Client::create(host.access.client));
  TRY(managed::managed_endpoint_url(base, "v1/me"));

  const auto answer = managed::send_managed(
      client, base, *token,
      {.method = "GET",
       .relative = "v1/me",
       .body = std::nullopt,
       .limits = host.access.limits(managed::kIdentityTestLimit),
       .max_body_bytes = managed::kAnswerBodyCap}
  );
  if (!answer) {
    if (answer.error().kind == http::FailureKind::reading)
      return fail("managed identity response is invalid: " + answer.error().message);
    return unhealthy("Managed service is unavailable: " + answer.error().message);
  }
  if (answer->status < 200 || answer->status > 299)
    return unhealthy("Managed session check returned HTTP " + http::status_text(answer->status));
  Result<managed::ManagedIdentity> identity = managed::read_managed_identity(answer->body);
  if (!identity) return fail("managed identity response is invalid: " + identity.error());
  return healthy("Managed workspace " + identity->workspace_id + " verified");
}

Result<ConnectorTestResult> test_cli(const ConnectorCheckHost& host, const ConnectorTest& test) {
  if (test.connector_type != "claude" && test.connector_type != "codex") return fail("unsupported CLI connector");
  const WorkerOutput run =
      TRY(run_local_client(test.connector_type, {"--version"}, host.version_check_seconds, "connector version check"));
  if (run.status.success()) return healthy(client_text(run.stdout_bytes));
  return unhealthy(client_text(run.stderr_bytes));
}

Result<ConnectorTestResult> test_api(const ConnectorCheckHost& host, const ConnectorTest& test) {
  const std::optional<std::string> key = TRY(repository::read_connector_secret(host.secrets, test.id));
  if (!key) return unhealthy("No API credential is stored in the secure store");
  http::Request request;
  request.url = TRY(api_endpoint_url(test.reference, "/models"));
  const http::Client client = TRY(http::Client::create(host.access.client));
  request.bearer_token = *key;
  request.limits = host.access.limits(kApiCheckLimit);
  request.keep_body = false;
  const auto answer = client.send(request);
  if (!answer) return unhealthy("API endpoint unavailable: " + answer.error().message);
  if (answer->status < 200 || answer->status > 299)
    return unhealthy("API check returned HTTP " + http::status_text(answer->status));
  return healthy("Authenticated API check passed at " + request.url.href());
}

}  // namespace

const json::StructSpec<ConnectorTestResult>& json_struct(json::Tag<ConnectorTestResult>) {
  static const json::StructSpec<ConnectorTestResult> spec(
      "ConnectorTestResult",
      {
          json::field<&ConnectorTestResult::healthy>("healthy"),
          json::field<&ConnectorTestResult::detail>("detail"),
      }
  );
  return spec;
}

const json::StructSpec<ConnectorLoginResult>& json_struct(json::Tag<ConnectorLoginResult>) {
  static const json::StructSpec<ConnectorLoginResult> spec(
      "ConnectorLoginResult",
      {
          json::field<&ConnectorLoginResult::opened>("opened"),
          json::field<&ConnectorLoginResult::detail>("detail"),
      }
  );
  return spec;
}

Result<ConnectorTestResult> test_connector(const ConnectorCheckHost& host, const ConnectorTest& test) {
  if (test.method == "oauth-browser" || test.method == "browser") return test_browser(host, test);
  if (test.method == "managed") return test_managed(host, test);
  if (test.method == "cli") return test_cli(host, test);
  if (test.method == "api") return test_api(host, test);
  return fail("unsupported connector method");
}

std::vector<std::string> collect_page_target_urls(const json::Value& targets) {
  std::vector<std::string> urls;
  if (!targets.is_array()) return urls;
  for (const json::Value& target : targets) {
    if (!target.is_object()) continue;
    auto type = target.find("type");
    auto url = target.find("url");
    if (type == target.end() || !type->is_string() || type->get_ref<const std::string&>() != "page") continue;
    if (url == target.end() || !url->is_string()) continue;
    urls.push_back(url->get<std::string>());
  }
  return urls;
}

bool has_signed_in_google_tab(std::span<const std::string> urls) {
  return contains_host_path(urls, kGmailHost, "/mail/u/") ||
         contains_host_path(urls, kGoogleCalendarHost, "/calendar/u/");
}

bool has_signed_in_linkedin_tab(std::span<const std::string> urls) {
  return contains_host_path(urls, kLinkedInHost, "/feed") || contains_host_path(urls, kLinkedInHost, "/in/");
}

Result<ConnectorLoginResult> open_connector_login(
    applications::ManagedBrowserHost& browser, const managed::ServiceAccess& access, std::string_view connector_type,
    std::string_view reference
) {
  std::string_view sign_in;
  if (connector_type == "linkedin")
    sign_in = kLinkedInSignInPage;
  else if (connector_type == "google")
    sign_in = kGoogleSignInPage;
  else
    return fail("Only Google and LinkedIn use the managed browser login flow");

  const std::string endpoint = TRY(applications::reach_browser(browser, reference));
  http::Request request;
  request.method = "PUT";
  // The parser percent-encodes what a query may not hold and nothing else.
  request.url = TRY(parse_url("http://" + endpoint + "/json/new?" + std::string(sign_in)));
  const http::Client client = TRY(http::Client::create(access.client));
  request.limits = access.limits(kLoginTabLimit);
  request.keep_body = false;
  const auto answer = client.send(request);
  if (!answer) return fail("managed browser did not open the login page: " + answer.error().message);
  if (answer->status < 200 || answer->status > 299)
    return fail("managed browser returned HTTP " + http::status_text(answer->status));
  return ConnectorLoginResult{
      true, "Opened the " + std::string(connector_type) +
                " sign-in page in Tovrin's isolated browser. Sign in there, then choose "
                "Recheck."};
}

}  // namespace tovrin::runtime

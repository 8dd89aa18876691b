#pragma once
// The live check of a saved connector and the sign-in tab the page opens for
// the browser connectors. Neither changes anything: the page stores the
// check's answer in the connector record itself.
//
// The split between answers and failures is the page's: a result with
// healthy false marks the connector failing with its detail; a failure leaves
// the record as it was and is shown as the check's failure. A missing secret
// is therefore a result, a malformed address a failure.
//
// A connector's secret leaves the secure store only as the bearer token of
// that connector's own request: no redirect is followed (a 3xx is a status
// like any other), it is in no message or log line, and a secret holding a
// character a header may not carry fails that request before anything is
// sent.

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "applications/managed_browser.h"
#include "common/json/decode.h"
#include "common/result.h"
#include "managed/client.h"
#include "repository/secret_store.h"

namespace tovrin::runtime {

// What the signed-in checks look for and where sign-in happens; fixed when
// the program is built.
inline constexpr std::string_view kGmailHost = "mail.google.com";
inline constexpr std::string_view kGoogleCalendarHost = "calendar.google.com";
inline constexpr std::string_view kLinkedInHost = "www.linkedin.com";
inline constexpr std::string_view kGoogleSignInPage = "https://mail.google.com/";
inline constexpr std::string_view kLinkedInSignInPage = "https://www.linkedin.com/login?fromSignIn=true";

inline constexpr std::chrono::seconds kLoginTabLimit{3};
inline constexpr std::chrono::seconds kApiCheckLimit{6};
inline constexpr unsigned kVersionCheckSeconds = 15;

struct ConnectorTestResult {
  bool healthy = false;
  std::string detail;
};
const json::StructSpec<ConnectorTestResult>& json_struct(json::Tag<ConnectorTestResult>);

struct ConnectorLoginResult {
  bool opened = false;
  std::string detail;
};
const json::StructSpec<ConnectorLoginResult>& json_struct(json::Tag<ConnectorLoginResult>);

// The arguments of test_connector; the page passes "" for an empty reference.
struct ConnectorTest {
  std::string id;
  std::string connector_type;
  std::string method;
  std::string reference;
};

// What a check reaches besides its arguments.
struct ConnectorCheckHost {
  repository::SecretStore& secrets;
  // The HTTP client's options (tests trust a private authority) and a limit
  // replacing every request's own (tests shorten it).
  managed::ServiceAccess access = {};
  unsigned version_check_seconds = kVersionCheckSeconds;
  // The desktop's own browser, which a reference naming its usual endpoint
  // means; null takes every reference as it is.
  const applications::ManagedBrowserHost* browser = nullptr;
};

// By method: "oauth-browser"/"browser" (the debugging endpoint and, for
// google and linkedin, a signed-in page), "managed" (the session's
// identity), "cli" (the client's --version) or "api" (an authenticated
// /models request); anything else is "unsupported connector method".
Result<ConnectorTestResult> test_connector(const ConnectorCheckHost& host, const ConnectorTest& test);

// The "url" of every element of a /json/list array that is an object whose
// "type" is "page"; nothing from any other value.
std::vector<std::string> collect_page_target_urls(const json::Value& targets);
// A Gmail mailbox or Google Calendar page.
bool has_signed_in_google_tab(std::span<const std::string> urls);
// The LinkedIn feed or a profile page.
bool has_signed_in_linkedin_tab(std::span<const std::string> urls);

// Opens the sign-in page of "google" or "linkedin" in a new tab of the
// managed browser at `reference`, starting the application's own browser
// there when nothing answers.
Result<ConnectorLoginResult> open_connector_login(
    applications::ManagedBrowserHost& browser, const managed::ServiceAccess& access, std::string_view connector_type,
    std::string_view reference
);

}  // namespace tovrin::runtime

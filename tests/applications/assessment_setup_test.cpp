#include "applications/assessment_setup.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovrin::applications {
namespace {

records::AssessmentSetup setup() {
  records::AssessmentSetup s;
  s.title = "  Acme screen ";
  s.role = " Backend ";
  s.url = " https://www.hackerrank.com/test/abc?token=1#q2 ";
  s.mode = "employer";
  s.assistance_policy = "not_permitted";
  s.proctoring = "webcam";
  s.duration_minutes = 90;
  return s;
}

template <typename T>
std::string to_json(const T& value) {
  std::string out;
  json::Writer w(out);
  write_json(w, value);
  return out;
}

struct Case {
  const char* name;
  std::function<void(records::AssessmentSetup&)> change;
  std::string expected;  // a message, or "provider|sanitizedUrl"
};

std::string outcome(const records::AssessmentSetup& s) {
  const auto n = normalize_assessment_setup(s);
  if (!n) return n.error();
  return std::string(n->provider) + "|" + n->sanitized_url;
}

TEST(AssessmentSetup, WholeAnswer) {
  const auto n = normalize_assessment_setup(setup());
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(
      to_json(*n),
      R"({"title":"Acme screen","role":"Backend","provider":"hackerrank","providerLabel":"HackerRank","sanitizedUrl":"https://www.hackerrank.com/test/abc","mode":"employer","assistancePolicy":"not_permitted","proctoring":"webcam","durationMinutes":90,"assistanceAllowed":false,"executionMode":"preflight_and_tracking_only","privacyMode":"metadata_only_no_questions_answers_code_screenshots_or_keystrokes"})"
  );
}

TEST(AssessmentSetup, RulesInOrder) {
  const Case cases[] = {
      {"blank title", [](auto& s) { s.title = " \t"; }, "Assessment name or company is required"},
      {"blank title before a bad mode",
       [](auto& s) {
         s.title = "";
         s.mode = "x";
       },
       "Assessment name or company is required"},
      {"blank role passes", [](auto& s) { s.role = "  "; }, "hackerrank|https://www.hackerrank.com/test/abc"},
      {"mode in capitals", [](auto& s) { s.mode = "Practice"; }, "Assessment mode must be practice or employer"},
      {"unknown policy", [](auto& s) { s.assistance_policy = "yes"; }, "Choose a supported assistance policy"},
      {"unknown proctoring", [](auto& s) { s.proctoring = "Webcam"; }, "Choose a supported proctoring mode"},
      {"duration 0", [](auto& s) { s.duration_minutes = 0; }, "Assessment duration must be between 1 and 480 minutes"},
      {"duration 1", [](auto& s) { s.duration_minutes = 1; }, "hackerrank|https://www.hackerrank.com/test/abc"},
      {"duration 480", [](auto& s) { s.duration_minutes = 480; }, "hackerrank|https://www.hackerrank.com/test/abc"},
      {"duration 481", [](auto& s) { s.duration_minutes = 481; },
       "Assessment duration must be between 1 and 480 minutes"},
      {"a bare word", [](auto& s) { s.url = "hackerrank"; }, "Assessment link is invalid"},
      {"http", [](auto& s) { s.url = "http://www.hackerrank.com/x"; }, "Assessment links must use HTTPS"},
      {"not a web link", [](auto& s) { s.url = "mailto:a@hackerrank.com"; }, "Assessment links must use HTTPS"},
  };
  for (const Case& c : cases) {
    records::AssessmentSetup s = setup();
    c.change(s);
    EXPECT_EQ(outcome(s), c.expected) << c.name;
  }
}

TEST(AssessmentSetup, ServiceByHost) {
  const struct {
    const char* url;
    const char* provider;
  } cases[] = {
      {"https://codility.com/t", "codility"},         {"https://app.codility.com/t", "codility"},
      {"https://www.codesignal.com/t", "codesignal"}, {"https://WWW.HackerEarth.COM/t", "hackerearth"},
      {"https://notcodility.com/t", "other"},         {"https://codility.com.evil.example/t", "other"},
      {"https://93.184.216.34/t", "other"},           {"https://[::1]/t", "other"},
      {"https://tests.example.org/t", "other"},
  };
  for (const auto& c : cases) {
    records::AssessmentSetup s = setup();
    s.url = c.url;
    const auto n = normalize_assessment_setup(s);
    ASSERT_TRUE(n) << c.url << ": " << n.error();
    EXPECT_EQ(n->provider, c.provider) << c.url;
    EXPECT_EQ(n->provider_label == kOtherProviderLabel, std::string_view(c.provider) == "other") << c.url;
  }
}

// The sanitised link is stored in clear: nothing secret may survive in it.
TEST(AssessmentSetup, SanitizedLink) {
  const struct {
    const char* url;
    const char* sanitized;
  } cases[] = {
      {"https://app.codility.com/c/run?token=abc", "https://app.codility.com/c/run"},
      {"https://app.codility.com/c/run#task-2", "https://app.codility.com/c/run"},
      {"https://user:token@app.codility.com/c/run", "https://app.codility.com/c/run"},
      {"https://app.codility.com:443/c/run", "https://app.codility.com/c/run"},
      {"https://app.codility.com:8443/c/run", "https://app.codility.com:8443/c/run"},
      {"https://app.codility.com", "https://app.codility.com/"},
  };
  for (const auto& c : cases) {
    records::AssessmentSetup s = setup();
    s.url = c.url;
    const auto n = normalize_assessment_setup(s);
    ASSERT_TRUE(n) << c.url << ": " << n.error();
    EXPECT_EQ(n->sanitized_url, c.sanitized) << c.url;
  }
}

TEST(AssessmentSetup, AssistanceMatrix) {
  for (std::string_view policy : {"unknown", "practice", "not_permitted", "explicitly_permitted"}) {
    for (std::string_view proctoring : {"none", "webcam", "unknown", "desktop_app", "browser_secure"}) {
      for (std::string_view mode : {"practice", "employer"}) {
        records::AssessmentSetup s = setup();
        s.assistance_policy = policy;
        s.proctoring = proctoring;
        s.mode = mode;
        const auto n = normalize_assessment_setup(s);
        ASSERT_TRUE(n) << n.error();
        const bool allowed = policy == "explicitly_permitted" && (proctoring == "none" || proctoring == "unknown");
        EXPECT_EQ(n->assistance_allowed, allowed) << policy << "/" << proctoring;
        EXPECT_EQ(n->execution_mode, allowed ? "practice_workspace" : "preflight_and_tracking_only");
      }
    }
  }
}

TEST(AssessmentPilot, EveryPracticePageIsItsOwnServiceAndLosesItsSecret) {
  EXPECT_EQ(
      to_json(run_assessment_fixture_pilot()),
      R"({"fixtureOnly":true,"runsRequested":5,"runsPassed":5,"privacyChecksPassed":5,"failures":[],"results":[)"
      R"({"sequence":1,"provider":"hackerrank","providerLabel":"HackerRank","sanitizedUrl":"https://www.hackerrank.com/domains/algorithms","finalState":"preflight_ready","assistanceAllowed":false,"persistedSensitiveContent":false},)"
      R"({"sequence":2,"provider":"hackerearth","providerLabel":"HackerEarth","sanitizedUrl":"https://www.hackerearth.com/practice/","finalState":"preflight_ready","assistanceAllowed":false,"persistedSensitiveContent":false},)"
      R"({"sequence":3,"provider":"codesignal","providerLabel":"CodeSignal","sanitizedUrl":"https://app.codesignal.com/arcade","finalState":"preflight_ready","assistanceAllowed":false,"persistedSensitiveContent":false},)"
      R"({"sequence":4,"provider":"codility","providerLabel":"Codility","sanitizedUrl":"https://app.codility.com/programmers/","finalState":"preflight_ready","assistanceAllowed":false,"persistedSensitiveContent":false},)"
      R"({"sequence":5,"provider":"codewars","providerLabel":"Codewars","sanitizedUrl":"https://www.codewars.com/kata","finalState":"preflight_ready","assistanceAllowed":false,"persistedSensitiveContent":false}]})"
  );
  for (const auto& service : kAssessmentServices) {
    records::AssessmentSetup s = setup();
    s.url = service.practice_page;
    const auto n = normalize_assessment_setup(s);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(n->provider, service.id);
  }
}

}  // namespace
}  // namespace tovrin::applications

#include "rules/receipt.h"

#include <gtest/gtest.h>

#include <string>

#include "rules/match_text.h"

namespace tovrin::rules {
namespace {

const std::string kRequired = "Receipt target, authority and timestamp are required";
const std::string kTimestamp = "Receipt timestamp must be RFC 3339";
const std::string kInvalidUrl = "Receipt proof URL is invalid";
const std::string kHttps = "Receipt proof URL must use authoritative HTTPS";
const std::string kEvidence = "Receipt requires an employer receipt ID or explicit submission confirmation";

ApplicationReceipt receipt(std::string proof_url, std::string success_text, std::string external_id = "") {
  return ApplicationReceipt{
      .id = "receipt-1",
      .target_id = "target-1",
      .authority = "greenhouse",
      .external_receipt_id = std::move(external_id),
      .proof_url = std::move(proof_url),
      .success_text = std::move(success_text),
      .received_at = "2026-03-01T09:30:00Z",
  };
}

std::string check(const ApplicationReceipt& r) {
  Status s = check_application_receipt(r);
  return s ? std::string() : s.error();
}

TEST(CheckApplicationReceipt, FirstFailingStepWins) {
  struct Case {
    const char* name;
    ApplicationReceipt r;
    std::string expected;
  };
  auto with = [](auto f) {
    ApplicationReceipt r = receipt("https://boards.example/done", "Application submitted");
    f(r);
    return r;
  };
  const Case cases[] = {
      {"valid", with([](auto&) {}), ""},
      {"blank target", with([](auto& r) { r.target_id = " "; }), kRequired},
      {"blank authority", with([](auto& r) { r.authority = "\xe2\x80\x83"; }), kRequired},
      {"blank time", with([](auto& r) { r.received_at = ""; }), kRequired},
      {"missing fields before bad URL", with([](auto& r) {
         r.target_id = "";
         r.proof_url = "nope";
       }),
       kRequired},
      {"bare date", with([](auto& r) { r.received_at = "2026-03-01"; }), kTimestamp},
      {"time is trimmed", with([](auto& r) { r.received_at = " 2026-03-01t09:30:00+05:30 "; }), ""},
      {"bad time before bad URL", with([](auto& r) {
         r.received_at = "soon";
         r.proof_url = "nope";
       }),
       kTimestamp},
      {"proof URL not a URL", with([](auto& r) { r.proof_url = "not a url"; }), kInvalidUrl},
      {"proof URL empty", with([](auto& r) { r.proof_url = ""; }), kInvalidUrl},
      {"proof URL over plain HTTP", with([](auto& r) { r.proof_url = "http://boards.example/done"; }), kHttps},
      {"proof URL without host", with([](auto& r) { r.proof_url = "mailto:jobs@boards.example"; }), kHttps},
      {"proof URL scheme in capitals", with([](auto& r) { r.proof_url = "  HTTPS://Boards.Example/done "; }), ""},
      {"insecure URL before missing evidence", with([](auto& r) {
         r.proof_url = "http://x.example/";
         r.success_text = "";
       }),
       kHttps},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.r), c.expected) << c.name;
}

TEST(CheckApplicationReceipt, ConfirmationEvidence) {
  const std::string plain = "https://boards.example/apply/done";
  const std::string confirm = "https://boards.example/apply/confirmation";
  struct Case {
    const char* name;
    std::string url;
    std::string text;
    std::string external_id;
    bool accepted;
  };
  const Case cases[] = {
      {"strong phrase", plain, "Application submitted", "", true},
      {"strong phrase inside other words", plain, "Your APPLICATION-RECEIVED!!", "", true},
      {"strong phrase needs no word boundary", plain, "preapplication completely", "", true},
      {"apostrophe phrase", plain, "We've received your application.", "", true},
      {"LinkedIn's sent dialog", plain, "Application sent", "", true},
      {"LinkedIn's sent line", plain, "Your application was sent to Acme Corp!", "", true},
      {"sent, but not the application", plain, "Message sent to Acme Corp", "", false},
      {"weak phrase without confirmation segment", plain, "Thanks for your interest!", "", false},
      {"weak phrase with confirmation segment", confirm, "Thanks for your interest!", "", true},
      {"weak phrase, segment in middle", "https://b.example/confirmation/123", "Pleased to receive your application",
       "", true},
      {"weak phrase, segment in other case", "https://b.example/apply/Confirmation", "Thanks for your interest", "",
       false},
      {"weak phrase, segment only a prefix", "https://b.example/apply/confirmations", "Thanks for your interest", "",
       false},
      {"weak phrase, segment only in query", "https://b.example/apply?step=confirmation", "Thanks for your interest",
       "", false},
      {"weak phrase, confirmation is the host", "https://confirmation.example/", "Thanks for your interest", "", false},
      {"weak career phrase", confirm, "Thank you for your interest in a career with us", "", true},
      {"neither phrase", confirm, "Your profile was saved", "", false},
      {"neither phrase, external id", plain, "Your profile was saved", "GH-123", true},
      {"weak phrase, external id", plain, "Thanks for your interest", "GH-123", true},
      {"blank external id", plain, "", " \t", false},
  };
  for (const Case& c : cases) {
    ApplicationReceipt r = receipt(c.url, c.text, c.external_id);
    EXPECT_EQ(check(r), c.accepted ? "" : kEvidence) << c.name;
  }
}

// Every phrase must be in normal form already, or it could never match.
TEST(CheckApplicationReceipt, PhraseListsAreInNormalForm) {
  EXPECT_EQ(strong_success_phrases().size(), 12u);
  EXPECT_EQ(weak_success_phrases().size(), 3u);
  for (auto list : {strong_success_phrases(), weak_success_phrases()})
    for (std::string_view phrase : list) EXPECT_EQ(normalize_match_text(phrase), phrase);
}

}  // namespace
}  // namespace tovrin::rules

// The rules career-sync rows and code mails are read with.
#include <gtest/gtest.h>

#include "sidecars/tovrin/sync/codes.h"
#include "sidecars/tovrin/sync/items.h"

namespace tovrin::sidecar::sync {
namespace {

TEST(ApplicationCodes, PhrasingsAndTheLastMatch) {
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"Your security code is: A1B2C3", "A1B2C3"},
      {"verification code - 12345678 expires soon", "12345678"},
      {"Security\n\tCode for your application is\u00a0 Zx81Qp", "Zx81Qp"},
      {"Copy and paste this code into the security code field on your application: ABCDEFGHIJ", "ABCDEFGHIJ"},
      {"copy and paste this code into the verification code field QWERTY12", "QWERTY12"},
      {"VERIFICATION CODE:abc123", "abc123"},
      {"security code is 12345", std::nullopt},        // too short
      {"security code is 12345678901", std::nullopt},  // too long to end at a word boundary
      {"security code is AB-123456", std::nullopt},    // "-" ends the code early
      {"your code is 123456", std::nullopt},
      {"security code 111111 ... verification code: 222222", "222222"},
  };
  for (const auto& [text, code] : rows) EXPECT_EQ(last_application_code(text), code) << text;
}

TEST(ApplicationCodes, ChecksBeforeAnySearch) {
  auto ok = approved_code_search("  Acme \n Corp ", " me@example.com ", "primary_gmail_approved");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "Acme Corp");
  struct Row {
    std::string company, email, policy, message;
  };
  const Row rows[] = {
      {"Acme", "me@example.com", "never", "Primary-Gmail application-code retrieval is not approved"},
      {"Acme", "me@example.com", "", "Primary-Gmail application-code retrieval is not approved"},
      {"   ", "me@example.com", "primary_gmail_approved", "A valid employer name is required for code retrieval"},
      {std::string(161, 'a'), "me@example.com", "primary_gmail_approved",
       "A valid employer name is required for code retrieval"},
      {"Acme", "me@example", "primary_gmail_approved", "A valid approved primary Gmail address is required"},
      {"Acme", "me @example.com", "primary_gmail_approved", "A valid approved primary Gmail address is required"},
      {"Acme", "a@b@c.com", "primary_gmail_approved", "A valid approved primary Gmail address is required"},
  };
  for (const auto& row : rows) {
    auto checked = approved_code_search(row.company, row.email, row.policy);
    ASSERT_FALSE(checked) << row.company;
    EXPECT_EQ(checked.error(), row.message) << row.company << " " << row.email;
  }
  EXPECT_TRUE(approved_code_search(std::string(160, 'a'), "a@b.c.", "primary_gmail_approved"));
}

TEST(ApplicationCodes, GivenCodes) {
  EXPECT_EQ(given_application_code(" Ab12Cd ").value_or(""), "Ab12Cd");
  EXPECT_EQ(given_application_code("1234567890").value_or(""), "1234567890");
  for (const char* bad :
       {"12345", "123-456", "12345678901", "",
        "\xC3\xA9"
        "12345"}) {
    auto code = given_application_code(bad);
    ASSERT_FALSE(code) << bad;
    EXPECT_EQ(code.error(), "Application security code must be 6-10 letters or digits");
  }
}

TEST(MailSearches, QueriesAndAddress) {
  EXPECT_EQ(
      code_mail_query("Acme Corp"),
      R"(newer_than:1d {subject:"security code" subject:"verification code" "security code" )"
      R"("verification code"} "Acme Corp" -category:promotions)"
  );
  EXPECT_EQ(
      sync_mail_query(7),
      R"(newer_than:7d {subject:application subject:interview subject:assessment subject:"coding test" )"
      R"("thank you for applying" "application received" "not moving forward"} -category:promotions)"
  );
  EXPECT_EQ(mail_search_url("a b\"{}:"), "https://mail.google.com/mail/u/0/#search/a%20b%22%7B%7D%3A");
}

TEST(CareerStatus, FirstGroupWins) {
  const std::pair<const char*, const char*> rows[] = {
      {"Unfortunately we will move on; interview with us later", "rejected"},
      {"Congratulations! We are pleased about the ROLE", "offer"},
      {"Congratulations on your graduation", "update"},
      {"Your Interview Invitation", "interview"},
      {"Please schedule a time for your interview", "interview"},
      {"Let's schedule a quick call", "interview"},
      {"Schedule"
       " the next steps of our process with the recruiting team call",
       "update"},
      {"Complete the HackerRank challenge", "assessment"},
      {"A recruiter viewed your application", "viewed"},
      {"Thanks for applying to Acme", "applied"},
      {"You APPLIED on Monday", "applied"},
      {"Reapplied yesterday", "update"},
      {"Weekly newsletter", "update"},
  };
  for (const auto& [text, status] : rows) EXPECT_EQ(career_status(text), status) << text;
}

TEST(SyncItems, MailsAndTrackedJobs) {
  const std::vector<SyncRow> rows = {
      {"t-1", "Thank you for applying\n  Acme  Talent \nWe received it\nMon\nextra", "https://mail/x"},
      {"t-2", "Your verification code\nAcme\nThank you for applying", "https://mail/x"},
      {"t-3", "Weekly digest\nNews", "https://mail/x"},
      {std::nullopt, "\n \n", "https://mail/x"},
      {std::nullopt, "Application received", "https://mail/x"},
  };
  auto mails = gmail_sync_items(rows);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].title, "Thank you for applying");
  EXPECT_EQ(mails[0].subtitle, "Acme Talent");
  EXPECT_EQ(mails[0].status, "applied");
  EXPECT_EQ(mails[0].notes, "Thank you for applying \xC2\xB7 Acme Talent \xC2\xB7 We received it \xC2\xB7 Mon");
  EXPECT_EQ(mails[0].reference, "https://mail/x");
  EXPECT_EQ(mails[0].confidence, 0.86);
  EXPECT_EQ(mails[0].external_id, sync_id("google", rows[0]));
  EXPECT_EQ(mails[1].subtitle, "Gmail");

  auto tracked = linkedin_sync_items(rows);
  ASSERT_EQ(tracked.size(), 4u);
  EXPECT_EQ(tracked[2].status, "update");  // kept for LinkedIn
  EXPECT_EQ(tracked[3].subtitle, "LinkedIn");
  EXPECT_EQ(tracked[3].confidence, 0.98);
  EXPECT_NE(tracked[0].external_id, mails[0].external_id);  // the source is part of the id
}

TEST(SyncItems, StableIds) {
  const SyncRow with_id{"abc", "x", "u"};
  const SyncRow without{std::nullopt, "x", "u"};
  EXPECT_EQ(sync_id("google", with_id), "7a29e5d1f02481177c96654eacc70696");
  EXPECT_EQ(sync_id("google", with_id).size(), 32u);
  EXPECT_EQ(sync_id("google", without), sync_id("google", SyncRow{std::nullopt, "x", "u"}));
  EXPECT_NE(sync_id("google", without), sync_id("google", SyncRow{std::nullopt, "y", "u"}));
}

}  // namespace
}  // namespace tovrin::sidecar::sync

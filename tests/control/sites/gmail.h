#pragma once
// Web mail as the control program reads it, on a fixture site the browser
// reaches as mail.google.com: a search view whose "[role='main'] tr" rows
// carry ".bog" (subject), ".zF" (sender), ".y2" (snippet), ".xW span[title]"
// (received) and thread ids, and whose rows open the mail's text. The code
// search ("newer_than:1d") and career sync searches show rows of their own.
// Signed out, the mail host sends the browser to accounts.google.com.

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/fixture_site.h"

namespace tovrin::control::testing {

struct MailRow {
  std::string thread_id;  // empty: none
  std::string subject;
  std::string sender_name;
  std::string sender_email;
  std::string snippet;
  std::string received;
  std::string body;  // the opened mail's text
};

class GmailSite {
 public:
  GmailSite(tovrin::testing::FixtureSite& mail, tovrin::testing::FixtureSite& accounts);

  void set_signed_in(bool signed_in);
  void set_code_rows(std::vector<MailRow> rows);
  void set_sync_rows(std::vector<MailRow> rows);
  // The rows opened so far, by position in their list.
  std::vector<int> opened() const;
  void clear_opened();

 private:
  static nlohmann::json rows_json(const std::vector<MailRow>& rows);

  tovrin::testing::FixtureSite& mail_;
  mutable std::mutex mutex_;
  bool signed_in_ = true;
  std::vector<MailRow> code_rows_;
  std::vector<MailRow> sync_rows_;
  std::vector<int> opened_;
};

}  // namespace tovrin::control::testing

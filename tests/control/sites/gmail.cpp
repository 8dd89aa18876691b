#include "control/sites/gmail.h"

namespace tovrin::control::testing {
namespace {

// The search view renders the rows of its search from the hash; a row opens
// its mail in place and reports which one it was.
constexpr const char* kSearchView = R"(<!doctype html><title>Mail</title>
<div role="main" id="main"></div>
<script>
const CODE_ROWS = %CODE%;
const SYNC_ROWS = %SYNC%;
const query = decodeURIComponent(location.hash.replace(/^#search\//, ''));
const rows = query.startsWith('newer_than:1d ') ? CODE_ROWS : SYNC_ROWS;
const main = document.getElementById('main');
const table = document.createElement('table');
rows.forEach((row, index) => {
  const tr = document.createElement('tr');
  if (row.thread) tr.setAttribute('data-legacy-thread-id', row.thread);
  const from = document.createElement('span');
  from.className = 'zF';
  if (row.email) from.setAttribute('email', row.email);
  if (row.name) from.setAttribute('name', row.name);
  from.textContent = row.name;
  const subject = document.createElement('span');
  subject.className = 'bog';
  subject.textContent = row.subject;
  const snippet = document.createElement('span');
  snippet.className = 'y2';
  snippet.textContent = row.snippet;
  const when = document.createElement('td');
  when.className = 'xW';
  when.innerHTML = '<span></span>';
  when.firstChild.setAttribute('title', row.received);
  when.firstChild.textContent = row.received ? 'today' : '';
  const a = document.createElement('td');
  a.appendChild(from);
  const b = document.createElement('td');
  b.append(subject, ' - ', snippet);
  tr.append(a, b, when);
  tr.addEventListener('click', () => {
    fetch('/opened?row=' + index, {method: 'POST'}).then(() => {
      main.innerHTML = '';
      const h = document.createElement('h2');
      h.textContent = row.subject;
      const body = document.createElement('div');
      body.style.whiteSpace = 'pre-wrap';
      body.textContent = row.body;
      main.append(h, body);
    });
  });
  table.appendChild(tr);
});
main.appendChild(table);
</script>)";

std::string replaced(std::string text, const std::string& mark, const std::string& with) {
  return text.replace(text.find(mark), mark.size(), with);
}

}  // namespace

GmailSite::GmailSite(tovrin::testing::FixtureSite& mail, tovrin::testing::FixtureSite& accounts) : mail_(mail) {
  accounts.page("/signin", "<title>Sign in</title><p>Sign in to continue to Mail</p>");
  mail_.handle("GET", "/mail/u/0/", [this](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    if (!signed_in_) {
      response.set_redirect("https://accounts.google.com/signin");
      return;
    }
    // "</" cannot end the script early: every "<" is escaped.
    auto safe = [](const nlohmann::json& value) {
      std::string text = value.dump();
      std::string out;
      for (char c : text) out += c == '<' ? std::string("\\u003c") : std::string(1, c);
      return out;
    };
    response.set_content(
        replaced(replaced(kSearchView, "%CODE%", safe(rows_json(code_rows_))), "%SYNC%", safe(rows_json(sync_rows_))),
        "text/html; charset=utf-8"
    );
  });
  mail_.handle("POST", "/opened", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    opened_.push_back(std::stoi(request.get_param_value("row")));
    response.set_content("{}", "application/json");
  });
}

nlohmann::json GmailSite::rows_json(const std::vector<MailRow>& rows) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : rows) {
    out.push_back(
        {{"thread", row.thread_id},
         {"subject", row.subject},
         {"name", row.sender_name},
         {"email", row.sender_email},
         {"snippet", row.snippet},
         {"received", row.received},
         {"body", row.body}}
    );
  }
  return out;
}

void GmailSite::set_signed_in(bool signed_in) {
  std::lock_guard lock(mutex_);
  signed_in_ = signed_in;
}

void GmailSite::set_code_rows(std::vector<MailRow> rows) {
  std::lock_guard lock(mutex_);
  code_rows_ = std::move(rows);
}

void GmailSite::set_sync_rows(std::vector<MailRow> rows) {
  std::lock_guard lock(mutex_);
  sync_rows_ = std::move(rows);
}

std::vector<int> GmailSite::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void GmailSite::clear_opened() {
  std::lock_guard lock(mutex_);
  opened_.clear();
}

}  // namespace tovrin::control::testing

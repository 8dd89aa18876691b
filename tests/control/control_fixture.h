#pragma once
// tovrin-control as the desktop runs it: a real child through the bounded
// runner, against headless Chromium whose resolver sends the job sites' real
// host names to HTTPS fixture sites on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/poll.h"
#include "sidecars/tovrin/cdp/browser.h"
#include "common/bounded_worker.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "harness/child.h"
#include "harness/fixture_site.h"
#include "harness/headless_chromium.h"
#include "harness/temp_dir.h"
#include "harness/test_tls.h"

namespace tovrin::control::testing {

using namespace std::chrono_literals;
using tovrin::testing::FixtureSite;
using tovrin::testing::HeadlessChromium;
using tovrin::testing::TempDir;

inline std::filesystem::path control_program() {
  return std::filesystem::path(TOVRIN_BINARY_DIR) / "bin" / "tovrin-control";
}

template <typename T>
T value_or_throw(Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  return std::move(*result);
}

// What the fixture itself asks of the browser (tabs, pages, marks) may take
// long on a loaded machine; the programs under test keep their own limits.
inline constexpr std::chrono::milliseconds kFixtureLimit = 120s;

// Waits (generously) until `condition` holds.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = kFixtureLimit) {
  return ::tovrin::testing::poll_until(condition, limit, 20ms);
}

// The job sites by their own names, each an HTTPS fixture of its own.
struct Sites {
  explicit Sites(const std::filesystem::path& dir) : certificates(tovrin::testing::make_test_certificates(dir)) {}

  tovrin::testing::TestCertificates certificates;
  FixtureSite greenhouse{"127.0.0.1", &certificates};        // boards.greenhouse.io
  FixtureSite greenhouse_jobs{"127.0.0.1", &certificates};   // job-boards.greenhouse.io
  FixtureSite lever{"127.0.0.1", &certificates};             // jobs.lever.co
  FixtureSite careers{"127.0.0.1", &certificates};           // careers.example.com
  FixtureSite forms{"127.0.0.1", &certificates};             // forms.example.net
  FixtureSite linkedin{"127.0.0.1", &certificates};          // www.linkedin.com
  int refused_port = tovrin::testing::free_loopback_port();  // refused.example.com: nobody listens
  FixtureSite mail{"127.0.0.1", &certificates};              // mail.google.com
  FixtureSite accounts{"127.0.0.1", &certificates};          // accounts.google.com
  FixtureSite ashby{"127.0.0.1", &certificates};             // jobs.ashbyhq.com

  std::string resolver_rules() const {
    auto map = [](const char* host, const FixtureSite& site) {
      return std::string("MAP ") + host + " 127.0.0.1:" + std::to_string(site.port());
    };
    return map("boards.greenhouse.io", greenhouse) + "," + map("job-boards.greenhouse.io", greenhouse_jobs) + "," +
           map("jobs.lever.co", lever) + "," + map("careers.example.com", careers) + "," +
           map("forms.example.net", forms) + "," + map("www.linkedin.com", linkedin) +
           ",MAP refused.example.com 127.0.0.1:" + std::to_string(refused_port) + "," + map("mail.google.com", mail) +
           "," + map("accounts.google.com", accounts) + "," + map("jobs.ashbyhq.com", ashby);
  }
};

struct ControlRun {
  WorkerOutput output;
  int status() const { return output.status.code.value_or(-1); }
  const std::string& out() const { return output.stdout_bytes; }
  const std::string& err() const { return output.stderr_bytes; }
  json::Value answer() const { return value_or_throw(json::parse(output.stdout_bytes)); }
};

class ControlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificates_dir_ = new TempDir("tovrin-control-tls");
    sites_ = new Sites(certificates_dir_->path());
    chromium_ = new HeadlessChromium(
        {.host_resolver_rules = sites_->resolver_rules(),
         .trusted_spki = {tovrin::testing::spki_sha256_base64(sites_->certificates.cert_file)}}
    );
  }
  static void TearDownTestSuite() {
    delete chromium_;
    delete sites_;
    delete certificates_dir_;
    chromium_ = nullptr;
    sites_ = nullptr;
    certificates_dir_ = nullptr;
  }

  void SetUp() override { browser_ = value_or_throw(cdp::Browser::connect(chromium_->endpoint(), kFixtureLimit)); }

  Sites& sites() { return *sites_; }

  // Runs tovrin-control with `args` and --cdp at the test's browser.
  ControlRun run(std::vector<std::string> args, unsigned timeout_seconds = 150) {
    args.push_back("--cdp");
    args.push_back("http://" + chromium_->endpoint());
    proc::Command command;
    command.program = control_program();
    command.args = std::move(args);
    return ControlRun{value_or_throw(run_bounded_worker(std::move(command), timeout_seconds, "tovrin-control"))};
  }

  // Writes a request file and runs one mode on it.
  ControlRun run_request(const std::string& option, const json::Value& request) {
    const auto path = dir_ / ("request-" + std::to_string(++requests_) + ".json");
    write_file(path, json::to_json(request));
    return run({option, path.string()});
  }

  static void write_file(const std::filesystem::path& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }

  cdp::BrowserContext context() { return value_or_throw(browser_->contexts(kFixtureLimit)).front(); }
  std::vector<cdp::Page> tabs() { return value_or_throw(browser_->pages(context(), kFixtureLimit)); }
  std::vector<std::string> tab_ids() {
    std::vector<std::string> ids;
    for (const auto& page : tabs()) ids.push_back(page.target_id());
    return ids;
  }
  // The tabs open now that were not open at `before`. A count would not say
  // whether a run left a tab open: an earlier case's tab may still be closing.
  std::vector<std::string> tabs_opened_since(const std::vector<std::string>& before) {
    std::vector<std::string> opened;
    for (auto& id : tab_ids()) {
      if (std::find(before.begin(), before.end(), id) == before.end()) opened.push_back(std::move(id));
    }
    return opened;
  }
  // A new tab showing `url` (loaded until its content is).
  cdp::Page open(const std::string& url) {
    auto page = value_or_throw(browser_->new_page(context(), kFixtureLimit));
    auto loaded = page.go_to(url, cdp::WaitUntil::domcontentloaded, kFixtureLimit);
    if (!loaded) throw std::runtime_error(loaded.error());
    return page;
  }
  // Marks a tab as a target's hand-off tab, as the program does.
  static void mark(const cdp::Page& page, const std::string& target_id) {
    value_or_throw(
        page.evaluate("(n) => { window.name = n; }", json::Value("tovrin-handoff:" + target_id), kFixtureLimit)
    );
  }
  // "" while the tab is between documents.
  static std::string window_name(const cdp::Page& page) {
    auto name = page.evaluate("() => window.name");
    return name && name->is_string() ? name->get<std::string>() : std::string();
  }

  static TempDir* certificates_dir_;
  static Sites* sites_;
  static HeadlessChromium* chromium_;
  TempDir dir_{"tovrin-control"};
  int requests_ = 0;
  std::unique_ptr<cdp::Browser> browser_;
};

inline TempDir* ControlTest::certificates_dir_ = nullptr;
inline Sites* ControlTest::sites_ = nullptr;
inline HeadlessChromium* ControlTest::chromium_ = nullptr;

}  // namespace tovrin::control::testing

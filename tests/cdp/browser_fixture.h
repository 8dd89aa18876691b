#pragma once
// One headless Chromium per test binary (CTest runs each case in a process
// of its own, so one per case), fixture sites on 127.0.0.1 and 127.0.0.2,
// and a fresh tab for each test.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "harness/poll.h"
#include "sidecars/tovrin/cdp/browser.h"
#include "harness/fixture_site.h"
#include "harness/headless_chromium.h"

namespace tovrin::cdp::testing {

using namespace std::chrono_literals;
using tovrin::testing::FixtureSite;
using tovrin::testing::HeadlessChromium;

// Fails the test with the message when a result is a failure.
#define ASSERT_OK(expr)                                        \
  do {                                                         \
    auto&& ok_result_ = (expr);                                \
    ASSERT_TRUE(ok_result_.has_value()) << ok_result_.error(); \
  } while (0)

template <typename T>
T value_or_fail(Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  return std::move(*result);
}

class BrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { chromium_ = new HeadlessChromium(); }
  static void TearDownTestSuite() {
    delete chromium_;
    chromium_ = nullptr;
  }

  void SetUp() override {
    browser_ = value_or_fail(Browser::connect(chromium_->endpoint()));
    page_ = std::make_unique<Page>(value_or_fail(browser_->new_page(default_context())));
  }

  BrowserContext default_context() { return value_or_fail(browser_->contexts()).front(); }

  // Loads `path` of `site` in the test's tab until its content is loaded.
  void load(FixtureSite& site, const std::string& path) {
    auto loaded = page_->go_to(site.url(path), WaitUntil::domcontentloaded, 30s);
    if (!loaded) FAIL() << loaded.error();
  }

  // Serves `html` at "/" + name and loads it.
  void show(const std::string& name, const std::string& html) {
    site_.page("/" + name, html);
    load(site_, "/" + name);
  }

  static HeadlessChromium* chromium_;
  FixtureSite site_{"127.0.0.1"};
  std::unique_ptr<Browser> browser_;
  std::unique_ptr<Page> page_;
};

inline HeadlessChromium* BrowserTest::chromium_ = nullptr;

// Waits (generously) until `condition` holds; false if it never does.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 30s) {
  return ::tovrin::testing::poll_until(condition, limit, 10ms);
}

}  // namespace tovrin::cdp::testing

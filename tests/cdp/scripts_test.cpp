#include "browser_fixture.h"

namespace tovrin::cdp::testing {
namespace {

TEST_F(BrowserTest, SmokeEvaluate) {
  show("a", "<title>Hello</title><p id=x>text</p>");
  auto r = page_->evaluate("(a) => document.getElementById('x').textContent + a", "!");
  ASSERT_OK(r);
  EXPECT_EQ(*r, "text!");
  EXPECT_EQ(page_->title().value_or("?"), "Hello");
  EXPECT_EQ(page_->url(), site_.url("/a"));
}

}  // namespace
}  // namespace tovrin::cdp::testing

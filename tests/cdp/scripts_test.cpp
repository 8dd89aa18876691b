// Scripts in our isolated world: values in and out, and pages that try to
// get in the way.
#include "browser_fixture.h"
#include "sidecars/tovrin/cdp/connection.h"

namespace tovrin::cdp::testing {
namespace {

using CdpScripts = BrowserTest;

TEST(CdpLoneSurrogates, AreReadAsReplacementCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"a":"x\ud800y"})", R"({"a":"x\ufffdy"})"},         {R"({"a":"\udc00"})", R"({"a":"\ufffd"})"},
      {R"({"a":"\ud83d\ude00"})", R"({"a":"\ud83d\ude00"})"},  // a pair stays
      {R"({"a":"\\ud800"})", R"({"a":"\\ud800"})"},            // an escaped backslash, not an escape
      {R"({"a":"\ud800\u0041"})", R"({"a":"\ufffd\u0041"})"}, {R"({"a":"end\ud800"})", R"({"a":"end\ufffd"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_lone_surrogates(c.in), c.out) << c.in;
}

TEST_F(CdpScripts, ValuesRoundTrip) {
  show("values", "<title>Vals</title><p id=x>text</p>");
  struct Case {
    const char* function;
    json::Value arg;
    json::Value expected;
  } cases[] = {
      {"(s) => s + ' ✓'", "Zoë 日本語", "Zoë 日本語 ✓"},
      {"(o) => ({sum: o.a + o.b, list: [o.a, null, true]})",
       {{"a", 1}, {"b", 2}},
       {{"list", {1, nullptr, true}}, {"sum", 3}}},
      {"() => undefined", nullptr, nullptr},
      {"async () => { await new Promise((r) => setTimeout(r, 10)); return 'later'; }", nullptr, "later"},
      // Page text may hold half of a surrogate pair.
      {"() => 'a' + String.fromCharCode(0xd800) + 'b'", nullptr,
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    auto got = page_->evaluate(c.function, c.arg);
    ASSERT_OK(got);
    EXPECT_EQ(*got, c.expected) << c.function;
  }
  auto thrown = page_->evaluate("() => { throw new Error('boom'); }");
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "script failed: Error: boom");
}

// The page's own scripts cannot change what our queries see, its CSP does
// not stop us, and window.name is the page's.
TEST_F(CdpScripts, PageScriptsDoNotDisturbOurs) {
  site_.handle("GET", "/csp", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Security-Policy", "script-src 'none'");
    response.set_content("<p class=x>one</p><p class=x>two</p>", "text/html");
  });
  load(site_, "/csp");
  EXPECT_EQ(page_->locator(".x").count().value_or(-1), 2);
  EXPECT_EQ(page_->evaluate("() => document.querySelectorAll('.x').length").value_or(-1), 2);

  show(
      "override",
      "<script>Element.prototype.querySelectorAll = () => [];"
      "Document.prototype.querySelectorAll = () => []; Element.prototype.matches = () => false;"
      "window.name = 'set-by-page';</script>"
      "<p class=x>one</p><p class=x>two</p><button id=b onclick=\"this.textContent = window.name\">b</button>"
  );
  EXPECT_EQ(page_->locator(".x:visible").count().value_or(-1), 2);
  EXPECT_EQ(page_->evaluate("() => window.name").value_or(""), "set-by-page");
  ASSERT_OK(page_->evaluate("() => { window.name = 'tovrin-handoff:t1'; }"));
  ASSERT_OK(page_->locator("#b").click(10s));
  EXPECT_EQ(value_or_fail(page_->locator("#b").inner_text(10s)), "tovrin-handoff:t1");
  // The tab keeps it through a load within the site.
  show("next", "<p>next</p>");
  EXPECT_EQ(page_->evaluate("() => window.name").value_or(""), "tovrin-handoff:t1");
}

// A script that never ends is stopped at its limit and the page answers again.
TEST_F(CdpScripts, BusyScriptsTimeOut) {
  show("busy", "<p id=x>x</p>");
  auto busy = page_->evaluate("() => { for (;;) {} }", nullptr, 1s);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "script timed out after 1000 ms");
  EXPECT_TRUE(eventually([&] { return page_->evaluate("() => 1 + 1", nullptr, 2s).value_or(0) == 2; }));
}

TEST_F(CdpScripts, ContentIsTheWholeDocument) {
  show("doc", "<!DOCTYPE html><html><head><title>t</title></head><body><p>Hi &amp; bye</p></body></html>");
  EXPECT_EQ(
      value_or_fail(page_->content()),
      "<!DOCTYPE html><html><head><title>t</title></head><body><p>Hi &amp; bye</p></body></html>"
  );
}

}  // namespace
}  // namespace tovrin::cdp::testing

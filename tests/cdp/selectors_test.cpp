// Selectors with their extensions, and role queries, over one page.
#include "browser_fixture.h"

namespace tovrin::cdp::testing {
namespace {

using CdpSelectors = BrowserTest;

constexpr const char* kPage = R"(<!DOCTYPE html>
<div id=a class=box><span id=a1>Apply  Now</span></div>
<div id=b class=box style="visibility:hidden"><span id=b1>hidden text</span></div>
<div id=c class=box style="display:none">none</div>
<div id=d class=box></div>
<form id=f>
  <button id=btn1>Send</button><button id=btn2 type=submit>Go</button>
  <input id=i1 type=submit value="Submit form"><input id=h type=hidden name=hid>
  <button id=hb style="display:none">Send</button>
  <button id=ab aria-hidden=true>Send</button>
</form>
<iframe id=fr1 title="Security Challenge" src="about:blank" width=50 height=20></iframe>
<label id=l1>Follow Acme <input id=cb1 type=checkbox checked></label>
<label id=l2>Follow nobody <input id=cb2 type=checkbox></label>
<a id=link1 href="/x">Easy Apply</a> <a id=link2>Easy Apply</a>
<select id=s1><option id=o1 value=v1>Label One</option><option id=o2 value=v2>Two</option></select>
<div role=button id=rb aria-label="Continue">&rarr;</div>
<button id=lb aria-labelledby="cap">x</button><span id=cap>Review  step</span>
)";

std::string ids_of(const Locator& locator) {
  auto count = locator.count();
  if (!count) return "error: " + count.error();
  std::string ids;
  for (int i = 0; i < *count; ++i) {
    auto id = locator.nth(i).get_attribute("id", 5s);
    ids += (ids.empty() ? "" : ",") + (id ? id->value_or("?") : "error: " + id.error());
  }
  return ids;
}

TEST_F(CdpSelectors, SelectorsFindWhatTheyDescribe) {
  show("selectors", kPage);
  struct Case {
    const char* selector;
    const char* ids;
  } cases[] = {
      {".box", "a,b,c,d"},
      {".box:visible", "a"},  // not hidden, not undisplayed, not empty
      {"div:has-text('apply now')", "a"},
      {"span:has-text(\"APPLY\")", "a1"},
      {"span:has-text(apply now)", "a1"},
      {"label:has-text('Follow ') input[type='checkbox']:checked", "cb1"},
      {"label:has-text('Follow nobody') > input", "cb2"},
      {":nth-match(input:not([type='hidden']), textarea, select, 2)", "cb1"},
      {"select, :nth-match(input:not([type='hidden']), textarea, select, 1)", "i1,s1"},
      {"xpath=//span[@id='a1']", "a1"},
      {"iframe[title*='challenge' i]:visible", "fr1"},
      {"iframe[title*='challenge']", ""},
      {"button[type='submit']:visible, input[type='submit']:visible, form button:not([type]):visible",
       "btn1,btn2,i1,ab"},
      {"#f > button + button", "btn2,ab"},
      {"#f ~ label:visible", "l1,l2"},
      {"#nothing", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(page_->locator(c.selector)), c.ids) << c.selector;

  // Chained, scoped and positional.
  EXPECT_EQ(ids_of(page_->locator("#a1").locator("xpath=..")), "a");
  EXPECT_EQ(ids_of(page_->locator("#f").locator("button:visible")), "btn1,btn2,ab");
  EXPECT_EQ(ids_of(page_->locator(".box").first()), "a");
  EXPECT_EQ(ids_of(page_->locator(".box").last()), "d");
  EXPECT_EQ(ids_of(page_->locator(".box").nth(2)), "c");
  EXPECT_EQ(ids_of(page_->locator(".box").nth(9)), "");
  EXPECT_EQ(
      value_or_fail(page_->locator(".box:visible, #l1").all_inner_texts()),
      (std::vector<std::string>{"Apply Now", "Follow Acme "})
  );

  // A selector the engine cannot read fails at once with what was wrong.
  for (const char* bad :
       {"div[", "div:has-text('x'", ":nth-match(div)", "> div", "xpath=//div[", "div:unknown-thing"}) {
    auto count = page_->locator(bad).count();
    ASSERT_FALSE(count) << bad;
    EXPECT_NE(count.error().find("invalid selector"), std::string::npos) << bad << ": " << count.error();
  }
}

// A count and a script in one look: the same count as count(), the
// script's answer beside it, and a bad selector failing as count() does.
TEST_F(CdpSelectors, ACountAndAScriptInOneLook) {
  show("selectors", kPage);
  const struct {
    const char* selector;
    int count;
  } cases[] = {{".box", 4}, {".box:visible", 1}, {"#nothing", 0}, {"button[type='submit']:visible, #i1", 2}};
  for (const auto& c : cases) {
    auto look = page_->locator(c.selector)
                    .count_and_evaluate(
                        "(count, arg) => ({count, arg, path: location.pathname, boxes: "
                        "document.querySelectorAll('.box').length})",
                        "passed"
                    );
    ASSERT_TRUE(look) << c.selector << ": " << look.error();
    EXPECT_EQ(look->first, c.count) << c.selector;
    EXPECT_EQ(look->second, json::Value({{"count", c.count}, {"arg", "passed"}, {"path", "/selectors"}, {"boxes", 4}}))
        << c.selector;
    EXPECT_EQ(value_or_fail(page_->locator(c.selector).count()), c.count) << c.selector;
  }
  // A function that answers nothing gives null; one that awaits is awaited.
  EXPECT_EQ(value_or_fail(page_->locator(".box").count_and_evaluate("() => undefined")).second, json::Value(nullptr));
  EXPECT_EQ(value_or_fail(page_->locator(".box").count_and_evaluate("async (n) => n * 2")).second, json::Value(8));
  auto bad = page_->locator("div[").count_and_evaluate("() => 1");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("count: invalid selector \"div[\"")) << bad.error();
}

TEST_F(CdpSelectors, RolesMatchAccessibleNames) {
  show("roles", kPage);
  struct Case {
    RoleQuery query;
    const char* ids;
  } cases[] = {
      {{"button", {"Send"}}, "btn1"},  // hidden ones are left out
      {{"button", {"send"}}, ""},
      {{"button", {"SEND", "go"}, false}, "btn1,btn2"},
      {{"button", {"Submit form"}}, "i1"},
      {{"button", {"continue"}, false}, "rb"},
      {{"button", {"Review step"}}, "lb"},
      {{"button", {"Sen"}, false}, ""},  // whole names only
      {{"link", {"easy apply"}, false}, "link1"},
      {{"option", {"Label One"}}, "o1"},
      {{"option", {}}, "o1,o2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids_of(page_->get_by_role(c.query)), c.ids) << c.query.role << " " << c.query.names.size();
  }
  EXPECT_EQ(ids_of(page_->locator("#f").get_by_role({"button", {"Go"}})), "btn2");
  EXPECT_EQ(ids_of(page_->locator("#a").get_by_role({"button", {"Go"}})), "");
}

}  // namespace
}  // namespace tovrin::cdp::testing

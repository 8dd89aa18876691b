// Hand-off tabs across runs: found by their window names, listed, focused
// and closed by one run each.
#include <algorithm>

#include "control_fixture.h"

namespace tovrin::control::testing {
namespace {

using HandoffTabs = ControlTest;

const json::Value kNoRequest = json::Value::object();

std::vector<std::pair<std::string, std::string>> listed(const json::Value& answer) {
  std::vector<std::pair<std::string, std::string>> tabs;
  for (const auto& tab : answer["tabs"]) tabs.emplace_back(tab["targetId"], tab["tabUrl"]);
  return tabs;
}

bool has_tab(const std::vector<std::string>& ids, const cdp::Page& page) {
  return std::find(ids.begin(), ids.end(), page.target_id()) != ids.end();
}

// Listing in tab order (last activated last), focus, and closing by id and
// then all: a target with two tabs is listed and closed twice, unmarked tabs
// are never touched, blank ids are dropped.
TEST_F(HandoffTabs, ListFocusAndCloseWorkOnMarkedTabsOnly) {
  sites().careers.page("/a", "<title>a</title><p>a</p>");
  sites().careers.page("/b", "<title>b</title><p>b</p>");
  const std::string a_url = "https://careers.example.com/a";
  const std::string b_url = "https://careers.example.com/b";
  cdp::Page one = open(a_url);
  mark(one, "t-1");
  cdp::Page two = open(b_url);
  mark(two, "t-2");
  cdp::Page plain = open(a_url);
  cdp::Page again = open(a_url + "?second");
  mark(again, "t-2");

  auto list = run({"--list-application-handoffs", (dir_ / "never-written.json").string()});
  ASSERT_EQ(list.status(), 0) << list.err();
  EXPECT_EQ(
      list.out(), R"({"count":3,"tabs":[{"targetId":"t-1","tabUrl":")" + a_url + R"("},{"targetId":"t-2","tabUrl":")" +
                      b_url + R"("},{"targetId":"t-2","tabUrl":")" + a_url + "?second\"}]}\n"
  );

  auto focus = run_request("--focus-application-handoff", {{"targetId", "t-1"}});
  ASSERT_EQ(focus.status(), 0) << focus.err();
  EXPECT_EQ(focus.out(), R"({"found":true,"targetId":"t-1","tabUrl":")" + a_url + "\"}\n");
  EXPECT_TRUE(eventually([&] { return tab_ids().back() == one.target_id(); }));

  auto missing = run_request("--focus-application-handoff", {{"targetId", "t-9"}});
  ASSERT_EQ(missing.status(), 0) << missing.err();
  EXPECT_EQ(
      missing.out(), R"({"found":false,"targetId":"t-9","tabUrl":""})"
                     "\n"
  );

  auto closed = run_request("--close-application-handoffs", {{"targetIds", {" t-2 ", "", "  ", "t-7"}}});
  ASSERT_EQ(closed.status(), 0) << closed.err();
  EXPECT_EQ(
      closed.out(), R"({"closed":2,"targetIds":["t-2","t-2"]})"
                    "\n"
  );
  EXPECT_TRUE(eventually([&] {
    auto ids = tab_ids();
    return !has_tab(ids, two) && !has_tab(ids, again);
  }));

  // No list: every hand-off tab, and nothing else.
  auto all = run_request("--close-application-handoffs", kNoRequest);
  ASSERT_EQ(all.status(), 0) << all.err();
  EXPECT_EQ(
      all.out(), R"({"closed":1,"targetIds":["t-1"]})"
                 "\n"
  );
  EXPECT_TRUE(eventually([&] { return !has_tab(tab_ids(), one); }));
  EXPECT_TRUE(has_tab(tab_ids(), plain));

  auto empty = run({"--list-application-handoffs", "/nonexistent/request.json"});
  ASSERT_EQ(empty.status(), 0) << empty.err();
  EXPECT_EQ(
      empty.out(), R"({"count":0,"tabs":[]})"
                   "\n"
  );
}

// A page whose own script keeps it busy cannot answer for its name within
// the limit: it is neither listed nor closed, and the run still answers.
TEST_F(HandoffTabs, BusyPageIsPassedOver) {
  sites().careers.page("/busy", "<title>busy</title><p>busy</p>");
  sites().careers.page("/calm", "<title>calm</title><p>calm</p>");
  cdp::Page calm = open("https://careers.example.com/calm");
  mark(calm, "calm");
  cdp::Page busy = open("https://careers.example.com/busy");
  mark(busy, "busy");
  // The page spins from the next task on, and again after each stop.
  value_or_throw(busy.evaluate(
      "() => { const spin = () => { setTimeout(spin, 0); for (;;) {} }; setTimeout(spin, 0); return true; }"
  ));

  auto list = run({"--list-application-handoffs", "unused"});
  ASSERT_EQ(list.status(), 0) << list.err();
  EXPECT_EQ(
      listed(list.answer()),
      (std::vector<std::pair<std::string, std::string>>{{"calm", "https://careers.example.com/calm"}})
  );
  auto closed = run_request("--close-application-handoffs", kNoRequest);
  ASSERT_EQ(closed.status(), 0) << closed.err();
  EXPECT_EQ(closed.answer()["targetIds"], json::Value({"calm"}));
  EXPECT_TRUE(has_tab(tab_ids(), busy));
}

// The mark is the window's name: it stays while the user follows a link to
// another site, types another address, or goes back.
TEST_F(HandoffTabs, MarkSurvivesNavigationInsideTheTab) {
  sites().careers.page("/job", "<title>job</title><a id=go href='https://forms.example.net/apply'>form</a>");
  sites().forms.page("/apply", "<title>form</title><p>form</p>");
  sites().forms.page("/other", "<title>other</title><p>other</p>");
  cdp::Page tab = open("https://careers.example.com/job");
  mark(tab, "moved");

  // The script's world goes with its document: its answer may be lost.
  (void)tab.evaluate("() => { setTimeout(() => document.getElementById('go').click(), 0); return true; }");
  ASSERT_TRUE(eventually([&] { return tab.url() == "https://forms.example.net/apply"; })) << tab.url();
  auto after_link = run({"--list-application-handoffs", "unused"});
  ASSERT_EQ(after_link.status(), 0) << after_link.err();
  EXPECT_EQ(
      listed(after_link.answer()),
      (std::vector<std::pair<std::string, std::string>>{{"moved", "https://forms.example.net/apply"}})
  );

  ASSERT_TRUE(tab.go_to("https://careers.example.com/job?typed", cdp::WaitUntil::domcontentloaded, kFixtureLimit));
  EXPECT_TRUE(eventually([&] { return window_name(tab) == "tovrin-handoff:moved"; }));
  (void)tab.evaluate("() => { setTimeout(() => history.back(), 0); return true; }");
  ASSERT_TRUE(eventually([&] { return tab.url() == "https://forms.example.net/apply"; })) << tab.url();
  EXPECT_TRUE(eventually([&] { return window_name(tab) == "tovrin-handoff:moved"; }));
  auto focus = run_request("--focus-application-handoff", {{"targetId", "moved"}});
  ASSERT_EQ(focus.status(), 0) << focus.err();
  EXPECT_EQ(focus.answer()["found"], true);
}

}  // namespace
}  // namespace tovrin::control::testing

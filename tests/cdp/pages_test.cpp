#include "browser_fixture.h"
#include <iostream>
namespace tovrin::cdp::testing {
TEST(Timing, Parts) {
  HeadlessChromium chromium;
  auto t = std::chrono::steady_clock::now();
  auto lap = [&](const char* what) { auto n = std::chrono::steady_clock::now(); std::cerr << what << " " << std::chrono::duration_cast<std::chrono::milliseconds>(n - t).count() << "ms\n"; t = n; };
  FixtureSite site;
  site.page("/a", "<title>Hello</title><p id=x>text</p>");
  lap("site");
  auto b = value_or_fail(Browser::connect(chromium.endpoint()));
  lap("connect");
  auto ctx = value_or_fail(b->contexts()).front();
  lap("contexts");
  auto pages = value_or_fail(b->pages(ctx));
  lap("pages");
  std::cerr << pages.size() << " pages, url " << pages[0].url() << "\n";
  auto p = value_or_fail(b->new_page(ctx));
  lap("new_page");
  auto g = p.go_to(site.url("/a"), WaitUntil::domcontentloaded, 30s);
  lap("goto");
  ASSERT_TRUE(g) << g.error();
  auto r = p.evaluate("() => document.title");
  lap("evaluate");
  r = p.evaluate("() => document.title");
  lap("evaluate2");
  std::cerr << r->dump() << "\n";
}
}

// Tabs, their order and loads.
#include <condition_variable>
#include <mutex>

#include "browser_fixture.h"
#include "harness/child.h"

namespace tovrin::cdp::testing {
namespace {

using CdpPages = BrowserTest;

std::vector<std::string> ids_of(const std::vector<Page>& pages) {
  std::vector<std::string> ids;
  for (const auto& page : pages) ids.push_back(page.target_id());
  return ids;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The last tab is the one brought to the front last; new tabs come to the
// front; closed tabs and tabs of other contexts are not listed.
TEST_F(CdpPages, TabOrderFollowsActivation) {
  auto context = default_context();
  Page first = value_or_fail(browser_->new_page(context));
  Page second = value_or_fail(browser_->new_page(context));
  auto ids = ids_of(value_or_fail(browser_->pages(context)));
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.back(), second.target_id());
  EXPECT_TRUE(contains(ids, first.target_id()));
  EXPECT_TRUE(contains(ids, page_->target_id()));

  ASSERT_OK(first.bring_to_front());
  EXPECT_TRUE(eventually([&] { return ids_of(value_or_fail(browser_->pages(context))).back() == first.target_id(); }));
  ASSERT_OK(page_->bring_to_front());
  EXPECT_TRUE(eventually([&] { return ids_of(value_or_fail(browser_->pages(context))).back() == page_->target_id(); }));
  // The order of the others keeps their activations: `first` before `page_`.
  ids = ids_of(value_or_fail(browser_->pages(context)));
  auto at = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  EXPECT_LT(at(second.target_id()), at(first.target_id()));

  ASSERT_OK(first.close());
  EXPECT_TRUE(first.is_closed());
  EXPECT_TRUE(eventually([&] { return !contains(ids_of(value_or_fail(browser_->pages(context))), first.target_id()); })
  );
  EXPECT_FALSE(first.evaluate("() => 1"));

  // A second context: listed after the default one, its tab only there.
  auto made = value_or_fail(browser_->connection().call("Target.createBrowserContext"));
  auto contexts = value_or_fail(browser_->contexts());
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_TRUE(contexts[0].is_default);
  EXPECT_EQ(contexts[1].id, made["browserContextId"].get<std::string>());
  Page other = value_or_fail(browser_->new_page(contexts[1]));
  EXPECT_EQ(ids_of(value_or_fail(browser_->pages(contexts[1]))), std::vector<std::string>{other.target_id()});
  EXPECT_FALSE(contains(ids_of(value_or_fail(browser_->pages(context))), other.target_id()));
}

// A script the test releases: the page's content is not loaded until then.
class HeldScript {
 public:
  explicit HeldScript(FixtureSite& site) {
    site.handle("GET", "/held.js", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      released_cv_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; });
      response.set_content("window.held = true;", "text/javascript");
    });
  }
  ~HeldScript() { release(); }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

TEST_F(CdpPages, LoadsWaitForCommitOrContentAndFailClearly) {
  HeldScript held(site_);
  site_.page("/slow", "<title>slow</title><script src=\"/held.js\"></script><p>after</p>");

  // Content not loaded within the limit: a time-out naming the address.
  auto timed_out = page_->go_to(site_.url("/slow"), WaitUntil::domcontentloaded, 1s);
  ASSERT_FALSE(timed_out);
  EXPECT_NE(timed_out.error().find("timed out after 1000 ms"), std::string::npos) << timed_out.error();

  // Committed while the parser still waits for the held script.
  ASSERT_OK(page_->go_to(site_.url("/slow?again"), WaitUntil::commit, 30s));
  EXPECT_EQ(page_->url(), site_.url("/slow?again"));
  EXPECT_EQ(page_->evaluate("() => document.readyState").value_or(""), "loading");
  held.release();
  EXPECT_TRUE(eventually([&] { return page_->evaluate("() => document.readyState").value_or("") != "loading"; }));

  // A refused port: the browser's error text, and its error page committed.
  int port = tovrin::testing::free_loopback_port();
  auto refused = page_->go_to("http://127.0.0.1:" + std::to_string(port) + "/", WaitUntil::commit, 30s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "net::ERR_CONNECTION_REFUSED");
  EXPECT_TRUE(eventually([&] { return page_->url() == "chrome-error://chromewebdata/"; })) << page_->url();

  // Within the document: nothing to load, the URL follows.
  show("anchor", "<p id=top>top</p>");
  ASSERT_OK(page_->go_to(site_.url("/anchor#part"), WaitUntil::domcontentloaded, 30s));
  EXPECT_TRUE(eventually([&] { return page_->url() == site_.url("/anchor#part"); })) << page_->url();
}

TEST_F(CdpPages, ScreenshotIsAPngOfTheViewport) {
  show("shot", "<body style='background:#c00'><p>shot</p></body>");
  auto png = value_or_fail(page_->screenshot());
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  auto size = value_or_fail(
      page_->evaluate("() => [Math.round(innerWidth * devicePixelRatio), Math.round(innerHeight * devicePixelRatio)]")
  );
  EXPECT_EQ(be32(16), size[0].get<std::uint32_t>());
  EXPECT_EQ(be32(20), size[1].get<std::uint32_t>());
}

// Dialogs are dismissed at once: an alert while loading holds nothing up.
TEST_F(CdpPages, DialogsAreDismissed) {
  show("alert", "<script>alert('hello'); window.answer = confirm('sure?');</script><p id=after>after</p>");
  EXPECT_EQ(value_or_fail(page_->locator("#after").inner_text(10s)), "after");
  EXPECT_EQ(page_->title().value_or("?"), "");
}

// Frames in the page's process and out of it (another site's address).
TEST_F(CdpPages, FramesIncludeOutOfProcessOnes) {
  FixtureSite other("127.0.0.2");
  other.page("/inner", "<title>inner</title><p id=where>other site</p>");
  site_.page("/same", "<p id=where>same site</p>");
  show(
      "outer",
      "<iframe name=same src=\"/same\"></iframe><iframe name=cross src=\"" + other.url("/inner") + "\"></iframe>"
  );
  // Frames of another process are known once their own session reports.
  ASSERT_TRUE(eventually([&] {
    auto frames = page_->frames();
    return frames.size() == 3 && std::none_of(frames.begin(), frames.end(), [](auto& f) { return f.url().empty(); });
  })) << page_->frames().size();
  auto frames = page_->frames();
  EXPECT_TRUE(frames[0].is_main());
  EXPECT_EQ(frames[0].url(), site_.url("/outer"));
  std::map<std::string, std::string> text_by_url;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_FALSE(frames[i].is_main());
    auto text = frames[i].locator("#where").inner_text(20s);
    ASSERT_OK(text);
    text_by_url[frames[i].url()] = *text;
  }
  EXPECT_EQ(text_by_url[site_.url("/same")], "same site");
  EXPECT_EQ(text_by_url[other.url("/inner")], "other site");
}

// A tab just opened is handed over before its first document is made, and
// loaded at once: the load, scripts in its frames (one of another process,
// whose own session must keep answering for it) and typing (focus is set
// only once the tab's renderer answers) all work on it.
TEST_F(CdpPages, ATabJustOpenedIsUsableAtOnce) {
  FixtureSite other("127.0.0.2");
  other.page("/inner", "<p id=where>other site</p>");
  site_.page("/outer", "<input id=name><iframe src=\"" + other.url("/inner") + "\"></iframe>");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Page tab = value_or_fail(browser_->new_page(default_context()));
    ASSERT_OK(tab.go_to(site_.url("/outer"), WaitUntil::domcontentloaded, 30s));
    EXPECT_EQ(tab.url(), site_.url("/outer"));
    EXPECT_EQ(value_or_fail(tab.evaluate("() => location.href")), site_.url("/outer"));
    ASSERT_TRUE(eventually([&] { return tab.frames().size() == 2 && !tab.frames()[1].url().empty(); }));
    EXPECT_EQ(value_or_fail(tab.frames()[1].evaluate("() => location.href", nullptr, 20s)), other.url("/inner"));
    ASSERT_OK(tab.locator("#name").type("Ada"));
    EXPECT_EQ(value_or_fail(tab.evaluate("() => document.querySelector('#name').value")), "Ada");
    ASSERT_OK(tab.close());
  }
}

// A tab just opened learns its first document from a frame tree that may
// answer after that document committed, and asks for its script world then:
// a second load asked for at once must still have its scripts run in the
// second document, never in a world left over from the first or from the
// blank one the tab was opened on.
TEST_F(CdpPages, ATabJustOpenedAndLoadedAgainAtOnceScriptsTheLastDocument) {
  site_.page("/first", "<title>first</title><p>one</p>");
  site_.page("/second", "<title>second</title><p>two</p>");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Page tab = value_or_fail(browser_->new_page(default_context()));
    ASSERT_OK(tab.go_to(site_.url("/first"), round == 0 ? WaitUntil::commit : WaitUntil::domcontentloaded, 30s));
    ASSERT_OK(tab.go_to(site_.url("/second"), WaitUntil::domcontentloaded, 30s));
    EXPECT_EQ(value_or_fail(tab.evaluate("() => location.href")), site_.url("/second"));
    EXPECT_EQ(value_or_fail(tab.title()), "second");
    EXPECT_EQ(value_or_fail(tab.locator("p").inner_text()), "two");
    ASSERT_OK(tab.close());
  }
}

// Later browser tests serve real sites' https:// addresses from a fixture:
// the resolver sends the host to it and its certificate is trusted by key.
TEST(CdpHarness, AnyHttpsHostIsServedFromAFixture) {
  tovrin::testing::TempDir dir("tovrin-cdp-tls");
  auto certificates = tovrin::testing::make_test_certificates(dir.path());
  FixtureSite site("127.0.0.1", &certificates);
  site.page("/jobs/1", "<title>Board</title><p id=job>Engineer</p>");
  HeadlessChromium chromium(
      {.host_resolver_rules = "MAP boards.example.com 127.0.0.1:" + std::to_string(site.port()),
       .trusted_spki = {tovrin::testing::spki_sha256_base64(certificates.cert_file)}}
  );
  auto browser = value_or_fail(Browser::connect(chromium.endpoint()));
  auto page = value_or_fail(browser->new_page(value_or_fail(browser->contexts()).front()));
  ASSERT_OK(page.go_to("https://boards.example.com/jobs/1", WaitUntil::domcontentloaded, 30s));
  EXPECT_EQ(page.url(), "https://boards.example.com/jobs/1");
  EXPECT_EQ(value_or_fail(page.locator("#job").inner_text(10s)), "Engineer");
  EXPECT_TRUE(site.wait_for_request("/jobs/1"));
}

}  // namespace
}  // namespace tovrin::cdp::testing

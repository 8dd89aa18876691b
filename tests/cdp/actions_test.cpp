// Element actions: real input events, in the page, in frames and in frames
// of another process.
#include <fstream>

#include "browser_fixture.h"

namespace tovrin::cdp::testing {
namespace {

using CdpActions = BrowserTest;

// Clicks write `isTrusted` into the page (and, in frames of another site,
// to that site's log).
constexpr const char* kClickLog =
    "<script>window.clicks = [];"
    "document.addEventListener('click', (e) => { document.body.dataset.clicks ="
    " (document.body.dataset.clicks || '') + (e.target.id || '?') + ':' + e.isTrusted + ' '; });</script>";

std::string clicks(const Frame& frame) {
  auto text = frame.evaluate("() => document.body.dataset.clicks || ''");
  return text ? text->get<std::string>() : "error: " + text.error();
}

TEST_F(CdpActions, ClickWaitsUntilActionableAndSaysWhy) {
  show(
      "click",
      std::string(kClickLog) +
          "<button id=plain>plain</button>"
          // Every click puts a new button in its place: found again for each action.
          "<button id=again>again</button><script>document.addEventListener('click', (e) => {"
          " if (e.target.id === 'again') e.target.replaceWith(e.target.cloneNode(true)); });</script>"
          "<button id=off disabled>off</button>"
          "<div style='position:relative'><button id=under>under</button>"
          "<div id=cover style='position:absolute;inset:0;width:200px;height:60px;background:#fff'></div></div>"
          "<button id=hidden style='visibility:hidden'>hidden</button>"
          "<div style='height:3000px'></div><button id=far>far</button>"
          "<script>setTimeout(() => { const b = document.createElement('button'); b.id = 'late';"
          " b.textContent = 'late'; document.body.append(b); }, 300);</script>"
  );
  ASSERT_OK(page_->locator("#plain").click(10s));
  ASSERT_OK(page_->locator("#far").click(10s));   // scrolled into view first
  ASSERT_OK(page_->locator("#late").click(30s));  // waited for
  auto again = page_->locator("#again");
  ASSERT_OK(again.click(10s));
  ASSERT_OK(again.click(10s));
  EXPECT_EQ(clicks(page_->main_frame()), "plain:true far:true late:true again:true again:true ");

  struct Case {
    const char* selector;
    const char* reason;
  } cases[] = {
      {"#off", "element is disabled"},
      {"#under", "<div id=\"cover\"> intercepts pointer events"},
      {"#hidden", "element is not visible"},
      {"#missing", "no element matches the selector"},
  };
  for (const auto& c : cases) {
    auto clicked = page_->locator(c.selector).click(500ms);
    ASSERT_FALSE(clicked) << c.selector;
    EXPECT_EQ(clicked.error(), std::string("click timed out after 500 ms: ") + c.reason);
  }
  auto two = page_->locator("button").click(500ms);
  ASSERT_FALSE(two);
  EXPECT_NE(two.error().find("matches 7 elements, not one"), std::string::npos) << two.error();
  EXPECT_EQ(clicks(page_->main_frame()), "plain:true far:true late:true again:true again:true ");
}

TEST_F(CdpActions, ClicksReachFramesOfThisAndAnotherProcess) {
  FixtureSite other("127.0.0.2");
  other.handle("GET", "/clicked", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("ok", "text/plain");
  });
  other.page(
      "/inner", std::string(kClickLog) +
                    "<button id=remote onclick=\"fetch('/clicked?trusted=' + event.isTrusted)\">remote</button>"
                    "<input id=field>"
  );
  site_.page("/inner", std::string(kClickLog) + "<div style='height:300px'></div><button id=local>local</button>");
  show(
      "frames", std::string(kClickLog) +
                    "<div style='height:120px'></div>"
                    "<iframe id=near style='margin-left:200px;border:7px solid #000;padding:5px' src=\"/inner\" "
                    "width=400 height=400></iframe>"
                    "<div style='height:2000px'></div>"  // the other site's frame is below the fold
                    "<iframe id=away style='margin-left:40px' src=\"" +
                    other.url("/inner") + "\" width=300 height=200></iframe>"
  );
  auto loaded = [&] {
    auto frames = page_->frames();
    return frames.size() == 3 && std::none_of(frames.begin(), frames.end(), [](auto& f) { return f.url().empty(); });
  };
  ASSERT_TRUE(eventually(loaded));
  std::optional<Frame> near, away;
  for (const auto& frame : page_->frames()) {
    if (frame.url() == site_.url("/inner")) near = frame;
    if (frame.url() == other.url("/inner")) away = frame;
  }
  ASSERT_TRUE(near && away) << page_->frames()[1].url() << " " << page_->frames()[2].url();
  ASSERT_OK(near->locator("#local").click(20s));
  EXPECT_EQ(clicks(*near), "local:true ");
  ASSERT_OK(away->locator("#remote").click(20s));
  ASSERT_TRUE(other.wait_for_request("/clicked"));
  bool trusted = false;
  for (const auto& request : other.requests()) trusted |= request.path == "/clicked";
  EXPECT_TRUE(trusted);
  EXPECT_EQ(clicks(*away), "remote:true ");
  EXPECT_EQ(clicks(page_->main_frame()), "");

  // The tab's keyboard types into the focused field of the other process.
  ASSERT_OK(away->locator("#field").click(20s));
  ASSERT_OK(page_->keyboard().type("code 42", 5ms));
  EXPECT_EQ(away->evaluate("() => document.getElementById('field').value").value_or(""), "code 42");
}

// A frame of another process gets the press where the tab last painted it,
// and its page can move under the pointer between the look and the press:
// a press that reaches anything but the element is kept from the page, and
// the click looks again.
TEST_F(CdpActions, APressThatMissesInAFrameOfAnotherProcessIsKeptFromThePageAndRetried) {
  FixtureSite other("127.0.0.2");
  const std::string buttons = std::string(kClickLog) + "<style>button{display:block;width:240px;height:40px}</style>";
  // The pointer's arrival slides a button into the target's place, once.
  other.page(
      "/once", buttons +
                   "<button id=decoy style='display:none'>decoy</button><button id=target>target</button>"
                   "<script>document.addEventListener('mousemove', () => {"
                   " document.getElementById('decoy').style.display = 'block'; }, {once: true});</script>"
  );
  // Every arrival does: no press can land.
  other.page(
      "/always", buttons +
                     "<div id=stack></div><button id=target>target</button>"
                     "<script>document.addEventListener('mousemove', () => {"
                     " const b = document.createElement('button'); b.className = 'decoy';"
                     " document.getElementById('stack').append(b); });</script>"
  );
  for (const char* path : {"/once", "/always"}) {
    SCOPED_TRACE(path);
    show(
        std::string("moving") + (path + 1),
        "<div style='height:1500px'></div><iframe src=\"" + other.url(path) + "\" width=400 height=300></iframe>"
    );
    std::optional<Frame> inner;
    ASSERT_TRUE(eventually([&] {
      for (const auto& frame : page_->frames())
        if (frame.url() == other.url(path) && frame.locator("#target").count().value_or(0) == 1) inner = frame;
      return inner.has_value();
    }));
    auto clicked = inner->locator("#target").click(std::string_view(path) == "/once" ? 20s : 10s);
    if (std::string_view(path) == "/once") {
      ASSERT_OK(clicked);
      EXPECT_EQ(clicks(*inner), "target:true ");
    } else {
      ASSERT_FALSE(clicked);
      EXPECT_EQ(
          clicked.error(), "click timed out after 10000 ms: the press reached <button class=\"decoy\">, not the element"
      );
      EXPECT_EQ(clicks(*inner), "");
      // Given up, the frame lets the person's own presses through again.
      ASSERT_OK(inner->evaluate("() => document.querySelector('.decoy').click()"));
      EXPECT_EQ(clicks(*inner), "?:false ");
    }
  }
}

TEST_F(CdpActions, FillTypeAndPressGiveRealInput) {
  show(
      "input",
      "<form id=form onsubmit=\"event.preventDefault(); document.body.dataset.submitted = 'yes'\">"
      "<input id=fullname value=old><textarea id=note>old note</textarea><input id=date type=date>"
      "<input id=typed><input id=ro readonly value=x><input id=box type=checkbox><button id=go>go</button></form>"
      "<div id=editable contenteditable>old</div>"
      "<script>const log = []; window.log = log;"
      "for (const type of ['keydown', 'keypress', 'input', 'keyup'])"
      " document.getElementById('typed').addEventListener(type, (e) => {"
      " document.body.dataset.log = (document.body.dataset.log || '') + type + ':' + (e.key || e.data) + ' '; });"
      "</script>"
  );
  ASSERT_OK(page_->locator("#fullname").fill("Zoë Example"));
  ASSERT_OK(page_->locator("#note").fill("line one\nline two"));
  ASSERT_OK(page_->locator("#date").fill("2026-12-14"));
  ASSERT_OK(page_->locator("#editable").fill("new text"));
  auto values = value_or_fail(page_->evaluate("() => [fullname.value, note.value, date.value, editable.textContent]"));
  EXPECT_EQ(values, json::Value({"Zoë Example", "line one\nline two", "2026-12-14", "new text"}));
  ASSERT_OK(page_->locator("#fullname").fill(""));
  EXPECT_EQ(page_->evaluate("() => fullname.value").value_or("?"), "");

  auto read_only = page_->locator("#ro").fill("y", 500ms);
  ASSERT_FALSE(read_only);
  EXPECT_EQ(read_only.error(), "fill timed out after 500 ms: element is read-only");
  auto checkbox = page_->locator("#box").fill("y", 500ms);
  ASSERT_FALSE(checkbox);
  EXPECT_EQ(checkbox.error(), "fill: an input of type \"checkbox\" cannot be filled");

  ASSERT_OK(page_->locator("#typed").type("aB", 10ms));
  EXPECT_EQ(
      page_->evaluate("() => document.body.dataset.log").value_or(""),
      "keydown:a keypress:a input:a keyup:a keydown:B keypress:B input:B keyup:B "
  );
  ASSERT_OK(page_->locator("#typed").type("é!"));
  EXPECT_EQ(page_->evaluate("() => typed.value").value_or(""), "aBé!");
  ASSERT_OK(page_->locator("#typed").press("Backspace"));
  EXPECT_EQ(page_->evaluate("() => typed.value").value_or(""), "aBé");
  ASSERT_OK(page_->locator("#typed").press("Enter"));
  EXPECT_EQ(page_->evaluate("() => document.body.dataset.submitted").value_or(""), "yes");
  auto unknown = page_->locator("#typed").press("NoSuchKey");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "press: unknown key \"NoSuchKey\"");
}

TEST_F(CdpActions, ChecksSelectsAndFiles) {
  site_.handle("POST", "/upload", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.has_file("resume") ? request.get_file_value("resume").content : "none", "text/plain");
  });
  show(
      "form",
      "<label><input id=terms type=checkbox> Terms</label>"
      "<input id=r1 type=radio name=r><input id=r2 type=radio name=r>"
      "<div id=aria role=checkbox aria-checked=false onclick=\"this.setAttribute('aria-checked', "
      "this.getAttribute('aria-checked') === 'true' ? 'false' : 'true')\" style='width:20px;height:20px'></div>"
      "<input id=stuck type=checkbox onclick='return false'>"
      "<select id=pick><option value=''>Choose</option><option value=v1>One</option>"
      "<option value=v2>Two</option><option value=One>Other</option></select>"
      "<form method=post action=/upload enctype=multipart/form-data>"
      "<input id=file type=file name=resume><button id=send>send</button></form>"
      "<script>for (const type of ['input', 'change']) pick.addEventListener(type, () => {"
      " document.body.dataset.events = (document.body.dataset.events || '') + type + ' '; });</script>"
  );
  ASSERT_OK(page_->locator("#terms").check());
  ASSERT_OK(page_->locator("#terms").check());  // already checked: nothing to do
  EXPECT_EQ(page_->evaluate("() => terms.checked").value_or(false), true);
  ASSERT_OK(page_->locator("#terms").uncheck());
  EXPECT_EQ(page_->evaluate("() => terms.checked").value_or(true), false);
  ASSERT_OK(page_->locator("#r2").check());
  EXPECT_EQ(page_->evaluate("() => [r1.checked, r2.checked]").value_or(nullptr), json::Value({false, true}));
  auto radio = page_->locator("#r2").uncheck();
  ASSERT_FALSE(radio);
  EXPECT_EQ(radio.error(), "uncheck: a radio button cannot be unchecked");
  ASSERT_OK(page_->locator("#aria").check());
  EXPECT_EQ(value_or_fail(page_->locator("#aria").get_attribute("aria-checked")), "true");
  auto stuck = page_->locator("#stuck").check(5s);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error(), "check: clicking did not change the state");

  // By label first, then by value; both events fire.
  ASSERT_OK(page_->locator("#pick").select_option("One"));
  EXPECT_EQ(page_->evaluate("() => pick.value").value_or(""), "v1");
  ASSERT_OK(page_->locator("#pick").select_option("v2"));
  EXPECT_EQ(page_->evaluate("() => pick.value").value_or(""), "v2");
  EXPECT_EQ(page_->evaluate("() => document.body.dataset.events").value_or(""), "input change input change ");
  auto missing = page_->locator("#pick").select_option("Three", 500ms);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "select_option timed out after 500 ms: no option has the label or value \"Three\"");

  auto path = std::filesystem::temp_directory_path() / ("tovrin-upload-" + std::to_string(::getpid()) + ".pdf");
  std::ofstream(path, std::ios::binary) << "%PDF-1.4 resume bytes \x01\x02";
  ASSERT_OK(page_->locator("#file").set_input_files({path}));
  EXPECT_EQ(page_->evaluate("() => file.files[0].name").value_or(""), path.filename().string());
  ASSERT_OK(page_->locator("#send").click());
  ASSERT_TRUE(site_.wait_for_request("/upload"));
  EXPECT_TRUE(eventually([&] { return page_->url() == site_.url("/upload"); }));
  EXPECT_TRUE(eventually([&] {
    return page_->locator("body").inner_text(5s).value_or("") == "%PDF-1.4 resume bytes \x01\x02";
  }));
  std::filesystem::remove(path);
  auto gone = page_->locator("#file").set_input_files({path});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "set_input_files: no such file: " + path.string());
}

TEST_F(CdpActions, ElementScriptsAndWaits) {
  show(
      "wait",
      "<p id=p data-x=7>para</p><p id=later style='display:none'>later</p>"
      "<script>setTimeout(() => { later.style.display = 'block'; }, 200);</script>"
  );
  EXPECT_EQ(value_or_fail(page_->locator("#p").evaluate("(el, add) => el.dataset.x * 1 + add", 3)), 10);
  ASSERT_OK(page_->locator("#later").wait_for(ElementState::attached, 5s));
  ASSERT_OK(page_->locator("#later").wait_for(ElementState::visible, 30s));
  EXPECT_EQ(value_or_fail(page_->locator("#p").get_attribute("data-missing")), std::nullopt);
  auto never = page_->locator("#none").wait_for(ElementState::attached, 300ms);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), "wait_for timed out after 300 ms: no element matches the selector");
  auto text = page_->locator("#none").inner_text(300ms);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "inner_text timed out after 300 ms: no element matches the selector");
}

}  // namespace
}  // namespace tovrin::cdp::testing

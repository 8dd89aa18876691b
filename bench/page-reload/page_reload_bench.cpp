// The everyday loop in the real desktop window (WebKitGTK under Xvfb, driven
// by WebKitWebDriver, a stand-in answering on the managed browser's debugging
// port) over a large workspace seeded before the desktop opens it: 10,000
// targets with 1 KB of metadata, 10,000 applications (every one a
// favourite), 500 interviews, 100,000 activity entries. Prints, in one run:
//   - the floor: opening and parsing the sealed payloads one reload opens;
//   - desktop start and page reload to the workspace drawn, and on to the
//     Applications list's first frame (desktop start counts from the
//     driver's launch of the desktop);
//   - choosing the Applications view and the Favourites list (10,000 rows)
//     to their first frame, and their frame intervals while scrolling;
//   - save (the record dialog's Save) to the changed row drawn again, and
//     the desktop's share of it: save_record and the page's reads over
//     invoke, against the floor; the same again with a target changed just
//     before, so that the load reads the 10,000 targets again;
//   - how long the window's main loop was busy during each save: the longest
//     wait for its answer to a window manager's ping, and the page's longest
//     gap between frames.
// "Drawn" is the row in the document and the frame after it painted.
// Runs the desktop, so it needs a network namespace and a Secret Service:
//   tests/harness/in-netns tests/harness/with-secret-service page_reload_bench
// (the target page_reload_bench_run does exactly that).
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/repository/workspace.h"
#include "common/json/decode.h"
#include "harness/desktop_session.h"
#include "records/decoders.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace {

namespace bench = tovrin::bench;
namespace repository = tovrin::repository;
using tovrin::testing::DesktopHome;
using tovrin::testing::FakeDebuggingEndpoint;
using tovrin::testing::VirtualDisplay;
using tovrin::testing::WebDriverSession;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr int kApplications = 10'000;
constexpr int kReloads = 3;
constexpr int kRounds = 7;
constexpr int kSaves = 10;
constexpr int kScrollFrames = 300;
constexpr auto kLimit = std::chrono::seconds(300);

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Answers the window manager's ping (_NET_WM_PING) the way GTK does: from its
// main loop. A thread here pings the desktop's window without pause and keeps
// how long each answer took, so the longest wait over a stretch of time is
// how long that loop was busy with something else.
class MainLoopProbe {
 public:
  explicit MainLoopProbe(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) throw std::runtime_error("cannot open display " + display);
    root_ = DefaultRootWindow(display_);
    protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    ping_ = XInternAtom(display_, "_NET_WM_PING", False);
    window_ = find_window();
    if (window_ == 0) throw std::runtime_error("no window answers pings");
    // The answer is sent to the root window for its substructure.
    XSelectInput(display_, root_, SubstructureNotifyMask);
    thread_ = std::thread([this] { run(); });
  }
  ~MainLoopProbe() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(display_);
  }
  MainLoopProbe(const MainLoopProbe&) = delete;
  MainLoopProbe& operator=(const MainLoopProbe&) = delete;

  // The longest wait for an answer to a ping that was out at any time in
  // [from, to]; a ping still unanswered counts until now.
  double worst_wait_ms(Clock::time_point from, Clock::time_point to) {
    std::lock_guard lock(mutex_);
    double worst = 0;
    for (const Ping& ping : pings_) {
      if (ping.answered < from || ping.sent > to) continue;
      worst = std::max(worst, ms_between(ping.sent, ping.answered));
    }
    if (outstanding_ && *outstanding_ <= to) worst = std::max(worst, ms_between(*outstanding_, Clock::now()));
    return worst;
  }

  // The median wait over everything so far: what a ping costs when nothing
  // else holds the loop.
  double median_wait_ms() {
    std::lock_guard lock(mutex_);
    std::vector<double> waits;
    for (const Ping& ping : pings_) waits.push_back(ms_between(ping.sent, ping.answered));
    return waits.empty() ? 0 : bench::median(waits);
  }

 private:
  struct Ping {
    Clock::time_point sent;
    Clock::time_point answered;
  };

  bool answers_pings(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable) return false;
    Atom* atoms = nullptr;
    int count = 0;
    if (!XGetWMProtocols(display_, window, &atoms, &count)) return false;
    const bool pings = std::find(atoms, atoms + count, ping_) != atoms + count;
    XFree(atoms);
    return pings;
  }

  Window find_window() {
    Window root_back = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, root_, &root_back, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
      if (answers_pings(children[i])) found = children[i];
    }
    if (children) XFree(children);
    return found;
  }

  void run() {
    long stamp = 0;
    const int fd = ConnectionNumber(display_);
    while (!stop_) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window_;
      event.xclient.message_type = protocols_;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(ping_);
      event.xclient.data.l[1] = ++stamp;
      event.xclient.data.l[2] = static_cast<long>(window_);
      const auto sent = Clock::now();
      {
        std::lock_guard lock(mutex_);
        outstanding_ = sent;
      }
      XSendEvent(display_, window_, False, NoEventMask, &event);
      XFlush(display_);
      bool answered = false;
      while (!answered && !stop_) {
        while (!answered && XPending(display_) > 0) {
          XEvent reply;
          XNextEvent(display_, &reply);
          answered = reply.type == ClientMessage && reply.xclient.message_type == protocols_ &&
                     static_cast<Atom>(reply.xclient.data.l[0]) == ping_ && reply.xclient.data.l[1] == stamp;
        }
        if (answered) break;
        pollfd waiting{fd, POLLIN, 0};
        ::poll(&waiting, 1, 50);
      }
      const auto at = Clock::now();
      {
        std::lock_guard lock(mutex_);
        outstanding_.reset();
        if (answered) pings_.push_back({sent, at});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  Display* display_;
  Window root_ = 0;
  Window window_ = 0;
  Atom protocols_ = 0;
  Atom ping_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Ping> pings_;
  std::optional<Clock::time_point> outstanding_;
};

// Defined once per document, before each script that measures.
constexpr std::string_view kPageHelpers = R"JS(
const bench = (globalThis.__reloadBench ??= (() => {
  // The frame after the current one has been painted.
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  // Resolves once `test` holds, checked after every change under `root`.
  const until = (root, test, limit = 120000) =>
    new Promise((resolve, reject) => {
      if (test()) return resolve();
      const observer = new MutationObserver(() => {
        if (!test()) return;
        clearTimeout(timer);
        observer.disconnect();
        resolve();
      });
      const timer = setTimeout(() => {
        observer.disconnect();
        reject(new Error("timed out waiting for the page"));
      }, limit);
      observer.observe(root, { childList: true, subtree: true, characterData: true });
    });
  // The longest gap between two frames from now until the returned stop().
  const frameGaps = () => {
    let last = performance.now();
    let worst = 0;
    let on = true;
    const tick = (now) => {
      worst = Math.max(worst, now - last);
      last = now;
      if (on) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    return () => {
      on = false;
      return Math.max(worst, performance.now() - last);
    };
  };
  const $ = (selector) => document.querySelector(selector);
  const product = (key) => $(`.product-tab[data-product="${key}"]`).click();
  const nav = (view) => $(`#sidebar-nav [data-view="${view}"]`).click();
  const shownRows = () => [...document.querySelectorAll("[data-panel]:not([hidden]) .record-row")];
  const toFrame = async (action) => {
    const start = performance.now();
    action();
    await painted();
    return performance.now() - start;
  };
  const scrollerOf = (element) => {
    for (let at = element.parentElement; at; at = at.parentElement) {
      const overflow = getComputedStyle(at).overflowY;
      if (overflow === "auto" || overflow === "scroll") return at;
    }
    return document.scrollingElement;
  };
  // Scrolls the shown list 240 px a frame for `frames` frames (back to the
  // top at its end): the intervals between the frames, and the time the
  // frame callbacks took in each (the page's own work, with the layouts it
  // forces), timed around every callback asked for meanwhile.
  const scroll = (frames) =>
    new Promise((resolve) => {
      const scroller = scrollerOf(shownRows()[0]);
      scroller.scrollTop = 0;
      const plain = window.requestAnimationFrame;
      let work = 0;
      window.requestAnimationFrame = (callback) =>
        plain.call(window, (now) => {
          const start = performance.now();
          try {
            callback(now);
          } finally {
            work += performance.now() - start;
          }
        });
      const intervals = [];
      const works = [];
      let last = 0;
      let left = frames;
      let travelled = 0;
      const step = (now) => {
        intervals.push(now - last);
        works.push(work);
        work = 0;
        last = now;
        const end = scroller.scrollHeight - scroller.clientHeight;
        const next = scroller.scrollTop + 240 > end ? 0 : scroller.scrollTop + 240;
        travelled += Math.abs(next - scroller.scrollTop);
        scroller.scrollTop = next;
        if ((left -= 1) > 0) return requestAnimationFrame(step);
        window.requestAnimationFrame = plain;
        resolve({ intervals, works, travelled, height: scroller.scrollHeight, rows: shownRows().length });
      };
      requestAnimationFrame((now) => {
        last = now;
        requestAnimationFrame(step);
      });
    });
  return { painted, until, frameGaps, $, product, nav, shownRows, toFrame, scroll };
})());
)JS";

std::string page_script(const std::string& body) {
  return std::string(kPageHelpers) + "(async () => {\n" + body +
         "\n})().then((value) => done(value), (error) => done({ error: String(error && error.stack || error) }));";
}

Json run_in_page(WebDriverSession& session, const std::string& body) {
  Json answer = session.execute_async(page_script(body));
  if (answer.is_object() && answer.contains("error"))
    throw std::runtime_error("in the page: " + answer["error"].dump());
  return answer;
}

struct Spread {
  double median;
  double p90;
  double worst;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], bench::percentile(values, 0.9), values.back()};
}

// One list's figures: choosing its view to the first frame, then scrolling.
void print_list(const char* what, const Json& figures) {
  const Spread first = spread(figures["first"].get<std::vector<double>>());
  std::vector<double> intervals = figures["scroll"]["intervals"].get<std::vector<double>>();
  const auto slow = std::count_if(intervals.begin(), intervals.end(), [](double ms) { return ms > 25; });
  const Spread frames = spread(intervals);
  std::printf("  %s: %d rows drawn\n", what, figures["rows"].get<int>());
  std::printf(
      "    choose the view -> first frame: median %.1f ms, worst %.1f ms over %d (goal <= 150 ms)\n", first.median,
      first.worst, kRounds
  );
  std::printf(
      "    scrolling 240 px a frame: interval median %.1f ms, p90 %.1f ms, worst %.1f ms; %ld of %zu over 25 ms "
      "(goal: 60 frames/s, 16.7 ms); %.0f px travelled in a list %.0f px high\n",
      frames.median, frames.p90, frames.worst, static_cast<long>(slow), intervals.size(),
      figures["scroll"]["travelled"].get<double>(), figures["scroll"]["height"].get<double>()
  );
  const Spread work = spread(figures["scroll"]["works"].get<std::vector<double>>());
  std::printf(
      "    of which the page's frame callbacks: median %.1f ms, p90 %.1f ms, worst %.1f ms a frame\n", work.median,
      work.p90, work.worst
  );
}

// The reads of one load of the page (loadWorkspace), all at once.
std::string page_reads() {
  std::string reads =
      "invoke('list_interviews'), invoke('list_notifications'), invoke('list_activity', { limit: 200 }), "
      "invoke('get_settings')";
  for (const char* kind : bench::kPageKinds) reads += std::string(", invoke('list_records', { kind: '") + kind + "' })";
  return reads;
}

// Waits for the page being loaded to boot and times, from its navigation's
// start, the workspace drawn and then the Applications list's first frame.
// A document that is not the page, or that carries the mark reload_page
// leaves on the old one, is passed over; the first script to reach the page
// waits there for its boot layer to go, then opens the Applications view.
// {missed: true} when the page had booted before any script reached it.
Json boot_figures(WebDriverSession& session) {
  for (const auto deadline = Clock::now() + kLimit; Clock::now() < deadline;) {
    Json boot;
    try {
      boot = session.execute_async(
          "if (location.href !== 'tovrin://localhost/index.html' || globalThis.__reloadBench) {\n"
          "  done({ stale: true });\n"
          "  return;\n"
          "}\n" +
          page_script("if (!document.getElementById('boot')) return { missed: true };\n"
                      "await bench.until(document.body, () => !document.getElementById('boot'));\n"
                      "await bench.painted();\n"
                      "const drawn = performance.now();\n"
                      "bench.product('apply');\n"
                      "await bench.painted();\n"
                      "return { origin: performance.timeOrigin, drawn, list: performance.now() };")
      );
    } catch (const std::exception&) {
      continue;  // the document went while the script ran
    }
    if (boot.contains("error")) throw std::runtime_error("boot: " + boot["error"].dump());
    if (!boot.contains("stale")) return boot;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  throw std::runtime_error("the page never booted");
}

Json reload_page(WebDriverSession& session) {
  session.execute("globalThis.__reloadBench = 'the document before'; location.reload(); return null;");
  return boot_figures(session);
}

double epoch_ms(std::chrono::system_clock::time_point at) {
  return std::chrono::duration<double, std::milli>(at.time_since_epoch()).count();
}

std::string first_target_id(repository::Repository& repository) {
  auto connection = repository::open_database_connection(repository.database_path()).value();
  auto query =
      connection.prepare("SELECT id FROM workspace_records WHERE kind = 'application_target' ORDER BY id LIMIT 1")
          .value();
  bench::check(query.bind_all(), "bind");
  if (!query.step().value()) throw std::runtime_error("no target was seeded");
  return query.text(0).value();
}

// The figures of a series of saves.
struct Saves {
  std::vector<double> drawn, rebuilt, blocked, gaps, desktop;
};

// One save through the record dialog, as a user does: Edit on the first
// application, a new company name, Save; done when that row shows it. Then
// the desktop's share of the same under the same load: the save and the
// reads of the load after it over invoke, nothing drawn. A `first_save`
// (record input JSON) is saved over invoke before each, untimed.
void save_round(WebDriverSession& session, MainLoopProbe& probe, Saves& saves, const std::string& first_save) {
  // Every save gives the row a name it has never had, so that only this
  // save's load can draw it.
  static int saved = 0;
  const std::string round = std::to_string(++saved);
  const std::string before = first_save.empty()
                                 ? std::string()
                                 : "await window.__TOVRIN__.invoke('save_record', { input: " + first_save + " });\n";
  const auto from = Clock::now();
  const Json save = run_in_page(
      session, before +
                   "const row = bench.shownRows()[0];\n"
                   "const id = row.dataset.recordId;\n"
                   "[...row.querySelectorAll('button')].find((b) => b.textContent === 'Edit').click();\n"
                   "await bench.painted();\n"
                   "const title = 'Company saved " +
                   round +
                   "';\n"
                   "document.getElementById('record-title').value = title;\n"
                   // The view is built again only once the load has read
                   // everything; the first change under its panel is seen
                   // when that rebuild's task has ended.
                   "let rebuilt = 0;\n"
                   "const watch = new MutationObserver(() => { rebuilt ||= performance.now(); });\n"
                   "watch.observe(row.closest('[data-panel]'), { childList: true, subtree: true });\n"
                   "const stop = bench.frameGaps();\n"
                   "const start = performance.now();\n"
                   "document.getElementById('record-submit').click();\n"
                   "const shown = () => bench.shownRows().some((r) => r.dataset.recordId === id && "
                   "r.querySelector('.record-title').textContent === title);\n"
                   "await bench.until(document.body, shown);\n"
                   "await bench.painted();\n"
                   "watch.disconnect();\n"
                   "return { ms: performance.now() - start, rebuilt: rebuilt - start, gap: stop() };"
  );
  const auto to = Clock::now();
  saves.drawn.push_back(save["ms"].get<double>());
  saves.rebuilt.push_back(save["rebuilt"].get<double>());
  saves.gaps.push_back(save["gap"].get<double>());
  saves.blocked.push_back(probe.worst_wait_ms(from, to));

  const Json share = run_in_page(
      session, before +
                   "const input = { id: bench.shownRows()[0].dataset.recordId, kind: 'application', title: "
                   "'Company share " +
                   round +
                   "', subtitle: 'Role 1', status: 'saved', dueAt: null, "
                   "reference: 'https://jobs.example.com/c1/r1', tags: ['applied'], notes: '', "
                   "metadata: { favorite: true, source: 'manual' }, enabled: true };\n"
                   "const invoke = window.__TOVRIN__.invoke;\n"
                   "const start = performance.now();\n"
                   "await invoke('save_record', { input });\n"
                   "await Promise.all([" +
                   page_reads() +
                   "]);\n"
                   "return performance.now() - start;"
  );
  saves.desktop.push_back(share.get<double>());
}

}  // namespace

int main() {
  try {
    VirtualDisplay display;
    DesktopHome home("page-reload");

    double floor = 0;
    std::size_t payloads = 0;
    std::string target_save;
    {
      auto repository =
          std::move(repository::open_repository(home.data_dir(), repository::make_libsecret_store()).value());
      const auto start = Clock::now();
      bench::seed(*repository, kApplications);
      std::printf(
          "page-reload: seeded %d targets, %d applications, %d interviews, %d activity entries in %.0f ms\n",
          bench::kTargets, kApplications, bench::kInterviews, bench::kActivity, ms_between(start, Clock::now())
      );
      auto target = bench::target_input(0);
      target.id = first_target_id(*repository);
      target.title = "Senior engineer, changed";
      target_save = tovrin::json::to_text(target);
      const auto sealed = bench::reload_payloads(*repository);
      payloads = sealed.size();
      floor = bench::floor_ms(*repository, sealed, 5);
    }
    std::printf("  floor (open and parse the %zu sealed payloads of a reload): median %.1f ms\n", payloads, floor);

    FakeDebuggingEndpoint browser;
    const auto launched = std::chrono::system_clock::now();
    WebDriverSession session(home.environment(display.name()), (home.root / "driver.log").string());
    const Json cold = boot_figures(session);
    const std::string booted =
        "location.href === 'tovrin://localhost/index.html' && document.getElementById('boot') === null";
    if (!session.wait_until(booted, kLimit)) throw std::runtime_error("the page never loaded");
    if (cold.contains("missed")) {
      std::printf("  desktop start -> drawn: not measured (the page had booted before a script reached it)\n");
    } else {
      const double page_start = cold["origin"].get<double>() - epoch_ms(launched);
      std::printf(
          "  desktop start -> page loading: %.0f ms; -> workspace drawn: %.0f ms; -> Applications list first "
          "frame: %.0f ms\n",
          page_start, page_start + cold["drawn"].get<double>(), page_start + cold["list"].get<double>()
      );
    }
    MainLoopProbe probe(display.name());

    std::vector<double> reload_drawn, reload_list;
    for (int i = 0; i < kReloads; ++i) {
      const Json boot = reload_page(session);
      if (!session.wait_until(booted, kLimit)) throw std::runtime_error("the page never loaded again");
      if (boot.contains("missed")) continue;
      reload_drawn.push_back(boot["drawn"].get<double>());
      reload_list.push_back(boot["list"].get<double>());
    }
    if (reload_drawn.empty()) {
      std::printf("  page reload -> drawn: not measured (each time the page had booted before a script reached it)\n");
    } else {
      std::printf(
          "  page reload -> workspace drawn: median %.0f ms; -> Applications list first frame: median %.0f ms "
          "(%zu of %d reloads caught)\n",
          bench::median(reload_drawn), bench::median(reload_list), reload_drawn.size(), kReloads
      );
    }

    const std::string rounds = std::to_string(kRounds);
    const std::string frames = std::to_string(kScrollFrames);
    const Json applications = run_in_page(
        session,
        "bench.product('apply'); await bench.painted();\n"
        "const first = [];\n"
        "for (let i = 0; i < " +
            rounds +
            "; i += 1) {\n"
            "  bench.nav('candidate-profile'); await bench.painted();\n"
            "  first.push(await bench.toFrame(() => bench.nav('apply')));\n"
            "}\n"
            "return { first, rows: bench.shownRows().length, scroll: await bench.scroll(" +
            frames + ") };"
    );
    print_list("Applications view (10,000 applications, the Pipeline's pages)", applications);
    const Json favourites = run_in_page(
        session,
        "bench.product('career'); await bench.painted();\n"
        "const first = [];\n"
        "for (let i = 0; i < " +
            rounds +
            "; i += 1) {\n"
            "  bench.nav('activity'); await bench.painted();\n"
            "  first.push(await bench.toFrame(() => bench.nav('favourites')));\n"
            "}\n"
            "return { first, rows: bench.shownRows().length, scroll: await bench.scroll(" +
            frames + ") };"
    );
    print_list("Favourites (10,000 applications in one list)", favourites);

    run_in_page(session, "bench.product('apply'); await bench.painted(); return null;");
    Saves plain, after_target;
    for (int i = 0; i < kSaves; ++i) {
      save_round(session, probe, plain, "");
      save_round(session, probe, after_target, target_save);
    }
    const Spread save = spread(plain.drawn);
    std::printf(
        "  save -> list drawn again: median %.0f ms, p90 %.0f ms, worst %.0f ms over %d saves (goal <= 300 ms); "
        "the view rebuilt at median %.0f ms\n",
        save.median, save.p90, save.worst, kSaves, bench::median(plain.rebuilt)
    );
    const Spread desktop = spread(plain.desktop);
    std::printf(
        "  desktop's share (save_record and the load's %zu reads over invoke): median %.0f ms, worst %.0f ms; "
        "%.2fx the floor (goal <= 1.5x)\n",
        bench::kPageKinds.size() + 4, desktop.median, desktop.worst, desktop.median / floor
    );
    const Spread loop = spread(plain.blocked);
    const Spread frame = spread(plain.gaps);
    std::printf(
        "  window main loop busy per save (longest wait for a ping answer; %.1f ms when idle): median %.0f ms, "
        "worst %.0f ms (goal <= 50 ms)\n",
        probe.median_wait_ms(), loop.median, loop.worst
    );
    std::printf(
        "  page's longest gap between frames per save: median %.0f ms, worst %.0f ms\n", frame.median, frame.worst
    );
    const Spread target = spread(after_target.drawn);
    const Spread target_desktop = spread(after_target.desktop);
    std::printf(
        "  the same with a target changed just before (the 10,000 targets read again): save -> drawn median "
        "%.0f ms, worst %.0f ms; desktop's share median %.0f ms (%.2fx the floor); main loop busy median %.0f "
        "ms, worst %.0f ms\n",
        target.median, target.worst, target_desktop.median, target_desktop.median / floor,
        bench::median(after_target.blocked), spread(after_target.blocked).worst
    );
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "page-reload: %s\n", e.what());
    return 1;
  }
}

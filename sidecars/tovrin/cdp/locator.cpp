#include "sidecars/tovrin/cdp/locator.h"

#include <array>
#include <thread>

#include "sidecars/tovrin/cdp/page_core.h"

namespace tovrin::cdp {
namespace {

using json::Value;

constexpr std::string_view kEngineCall = "function(op, steps, extra) { return tovrin[op](steps, extra); }";

// Pauses between two looks at an element that is not ready yet.
constexpr std::array kBackoff{Millis{0}, Millis{20}, Millis{50}, Millis{100}, Millis{100}, Millis{250}};
constexpr Millis kLongestPause{500};
constexpr Millis kLookLimit{2'000};

// How far the frame's viewport lies from the tab's: the sum of the content
// boxes of the frame elements that hold it, asked of each parent frame. With
// `scroll`, each of those elements is first scrolled to the middle of its
// parent's viewport, so that a frame below the fold can be clicked in. Each
// box is read once its parent has painted, as input is routed by that paint.
Result<std::pair<double, double>> frame_offset(
    PageCore& core, std::string frame_id, Clock::time_point deadline, bool scroll
) {
  double x = 0, y = 0;
  for (;;) {
    std::string parent, parent_session;
    {
      std::lock_guard lock(core.mutex);
      if (frame_id == core.main_frame_id) return std::pair{x, y};
      auto it = core.frames.find(frame_id);
      if (it == core.frames.end()) return fail("the frame was detached");
      parent = it->second.parent_id;
      auto p = core.frames.find(parent);
      if (parent.empty() || p == core.frames.end()) return fail("the frame's place in the tab is unknown");
      parent_session = p->second.session;
    }
    auto owner =
        TRY(core.connection->call("DOM.getFrameOwner", {{"frameId", frame_id}}, parent_session, left_until(deadline)));
    auto world = TRY(core.world_of(parent, deadline));
    auto node = TRY(core.connection->call(
        "DOM.resolveNode", {{"backendNodeId", owner["backendNodeId"]}, {"executionContextId", world}}, parent_session,
        left_until(deadline)
    ));
    auto box = TRY(core.call_function(
        parent_session,
        {{"functionDeclaration",
          "async function(scroll) {"
          " if (scroll) this.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});"
          // The browser routes input to frames of other processes by what the
          // parent last painted: let it paint where the frame now is.
          " for (let i = 0; i < 2; i++) await new Promise((done) => {"
          "  requestAnimationFrame(() => done()); setTimeout(done, 100); });"
          " const r = this.getBoundingClientRect(); const s = getComputedStyle(this);"
          " return {x: r.left + this.clientLeft + parseFloat(s.paddingLeft),"
          " y: r.top + this.clientTop + parseFloat(s.paddingTop)}; }"},
         {"objectId", node["object"]["objectId"]},
         {"arguments", Value::array({{{"value", scroll}}})}},
        left_until(deadline), true
    ));
    if (!box.is_object() || !box["x"].is_number() || !box["y"].is_number())
      return fail("the frame's place in the tab is unknown");
    x += box["x"].get<double>();
    y += box["y"].get<double>();
    frame_id = parent;
  }
}

Status mouse_click(PageCore& core, double x, double y, Clock::time_point deadline) {
  for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
    Value event = {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}};
    if (std::string_view(type) == "mouseMoved") {
      event["button"] = "none";
      event["buttons"] = 0;
      event.erase("clickCount");
    }
    if (std::string_view(type) == "mouseReleased") event["buttons"] = 0;
    TRY(core.connection->call("Input.dispatchMouseEvent", event, core.session, left_until(deadline)));
  }
  return {};
}

}  // namespace

Locator Locator::with(Value step) const {
  Value steps = steps_;
  steps.push_back(std::move(step));
  return Locator(frame_, std::move(steps));
}

Locator Locator::locator(std::string selector) const { return with({{"css", std::move(selector)}}); }

Locator Locator::get_by_role(RoleQuery query) const {
  return with({{"role", std::move(query.role)}, {"names", std::move(query.names)}, {"exact", query.exact}});
}

Locator Locator::nth(int index) const { return with({{"nth", index}}); }

Result<Value> Locator::until_ready(
    std::string_view action, std::string_view op, Value extra, Clock::time_point deadline, Millis limit
) const {
  std::string reason;
  for (std::size_t attempt = 0;; ++attempt) {
    // Our scripts are quick; a look started just before the deadline still
    // gets the time to answer.
    auto answer = frame_.core_->call_in_world(
        frame_.id_, kEngineCall, Value::array({op, steps_, extra}), std::max(left_until(deadline), kLookLimit)
    );
    if (!answer) return fail(std::string(action) + ": " + answer.error());
    if (answer->is_object() && answer->contains("error"))
      return fail(std::string(action) + ": " + json::string_or_empty(*answer, "error"));
    if (!answer->is_object() || !answer->contains("wait")) return answer;
    reason = json::string_or_empty(*answer, "wait");
    Millis pause = attempt < kBackoff.size() ? kBackoff[attempt] : kLongestPause;
    if (Clock::now() + pause >= deadline) {
      std::this_thread::sleep_for(left_until(deadline));
      return fail(std::string(action) + " timed out after " + std::to_string(limit.count()) + " ms: " + reason);
    }
    std::this_thread::sleep_for(pause);
  }
}

Result<int> Locator::count(Millis limit) const {
  auto answer = TRY(until_ready("count", "count", nullptr, Clock::now() + limit, limit));
  return answer["count"].get<int>();
}

Result<std::pair<int, Value>> Locator::count_and_evaluate(std::string_view function, const Value& arg, Millis limit)
    const {
  const std::string both =
      "async function(steps, arg) { const counted = tovrin.count(steps);"
      " if (counted.error) return counted;"
      " return {count: counted.count, value: await (" +
      std::string(function) + ")(counted.count, arg)}; }";
  auto answer =
      TRY(with_context(frame_.core_->call_in_world(frame_.id_, both, Value::array({steps_, arg}), limit), "count: "));
  if (answer.contains("error")) return fail("count: " + json::string_or_empty(answer, "error"));
  Value value = answer.contains("value") ? answer["value"] : Value(nullptr);
  return std::pair{answer["count"].get<int>(), std::move(value)};
}

Result<std::string> Locator::inner_text(Millis limit) const {
  auto answer = TRY(until_ready("inner_text", "innerText", nullptr, Clock::now() + limit, limit));
  return json::string_or_empty(answer, "text");
}

Result<std::vector<std::string>> Locator::all_inner_texts(Millis limit) const {
  auto answer = TRY(until_ready("all_inner_texts", "allInnerTexts", nullptr, Clock::now() + limit, limit));
  std::vector<std::string> texts;
  for (const auto& text : answer["texts"]) texts.push_back(text.is_string() ? text.get<std::string>() : std::string());
  return texts;
}

Result<std::optional<std::string>> Locator::get_attribute(std::string_view name, Millis limit) const {
  auto answer = TRY(until_ready("get_attribute", "attribute", name, Clock::now() + limit, limit));
  if (!answer["value"].is_string()) return std::optional<std::string>();
  return std::optional<std::string>(answer["value"].get<std::string>());
}

Status Locator::wait_for(ElementState state, Millis limit) const {
  TRY(until_ready(
      "wait_for", "state", state == ElementState::visible ? "visible" : "attached", Clock::now() + limit, limit
  ));
  return {};
}

Result<Value> Locator::evaluate(std::string_view function, const Value& arg, Millis limit) const {
  const auto deadline = Clock::now() + limit;
  TRY(until_ready("evaluate", "state", "attached", deadline, limit));
  auto& core = *frame_.core_;
  auto handle = TRY(core.call_in_world(
      frame_.id_, kEngineCall, Value::array({"element", steps_, nullptr}), left_until(deadline), false
  ));
  auto object = handle.find("objectId");
  if (object == handle.end()) return fail("evaluate: the element was detached");
  auto session = TRY(core.session_of(frame_.id_));
  return core.call_function(
      session,
      {{"functionDeclaration", function},
       {"objectId", *object},
       {"arguments", Value::array({{{"objectId", *object}}, {{"value", arg}}})}},
      left_until(deadline), true
  );
}

Status Locator::click(Millis limit) const {
  const auto deadline = Clock::now() + limit;
  auto& core = *frame_.core_;
  if (frame_.is_main()) {
    const Value point = TRY(until_ready("click", "clickPoint", nullptr, deadline, limit));
    return with_context(mouse_click(core, point["x"].get<double>(), point["y"].get<double>(), deadline), "click: ");
  }
  // The verdict also takes the frame's watch off: a press of the person's
  // own must never be held back by a click that gave up.
  auto verdict = [&] {
    return core.call_in_world(frame_.id_, kEngineCall, Value::array({"clickVerdict", nullptr, nullptr}), kLookLimit);
  };
  std::string missed;
  // Once a press has missed, that is why the click did not happen.
  auto give_up = [&](std::string why) -> Status {
    (void)verdict();
    if (missed.empty()) return fail(std::move(why));
    return fail("click timed out after " + std::to_string(limit.count()) + " ms: " + missed);
  };
  auto offset = TRY(with_context(frame_offset(core, frame_.id_, deadline, true), "click: "));
  for (;;) {
    auto point = until_ready("click", "clickPoint", true, deadline, limit);
    if (!point) return give_up(point.error());
    // Scrolling inside a frame of another process moves its parents a
    // moment later: the frame must have stayed put around the look. Even
    // then the press can land elsewhere, and is judged by the frame.
    auto after = frame_offset(core, frame_.id_, deadline, false);
    if (!after) return give_up("click: " + after.error());
    if (*after == offset) {
      const double x = (*point)["x"].get<double>() + offset.first, y = (*point)["y"].get<double>() + offset.second;
      if (auto pressed = mouse_click(core, x, y, deadline); !pressed) return give_up("click: " + pressed.error());
      // A press that took the frame to another document, or away, was taken.
      auto judged = verdict();
      if (!judged || !judged->is_object() || !judged->contains("missed")) return {};
      missed = json::string_or_empty(*judged, "missed");
    }
    offset = *after;
    if (Clock::now() >= deadline)
      return give_up("click timed out after " + std::to_string(limit.count()) + " ms: the frame is not stable");
  }
}

Status Locator::set_checked(bool wanted, Millis limit) const {
  const auto deadline = Clock::now() + limit;
  std::string_view action = wanted ? "check" : "uncheck";
  // One look that clicks when the page lets it; else real mouse input.
  auto quick = TRY(until_ready(action, "setChecked", wanted, deadline, limit));
  if (!quick.contains("click")) return {};
  auto state = TRY(until_ready(action, "checkedState", nullptr, deadline, limit));
  if (state["checked"].get<bool>() == wanted) return {};
  if (!wanted && state["radio"].get<bool>()) return fail("uncheck: a radio button cannot be unchecked");
  TRY(click(left_until(deadline)));
  state = TRY(until_ready(action, "checkedState", nullptr, deadline, limit));
  if (state["checked"].get<bool>() != wanted) return fail(std::string(action) + ": clicking did not change the state");
  return {};
}

Status Locator::check(Millis limit) const { return set_checked(true, limit); }
Status Locator::uncheck(Millis limit) const { return set_checked(false, limit); }

Status Locator::fill(std::string_view value, Millis limit) const {
  const auto deadline = Clock::now() + limit;
  auto answer = TRY(until_ready("fill", "prepareFill", value, deadline, limit));
  if (!answer.contains("insert")) return {};
  auto keyboard = frame_.keyboard();
  if (value.empty()) return with_context(keyboard.press("Delete", left_until(deadline)), "fill: ");
  return with_context(keyboard.insert_text(value, left_until(deadline)), "fill: ");
}

Status Locator::type(std::string_view text, Millis delay, Millis limit) const {
  const auto deadline = Clock::now() + limit;
  TRY(until_ready("type", "focus", nullptr, deadline, limit));
  return with_context(frame_.keyboard().type(text, delay, left_until(deadline)), "type: ");
}

Status Locator::press(std::string_view key, Millis limit) const {
  const auto deadline = Clock::now() + limit;
  TRY(until_ready("press", "focus", nullptr, deadline, limit));
  return with_context(frame_.keyboard().press(key, left_until(deadline)), "press: ");
}

Status Locator::select_option(std::string_view value, Millis limit) const {
  TRY(until_ready("select_option", "selectOption", value, Clock::now() + limit, limit));
  return {};
}

Status Locator::set_input_files(const std::vector<std::filesystem::path>& files, Millis limit) const {
  const auto deadline = Clock::now() + limit;
  Value paths = Value::array();
  for (const auto& file : files) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(file, ec);
    if (ec || !std::filesystem::is_regular_file(absolute, ec))
      return fail("set_input_files: no such file: " + file.string());
    paths.push_back(absolute.string());
  }
  TRY(until_ready("set_input_files", "fileInput", nullptr, deadline, limit));
  auto& core = *frame_.core_;
  auto handle = TRY(core.call_in_world(
      frame_.id_, kEngineCall, Value::array({"element", steps_, nullptr}), left_until(deadline), false
  ));
  auto object = handle.find("objectId");
  if (object == handle.end()) return fail("set_input_files: the element was detached");
  auto session = TRY(core.session_of(frame_.id_));
  TRY(with_context(
      core.connection->call(
          "DOM.setFileInputFiles", {{"files", paths}, {"objectId", *object}}, session, left_until(deadline)
      ),
      "set_input_files: "
  ));
  return {};
}

// A frame's and a page's locators start here, in the layer that knows
// locators, so the page layer below needs only their name.
Locator Frame::locator(std::string selector) const {
  return Locator(*this, Value::array()).locator(std::move(selector));
}

Locator Frame::get_by_role(RoleQuery query) const {
  return Locator(*this, Value::array()).get_by_role(std::move(query));
}

Locator Page::locator(std::string selector) const { return main_frame().locator(std::move(selector)); }

Locator Page::get_by_role(RoleQuery query) const { return main_frame().get_by_role(std::move(query)); }

}  // namespace tovrin::cdp

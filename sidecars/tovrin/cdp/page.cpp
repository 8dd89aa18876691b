#include "sidecars/tovrin/cdp/page.h"

#include <algorithm>
#include <thread>

#include "sidecars/tovrin/cdp/keys.h"
#include "sidecars/tovrin/cdp/page_core.h"
#include "common/base64.h"

namespace tovrin::cdp {
namespace {

using json::Value;

// The next UTF-8 code point of `text` from `at` (text is valid UTF-8).
std::string_view next_code_point(std::string_view text, std::size_t at) {
  auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return text.substr(at, length);
}

Status send_key(
    Connection& connection, const std::string& session, const KeyDefinition& key, int modifiers,
    Clock::time_point deadline
) {
  // Text only without command modifiers: Control+A selects, it types nothing.
  bool types = !key.text.empty() && (modifiers & ~8) == 0;
  Value down = {
      {"type", types ? "keyDown" : "rawKeyDown"},
      {"modifiers", modifiers},
      {"key", key.key},
      {"code", key.code},
      {"windowsVirtualKeyCode", key.key_code}};
  if (types) {
    down["text"] = key.text;
    down["unmodifiedText"] = key.text;
  }
  TRY(connection.call("Input.dispatchKeyEvent", down, session, left_until(deadline)));
  Value up = {
      {"type", "keyUp"},
      {"modifiers", modifiers},
      {"key", key.key},
      {"code", key.code},
      {"windowsVirtualKeyCode", key.key_code}};
  TRY(connection.call("Input.dispatchKeyEvent", up, session, left_until(deadline)));
  return {};
}

Status timed_out(std::string_view what, Millis limit) {
  return fail(std::string(what) + " timed out after " + std::to_string(limit.count()) + " ms");
}

}  // namespace

// ---- Keyboard ---------------------------------------------------------------

Status Keyboard::type(std::string_view text, Millis delay, Millis limit) const {
  const auto deadline = Clock::now() + limit;
  for (std::size_t at = 0; at < text.size();) {
    std::string_view character = next_code_point(text, at);
    at += character.size();
    auto key = key_definition(character);
    if (key && character != " ") {
      TRY(send_key(*core_->connection, core_->session, *key, key->shift ? 8 : 0, deadline));
    } else if (character == " ") {
      TRY(send_key(*core_->connection, core_->session, *key_definition("Space"), 0, deadline));
    } else {
      TRY(insert_text(character, left_until(deadline)));
    }
    if (Clock::now() >= deadline) return timed_out("typing", limit);
    if (delay > Millis{0} && at < text.size()) std::this_thread::sleep_for(std::min(delay, left_until(deadline)));
  }
  return {};
}

Status Keyboard::press(std::string_view name, Millis limit) const {
  const auto deadline = Clock::now() + limit;
  std::vector<std::string_view> parts;
  if (name.size() > 1 && name.ends_with("++")) {
    parts.push_back("+");
    name.remove_suffix(2);
  } else if (name == "+") {
    parts.push_back("+");
    name = {};
  }
  std::vector<std::string_view> modifiers;
  while (!name.empty()) {
    auto plus = name.find('+');
    modifiers.push_back(name.substr(0, plus));
    name = plus == std::string_view::npos ? std::string_view{} : name.substr(plus + 1);
  }
  std::string_view main;
  if (!parts.empty()) {
    main = parts.front();
  } else if (!modifiers.empty()) {
    main = modifiers.back();
    modifiers.pop_back();
  }
  auto key = key_definition(main);
  if (!key) return fail("unknown key \"" + std::string(main) + "\"");
  int bits = key->shift ? 8 : 0;
  for (auto modifier : modifiers) {
    int bit = modifier_bit(modifier);
    if (bit == 0) return fail("unknown modifier \"" + std::string(modifier) + "\"");
    auto definition = key_definition(modifier);
    TRY(core_->connection->call(
        "Input.dispatchKeyEvent",
        {{"type", "rawKeyDown"},
         {"modifiers", bits | bit},
         {"key", definition->key},
         {"code", definition->code},
         {"windowsVirtualKeyCode", definition->key_code}},
        core_->session, left_until(deadline)
    ));
    bits |= bit;
  }
  TRY(send_key(*core_->connection, core_->session, *key, bits, deadline));
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
    bits &= ~modifier_bit(*it);
    auto definition = key_definition(*it);
    TRY(core_->connection->call(
        "Input.dispatchKeyEvent",
        {{"type", "keyUp"},
         {"modifiers", bits},
         {"key", definition->key},
         {"code", definition->code},
         {"windowsVirtualKeyCode", definition->key_code}},
        core_->session, left_until(deadline)
    ));
  }
  return {};
}

Status Keyboard::insert_text(std::string_view text, Millis limit) const {
  TRY(core_->connection->call("Input.insertText", {{"text", text}}, core_->session, limit));
  return {};
}

// ---- Frame ------------------------------------------------------------------

bool Frame::is_main() const {
  std::lock_guard lock(core_->mutex);
  return core_->main_frame_id == id_;
}

std::string Frame::url() const {
  std::lock_guard lock(core_->mutex);
  auto it = core_->frames.find(id_);
  return it == core_->frames.end() ? std::string() : it->second.url;
}

std::string Frame::name() const {
  std::lock_guard lock(core_->mutex);
  auto it = core_->frames.find(id_);
  return it == core_->frames.end() ? std::string() : it->second.name;
}

Status Frame::go_to(std::string_view url, WaitUntil until, Millis limit) const {
  const auto deadline = Clock::now() + limit;
  auto session = TRY(core_->session_of(id_));
  auto reply = TRY(core_->connection->call("Page.navigate", {{"url", url}, {"frameId", id_}}, session, limit));
  if (auto error = reply.find("errorText"); error != reply.end() && error->is_string() && !error->empty())
    return fail(error->get<std::string>());
  auto loader = reply.find("loaderId");
  if (loader == reply.end() || !loader->is_string()) return {};  // within the document: nothing to load
  const std::string loader_id = loader->get<std::string>();
  std::unique_lock lock(core_->mutex);
  bool done = core_->changed.wait_until(lock, deadline, [&] {
    if (core_->closed) return true;
    auto it = core_->frames.find(id_);
    if (it == core_->frames.end()) return true;
    // The document itself is known from frameNavigated, or, for a tab whose
    // events came on after the load committed, from its frame tree: turning
    // lifecycle events on replays them at once, so "DOMContentLoaded" can
    // come before the tree that names the document's URL.
    if (it->second.loader_id != loader_id) return false;
    return until == WaitUntil::commit ||
           (it->second.lifecycle_loader == loader_id && it->second.lifecycle.contains("DOMContentLoaded"));
  });
  if (core_->closed) return fail("the tab closed while loading " + std::string(url));
  if (!core_->frames.contains(id_)) return fail("the frame was detached while loading " + std::string(url));
  if (!done) return timed_out("loading " + std::string(url), limit);
  return {};
}

Result<std::string> Frame::content(Millis limit) const {
  auto text = TRY(core_->call_in_world(id_, "() => tovrin.content()", Value::array(), limit));
  if (!text.is_string()) return fail("the frame gave no document");
  return text.get<std::string>();
}

Result<Value> Frame::evaluate(std::string_view function, const Value& arg, Millis limit) const {
  return core_->call_in_world(id_, function, Value::array({arg}), limit);
}

void Frame::wait_for_timeout(Millis duration) const { std::this_thread::sleep_for(duration); }

// ---- Page -------------------------------------------------------------------

const std::string& Page::target_id() const { return core_->target_id; }

bool Page::is_closed() const {
  std::lock_guard lock(core_->mutex);
  return core_->closed;
}

std::string Page::url() const { return main_frame().url(); }

Result<std::string> Page::title(Millis limit) const {
  auto title = TRY(evaluate("() => document.title", nullptr, limit));
  return title.is_string() ? title.get<std::string>() : std::string();
}

Status Page::go_to(std::string_view url, WaitUntil until, Millis limit) const {
  return main_frame().go_to(url, until, limit);
}

Status Page::bring_to_front(Millis limit) const {
  TRY(core_->connection->call("Page.bringToFront", Value::object(), core_->session, limit));
  return {};
}

Status Page::close(Millis limit) const {
  auto reply = TRY(core_->connection->call("Target.closeTarget", {{"targetId", core_->target_id}}, {}, limit));
  if (auto ok = reply.find("success"); ok != reply.end() && ok->is_boolean() && !ok->get<bool>())
    return fail("the browser did not close the tab");
  core_->mark_closed();
  return {};
}

std::vector<Frame> Page::frames() const {
  std::vector<std::pair<std::uint64_t, std::string>> others;
  std::string main;
  {
    std::lock_guard lock(core_->mutex);
    main = core_->main_frame_id;
    for (const auto& [id, frame] : core_->frames)
      if (id != main) others.emplace_back(frame.seen, id);
  }
  std::sort(others.begin(), others.end());
  std::vector<Frame> out{Frame(core_, main)};
  for (auto& [_, id] : others) out.push_back(Frame(core_, id));
  return out;
}

Frame Page::main_frame() const {
  std::lock_guard lock(core_->mutex);
  return Frame(core_, core_->main_frame_id);
}

Result<std::string> Page::screenshot(Millis limit) const {
  auto shot = TRY(core_->connection->call("Page.captureScreenshot", {{"format", "png"}}, core_->session, limit));
  auto data = shot.find("data");
  if (data == shot.end() || !data->is_string()) return fail("the browser gave no screenshot");
  return base64::decode(data->get_ref<const std::string&>());
}

void Page::wait_for_timeout(Millis duration) const { std::this_thread::sleep_for(duration); }

}  // namespace tovrin::cdp

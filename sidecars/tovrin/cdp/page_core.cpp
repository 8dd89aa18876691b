#include "sidecars/tovrin/cdp/page_core.h"

#include <algorithm>
#include <vector>

namespace tovrin::cdp {
namespace {

using json::Value;

constexpr std::string_view kWorldName = "tovrin";
constexpr std::string_view kEngineMissing = "script failed: ReferenceError: tovrin is not defined";

// The sessions of a tab run these once attached: events of frames and
// lifecycles, out-of-process frames attached too, dialogs reported (and
// dismissed at once), and focus kept so typing reaches the focused frame.
// `enabled` (when given) runs with Page.enable's answer instead of focus
// being set here: see PageCore::attach.
void enable_session(Connection& connection, const std::string& session, Connection::Callback enabled = nullptr) {
  const bool focus_now = !enabled;
  connection.post("Page.enable", Value::object(), session, std::move(enabled));
  // Our world and engine come with every document, so the first look at a
  // page does not wait for them to be made.
  connection.post(
      "Page.addScriptToEvaluateOnNewDocument",
      {{"source", std::string(kEngineScript)}, {"worldName", kWorldName}, {"runImmediately", true}}, session
  );
  connection.post("Page.setLifecycleEventsEnabled", {{"enabled", true}}, session);
  connection.post(
      "Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}}, session
  );
  if (focus_now) connection.post("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, session);
}

// Failures that end once the frame's new document (or its new process's
// session) is known: the call is made again.
bool lost_context(const std::string& error) {
  return error.find("Cannot find context") != std::string::npos ||
         error.find("No frame for given id found") != std::string::npos ||
         error.find("Execution context was destroyed") != std::string::npos ||
         error.find("Cannot find default execution context") != std::string::npos;
}

}  // namespace

Millis left_until(Clock::time_point deadline) {
  return std::max(Millis{0}, std::chrono::ceil<Millis>(deadline - Clock::now()));
}

Result<std::shared_ptr<PageCore>> PageCore::attach(
    std::shared_ptr<Connection> connection, std::string target_id, Millis limit, bool fresh
) {
  const auto deadline = Clock::now() + limit;
  auto core = std::make_shared<PageCore>();
  core->connection = connection;
  core->target_id = target_id;
  auto attached = TRY(
      connection->call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}}, {}, left_until(deadline))
  );
  core->session = json::string_or_empty(attached, "sessionId");
  if (core->session.empty()) return fail("the browser did not attach to the tab");
  std::weak_ptr<PageCore> weak = core;
  const std::string session = core->session;
  connection->listen(session, [weak, session](std::string_view method, const Value& params) {
    if (auto self = weak.lock()) self->on_event(session, method, params);
  });
  if (!fresh) {
    enable_session(*connection, session);
    auto tree = TRY(connection->call("Page.getFrameTree", Value::object(), session, left_until(deadline)));
    core->on_frame_tree(session, tree["frameTree"], {});
    return core;
  }
  // Chromium's renderer crashes when focus emulation is set on a tab whose
  // first document is still being made while a load is asked for: focus is
  // set once the renderer has answered, which is before any load it is asked
  // for commits.
  enable_session(*connection, session, [weak, session](Result<Value> enabled) {
    auto self = weak.lock();
    if (self && enabled) self->connection->post("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, session);
  });
  {
    std::lock_guard lock(core->mutex);
    core->main_frame_id = core->target_id;
    auto& main = core->frame_entry(core->target_id);
    main.session = session;
    main.url = "about:blank";
  }
  connection->post("Page.getFrameTree", Value::object(), session, [weak, session](Result<Value> tree) {
    auto self = weak.lock();
    if (self && tree) self->on_frame_tree(session, (*tree)["frameTree"], {}, true);
  });
  return core;
}

PageCore::~PageCore() {
  connection->forget(session);
  for (const auto& child : child_sessions) connection->forget(child);
}

void PageCore::on_frame_tree(const std::string& from, const Value& tree, const std::string& parent, bool behind) {
  if (!tree.is_object() || !tree.contains("frame")) return;
  const Value& frame = tree["frame"];
  {
    std::lock_guard lock(mutex);
    std::string id = json::string_or_empty(frame, "id");
    // A tree asked for before the tab's first load only fills in the main
    // frame we made up, and only until its first document is known: every
    // frame since, and every frame of another process, is known from newer
    // events.
    if (behind) {
      auto it = frames.find(id);
      if (id != main_frame_id || it == frames.end() || it->second.generation > 0) return;
    }
    auto& state = frame_entry(id);
    std::string parent_id = json::string_or_empty(frame, "parentId");
    state.parent_id = parent_id.empty() ? parent : parent_id;
    if (state.parent_id.empty() && from == this->session) main_frame_id = state.id;
    state.session = from;
    state.url = json::string_or_empty(frame, "url") + json::string_or_empty(frame, "urlFragment");
    state.name = json::string_or_empty(frame, "name");
    state.loader_id = json::string_or_empty(frame, "loaderId");
    // The tab's renderer answers its set-up only once it has started, and a
    // load asked for meanwhile may have committed before events were on (no
    // frameNavigated, no "commit"): the world of the document the tree
    // names is asked for now rather than when the first script needs it. A
    // document committed after the tree was made is announced and asked
    // for again.
    if (behind) ask_world(state, from);
  }
  if (auto children = tree.find("childFrames"); !behind && children != tree.end() && children->is_array())
    for (const auto& child : *children) on_frame_tree(from, child, json::string_or_empty(frame, "id"));
  changed.notify_all();
}

void PageCore::adopt_child(const std::string& parent_session, const Value& params) {
  const std::string child = json::string_or_empty(params, "sessionId");
  const Value& info = params.contains("targetInfo") ? params["targetInfo"] : Value::object();
  if (child.empty()) return;
  if (json::string_or_empty(info, "type") != "iframe") {
    // Workers and the like: nothing of ours runs there.
    connection->post("Runtime.runIfWaitingForDebugger", Value::object(), child);
    connection->post("Target.detachFromTarget", {{"sessionId", child}}, parent_session);
    return;
  }
  {
    std::lock_guard lock(mutex);
    child_sessions.insert(child);
  }
  std::weak_ptr<PageCore> weak = weak_from_this();
  connection->listen(child, [weak, child](std::string_view method, const Value& p) {
    if (auto self = weak.lock()) self->on_event(child, method, p);
  });
  enable_session(*connection, child);
  connection->post("Page.getFrameTree", Value::object(), child, [weak, child](Result<Value> tree) {
    auto self = weak.lock();
    if (!self || !tree) return;
    // The frame's place in the tab is known from the parent's frameAttached.
    std::string parent;
    {
      std::lock_guard lock(self->mutex);
      std::string id = json::string_or_empty((*tree)["frameTree"]["frame"], "id");
      if (auto it = self->frames.find(id); it != self->frames.end()) parent = it->second.parent_id;
    }
    self->on_frame_tree(child, (*tree)["frameTree"], parent);
    std::lock_guard lock(self->mutex);
    std::string id = json::string_or_empty((*tree)["frameTree"]["frame"], "id");
    if (auto it = self->frames.find(id); it != self->frames.end() && it->second.session == child)
      self->ask_world(it->second, child);
  });
  connection->post("Runtime.runIfWaitingForDebugger", Value::object(), child);
}

FrameState& PageCore::frame_entry(const std::string& id) {
  auto [it, added] = frames.try_emplace(id);
  if (added) {
    it->second.id = id;
    it->second.seen = ++frames_seen;
  }
  return it->second;
}

void PageCore::forget_frame(const std::string& frame_id) {
  std::vector<std::string> doomed{frame_id};
  for (std::size_t i = 0; i < doomed.size(); ++i)
    for (const auto& [id, frame] : frames)
      if (frame.parent_id == doomed[i]) doomed.push_back(id);
  for (const auto& id : doomed) frames.erase(id);
}

void PageCore::on_event(const std::string& from, std::string_view method, const Value& params) {
  if (method == "Page.javascriptDialogOpening") {
    connection->post("Page.handleJavaScriptDialog", {{"accept", false}}, from);
    return;
  }
  if (method == "Target.attachedToTarget") return adopt_child(from, params);
  if (method == "Target.detachedFromTarget") {
    std::string child = json::string_or_empty(params, "sessionId");
    connection->forget(child);
    std::lock_guard lock(mutex);
    child_sessions.erase(child);
    return;
  }
  {
    std::lock_guard lock(mutex);
    if (method == "Page.frameAttached") {
      auto& state = frame_entry(json::string_or_empty(params, "frameId"));
      if (state.session.empty()) state.session = from;
      state.parent_id = json::string_or_empty(params, "parentFrameId");
    } else if (method == "Page.frameNavigated") {
      const Value& frame = params["frame"];
      auto& state = frame_entry(json::string_or_empty(frame, "id"));
      std::string parent = json::string_or_empty(frame, "parentId");
      if (!parent.empty()) state.parent_id = parent;
      if (parent.empty() && from == this->session) main_frame_id = state.id;
      state.session = from;
      state.url = json::string_or_empty(frame, "url") + json::string_or_empty(frame, "urlFragment");
      state.name = json::string_or_empty(frame, "name");
      state.loader_id = json::string_or_empty(frame, "loaderId");
      state.world = 0;
      ++state.generation;
      ask_world(state, from);
    } else if (method == "Page.navigatedWithinDocument") {
      if (auto it = frames.find(json::string_or_empty(params, "frameId")); it != frames.end())
        it->second.url = json::string_or_empty(params, "url");
    } else if (method == "Page.lifecycleEvent") {
      if (auto it = frames.find(json::string_or_empty(params, "frameId")); it != frames.end()) {
        std::string loader = json::string_or_empty(params, "loaderId");
        if (loader != it->second.lifecycle_loader) {
          it->second.lifecycle_loader = loader;
          it->second.lifecycle.clear();
        }
        std::string name = json::string_or_empty(params, "name");
        // A tab's first load may commit before its events are on, with no
        // frameNavigated: the world is asked for once the document is there.
        if (name == "commit" && it->second.session == from) ask_world(it->second, from);
        it->second.lifecycle.insert(std::move(name));
      }
    } else if (method == "Page.frameDetached") {
      // A frame swapped into another process lives on in its own from.
      std::string id = json::string_or_empty(params, "frameId");
      auto it = frames.find(id);
      if (json::string_or_empty(params, "reason") != "swap" && it != frames.end() && it->second.session == from)
        forget_frame(id);
    } else if (method == "Inspector.detached" || method == "Inspector.targetCrashed") {
      if (from == this->session) closed = true;
    } else {
      return;
    }
  }
  changed.notify_all();
}

void PageCore::mark_closed() {
  {
    std::lock_guard lock(mutex);
    closed = true;
  }
  changed.notify_all();
}

Result<std::string> PageCore::session_of(const std::string& frame_id) const {
  std::lock_guard lock(mutex);
  if (closed) return fail("the tab is closed");
  auto it = frames.find(frame_id);
  if (it == frames.end()) return fail("the frame was detached");
  return it->second.session;
}

void PageCore::ask_world(FrameState& frame, const std::string& frame_session) {
  if (frame.world != 0 || frame.world_asked == frame.generation) return;
  frame.world_asked = frame.generation;
  std::weak_ptr<PageCore> weak = weak_from_this();
  connection->post(
      "Page.createIsolatedWorld", {{"frameId", frame.id}, {"worldName", kWorldName}, {"grantUniveralAccess", false}},
      frame_session,
      [weak, id = frame.id, generation = frame.generation](Result<Value> world) {
        auto self = weak.lock();
        if (!self) return;
        {
          std::lock_guard lock(self->mutex);
          auto it = self->frames.find(id);
          if (it == self->frames.end() || it->second.generation != generation) return;
          // A failure leaves the world to be asked for on first use.
          it->second.world_asked.reset();
          if (world) {
            auto context = world->find("executionContextId");
            if (context != world->end() && context->is_number_integer())
              it->second.world = context->get<std::int64_t>();
          }
        }
        self->changed.notify_all();
      }
  );
}

Result<std::int64_t> PageCore::world_of(const std::string& frame_id, Clock::time_point deadline) {
  std::uint64_t generation = 0;
  std::string frame_session;
  {
    std::unique_lock lock(mutex);
    auto it = frames.end();
    // A world asked for when the document committed is waited for rather
    // than asked for again.
    changed.wait_until(lock, deadline, [&] {
      it = frames.find(frame_id);
      return closed || it == frames.end() || it->second.world != 0 || it->second.world_asked != it->second.generation;
    });
    if (closed) return fail("the tab is closed");
    it = frames.find(frame_id);
    if (it == frames.end()) return fail("the frame was detached");
    if (it->second.world != 0) return it->second.world;
    generation = it->second.generation;
    frame_session = it->second.session;
  }
  auto world = TRY(connection->call(
      "Page.createIsolatedWorld", {{"frameId", frame_id}, {"worldName", kWorldName}, {"grantUniveralAccess", false}},
      frame_session, left_until(deadline)
  ));
  auto id_it = world.find("executionContextId");
  if (id_it == world.end() || !id_it->is_number_integer()) return fail("the browser made no script world");
  std::int64_t id = id_it->get<std::int64_t>();
  std::lock_guard lock(mutex);
  auto it = frames.find(frame_id);
  if (it != frames.end() && it->second.generation == generation) it->second.world = id;
  return id;
}

Result<Value> PageCore::call_function(const std::string& session_name, Value params, Millis limit, bool by_value) {
  params["returnByValue"] = by_value;
  params["awaitPromise"] = true;
  auto reply = connection->call("Runtime.callFunctionOn", std::move(params), session_name, limit);
  if (!reply) {
    if (reply.error().find("timed out after") != std::string::npos) {
      // A busy page would hold every later call: stop what runs there.
      connection->post("Runtime.terminateExecution", Value::object(), session_name);
      return fail("script timed out after " + std::to_string(limit.count()) + " ms");
    }
    return fail(reply.error());
  }
  Value& answer = *reply;
  if (auto details = answer.find("exceptionDetails"); details != answer.end()) {
    std::string text = json::string_or_empty((*details)["exception"], "description");
    if (text.empty()) text = json::string_or_empty(*details, "text");
    return fail("script failed: " + text.substr(0, text.find('\n')));
  }
  Value result = answer["result"];
  if (!by_value) return result;
  return result.contains("value") ? result["value"] : Value(nullptr);
}

Result<Value> PageCore::call_in_world(
    const std::string& frame_id, std::string_view function, const Value& args, Millis limit, bool by_value
) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto session_name = TRY(session_of(frame_id));
    auto world = world_of(frame_id, deadline);
    Result<Value> reply = fail(world ? std::string() : world.error());
    if (world) {
      Value arguments = Value::array();
      for (const auto& arg : args) arguments.push_back({{"value", arg}});
      reply = call_function(
          session_name, {{"functionDeclaration", function}, {"executionContextId", *world}, {"arguments", arguments}},
          left_until(deadline), by_value
      );
    }
    if (!reply && world && reply.error() == kEngineMissing) {
      // A document made before the engine was registered for new ones.
      auto installed = connection->call(
          "Runtime.evaluate",
          {{"expression", std::string(kEngineScript)}, {"contextId", *world}, {"returnByValue", true}}, session_name,
          left_until(deadline)
      );
      if (installed && !installed->contains("exceptionDetails")) continue;
      if (installed) return fail("the automation script did not start in the frame");
      reply = fail(installed.error());
    }
    if (reply) return reply;
    const std::string& error = reply.error();
    if (error.starts_with("script timed out after"))
      return fail("script timed out after " + std::to_string(limit.count()) + " ms");
    if (!lost_context(error) || Clock::now() >= deadline) return fail(error);
    // The document changed under us: the next world is made for the new one,
    // once the frame has had a moment to commit it.
    std::unique_lock lock(mutex);
    if (auto it = frames.find(frame_id); it != frames.end() && world && it->second.world == *world)
      it->second.world = 0;
    changed.wait_for(lock, std::min(Millis{50}, left_until(deadline)));
  }
}

}  // namespace tovrin::cdp

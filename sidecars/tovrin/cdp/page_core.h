#pragma once
// Inside the layer: what one attached tab knows. The reader thread feeds it
// the events of the tab's session and of its out-of-process frames' sessions
// (auto-attached, flattened); callers read it under its lock and wait on its
// condition for navigations to commit or load.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "sidecars/tovrin/cdp/connection.h"
#include "common/json/value.h"
#include "common/result.h"

namespace tovrin::cdp {

struct FrameState {
  std::string id;
  std::string parent_id;  // empty for the main frame
  std::string session;    // the session that owns the frame's document
  std::string url;
  std::string name;
  std::string loader_id;                     // of the committed document
  std::string lifecycle_loader;              // the loader the names below belong to
  std::set<std::string> lifecycle;           // "commit", "DOMContentLoaded", "load", ...
  std::int64_t world = 0;                    // our isolated world in this document; 0 = none yet
  std::optional<std::uint64_t> world_asked;  // the generation whose world is asked for, unanswered
  std::uint64_t generation = 0;              // bumped by every new document
  std::uint64_t seen = 0;                    // when the frame was first heard of
};

struct PageCore : std::enable_shared_from_this<PageCore> {
  std::shared_ptr<Connection> connection;
  std::string target_id;
  std::string session;  // the tab's own session

  mutable std::mutex mutex;  // everything below
  std::condition_variable changed;
  std::string main_frame_id;
  std::map<std::string, FrameState> frames;
  std::set<std::string> child_sessions;
  std::uint64_t frames_seen = 0;
  bool closed = false;

  // The frame's entry, made when first heard of.
  FrameState& frame_entry(const std::string& id);

  // Attaches to the target and learns its frames. `fresh`: a tab we just
  // opened on about:blank, whose one frame is the tab itself (a page target's
  // id is its main frame's): it is known at once, and the frame tree fills
  // in behind without anyone waiting for it, so the next step can load a
  // page while the tab's first document is still being made.
  static Result<std::shared_ptr<PageCore>> attach(
      std::shared_ptr<Connection> connection, std::string target_id, Millis limit, bool fresh = false
  );
  ~PageCore();

  // Events of the tab's session or of one of its frames' sessions.
  void on_event(const std::string& session, std::string_view method, const json::Value& params);
  // `behind`: the tree of a tab just opened, asked for before its first
  // load; it only fills in the main frame until that frame's first document
  // is known.
  void on_frame_tree(
      const std::string& session, const json::Value& tree, const std::string& parent, bool behind = false
  );
  void adopt_child(const std::string& parent_session, const json::Value& params);
  void mark_closed();

  // The frame's session, or a failure when it is gone.
  Result<std::string> session_of(const std::string& frame_id) const;

  // Calls `function` (JavaScript function source) in our isolated world of
  // the frame with JSON arguments; answers its JSON result. A `limit` that
  // passes stops the script. With `by_value` false the answer is the
  // remote object ({"objectId": ...}).
  Result<json::Value> call_in_world(
      const std::string& frame_id, std::string_view function, const json::Value& args, Millis limit,
      bool by_value = true
  );

  // Runtime.callFunctionOn with `params` on `session`: the result's value
  // (or remote object), a thrown exception as a failure, and a script still
  // running at `limit` stopped.
  Result<json::Value> call_function(const std::string& session, json::Value params, Millis limit, bool by_value);

  // Our isolated world in the frame's current document: asked for as soon
  // as the document commits, so the first look at it is one round trip.
  Result<std::int64_t> world_of(const std::string& frame_id, Clock::time_point deadline);
  // Asks for the world of the frame's current document without waiting
  // (once per document); under the lock.
  void ask_world(FrameState& frame, const std::string& frame_session);

 private:
  void forget_frame(const std::string& frame_id);
};

// The engine script's source, embedded at build time.
extern const std::string_view kEngineScript;

// Milliseconds left until `deadline`, never negative.
Millis left_until(Clock::time_point deadline);

}  // namespace tovrin::cdp

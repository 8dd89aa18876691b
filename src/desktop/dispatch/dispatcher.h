#pragma once
// The command dispatcher: matches a page call's name against the command
// table, fetches and decodes its arguments in the table's order, runs the
// body (synchronous commands one at a time in call order, asynchronous ones
// each on a worker of its own) and answers exactly once. It depends on no
// window toolkit.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json/decode.h"
#include "common/result.h"
#include "desktop/command_handler.h"
#include "desktop/dispatch/thread_pool.h"
#include "desktop/services.h"

namespace tovrin::desktop {

// The arguments of one call, fetched by key. Every failure already carries
// the "invalid args `{key}` for command `{command}`: {cause}" wrapper.
class CallArgs {
 public:
  // `args` is null when the call carried raw bytes instead of JSON.
  // `parse_error` is set when the call's text could not be read as JSON (too
  // deep, say): the first argument fetched then fails with it.
  CallArgs(std::string_view command, const json::Value* args, std::optional<std::string> parse_error = {})
      : command_(command), args_(args), parse_error_(std::move(parse_error)) {}

  std::string_view command() const { return command_; }
  const json::Value* raw() const { return args_; }
  bool unreadable() const { return parse_error_.has_value(); }

  template <class T>
  Result<T> get(std::string_view key) const {
    TRY(readable(key));
    return json::decode_arg<T>(args_, command_, key);
  }

  // Fails as fetching `key` would when the call's text could not be read.
  Status readable(std::string_view key) const {
    if (parse_error_) return fail(json::msg::invalid_args(key, command_, *parse_error_));
    return {};
  }

 private:
  std::string_view command_;
  const json::Value* args_;
  std::optional<std::string> parse_error_;
};

// The work of one call once its arguments are decoded: runs the body and
// writes its answer as JSON text, or yields the body's message.
using Body = std::function<Result<std::string>()>;

// Fetches the arguments in order (and runs any short pre-checks), yielding
// the body to run. The services are the application's, handed over on every
// call.
using Prepare = std::function<Result<Body>(const CallArgs&, Services&)>;

// A synchronous body that waits for the user without holding the main
// thread (a modal file dialog): it calls `done` once, on the main thread.
// Until then every other synchronous call waits its turn.
using DeferredBody = std::function<void(std::function<void(Result<std::string>)> done)>;
using PrepareDeferred = std::function<Result<DeferredBody>(const CallArgs&, Services&)>;

struct CommandRow {
  std::string name;
  std::string worker_label;  // empty for a synchronous command
  Prepare prepare;
  PrepareDeferred prepare_deferred;  // set instead of `prepare` for deferred rows
  // The body touches the window (GTK may only be used from its main thread).
  bool main_thread = false;
  bool asynchronous() const { return !worker_label.empty(); }
};

inline CommandRow sync_row(std::string name, Prepare prepare) {
  return CommandRow{std::move(name), {}, std::move(prepare), nullptr};
}
// A synchronous row whose body uses the window: it runs on the main thread,
// still in its turn among the synchronous calls.
inline CommandRow window_row(std::string name, Prepare prepare) {
  return CommandRow{std::move(name), {}, std::move(prepare), nullptr, true};
}
inline CommandRow async_row(std::string name, std::string worker_label, Prepare prepare) {
  return CommandRow{std::move(name), std::move(worker_label), std::move(prepare), nullptr};
}
inline CommandRow deferred_row(std::string name, PrepareDeferred prepare) {
  return CommandRow{std::move(name), {}, nullptr, std::move(prepare), true};
}

// Every row's name is distinct (a repeated name is a programming error and
// throws). `services` must outlive the dispatcher and its workers' calls.
//
// Synchronous calls keep their order: each runs, and is answered, only after
// the one called before it was answered (a deferred one included). They run
// on the dispatcher's own thread, the lane, so that a slow read does not keep
// the window from painting; a row marked `main_thread` is handed to
// `main_thread` in its turn while the lane waits for it. Without a
// `main_thread`, those rows run on the lane as well. Asynchronous calls never
// wait for synchronous ones.
class Dispatcher final : public CommandHandler {
 public:
  Dispatcher(
      std::vector<CommandRow> rows, Services& services, MainThread main_thread = {},
      std::shared_ptr<ThreadPool> pool = nullptr
  );
  // Calls still waiting for their turn are dropped unanswered; a body running
  // on the lane is waited for.
  ~Dispatcher() override;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Call from one thread at a time (the window's main thread).
  void dispatch(CommandInvocation& invocation) override;

  // Adds a row after construction (a test harness's stand-ins).
  void add(CommandRow row);
  std::vector<std::string> names() const;

  const CommandRow* find(std::string_view name) const;

 private:
  struct Lane;
  void run_lane();
  void take_turn(const CommandRow& row, CommandInvocation invocation);
  void start_async(const CommandRow& row, CommandInvocation& invocation);

  std::deque<CommandRow> rows_;  // a deque: rows keep their place as rows are added
  Services* services_;
  MainThread main_thread_;
  std::shared_ptr<ThreadPool> pool_;
  std::shared_ptr<Lane> lane_;  // shared with jobs handed to the main thread
  std::thread lane_thread_;
};

// The cause in a worker failure: "task {n} panicked with message \"...\""
// (quotes, backslashes and control characters escaped), "task {n} panicked"
// or "task {n} was cancelled".
std::string panic_cause(std::uint64_t task, const std::string* message);

// The one answer step: a body's value written by json::write (its type's
// write_json), a Status as null, a failure passed on unchanged.
template <class T>
Result<std::string> answer(const Result<T>& result) {
  if (!result) return fail(result.error());
  return json::to_text(*result);
}

inline Result<std::string> answer(const Status& status) {
  if (!status) return fail(status.error());
  return std::string("null");
}

// A body that calls `run` (returning Result<T> or Status) and answers with
// what it returns.
template <class F>
Body answer_body(F run) {
  return [run = std::move(run)]() mutable { return answer(run()); };
}

}  // namespace tovrin::desktop

#include "desktop/dispatch/dispatcher.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "common/json/reader.h"
#include "common/log.h"
#include "common/text.h"

namespace tovrin::desktop {
namespace {

// The call's arguments as a JSON value, or why they could not be read.
struct ParsedArgs {
  json::Value value;
  std::optional<std::string> error;
};

ParsedArgs parse_args(bool bytes_payload, const std::string& text) {
  if (bytes_payload) return {};
  auto parsed = json::parse(text);
  if (!parsed) return {json::Value(), std::move(parsed).error()};
  return {std::move(*parsed), std::nullopt};
}

// Runs `step` (preparing or running a body), turning an escaping exception
// into `prefix` followed by the panic cause, as a failed worker reports it.
template <class F>
auto guarded(F&& step, const std::string& prefix, std::uint64_t task) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& e) {
    const std::string what = e.what();
    log::error("tovrin::dispatch", prefix + what);
    return fail(prefix + panic_cause(task, &what));
  } catch (...) {
    return fail(prefix + panic_cause(task, nullptr));
  }
}

void deliver(Answer& answer, Result<std::string> result) {
  if (result)
    answer.resolve(std::move(*result));
  else
    answer.reject(std::move(result).error());
}

}  // namespace

std::string panic_cause(std::uint64_t task, const std::string* message) {
  std::string out = "task " + std::to_string(task);
  if (!message) return out + " panicked";
  return out + " panicked with message " + text::debug_quote(*message);
}

std::string unknown_command(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// The lane's queue and the turn it is waiting for. A job handed to the main
// thread holds it too, so it may end its turn after the dispatcher is gone.
struct Dispatcher::Lane {
  struct Call {
    const CommandRow* row;
    CommandInvocation invocation;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Call> calls;
  std::uint64_t turns = 0;      // turns begun so far
  std::uint64_t open_turn = 0;  // the turn not yet ended, 0 for none
  bool stopping = false;

  void end_turn(std::uint64_t turn) {
    std::lock_guard lock(mutex);
    if (open_turn != turn) return;
    open_turn = 0;
    changed.notify_all();
  }
};

namespace {

// Ends a call's turn on the lane. Its last copy going ends it too: a
// deferred body that drops `done` without calling it does not hold the calls
// after it for ever.
class TurnEnd {
 public:
  explicit TurnEnd(std::function<void()> end) : end_(std::move(end)) {}
  ~TurnEnd() { end_(); }
  TurnEnd(const TurnEnd&) = delete;
  TurnEnd& operator=(const TurnEnd&) = delete;
  void operator()() const { end_(); }

 private:
  std::function<void()> end_;  // does nothing after the first time
};

// One synchronous call from its arguments to its answer, on whichever thread
// its turn runs; the turn ends once the call is answered.
void run_synchronous(
    const CommandRow& row, Services& services, const std::string& args_text, bool bytes,
    const std::shared_ptr<Answer>& answer, const std::shared_ptr<TurnEnd>& turn
) {
  const ParsedArgs args = parse_args(bytes, args_text);
  const CallArgs call(row.name, bytes ? nullptr : &args.value, args.error);
  // A synchronous body has no worker; a fault is reported the same way.
  const std::string fault = "command " + row.name + " stopped unexpectedly: ";

  if (!row.prepare_deferred) {
    deliver(
        *answer, guarded(
                     [&]() -> Result<std::string> {
                       Body body = TRY(row.prepare(call, services));
                       return body();
                     },
                     fault, 0
                 )
    );
    (*turn)();
    return;
  }
  Result<DeferredBody> body = guarded([&] { return row.prepare_deferred(call, services); }, fault, 0);
  if (!body) {
    answer->reject(std::move(body).error());
    (*turn)();
    return;
  }
  auto done = [answer, turn](Result<std::string> result) {
    deliver(*answer, std::move(result));
    (*turn)();
  };
  const Status opened = guarded(
      [&]() -> Status {
        (*body)(std::move(done));
        return {};
      },
      fault, 0
  );
  if (!opened) {
    answer->reject(opened.error());  // ignored when `done` already answered
    (*turn)();
  }
}

}  // namespace

Dispatcher::Dispatcher(
    std::vector<CommandRow> rows, Services& services, MainThread main_thread, std::shared_ptr<ThreadPool> pool
)
    : services_(&services),
      main_thread_(std::move(main_thread)),
      pool_(pool ? std::move(pool) : std::make_shared<ThreadPool>()),
      lane_(std::make_shared<Lane>()) {
  for (CommandRow& row : rows) add(std::move(row));
  lane_thread_ = std::thread([this] { run_lane(); });
}

Dispatcher::~Dispatcher() {
  {
    std::lock_guard lock(lane_->mutex);
    lane_->stopping = true;
    lane_->changed.notify_all();
  }
  lane_thread_.join();
  std::deque<Lane::Call> dropped;
  std::lock_guard lock(lane_->mutex);
  dropped.swap(lane_->calls);
}

void Dispatcher::add(CommandRow row) {
  if (find(row.name)) throw std::logic_error("command " + row.name + " is in the table twice");
  rows_.push_back(std::move(row));
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  out.reserve(rows_.size());
  for (const CommandRow& row : rows_) out.push_back(row.name);
  return out;
}

const CommandRow* Dispatcher::find(std::string_view name) const {
  for (const CommandRow& row : rows_)
    if (row.name == name) return &row;
  return nullptr;
}

void Dispatcher::dispatch(CommandInvocation& invocation) {
  const CommandRow* row = find(invocation.name);
  if (!row) {
    invocation.answer->reject(unknown_command(invocation.name));
    return;
  }
  if (row->asynchronous()) {
    start_async(*row, invocation);
    return;
  }
  std::lock_guard lock(lane_->mutex);
  lane_->calls.push_back({row, std::move(invocation)});
  lane_->changed.notify_all();
}

void Dispatcher::run_lane() {
  std::unique_lock lock(lane_->mutex);
  while (true) {
    lane_->changed.wait(lock, [this] { return lane_->stopping || !lane_->calls.empty(); });
    if (lane_->stopping) return;
    Lane::Call call = std::move(lane_->calls.front());
    lane_->calls.pop_front();
    lock.unlock();
    take_turn(*call.row, std::move(call.invocation));
    lock.lock();
  }
}

void Dispatcher::take_turn(const CommandRow& source_row, CommandInvocation invocation) {
  std::uint64_t turn = 0;
  {
    std::lock_guard lock(lane_->mutex);
    turn = ++lane_->turns;
    lane_->open_turn = turn;
  }
  auto end = std::make_shared<TurnEnd>([lane = lane_, turn] { lane->end_turn(turn); });
  auto answer = std::shared_ptr<Answer>(std::move(invocation.answer));
  if (source_row.main_thread && main_thread_) {
    // The row is copied: the job may outlive the dispatcher when the window
    // closes while it waits.
    main_thread_([row = source_row, services = services_, args = std::move(invocation.args_json),
                  bytes = invocation.bytes_payload, answer,
                  end] { run_synchronous(row, *services, args, bytes, answer, end); });
  } else {
    run_synchronous(source_row, *services_, invocation.args_json, invocation.bytes_payload, answer, end);
  }
  end.reset();
  answer.reset();
  std::unique_lock lock(lane_->mutex);
  lane_->changed.wait(lock, [&] { return lane_->stopping || lane_->open_turn != turn; });
}

void Dispatcher::start_async(const CommandRow& source_row, CommandInvocation& invocation) {
  // Everything, argument decoding included, happens off the main thread; the
  // worker owns the answer channel from here on.
  auto answer = std::shared_ptr<Answer>(std::move(invocation.answer));
  auto args_text = std::make_shared<std::string>(std::move(invocation.args_json));
  const bool bytes = invocation.bytes_payload;
  pool_->submit([row = source_row, services = services_, answer, args_text, bytes](std::uint64_t task) {
    Result<std::string> result = [&]() -> Result<std::string> {
      const ParsedArgs args = parse_args(bytes, *args_text);
      const CallArgs call(row.name, bytes ? nullptr : &args.value, args.error);
      const std::string fault = row.worker_label + " worker stopped unexpectedly: ";
      Result<Body> body = guarded([&] { return row.prepare(call, *services); }, fault, task);
      if (!body) return fail(std::move(body).error());
      return guarded(*body, fault, task);
    }();
    deliver(*answer, std::move(result));
  });
}

}  // namespace tovrin::desktop

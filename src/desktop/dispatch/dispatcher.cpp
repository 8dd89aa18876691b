#include "desktop/dispatch/dispatcher.h"

#include <cstdio>
#include <exception>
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

Dispatcher::Dispatcher(std::vector<CommandRow> rows, Services& services, std::shared_ptr<WorkerPool> pool)
    : services_(&services), pool_(pool ? std::move(pool) : std::make_shared<WorkerPool>()) {
  for (CommandRow& row : rows) add(std::move(row));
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
  } else if (busy_) {
    waiting_.emplace_back(row, std::move(invocation));
  } else {
    run_on_main_thread(*row, std::move(invocation));
  }
}

void Dispatcher::run_on_main_thread(const CommandRow& row, CommandInvocation invocation) {
  const ParsedArgs args = parse_args(invocation.bytes_payload, invocation.args_json);
  const CallArgs call(row.name, invocation.bytes_payload ? nullptr : &args.value, args.error);
  // A synchronous body has no worker; a fault is reported the same way.
  const std::string fault = "command " + row.name + " stopped unexpectedly: ";

  if (row.prepare_deferred) {
    Result<DeferredBody> body = guarded([&] { return row.prepare_deferred(call, *services_); }, fault, 0);
    if (!body) {
      invocation.answer->reject(std::move(body).error());
      return;
    }
    busy_ = true;
    auto answer = std::shared_ptr<Answer>(std::move(invocation.answer));
    (*body)([this, answer](Result<std::string> result) {
      deliver(*answer, std::move(result));
      busy_ = false;
      drain_waiting();
    });
    return;
  }

  Result<std::string> result = guarded(
      [&]() -> Result<std::string> {
        Body body = TRY(row.prepare(call, *services_));
        return body();
      },
      fault, 0);
  deliver(*invocation.answer, std::move(result));
}

void Dispatcher::drain_waiting() {
  while (!busy_ && !waiting_.empty()) {
    auto [row, invocation] = std::move(waiting_.front());
    waiting_.pop_front();
    run_on_main_thread(*row, std::move(invocation));
  }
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

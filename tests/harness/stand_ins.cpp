#include "harness/stand_ins.h"

#include "records/application_target.h"
#include "records/candidate_profile.h"
#include "records/decoders.h"

namespace tovrin::testing {
namespace {

using desktop::Body;
using desktop::CallArgs;
using desktop::CommandRow;
using desktop::Services;

constexpr ArgKind kText = ArgKind::text;

template <class T>
Status fetch_as(const CallArgs& args, std::string_view key) {
  T value = TRY(args.get<T>(key));
  (void)value;
  return {};
}

Status fetch(const CallArgs& args, const StandInArg& arg) {
  switch (arg.kind) {
    case ArgKind::text: return fetch_as<std::string>(args, arg.key);
    case ArgKind::boolean: return fetch_as<bool>(args, arg.key);
    case ArgKind::text_list: return fetch_as<std::vector<std::string>>(args, arg.key);
    case ArgKind::u8: return fetch_as<std::uint8_t>(args, arg.key);
    case ArgKind::json_value: return fetch_as<json::Value>(args, arg.key);
    case ArgKind::target: return fetch_as<records::ApplicationTarget>(args, arg.key);
    case ArgKind::profile: return fetch_as<rules::CandidateProfile>(args, arg.key);
  }
  return {};
}

}  // namespace

const std::vector<StandIn>& stand_ins() {
  // Every command of the table has its body now; a command added to the
  // table before its body gets its stand-in here.
  static const std::vector<StandIn> rows = {};
  return rows;
}

void Script::push_answer(const std::string& name, Outcome outcome, bool repeat) {
  std::lock_guard lock(mutex_);
  if (repeat)
    repeated_[name] = std::move(outcome);
  else
    answers_[name].push_back(std::move(outcome));
}

Script::Outcome Script::take_answer(std::string_view name) {
  if (auto scripted = take_scripted(name)) return std::move(*scripted);
  return {false, "no answer scripted for " + std::string(name)};
}

std::optional<Script::Outcome> Script::take_scripted(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto queued = answers_.find(name); queued != answers_.end() && !queued->second.empty()) {
    Outcome next = std::move(queued->second.front());
    queued->second.pop_front();
    return next;
  }
  if (auto repeated = repeated_.find(name); repeated != repeated_.end()) return repeated->second;
  return std::nullopt;
}

void Script::fail_next(const std::string& name, int times, std::string message) {
  std::lock_guard lock(mutex_);
  if (times <= 0)
    failures_.erase(name);
  else
    failures_[name] = {times, std::move(message)};
}

std::optional<std::string> Script::take_failure(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto found = failures_.find(name);
  if (found == failures_.end()) return std::nullopt;
  std::string message = found->second.second;
  if (--found->second.first <= 0) failures_.erase(found);
  return message;
}

void Script::record(Call call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<Script::Call> Script::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void Script::reset() {
  std::lock_guard lock(mutex_);
  answers_.clear();
  repeated_.clear();
  failures_.clear();
  calls_.clear();
}

CommandRow stand_in_row(const StandIn& spec, Script& script) {
  auto prepare = [&spec, &script](const CallArgs& args, Services& services) -> Result<Body> {
    if (spec.repository) TRY(services.repository_for(args.command()));
    for (const StandInArg& arg : spec.args) TRY(fetch(args, arg));
    return Body([&script, name = std::string(spec.name)]() -> Result<std::string> {
      Script::Outcome outcome = script.take_answer(name);
      if (!outcome.ok) return fail(std::move(outcome.text));
      return std::move(outcome.text);
    });
  };
  if (spec.worker_label.empty()) return desktop::sync_row(std::string(spec.name), prepare);
  return desktop::async_row(std::string(spec.name), std::string(spec.worker_label), prepare);
}

CommandRow scriptable_row(CommandRow row, Script& script) {
  if (!row.prepare) return row;
  row.prepare = [&script, name = row.name,
                 prepare = std::move(row.prepare)](const CallArgs& args, Services& services) -> Result<Body> {
    Body body = TRY(prepare(args, services));
    return Body([&script, name, body = std::move(body)]() -> Result<std::string> {
      if (auto outcome = script.take_scripted(name)) {
        if (!outcome->ok) return fail(std::move(outcome->text));
        return std::move(outcome->text);
      }
      return body();
    });
  };
  return row;
}

}  // namespace tovrin::testing

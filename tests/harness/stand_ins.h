#pragma once
// Stand-in rows for the commands whose bodies have not landed yet, and what
// a test scripts for the dispatch harness. A stand-in has the command's real
// name, fetches its arguments by key and kind in the real order, and runs in
// the real mode with the real worker label, so the real dispatcher still
// refuses a misshapen call with the desktop's own message; what a
// well-formed call answers is up to the test. Routing a command's body
// deletes its stand-in here.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/dispatch/dispatcher.h"

namespace tovrin::testing {

enum class ArgKind { text, boolean, text_list, u8, json_value, target, profile };

struct StandInArg {
  std::string_view key;
  ArgKind kind;
};

struct StandIn {
  std::string_view name;
  bool repository = false;  // fetches the repository before its arguments
  std::vector<StandInArg> args;
  std::string_view worker_label;  // empty: synchronous
};

// Every command of the desktop's table that has no body yet.
const std::vector<StandIn>& stand_ins();

// What the test scripted, and what was called. Thread-safe.
class Script {
 public:
  struct Outcome {
    bool ok = false;
    std::string text;  // the answer's JSON text, or the rejection's message
  };
  struct Call {
    std::string name;
    std::string args_json;
    Outcome outcome;
  };

  // The next answers of a stand-in, in order; a repeated outcome answers
  // every call once the queue is empty.
  void push_answer(const std::string& name, Outcome outcome, bool repeat);
  // A stand-in's next answer; a rejection naming the command when none is
  // scripted.
  Outcome take_answer(std::string_view name);
  // The next scripted answer, if any.
  std::optional<Outcome> take_scripted(std::string_view name);

  // Rejects the next `times` calls of any row with `message`, before its
  // arguments are read.
  void fail_next(const std::string& name, int times, std::string message);
  std::optional<std::string> take_failure(std::string_view name);

  void record(Call call);
  std::vector<Call> calls() const;

  // Forgets every script and the call log.
  void reset();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Outcome>, std::less<>> answers_;
  std::map<std::string, Outcome, std::less<>> repeated_;
  std::map<std::string, std::pair<int, std::string>, std::less<>> failures_;
  std::vector<Call> calls_;
};

desktop::CommandRow stand_in_row(const StandIn& spec, Script& script);

// A routed row whose body the test may replace: its arguments and pre-checks
// run as always, then a scripted answer, when there is one, stands in for
// the body (a browser step whose control program does not exist here).
desktop::CommandRow scriptable_row(desktop::CommandRow row, Script& script);

}  // namespace tovrin::testing

#pragma once
// The seam between the window shell and the command dispatcher. The shell
// hands every call from the page to one CommandHandler; the handler answers
// each call it accepts exactly once, from any thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tovrin::desktop {

// One-shot answer channel. Exactly one of resolve/reject takes effect; later
// calls are ignored. Safe to call from any thread.
class Answer {
 public:
  virtual ~Answer() = default;
  virtual void resolve(std::string json) = 0;  // the answer's JSON text
  virtual void reject(std::string message) = 0;
};

struct CommandInvocation {
  std::string name;       // compared byte for byte
  std::string args_json;  // the page's argument object as JSON text
  std::unique_ptr<Answer> answer;
  bool bytes_payload = false;  // the call carried raw bytes instead of JSON
};

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Answers the invocation exactly once, an unknown name included.
  virtual void dispatch(CommandInvocation& invocation) = 0;
};

// Hands a job to the window's main thread, which runs it later; jobs run in
// the order they were handed over, after the answers given before them.
using MainThread = std::function<void(std::function<void()>)>;

// The rejection of a call whose name no command has: "Command {name} not found".
std::string unknown_command(std::string_view name);

}  // namespace tovrin::desktop

// Stand-ins for the Codex and Claude command-line clients, which cannot run
// here. Built twice: fake-codex (FAKE_CLI_CODEX) and fake-claude. Tests copy
// the program into a folder of their own under the client's name (see
// harness/fake_cli.h); everything it reads and writes lives beside that copy:
//
//   {name}.script.json     what to do (optional; defaults answer at once)
//   {name}.runs.jsonl      one line per run: argv (program left out), stdin
//                          (one-shot runs), pid, pgid, cwd
//   {name}.received.jsonl  app-server runs: every line received, as
//                          {"run": n, "message": ...} (or "line" when not JSON)
//   {name}.grandchild      the pid of a child it left sleeping, when asked
//   {name}.detached        one line per helper it detached (setsid): its pid
//                          and the pid of the run that left it
//
// One-shot runs ("--version"; Claude's "--print ..."; Codex's "exec ... -")
// take from the script: "version" (printed by "--version", which also plays
// "stderr", "exit" and "hang"), and "stdout", "stderr", "exit" (default:
// "fake answer", "", 0), "stdout_latin1" (in place of "stdout": characters
// below U+0100 written as single bytes, for output that is not UTF-8), "hang" (sleep until killed, after reading the
// input), "grandchild" (leave a sleeping child in the process group) and
// "detached" (at once, before reading anything: leave a sleeping helper that
// left the group with setsid() and holds the standard streams, as a client's
// helper may).
// "pieces" (a list) is played first, after reading the input: a string is
// written and flushed as one write; {"await": name} waits until the file
// {name} exists beside the copy (so a test can see the output so far before
// letting the rest come).
// For Codex, those live under "exec".
//
// Codex "app-server --stdio" plays "runs"[n] for its n-th start (the last
// entry repeats):
//   "ignore_sigterm": true, "detached": true (as for one-shot runs)
//   "initialize": [actions], "thread/start": [actions]   (replies by default)
//   "turns": [{"answer": text} | {"actions": [actions]}]  (default: "READY")
//   (turn/interrupt is answered and the turn in hand said completed)
// An action is {"send": message}, {"raw": text}, {"long_line": bytes} (that
// many "x" and a line feed), {"await_reply_to": id},
// {"hang": true} or {"exit": code}. In a message, the strings "$ID", "$TURN"
// and "$THREAD" become the request's id, this turn's id ("turn-{k}", k
// counting from 1 in each run) and "thread-1".

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

#ifdef FAKE_CLI_CODEX
constexpr const char* kName = "codex";
#else
constexpr const char* kName = "claude";
#endif

fs::path beside(const std::string& suffix) {
  fs::path self = fs::read_symlink("/proc/self/exe");
  return self.parent_path() / (self.filename().string() + suffix);
}

fs::path self_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

json load_script() {
  std::ifstream in(beside(".script.json"));
  if (!in) return json::object();
  return json::parse(in);
}

void append_line(const std::string& suffix, const json& value) {
  const std::string line = value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  int fd = ::open(beside(suffix).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) std::exit(90);
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(91);
  ::close(fd);
}

#ifdef FAKE_CLI_CODEX
// App-server starts before this one.
std::size_t earlier_app_servers() {
  std::ifstream in(beside(".runs.jsonl"));
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    const json run = json::parse(line, nullptr, false);
    if (!run.is_discarded() && !run["argv"].empty() && run["argv"][0] == "app-server") ++n;
  }
  return n;
}
#endif

json run_record(const std::vector<std::string>& args) {
  return {{"argv", args}, {"pid", ::getpid()}, {"pgid", ::getpgrp()}, {"cwd", fs::current_path().string()}};
}

// Each character below U+0100 as one byte, so a script (which JSON keeps in
// UTF-8) can make the fake print bytes that are not UTF-8.
std::string latin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0xC0 && i + 1 < utf8.size()) {
      out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

[[noreturn]] void sleep_forever() {
  for (;;) ::pause();
}

// A helper outside our process group, holding our standard streams.
void leave_detached_helper() {
  const pid_t helper = ::fork();
  if (helper == 0) {
    (void)::setsid();
    sleep_forever();
  }
  append_line(".detached", {{"pid", helper}, {"client", ::getpid()}});
}

int one_shot(const std::vector<std::string>& args, const json& script) {
  if (args.size() == 1 && args[0] == "--version") {
    append_line(".runs.jsonl", run_record(args));
    if (script.value("hang", false)) sleep_forever();
    std::cout << script.value("version", std::string(kName) + " 0.0.0-fake") << "\n" << std::flush;
    std::cerr << script.value("stderr", "") << std::flush;
    return script.value("exit", 0);
  }
  if (script.value("detached", false)) leave_detached_helper();
  std::string input(std::istreambuf_iterator<char>(std::cin), {});
  json record = run_record(args);
  record["stdin"] = input;
  append_line(".runs.jsonl", record);
  if (script.value("grandchild", false)) {
    pid_t child = ::fork();
    if (child == 0) sleep_forever();
    std::ofstream(beside(".grandchild")) << child;
  }
  for (const auto& piece : script.value("pieces", json::array())) {
    if (piece.is_string()) {
      const std::string bytes = piece.get<std::string>();
      if (::write(STDOUT_FILENO, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::exit(92);
    } else {
      const fs::path gate = self_dir() / piece["await"].get<std::string>();
      while (!fs::exists(gate)) ::usleep(10'000);
    }
  }
  if (script.value("hang", false)) sleep_forever();
  if (script.contains("stdout_latin1")) {
    std::cout << latin1(script["stdout_latin1"].get<std::string>()) << std::flush;
  } else {
    std::cout << script.value("stdout", std::string(script.contains("pieces") ? "" : "fake answer")) << std::flush;
  }
  std::cerr << script.value("stderr", "") << std::flush;
  return script.value("exit", 0);
}

// ---- Codex app server ----
#ifdef FAKE_CLI_CODEX

struct AppServer {
  std::size_t run = 0;
  json script = json::object();
  int turns = 0;

  void write(const std::string& line) {
    std::cout << line << "\n" << std::flush;
    if (!std::cout) std::exit(0);
  }

  json substitute(const json& value, const json& id) const {
    if (value.is_string()) {
      if (value == "$ID") return id;
      if (value == "$TURN") return "turn-" + std::to_string(turns);
      if (value == "$THREAD") return "thread-1";
      return value;
    }
    json out = value;
    if (value.is_object() || value.is_array())
      for (auto it = out.begin(); it != out.end(); ++it) *it = substitute(*it, id);
    return out;
  }

  // The next line received, recorded; none at end of input.
  std::optional<json> receive() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    json parsed = json::parse(line, nullptr, false);
    if (parsed.is_discarded()) {
      append_line(".received.jsonl", {{"run", run}, {"line", line}});
      return json::object();
    }
    append_line(".received.jsonl", {{"run", run}, {"message", parsed}});
    return parsed;
  }

  void play(const json& actions, const json& id) {
    for (const auto& action : actions) {
      if (action.contains("send")) {
        write(substitute(action["send"], id).dump());
      } else if (action.contains("raw")) {
        write(action["raw"].get<std::string>());
      } else if (action.contains("long_line")) {
        write(std::string(action["long_line"].get<std::size_t>(), 'x'));
      } else if (action.contains("await_reply_to")) {
        const json wanted = substitute(action["await_reply_to"], id);
        for (;;) {
          auto message = receive();
          if (!message) std::exit(0);
          if (message->contains("id") && (*message)["id"] == wanted && !message->contains("method")) break;
        }
      } else if (action.contains("hang")) {
        while (receive()) {
        }
        std::exit(0);
      } else if (action.contains("exit")) {
        std::exit(action["exit"].get<int>());
      }
    }
  }

  json reply(const json& result) const { return {{"send", {{"jsonrpc", "2.0"}, {"id", "$ID"}, {"result", result}}}}; }

  json turn_actions(const json& turn) const {
    if (turn.contains("actions")) return turn["actions"];
    const std::string text = turn.value("answer", "READY");
    const std::string first = text.substr(0, text.size() / 2), second = text.substr(text.size() / 2);
    auto delta = [](const std::string& piece) {
      return json{
          {"send",
           {{"jsonrpc", "2.0"},
            {"method", "item/agentMessage/delta"},
            {"params", {{"threadId", "$THREAD"}, {"turnId", "$TURN"}, {"itemId", "item-1"}, {"delta", piece}}}}}};
    };
    return json::array(
        {reply({{"turn", {{"id", "$TURN"}, {"status", "inProgress"}, {"items", json::array()}}}}), delta(first),
         delta(second),
         json{
             {"send",
              {{"jsonrpc", "2.0"},
               {"method", "turn/completed"},
               {"params", {{"threadId", "$THREAD"}, {"turn", {{"id", "$TURN"}, {"status", "completed"}}}}}}}}}
    );
  }

  int serve() {
    if (script.value("ignore_sigterm", false)) ::signal(SIGTERM, SIG_IGN);
    if (script.value("detached", false)) leave_detached_helper();
    while (auto message = receive()) {
      if (!message->contains("method") || !message->contains("id")) continue;  // notifications, our replies
      const std::string method = (*message)["method"].get<std::string>();
      const json id = (*message)["id"];
      if (method == "initialize") {
        play(script.value("initialize", json::array({reply({{"userAgent", "fake-codex"}})})), id);
      } else if (method == "thread/start") {
        play(script.value("thread/start", json::array({reply({{"thread", {{"id", "thread-1"}}}})})), id);
      } else if (method == "turn/start") {
        ++turns;
        const json listed = script.value("turns", json::array());
        const json turn = static_cast<std::size_t>(turns) <= listed.size() ? listed[turns - 1] : json::object();
        play(turn_actions(turn), id);
      } else if (method == "turn/interrupt") {
        // As the client does: the turn in hand ends, said complete.
        play(
            json::array(
                {reply(json::object()),
                 json{
                     {"send",
                      {{"jsonrpc", "2.0"},
                       {"method", "turn/completed"},
                       {"params", {{"threadId", "$THREAD"}, {"turn", {{"id", "$TURN"}, {"status", "interrupted"}}}}}}}}}
            ),
            id
        );
      }
    }
    return 0;
  }
};
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const json script = load_script();
#ifdef FAKE_CLI_CODEX
  if (args.size() == 2 && args[0] == "app-server" && args[1] == "--stdio") {
    AppServer server;
    server.run = earlier_app_servers();
    append_line(".runs.jsonl", run_record(args));
    const json runs = script.value("runs", json::array());
    if (!runs.empty()) server.script = runs[std::min(server.run, runs.size() - 1)];
    return server.serve();
  }
  if (!args.empty() && args[0] == "exec") return one_shot(args, script.value("exec", json::object()));
  if (args.size() == 1 && args[0] == "--version") return one_shot(args, script);
  std::cerr << "fake codex: unexpected arguments\n";
  return 2;
#else
  return one_shot(args, script);
#endif
}

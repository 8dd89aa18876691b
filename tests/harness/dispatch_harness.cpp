// Test-only: the real dispatcher and repository behind a loopback HTTP port,
// so the page can run in a browser in desktop mode against real commands,
// with stand-ins for the commands whose bodies have not landed.
//
//   tovrin-dispatch-harness --port N --data-dir DIR [--ui DIR]
//   tovrin-dispatch-harness --check-stand-ins
//
// The second form exits 1, naming them, when stand-ins remain for commands
// whose bodies are routed (routing a body deletes its stand-in).
//
// HTTP, on 127.0.0.1 (bodies are JSON; a malformed request answers 400):
//   POST /invoke   {"name":"...","args":{...}}
//                  -> {"ok":true,"value":<answer>} or {"ok":false,"error":"..."}
//   GET  /commands -> {"commands":[every name served, real and stand-in, sorted]}
//   GET  /answer-keys
//                  -> {"<TypeName>":["key",...],...}: for each answer type the
//                     page reads, its keys in the order the desktop writes them
//   POST /script   {"name":"...","ok":true,"value":<answer>,"repeat":false}
//                  or {"name":"...","ok":false,"error":"...","repeat":false}
//                  queues the next answer of a stand-in; "repeat": true answers
//                  every later call once the queue is empty. A stand-in with
//                  nothing scripted rejects with "no answer scripted for {name}".
//                  A routed command takes a scripted answer too, in place of
//                  its body, once its arguments and pre-checks passed (the
//                  browser steps: no control program runs here).
//   POST /fail     {"name":"...","times":N,"error":"..."}
//                  rejects the next N calls of any command (real or stand-in)
//                  with that message, before its arguments are read; 0 clears
//   POST /pick     {"cancel":true} or {"name":"cv.pdf","content":"..."}
//                  queues the answer of the next file dialog: cancelled, or a
//                  real file of that name and content in a fresh folder under
//                  the data folder. With nothing queued a dialog is cancelled.
//   GET  /calls    -> {"calls":[{"name":"...","args":{...},"ok":bool,
//                     "value":<answer>|"error":"..."},...]} in arrival order
//   GET  /opened   -> {"uris":["...",...]}: every address the platform was
//                     asked to open in the user's browser, in order
//   POST /seed     {"records":[<save_record input>,...]} -> {"saved":N}
//                  stores the records as save_record would (validation,
//                  sealing, activity, outbox) in one transaction, so a test
//                  can open the page over ten thousand of them in seconds;
//                  the first refusal rolls all back and answers 400 with it
//   POST /reset    forgets scripts, failures, queued picks, the call log and
//                  the opened addresses
// With --ui the page's files are served at /. Secrets live in memory for the
// life of the process.
#include <httplib.h>

#include "harness/loopback_http.h"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json/reader.h"
#include "common/json/writer.h"
#include "desktop/commands/table.h"
#include "desktop/dispatch/dispatcher.h"
#include "harness/answer_keys.h"
#include "harness/headless_platform.h"
#include "harness/memory_secret_store.h"
#include "harness/stand_ins.h"
#include "records/decoders.h"
#include "repository/repository.h"
#include "repository/workspace_records.h"
#include "common/time.h"
#include "repository/secret_store.h"

namespace {

using namespace tovrin;
using namespace tovrin::desktop;
using tovrin::testing::Script;

// The dispatcher owns and drops the answer channel once it has answered, so
// the waiting side keeps the result in state of its own.
struct Outcome {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Script::Outcome> result;

  void set(bool ok, std::string text) {
    std::lock_guard lock(mutex);
    if (!result) result = Script::Outcome{ok, std::move(text)};
    done.notify_all();
  }
  Script::Outcome wait() {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return result.has_value(); });
    return *result;
  }
};

class WaitingAnswer final : public Answer {
 public:
  explicit WaitingAnswer(std::shared_ptr<Outcome> outcome) : outcome_(std::move(outcome)) {}
  void resolve(std::string json) override { outcome_->set(true, std::move(json)); }
  void reject(std::string message) override { outcome_->set(false, std::move(message)); }

 private:
  std::shared_ptr<Outcome> outcome_;
};

// File dialogs answer from the picks a test queued.
class ScriptedPlatform final : public Platform {
 public:
  explicit ScriptedPlatform(std::filesystem::path folder) : folder_(std::move(folder)) {}

  bool has_main_window() override { return true; }
  Status set_keep_above(bool) override { return {}; }
  Status open_uri(const std::string& uri) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(uri);
    return {};
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  void pick_file(const FileFilter&, std::function<void(PickResult)> done) override {
    std::optional<std::filesystem::path> chosen;
    {
      std::lock_guard lock(mutex_);
      if (!picks_.empty()) {
        chosen = std::move(picks_.front());
        picks_.pop_front();
      }
    }
    done(std::move(chosen));
  }

  // A real file in a folder of its own, so any name can be picked twice.
  Status queue_file(const std::string& name, const std::string& content) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
      return fail("a picked file's name is one path segment");
    std::lock_guard lock(mutex_);
    const std::filesystem::path folder = folder_ / ("pick-" + std::to_string(++serial_));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    std::ofstream(folder / name, std::ios::binary) << content;
    picks_.push_back(folder / name);
    return {};
  }
  void queue_cancel() {
    std::lock_guard lock(mutex_);
    picks_.emplace_back(std::nullopt);
  }
  void reset() {
    std::lock_guard lock(mutex_);
    picks_.clear();
    opened_.clear();
  }

 private:
  std::mutex mutex_;
  std::filesystem::path folder_;
  std::deque<std::optional<std::filesystem::path>> picks_;
  std::vector<std::string> opened_;
  int serial_ = 0;
};

std::string text_member(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void answer_json(httplib::Response& res, std::string body) { res.set_content(std::move(body), "application/json"); }

// The records of a POST /seed body, written through the same upsert as
// save_record, one transaction for all.
Result<std::size_t> seed_records(repository::Repository& repository, const std::string& body) {
  const json::Value call = TRY(json::parse(body));
  if (!call.is_object() || !call.contains("records") || !call["records"].is_array())
    return fail("records must be a list");
  auto guard = TRY(repository.lock_operation());
  sqlite::Connection connection = TRY(repository::open_database_connection(repository.database_path()));
  auto transaction = TRY(sqlite::Transaction::begin(connection, "BEGIN IMMEDIATE"));
  const std::string now = time::now_rfc3339();
  std::size_t saved = 0;
  for (const json::Value& value : call["records"]) {
    const records::WorkspaceRecordInput input = TRY(records::record_input_from_value(value));
    TRY(repository::upsert_workspace_record(connection, repository, input, now, false));
    ++saved;
  }
  TRY(transaction.commit());
  return saved;
}

// The stand-ins whose command has a routed body.
std::vector<std::string> shadowed_stand_ins() {
  const std::vector<CommandRow> routed = command_rows();
  std::vector<std::string> out;
  for (const auto& spec : testing::stand_ins()) {
    const bool has_body = std::ranges::any_of(routed, [&](const CommandRow& row) { return row.name == spec.name; });
    if (has_body) out.emplace_back(spec.name);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--check-stand-ins") {
    const auto shadowed = shadowed_stand_ins();
    for (const auto& name : shadowed) std::fprintf(stderr, "%s has a body: delete its stand-in\n", name.c_str());
    return shadowed.empty() ? 0 : 1;
  }
  int port = -1;
  std::filesystem::path data_dir, ui_dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--port")
      port = std::atoi(argv[i + 1]);
    else if (option == "--data-dir")
      data_dir = argv[i + 1];
    else if (option == "--ui")
      ui_dir = argv[i + 1];
  }
  if (port < 0 || data_dir.empty()) {
    std::fprintf(stderr, "usage: tovrin-dispatch-harness --port N (0: any free port) --data-dir DIR [--ui DIR]\n");
    return 2;
  }
  auto opened = repository::open_repository(data_dir, std::make_shared<repository::MemorySecretStore>());
  if (!opened) {
    std::fprintf(stderr, "repository: %s\n", opened.error().c_str());
    return 1;
  }
  ScriptedPlatform platform(data_dir / "picked");
  Services services(platform);
  services.repository = std::move(*opened);
  // No sidecar programs are installed beside the harness: a runtime start
  // with any component on answers that the program is missing.
  services.runtime_host.data_dir = [data_dir]() -> Result<std::filesystem::path> { return data_dir; };
  services.runtime_host.sidecar_dir = data_dir / "sidecars";
  // Nor is tovrin-control, and no browser is started: the browser steps
  // answer with their own messages ("... is not installed", "... is missing").
  auto under = [data_dir](const char* name) {
    return [path = data_dir / name]() -> Result<std::filesystem::path> { return path; };
  };
  services.control.browser.data_dir = under("data");
  services.control.browser.resource_dir = under("resources");
  services.control.browser.candidates = std::vector<std::filesystem::path>{};
  services.control.cache_dir = under("cache");
  services.control.program_dir = under("sidecars");
  Script script;
  std::vector<CommandRow> rows;
  for (CommandRow& row : command_rows()) rows.push_back(testing::scriptable_row(std::move(row), script));
  Dispatcher dispatcher(std::move(rows), services);
  for (const auto& spec : testing::stand_ins()) {
    if (!dispatcher.find(spec.name)) dispatcher.add(testing::stand_in_row(spec, script));
  }
  std::mutex main_thread;  // synchronous commands run one at a time, as on the desktop's main thread

  httplib::Server server;
  testing::prepare_for_bursts(server);
  server.set_payload_max_length(8 * 1024 * 1024);
  server.Post("/invoke", [&](const httplib::Request& req, httplib::Response& res) {
    auto call = json::parse(req.body);
    if (!call || !call->is_object() || !call->contains("name") || !(*call)["name"].is_string()) {
      res.status = 400;
      return;
    }
    const std::string name = (*call)["name"].get<std::string>();
    const std::string args = json::to_json(call->contains("args") ? (*call)["args"] : json::Value::object());
    Script::Outcome result;
    if (auto injected = script.take_failure(name)) {
      result = {false, std::move(*injected)};
    } else {
      auto outcome = std::make_shared<Outcome>();
      CommandInvocation invocation{name, args, std::make_unique<WaitingAnswer>(outcome)};
      {
        std::lock_guard lock(main_thread);
        dispatcher.dispatch(invocation);
      }
      result = outcome->wait();
    }
    script.record({name, args, result});
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("ok");
    w.boolean(result.ok);
    if (result.ok) {
      w.key("value");
      w.raw(result.text);
    } else {
      w.key("error");
      w.string(result.text);
    }
    w.end_object();
    answer_json(res, std::move(out));
  });
  server.Get("/commands", [&](const httplib::Request&, httplib::Response& res) {
    std::vector<std::string> names = dispatcher.names();
    std::ranges::sort(names);
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("commands");
    w.string_list(names);
    w.end_object();
    answer_json(res, std::move(out));
  });
  const std::string answer_keys = testing::answer_keys_json();
  server.Get("/answer-keys", [&](const httplib::Request&, httplib::Response& res) { answer_json(res, answer_keys); });
  server.Post("/script", [&](const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body);
    const std::string name = body && body->is_object() ? text_member(*body, "name") : "";
    if (name.empty() || !(*body)["ok"].is_boolean()) {
      res.status = 400;
      return;
    }
    const bool ok = (*body)["ok"].get<bool>();
    const bool repeat = body->contains("repeat") && (*body)["repeat"].is_boolean() && (*body)["repeat"].get<bool>();
    Script::Outcome outcome{
        ok,
        ok ? json::to_json(body->contains("value") ? (*body)["value"] : json::Value()) : text_member(*body, "error")};
    script.push_answer(name, std::move(outcome), repeat);
    answer_json(res, "null");
  });
  server.Post("/fail", [&](const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body);
    const std::string name = body && body->is_object() ? text_member(*body, "name") : "";
    if (name.empty() || !(*body)["times"].is_number_integer()) {
      res.status = 400;
      return;
    }
    script.fail_next(name, (*body)["times"].get<int>(), text_member(*body, "error"));
    answer_json(res, "null");
  });
  server.Post("/pick", [&](const httplib::Request& req, httplib::Response& res) {
    auto body = json::parse(req.body);
    if (!body || !body->is_object()) {
      res.status = 400;
      return;
    }
    if (body->contains("cancel")) {
      platform.queue_cancel();
    } else if (auto queued = platform.queue_file(text_member(*body, "name"), text_member(*body, "content")); !queued) {
      res.status = 400;
      answer_json(res, json::to_json(json::Value(queued.error())));
      return;
    }
    answer_json(res, "null");
  });
  server.Get("/calls", [&](const httplib::Request&, httplib::Response& res) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("calls");
    w.begin_array();
    for (const Script::Call& call : script.calls()) {
      w.begin_object();
      w.key("name");
      w.string(call.name);
      w.key("args");
      w.raw(call.args_json);
      w.key("ok");
      w.boolean(call.outcome.ok);
      w.key(call.outcome.ok ? "value" : "error");
      if (call.outcome.ok)
        w.raw(call.outcome.text);
      else
        w.string(call.outcome.text);
      w.end_object();
    }
    w.end_array();
    w.end_object();
    answer_json(res, std::move(out));
  });
  server.Get("/opened", [&](const httplib::Request&, httplib::Response& res) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("uris");
    w.string_list(platform.opened());
    w.end_object();
    answer_json(res, std::move(out));
  });
  server.Post("/seed", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(main_thread);
    auto saved = seed_records(*services.repository, req.body);
    if (!saved) {
      res.status = 400;
      return answer_json(res, json::to_json(json::Value(saved.error())));
    }
    answer_json(res, "{\"saved\":" + std::to_string(*saved) + "}");
  });
  server.Post("/reset", [&](const httplib::Request&, httplib::Response& res) {
    script.reset();
    platform.reset();
    answer_json(res, "null");
  });
  if (!ui_dir.empty()) server.set_mount_point("/", ui_dir.string());
  std::signal(SIGTERM, [](int) { std::_Exit(0); });
  // With port 0 the port taken is said on the line below.
  const int bound = testing::bind_for_bursts(server, "127.0.0.1", port);
  if (bound <= 0) {
    std::fprintf(stderr, "port %d is taken\n", port);
    return 1;
  }
  std::fprintf(stderr, "dispatch harness on 127.0.0.1:%d\n", bound);
  server.listen_after_bind();
  return 0;
}

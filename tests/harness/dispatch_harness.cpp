// Test-only: the real dispatcher and repository behind a loopback HTTP port,
// so the page can run in a browser in desktop mode against real commands.
//
//   tovrin-dispatch-harness --port N --data-dir DIR [--ui DIR]
//
// POST /invoke {"name": "...", "args": {...}} answers {"ok": true, "value": ...}
// or {"ok": false, "error": "..."}; with --ui the page's files are served at /.
// Secrets live in memory for the life of the process.
#include <httplib.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "common/json/reader.h"
#include "common/json/writer.h"
#include "desktop/commands/table.h"
#include "desktop/dispatch/dispatcher.h"
#include "harness/headless_platform.h"
#include "repository/repository.h"
#include "repository/secret_store.h"

namespace {

using namespace tovrin;
using namespace tovrin::desktop;

// The dispatcher owns and drops the answer channel once it has answered, so
// the waiting side keeps the result in state of its own.
struct Outcome {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::pair<bool, std::string>> result;

  void set(bool ok, std::string text) {
    std::lock_guard lock(mutex);
    if (!result) result.emplace(ok, std::move(text));
    done.notify_all();
  }
  std::pair<bool, std::string> wait() {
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

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::filesystem::path data_dir, ui_dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--port") port = std::atoi(argv[i + 1]);
    else if (option == "--data-dir") data_dir = argv[i + 1];
    else if (option == "--ui") ui_dir = argv[i + 1];
  }
  if (port <= 0 || data_dir.empty()) {
    std::fprintf(stderr, "usage: tovrin-dispatch-harness --port N --data-dir DIR [--ui DIR]\n");
    return 2;
  }
  auto opened = repository::open_repository(data_dir, std::make_shared<repository::MemorySecretStore>());
  if (!opened) {
    std::fprintf(stderr, "repository: %s\n", opened.error().c_str());
    return 1;
  }
  testing::HeadlessPlatform platform;
  Services services(platform);
  services.repository = std::move(*opened);
  Dispatcher dispatcher = command_table(services);
  std::mutex main_thread;  // synchronous commands run one at a time, as on the desktop's main thread

  httplib::Server server;
  server.set_payload_max_length(8 * 1024 * 1024);
  server.Post("/invoke", [&](const httplib::Request& req, httplib::Response& res) {
    auto call = json::parse(req.body);
    std::string out;
    json::Writer w(out);
    if (!call || !call->is_object() || !call->contains("name") || !(*call)["name"].is_string()) {
      res.status = 400;
      return;
    }
    auto outcome = std::make_shared<Outcome>();
    CommandInvocation invocation{(*call)["name"].get<std::string>(),
                                 json::to_json(call->contains("args") ? (*call)["args"] : json::Value::object()),
                                 std::make_unique<WaitingAnswer>(outcome)};
    {
      std::lock_guard lock(main_thread);
      dispatcher.dispatch(invocation);
    }
    std::pair<bool, std::string> result = outcome->wait();
    w.begin_object();
    w.key("ok");
    w.boolean(result.first);
    if (result.first) {
      w.key("value");
      w.raw(result.second);
    } else {
      w.key("error");
      w.string(result.second);
    }
    w.end_object();
    res.set_content(out, "application/json");
  });
  if (!ui_dir.empty()) server.set_mount_point("/", ui_dir.string());
  std::signal(SIGTERM, [](int) { std::_Exit(0); });
  if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "port %d is taken\n", port);
    return 1;
  }
  std::fprintf(stderr, "dispatch harness on 127.0.0.1:%d\n", port);
  server.listen_after_bind();
  return 0;
}

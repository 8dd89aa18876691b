#include "desktop/commands/rows.h"
#include "repository/connector_secrets.h"
#include "repository/repository.h"
#include "runtime/career_assistant.h"
#include "runtime/connector_checks.h"

namespace tovrin::desktop {

// Connectors beyond saving their records: the secret in the secure store,
// the live check, the sign-in tab, and the career assistant that answers
// through an AI connector. Each runs on a worker: they talk to the secure
// store, outside endpoints, local programs or the browser.
std::vector<CommandRow> connector_command_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(async_row(
      "set_connector_secret", "Secure-store",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        repository::Repository* r = TRY(s.repository_for(args.command()));
        std::string id = TRY(args.get<std::string>("id"));
        std::string secret = TRY(args.get<std::string>("secret"));
        return answer_body([r, id = std::move(id), secret = std::move(secret)] {
          return repository::set_connector_secret(r->secrets(), id, secret);
        });
      }
  ));
  rows.push_back(async_row(
      "clear_connector_secret", "Secure-store",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        repository::Repository* r = TRY(s.repository_for(args.command()));
        std::string id = TRY(args.get<std::string>("id"));
        return answer_body([r, id = std::move(id)] { return repository::clear_connector_secret(r->secrets(), id); });
      }
  ));
  rows.push_back(async_row("test_connector", "Connector test", [](const CallArgs& args, Services& s) -> Result<Body> {
    repository::Repository* r = TRY(s.repository_for(args.command()));
    runtime::ConnectorTest test;
    test.id = TRY(args.get<std::string>("id"));
    test.connector_type = TRY(args.get<std::string>("connectorType"));
    test.method = TRY(args.get<std::string>("method"));
    test.reference = TRY(args.get<std::string>("reference"));
    return answer_body([r, &s, test = std::move(test)] {
      const runtime::ConnectorCheckHost host{
          r->secrets(), s.managed_access, s.version_check_seconds, &s.control.browser};
      return runtime::test_connector(host, test);
    });
  }));
  rows.push_back(async_row(
      "open_connector_login", "Connector login",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        std::string type = TRY(args.get<std::string>("connectorType"));
        std::string reference = TRY(args.get<std::string>("reference"));
        return answer_body([&s, type = std::move(type), reference = std::move(reference)] {
          return runtime::open_connector_login(s.control.browser, s.managed_access, type, reference);
        });
      }
  ));
  rows.push_back(async_row("ask_career_ai", "Career assistant", [](const CallArgs& args, Services& s) -> Result<Body> {
    std::shared_ptr<repository::Repository> shared = s.repository;
    TRY(s.repository_for(args.command()));
    std::string connector_id = TRY(args.get<std::string>("connectorId"));
    std::string question = TRY(args.get<std::string>("question"));
    return answer_body([shared, &s, connector_id = std::move(connector_id), question = std::move(question)] {
      return runtime::ask_career_ai({*shared, s.managed_access}, connector_id, question);
    });
  }));
  return rows;
}

}  // namespace tovrin::desktop

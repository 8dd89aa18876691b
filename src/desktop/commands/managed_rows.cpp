#include "desktop/commands/rows.h"
#include "common/log.h"
#include "common/uuid.h"
#include "managed/client.h"
#include "managed/migration_prepare.h"
#include "managed/migration_rollback.h"
#include "managed/migration_upload.h"
#include "repository/repository.h"

namespace tovrin::desktop {

namespace {

// What the service already holds, when the managed connector can ask it. A
// preparation without it stays possible offline: the upload settles the
// revisions then.
managed::RemoteRevisions service_revisions(
    repository::Repository& r, const managed::ServiceAccess& access, const std::string& workspace_id
) {
  if (!uuid::is_uuid(workspace_id)) return {};
  Result<managed::RemoteRevisions> remote = managed::read_service_revisions(r, access, workspace_id);
  if (remote) return std::move(*remote);
  log::warn("tovrin::managed", "migration preparation could not read the managed service's revisions");
  return {};
}

}  // namespace

// The managed service's support and analytics commands and the managed
// migration. Outside requests and long work run on workers. The session
// token is read from the secure store on each call; the page passes the
// connector's address and id every time.
std::vector<CommandRow> managed_command_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(async_row(
      "prepare_managed_migration", "Migration preparation",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        repository::Repository* r = TRY(s.repository_for(args.command()));
        std::string workspace_id = TRY(args.get<std::string>("workspaceId"));
        return answer_body([r, access = s.managed_access, workspace_id = std::move(workspace_id)] {
          // The repository lives in the data directory.
          const auto folder = r->database_path().parent_path() / managed::kMigrationsFolder;
          return managed::export_managed_migration(
              *r, workspace_id, folder, service_revisions(*r, access, workspace_id)
          );
        });
      }
  ));
  rows.push_back(sync_row("get_managed_migration_status", [](const CallArgs& args, Services& s) -> Result<Body> {
    repository::Repository* r = TRY(s.repository_for(args.command()));
    return answer_body([r] { return managed::load_managed_migration_status(*r); });
  }));
  rows.push_back(async_row(
      "upload_managed_migration", "Managed migration",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        repository::Repository* r = TRY(s.repository_for(args.command()));
        managed::MigrationUpload upload;
        upload.migration_id = TRY(args.get<std::string>("migrationId"));
        upload.base_url = TRY(args.get<std::string>("baseUrl"));
        upload.connector_id = TRY(args.get<std::string>("connectorId"));
        return answer_body([r, access = s.managed_access, upload = std::move(upload)] {
          return managed::upload_managed_migration(*r, access, upload);
        });
      }
  ));
  rows.push_back(sync_row("rollback_managed_migration", [](const CallArgs& args, Services& s) -> Result<Body> {
    repository::Repository* r = TRY(s.repository_for(args.command()));
    std::string migration_id = TRY(args.get<std::string>("migrationId"));
    return answer_body([r, migration_id = std::move(migration_id)] {
      return managed::rollback_managed_migration(*r, migration_id);
    });
  }));
  rows.push_back(async_row(
      "submit_managed_support_ticket", "Support",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        repository::Repository* r = TRY(s.repository_for(args.command()));
        managed::SupportTicket ticket;
        ticket.base_url = TRY(args.get<std::string>("baseUrl"));
        ticket.connector_id = TRY(args.get<std::string>("connectorId"));
        ticket.category = TRY(args.get<std::string>("category"));
        ticket.subject = TRY(args.get<std::string>("subject"));
        ticket.message = TRY(args.get<std::string>("message"));
        return answer_body([r, access = s.managed_access, ticket = std::move(ticket)] {
          return managed::submit_managed_support_ticket(r->secrets(), access, ticket);
        });
      }
  ));
  rows.push_back(async_row(
      "record_managed_analytics_event", "Analytics",
      [](const CallArgs& args, Services& s) -> Result<Body> {
        repository::Repository* r = TRY(s.repository_for(args.command()));
        managed::AnalyticsEvent event;
        event.base_url = TRY(args.get<std::string>("baseUrl"));
        event.connector_id = TRY(args.get<std::string>("connectorId"));
        event.idempotency_key = TRY(args.get<std::string>("idempotencyKey"));
        event.event_name = TRY(args.get<std::string>("eventName"));
        event.surface = TRY(args.get<std::string>("surface"));
        event.properties = TRY(args.get<json::Value>("properties"));
        return answer_body([r, access = s.managed_access, event = std::move(event)] {
          return managed::record_managed_analytics_event(r->secrets(), access, event);
        });
      }
  ));
  return rows;
}

}  // namespace tovrin::desktop

#include "desktop/commands/rows.h"
#include "managed/client.h"
#include "repository/repository.h"

namespace tovrin::desktop {

// The managed service's support and analytics commands: outside requests,
// so they run on workers. The session token is read from the secure store on
// each call; the page passes the connector's address and id every time.
std::vector<CommandRow> managed_command_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(async_row("submit_managed_support_ticket", "Support", [](const CallArgs& args, Services& s) -> Result<Body> {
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
  }));
  rows.push_back(async_row("record_managed_analytics_event", "Analytics", [](const CallArgs& args, Services& s) -> Result<Body> {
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
  }));
  return rows;
}

}  // namespace tovrin::desktop

#include "repository/application_commands.h"

#include "common/json/writer.h"

namespace tovrin::commands {

Result<records::WorkspaceRecord> claim_application_submission(Repository& repository,
                                                              const records::WorkspaceRecordInput& input) {
  return claim_submission(repository, input);
}

Result<ApplicationCommitOutcome> commit_application_result(Repository& repository,
                                                           const records::ApplicationResultCommitInput& input) {
  return commit_application_records(repository, input);
}

records::CommandAnswer respond_claim(const Result<records::WorkspaceRecord>& body) {
  if (!body) return fail(body.error());
  std::string out;
  json::Writer w(out);
  w.begin_object();
  records::write_record_field(w, "target", *body);
  w.end_object();
  return out;
}

records::CommandAnswer respond_commit(const Result<ApplicationCommitOutcome>& body) {
  if (!body) return fail(body.error());
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("records");
  w.begin_array();
  for (const records::WorkspaceRecord& record : body->records) records::write_json(w, record);
  w.end_array();
  w.key("idempotent");
  w.boolean(body->idempotent);
  w.end_object();
  return out;
}

}  // namespace tovrin::commands

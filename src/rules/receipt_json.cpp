#include "rules/receipt_json.h"

#include <vector>

#include "common/json/writer.h"

namespace tovrin::rules {

namespace {

std::vector<json::FieldSpec> receipt_fields() {
  using R = ApplicationReceipt;
  return {
      json::field<&R::id>("id"),
      json::field<&R::target_id>("targetId"),
      json::field<&R::authority>("authority"),
      json::field<&R::external_receipt_id>("externalReceiptId"),
      json::field<&R::proof_url>("proofUrl"),
      json::field<&R::success_text>("successText"),
      json::field<&R::received_at>("receivedAt"),
  };
}

}  // namespace

const json::StructSpec<ApplicationReceipt>& json_struct(json::Tag<ApplicationReceipt>) {
  static const json::StructSpec<ApplicationReceipt> spec("ApplicationReceipt", receipt_fields(), json::Length::exact);
  return spec;
}

Result<ApplicationReceipt> parse_application_receipt(const json::Value& value) {
  return json::decode<ApplicationReceipt>(value);
}

void write_application_receipt(std::string& out, const ApplicationReceipt& receipt) {
  json::Writer w(out);
  write_json(w, receipt);
}

void write_json(json::Writer& w, const ApplicationReceipt& r) {
  w.begin_object();
  w.key("id");
  w.string(r.id);
  w.key("targetId");
  w.string(r.target_id);
  w.key("authority");
  w.string(r.authority);
  w.key("externalReceiptId");
  w.string(r.external_receipt_id);
  w.key("proofUrl");
  w.string(r.proof_url);
  w.key("successText");
  w.string(r.success_text);
  w.key("receivedAt");
  w.string(r.received_at);
  w.end_object();
}

std::string application_receipt_to_json(const ApplicationReceipt& receipt) {
  std::string out;
  write_application_receipt(out, receipt);
  return out;
}

}  // namespace tovrin::rules

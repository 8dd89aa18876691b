#include "rules/receipt_json.h"

#include <vector>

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

}  // namespace tovrin::rules

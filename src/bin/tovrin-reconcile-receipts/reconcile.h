#pragma once
// tovrin-reconcile-receipts: commits verified application receipts from a
// JSON file into the workspace database when the desktop's own commit of the
// result did not go through. Each receipt becomes the same four records the
// desktop commits (attempt, receipt, submitted application, updated target)
// and goes through the same result-commit transaction, so a file may be
// processed again safely.

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/crypto.h"
#include "common/json/decode.h"
#include "common/result.h"
#include "records/inputs.h"
#include "records/types.h"

namespace tovrin::reconcile {

// One line of the receipts file: the seven texts of an application receipt.
struct VerifiedReceipt {
  std::string id;
  std::string target_id;  // targetId
  std::string authority;
  std::string external_receipt_id;  // externalReceiptId, "" when absent
  std::string proof_url;            // proofUrl
  std::string success_text;         // successText
  std::string received_at;          // receivedAt

  bool operator==(const VerifiedReceipt&) const = default;
};
const json::StructSpec<VerifiedReceipt>& json_struct(json::Tag<VerifiedReceipt>);

struct Arguments {
  std::string app_data;
  std::string receipts_json;
  std::optional<std::string> key_file;
};

// The program's arguments without its name.
Result<Arguments> parse_arguments(std::span<const std::string_view> args);

// A receipts file: one JSON array of receipts, nothing after it but white space.
Result<std::vector<VerifiedReceipt>> decode_receipts(std::string_view text);

// A key file's text: trimmed standard base64 of exactly 32 bytes.
Result<crypto::Key> decode_key_file(std::string_view text);

// The four records committed for receipt R on stored target T, in the order
// attempt, receipt, application, target; `now` is the time of this receipt.
Result<records::ApplicationResultCommitInput> build_commit(
    const VerifiedReceipt& receipt, const records::WorkspaceRecord& target, std::string_view now
);

// A failure message as a quoted text literal, for "Error: {}".
std::string quote_message(std::string_view message);

// The whole run; "reconciled {targetId}" lines go to `out`. Yields the
// failure message of the first receipt (or step) that fails.
Status run(const Arguments& arguments, std::FILE* out);

}  // namespace tovrin::reconcile

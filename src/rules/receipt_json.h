#pragma once
// The JSON form of an ApplicationReceipt: seven text members, all required,
// in the order id, targetId, authority, externalReceiptId, proofUrl,
// successText, receivedAt; an object or a positional array of exactly seven
// texts (an array of any other length names the expected seven).

#include <string>

#include "common/json/decode.h"
#include "common/json/value.h"
#include "common/result.h"
#include "rules/receipt.h"

namespace tovrin::rules {

// The field table (found by the JSON engine through argument lookup); it
// writes the same seven members in the same order.
const json::StructSpec<ApplicationReceipt>& json_struct(json::Tag<ApplicationReceipt>);

// A receipt from a JSON value: "struct ApplicationReceipt" messages.
Result<ApplicationReceipt> parse_application_receipt(const json::Value& value);

}  // namespace tovrin::rules

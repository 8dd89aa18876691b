#include "rules/receipt_json.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json/reader.h"

namespace tovrin::rules {
namespace {

const ApplicationReceipt kReceipt{
    "r", "t", "lever", "", "https://x.example/done", "Application submitted", "2026-03-01T09:30:00Z"};

// The reconciliation tool reads receipts from files, so both the Value road
// and the text road (which also sees repeated keys) must agree.
TEST(ApplicationReceiptJson, DecodesBothFormsAndWritesSevenMembers) {
  const std::string written = json::to_text(kReceipt);
  EXPECT_EQ(
      written,
      R"({"id":"r","targetId":"t","authority":"lever","externalReceiptId":"","proofUrl":"https://x.example/done",)"
      R"("successText":"Application submitted","receivedAt":"2026-03-01T09:30:00Z"})"
  );
  struct Case {
    const char* text;
    std::string expected;  // "" = decodes to kReceipt
  };
  const Case cases[] = {
      {R"({"id":"r","targetId":"t","authority":"lever","externalReceiptId":"","proofUrl":"https://x.example/done",
          "successText":"Application submitted","receivedAt":"2026-03-01T09:30:00Z","extra":[1]})",
       ""},
      {R"(["r","t","lever","","https://x.example/done","Application submitted","2026-03-01T09:30:00Z"])", ""},
      {R"(["r","t","lever","","https://x.example/done","Application submitted"])",
       "invalid length 6, expected struct ApplicationReceipt with 7 elements"},
      {R"(["r","t","lever","","https://x.example/done","Application submitted","2026-03-01T09:30:00Z",""])",
       "invalid length 8, expected struct ApplicationReceipt with 7 elements"},
      {R"({"id":"r"})", "missing field `targetId`"},
      {R"({"id":null})", "invalid type: null, expected a string"},
      {R"("receipt")", "invalid type: string \"receipt\", expected struct ApplicationReceipt"},
  };
  for (const Case& c : cases) {
    Result<json::Value> value = json::parse(c.text);
    ASSERT_TRUE(value) << c.text;
    Result<ApplicationReceipt> r = parse_application_receipt(*value);
    if (c.expected.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(*r, kReceipt);
    } else {
      EXPECT_EQ(r ? "" : r.error(), c.expected) << c.text;
    }
  }
  EXPECT_EQ(json::decode_text<ApplicationReceipt>(written).value_or(ApplicationReceipt{}), kReceipt);
  EXPECT_EQ(
      json::decode_text<ApplicationReceipt>(R"({"id":"a","id":"b"})").error(),
      "duplicate field `id` at line 1 column 15"
  );
  EXPECT_EQ(
      json::decode_text<ApplicationReceipt>(R"(["r","t","a","","p","s","w","x"])").error(),
      "invalid length 8, expected struct ApplicationReceipt with 7 elements at line 1 column 32"
  );
}

}  // namespace
}  // namespace tovrin::rules

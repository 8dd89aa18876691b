// The argument and stored-document decoders through both front ends: what
// the text front end decodes, the value front end decodes from the parsed
// document to the same thing. The first byte picks the type.

#include "common/json/decode.h"
#include "common/json/reader.h"
#include "fuzz/fuzz_check.h"
#include "records/decoders.h"
#include "records/documents.h"

using tovrin::fuzz::check;
namespace json = tovrin::json;
namespace records = tovrin::records;

namespace {

template <class T>
void agree(std::string_view text) {
  auto from_text = json::decode_text<T>(text);
  auto document = json::parse(text);
  if (from_text) check(document.has_value(), "a decoded text is a JSON document");
  if (!document) return;
  auto from_value = json::decode<T>(*document);
  if (!from_text) return;
  check(from_value.has_value(), "the value front end decodes what the text front end decodes");
  check(json::to_text(*from_value) == json::to_text(*from_text), "both front ends decode the same");
  auto again = json::decode_text<T>(json::to_text(*from_text));
  check(again.has_value() && json::to_text(*again) == json::to_text(*from_text), "the written form decodes to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = tovrin::fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 8) {
    case 0: agree<records::WorkspaceRecordInput>(text); break;
    case 1: agree<records::InterviewInput>(text); break;
    case 2: agree<records::ApplicationTarget>(text); break;
    case 3: agree<records::ProfileSettingsInput>(text); break;
    case 4: agree<records::AssessmentSetup>(text); break;
    case 5: agree<records::MigrationManifest>(text); break;
    case 6: agree<records::ConnectorSyncPayload>(text); break;
    case 7: agree<records::LegacyVaultData>(text); break;
  }
  return 0;
}

// The managed service's answers and the stored envelope form, read strictly.
// What a reader accepts is written back and read again to the same thing,
// the text front end and the value front end agree, and an envelope's
// service body carries the stored values under the service's names. The
// first byte picks the reader.

#include "common/json/decode.h"
#include "common/json/reader.h"
#include "fuzz/fuzz_check.h"
#include "managed/wire.h"
#include "repository/managed_envelope.h"

using tovrin::fuzz::check;
namespace json = tovrin::json;
namespace managed = tovrin::managed;

namespace {

template <class T>
void round_trip(std::string_view text, tovrin::Result<T> (*read)(std::string_view)) {
  auto read_once = read(text);
  auto as_value = json::decode_text<T>(text);
  check(read_once.has_value() == as_value.has_value(), "the reader is the text decoder of its type");
  if (!read_once) {
    check(!read_once.error().empty() && read_once.error() == as_value.error(), "a refusal says why, the same way");
    return;
  }
  const std::string written = json::to_text(*read_once);
  auto again = read(written);
  check(again.has_value(), "what is read is written back readable");
  check(json::to_text(*again) == written, "what is written back reads to the same thing");
  auto document = json::parse(text);
  check(document.has_value(), "an accepted answer is one JSON document");
  auto from_value = json::decode<T>(*document);
  check(from_value.has_value() && json::to_text(*from_value) == written, "both front ends read the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = tovrin::fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0: round_trip(text, &managed::read_managed_identity); break;
    case 1: round_trip(text, &managed::read_upload_receipt); break;
    case 2: round_trip(text, &managed::read_envelope_page); break;
    case 3: round_trip(text, &managed::read_support_receipt); break;
    case 4: {
      auto envelope = tovrin::repository::read_managed_envelope(text);
      if (!envelope) break;
      const std::string stored = tovrin::repository::managed_envelope_json(*envelope);
      auto again = tovrin::repository::read_managed_envelope(stored);
      check(again.has_value() && *again == *envelope, "a stored envelope reads back to itself");
      const json::Value body = managed::managed_envelope_body(*envelope);
      check(
          body.is_object() && body.at("record_id") == envelope->record_id &&
              body.at("entity_kind") == envelope->entity_kind && body.at("revision") == envelope->revision &&
              body.at("ciphertext") == envelope->ciphertext,
          "the service body carries the stored values"
      );
      break;
    }
  }
  return 0;
}

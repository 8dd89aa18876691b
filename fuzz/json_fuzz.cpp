// The JSON reader through both front ends (a Value built by parse, and the
// text source the decoders read from), with nlohmann's parser as the oracle:
// what the reader accepts is JSON nlohmann reads to the same document, and
// the written form reads back to itself.

#include <nlohmann/json.hpp>

#include "common/json/decode.h"
#include "common/json/reader.h"
#include "fuzz/fuzz_check.h"

using tovrin::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tovrin::fuzz::as_text(data, size);
  auto parsed = tovrin::json::parse(text);
  auto streamed = tovrin::json::decode_text<tovrin::json::Value>(text);
  check(parsed.has_value() == streamed.has_value(), "parse and the text source accept the same documents");
  if (!parsed) return 0;
  const std::string written = tovrin::json::to_text(*parsed);
  check(written == tovrin::json::to_text(*streamed), "both front ends build the same document");

  auto again = tovrin::json::parse(written);
  check(again.has_value(), "the written form parses");
  check(tovrin::json::to_text(*again) == written, "the written form reads back to itself");

  const auto oracle = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  check(!oracle.is_discarded(), "nlohmann accepts what the reader accepts");
  const auto ours = nlohmann::json::parse(written, nullptr, false);
  check(!ours.is_discarded() && ours == oracle, "nlohmann reads the same document");
  return 0;
}

// The page's live-session configuration. Whatever the text front end
// accepts, the value front end accepts from the parsed document, to the same
// configuration; an accepted configuration passes its own checks, and its
// written form reads back to itself.

#include "common/json/decode.h"
#include "common/json/reader.h"
#include "fuzz/fuzz_check.h"
#include "runtime/runtime_config.h"

using tovrin::fuzz::check;
namespace json = tovrin::json;
namespace runtime = tovrin::runtime;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tovrin::fuzz::as_text(data, size);
  auto from_text = runtime::read_runtime_config_text(text);
  auto document = json::parse(text);
  if (document) (void)runtime::read_runtime_config(*document);
  if (!from_text) {
    check(!from_text.error().empty(), "a refusal says why");
    return 0;
  }
  check(document.has_value(), "an accepted configuration is one JSON document");
  auto from_value = runtime::read_runtime_config(*document);
  check(from_value.has_value(), "the value front end accepts what the text front end accepts");
  const std::string written = json::to_text(*from_text);
  check(json::to_text(*from_value) == written, "both front ends read the same configuration");
  check(runtime::check_runtime_config(*from_text).has_value(), "an accepted configuration passes its checks");
  auto again = runtime::read_runtime_config_text(written);
  check(again.has_value() && json::to_text(*again) == written, "the written configuration reads back to itself");
  return 0;
}

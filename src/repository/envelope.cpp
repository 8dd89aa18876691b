#include "repository/envelope.h"

#include <algorithm>
#include <optional>

#include "records/writers.h"

namespace tovrin::repository {

const json::StructSpec<EncryptedValue>& json_struct(json::Tag<EncryptedValue>) {
  static const json::StructSpec<EncryptedValue> spec(
      "EncryptedValue",
      {
          json::field<&EncryptedValue::version>("version"),
          json::field<&EncryptedValue::nonce>("nonce"),
          json::field<&EncryptedValue::ciphertext>("ciphertext"),
      }
  );
  return spec;
}

namespace {

bool is_base64_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
  });
}

// Every stored value has exactly the form write_encrypted_value gives; that
// form is read directly. Its two texts hold base64 characters only (nothing
// escaped), so the general reader would yield the same value. Anything else
// goes through the reader, with its messages.
std::optional<EncryptedValue> read_written_form(std::string_view text) {
  constexpr std::string_view kHead = R"({"version":1,"nonce":")";
  constexpr std::string_view kMiddle = R"(","ciphertext":")";
  constexpr std::string_view kTail = R"("})";
  if (text.size() < kHead.size() + kMiddle.size() + kTail.size() || !text.starts_with(kHead) ||
      !text.ends_with(kTail)) {
    return std::nullopt;
  }
  const std::string_view body = text.substr(kHead.size(), text.size() - kHead.size() - kTail.size());
  const std::size_t nonce_end = body.find('"');
  if (nonce_end == std::string_view::npos || body.substr(nonce_end, kMiddle.size()) != kMiddle) return std::nullopt;
  const std::string_view nonce = body.substr(0, nonce_end);
  const std::string_view ciphertext = body.substr(nonce_end + kMiddle.size());
  if (!is_base64_text(nonce) || !is_base64_text(ciphertext)) return std::nullopt;
  return EncryptedValue{1, std::string(nonce), std::string(ciphertext)};
}

}  // namespace

Result<EncryptedValue> parse_encrypted_value(std::string_view text) {
  if (auto written = read_written_form(text)) return std::move(*written);
  return json::decode_text<EncryptedValue>(text);
}

Result<records::PrivateRecordData> parse_private_record_data(std::string_view text) {
  return json::decode_text<records::PrivateRecordData>(text);
}

std::string write_encrypted_value(const EncryptedValue& value) { return json::to_text(value); }

std::string write_private_record_data(const records::PrivateRecordData& data) { return json::to_text(data); }

}  // namespace tovrin::repository

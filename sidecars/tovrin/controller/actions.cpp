// The live worker's browser actions on the current page.
#include "common/text.h"
#include "sidecars/tovrin/controller/controller.h"

namespace tovrin::control {
namespace {

using namespace std::chrono_literals;

constexpr cdp::Millis kReadLimit{5'000};
constexpr cdp::Millis kDescribeLimit{2'000};
constexpr cdp::Millis kActionLimit{5'000};
constexpr std::size_t kReadChars = 8000;
constexpr std::size_t kDescriptionChars = 300;

Result<cdp::Locator> only_element(const cdp::Page& page, std::string_view target) {
  auto locator = page.locator(std::string(target));
  const int count = TRY(locator.count());
  if (count != 1) {
    return std::unexpected("Selector must match exactly one element; matched " + std::to_string(count));
  }
  return locator;
}

}  // namespace

Result<json::Value> BrowserController::read(std::string_view target) {
  TRY(browser());
  auto page = TRY(current_page());
  const bool whole_page = target.empty() || target == "page" || target == "body";
  auto element = whole_page ? page.locator("body") : TRY(only_element(page, target));
  auto shown = TRY(element.inner_text(kReadLimit));
  auto title = TRY(page.title());
  json::Value answer = json::Value::object();
  answer["url"] = page.url();
  answer["title"] = title;
  answer["text"] = std::string(text::take_code_points(shown, kReadChars));
  return answer;
}

Result<json::Value> BrowserController::type(std::string_view target, std::string_view value) {
  TRY(browser());
  auto page = TRY(current_page());
  auto element = TRY(only_element(page, target));
  if (value.empty()) return std::unexpected(std::string("Typing requires a non-empty value"));
  TRY(element.fill(value, kActionLimit));
  json::Value answer = json::Value::object();
  answer["url"] = page.url();
  answer["target"] = std::string(target);
  answer["characters"] = static_cast<std::int64_t>(text::code_point_count(value));
  return answer;
}

Result<json::Value> BrowserController::click(
    std::string_view target, const std::function<Status(std::string_view description)>& allow
) {
  TRY(browser());
  auto page = TRY(current_page());
  auto element = TRY(only_element(page, target));
  std::vector<std::string> parts;
  for (std::string_view attribute : {"type", "aria-label"}) {
    auto value = TRY(element.get_attribute(attribute, kDescribeLimit));
    if (value && !value->empty()) parts.push_back(*value);
  }
  auto shown = TRY(element.inner_text(kDescribeLimit));
  if (!shown.empty()) parts.push_back(shown);
  std::string joined;
  for (const auto& part : parts) joined += (joined.empty() ? "" : " ") + part;
  const std::string description = text::to_lower(joined);
  TRY(allow(description));
  TRY(element.click(kActionLimit));
  json::Value answer = json::Value::object();
  answer["url"] = page.url();
  answer["target"] = std::string(target);
  answer["description"] = std::string(text::take_code_points(description, kDescriptionChars));
  return answer;
}

}  // namespace tovrin::control

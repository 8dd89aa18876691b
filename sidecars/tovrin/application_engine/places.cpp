#include "sidecars/tovrin/application_engine/places.h"

#include <algorithm>
#include <vector>

#include "common/text.h"
#include "sidecars/tovrin/application_engine/text.h"

namespace tovrin::sidecar::application_engine {
namespace {

struct PlaceWithCode {
  std::string_view name;  // folded
  std::string_view code;  // folded
};

// The regions whose codes location searches write: the states of the
// United States and the provinces and territories of Canada.
constexpr PlaceWithCode kPlaceRegionCodes[] = {
    {"alabama", "al"},
    {"alaska", "ak"},
    {"arizona", "az"},
    {"arkansas", "ar"},
    {"california", "ca"},
    {"colorado", "co"},
    {"connecticut", "ct"},
    {"delaware", "de"},
    {"district of columbia", "dc"},
    {"florida", "fl"},
    {"georgia", "ga"},
    {"hawaii", "hi"},
    {"idaho", "id"},
    {"illinois", "il"},
    {"indiana", "in"},
    {"iowa", "ia"},
    {"kansas", "ks"},
    {"kentucky", "ky"},
    {"louisiana", "la"},
    {"maine", "me"},
    {"maryland", "md"},
    {"massachusetts", "ma"},
    {"michigan", "mi"},
    {"minnesota", "mn"},
    {"mississippi", "ms"},
    {"missouri", "mo"},
    {"montana", "mt"},
    {"nebraska", "ne"},
    {"nevada", "nv"},
    {"new hampshire", "nh"},
    {"new jersey", "nj"},
    {"new mexico", "nm"},
    {"new york", "ny"},
    {"north carolina", "nc"},
    {"north dakota", "nd"},
    {"ohio", "oh"},
    {"oklahoma", "ok"},
    {"oregon", "or"},
    {"pennsylvania", "pa"},
    {"rhode island", "ri"},
    {"south carolina", "sc"},
    {"south dakota", "sd"},
    {"tennessee", "tn"},
    {"texas", "tx"},
    {"utah", "ut"},
    {"vermont", "vt"},
    {"virginia", "va"},
    {"washington", "wa"},
    {"west virginia", "wv"},
    {"wisconsin", "wi"},
    {"wyoming", "wy"},
    {"alberta", "ab"},
    {"british columbia", "bc"},
    {"manitoba", "mb"},
    {"new brunswick", "nb"},
    {"newfoundland and labrador", "nl"},
    {"nova scotia", "ns"},
    {"ontario", "on"},
    {"prince edward island", "pe"},
    {"quebec", "qc"},
    {"saskatchewan", "sk"},
};

// Other names of a country, each with the one name it stands for.
constexpr PlaceWithCode kPlaceCountryNames[] = {
    {"united states of america", "united states"},
    {"usa", "united states"},
    {"us", "united states"},
    {"u.s.", "united states"},
    {"u.s.a.", "united states"},
    {"uk", "united kingdom"},
    {"gb", "united kingdom"},
    {"gbr", "united kingdom"},
    {"great britain", "united kingdom"},
    {"can", "canada"},
    {"ind", "india"},
    {"deu", "germany"},
    {"de", "germany"},
    {"fra", "france"},
    {"irl", "ireland"},
    {"nld", "netherlands"},
    {"the netherlands", "netherlands"},
    {"aus", "australia"},
    {"sgp", "singapore"},
};

// The parts of a text between its commas, trimmed, empty ones dropped.
std::vector<std::string> place_comma_parts(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text::trim_copy(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::erase(parts, std::string());
  return parts;
}

std::vector<std::string> place_parts(std::string_view text) { return place_comma_parts(folded_clean_text(text)); }

std::string_view place_region_code(std::string_view region) {
  for (const auto& known : kPlaceRegionCodes)
    if (known.name == region) return known.code;
  return {};
}

bool same_place_region(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return place_region_code(a) == b || place_region_code(b) == a;
}

std::string_view place_country_name(std::string_view country) {
  for (const auto& known : kPlaceCountryNames)
    if (known.name == country) return known.code;
  return country;
}

bool same_place_country(std::string_view a, std::string_view b) {
  return place_country_name(a) == place_country_name(b);
}

}  // namespace

bool same_place(std::string_view wanted, std::string_view suggestion) {
  const auto want = place_parts(wanted);
  const auto got = place_parts(suggestion);
  if (want.size() < 2 || got.size() < 2 || want.front() != got.front()) return false;
  if (want.size() >= 3 && got.size() >= 3)
    return same_place_region(want[1], got[1]) && same_place_country(want.back(), got.back());
  // One side names only a region or only a country after its city.
  const std::string& said = want.size() == 2 ? want[1] : got[1];
  const auto& other = want.size() == 2 ? got : want;
  return same_place_region(said, other[1]) || same_place_country(said, other.back());
}

std::vector<std::string> place_searches(std::string_view wanted) {
  const auto parts = place_parts(wanted);
  if (parts.size() < 2) return {};
  // Typed as the profile writes it, not case-folded.
  const auto written = place_comma_parts(clean_text(wanted));
  if (written.size() != parts.size()) return {parts.front()};
  std::vector<std::string> searches = {written.front()};
  if (const auto code = place_region_code(parts[1]); !code.empty()) {
    std::string upper(code);
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    searches.push_back(written.front() + ", " + upper);
  }
  searches.push_back(written.front() + ", " + written[1]);
  return searches;
}

}  // namespace tovrin::sidecar::application_engine

#include "applications/job_country.h"

#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <vector>

#include "common/text.h"

namespace tovrin::applications {
namespace {

constexpr std::string_view kUnitedStates = "United States";
constexpr std::string_view kCanada = "Canada";
// A name two places share ("Georgia": the state and the country) tells
// nothing on its own.
constexpr std::string_view kAmbiguous = "\x01";

// The short forms people write that are not a country's English name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kCountryAliases = {{
    {"us", kUnitedStates},
    {"usa", kUnitedStates},
    {"united states of america", kUnitedStates},
    {"america", kUnitedStates},
    {"uk", "United Kingdom"},
    {"great britain", "United Kingdom"},
    {"britain", "United Kingdom"},
    {"england", "United Kingdom"},
    {"scotland", "United Kingdom"},
    {"wales", "United Kingdom"},
    {"northern ireland", "United Kingdom"},
    {"uae", "United Arab Emirates"},
    {"deutschland", "Germany"},
    {"holland", "Netherlands"},
    {"the netherlands", "Netherlands"},
    {"czech republic", "Czechia"},
    {"korea", "South Korea"},
    {"republic of korea", "South Korea"},
    {"turkey", "Türkiye"},
    {"hong kong", "Hong Kong"},
    {"macau", "Macao"},
    {"prc", "China"},
}};

constexpr std::array<std::string_view, 51> kStateNames = {"alabama",        "alaska",        "arizona",
                                                          "arkansas",       "california",    "colorado",
                                                          "connecticut",    "delaware",      "florida",
                                                          "georgia",        "hawaii",        "idaho",
                                                          "illinois",       "indiana",       "iowa",
                                                          "kansas",         "kentucky",      "louisiana",
                                                          "maine",          "maryland",      "massachusetts",
                                                          "michigan",       "minnesota",     "mississippi",
                                                          "missouri",       "montana",       "nebraska",
                                                          "nevada",         "new hampshire", "new jersey",
                                                          "new mexico",     "new york",      "north carolina",
                                                          "north dakota",   "ohio",          "oklahoma",
                                                          "oregon",         "pennsylvania",  "rhode island",
                                                          "south carolina", "south dakota",  "tennessee",
                                                          "texas",          "utah",          "vermont",
                                                          "virginia",       "washington",    "west virginia",
                                                          "wisconsin",      "wyoming",       "district of columbia"};

constexpr std::array<std::string_view, 52> kStateCodes = {
    "al", "ak", "az", "ar", "ca", "co", "ct", "de", "fl", "ga", "hi", "id", "il", "in", "ia", "ks", "ky", "la",
    "me", "md", "ma", "mi", "mn", "ms", "mo", "mt", "ne", "nv", "nh", "nj", "nm", "ny", "nc", "nd", "oh", "ok",
    "or", "pa", "ri", "sc", "sd", "tn", "tx", "ut", "vt", "va", "wa", "wv", "wi", "wy", "dc", "pr"};

constexpr std::array<std::string_view, 13> kProvinceNames = {
    "alberta",     "british columbia",      "manitoba", "new brunswick", "newfoundland and labrador",
    "nova scotia", "northwest territories", "nunavut",  "ontario",       "prince edward island",
    "quebec",      "saskatchewan",          "yukon"};

constexpr std::array<std::string_view, 13> kProvinceCodes = {"ab", "bc", "mb", "nb", "nl", "ns", "nt",
                                                             "nu", "on", "pe", "qc", "sk", "yt"};

// Words that say how the job is done rather than where, at either end of a
// place: "Remote - US", "USA (Remote)", "Anywhere in the UK".
const std::set<std::string, std::less<>> kModeWords = {"remote",   "hybrid", "onsite", "on-site", "in-office", "office",
                                                       "anywhere", "in",     "fully",  "based",   "only",      "within",
                                                       "across",   "the",    "or",     "and",     "first",     "wfh"};

// Folded, without full stops ("U.S." is "us"), single-spaced.
std::string key_of(std::string_view text) {
  std::string folded = text::fold_case(text);
  std::erase(folded, '.');
  return text::collapse_white_space(folded);
}

std::string english_country_name(const char* code) {
  const std::string locale = std::string("und_") + code;
  UErrorCode status = U_ZERO_ERROR;
  std::array<UChar, 128> name{};
  const int32_t length = uloc_getDisplayCountry(locale.c_str(), "en", name.data(), name.size(), &status);
  if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0) return {};
  std::array<char, 512> utf8{};
  int32_t written = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(utf8.data(), utf8.size(), &written, name.data(), length, &status);
  if (U_FAILURE(status)) return {};
  return std::string(utf8.data(), static_cast<std::size_t>(written));
}

// Folded place name -> country, for a place written anywhere.
std::map<std::string, std::string, std::less<>> build_places() {
  std::map<std::string, std::string, std::less<>> places;
  // Two places of one name make it tell nothing.
  auto add = [&places](std::string_view place, std::string_view country) {
    auto [at, added] = places.emplace(key_of(place), std::string(country));
    if (!added && at->second != country) at->second = std::string(kAmbiguous);
  };
  // A short form never overrides a name (whichever form this ICU gives).
  auto add_alias = [&places](std::string_view alias, std::string_view country) {
    places.emplace(key_of(alias), std::string(country));
  };
  for (const char* const* code = uloc_getISOCountries(); *code != nullptr; ++code) {
    const std::string name = english_country_name(*code);
    if (!name.empty()) add(name, name);
  }
  for (const auto& [alias, country] : kCountryAliases) add_alias(alias, country);
  for (std::string_view state : kStateNames) add(state, kUnitedStates);
  add("washington dc", kUnitedStates);
  for (std::string_view province : kProvinceNames) add(province, kCanada);
  return places;
}

const std::map<std::string, std::string, std::less<>>& places() {
  static const auto table = build_places();
  return table;
}

// The country of a two-letter region code after a comma ("Austin, TX").
std::string_view code_country(std::string_view key) {
  if (std::ranges::find(kStateCodes, key) != kStateCodes.end()) return kUnitedStates;
  if (std::ranges::find(kProvinceCodes, key) != kProvinceCodes.end()) return kCanada;
  return {};
}

struct Segment {
  std::string text;
  bool after_comma = false;
};

// Splits at the marks that separate places: , ; | / ( ) [ ], a dash with
// space around it, a middle dot or bullet. A hyphen inside a word
// ("Winston-Salem") stays.
std::vector<Segment> segments_of(std::string_view location) {
  std::string text(location);
  for (std::string_view mark : {"\u2013", "\u2014", "\u00b7", "\u2022", " - "}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
      text.replace(at, mark.size(), "|");
  }
  std::vector<Segment> out;
  Segment current;
  for (char c : text) {
    if (std::string_view(",;|/()[]\n").find(c) == std::string_view::npos) {
      current.text.push_back(c);
      continue;
    }
    out.push_back(std::move(current));
    current = Segment{.text = {}, .after_comma = c == ','};
  }
  out.push_back(std::move(current));
  return out;
}

// The segment's words without work-mode words at either end; a word joined
// to one by a hyphen ("US-Remote") loses it too.
std::string place_words(std::string_view segment) {
  std::vector<std::string> words;
  std::string word;
  for (char c : key_of(segment) + " ") {
    if (c != ' ') {
      word.push_back(c);
      continue;
    }
    if (word.empty()) continue;
    const auto dash = word.find('-');
    if (dash != std::string::npos && kModeWords.contains(std::string_view(word).substr(dash + 1)))
      word.resize(dash);
    else if (dash != std::string::npos && kModeWords.contains(std::string_view(word).substr(0, dash)))
      word.erase(0, dash + 1);
    words.push_back(std::move(word));
    word.clear();
  }
  auto first = words.begin(), last = words.end();
  while (first != last && kModeWords.contains(*first)) ++first;
  while (first != last && kModeWords.contains(*(last - 1))) --last;
  std::string out;
  for (auto it = first; it != last; ++it) out += (out.empty() ? "" : " ") + *it;
  return out;
}

// The country of one place: a region's code after a comma, else a name.
// "" when it names none.
std::string place_country(std::string_view place, bool after_comma) {
  // Before the work-mode words go: "in" and "or" are also states' codes.
  if (const std::string code = key_of(place); after_comma && code.size() == 2) {
    if (auto country = code_country(code); !country.empty()) return std::string(country);
  }
  const std::string words = place_words(place);
  if (words.empty()) return {};
  const auto at = places().find(words);
  return at == places().end() ? std::string() : at->second;
}

// The countries one segment names: the whole of it, else each part of it
// joined by "or", "and" or "&" ("US or Canada", "CA or London").
void add_countries(const Segment& segment, std::set<std::string>& found) {
  if (std::string country = place_country(segment.text, segment.after_comma); !country.empty()) {
    found.insert(std::move(country));
    return;
  }
  const std::string words = key_of(segment.text);
  bool first = true;
  std::string part;
  auto flush = [&] {
    if (std::string country = place_country(part, first && segment.after_comma); !country.empty())
      found.insert(std::move(country));
    part.clear();
    first = false;
  };
  for (std::size_t at = 0; at < words.size();) {
    bool joined = false;
    for (std::string_view j : {" or ", " and ", " & "}) {
      if (std::string_view(words).substr(at).starts_with(j)) {
        flush();
        at += j.size();
        joined = true;
        break;
      }
    }
    if (!joined) part.push_back(words[at++]);
  }
  flush();
}

}  // namespace

std::string job_country(std::string_view location) {
  std::set<std::string> found;
  for (const Segment& segment : segments_of(location)) add_countries(segment, found);
  found.erase(std::string(kAmbiguous));
  if (found.size() != 1) return {};
  return *found.begin();
}

}  // namespace tovrin::applications

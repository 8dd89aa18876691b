// JSON throughput: decoding and writing a ~20 KB candidate-profile record and
// a 1,000-item career-sync answer, beside nlohmann::json on the same bytes.
// Prints MB/s (bytes of JSON text per second) for each. Figures from the dev
// preset include the sanitizers; build the release preset for real ones.
// The typed sync figure is dominated by the first touch of the 1,000-item
// vector's fresh pages, which glibc maps and unmaps on every call at this
// size (GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432 shows the
// decoder alone).
// Usage: json_bench [seconds per figure, default 0.5]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json/decode.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "records/documents.h"

namespace bench {

namespace json = tovrin::json;
using json::field;
using json::Presence;

// Shaped like the candidate profile: many texts, lists of texts and a list
// of verified answers, most fields defaulted.
struct Answer {
  std::string question_key, answer, scope = "global", company, notes;
  bool verified = false;
  std::string verified_at;
};

const json::StructSpec<Answer>& json_struct(json::Tag<Answer>) {
  static const json::StructSpec<Answer> spec(
      "VerifiedApplicationAnswer",
      {
          field<&Answer::question_key>("questionKey"),
          field<&Answer::answer>("answer"),
          field<&Answer::scope>("scope", Presence::defaulted),
          field<&Answer::company>("company", Presence::defaulted),
          field<&Answer::notes>("notes", Presence::defaulted),
          field<&Answer::verified>("verified", Presence::defaulted),
          field<&Answer::verified_at>("verifiedAt", Presence::defaulted),
      }
  );
  return spec;
}

constexpr int kTexts = 30;
constexpr int kLists = 10;

struct Profile {
  std::string texts[kTexts];
  std::vector<std::string> lists[kLists];
  std::vector<Answer> answers;
};

std::string text_key(int i) { return "textField" + std::to_string(i); }
std::string list_key(int i) { return "listField" + std::to_string(i); }

template <int I>
json::FieldSpec text_field() {
  static const std::string key = text_key(I);
  return {key, {}, I < 17 ? Presence::required : Presence::defaulted, [](json::Source& s, void* p) {
            return json::decode(s, static_cast<Profile*>(p)->texts[I]);
          }};
}
template <int I>
json::FieldSpec list_field() {
  static const std::string key = list_key(I);
  return {key, {}, Presence::defaulted, [](json::Source& s, void* p) {
            return json::decode(s, static_cast<Profile*>(p)->lists[I]);
          }};
}

template <int... T, int... L>
std::vector<json::FieldSpec> profile_fields(std::integer_sequence<int, T...>, std::integer_sequence<int, L...>) {
  std::vector<json::FieldSpec> fields{text_field<T>()..., list_field<L>()...};
  fields.push_back(field<&Profile::answers>("verifiedApplicationAnswers", Presence::defaulted));
  return fields;
}

const json::StructSpec<Profile>& json_struct(json::Tag<Profile>) {
  static const json::StructSpec<Profile> spec(
      "CandidateProfile",
      profile_fields(std::make_integer_sequence<int, kTexts>{}, std::make_integer_sequence<int, kLists>{})
  );
  return spec;
}

void write_profile(const Profile& p, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  for (int i = 0; i < kTexts; ++i) w.key(text_key(i)), w.string(p.texts[i]);
  for (int i = 0; i < kLists; ++i) w.key(list_key(i)), w.string_list(p.lists[i]);
  w.key("verifiedApplicationAnswers");
  w.begin_array();
  for (const Answer& a : p.answers) {
    w.begin_object();
    w.key("questionKey"), w.string(a.question_key);
    w.key("answer"), w.string(a.answer);
    w.key("scope"), w.string(a.scope);
    w.key("company"), w.string(a.company);
    w.key("notes"), w.string(a.notes);
    w.key("verified"), w.boolean(a.verified);
    w.key("verifiedAt"), w.string(a.verified_at);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

std::string profile_text() {
  Profile p;
  for (int i = 0; i < kTexts; ++i) {
    p.texts[i] = "Value of field " + std::to_string(i) + ": São Paulo, \"remote\" — ";
    for (int k = 0; k < (i % 5) * 8; ++k) p.texts[i] += "detail ";
  }
  for (int i = 0; i < kLists; ++i)
    for (int k = 0; k < 8; ++k)
      p.lists[i].push_back(
          "Led the migration of service " + std::to_string(k) + " to a new platform, cutting p99 latency by 35%"
      );
  for (int k = 0; k < 30; ++k) {
    Answer a;
    a.question_key = "question_" + std::to_string(k) + "_work_authorization";
    a.answer = "Yes. I am authorised to work in the country without sponsorship now or in the future.\nSee notes.";
    a.company = k % 3 ? "" : "Acme Corporation";
    a.notes = "Confirmed on the call with the recruiter";
    a.verified = true;
    a.verified_at = "2026-01-02T10:00:00.123+00:00";
    p.answers.push_back(a);
  }
  std::string out;
  write_profile(p, out);
  return out;
}

std::string sync_text() {
  std::string out = R"({"source":"mail","lookback_days":30,"scanned":4200,"items":[)";
  for (int i = 0; i < 1000; ++i) {
    if (i) out += ',';
    out += R"({"external_id":"msg-)" + std::to_string(100000 + i) + R"(","kind":")" +
           (i % 3 ? "application" : "interview") +
           R"(","title":"Senior Software Engineer, Platform","company":"Company )" + std::to_string(i % 97) +
           R"(","role":"Senior Software Engineer","status":"submitted","starts_at":)" +
           (i % 3 ? std::string("null") : R"("2026-04-01T09:00:00+00:00")") +
           R"(,"duration_minutes":45,"reference":"https://mail.example/message/)" + std::to_string(i) +
           R"(","notes":"Thank you for applying. We received your application.","confidence":0.)" +
           std::to_string(50 + i % 50) + "}";
  }
  out += "]}\n";
  return out;
}

void write_sync(const tovrin::records::ConnectorSyncPayload& p, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  w.key("scanned"), w.unsigned_integer(p.scanned);
  w.key("items");
  w.begin_array();
  for (const auto& item : p.items) {
    w.begin_object();
    w.key("externalId"), w.string(item.external_id);
    w.key("kind"), w.string(item.kind);
    w.key("title"), w.string(item.title);
    w.key("company"), w.string(item.company);
    w.key("role"), w.string(item.role);
    w.key("status"), w.string(item.status);
    w.key("startsAt"), w.optional_string(item.starts_at);
    w.key("durationMinutes"), w.unsigned_integer(item.duration_minutes);
    w.key("reference"), w.string(item.reference);
    w.key("notes"), w.string(item.notes);
    w.key("confidence"), w.number(item.confidence);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

double seconds_per_figure = 0.5;

// MB/s of `bytes` processed per call of `run`.
double throughput(std::size_t bytes, const std::function<void()>& run) {
  using clock = std::chrono::steady_clock;
  run();  // warm up
  std::size_t calls = 0;
  const auto start = clock::now();
  double elapsed = 0;
  do {
    run();
    ++calls;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < seconds_per_figure);
  return static_cast<double>(bytes) * static_cast<double>(calls) / elapsed / 1e6;
}

void row(const char* what, std::size_t bytes, const std::function<void()>& run) {
  std::printf("  %-44s %9.1f MB/s\n", what, throughput(bytes, run));
}

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "json_bench: %s\n", message.c_str());
  std::exit(1);
}

}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  if (argc > 1) seconds_per_figure = std::atof(argv[1]);
  std::size_t sink = 0;

  const std::string profile = profile_text();
  auto decoded_profile = json::decode_text<Profile>(profile);
  if (!decoded_profile) die(decoded_profile.error());
  const json::Value profile_value = *json::parse(profile);
  const nlohmann::json profile_nlohmann = nlohmann::json::parse(profile);
  std::printf("candidate-profile record, %zu bytes\n", profile.size());
  row("decode: json::decode_text<Profile> (typed)", profile.size(),
      [&] { sink += json::decode_text<Profile>(profile)->answers.size(); });
  row("decode: json::parse (Value)", profile.size(), [&] { sink += json::parse(profile)->size(); });
  row("decode: nlohmann::json::parse (reference)", profile.size(),
      [&] { sink += nlohmann::json::parse(profile).size(); });
  row("write:  json::Writer (typed)", profile.size(), [&] {
    std::string out;
    write_profile(*decoded_profile, out);
    sink += out.size();
  });
  row("write:  json::write_value (Value)", profile.size(), [&] { sink += json::to_json(profile_value).size(); });
  row("write:  nlohmann::json::dump (reference)", profile.size(), [&] { sink += profile_nlohmann.dump().size(); });

  const std::string sync = sync_text();
  auto decoded_sync = tovrin::records::parse_connector_sync_payload(sync);
  if (!decoded_sync) die(decoded_sync.error());
  const json::Value sync_value = *json::parse(sync);
  const nlohmann::json sync_nlohmann = nlohmann::json::parse(sync);
  std::printf("career-sync answer, 1000 items, %zu bytes\n", sync.size());
  row("decode: parse_connector_sync_payload (typed)", sync.size(),
      [&] { sink += tovrin::records::parse_connector_sync_payload(sync)->items.size(); });
  row("decode: json::parse (Value)", sync.size(), [&] { sink += json::parse(sync)->size(); });
  row("decode: nlohmann::json::parse (reference)", sync.size(), [&] { sink += nlohmann::json::parse(sync).size(); });
  row("write:  json::Writer (typed)", sync.size(), [&] {
    std::string out;
    write_sync(*decoded_sync, out);
    sink += out.size();
  });
  row("write:  json::write_value (Value)", sync.size(), [&] { sink += json::to_json(sync_value).size(); });
  row("write:  nlohmann::json::dump (reference)", sync.size(), [&] { sink += sync_nlohmann.dump().size(); });

  return sink == 0 ? 1 : 0;
}

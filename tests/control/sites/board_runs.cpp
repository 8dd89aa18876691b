/*
 * Runs the tovrin-control program against one board page and scores what ends up in the form.
 * BoardRunner::run calls execute once, and a second time with the person's answer if the first run
 * named the page's open question. An execution writes a JSON request file, clears the recorded
 * submissions, starts the program, and then compares the page's expected values with the posted
 * ones or with those still in the kept tab. The profile's documents are looked for in work_dir
 * under the names write_board_documents gives them.
 */
#include "board_runs.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "applications/control_run.h"
#include "applications/job_country.h"
#include "common/bounded_worker.h"
#include "common/json/decode.h"
#include "common/json/reader.h"
#include "common/json/writer.h"
#include "rules/profile_json.h"
#include "runtime/document_text.h"
#include "sidecars/tovrin/cdp/browser.h"

namespace tovrin::control::testing {
namespace {

using namespace std::chrono_literals;

// Fields a board fills by itself or that only carry a choice made elsewhere,
// and the embed's own query ("for", "token"), which the server reads with
// the posted fields.
bool board_owned(const std::string& name) {
  static const std::set<std::string> owned = {"utf8", "job_application[latitude]", "selectedLocation", "file", "for",
                                              "token"};
  // Question ids and templates have an index or a card id in front, so they are matched by their
  // ending: "job_application[answers_attributes][0][question_id]" and the same name with [1] both
  // count as the board's own.
  return owned.contains(name) || name.ends_with("[question_id]") || name.ends_with("[baseTemplate]");
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

FormValues values_from_json(const json::Value& object) {
  FormValues values;
  if (!object.is_object()) return values;
  // A name with several values becomes several entries: {"question_303[]": ["English", "French"]}
  // gives two pairs under one name, the shape score_form compares.
  for (const auto& [name, list] : object.items()) {
    for (const auto& value : list) values.emplace(name, value.get<std::string>());
  }
  return values;
}

// The form values of the tab kept for `target_id`, in whichever of its
// frames holds the form.
FormValues kept_form_values(const std::string& endpoint, const std::string& target_id) {
  // A browser that cannot be reached or listed gives an empty result, which score_form then counts
  // as expected values left, not as an error.
  auto browser = cdp::Browser::connect(endpoint, 60s);
  if (!browser) return {};
  auto contexts = (*browser)->contexts(60s);
  if (!contexts) return {};
  for (const auto& context : *contexts) {
    auto pages = (*browser)->pages(context, 60s);
    if (!pages) continue;
    for (const auto& page : *pages) {
      auto name = page.evaluate("() => window.name", nullptr, 10s);
      // The tab is recognised by its window name, "tovrin-handoff:" and the target id, so it is
      // found whatever address it has moved on to.
      if (!name || !name->is_string() || *name != "tovrin-handoff:" + target_id) continue;
      for (const auto& frame : page.frames()) {
        // The script gives null in a frame without a form, so on a careers page the search passes
        // over the outer document and stops at the board's frame.
        auto values = frame.evaluate(kReadFormValues, nullptr, 10s);
        if (values && values->is_object()) return values_from_json(*values);
      }
    }
  }
  return {};
}

std::vector<std::string> texts(const json::Value& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& item : list)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace

json::Value board_profile(const std::filesystem::path& resume) {
  // These values must agree with the expected lists in boards.cpp, which hold them as the forms
  // do: the full name split in two on Greenhouse, the location as "Austin, TX, USA" on Lever. The
  // 12 total years are not the answer to Ashby's question about Go, which expects 4 from the
  // person.
  return {
      {"fullName", "Ada Lovelace"},
      {"primaryEmail", "ada@example.com"},
      {"phone", "+1 512 555 0100"},
      {"currentEmployer", "Analytical Engines"},
      {"currentLocation", "Austin, Texas, United States"},
      {"totalYears", "12 years"},
      {"currentCompensation", "USD 180,000"},
      {"expectedCompensation", "USD 200,000"},
      {"noticePeriod", "2 weeks"},
      {"earliestJoining", "2027-01-15"},
      {"foreignOnsitePolicy", "No relocation abroad"},
      {"acceptableTimeOverlap", "4 hours with US Central time"},
      {"workAuthorizations", json::Value::array({"United States"})},
      {"resumePath", resume.string()},
      {"coverLetterPath", (resume.parent_path() / "cover-letter.txt").string()},
      {"portfolioUrl", "https://ada.example.com"},
      {"linkedinUrl", "https://www.linkedin.com/in/ada"},
      {"githubUrl", "https://github.com/ada"},
      {"languages", json::Value::array({"English", "French"})},
      {"usWorkAuthorization", "Yes"},
      {"usSponsorshipRequired", "No"},
      {"demographicFallbackPolicy", "decline"},
      {"unknownPersonalLegalPolicy", "needs_human_never_guess"}};
}

void write_board_documents(const std::filesystem::path& dir) {
  write_file(dir / "resume.pdf", "%PDF-1.4 resume of Ada Lovelace\n");
  // The line breaks around the letter are not part of kBoardCoverLetter, which Lever's "comments"
  // value must equal; a run that typed the file's text unchanged would score one wrong and one
  // left.
  write_file(dir / "cover-letter.txt", std::string("\n") + kBoardCoverLetter + "\n");
}

json::Value request_profile(const json::Value& profile, const BoardPage& page) {
  // The profile is decoded first because the builder works on the typed form; its text is parsed
  // back so that it can be nested in a request. Either failure throws and ends the run instead of
  // giving a "failed" outcome.
  auto decoded = json::decode<rules::CandidateProfile>(profile);
  if (!decoded) throw std::runtime_error("board profile: " + decoded.error());
  const applications::ApplicationFacts facts{
      .company = "Acme",
      .country = applications::job_country(page.location),
      .cover_letter_text = runtime::cover_letter_text(decoded->cover_letter_path)};
  auto request = json::parse(applications::request_profile_json(*decoded, &profile, facts));
  if (!request) throw std::runtime_error("board request profile: " + request.error());
  return *request;
}

FillScore score_form(const FormValues& expected, const FormValues& held, const std::string& skipped) {
  FillScore score;
  // Pairs are compared whole, so a changed value counts twice: with English and French expected
  // and English and German held, the score is one right, one left (French) and one wrong (German).
  for (const auto& [name, value] : expected) {
    if (name == skipped) continue;
    auto [from, to] = held.equal_range(name);
    const bool found = std::any_of(from, to, [&](const auto& entry) { return entry.second == value; });
    if (found)
      ++score.right;
    else
      ++score.left;
  }
  for (const auto& [name, value] : held) {
    // A posted form includes its untouched fields as empty strings, such as an unanswered veteran
    // status; these are no mistake.
    if (value.empty() || board_owned(name) || name == skipped) continue;
    auto [from, to] = expected.equal_range(name);
    if (!std::any_of(from, to, [&](const auto& entry) { return entry.second == value; })) ++score.wrong;
  }
  return score;
}

StepOutcome BoardRunner::execute(
    const BoardPage& page, const std::string& target_id, const json::Value& profile, const std::string& skipped
) const {
  static int counter = 0;
  const auto request_path = work_dir / ("board-request-" + std::to_string(++counter) + ".json");
  write_file(
      request_path, json::to_json(json::Value{
                        {"targetId", target_id},
                        {"authoritativeUrl", page.url},
                        {"profile", request_profile(profile, page)},
                        {"approvedTargetId", target_id}})
  );
  // Must come before the program starts: otherwise an earlier run's submission under the same key
  // could be scored as this one's.
  sites->clear();
  proc::Command command;
  command.program = program;
  command.args = {"--execute-application", request_path.string(), "--cdp", "http://" + cdp_endpoint};
  const auto started = std::chrono::steady_clock::now();
  auto output = run_bounded_worker(std::move(command), 300, "tovrin-control");
  StepOutcome outcome;
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // An exit without a code counts as -1 and so as a failure. The score then stays at zero in all
  // three counts, so `state` has to be read before it.
  if (!output || output->status.code.value_or(-1) != 0) {
    outcome.state = "failed";
    outcome.error = output ? output->stderr_bytes : output.error();
    outcome.answer = nullptr;
    return outcome;
  }
  auto answer = json::parse(output->stdout_bytes);
  if (!answer) {
    outcome.state = "failed";
    outcome.error = answer.error();
    return outcome;
  }
  outcome.answer = *answer;
  outcome.state = (*answer)["state"].get<std::string>();
  outcome.reasons = texts((*answer)["humanReasons"]);
  FormValues held;
  // After a verified receipt the form is gone, so the posted values are scored; if none were
  // recorded, the empty set makes the expected values count as left. In other states the values
  // come from the kept tab.
  if (outcome.state == "receipt_verified") {
    held = sites->submission(page.sent_to).value_or(FormValues{});
  } else {
    held = kept_form_values(cdp_endpoint, target_id);
  }
  outcome.score = score_form(page.expected, held, skipped);
  return outcome;
}

StepOutcome BoardRunner::inspect(const BoardPage& page, const std::string& target_id) const {
  static int counter = 0;
  const auto request_path = work_dir / ("board-inspect-" + std::to_string(++counter) + ".json");
  write_file(
      request_path, json::to_json(json::Value{
                        {"targetId", target_id},
                        {"authoritativeUrl", page.url},
                        {"profile", request_profile(board_profile(work_dir / "resume.pdf"), page)}})
  );
  proc::Command command;
  command.program = program;
  command.args = {"--inspect-application", request_path.string(), "--cdp", "http://" + cdp_endpoint};
  const auto started = std::chrono::steady_clock::now();
  auto output = run_bounded_worker(std::move(command), 300, "tovrin-control");
  StepOutcome outcome;
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // A failed start, a non-zero exit and unreadable output meet in one failure branch; the empty
  // error made here is replaced there by the program's own.
  auto answer = output && output->status.code.value_or(-1) == 0 ? json::parse(output->stdout_bytes)
                                                                : Result<json::Value>(std::unexpected(std::string()));
  if (!answer) {
    outcome.state = "failed";
    outcome.error = output ? output->stderr_bytes : output.error();
    return outcome;
  }
  outcome.answer = *answer;
  outcome.state = (*answer)["ready"] == true ? "ready" : "not ready";
  outcome.reasons = texts((*answer)["unknownRequiredFields"]);
  return outcome;
}

void BoardRunner::close_handoffs() const {
  proc::Command command;
  command.program = program;
  const auto request_path = work_dir / "close-all.json";
  // The request needs no fields, and one file name serves repeated calls because its content does
  // not change.
  write_file(request_path, "{}");
  command.args = {"--close-application-handoffs", request_path.string(), "--cdp", "http://" + cdp_endpoint};
  (void)run_bounded_worker(std::move(command), 120, "tovrin-control");
}

BoardRun BoardRunner::run(const BoardPage& page, const std::string& target_id) const {
  const json::Value profile = board_profile(work_dir / "resume.pdf");
  BoardRun run;
  // The profile holds no answer to the page's open question, so that field is passed over here;
  // the second execution passes {} and scores it too.
  run.first = execute(page, target_id, profile, page.answer_field);
  if (run.first.state != "needs_human") return run;
  // The person answers every question the run named that the page asks.
  json::Value answers = json::Value::array();
  for (const auto& reason : run.first.reasons) {
    // The match is on the exact question text, without the star the label shows. If no reason
    // matches, `second` stays unset.
    if (reason != page.unknown_question) continue;
    answers.push_back(
        {{"questionKey", reason}, {"answer", page.unknown_answer}, {"verified", true}, {"scope", "global"}}
    );
  }
  if (answers.empty()) return run;
  json::Value answered = profile;
  answered["verifiedApplicationAnswers"] = answers;
  run.second = execute(page, target_id, answered, {});
  return run;
}

}  // namespace tovrin::control::testing

#pragma once
// One application on one board page as a person would make it with
// tovrin-control: an execution with the profile, and, when the run hands
// questions to the person, a second execution once the person has given a
// verified answer to each question the run named. What each form holds
// afterwards is read from what it sent, else from the tab kept for the
// person, and scored against what the page should hold.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json/value.h"
#include "boards.h"

namespace tovrin::control::testing {

// The verified US profile the pages are built for, as the page holds it:
// its resume is `resume`, its cover letter "cover-letter.txt" beside it.
json::Value board_profile(const std::filesystem::path& resume);

// Writes the profile's resume and cover letter into `dir`.
void write_board_documents(const std::filesystem::path& dir);

// The profile as the desktop sends it for an application to `page`: the
// page's profile with the company, the job's country read from the page's
// location and the cover letter's text, the way every application run
// carries them.
json::Value request_profile(const json::Value& profile, const BoardPage& page);

struct FillScore {
  int right = 0;  // expected values the form holds
  int wrong = 0;  // values the form holds that no one expected there
  int left = 0;   // expected values the form does not hold
};

// Scores `held` against `expected`, passing over `skipped` (a field a
// person still has to answer) and the fields a board fills by itself.
FillScore score_form(const FormValues& expected, const FormValues& held, const std::string& skipped = {});

struct StepOutcome {
  json::Value answer;  // the program's answer, or null when it failed
  std::string error;   // its standard error when it failed
  std::string state;   // "receipt_verified", "needs_human", ... or "failed"
  std::vector<std::string> reasons;
  FillScore score;
  double seconds = 0;
};

struct BoardRun {
  StepOutcome first;
  std::optional<StepOutcome> second;  // after the person answered
};

struct BoardRunner {
  std::filesystem::path program;  // tovrin-control
  std::string cdp_endpoint;       // "127.0.0.1:PORT"
  std::filesystem::path work_dir;
  BoardSites* sites = nullptr;

  BoardRun run(const BoardPage& page, const std::string& target_id) const;
  // One inspection with the page's profile: the answer and its seconds.
  StepOutcome inspect(const BoardPage& page, const std::string& target_id) const;
  // Closes every hand-off tab.
  void close_handoffs() const;
  // One execution with `profile`; `skipped` is passed over when scoring.
  StepOutcome execute(
      const BoardPage& page, const std::string& target_id, const json::Value& profile, const std::string& skipped
  ) const;
};

}  // namespace tovrin::control::testing

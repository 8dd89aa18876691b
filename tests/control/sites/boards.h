#pragma once
// Application pages built the way the two big boards serve them, on the
// fixture sites the browser reaches under the boards' own host names, and
// what each page's form sent when it was submitted.
//
//   Greenhouse classic ("boards.greenhouse.io"): the job page with its form
//     below the description; the same form alone at "/embed/job_app?for=&token="
//     (404 without its query); framed by a careers page that adds the frame
//     only when its address carries "?gh_jid=". Labels wrap their controls and
//     mark required ones with a "*" span, custom questions are
//     "job_application[answers_attributes][N][...]", checkbox groups
//     "question_N[]", the resume goes through its own upload form
//     ("#s3_upload_for_resume"), the location is a search that keeps its text
//     only once a suggestion is chosen, and the submit control is
//     "#submit_app" of type button.
//   Greenhouse job-boards ("job-boards.greenhouse.io"): a form drawn by
//     script after the load, react-select comboboxes (pressing one opens its
//     menu, typing filters it; a choice empties the search box and shows
//     itself in ".select__single-value" and a hidden input), a location
//     combobox of the same kind that asks for suggestions, a drop zone over a
//     hidden file input; hosted, at "/embed/job_app?for=&token=", and framed by
//     a careers page.
//   Lever ("jobs.lever.co"): the posting with its "Apply for this job" link,
//     and "/apply" with "cards[...]" questions whose radio buttons and check
//     boxes have no ids, "urls[...]" links, a location search that searches
//     only on key presses, an EEO section and the "Additional information"
//     box.
//   Ashby ("jobs.ashbyhq.com", sites/ashby.h): the posting, "/application"
//     with "Autofill from resume" (hosted and framed by a careers page), and
//     "/application" of a job whose form does not offer it.
//   A careers page with no form at all.
//
// Every form has a required question no profile answers, a radio group
// without ids, a checkbox group, a location search and an EEO section, and
// checks its required fields before it sends, the way its board does.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "harness/fixture_site.h"

namespace tovrin::control::testing {

// Field name -> the values a form holds (files by their file name).
using FormValues = std::multimap<std::string, std::string>;

struct BoardPage {
  std::string key;       // a short name
  std::string url;       // the address a run is given
  std::string provider;  // as detect_provider names it
  bool has_form = true;
  // The question a person must answer, as the page shows it, and the
  // answer the person gives.
  std::string unknown_question;
  std::string unknown_answer;
  // What the form holds once every fact of board_profile() is filled in
  // (and the unknown question answered): the values of the fields the
  // profile fills; any other field left empty.
  FormValues expected;
  std::string answer_field;  // the field of the unknown question
  std::string sent_to;       // where its form's submissions are recorded
  std::string location;      // the job's location as the board lists it
};

// The cover letter the profile names (board_profile()), as its text.
extern const char* const kBoardCoverLetter;

// The thirteen pages, in a fixed order.
const std::vector<BoardPage>& board_pages();

// Installs the pages. Each submission is recorded by where it was sent
// (BoardPage::sent_to); pages that frame one form share it.
class BoardSites {
 public:
  // Ashby's forms draw themselves again `ashby_parse_delay_ms` after a
  // resume upload (the board takes 3 to 8 s).
  BoardSites(
      tovrin::testing::FixtureSite& greenhouse, tovrin::testing::FixtureSite& greenhouse_jobs,
      tovrin::testing::FixtureSite& lever, tovrin::testing::FixtureSite& careers, tovrin::testing::FixtureSite& ashby,
      int ashby_parse_delay_ms = 2500
  );

  // The values last sent to `sent_to`, if any were.
  std::optional<FormValues> submission(const std::string& sent_to) const;
  // Forgets every submission.
  void clear();

 private:
  void record(const std::string& key, FormValues values);

  mutable std::mutex mutex_;
  std::map<std::string, FormValues> submissions_;
};

// A page script that reads the values of the form on a page or in one of
// its frames the way the form would send them: () => {name: [values]} or
// null where the document holds no such form.
extern const std::string kReadFormValues;

}  // namespace tovrin::control::testing

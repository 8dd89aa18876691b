// Applications on pages built the way the boards serve them (Greenhouse
// classic hosted, embedded and framed; Greenhouse job-boards hosted,
// embedded and framed; Lever's posting and its "/apply"; Ashby's posting,
// its form hosted and framed, with and without "Autofill from resume"), through
// tovrin-control on headless Chromium: every fact the profile holds lands in
// its own field, the one question it cannot answer is handed to the person
// in the page's words, and the answer the person verifies takes the form to
// its receipt.
#include <fstream>

#include "control_fixture.h"
#include "sites/board_runs.h"

namespace tovrin::control::testing {
namespace {

class Boards : public ControlTest {
 protected:
  static void SetUpTestSuite() {
    ControlTest::SetUpTestSuite();
    boards_ =
        new BoardSites(sites_->greenhouse, sites_->greenhouse_jobs, sites_->lever, sites_->careers, sites_->ashby);
  }
  static void TearDownTestSuite() {
    delete boards_;
    boards_ = nullptr;
    ControlTest::TearDownTestSuite();
  }
  void SetUp() override {
    ControlTest::SetUp();
    write_board_documents(dir_.path());
  }

  BoardRunner runner() { return BoardRunner{control_program(), chromium_->endpoint(), dir_.path(), boards_}; }

  static const BoardPage& page(const std::string& key) {
    for (const auto& page : board_pages())
      if (page.key == key) return page;
    throw std::runtime_error("no board page " + key);
  }

  // The answer of a first run that stops for the person: every known field
  // filled, nothing anywhere else, only the question left, in its words.
  static void expect_stopped_for_the_question(const BoardPage& page, const StepOutcome& step) {
    EXPECT_EQ(step.state, "needs_human") << step.error;
    EXPECT_EQ(step.reasons, std::vector<std::string>{page.unknown_question}) << json::to_json(step.answer);
    EXPECT_EQ(step.score.wrong, 0);
    EXPECT_EQ(step.score.left, 0);
    EXPECT_EQ(step.score.right, static_cast<int>(page.expected.size()) - 1);
    EXPECT_EQ(step.answer["unknownRequiredFields"], json::Value({page.unknown_question}));
    ASSERT_TRUE(step.answer.contains("handoff"));
    EXPECT_EQ(step.answer["handoff"]["state"], "waiting_for_user");
  }

  struct Row {
    std::string key;
    std::string form_at;  // where the form's frame is
  };

  // A first run stops for the one question, a second one with the person's
  // verified answer ends with the form sent as expected.
  void check_board(const Row& row, const std::string& target) {
    SCOPED_TRACE(row.key);
    const BoardPage& board = page(row.key);
    const BoardRun run = runner().run(board, target);
    expect_stopped_for_the_question(board, run.first);
    EXPECT_EQ(run.first.answer["formUrl"], row.form_at);
    // Only fields actually filled are reported filled: not the question's.
    const auto filled = run.first.answer["filledFields"];
    ASSERT_TRUE(filled.is_array());
    EXPECT_EQ(std::count(filled.begin(), filled.end(), json::Value(board.answer_field)), 0);
    EXPECT_FALSE(filled.empty());

    ASSERT_TRUE(run.second.has_value());
    EXPECT_EQ(run.second->state, "receipt_verified") << json::to_json(run.second->answer);
    EXPECT_EQ(run.second->score.wrong, 0);
    EXPECT_EQ(run.second->score.left, 0);
    EXPECT_EQ(run.second->score.right, static_cast<int>(board.expected.size()));
    EXPECT_EQ(run.second->answer["receipt"]["targetId"], target);
  }

  static BoardSites* boards_;
};

BoardSites* Boards::boards_ = nullptr;

TEST_F(Boards, GreenhouseClassicFormsFillEveryKnownFieldAndFinishOnceAnswered) {
  const Row rows[] = {
      {"greenhouse classic hosted", "https://boards.greenhouse.io/acme/jobs/4001"},
      // Loaded with its query: without it the board answers 404.
      {"greenhouse classic embed", "https://boards.greenhouse.io/embed/job_app?for=acme&token=4001"},
      // The careers page frames the form only for the job its query names.
      {"greenhouse classic framed", "https://boards.greenhouse.io/embed/job_app?for=acme&token=4001"},
  };
  int n = 0;
  for (const auto& row : rows) check_board(row, "gh-classic-" + std::to_string(++n));
}

TEST_F(Boards, GreenhouseJobBoardsFormsFillEveryKnownFieldAndFinishOnceAnswered) {
  const Row rows[] = {
      {"greenhouse job-boards hosted", "https://job-boards.greenhouse.io/acme/jobs/5002"},
      {"greenhouse job-boards embed", "https://job-boards.greenhouse.io/embed/job_app?for=acme&token=5002"},
      {"greenhouse job-boards framed", "https://job-boards.greenhouse.io/embed/job_app?for=acme&token=5002"},
  };
  int n = 0;
  for (const auto& row : rows) check_board(row, "gh-boards-" + std::to_string(++n));
}

TEST_F(Boards, LeverFormsFillEveryKnownFieldAndFinishOnceAnswered) {
  const Row rows[] = {
      {"lever posting", "https://jobs.lever.co/acme/0f1e2d3c-4b5a-6978-8a9b-aabbccddeeff/apply"},
      {"lever apply", "https://jobs.lever.co/acme/1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d/apply"},
  };
  int n = 0;
  for (const auto& row : rows) check_board(row, "lever-" + std::to_string(++n));
}

// Ashby: the posting's "Apply for this Job", the form itself, the form
// framed by a careers page, and a form without "Autofill from resume". The
// autofill draws the form again after the resume upload; the success
// container, in the company's words on the same address, is the
// confirmation.
TEST_F(Boards, AshbyFormsFillEveryKnownFieldAndFinishOnceAnswered) {
  const std::string form = "https://jobs.ashbyhq.com/acme/3c9e4f2a-1b2c-4d5e-8f90-a1b2c3d4e5f6/application";
  const Row rows[] = {
      {"ashby posting", form},
      {"ashby application", form},
      {"ashby framed", form + "?embed=js"},
      {"ashby without autofill", "https://jobs.ashbyhq.com/acme/5d6e7f80-2c3d-4e5f-9a0b-b2c3d4e5f6a7/application"},
  };
  int n = 0;
  for (const auto& row : rows) check_board(row, "ashby-" + std::to_string(++n));
}

TEST_F(Boards, APageWithoutAFormSaysSo) {
  const BoardRun run = runner().run(page("no form"), "no-form");
  EXPECT_EQ(run.first.state, "needs_human") << run.first.error;
  EXPECT_EQ(run.first.reasons, std::vector<std::string>{"authoritative application form is not exposed"});
  EXPECT_FALSE(run.second.has_value());
}

// The person answers in the kept tab; resuming reads what they filled and
// names nothing they answered.
TEST_F(Boards, ResumingReadsWhatThePersonFilled) {
  const BoardPage& lever = page("lever apply");
  const StepOutcome first =
      runner().execute(lever, "resume-1", board_profile(dir_.path() / "resume.pdf"), lever.answer_field);
  ASSERT_EQ(first.state, "needs_human") << first.error;
  ASSERT_EQ(first.reasons, std::vector<std::string>{lever.unknown_question});

  std::optional<cdp::Page> kept;
  ASSERT_TRUE(eventually([&] {
    for (auto& tab : tabs())
      if (window_name(tab) == "tovrin-handoff:resume-1") kept = tab;
    return kept.has_value();
  }));
  const std::string field = "[name=\"" + lever.answer_field + "\"]";
  value_or_throw(kept->evaluate(
      "(s) => { const box = document.querySelector(s); box.value = 'A bench.'; }", json::Value(field), kFixtureLimit
  ));

  auto resumed = run_request(
      "--resume-application-handoff", {{"targetId", "resume-1"},
                                       {"authoritativeUrl", lever.url},
                                       {"profile", request_profile(board_profile(dir_.path() / "resume.pdf"), lever)},
                                       {"approvedTargetId", "resume-1"}}
  );
  ASSERT_EQ(resumed.status(), 0) << resumed.err();
  const auto answer = resumed.answer();
  EXPECT_EQ(answer["state"], "receipt_verified") << resumed.out();
  const auto sent = boards_->submission(lever.sent_to);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->find(lever.answer_field)->second, "A bench.");
}

// A person finishes an Ashby form in the kept tab: corrects the phone the
// run typed, answers the question left, changes a yes/no answer and takes a
// language back. Resuming fills nothing they touched and attaches the
// resume no second time (its autofill would draw the form again and drop
// their edits): what they changed is what is sent.
TEST_F(Boards, ResumingSendsWhatThePersonChanged) {
  const BoardPage& ashby = page("ashby application");
  const json::Value profile = board_profile(dir_.path() / "resume.pdf");
  const StepOutcome first = runner().execute(ashby, "edits-1", profile, ashby.answer_field);
  ASSERT_EQ(first.state, "needs_human") << first.error;
  ASSERT_EQ(first.reasons, std::vector<std::string>{ashby.unknown_question});

  std::optional<cdp::Page> kept;
  ASSERT_TRUE(eventually([&] {
    for (auto& tab : tabs())
      if (window_name(tab) == "tovrin-handoff:edits-1") kept = tab;
    return kept.has_value();
  }));
  const std::string phone = "7c0d9e1f-2a3b-4c5d-8e6f-708192a3b4c5";
  const std::string sponsorship = "af30c142-5d6e-4f70-b192-a3b4c5d6e7f8";
  const std::string french = "b041d253-6e7f-4081-82a3-b4c5d6e7f809-labeled-checkbox-1";
  value_or_throw(kept->evaluate(
      R"JS((ids) => {
        const type = (id, text) => {
          const box = document.getElementById(id);
          box.focus();
          box.value = text;
          box.dispatchEvent(new Event('input', {bubbles: true}));
        };
        type(ids.phone, '+1 512 555 0199');
        type(ids.years, '4');
        Array.from(document.getElementById(ids.sponsorship).parentElement.querySelectorAll('button'))
            .find((b) => b.textContent.trim() === 'Yes').click();
        document.getElementById(ids.french).click();
      })JS",
      json::Value{{"phone", phone}, {"years", ashby.answer_field}, {"sponsorship", sponsorship}, {"french", french}},
      kFixtureLimit
  ));

  auto resumed = run_request(
      "--resume-application-handoff", {{"targetId", "edits-1"},
                                       {"authoritativeUrl", ashby.url},
                                       {"profile", request_profile(profile, ashby)},
                                       {"approvedTargetId", "edits-1"}}
  );
  ASSERT_EQ(resumed.status(), 0) << resumed.err();
  const auto answer = resumed.answer();
  ASSERT_EQ(answer["state"], "receipt_verified") << resumed.out();
  // The board's success container, in the company's words, on the same address.
  EXPECT_EQ(answer["receipt"]["successText"], "application submitted");
  EXPECT_TRUE(answer["filledFields"].empty()) << resumed.out();
  const auto sent = boards_->submission(ashby.sent_to);
  ASSERT_TRUE(sent.has_value());
  FormValues expected = ashby.expected;
  for (const auto& name : {phone, sponsorship, french}) expected.erase(name);
  expected.emplace(phone, "+1 512 555 0199");
  expected.emplace(sponsorship, "Yes");
  EXPECT_EQ(*sent, expected);
}

// The same US profile applying to a job abroad: its US authorisation
// answers nothing about the job's country, so both country questions go to
// the person, unanswered, with every other known field filled.
TEST_F(Boards, AJobAbroadIsNotAnsweredAsIfItWereInTheUnitedStates) {
  const std::string sponsorship = "Will you now or in the future require sponsorship for employment visa status?";
  const std::string authorized = "Are you legally authorized to work in the country for which you are applying?";
  const struct {
    std::string key;
    std::string location;
    std::vector<std::string> unanswered;  // fields the run must leave empty
  } rows[] = {
      {"greenhouse classic hosted",
       "London, United Kingdom",
       {"job_application[answers_attributes][1][boolean_value]",
        "job_application[answers_attributes][2][boolean_value]"}},
      {"lever apply",
       "Toronto, ON",
       {"cards[5e2b9c4d-aaaa-4bbb-8ccc-0123456789ab][field0]", "cards[5e2b9c4d-aaaa-4bbb-8ccc-0123456789ab][field1]"}},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    BoardPage abroad = page(row.key);
    abroad.location = row.location;
    const StepOutcome step = runner().execute(
        abroad, "abroad-" + std::to_string(++n), board_profile(dir_.path() / "resume.pdf"), abroad.answer_field
    );
    EXPECT_EQ(step.state, "needs_human") << step.error;
    for (const auto& question : {sponsorship, authorized, abroad.unknown_question})
      EXPECT_NE(std::find(step.reasons.begin(), step.reasons.end(), question), step.reasons.end()) << question;
    EXPECT_EQ(step.score.wrong, 0);
    // Left: exactly the two country questions (the unknown one is skipped).
    EXPECT_EQ(step.score.left, 2);
    const auto filled = step.answer["filledFields"];
    for (const auto& field : row.unanswered)
      EXPECT_EQ(std::count(filled.begin(), filled.end(), json::Value(field)), 0) << field;
  }
}

}  // namespace
}  // namespace tovrin::control::testing

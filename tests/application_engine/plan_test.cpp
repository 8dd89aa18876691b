// Planning a form: which controls are filled with what, and when a person
// must take over.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>

#include "common/crypto.h"
#include "common/json/decode.h"
#include "common/json/reader.h"
#include "harness/temp_dir.h"
#include "sidecars/tovrin/application_engine/plan.h"

namespace tovrin::sidecar::application_engine {
namespace {

// Gives the planner inspected controls and an applicant's profile and compares the plan that comes
// back. Both inputs are written as JSON: fields_of turns a list into InspectedField values,
// profile_with lays a case's members over a shared base, and plan_of passes the two to
// plan_hosted_form. A plan is judged by the controls it fills, the required questions it leaves to
// a person and the reasons that block it as a whole; an entry in either of the last two makes
// ready() false. The resume test sets HOME for the process, and its "~" paths depend on that.
json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  // A typo in a test's JSON must not pass for an empty form or profile, so it is thrown with the
  // parser's message and fails the test.
  if (!value) throw std::runtime_error(value.error());
  return *value;
}

// Keeps the controls in the order they are written. The expected lists rely on it, since plans are
// compared as ordered vectors.
std::vector<InspectedField> fields_of(std::string_view json_list) {
  std::vector<InspectedField> fields;
  for (const auto& item : parse(json_list)) fields.push_back(InspectedField::from_json(item));
  return fields;
}

// A fail-closed profile with `extra` members merged in.
json::Value profile_with(std::string_view extra = "{}") {
  // The facts here reach every case that uses this helper, so adding one can fill a control that a
  // case expects to be left alone. The /nowhere paths don't exist; that does no harm because no
  // approved hash is set, and without one the resume isn't read.
  json::Value profile = parse(R"({"unknownPersonalLegalPolicy":"needs_human_never_guess","fullName":"Ada King",
      "primaryEmail":"ada@example.com","currentLocation":"Pune, India","resumePath":"/nowhere/cv.pdf",
      "coverLetterPath":"/nowhere/letter.pdf","veteranStatus":"I am not a protected veteran","portfolioUrl":"https://ada.example"})"
  );
  // A member in `extra` replaces the base's member of the same name. That lets a case move the
  // applicant from Pune to Austin, or switch off the fail-closed policy by setting it to null.
  profile.update(parse(extra));
  return profile;
}

// Holds the target, address and provider constant, so cases differ only by controls and profile.
// The inspected controls are gone when it returns; a test that needs them afterwards has to call
// plan_hosted_form itself.
ApplicationPlan plan_of(std::string_view fields, const json::Value& profile) {
  const auto inspected = fields_of(fields);
  return plan_hosted_form("t-1", "https://jobs.example/1", "generic_hosted", inspected, profile);
}

TEST(InspectedField, KeysAndTheirFallbacks) {
  // An empty "optionLabel" is passed over for "option_label", so the fallback looks for text and
  // not merely for the key. An empty name, however, stays empty here even though an id is present;
  // the id only stands in for it when the form is planned.
  auto field = InspectedField::from_json(parse(
      R"({"id":"x1","name":"","label":7,"group_label":"Group","optionLabel":"","option_label":"Opt","required":"yes","valuePresent":0})"
  ));
  EXPECT_EQ(field.name, "");
  EXPECT_EQ(field.id, "x1");
  // The label was the number 7: scalars are turned into text rather than dropped.
  EXPECT_EQ(field.label, "7");
  EXPECT_EQ(field.group_label, "Group");
  EXPECT_EQ(field.option_label, "Opt");
  // Flags go by truthiness, as in JavaScript: the string "yes" counts as true and the number 0 as
  // false.
  EXPECT_TRUE(field.required);
  EXPECT_FALSE(field.value_present);
  // A missing kind stays empty at this stage. The planner is what turns it into "text", as the
  // portfolio control in the next test shows.
  EXPECT_EQ(field.kind, "");
  // An empty array is true in JavaScript, though many languages treat it as false. Reading it as
  // false would make a required control look optional, and it would no longer be reported when
  // unanswered.
  auto plain = InspectedField::from_json(parse(R"({"name":"a","required":[],"valuePresent":true})"));
  EXPECT_TRUE(plain.required);  // as the page's script reads it
  EXPECT_TRUE(plain.value_present);
  // An entry that isn't an object gives a field of defaults instead of an error.
  auto none = InspectedField::from_json(parse("null"));
  EXPECT_FALSE(none.required);
}

TEST(PlanHostedForm, ControlsFilledFromFactsAndTheOnesLeftToAPerson) {
  // Each control stands for one decision. Optional ones with no answer vanish without a trace, as
  // "Anything" and "Notes" do. The cover letter is a text box, so the profile's file path isn't
  // typed into it. "Favourite colour" is required and unknown but already has a value, so nobody
  // is asked. The optional veteran question stays blank while the required one is filled from the
  // same fact.
  const auto plan = plan_of(
      R"([
      {"name":"first_name","label":"First <b>Name</b>","required":true,"kind":"text","selector":"#first_name"},
      {"name":"email","label":"Email","required":true,"kind":"EMAIL"},
      {"name":"unnamed_3","label":"Anything","required":false},
      {"name":"unnamed_4","label":"","required":true,"kind":"text"},
      {"id":"location_input","label":"Location","role":"Combobox","required":true,"kind":"text"},
      {"name":"resume","label":"Resume/CV","kind":"file","required":true},
      {"name":"cover_letter","label":"Cover letter","kind":"text","required":false},
      {"name":"question_1","label":"Name pronunciation","required":true},
      {"name":"question_2","label":"Name pronunciation","required":true},
      {"name":"question_3","label":"Favourite colour","required":true,"valuePresent":true},
      {"name":"veteran","label":"Are you a protected veteran?","required":false},
      {"name":"veteran2","label":"Protected veteran status","required":true,"kind":"select-one"},
      {"name":"o'brien\\","label":"Portfolio","required":false},
      {"name":"salary","label":"Desired salary","required":true},
      {"name":"notes","label":"Notes","required":false},
      {"name":"","label":"","required":true}
  ])",
      profile_with()
  );
  const std::vector<FieldPlan> expected = {
      {"first_name", "#first_name", "Ada", true, "text"},
      {"email", "[name='email']", "ada@example.com", true, "email"},
      {"location_input", "[name='location_input']", "Pune, India", true, "combobox"},
      {"resume", "[name='resume']", "/nowhere/cv.pdf", true, "file"},
      {"veteran2", "[name='veteran2']", "I am not a protected veteran", true, "select-one"},
      {"o'brien\\", "[name='o\\'brien\\\\']", "https://ada.example", false, "text"},
  };
  EXPECT_EQ(plan.fields, expected);
  // A question is listed by its label, then by its name, then by a fixed phrase when it has
  // neither. The two "Name pronunciation" controls make one entry, because a person needs to be
  // asked only once.
  EXPECT_EQ(
      plan.unknown_required_fields,
      (std::vector<std::string>{"unnamed_4", "Name pronunciation", "Desired salary", "unnamed required field"})
  );
  // Unanswered questions are kept apart from human_reasons, which stays empty here; they are
  // enough on their own to make ready() false.
  EXPECT_TRUE(plan.human_reasons.empty());
  EXPECT_FALSE(plan.ready());
}

TEST(PlanHostedForm, RadioGroupsAndCheckboxesPlanOnlyTheOptionTheAnswerPicks) {
  // Options of one question arrive as separate controls, tied by a shared name or, where each box
  // has its own name, by "group". The answer "Go, Python" is split at the comma and ticks two of
  // three boxes, each carrying the whole answer as its value. "Haskell" ticks none, so the
  // question goes to a person once. A box already ticked settles its whole group. A work
  // authorisation box is ticked for Yes and left alone for No, without being reported.
  struct Case {
    std::string name;
    std::string fields;
    // Laid over the base profile; "{}" leaves the base as it is, which still ticks the consent box
    // since that needs no fact.
    std::string profile;
    std::vector<std::string> planned;  // name=value/kind
    // Expected in page order, one entry for a whole group rather than one for each option.
    std::vector<std::string> unknown;
  } cases[] = {
      {"sponsorship radio",
       R"([{"name":"sp","groupLabel":"Will you require sponsorship to work in the United States?","label":"Yes","optionLabel":"Yes","kind":"radio","required":true,"selector":"#sp_yes"},
           {"name":"sp","groupLabel":"Will you require sponsorship to work in the United States?","label":"No","optionLabel":"No","kind":"radio","required":true,"selector":"#sp_no"}])",
       R"({"usSponsorshipRequired":"No"})",
       {"sp=No/radio #sp_no"},
       {}},
      {"declined gender",
       R"([{"name":"g","groupLabel":"Gender","optionLabel":"Male","kind":"radio","required":true,"selector":"#g1"},
           {"name":"g","groupLabel":"Gender","optionLabel":"I prefer not to say","kind":"radio","required":true,"selector":"#g2"}])",
       R"({"demographicFallbackPolicy":"decline"})",
       {"g=Decline to self-identify/radio #g2"},
       {}},
      {"radio group without a fact",
       R"([{"name":"a","groupLabel":"Are you at least 18 years old?","optionLabel":"Yes","kind":"radio","required":true},
           {"name":"a","groupLabel":"Are you at least 18 years old?","optionLabel":"No","kind":"radio","required":true}])",
       "{}",
       {},
       {"Are you at least 18 years old?"}},
      {"radio group already answered",
       R"([{"name":"a","groupLabel":"Are you at least 18 years old?","optionLabel":"Yes","kind":"radio","required":true,"valuePresent":true}])",
       "{}",
       {},
       {}},
      {"authorisation box with No",
       R"([{"name":"auth","label":"I am authorized to work in the United States","kind":"checkbox","required":true}])",
       R"({"usWorkAuthorization":"No"})",
       {},
       {}},
      {"authorisation box with Yes",
       R"([{"name":"auth","label":"I am authorized to work in the United States","kind":"checkbox","required":true}])",
       R"({"usWorkAuthorization":"Yes"})",
       {"auth=Yes/checkbox [name='auth']"},
       {}},
      {"consent box",
       R"([{"name":"consent","label":"I accept the privacy policy","kind":"checkbox","required":true}])",
       "{}",
       {"consent=true/checkbox [name='consent']"},
       {}},
      {"yes/no buttons",
       R"([{"name":"relocate","label":"Are you willing to relocate?","kind":"yesno","required":true}])",
       R"({"willingToRelocate":"Yes"})",
       {"relocate=Yes/yesno [name='relocate']"},
       {}},
      {"segmented code",
       R"([{"name":"security-input-0","kind":"text","required":true},{"name":"security-input-1","kind":"text","required":true},
           {"name":"security-input-2","kind":"text","required":true},{"name":"security-input-3","kind":"text","required":true},
           {"name":"security-input-4","kind":"text","required":true},{"name":"security-input-5","kind":"text","required":true}])",
       R"({"securityCode":"123456"})",
       {"security-input-0=123456/segmented_code [name='security-input-0']"},
       {}},
      {"segmented code not known yet",
       R"([{"name":"security-input-0","kind":"text","required":true},{"name":"security-input-1","kind":"text","required":true}])",
       "{}",
       {},
       {"security-input-0"}},
      {"criminal record naming a country",
       R"([{"name":"q9","label":"Do you have a criminal record in your current country of residence?","kind":"text","required":true}])",
       R"({"country":"India"})",
       {},
       {"Do you have a criminal record in your current country of residence?"}},
      {"criminal record with a verified answer",
       R"([{"name":"q9","label":"Do you have a criminal record in your current country of residence?","kind":"text","required":true}])",
       R"({"verifiedApplicationAnswers":[{"questionKey":"do_you_have_a_criminal_record_in_your_current_country_of_residence","answer":"No","verified":true}]})",
       {"q9=No/text [name='q9']"},
       {}},
      {"optional demographic question",
       R"([{"name":"so","label":"Sexual orientation","kind":"text","required":false}])",
       R"({"demographicFallbackPolicy":"decline"})",
       {},
       {}},
      {"required demographic question",
       R"([{"name":"so","label":"Sexual orientation","kind":"text","required":true}])",
       R"({"demographicFallbackPolicy":"decline"})",
       {"so=Decline to self-identify/text [name='so']"},
       {}},
      // Ashby names each box of a multiple choice for itself: the entry
      // makes them one question.
      {"boxes of one entry, each named for itself",
       R"([{"name":"q-labeled-checkbox-0","groupLabel":"Which languages have you shipped code in?","optionLabel":"Go","kind":"checkbox","required":true,"group":"entry_0","selector":"#q0"},
           {"name":"q-labeled-checkbox-1","groupLabel":"Which languages have you shipped code in?","optionLabel":"Rust","kind":"checkbox","required":true,"group":"entry_0","selector":"#q1"},
           {"name":"q-labeled-checkbox-2","groupLabel":"Which languages have you shipped code in?","optionLabel":"Python","kind":"checkbox","required":true,"group":"entry_0","selector":"#q2"}])",
       R"({"verifiedApplicationAnswers":[{"questionKey":"Which languages have you shipped code in?","answer":"Go, Python","verified":true}]})",
       {"q-labeled-checkbox-0=Go, Python/checkbox #q0", "q-labeled-checkbox-2=Go, Python/checkbox #q2"},
       {}},
      {"an answer that ticks none of the entry's boxes",
       R"([{"name":"q-labeled-checkbox-0","groupLabel":"Which languages have you shipped code in?","optionLabel":"Go","kind":"checkbox","required":true,"group":"entry_0"},
           {"name":"q-labeled-checkbox-1","groupLabel":"Which languages have you shipped code in?","optionLabel":"Rust","kind":"checkbox","required":true,"group":"entry_0"}])",
       R"({"verifiedApplicationAnswers":[{"questionKey":"Which languages have you shipped code in?","answer":"Haskell","verified":true}]})",
       {},
       {"Which languages have you shipped code in?"}},
      {"an entry whose box a person ticked",
       R"([{"name":"q-labeled-checkbox-0","groupLabel":"Which languages have you shipped code in?","optionLabel":"Go","kind":"checkbox","required":true,"group":"entry_0"},
           {"name":"q-labeled-checkbox-1","groupLabel":"Which languages have you shipped code in?","optionLabel":"Rust","kind":"checkbox","required":true,"group":"entry_0","valuePresent":true}])",
       "{}",
       {},
       {}},
  };
  for (const auto& c : cases) {
    const auto plan = plan_of(c.fields, profile_with(c.profile));
    std::vector<std::string> planned;
    // The selector is part of the text because options of a radio group share a name: only
    // "#sp_no" against "#sp_yes" shows that the right one was picked.
    for (const auto& f : plan.fields) planned.push_back(f.name + "=" + f.value + "/" + f.kind + " " + f.selector);
    EXPECT_EQ(planned, c.planned) << c.name;
    EXPECT_EQ(plan.unknown_required_fields, c.unknown) << c.name;
  }
}

// A number box takes the one number of its answer; years with one skill
// are not the total; a link goes only into a box meant for it.
TEST(PlanHostedForm, NumberBoxesSkillYearsAndLinksGetOnlyWhatAnswersThem) {
  // The same wording serves as the control's label, the key of the verified answer and the
  // expected unanswered question, so they can't drift apart. It is spliced into JSON unescaped and
  // so must not contain quotes or backslashes.
  const std::string go_years = "How many years of professional experience do you have with Go?";
  // For a number box "12 years" becomes 12 and "USD 200,000" becomes 200000, while "3-5" holds two
  // numbers and goes to a person. A text box keeps "12 years" whole. Years with Go come from the
  // verified answer, 4, and without it are left open rather than filled with the total of 12.
  struct Case {
    std::string name;
    std::string fields;
    std::string profile;
    std::vector<std::string> planned;  // name=value
    std::vector<std::string> unknown;
  } cases[] = {
      {"total years into a number box",
       R"([{"name":"y","label":"Total years of experience","kind":"number","required":true}])",
       R"({"totalYears":"12 years"})",
       {"y=12"},
       {}},
      {"compensation into a number box",
       R"([{"name":"c","label":"Expected salary","kind":"number","required":true}])",
       R"({"expectedCompensation":"USD 200,000"})",
       {"c=200000"},
       {}},
      {"a range is no number",
       R"([{"name":"y","label":"Total years of experience","kind":"number","required":true}])",
       R"({"totalYears":"3-5"})",
       {},
       {"Total years of experience"}},
      {"years with a skill are not the total",
       R"([{"name":"g","label":")" + go_years + R"(","kind":"number","required":true}])",
       R"({"totalYears":"12 years"})",
       {},
       {go_years}},
      {"years with a skill from the answer about it",
       R"([{"name":"g","label":")" + go_years + R"(","kind":"number","required":true}])",
       R"({"totalYears":"12 years","verifiedApplicationAnswers":[{"questionKey":")" + go_years +
           R"(","answer":"4 years","verified":true}]})",
       {"g=4"},
       {}},
      {"years of professional experience in the industry are the total",
       R"([{"name":"y","label":"How many years of professional experience do you have in the industry?","kind":"text","required":true}])",
       R"({"totalYears":"12 years"})",
       {"y=12 years"},
       {}},
      {"Lever's links: the portfolio goes to its own box, not to Other website",
       R"([{"name":"urls[LinkedIn]","label":"LinkedIn URL","kind":"text"},
           {"name":"urls[Portfolio]","label":"Portfolio URL","kind":"text"},
           {"name":"urls[Other]","label":"Other website","kind":"text"}])",
       R"({"linkedinUrl":"https://www.linkedin.com/in/ada"})",
       {"urls[LinkedIn]=https://www.linkedin.com/in/ada", "urls[Portfolio]=https://ada.example"},
       {}},
      {"a website box gets no address the profile keeps for GitHub",
       R"([{"name":"urls[GitHub]","label":"GitHub URL","kind":"text"},{"name":"urls[Other]","label":"Other website","kind":"text"}])",
       R"({"githubUrl":"https://github.com/ada","portfolioUrl":"https://github.com/ada"})",
       {"urls[GitHub]=https://github.com/ada"},
       {}},
      {"a website box alone gets the portfolio",
       R"([{"name":"website","label":"Website","kind":"text"}])",
       "{}",
       {"website=https://ada.example"},
       {}},
  };
  // In the link cases the base profile's portfolio address matters. With a portfolio box on the
  // form, "Other website" stays empty; a lone website box receives the address. When the portfolio
  // address equals the GitHub one, it goes to the GitHub box only. These boxes are optional, so
  // leaving one empty adds nothing to the unknown list.
  for (const auto& c : cases) {
    const auto plan = plan_of(c.fields, profile_with(c.profile));
    std::vector<std::string> planned;
    // Kind and selector are left out, so this table says nothing about them; a change to either
    // has to be caught by the other tables.
    for (const auto& f : plan.fields) planned.push_back(f.name + "=" + f.value);
    EXPECT_EQ(planned, c.planned) << c.name;
    EXPECT_EQ(plan.unknown_required_fields, c.unknown) << c.name;
  }
}

// A hand-off tab is filled only where it is still empty: a person's text,
// choice or attached file stays, and a question one of whose options they
// chose is theirs whole.
TEST(PlanHostedForm, WhatAPersonAnsweredIsNotPlannedAgain) {
  // Five controls already have a value: the resume, phone, location, one language box and the
  // yes/no question. English has none itself but shares entry_1 with the ticked French box, so it
  // must go as well; otherwise the program would add to a choice that a person has made.
  const auto fields = fields_of(R"([
      {"name":"resume","label":"Resume","kind":"file","required":true,"valuePresent":true},
      {"name":"phone","label":"Phone","kind":"tel","required":true,"valuePresent":true},
      {"name":"email","label":"Email","kind":"email","required":true},
      {"name":"loc","label":"Location","kind":"text","role":"combobox","required":true,"valuePresent":true},
      {"name":"l-0","groupLabel":"Languages spoken","optionLabel":"English","kind":"checkbox","group":"entry_1"},
      {"name":"l-1","groupLabel":"Languages spoken","optionLabel":"French","kind":"checkbox","group":"entry_1","valuePresent":true},
      {"name":"auth","label":"Are you authorized to work in the United States?","kind":"yesno","required":true,"valuePresent":true},
      {"name":"why","label":"Why Acme?","kind":"textarea","required":true}])");
  // Gives the phone, languages, authorisation and location an answer, so their absence from the
  // result is due to the person's values and not to missing facts.
  const auto profile = profile_with(
      R"({"phone":"+1 512 555 0100","languages":["English","French"],"usWorkAuthorization":"Yes","currentLocation":"Austin, Texas, United States"})"
  );
  // Called directly because the filter below needs the same inspected controls. Whether a value is
  // present is recorded on them, while a planned field carries only name, selector, value,
  // required and kind.
  const auto plan = plan_hosted_form("t-1", "https://jobs.example/1", "generic_hosted", fields, profile);
  const auto left = without_answered_fields(plan, fields);
  std::vector<std::string> names;
  for (const auto& f : left.fields) names.push_back(f.name);
  // Email is the one control that is both empty and known to the profile.
  EXPECT_EQ(names, std::vector<std::string>{"email"});
  // Filtering must not lose open questions: "Why Acme?" is still empty and still needs a person.
  EXPECT_EQ(left.unknown_required_fields, std::vector<std::string>{"Why Acme?"});
  // With no inspected controls there is no sign of a person's answer, so the planned fields come
  // back unchanged.
  EXPECT_EQ(without_answered_fields(plan, {}).fields, plan.fields);
}

// The questions boards ask in their own words, answered only from verified
// facts; what no fact answers is listed once, in the page's words.
TEST(PlanHostedForm, BoardQuestionsAreOneQuestionEachAndAnsweredOnlyFromFacts) {
  // An applicant in the United States applying for a job there. applicationCountry is what lets a
  // question that names no country be answered: with it, "sponsorship for employment visa status"
  // takes the United States fact, No; without it, the same question goes to a person.
  const std::string us = R"({"workAuthorizations":["United States"],"usSponsorshipRequired":"No",
      "currentLocation":"Austin, Texas, United States","applicationCountry":"United States",
      "languages":["English","French"],"demographicFallbackPolicy":"decline"})";
  // A fragment, not a whole object: it follows a trailing comma in the field's JSON, and the
  // caller adds the closing brackets. "--" is the placeholder a board shows before a choice, and
  // it must not be taken for an answer.
  const std::string yes_no = R"("options":["--","Yes","No"])";
  // An answer is given only where a fact bears it out. Living in "Austin, Texas, United States"
  // gives Yes to being located there, but "Pune, India" doesn't give No, even when No is the sole
  // option offered. Likewise, authorisation in the United States says nothing about a job in
  // Canada. Such questions are left to a person.
  struct Case {
    std::string name;
    std::string fields;
    std::string profile;
    std::vector<std::string> planned;  // name=value/kind selector
    std::vector<std::string> unknown;
  } cases[] = {
      {"sponsorship without a country, job in the US",
       R"([{"name":"q1","label":"Will you now or in the future require sponsorship for employment visa status?","kind":"select-one","required":true,)" +
           yes_no + "}]",
       us,
       {"q1=No/select-one [name='q1']"},
       {}},
      {"sponsorship without a country, job's country unknown",
       R"([{"name":"q1","label":"Will you now or in the future require sponsorship for employment visa status?","kind":"select-one","required":true,)" +
           yes_no + "}]",
       R"({"workAuthorizations":["United States"],"usSponsorshipRequired":"No"})",
       {},
       {"Will you now or in the future require sponsorship for employment visa status?"}},
      {"authorised in the job's country, a radio group without ids",
       R"([{"name":"q2","groupLabel":"Are you legally authorized to work in the country for which you are applying?","optionLabel":"Yes","kind":"radio","required":true,"selector":"input[name='q2'][value='1']"},
           {"name":"q2","groupLabel":"Are you legally authorized to work in the country for which you are applying?","optionLabel":"No","kind":"radio","required":true,"selector":"input[name='q2'][value='0']"}])",
       us,
       {"q2=Yes/radio input[name='q2'][value='1']"},
       {}},
      {"authorised in the job's country, job elsewhere",
       R"([{"name":"q2","groupLabel":"Are you legally authorized to work in the country for which you are applying?","optionLabel":"Yes","kind":"radio","required":true},
           {"name":"q2","groupLabel":"Are you legally authorized to work in the country for which you are applying?","optionLabel":"No","kind":"radio","required":true}])",
       R"({"workAuthorizations":["United States"],"applicationCountry":"Canada"})",
       {},
       {"Are you legally authorized to work in the country for which you are applying?"}},
      {"located in the named country",
       R"([{"name":"q3","groupLabel":"Are you currently located in the United States?","optionLabel":"Yes","kind":"radio","required":true},
           {"name":"q3","groupLabel":"Are you currently located in the United States?","optionLabel":"No","kind":"radio","required":true}])",
       us,
       {"q3=Yes/radio [name='q3']"},
       {}},
      {"located elsewhere: not guessed",
       R"([{"name":"q3","groupLabel":"Are you currently located in the United States?","optionLabel":"No","kind":"radio","required":true}])",
       R"({"currentLocation":"Pune, India"})",
       {},
       {"Are you currently located in the United States?"}},
      {"a checkbox group sharing one name",
       R"([{"name":"question_11[]","groupLabel":"Languages spoken","optionLabel":"English","kind":"checkbox","required":true,"selector":"#l1"},
           {"name":"question_11[]","groupLabel":"Languages spoken","optionLabel":"French","kind":"checkbox","required":true,"selector":"#l2"},
           {"name":"question_11[]","groupLabel":"Languages spoken","optionLabel":"German","kind":"checkbox","required":true,"selector":"#l3"}])",
       us,
       {"question_11[]=English, French/checkbox #l1", "question_11[]=English, French/checkbox #l2"},
       {}},
      {"a checkbox group no fact answers is one question",
       R"([{"name":"c[]","groupLabel":"Which tools have you used?","optionLabel":"Go","kind":"checkbox","required":true},
           {"name":"c[]","groupLabel":"Which tools have you used?","optionLabel":"Rust","kind":"checkbox","required":true}])",
       us,
       {},
       {"Which tools have you used?"}},
      {"the question's marks are not its words",
       R"([{"name":"q9","label":"Why do you want to work at Acme? *","kind":"textarea","required":true},
           {"name":"q10","label":"What excites you? ✱","kind":"textarea","required":true}])",
       us,
       {},
       {"Why do you want to work at Acme?", "What excites you?"}},
      {"a consent shown as a select",
       R"([{"name":"q4","label":"I have read and acknowledge the privacy notice","kind":"select-one","required":true,"options":["--","I do not agree","I agree"]}])",
       us,
       {"q4=I agree/select-one [name='q4']"},
       {}},
      {"EEO decline in the board's capitals",
       R"([{"name":"job_application[gender]","label":"Gender","kind":"select-one","required":false,"options":["Please select","Male","Female","Decline To Self Identify"]}])",
       us,
       {"job_application[gender]=Decline To Self Identify/select-one [name='job_application[gender]']"},
       {}},
      {"a select with no option for the fact",
       R"([{"name":"q5","label":"Country","kind":"select-one","required":true,"options":["--","Canada","Mexico"]}])",
       us,
       {},
       {"Country"}},
      {"a cover-letter box is no file field",
       R"([{"name":"comments","label":"Add a cover letter or anything else you want to share.","kind":"textarea","required":false}])",
       R"({"coverLetterPath":"/nowhere/letter.pdf"})",
       {},
       {}},
      {"a cover-letter box gets the letter's text",
       R"([{"name":"comments","label":"Add a cover letter or anything else you want to share.","kind":"textarea","required":false}])",
       R"({"coverLetterPath":"/nowhere/letter.pdf","coverLetterText":"Dear Acme"})",
       {"comments=Dear Acme/textarea [name='comments']"},
       {}},
      {"a location search",
       R"([{"name":"location","label":"Current location","kind":"text","role":"combobox","required":true}])",
       us,
       {"location=Austin, Texas, United States/combobox [name='location']"},
       {}},
  };
  for (const auto& c : cases) {
    const auto plan = plan_of(c.fields, profile_with(c.profile));
    std::vector<std::string> planned;
    for (const auto& f : plan.fields) planned.push_back(f.name + "=" + f.value + "/" + f.kind + " " + f.selector);
    EXPECT_EQ(planned, c.planned) << c.name;
    // Required marks such as "*" and "✱" are stripped from the label, so a person sees the
    // question alone.
    EXPECT_EQ(plan.unknown_required_fields, c.unknown) << c.name;
  }
}

TEST(PlanHostedForm, UnknownFactPolicyMustFailClosed) {
  const std::string filled = R"([{"name":"email","label":"Email","required":true,"kind":"email"}])";
  // The policy value is compared exactly: one leading space is enough to fail. When both spellings
  // are present the snake_case one counts, so a correct camelCase member can't hide a wrong one. A
  // null counts as no policy.
  struct Case {
    std::string name;
    std::string policy;  // members merged over the profile
    bool ready;
  } cases[] = {
      {"fail closed", "{}", true},
      {"missing", R"({"unknownPersonalLegalPolicy":null})", false},
      {"other policy", R"({"unknownPersonalLegalPolicy":"best_guess"})", false},
      {"snake_case wins", R"({"unknown_personal_legal_policy":"best_guess"})", false},
      {"padded", R"({"unknownPersonalLegalPolicy":" needs_human_never_guess"})", false},
  };
  for (const auto& c : cases) {
    // The empty form shows that the policy is checked for the profile itself, whether or not any
    // control needs a fact. Under the right policy an empty form is ready.
    for (const std::string& fields : {filled, std::string("[]")}) {
      const auto plan = plan_of(fields, profile_with(c.policy));
      EXPECT_EQ(plan.ready(), c.ready) << c.name << " " << fields;
      // Exactly one reason is expected, so the policy failure may not be repeated for each
      // control.
      EXPECT_EQ(
          plan.human_reasons,
          c.ready ? std::vector<std::string>{} : std::vector<std::string>{std::string(kPolicyNotFailClosed)}
      ) << c.name;
    }
  }
  // The base profile is full of facts, yet none may be planned without a control to receive it.
  EXPECT_TRUE(plan_of("[]", profile_with()).fields.empty());
}

TEST(PlanHostedForm, ApprovedResumeIsHashedWhereItIsUploadedFrom) {
  // A folder of its own lets the test use a real file, a path that doesn't exist and a folder in
  // place of a file.
  testing::TempDir home("tovrin-plan-home");
  { std::ofstream(home / "cv.pdf", std::ios::binary) << "%PDF resume"; }
  // Must come before any path with "~" is expanded, so that "~/cv.pdf" leads to the file just
  // written. Asserted, because the cases below mean nothing if HOME still points elsewhere.
  ASSERT_EQ(::setenv("HOME", home.path().c_str(), 1), 0);
  // Taken over the very bytes written above. The file is opened in binary mode and its stream is
  // closed by the inner block, so the content is complete on disk before it is hashed.
  const std::string hash = crypto::sha256_hex("%PDF resume");
  std::string upper = hash;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, and char may be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string absolute = (home / "cv.pdf").string();
  // The approved hash is compared without regard to case or surrounding spaces, unlike the policy
  // text. A different hash means the file has changed; a missing file, a folder or an empty path
  // means it can't be read. The two reasons are kept apart. With no approved hash even a missing
  // file raises nothing.
  struct Case {
    std::string path;
    std::string approved;
    std::vector<std::string> reasons;
  } cases[] = {
      {absolute, hash, {}},
      {absolute, " " + upper + " ", {}},
      {"~/cv.pdf", hash, {}},
      {absolute, crypto::sha256_hex("other"), {std::string(kResumeChanged)}},
      {(home / "moved.pdf").string(), hash, {std::string(kResumeUnreadable)}},
      {home.path().string(), hash, {std::string(kResumeUnreadable)}},  // a folder
      {"", hash, {std::string(kResumeUnreadable)}},
      {(home / "moved.pdf").string(), "", {}},  // nothing approved: nothing read
  };
  for (const auto& c : cases) {
    // Built as a JSON value and then serialised, so that characters in the temporary path are
    // escaped; splicing the path into a raw string would not do that.
    json::Value extra = {{"resumePath", c.path}, {"approvedResumeSha256", c.approved}};
    // No control is given, so the resume is checked even when the form has no box for it and each
    // reason can come only from the file.
    const auto plan = plan_of("[]", profile_with(json::to_json(extra)));
    EXPECT_EQ(plan.human_reasons, c.reasons) << c.path << " " << c.approved;
  }
  // Only a "~" that stands alone or is followed by a slash at the start means the home folder.
  // Another user's home, "~other", and a "~" further along the path are left as they are.
  EXPECT_EQ(expand_home("~"), home.path());
  EXPECT_EQ(expand_home("~other/cv.pdf"), "~other/cv.pdf");
  EXPECT_EQ(expand_home("cv/~"), "cv/~");
}

// Compares the whole text, so a renamed, reordered or dropped key fails the test. Empty lists are
// written as [] and "ready" is written too, although it follows from the other members.
TEST(PlanHostedForm, JsonFormKeepsItsKeyOrder) {
  const auto plan = plan_of(
      R"([{"name":"first_name","label":"First name","required":true,"selector":"#fn"},
      {"name":"q","label":"Name pronunciation","required":true}])",
      profile_with(R"({"fullName":"Zo\u00eb \"Z\" King"})")
  );
  EXPECT_EQ(
      json::to_text(plan),
      "{\"targetId\":\"t-1\",\"provider\":\"generic_hosted\",\"authoritativeUrl\":\"https://jobs.example/1\","
      "\"fields\":[{\"name\":\"first_name\",\"selector\":\"#fn\",\"value\":\"Zo\u00eb\",\"required\":true,"
      "\"kind\":\"text\"}],\"unknownRequiredFields\":[\"Name pronunciation\"],\"humanReasons\":[],"
      "\"ready\":false}"
  );
}

}  // namespace
}  // namespace tovrin::sidecar::application_engine

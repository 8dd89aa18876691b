#pragma once
// LinkedIn's job pages as the control program reads them, on a fixture site
// the browser reaches as www.linkedin.com. Jobs by id:
//
//   1001  Easy Apply in three steps (contact, "Review", then "Submit
//         application" with a checked "Follow" box); the submit posts
//         "/record/submit" with the box's state, closes the dialog, moves
//         to ".../post-apply/" and confirms
//   1002  a first step whose "Next" does not advance
//   1003  thirteen steps, each with "Next"
//   1004  two Easy Apply links
//   1005  a closed listing that still shows Easy Apply
//   1006  "Apply" through "/safety/go" to the employer's form on
//         boards.greenhouse.io ("/acme/jobs/1006", installed by
//         install_employer_form)
//   1007  one step whose "Continue" closes the dialog onto a confirmation
//         at a new address
//   1010  a job page whose only form is no application action
//   1011  LinkedIn's classic dialog: contact info (an e-mail select on
//         "Select an option"), resume cards with an upload, additional
//         questions (one no profile answers), a review with the Follow box
//         ticked; step buttons named "Continue to next step" / "Review your
//         application" showing "Next" / "Review"; the sent dialog reads
//         "Application sent"
//   1012  the newer dialog: doubled labels, resume cards without an upload
//         (the approved "resume.pdf" among them, an older one chosen),
//         legend-less radio groups of cards, a Yes/No as two boxes, a
//         Follow box drawn as a checkbox role
//   1013  the newer dialog without the approved resume among its cards
//   1014  the classic dialog whose Follow box ticks itself again
//   1015  "Apply on company website" opening the safety notice, whose
//         "Continue applying" opens a new tab on boards.greenhouse.io
//   1016  "Apply" named "... on company website", the notice's "Continue
//         applying" a link through "/safety/go" to jobs.lever.co
//   1017  "Apply on company website" whose notice's "Continue applying"
//         opens nothing
// Each dialog posts what it holds to "/record/submit" as {"job", "values"}.
//   1099  redirects to "/login" (signed out)
// "/jobs-tracker/" lists tracked jobs once its "Applied" label is clicked.

#include "harness/fixture_site.h"

namespace tovrin::control::testing {

void install_linkedin_site(tovrin::testing::FixtureSite& site);

// A page script, `(dialog) => values`: what each answer of a dialog of jobs
// 1011-1014 holds, keyed as they post it.
extern const char* const kDialogValues;

// The employer's form job 1006 leads to, and its confirmation page.
void install_employer_form(tovrin::testing::FixtureSite& greenhouse);

// The employer's Lever form job 1016 leads to.
void install_employer_lever_form(tovrin::testing::FixtureSite& lever);

// A form the planner fills from a profile with a full name and an e-mail
// address, posted to `action`; `extra` goes before its submit button.
std::string applicant_form(const std::string& action, const std::string& extra = "");

}  // namespace tovrin::control::testing

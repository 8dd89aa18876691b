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
//   1099  redirects to "/login" (signed out)
// "/jobs-tracker/" lists tracked jobs once its "Applied" label is clicked.

#include "harness/fixture_site.h"

namespace tovrin::control::testing {

void install_linkedin_site(tovrin::testing::FixtureSite& site);

// The employer's form job 1006 leads to, and its confirmation page.
void install_employer_form(tovrin::testing::FixtureSite& greenhouse);

// A form the planner fills from a profile with a full name and an e-mail
// address, posted to `action`; `extra` goes before its submit button.
std::string applicant_form(const std::string& action, const std::string& extra = "");

}  // namespace tovrin::control::testing

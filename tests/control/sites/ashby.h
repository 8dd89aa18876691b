#pragma once
// Ashby's application pages as "jobs.ashbyhq.com" serves them: a posting
// whose "Apply for this Job" opens "/application", and the application form
// its script draws. Every question is an ".ashby-application-form-field-entry"
// titled by its ".ashby-application-form-question-title" (a "_required_"
// class marks a required one; the inputs carry no required flag); yes/no
// questions are two buttons with aria-pressed beside a hidden checkbox that
// only "Yes" ticks; a multiple choice is a fieldset of checkboxes, each
// named for itself ("<question>-labeled-checkbox-N"); the location is a
// search that keeps its text only once a suggestion is chosen. Any resume
// upload starts "Autofill from resume" where the form offers it: after
// `parse_delay_ms` the form is drawn again from what the resume says, and
// what was typed or chosen meanwhile is gone. A sent application replaces
// the form, on the same address, with ".ashby-application-form-success-container"
// in the company's own words.

#include <string>

namespace tovrin::control::testing {

// The application page; `send_to` is where its script posts the values.
std::string ashby_application_page(const std::string& send_to, bool autofill, int parse_delay_ms);

// The posting, with its link to `application`.
std::string ashby_posting_page(const std::string& application);

// What the success container says: no confirmation phrase of any list.
extern const char* const kAshbySuccessText;

// The form's values as it sends them, read from the document the way
// kReadFormValues does for the other boards: the body of a page script
// `(container) => {name: [values]}`.
extern const char* const kReadAshbyValues;

}  // namespace tovrin::control::testing

#pragma once
// The candidate context of a live session: what the answer engine is told
// about the person it answers for, so a "Tell me about a time..." is answered
// from their own history instead of being invented. Built by the desktop for
// each session from the workspace and handed to the reasoner as an
// owner-only file (runtime_launch.h), never on a command line.
//
// Sources, most relevant first, so the bound cuts the least useful: the
// interview (company, role, stage, notes), the verified profile (name,
// headline, target roles, years, skills, work authorisation, highlights),
// the linked job's description, then the approved resume's text. At most
// kMaxCandidateContextCharacters in all.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/decode.h"
#include "common/json/value.h"
#include "common/result.h"
#include "records/types.h"

namespace tovrin::repository {
class Repository;
}

namespace tovrin::runtime {

// What the builder reads; every part may be missing.
struct CandidateContextSources {
  json::Value profile;        // the verified profile's metadata; null without a profile
  std::string profile_title;  // its record's title: the name when the metadata has none
  std::optional<records::Interview> interview;
  std::string job_description;          // the linked job's, "" without one
  std::vector<std::string> skills;      // from the documents, in order, no repeats
  std::vector<std::string> highlights;  // achievements, projects, experience blocks
  std::string resume_text;              // the approved resume's text
};

// The context text; empty when no source holds anything.
std::string build_candidate_context(const CandidateContextSources& sources);

// What a session will use, as the page previews it. Keys in this order.
struct CandidateContextPreview {
  bool enabled = true;                // off for this interview: nothing is sent
  std::string text;                   // what the reasoner is given; "" when off
  std::vector<std::string> sources;   // "Verified profile", "Resume: cv.pdf", ...
  std::vector<std::string> notes;     // what could not be used and why
  std::optional<std::string> job_id;  // jobId: the job posting used; null without one
  bool job_chosen = false;            // jobChosen: the user chose it (or none), not the match
  // The resume's note among them, which a session's start says too; not
  // part of the preview's JSON.
  std::optional<std::string> resume_note{};
};
const json::StructSpec<CandidateContextPreview>& json_struct(json::Tag<CandidateContextPreview>);

// Reads the workspace: the current profile (the first candidate_profile
// record), its approved resume (the profile's resumePath, else the record's
// reference; the matching document record adds keywords and achievements),
// the CV blueprints' and job preferences' skills, the interview with
// `interview_id` and the job it is for: the first application target or
// application whose company (title) and role (subtitle) match the
// interview's in match-text form, unless the user chose one (`job_choice`:
// a record id, or "" for none). A resume that cannot be read, an interview
// no longer there, or no job posting for it is a note, not a failure.
// `enabled` false: nothing is read and the preview is empty.
// The resume is read once, by the helper program in `program_dir`
// (read_document_text): a file it cannot read in time is a note too.
Result<CandidateContextPreview> load_candidate_context(
    repository::Repository& repository, const std::optional<std::string>& interview_id, bool enabled,
    const std::filesystem::path& program_dir, const std::optional<std::string>& job_choice = std::nullopt
);

}  // namespace tovrin::runtime

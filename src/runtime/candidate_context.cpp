#include "runtime/candidate_context.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "common/text.h"
#include "records/record_kinds.h"
#include "repository/interviews.h"
#include "repository/repository.h"
#include "repository/workspace_records.h"
#include "rules/match_text.h"
#include "runtime/document_text.h"
#include "runtime/limits.h"

namespace tovrin::runtime {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kStageLabels = {{
    {"screening", "Screening"},
    {"technical", "Technical"},
    {"system-design", "System design"},
    {"managerial", "Managerial"},
    {"hr", "HR"},
    {"assessment", "Assessment"},
    {"other", "Other"},
}};

std::string stage_label(std::string_view stage) {
  for (const auto& [value, label] : kStageLabels)
    if (value == stage) return std::string(label);
  return std::string(stage);
}

std::string trimmed(const json::Value& object, std::string_view key) {
  return text::trim_copy(json::string_or_empty(object, key));
}

// The texts of a list member, trimmed, blanks left out.
std::vector<std::string> texts(const json::Value& object, std::string_view key) {
  std::vector<std::string> out;
  if (!object.is_object()) return out;
  const auto found = object.find(std::string(key));
  if (found == object.end()) return out;
  if (found->is_string()) {
    // "lines" fields may be stored as one text.
    for (std::string_view rest = found->get_ref<const std::string&>(); !rest.empty();) {
      const std::size_t end = rest.find('\n');
      const std::string line = text::trim_copy(rest.substr(0, end));
      if (!line.empty()) out.push_back(line);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return out;
  }
  if (!found->is_array()) return out;
  for (const json::Value& item : *found)
    if (item.is_string() && !text::is_blank(item.get_ref<const std::string&>()))
      out.push_back(text::trim_copy(item.get_ref<const std::string&>()));
  return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

void add_unique(std::vector<std::string>& into, const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    const std::string key = text::to_lower(item);
    const bool seen =
        std::any_of(into.begin(), into.end(), [&](const std::string& have) { return text::to_lower(have) == key; });
    if (!seen) into.push_back(item);
  }
}

// "Label: value" when the value is not blank.
void line(std::string& out, std::string_view label, std::string_view value) {
  const std::string_view v = text::trim(value);
  if (v.empty()) return;
  out += label;
  out += ": ";
  out += v;
  out += '\n';
}

void section(std::string& out, std::string_view heading, const std::string& body) {
  if (body.empty()) return;
  if (!out.empty()) out += '\n';
  out += heading;
  out += '\n';
  out += body;
  if (!body.ends_with('\n')) out += '\n';
}

std::string cut(std::string_view text, std::size_t characters) {
  return std::string(text::take_code_points(text, characters));
}

std::string interview_part(const records::Interview& interview) {
  std::string out;
  line(out, "Company", interview.company);
  line(out, "Role", interview.role);
  line(out, "Stage", stage_label(interview.stage));
  line(out, "Notes", cut(text::trim(interview.notes), kMaxContextNotesCharacters));
  return out;
}

std::string profile_part(const CandidateContextSources& s) {
  const json::Value& p = s.profile;
  std::string out;
  std::string name = trimmed(p, "fullName");
  if (name.empty()) name = text::trim_copy(s.profile_title);
  line(out, "Name", name);
  std::vector<std::string> headline;
  for (const char* key : {"currentEmployer", "currentLocation"})
    if (std::string v = trimmed(p, key); !v.empty()) headline.push_back(std::move(v));
  if (std::string years = trimmed(p, "totalYears"); !years.empty()) headline.push_back(years + " of experience");
  line(out, "Headline", joined(headline, "; "));
  line(out, "Target roles", joined(texts(p, "roleTargets"), ", "));
  line(out, "Seniority", joined(texts(p, "seniorityTargets"), ", "));
  std::vector<std::string> years;
  for (const auto& [key, label] : std::array<std::pair<const char*, const char*>, 5>{
           {{"professionalExperienceRange", "professional"},
            {"directlyRelevantYears", "directly relevant"},
            {"backendYears", "backend"},
            {"platformCloudYears", "platform / cloud"},
            {"sreDevopsYears", "SRE / DevOps"}}})
    if (std::string v = trimmed(p, key); !v.empty()) years.push_back(std::string(label) + " " + v);
  line(out, "Experience", joined(years, "; "));
  std::vector<std::string> skills;
  if (std::string own = trimmed(p, "technicalSkillsSummary"); !own.empty()) skills.push_back(own);
  add_unique(skills, s.skills);
  line(out, "Skills", joined(skills, ", "));
  std::vector<std::string> authorisation = texts(p, "workAuthorizations");
  if (std::string basis = trimmed(p, "indiaWorkAuthorizationBasisExpiry"); !basis.empty())
    authorisation.push_back(basis);
  line(out, "Work authorisation", joined(authorisation, "; "));
  line(out, "Languages", joined(texts(p, "languages"), "; "));
  std::vector<std::string> highlights;
  for (const char* key : {"fullStackExperienceSummary", "clientFacingConsultingSummary"})
    if (std::string v = trimmed(p, key); !v.empty()) highlights.push_back(std::move(v));
  add_unique(highlights, s.highlights);
  if (!highlights.empty()) {
    out += "Highlights:\n";
    for (const std::string& h : highlights) out += "- " + h + "\n";
  }
  return out;
}

const records::WorkspaceRecord* first_of(
    const std::vector<records::WorkspaceRecord>& records, std::string_view subtype
) {
  for (const records::WorkspaceRecord& r : records)
    if (json::string_or_empty(r.metadata, "subtype") == subtype) return &r;
  return nullptr;
}

// The job the interview is for: a target or application of the same
// company and role, in the repository's order (latest first).
const records::WorkspaceRecord* linked_job(
    const std::vector<records::WorkspaceRecord>& jobs, const records::Interview& interview
) {
  const std::string company = rules::normalize_match_text(interview.company);
  const std::string role = rules::normalize_match_text(interview.role);
  if (company.empty() || role.empty()) return nullptr;
  for (const records::WorkspaceRecord& job : jobs) {
    const std::string job_company =
        rules::normalize_match_text(job.title.empty() ? json::string_or_empty(job.metadata, "company") : job.title);
    if (job_company == company && rules::normalize_match_text(job.subtitle) == role && !text::is_blank(job.notes))
      return &job;
  }
  return nullptr;
}

}  // namespace

const json::StructSpec<CandidateContextPreview>& json_struct(json::Tag<CandidateContextPreview>) {
  using T = CandidateContextPreview;
  static const json::StructSpec<T> spec(
      "CandidateContextPreview",
      {
          json::field<&T::enabled>("enabled"),
          json::field<&T::text>("text"),
          json::field<&T::sources>("sources"),
          json::field<&T::notes>("notes"),
          json::field<&T::job_id>("jobId"),
          json::field<&T::job_chosen>("jobChosen"),
      }
  );
  return spec;
}

std::string build_candidate_context(const CandidateContextSources& sources) {
  std::string out;
  if (sources.interview) section(out, "Interview", interview_part(*sources.interview));
  if (sources.profile.is_object() || !sources.skills.empty() || !sources.highlights.empty())
    section(out, "Candidate", profile_part(sources));
  section(out, "Job description", cut(text::trim(sources.job_description), kMaxJobDescriptionCharacters));
  section(out, "Resume", std::string(text::trim(sources.resume_text)));
  return cut(out, kMaxCandidateContextCharacters);
}

Result<CandidateContextPreview> load_candidate_context(
    repository::Repository& repository, const std::optional<std::string>& interview_id, bool enabled,
    const std::filesystem::path& program_dir, const std::optional<std::string>& job_choice
) {
  CandidateContextPreview preview;
  preview.enabled = enabled;
  if (!enabled) return preview;
  namespace kind = records::record_kind;
  CandidateContextSources sources;

  if (interview_id) {
    const auto interviews = TRY(repository::load_interviews(repository));
    const auto found = std::find_if(interviews.begin(), interviews.end(), [&](const records::Interview& i) {
      return i.id == *interview_id;
    });
    if (found == interviews.end()) {
      preview.notes.emplace_back("The interview is no longer in the workspace");
    } else {
      sources.interview = *found;
      preview.sources.push_back(
          "Interview: " + (found->company.empty() ? found->title : found->company) +
          (found->role.empty() ? "" : " — " + found->role)
      );
      preview.job_chosen = job_choice.has_value();
      std::optional<records::WorkspaceRecord> job;
      for (std::string_view job_kind : {kind::application_target, kind::application}) {
        if (job_choice && job_choice->empty()) break;
        const auto jobs = TRY(repository::load_records_by_kind(repository, job_kind));
        const records::WorkspaceRecord* found_job = nullptr;
        if (job_choice) {
          const auto chosen = std::find_if(jobs.begin(), jobs.end(), [&](const records::WorkspaceRecord& r) {
            return r.id == *job_choice;
          });
          if (chosen != jobs.end()) found_job = &*chosen;
        } else {
          found_job = linked_job(jobs, *found);
        }
        if (found_job) {
          job = *found_job;
          break;
        }
      }
      if (job) {
        preview.job_id = job->id;
        const std::string name = job->title + (job->subtitle.empty() ? "" : " — " + job->subtitle);
        if (text::is_blank(job->notes)) {
          preview.notes.push_back("The job posting " + name + " has no description");
        } else {
          sources.job_description = job->notes;
          preview.sources.push_back("Job description: " + job->title + " — " + job->subtitle);
        }
      } else if (job_choice && !job_choice->empty()) {
        preview.notes.emplace_back("The chosen job posting is no longer in the workspace");
      } else {
        preview.notes.emplace_back("No job posting is linked to this interview");
      }
    }
  }

  const auto profiles = TRY(repository::load_records_by_kind(repository, kind::candidate_profile));
  const auto documents = TRY(repository::load_records_by_kind(repository, kind::document));
  std::string resume_path;
  if (!profiles.empty()) {
    sources.profile = profiles.front().metadata;
    sources.profile_title = profiles.front().title;
    preview.sources.emplace_back("Verified profile");
    resume_path = trimmed(sources.profile, "resumePath");
    if (resume_path.empty()) resume_path = text::trim_copy(profiles.front().reference);
  }
  for (std::string_view subtype : {"cv_blueprint", "targeting_preferences"})
    if (const records::WorkspaceRecord* r = first_of(documents, subtype))
      add_unique(sources.skills, texts(r->metadata, "skills"));
  if (!resume_path.empty()) {
    for (const records::WorkspaceRecord& doc : documents) {
      if (doc.reference != resume_path) continue;
      add_unique(sources.skills, texts(doc.metadata, "keywords"));
      add_unique(sources.highlights, texts(doc.metadata, "achievements"));
      add_unique(sources.highlights, texts(doc.metadata, "projects"));
      break;
    }
    const std::string name = text::to_valid_utf8(std::filesystem::path(resume_path).filename().string());
    Result<std::string> resume = read_document_text(program_dir, resume_path, kMaxCandidateContextCharacters);
    if (!resume) {
      preview.resume_note = "Resume " + name + " not used: " + resume.error();
    } else if (text::is_blank(*resume)) {
      preview.resume_note = "Resume " + name + " not used: it holds no text";
    } else {
      sources.resume_text = std::move(*resume);
      preview.sources.push_back("Resume: " + name);
    }
    if (preview.resume_note) preview.notes.push_back(*preview.resume_note);
  } else if (!profiles.empty()) {
    preview.notes.emplace_back("No approved resume is chosen in the candidate profile");
  }
  if (profiles.empty()) preview.notes.emplace_back("No verified candidate profile is saved");
  preview.text = build_candidate_context(sources);
  return preview;
}

}  // namespace tovrin::runtime

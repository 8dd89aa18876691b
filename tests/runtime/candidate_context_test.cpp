// The candidate context of a live session: a resume's text from a real PDF
// and a real DOCX made here, the order and bound of the context, and what
// the workspace gives it (profile, resume, interview, the linked job).
#include "runtime/candidate_context.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>

#include "common/json/reader.h"
#include "common/text.h"
#include "harness/hostile_documents.h"
#include "harness/memory_secret_store.h"
#include "harness/temp_dir.h"
#include "repository/interviews.h"
#include "repository/repository.h"
#include "repository/workspace_records.h"
#include "runtime/document_text.h"
#include "runtime/limits.h"

namespace tovrin::runtime {
namespace {

namespace fs = std::filesystem;
using Json = json::Value;
using testing::inflating_pdf;
using testing::many_pages_pdf;
using testing::utf16;

// The folder of the built tovrin-document-text, as the desktop's own.
const fs::path kReaderDir = TOVRIN_DOCUMENT_READER_DIR;

// A one-page PDF whose page shows `lines` in Helvetica, with a correct
// cross-reference table, written out by hand.
std::string tiny_pdf(const std::vector<std::string>& lines) {
  std::string content = "BT /F1 12 Tf 72 720 Td 14 TL\n";
  for (const std::string& line : lines) content += "(" + line + ") Tj T*\n";
  content += "ET\n";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  return testing::pdf_of_objects(objects);
}

std::string error_of(const Result<std::string>& result) { return result ? "" : result.error(); }

// A DOCX holding `document_xml` as its main part.
void write_docx(const fs::path& path, const std::string& document_xml) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  const std::string types =
      R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
  for (const auto& [name, text] : {std::pair{"[Content_Types].xml", &types}, {"word/document.xml", &document_xml}}) {
    zip_source_t* source = zip_source_buffer(archive, text->data(), text->size(), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(archive, name, source, ZIP_FL_OVERWRITE), 0);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

void write_file(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

const std::string kDocumentXml =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
    R"(<w:p><w:r><w:t>Staff engineer, </w:t></w:r><w:r><w:t xml:space="preserve">Acme &amp; Co</w:t></w:r></w:p>)"
    R"(<w:p><w:r><w:t>Cut p99 latency</w:t><w:tab/><w:t>40&#37; &lt;2019&gt; caf&#xE9;</w:t></w:r></w:p>)"
    R"(<w:p><w:r><w:instrText>NOT TEXT</w:instrText><w:t>Line</w:t><w:br/><w:t>break</w:t></w:r></w:p>)"
    R"(</w:body></w:document>)";

TEST(DocumentText, EachFormatGivesItsText) {
  testing::TempDir dir{"tovrin-resume"};
  write_file(dir / "resume.pdf", tiny_pdf({"Led the payments migration", "Kubernetes since 2017"}));
  write_docx(dir / "Resume.DOCX", kDocumentXml);
  write_file(dir / "resume.txt", "Plain \xff resume\n");
  write_file(dir / "resume", "No extension");
  write_file(dir / "resume.doc", "old binary");
  write_file(dir / "broken.pdf", "%PDF-1.4\nnot really");
  write_file(dir / "broken.docx", "PK\x03\x04 not really");
  write_docx(dir / "empty.docx", "");
  fs::create_directories(dir / "folder.txt");
  { std::ofstream big(dir / "huge.pdf", std::ios::binary); }
  fs::resize_file(dir / "huge.pdf", kMaxResumeFileBytes + 1);

  struct Case {
    const char* file;
    std::vector<std::string> contains;  // for a text
    std::string error;                  // for a failure
  } cases[] = {
      {"resume.pdf", {"Led the payments migration", "Kubernetes since 2017"}, ""},
      {"Resume.DOCX",
       {"Staff engineer, Acme & Co\n", "Cut p99 latency\t40% <2019> caf\xC3\xA9\n", "Line\nbreak\n"},
       ""},
      // No UTF-8 sequence at all: a Latin-1 file.
      {"resume.txt", {"Plain \xC3\xBF resume\n"}, ""},
      {"resume", {"No extension"}, ""},
      {"resume.doc", {}, "Unsupported resume format .doc; use PDF, DOCX or plain text"},
      {"broken.pdf", {}, "The PDF resume could not be read"},
      {"broken.docx", {}, "The Word resume is not a DOCX file"},
      {"huge.pdf", {}, "The resume is larger than 20 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Result<std::string> got = document_text(dir / c.file);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    for (const std::string& part : c.contains) EXPECT_NE(got->find(part), std::string::npos) << *got;
  }
  EXPECT_EQ(document_text(dir / "Resume.DOCX")->find("NOT TEXT"), std::string::npos);
  EXPECT_FALSE(document_text(dir / "missing.pdf"));
  EXPECT_FALSE(document_text(dir / "folder.txt"));
  EXPECT_EQ(document_text(dir / "empty.docx").value_or("unread"), "");
}

// A text resume as the editors people use write it: each encoding read as
// its text, and a file that is no text refused rather than passed on as
// noise.
TEST(DocumentText, TextFilesAreReadInTheirEncodingOrRefused) {
  const std::string refused = "The text resume does not hold readable text";
  std::string binary;
  for (int round = 0; round < 8; ++round)
    for (int byte = 0; byte < 256; ++byte) binary += static_cast<char>((byte * 37 + round) & 0xFF);
  std::string replacements;
  for (int i = 0; i < 50; ++i) replacements += "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string bytes;
    std::string text;  // "" with an error
    std::string error;
  } cases[] = {
      {"UTF-8", "Ada \xC3\xA9\n", "Ada \xC3\xA9\n", ""},
      {"UTF-8 with its mark",
       "\xEF\xBB\xBF"
       "caf\xC3\xA9",
       "caf\xC3\xA9", ""},
      {"UTF-16 LE (Notepad's Unicode)", utf16(u"Ada \u00E9\r\nSRE", true, true), "Ada \xC3\xA9\r\nSRE", ""},
      {"UTF-16 BE", utf16(u"Ada \u00E9", false, true), "Ada \xC3\xA9", ""},
      {"UTF-16 LE without its mark", utf16(u"Staff engineer at Initech", true, false), "Staff engineer at Initech", ""},
      {"UTF-16, a pair and a lone surrogate", utf16(u"Shipped it \xD83D\xDE00 and one stray \xDC00 unit", true, true),
       "Shipped it \xF0\x9F\x98\x80 and one stray \xEF\xBF\xBD unit", ""},
      {"Latin-1 with Windows quotes", "Jos\xE9 M\xFCller \x93lead\x94",
       "Jos\xC3\xA9 M\xC3\xBCller \xE2\x80\x9Clead\xE2\x80\x9D", ""},
      {"UTF-8 with one stray byte", "R\xC3\xA9sum\xC3\xA9 of a na\xC3\xAFve \xFF engineer at the caf\xC3\xA9",
       "R\xC3\xA9sum\xC3\xA9 of a na\xC3\xAFve \xEF\xBF\xBD engineer at the caf\xC3\xA9", ""},
      {"a binary file named .txt", binary, "", refused},
      {"mostly NULs", std::string(400, '\0') + "Ada", "", refused},
      {"mostly replacement characters", replacements + "Ada", "", refused},
      {"nothing", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::string> got = plain_text(c.bytes);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.text);
    }
  }
}

// What a crafted or merely huge file costs is the reader's: it is stopped
// in seconds and said in one plain note, and a long document gives the
// characters a context keeps from its first pages, not all of it.
TEST(DocumentReader, HostileFilesEndTheReaderWithANote) {
  testing::TempDir dir{"tovrin-hostile"};
  write_file(dir / "inflating.pdf", inflating_pdf(32u << 20));
  write_file(dir / "pages.pdf", many_pages_pdf(10'000));
  write_file(dir / "notepad.txt", utf16(u"Ada Lovelace\r\nStaff SRE", true, true));
  std::string binary;
  for (int byte = 0; byte < 4096; ++byte) binary += static_cast<char>((byte * 131) & 0xFF);
  write_file(dir / "photo.txt", binary);
  write_file(dir / "broken.pdf", "%PDF-1.4\nnot really");

  const Result<std::string> inflating = read_document_text(kReaderDir, dir / "inflating.pdf", 12'000);
  ASSERT_FALSE(inflating);
  EXPECT_TRUE(
      inflating.error() == "it took too long to read" || inflating.error() == "it needs more memory than a resume does"
  ) << inflating.error();

  const Result<std::string> pages = read_document_text(kReaderDir, dir / "pages.pdf", 12'000);
  ASSERT_TRUE(pages) << pages.error();
  EXPECT_EQ(text::code_point_count(*pages), 12'000u);
  EXPECT_TRUE(pages->starts_with("Dense page of resume text")) << pages->substr(0, 80);

  EXPECT_EQ(read_document_text(kReaderDir, dir / "notepad.txt", 12'000).value_or(""), "Ada Lovelace\r\nStaff SRE");
  EXPECT_EQ(
      error_of(read_document_text(kReaderDir, dir / "photo.txt", 12'000)), "The text resume does not hold readable text"
  );
  // The reader's own messages pass as they are.
  EXPECT_EQ(error_of(read_document_text(kReaderDir, dir / "broken.pdf", 12'000)), "The PDF resume could not be read");
  EXPECT_EQ(read_document_text(kReaderDir, dir / "notepad.txt", 3).value_or(""), "Ada");
  const std::string missing = error_of(read_document_text(dir / "no-reader-here", dir / "notepad.txt", 12'000));
  EXPECT_TRUE(missing.starts_with("it could not be read (Could not start resume reader: ")) << missing;
}

records::Interview interview_of(std::string company, std::string role, std::string notes) {
  records::Interview interview;
  interview.company = std::move(company);
  interview.role = std::move(role);
  interview.stage = "system-design";
  interview.notes = std::move(notes);
  return interview;
}

std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(CandidateContextText, MostRelevantFirstAndBounded) {
  CandidateContextSources sources;
  sources.interview = interview_of("Acme", "Staff SRE", "Panel: two engineers. Focus on incidents.");
  sources.profile = {
      {"fullName", "Ada Lovelace"},
      {"currentEmployer", "Initech"},
      {"currentLocation", "Pune"},
      {"totalYears", "9 years"},
      {"roleTargets", {"Staff SRE", "Platform lead"}},
      {"backendYears", "6"},
      {"workAuthorizations", {"India citizen", "US H-1B transfer"}},
      {"fullStackExperienceSummary", "Built the billing platform end to end."}};
  sources.skills = {"Kubernetes", "kubernetes", "Go"};
  sources.highlights = {"Cut p99 latency 40%"};
  sources.job_description = std::string(kMaxJobDescriptionCharacters + 500, 'j');
  // Long enough that the bound must cut, with characters of two bytes.
  for (int i = 0; i < 3000; ++i) sources.resume_text += "é resume line\n";

  const std::string text = build_candidate_context(sources);
  EXPECT_EQ(characters(text), kMaxCandidateContextCharacters);
  const std::string head =
      "Interview\nCompany: Acme\nRole: Staff SRE\nStage: System design\n"
      "Notes: Panel: two engineers. Focus on incidents.\n\n"
      "Candidate\nName: Ada Lovelace\nHeadline: Initech; Pune; 9 years of experience\n"
      "Target roles: Staff SRE, Platform lead\nExperience: backend 6\nSkills: Kubernetes, Go\n"
      "Work authorisation: India citizen; US H-1B transfer\n"
      "Highlights:\n- Built the billing platform end to end.\n- Cut p99 latency 40%\n\n"
      "Job description\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // The job's description is cut to its share; the resume takes the rest.
  EXPECT_NE(
      text.find(std::string(kMaxJobDescriptionCharacters, 'j') + "\n\nResume\né resume line\n"), std::string::npos
  );
  EXPECT_EQ(text.find(std::string(kMaxJobDescriptionCharacters + 1, 'j')), std::string::npos);

  EXPECT_EQ(build_candidate_context({}), "");
  CandidateContextSources only_name;
  only_name.profile = Json::object();
  only_name.profile_title = "Grace Hopper";
  EXPECT_EQ(build_candidate_context(only_name), "Candidate\nName: Grace Hopper\n");
}

class CandidateContextLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = repository::open_repository(dir / "data", store);
    ASSERT_TRUE(opened) << opened.error();
    repo = std::move(*opened);
  }
  void save(
      std::string kind, std::string title, std::string subtitle, std::string reference, Json metadata,
      std::string notes = ""
  ) {
    records::WorkspaceRecordInput input;
    input.kind = std::move(kind);
    input.title = std::move(title);
    input.subtitle = std::move(subtitle);
    input.status = "current";
    input.reference = std::move(reference);
    input.notes = std::move(notes);
    input.metadata = std::move(metadata);
    input.enabled = true;
    auto saved = repository::save_workspace_record(*repo, input);
    ASSERT_TRUE(saved) << saved.error();
  }
  std::string interview(std::string company, std::string role) {
    records::InterviewInput input{
        .id = std::nullopt,
        .title = "Loop",
        .company = std::move(company),
        .role = std::move(role),
        .stage = "technical",
        .starts_at = "2027-01-05T10:00:00Z",
        .timezone = "UTC",
        .duration_minutes = 45,
        .meeting_url = "",
        .status = "scheduled",
        .notes = "Ask about on-call",
        .assistance_permitted = true,
        .favorite = false};
    auto saved = repository::upsert_interview(*repo, input);
    EXPECT_TRUE(saved) << saved.error();
    return saved ? saved->id : "";
  }

  testing::TempDir dir{"tovrin-context"};
  std::shared_ptr<repository::MemorySecretStore> store = std::make_shared<repository::MemorySecretStore>();
  std::unique_ptr<repository::Repository> repo;
};

TEST_F(CandidateContextLoad, TheWorkspaceGivesProfileResumeInterviewAndJob) {
  const fs::path resume = dir / "Ada Resume.pdf";
  write_file(resume, tiny_pdf({"Led the payments migration at Initech"}));
  Json profile = json::parse(R"({
    "fullName": "Ada Lovelace", "primaryEmail": "ada@example.com", "phone": "+44 20 7946 0000",
    "currentEmployer": "", "currentLocation": "", "totalYears": "", "currentCompensation": "",
    "expectedCompensation": "", "noticePeriod": "", "earliestJoining": "", "foreignOnsitePolicy": "",
    "acceptableTimeOverlap": "", "resumePath": "", "coverLetterPath": "", "portfolioUrl": "",
    "linkedinUrl": "", "githubUrl": "", "roleTargets": ["Staff SRE"], "maxReviewedBatchSize": 10,
    "demographicFallbackPolicy": "decline"})")
                     .value();
  profile["resumePath"] = resume.string();
  save("candidate_profile", "Ada Lovelace", "Staff SRE", resume.string(), profile);
  save(
      "document", "Ada Resume", "resume · primary", resume.string(),
      {{"subtype", "file"}, {"keywords", {"Terraform"}}, {"achievements", {"Halved deploy time"}}}
  );
  save("document", "Blueprint", "", "Local CV blueprint", {{"subtype", "cv_blueprint"}, {"skills", {"Go", "SLOs"}}});
  // Another role at the company, then the interview's own job.
  save(
      "application_target", "Acme", "Data Engineer", "https://jobs.example/2", {{"lane", "direct_ats"}},
      "Build pipelines."
  );
  save(
      "application_target", "ACME", "staff sre", "https://jobs.example/1", {{"lane", "direct_ats"}},
      "Own reliability of the payments platform."
  );
  const std::string id = interview("Acme", "Staff SRE");

  auto preview = load_candidate_context(*repo, id, true, kReaderDir);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_TRUE(preview->enabled);
  EXPECT_EQ(
      preview->sources, (std::vector<std::string>{
                            "Interview: Acme — Staff SRE", "Job description: ACME — staff sre", "Verified profile",
                            "Resume: Ada Resume.pdf"})
  );
  EXPECT_TRUE(preview->notes.empty());
  for (const char* part :
       {"Company: Acme\nRole: Staff SRE\nStage: Technical\nNotes: Ask about on-call\n", "Name: Ada Lovelace\n",
        "Skills: Go, SLOs, Terraform\n", "- Halved deploy time\n",
        "Job description\nOwn reliability of the payments platform.\n",
        "Resume\nLed the payments migration at Initech"})
    EXPECT_NE(preview->text.find(part), std::string::npos) << part << "\n---\n" << preview->text;
  EXPECT_EQ(preview->text.find("Build pipelines"), std::string::npos);

  // Off for this interview: nothing is read and nothing is sent.
  auto off = load_candidate_context(*repo, id, false, kReaderDir);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(off->text, "");
  EXPECT_TRUE(off->sources.empty());

  // Without an interview: the candidate alone. A resume gone is a note.
  fs::remove(resume);
  auto alone = load_candidate_context(*repo, std::nullopt, true, kReaderDir);
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(alone->sources, std::vector<std::string>{"Verified profile"});
  ASSERT_EQ(alone->notes.size(), 1u);
  EXPECT_TRUE(alone->notes[0].starts_with("Resume Ada Resume.pdf not used: Could not read the resume: "))
      << alone->notes[0];
  EXPECT_EQ(alone->text.find("Interview\n"), std::string::npos);
  EXPECT_EQ(alone->text.rfind("Candidate\nName: Ada Lovelace\n", 0), 0u);

  auto gone = load_candidate_context(*repo, std::string("no-such-interview"), true, kReaderDir);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->notes.front(), "The interview is no longer in the workspace");

  // A resume that cannot be read in time: the rest of the context stands,
  // the note says why the resume is not in it, and says it once.
  write_file(resume, inflating_pdf(32u << 20));
  auto slow = load_candidate_context(*repo, std::nullopt, true, kReaderDir);
  ASSERT_TRUE(slow) << slow.error();
  ASSERT_EQ(slow->notes.size(), 1u);
  EXPECT_TRUE(
      slow->notes[0] == "Resume Ada Resume.pdf not used: it took too long to read" ||
      slow->notes[0] == "Resume Ada Resume.pdf not used: it needs more memory than a resume does"
  ) << slow->notes[0];
  EXPECT_EQ(slow->resume_note, slow->notes[0]);
  EXPECT_EQ(slow->text.rfind("Candidate\nName: Ada Lovelace\n", 0), 0u);
  EXPECT_EQ(slow->text.find("Resume\n"), std::string::npos);
}

TEST_F(CandidateContextLoad, AnEmptyWorkspaceSaysWhatIsMissing) {
  auto preview = load_candidate_context(*repo, std::nullopt, true, kReaderDir);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->text, "");
  EXPECT_EQ(preview->notes, std::vector<std::string>{"No verified candidate profile is saved"});
  EXPECT_EQ(
      json::to_text(*preview),
      R"({"enabled":true,"text":"","sources":[],"notes":["No verified candidate profile is saved"],)"
      R"("jobId":null,"jobChosen":false})"
  );
}

// The job behind an interview: the match by company and role unless the
// user chose one, or none; and the card is told when there is none.
TEST_F(CandidateContextLoad, TheChosenJobOutranksTheMatchAndNoJobIsSaid) {
  save("application_target", "Acme", "Staff SRE", "https://jobs.example/1", {{"lane", "direct_ats"}}, "Match text.");
  save("application", "Acme Corp", "Site Reliability", "https://jobs.example/2", Json::object(), "Chosen text.");
  save("application", "Blank", "Role", "https://jobs.example/3", Json::object(), "");
  const auto applications = repository::load_records_by_kind(*repo, "application");
  ASSERT_TRUE(applications);
  std::string chosen_id, blank_id;
  for (const records::WorkspaceRecord& r : *applications) (r.title == "Blank" ? blank_id : chosen_id) = r.id;
  const std::string matched = interview("Acme", "Staff SRE");
  const std::string unmatched = interview("Acme Corporation", "SRE");
  const std::string no_job = "No job posting is linked to this interview";

  struct Case {
    const char* name;
    std::string interview_id;
    std::optional<std::string> choice;
    std::string job_source;  // "" when no job's description is used
    std::optional<std::string> note;
    bool chosen;
  } cases[] = {
      {"the match", matched, std::nullopt, "Job description: Acme — Staff SRE", std::nullopt, false},
      {"no match is said", unmatched, std::nullopt, "", no_job, false},
      {"the chosen one over the match", matched, chosen_id, "Job description: Acme Corp — Site Reliability",
       std::nullopt, true},
      {"none chosen", matched, "", "", no_job, true},
      {"a chosen one gone", unmatched, "gone-job", "", "The chosen job posting is no longer in the workspace", true},
      {"a chosen one without a description", unmatched, blank_id, "", "The job posting Blank — Role has no description",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto preview = load_candidate_context(*repo, c.interview_id, true, kReaderDir, c.choice);
    ASSERT_TRUE(preview) << preview.error();
    const auto job_source = std::find_if(preview->sources.begin(), preview->sources.end(), [](const std::string& s) {
      return s.starts_with("Job description: ");
    });
    EXPECT_EQ(job_source == preview->sources.end() ? "" : *job_source, c.job_source);
    const auto note = std::find_if(preview->notes.begin(), preview->notes.end(), [](const std::string& n) {
      return n.find("job posting") != std::string::npos;
    });
    EXPECT_EQ(note == preview->notes.end() ? std::nullopt : std::optional<std::string>(*note), c.note);
    EXPECT_EQ(preview->job_chosen, c.chosen);
    EXPECT_EQ(
        preview->job_id.has_value(),
        !c.job_source.empty() || c.name == std::string("a chosen one without a description")
    );
  }
}

}  // namespace
}  // namespace tovrin::runtime

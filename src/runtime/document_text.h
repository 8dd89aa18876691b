#pragma once
// The plain text of a document the user chose as their resume: a PDF (read
// by Poppler), a Word document (DOCX: the paragraphs of its main part) or a
// plain text file. The text feeds the live answers' candidate context; it is
// never logged.
//
// The file is the user's own, named by their profile, and is only read:
// at most kMaxResumeFileBytes of it, and of a DOCX at most kMaxDocxPartBytes
// once inflated. Invalid UTF-8 is replaced, never passed on.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovrin::runtime {

// By the name's extension, in any case: ".pdf", ".docx", or ".txt", ".text",
// ".md" and no extension for plain text. Anything else (".doc", ".rtf", ...)
// is "Unsupported resume format {ext}; use PDF, DOCX or plain text".
Result<std::string> document_text(const std::filesystem::path& path);

// The text of the cover letter at `path` for a form's letter box, trimmed:
// "" when the path is blank, the file cannot be read as text (a scan, a
// missing file, another format) or the text is longer than
// kMaxCoverLetterTextBytes. The box is then left to the person; nothing is
// sent in the letter's place.
std::string cover_letter_text(std::string_view path);

// The parts, for tests and for text already in memory.
Result<std::string> pdf_text(std::string_view bytes);
Result<std::string> docx_text(std::string_view bytes);
// The text of WordprocessingML: <w:t> runs, a line break per paragraph,
// <w:tab/> and <w:br/>; the five named entities and numeric references.
std::string wordprocessing_text(std::string_view xml);

}  // namespace tovrin::runtime

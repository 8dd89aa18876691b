#pragma once
// The plain text of a document the user chose as their resume: a PDF (read
// by Poppler), a Word document (DOCX: the paragraphs of its main part) or a
// plain text file. The text feeds the live answers' candidate context; it is
// never logged.
//
// The file is the user's own, named by their profile, and is only read:
// at most kMaxResumeFileBytes of it, and of a DOCX at most kMaxDocxPartBytes
// once inflated. Invalid UTF-8 is replaced, never passed on. The desktop
// reads through the helper program (read_document_text), never in its own
// process.

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovrin::runtime {

// The helper program, beside the desktop, that reads a document the user
// chose: Poppler and libzip then work in a process of their own, which a
// crafted file can exhaust without touching the desktop.
inline constexpr std::string_view kDocumentReaderProgram = "tovrin-document-text";
// How the helper ends when it does not print the text: its message on
// standard error, or out of memory in our own code.
inline constexpr int kDocumentReaderRefused = 1;
inline constexpr int kDocumentReaderOutOfMemory = 3;

// The text of the document at `path`, at most `max_characters` of it, read
// by kDocumentReaderProgram from `program_dir` under the bounded runner:
// kDocumentReadSeconds of wall-clock time, and the helper itself holds to
// kDocumentReadCpuSeconds of processor time and
// kDocumentReadAddressSpaceBytes of memory. The failures are the reader's
// own (document_text's messages) or, said of the resume, "it took too long
// to read", "it needs more memory than a resume does" and "it could not be
// read ({how the reader ended})".
Result<std::string> read_document_text(
    const std::filesystem::path& program_dir, const std::filesystem::path& path, std::size_t max_characters
);

// In this process: by the name's extension, in any case: ".pdf", ".docx",
// or ".txt", ".text", ".md" and no extension for plain text. Anything else
// (".doc", ".rtf", ...) is "Unsupported resume format {ext}; use PDF, DOCX or
// plain text". At most `max_characters` of the text: a PDF is read page by
// page until they are full.
Result<std::string> document_text(
    const std::filesystem::path& path, std::size_t max_characters = std::numeric_limits<std::size_t>::max()
);

// The text of the cover letter at `path` for a form's letter box, trimmed:
// "" when the path is blank, the file cannot be read as text (a scan, a
// missing file, another format) or the text is longer than
// kMaxCoverLetterTextBytes. The box is then left to the person; nothing is
// sent in the letter's place. With `program_dir`, the letter is read by the
// helper program there (read_document_text).
std::string cover_letter_text(
    std::string_view path, const std::optional<std::filesystem::path>& program_dir = std::nullopt
);

// The parts, for tests and for text already in memory.
Result<std::string> pdf_text(
    std::string_view bytes, std::size_t max_characters = std::numeric_limits<std::size_t>::max()
);
Result<std::string> docx_text(
    std::string_view bytes, std::size_t max_characters = std::numeric_limits<std::size_t>::max()
);
// A text file's bytes as UTF-8: a byte order mark is honoured (UTF-8,
// UTF-16 in either order), UTF-16 without one is recognised by its zero
// bytes, valid UTF-8 is kept, and other bytes are read as Windows-1252
// (Latin-1) when they hold no UTF-8 sequence to speak of. What is then
// mostly control, NUL or replacement characters is refused: "The text
// resume does not hold readable text".
Result<std::string> plain_text(std::string_view bytes);
// The text of WordprocessingML: <w:t> runs, a line break per paragraph,
// <w:tab/> and <w:br/>; the five named entities and numeric references.
std::string wordprocessing_text(std::string_view xml);

}  // namespace tovrin::runtime

#include "runtime/document_text.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <zip.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>

#include "applications/limits.h"
#include "common/bounded_worker.h"
#include "common/text.h"
#include "runtime/limits.h"

namespace tovrin::runtime {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDocumentReaderLabel = "resume reader";
// How the runner's time-out message ends.
constexpr std::string_view kTimedOutEnding = "seconds and was stopped safely";
constexpr const char* kTookTooLong = "it took too long to read";

// Poppler reports a damaged file's details on standard error by default; the
// failure a caller sees is its own, and a resume's content stays out of logs.
void quiet_poppler(const std::string&, void*) {}

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

Result<std::string> read_bounded(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return fail("Could not read the resume: " + ec.message());
  if (size > kMaxResumeFileBytes)
    return fail("The resume is larger than " + std::to_string(kMaxResumeFileBytes / (1024 * 1024)) + " MiB");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("Could not read the resume: it cannot be opened");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

void append_utf8(std::string& out, std::uint32_t value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

// Appends the character of a numeric reference ("#65", "#x41") as UTF-8;
// anything that is no character is dropped.
void append_code_point(std::string& out, std::string_view reference) {
  std::uint32_t value = 0;
  const bool hex = reference.size() > 1 && (reference[1] == 'x' || reference[1] == 'X');
  const std::string_view digits = reference.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return;
  for (char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
  }
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return;
  append_utf8(out, value);
}

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

// UTF-16 as Notepad's "Unicode" writes it; a lone surrogate or an odd last
// byte is replaced.
std::string utf16_text(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](std::size_t at) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
    return little_endian ? (a | (b << 8)) : ((a << 8) | b);
  };
  std::size_t at = 0;
  for (; at + 1 < bytes.size(); at += 2) {
    const std::uint32_t first = unit(at);
    if (first >= 0xD800 && first <= 0xDBFF && at + 3 < bytes.size()) {
      const std::uint32_t second = unit(at + 2);
      if (second >= 0xDC00 && second <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
        at += 2;
        continue;
      }
    }
    append_utf8(out, first >= 0xD800 && first <= 0xDFFF ? kReplacementCharacter : first);
  }
  if (at < bytes.size()) append_utf8(out, kReplacementCharacter);
  return out;
}

// UTF-16 without its byte order mark: the high bytes of Latin text are
// zero, at odd offsets in little-endian order and even ones in big-endian.
std::optional<bool> utf16_without_mark(std::string_view bytes) {
  const std::size_t sample = std::min<std::size_t>(bytes.size(), 4096) & ~std::size_t{1};
  if (sample < 4) return std::nullopt;
  std::size_t zero_even = 0, zero_odd = 0;
  for (std::size_t i = 0; i < sample; ++i) (i % 2 == 0 ? zero_even : zero_odd) += bytes[i] == '\0';
  const std::size_t pairs = sample / 2;
  if (zero_odd * 10 >= pairs * 9 && zero_even * 10 < pairs) return true;
  if (zero_even * 10 >= pairs * 9 && zero_odd * 10 < pairs) return false;
  return std::nullopt;
}

// Windows-1252 above 0x7F: Latin-1 but for the typographic marks Windows
// puts in 0x80-0x9F (five positions it leaves undefined stay controls).
constexpr std::array<std::uint16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string latin1_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    append_utf8(out, byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : byte);
  }
  return out;
}

// Invalid UTF-8 that holds no valid sequence of two bytes or more was
// written in a Latin-1 code page; a UTF-8 file with a stray byte has many
// more good sequences than bad bytes, and keeps them.
bool reads_as_latin1(std::string_view bytes) {
  std::size_t good = 0, bad = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    const std::string_view sequence = bytes.substr(at, length);
    if (length > 0 && sequence.size() == length && text::is_valid_utf8(sequence)) {
      ++good;
      at += length;
    } else {
      ++bad;
      ++at;
    }
  }
  return bad > good;
}

// Text a person wrote holds few control characters and no replacement
// characters to speak of; a binary file named ".txt" holds mostly those.
bool readable_text(std::string_view utf8) {
  std::size_t characters = 0, noise = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    std::uint32_t value = lead;
    std::size_t length = 1;
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
      value = ((lead & 0x0F) << 12) | ((static_cast<unsigned char>(utf8[at + 1]) & 0x3F) << 6) |
              (static_cast<unsigned char>(utf8[at + 2]) & 0x3F);
    } else if (lead >= 0xC0) {
      length = 2;
      value = ((lead & 0x1F) << 6) | (static_cast<unsigned char>(utf8[at + 1]) & 0x3F);
    }
    ++characters;
    const bool control = (value < 0x20 && value != '\t' && value != '\n' && value != '\r' && value != '\f') ||
                         (value >= 0x7F && value < 0xA0);
    if (control || value == kReplacementCharacter) ++noise;
    at += length;
  }
  return noise * kTextNoiseDivisor <= characters;
}

void append_text(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    out.append(text.substr(0, amp));
    if (amp == std::string_view::npos) return;
    text.remove_prefix(amp);
    const std::size_t semi = text.find(';');
    if (semi == std::string_view::npos || semi > 12) {
      out += '&';
      text.remove_prefix(1);
      continue;
    }
    const std::string_view name = text.substr(1, semi - 1);
    if (name == "amp")
      out += '&';
    else if (name == "lt")
      out += '<';
    else if (name == "gt")
      out += '>';
    else if (name == "quot")
      out += '"';
    else if (name == "apos")
      out += '\'';
    else if (name.starts_with('#'))
      append_code_point(out, name);
    text.remove_prefix(semi + 1);
  }
}

// The element's name without its namespace prefix ("w:t" -> "t"), and
// whether the tag closes ("</w:p>") or closes itself ("<w:br/>").
struct Tag {
  std::string_view name;
  bool closing = false;
  bool empty = false;
};

Tag read_tag(std::string_view inside) {
  Tag tag;
  if (inside.starts_with('/')) {
    tag.closing = true;
    inside.remove_prefix(1);
  }
  if (inside.ends_with('/')) tag.empty = true;
  const std::size_t end = inside.find_first_of(" \t\r\n/");
  std::string_view name = inside.substr(0, end);
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  tag.name = name;
  return tag;
}

}  // namespace

std::string wordprocessing_text(std::string_view xml) {
  std::string out;
  bool in_text = false;  // inside <w:t>: its characters are the document's
  std::size_t at = 0;
  while (at < xml.size()) {
    const std::size_t open = xml.find('<', at);
    if (in_text) append_text(out, xml.substr(at, open == std::string_view::npos ? std::string_view::npos : open - at));
    if (open == std::string_view::npos) break;
    const std::size_t close = xml.find('>', open);
    if (close == std::string_view::npos) break;
    const Tag tag = read_tag(xml.substr(open + 1, close - open - 1));
    if (tag.name == "t") {
      in_text = !tag.closing && !tag.empty;
    } else if (!tag.closing && (tag.name == "tab")) {
      out += '\t';
    } else if (!tag.closing && (tag.name == "br" || tag.name == "cr")) {
      out += '\n';
    } else if (tag.closing && tag.name == "p") {
      out += '\n';
    }
    at = close + 1;
  }
  return text::to_valid_utf8(out);
}

Result<std::string> plain_text(std::string_view bytes) {
  std::string decoded;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    decoded = text::to_valid_utf8(bytes.substr(3));
  } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    decoded = utf16_text(bytes.substr(2), bytes[0] == '\xFF');
  } else if (const std::optional<bool> little_endian = utf16_without_mark(bytes)) {
    decoded = utf16_text(bytes, *little_endian);
  } else if (text::is_valid_utf8(bytes)) {
    decoded = std::string(bytes);
  } else if (bytes.find('\0') == std::string_view::npos && reads_as_latin1(bytes)) {
    decoded = latin1_text(bytes);
  } else {
    decoded = text::to_valid_utf8(bytes);
  }
  if (!readable_text(decoded)) return fail("The text resume does not hold readable text");
  return decoded;
}

Result<std::string> pdf_text(std::string_view bytes, std::size_t max_characters) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail("The PDF resume could not be read");
  poppler::set_debug_error_function(&quiet_poppler, nullptr);
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size()))
  );
  if (!document) return fail("The PDF resume could not be read");
  if (document->is_locked()) return fail("The PDF resume is protected by a password");
  // Page by page until the budget is full: ten thousand pages are not read
  // for the few thousand characters a context keeps.
  std::string out;
  std::size_t characters = 0;
  for (int index = 0; index < document->pages() && characters < max_characters; ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page) continue;
    const poppler::byte_array utf8 = page->text().to_utf8();
    if (!out.empty()) out += '\n';
    const std::string valid = text::to_valid_utf8(std::string_view(utf8.data(), utf8.size()));
    const std::string_view kept = text::take_code_points(valid, max_characters - characters);
    out += kept;
    characters += text::code_point_count(kept) + 1;
  }
  return out;
}

Result<std::string> docx_text(std::string_view bytes, std::size_t max_characters) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return fail("The Word resume could not be read");
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return fail("The Word resume is not a DOCX file");
  }
  const std::unique_ptr<zip_t, decltype(&zip_discard)> owned(archive, &zip_discard);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(archive, "word/document.xml", 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
    return fail("The Word resume has no document text");
  if (stat.size > kMaxDocxPartBytes) return fail("The Word resume's text is too large");
  zip_file_t* file = zip_fopen(archive, "word/document.xml", 0);
  if (!file) return fail("The Word resume has no document text");
  const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> open_file(file, &zip_fclose);
  std::string xml(static_cast<std::size_t>(stat.size), '\0');
  std::size_t got = 0;
  while (got < xml.size()) {
    const zip_int64_t n = zip_fread(file, xml.data() + got, xml.size() - got);
    if (n < 0) return fail("The Word resume could not be read");
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  xml.resize(got);
  std::string out = wordprocessing_text(xml);
  out.resize(text::take_code_points(out, max_characters).size());
  return out;
}

Result<std::string> document_text(const fs::path& path, std::size_t max_characters) {
  const std::string extension = lower_ascii(path.extension().string());
  if (extension == ".pdf") return pdf_text(TRY(read_bounded(path)), max_characters);
  if (extension == ".docx") return docx_text(TRY(read_bounded(path)), max_characters);
  if (extension.empty() || extension == ".txt" || extension == ".text" || extension == ".md") {
    const std::string bytes = TRY(read_bounded(path));
    std::string out = TRY(plain_text(bytes));
    out.resize(text::take_code_points(out, max_characters).size());
    return out;
  }
  return fail("Unsupported resume format " + extension + "; use PDF, DOCX or plain text");
}

Result<std::string> read_document_text(const fs::path& program_dir, const fs::path& path, std::size_t max_characters) {
  proc::Command command;
  command.program = program_dir / kDocumentReaderProgram;
  command.args = {"--characters", std::to_string(max_characters), "--", path.string()};
  const Result<WorkerOutput> run = run_bounded_worker(std::move(command), kDocumentReadSeconds, kDocumentReaderLabel);
  if (!run) {
    if (run.error().ends_with(kTimedOutEnding)) return fail(kTookTooLong);
    return fail("it could not be read (" + run.error() + ")");
  }
  const proc::ExitStatus& status = run->status;
  if (status.success()) return text::to_valid_utf8(run->stdout_bytes);
  if (status.code == kDocumentReaderRefused) {
    const std::string said = text::trim_copy(text::to_valid_utf8(text::take_bytes(run->stderr_bytes, 600)));
    if (!said.empty()) return fail(said);
  }
  // The processor-time limit ends the reader with SIGXCPU (the soft limit)
  // or SIGKILL (the hard one); a memory limit reached inside Poppler ends
  // it with "Out of memory" and SIGABRT (the sanitiser's own limit with
  // "rss limit exhausted"), inside our own code with
  // kDocumentReaderOutOfMemory.
  if (status.signal == SIGXCPU || status.signal == SIGKILL) return fail(kTookTooLong);
  const bool memory_abort =
      status.signal == SIGABRT && (run->stderr_bytes.find("Out of memory") != std::string::npos ||
                                   run->stderr_bytes.find("rss limit exhausted") != std::string::npos);
  if (status.code == kDocumentReaderOutOfMemory || memory_abort) return fail("it needs more memory than a resume does");
  return fail("it could not be read (" + status.to_string() + ")");
}

std::string cover_letter_text(std::string_view path, const std::optional<fs::path>& program_dir) {
  const std::string trimmed_path = text::trim_copy(path);
  if (trimmed_path.empty()) return {};
  // One character more than the box takes bytes tells a letter too long
  // from one that fits.
  const std::size_t characters = applications::kMaxCoverLetterTextBytes + 1;
  Result<std::string> letter =
      program_dir ? read_document_text(*program_dir, trimmed_path, characters) : document_text(trimmed_path);
  if (!letter) return {};
  // The helper stops at the budget: a letter that reached it was cut.
  if (program_dir && text::code_point_count(*letter) >= characters) return {};
  std::string trimmed = text::trim_copy(*letter);
  if (trimmed.size() > applications::kMaxCoverLetterTextBytes) return {};
  return trimmed;
}

}  // namespace tovrin::runtime

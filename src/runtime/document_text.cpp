#include "runtime/document_text.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <zip.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <memory>

#include "applications/limits.h"
#include "common/text.h"
#include "runtime/limits.h"

namespace tovrin::runtime {

namespace fs = std::filesystem;

namespace {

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

Result<std::string> pdf_text(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail("The PDF resume could not be read");
  poppler::set_debug_error_function(&quiet_poppler, nullptr);
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size()))
  );
  if (!document) return fail("The PDF resume could not be read");
  if (document->is_locked()) return fail("The PDF resume is protected by a password");
  std::string out;
  for (int index = 0; index < document->pages(); ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page) continue;
    const poppler::byte_array utf8 = page->text().to_utf8();
    if (!out.empty()) out += '\n';
    out.append(utf8.begin(), utf8.end());
  }
  return text::to_valid_utf8(out);
}

Result<std::string> docx_text(std::string_view bytes) {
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
  return wordprocessing_text(xml);
}

Result<std::string> document_text(const fs::path& path) {
  const std::string extension = lower_ascii(path.extension().string());
  if (extension == ".pdf") return pdf_text(TRY(read_bounded(path)));
  if (extension == ".docx") return docx_text(TRY(read_bounded(path)));
  if (extension.empty() || extension == ".txt" || extension == ".text" || extension == ".md")
    return text::to_valid_utf8(TRY(read_bounded(path)));
  return fail("Unsupported resume format " + extension + "; use PDF, DOCX or plain text");
}

std::string cover_letter_text(std::string_view path) {
  const std::string trimmed_path = text::trim_copy(path);
  if (trimmed_path.empty()) return {};
  Result<std::string> letter = document_text(trimmed_path);
  if (!letter) return {};
  std::string trimmed = text::trim_copy(*letter);
  if (trimmed.size() > applications::kMaxCoverLetterTextBytes) return {};
  return trimmed;
}

}  // namespace tovrin::runtime

#include "harness/hostile_documents.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace tovrin::testing {

std::string pdf_of_objects(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string shared_content_pdf(std::string_view content, int pages) {
  uLongf packed_size = compressBound(content.size());
  std::string packed(packed_size, '\0');
  if (compress2(
          reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(content.data()),
          content.size(), 9
      ) != Z_OK)
    throw std::runtime_error("zlib could not deflate the content stream");
  packed.resize(packed_size);
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(5 + i) + " 0 R ";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" + packed + "\nendstream",
  };
  for (int i = 0; i < pages; ++i)
    objects.emplace_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 3 0 R >> >> >>"
    );
  return pdf_of_objects(objects);
}

std::string inflating_pdf(std::size_t bytes) {
  const std::string line = "BT /F1 12 Tf 72 720 Td (Led the payments migration) Tj ET\n";
  std::string content;
  content.reserve(bytes + line.size());
  while (content.size() < bytes) content += line;
  return shared_content_pdf(content, 1);
}

std::string many_pages_pdf(int pages) {
  std::string content = "BT /F1 10 Tf 72 760 Td 12 TL\n";
  for (int line = 0; line < 60; ++line) content += "(Dense page of resume text, many words on every line) Tj T*\n";
  content += "ET\n";
  return shared_content_pdf(content, pages);
}

std::string utf16(std::u16string_view text, bool little_endian, bool mark) {
  std::string out;
  if (mark) out += little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (const char16_t unit : text) {
    const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
    out += little_endian ? std::string{low, high} : std::string{high, low};
  }
  return out;
}

}  // namespace tovrin::testing

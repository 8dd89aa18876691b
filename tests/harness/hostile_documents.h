#pragma once
// Documents a user may pick as a resume that cost a reader far more than
// their size: made here, small, for the tests and the benchmarks that prove
// the desktop never pays for them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::testing {

// A PDF of `objects` (numbered from 1, the first the catalog) with its
// cross-reference table, written out by hand.
std::string pdf_of_objects(const std::vector<std::string>& objects);

// A PDF of `pages` pages that all show the one content stream `content`,
// deflated as writers store it: a small file whose page count, or whose one
// stream once inflated, is as large as a case needs.
std::string shared_content_pdf(std::string_view content, int pages);

// One page whose content stream inflates to about `bytes` of text
// operators: some 100 KB on disk for 32 MiB.
std::string inflating_pdf(std::size_t bytes);

// `pages` pages, each dense with text (60 lines).
std::string many_pages_pdf(int pages);

// `text` in UTF-16, in either byte order, with or without its byte order mark.
std::string utf16(std::u16string_view text, bool little_endian, bool mark);

}  // namespace tovrin::testing

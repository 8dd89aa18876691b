#pragma once
// Reasoning models, as local servers and some hosted ones serve them, write
// their private reasoning first, between "<think>" and "</think>", in the
// very text that then holds the answer. That block is never the answer: it
// is not shown, not read aloud and not parsed. Only a block that opens the
// text (after white space) counts; "<think>" further on is answer text.

#include <string>
#include <string_view>

namespace tovrin::text {

// A whole reply without its opening reasoning block: the text after its
// "</think>", white space before it dropped; "" when the block never closed.
// A reply that does not open with "<think>" is answered as it is.
std::string_view without_leading_think(std::string_view reply);

// The same for a reply that arrives in pieces, a tag split anywhere: each
// piece gives the answer text it adds. Memory stays small however long the
// reasoning runs.
class ThinkFilter {
 public:
  std::string feed(std::string_view piece);
  // The reply ended: text held back because it might have opened a block
  // ("<thi") is answer text after all.
  std::string finish();
  // A reasoning block opened and no answer text came yet.
  bool thinking() const { return state_ == State::inside || state_ == State::leaving; }

 private:
  enum class State { opening, inside, leaving, answer };
  std::string take_after_end();

  State state_ = State::opening;
  std::string held_;
};

}  // namespace tovrin::text

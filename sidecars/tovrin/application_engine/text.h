#pragma once
// The text rules every step of an application shares: what a label says once
// its markup is gone, the key a question is known by, and whether a short
// answer picks a choice. Case-insensitive means ICU's full case folding
// ("Straße" matches "STRASSE"); white space is every character with the
// Unicode White_Space property.

#include <string>
#include <string_view>

namespace tovrin::sidecar::application_engine {

// Decodes HTML character references as the HTML standard does in text:
// named references by the longest name of its table (legacy names such as
// "&amp" need no ";"), numeric ones with or without ";" (0 and numbers past
// U+10FFFF or of a surrogate become U+FFFD, 0x80 to 0x9F are read as
// windows-1252). Anything else after "&" stays as it is.
std::string decode_html_references(std::string_view text);

// Every tag ("<", anything but ">", ">") becomes a blank, references are
// decoded, white space runs collapse to one blank, both ends are trimmed.
std::string clean_text(std::string_view text);

// The text of an HTML fragment as a page lays it out, in lines: the tags of
// block elements (p, div, li, h1-h6, table cells, ...) end a line and "<br>"
// ends one even when empty; every other tag leaves nothing ("<b>R</b>&amp;D"
// reads "R&D"). Inside a line white space collapses to one blank; lines are
// trimmed, a run of empty lines becomes one, and none starts or ends the
// text. Lines are joined by "\n". References are decoded after the markup is
// gone, so an escaped "<" of the text ("latency &lt; 5 ms") stays a "<". A "<"
// begins markup only where HTML reads one (before a letter, "/", "!" or "?"),
// so a bare "<" in text ("a < b") stays too; a comment ends at "-->", other
// markup at the next ">" (a tag that never closes drops the rest).
std::string clean_html(std::string_view text);

// clean_html of an HTML fragment that arrives entity-escaped, as job-board
// APIs send a description ("&lt;p&gt;R&amp;amp;D&lt;/p&gt;"): references are
// decoded once before the markup is read.
std::string clean_escaped_html(std::string_view text);

// Plain text in lines, as clean_html lays them out: its own line feeds end
// lines, references are decoded, "<" and ">" are text.
std::string clean_plain_lines(std::string_view text);

// Plain text that may hold references but no markup: references decoded,
// white space collapsed, both ends trimmed. "<" and ">" are text here.
std::string clean_plain_text(std::string_view text);

// Case-folds `text` and joins its runs of "a"-"z" and "0"-"9" with "_", e.g.
// "Are you 18+?" gives "are_you_18". No cleaning.
std::string underscore_words(std::string_view text);

// The key a question is known by: underscore_words of the cleaned text.
std::string normalized_question(std::string_view text);

// Whether the answer selects the choice, both cleaned and case-folded: equal
// texts, a decline answer and a choice that declines, "yes" and a choice
// starting with the word yes, "no" and a choice starting with the word no or
// saying plainly that the candidate is not a veteran or disabled (never a
// choice that declines).
bool choice_matches(std::string_view answer, std::string_view choice);

// Whether a choice says yes to what it asks ("Yes", "I agree", "I
// acknowledge the notice"), and nothing in it says no.
bool affirmative_choice(std::string_view choice);

// Whether an option of a select, a combobox or a group answers `answer`:
// choice_matches, or a consent answer ("true", "yes") and an affirmative
// choice.
bool option_matches(std::string_view answer, std::string_view option);

// `text` cleaned and case-folded: the form page texts are compared in.
std::string folded_clean_text(std::string_view text);

// Whether `text` contains `needle` as a whole run of "_"-separated words:
// at the start or after "_", and at the end or before "_".
bool has_underscore_words(std::string_view text, std::string_view needle);

// Whether the character that starts at byte `at` (or ends just before it) is
// a word character as Unicode regular expressions count them: a letter, a
// number or "_". False past either end.
bool word_character_at(std::string_view text, std::size_t at);
bool word_character_before(std::string_view text, std::size_t at);

}  // namespace tovrin::sidecar::application_engine

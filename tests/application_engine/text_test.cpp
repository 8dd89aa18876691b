// Text cleaning, question keys and choice matching.
#include <gtest/gtest.h>

#include "sidecars/tovrin/application_engine/text.h"

namespace tovrin::sidecar::application_engine {
namespace {

TEST(CleanText, TagsReferencesAndWhiteSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<b>Full</b>&nbsp;name", "Full name"},
      {"<p class=\"q\">\n  First\tname\u00A0\u3000*</p>", "First name *"},
      {"a < b and c", "a < b and c"},              // no closing ">": not a tag
      {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},  // decoded after the tags went
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&CounterClockwiseContourIntegral;", "\u2233"},
      {"AT&T", "AT&T"},
      {"&unknown; &", "&unknown; &"},
      // Legacy names need no ";" and win as the longest name that fits.
      {"&ampx &amp", "&x &"},
      {"&notit; &notin;", "\u00ACit; \u2209"},
      {"caf&eacute", "caf\u00E9"},
      // Names outside the legacy list need their ";".
      {"&hellip &hellip;", "&hellip \u2026"},
      // Numeric references, with or without ";".
      {"&#39;&#x27&#X41;&#65", "''AA"},
      {"&#128;&#x9F;", "\u20AC\u0178"},  // windows-1252
      {"&#x81;", "\u0081"},              // unassigned there: kept
      {"&#0;&#xD800;&#x110000;&#99999999999999999999;", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"&#; &#x; &#xZ", "&#; &#x; &#xZ"},
      {"  \u2028 ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_text(c.in), c.out) << c.in;
}

TEST(NormalizedQuestion, CleanedFoldedAndJoinedByUnderscores) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Are you 18+?", "are_you_18"},
      {"  Stra\u00DFe &amp; Co. ", "strasse_co"},  // full case folding
      {"<b>Why</b> us?", "why_us"},
      {"LinkedIn&nbsp;Profile", "linkedin_profile"},
      {"\u00DCber-Caf\u00E9", "ber_caf"},
      {"___ ?? ___", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_question(c.in), c.out) << c.in;
}

TEST(ChoiceMatches, ShortAnswersPickOnlyTheirOptions) {
  struct Case {
    std::string answer, option;
    bool matches;
  } cases[] = {
      {"No", "No, I prefer not to say", false},
      {"No", "I am not a protected veteran", true},
      {"No", "I don't have a disability", true},
      {"No", "None of the above", true},
      {"No", "No", true},
      {"no", "No - I do not", true},
      {"No", "None", false},  // a longer word
      {"No", "I decline to answer", false},
      {"Yes", "yesterday", false},
      {"Yes", "Yes, I am authorized", true},
      {"Yes", "Yes: always", true},
      {"Yes", "Yes.", true},
      {"Yes", "Yes_please", false},
      {"Yes", "YES", true},
      {"Yes", "No", false},
      {"Decline to self-identify", "I prefer not to say", true},
      {"decline", "I do not wish to answer", true},
      {"Prefer not to say", "Choose not to disclose", true},
      {"Decline to self-identify", "Female", false},
      {"Stra\u00DFe", "STRASSE", true},
      {"&lt;b&gt;", "&lt;B&gt;", true},
      {"&lt;b&gt;", "<b>", false},  // a tag says nothing
      {"Maybe", "Maybe later", false},
      {"", "No", false},
      {"No", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(choice_matches(c.answer, c.option), c.matches) << c.answer << " / " << c.option;
}

// The boards write one decline many ways; consents are answered by their
// affirmative option, never by one that says no.
TEST(OptionMatches, DeclinesWhateverTheirSpellingAndConsentsByTheirYes) {
  struct Case {
    std::string answer;
    std::string option;
    bool matches;
  } cases[] = {
      {"Decline to self-identify", "Decline To Self Identify", true},
      {"Decline to self-identify", "decline to self identify", true},
      {"Decline to self-identify", "I don't wish to answer", true},
      {"Decline to self-identify", "I do not want to answer", true},
      {"Decline to self-identify", "Female", false},
      {"true", "Yes", true},
      {"true", "I agree", true},
      {"true", "I acknowledge the privacy notice", true},
      {"true", "I do not agree", false},
      {"true", "No", false},
      {"true", "Acknowledge, but I do not consent", false},
      {"Yes", "I agree", true},
      {"No", "I agree", false},
      {"United States", "Yes", false},
  };
  for (const auto& c : cases) EXPECT_EQ(option_matches(c.answer, c.option), c.matches) << c.answer << " / " << c.option;
}

}  // namespace
}  // namespace tovrin::sidecar::application_engine

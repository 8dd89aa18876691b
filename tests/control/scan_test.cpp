// The field scan and the surface search, in-process against headless
// Chromium: what is reported of each control, and that every selector names
// the control it was made for.
#include "control_fixture.h"
#include "sidecars/tovrin/controller/surface.h"

namespace tovrin::control::testing {
namespace {

using FieldScan = ControlTest;

TEST_F(FieldScan, ReportsEachKeptControlWithASelectorThatFindsIt) {
  sites().careers.page("/scan", R"(<title>scan</title><form>
    <input type=hidden name=token value=x>
    <input style="display:none" data-k=hidden-first>
    <input data-k=unnamed placeholder="Your city" value="  ">
    <div class="application-question"><div class="application-label"><div class="text">First name<span
      class="required">✱</span></div></div><input name="first name" data-k=first value="Ada"></div>
    <fieldset><legend>x</legend><div class="application-label">Pronouns</div>
      <label><input type=radio name=p id="p:1" data-k=radio1 checked>she/her</label>
      <label><input type=radio name=p id="p:2" data-k=radio2>they/them</label></fieldset>
    <input id=aria aria-label="Portfolio" aria-required="true" data-k=aria>
    <input aria-hidden="true" name=ghost data-k=ghost>
    <input type=file name=resume style="display:none" data-k=file>
    <span><input type=checkbox name=adult style="display:none" data-k=yesno><button type=button>Yes</button><button type=button>No</button></span>
    <label for=bio>Bio</label><label for=bio>(short)</label><textarea id=bio data-k=bio required></textarea>
    <select name=country data-k=select><option>India</option></select>
  </form>)");
  cdp::Page page = open("https://careers.example.com/scan");
  auto fields = value_or_throw(form_fields(page.main_frame()));
  ASSERT_TRUE(fields.is_array());

  struct Row {
    const char* key;  // data-k of the control
    const char* name;
    const char* label;
    const char* group_label;
    const char* option_label;
    const char* selector;
    bool required;
    const char* kind;
    bool value_present;
  };
  const Row rows[] = {
      {"unnamed", "unnamed_0", "Your city", "", "", ":nth-match(input:not([type='hidden']), textarea, select, 2)",
       false, "text", false},
      {"first", "first name", "First name", "First name", "", "[name=\"first\\ name\"]", true, "text", true},
      {"radio1", "p", "Pronouns", "Pronouns", "she/her", "#p\\:1", false, "radio", true},
      {"radio2", "p", "Pronouns", "Pronouns", "they/them", "#p\\:2", false, "radio", false},
      {"aria", "aria", "Portfolio", "", "", "#aria", true, "text", false},
      {"file", "resume", "", "", "", "[name=\"resume\"]", false, "file", false},
      {"yesno", "adult", "", "", "", "[name=\"adult\"]", false, "yesno", false},
      {"bio", "bio", "Bio (short)", "", "Bio (short)", "#bio", true, "textarea", false},
      {"select", "country", "", "", "", "[name=\"country\"]", false, "select-one", true},
  };
  ASSERT_EQ(fields.size(), std::size(rows)) << json::to_json(fields);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    const auto& field = fields[i];
    SCOPED_TRACE(row.key);
    EXPECT_EQ(field["name"], row.name);
    EXPECT_EQ(field["label"], row.label);
    EXPECT_EQ(field["groupLabel"], row.group_label);
    EXPECT_EQ(field["optionLabel"], row.option_label);
    EXPECT_EQ(field["selector"], row.selector);
    EXPECT_EQ(field["required"], row.required);
    EXPECT_EQ(field["kind"], row.kind);
    EXPECT_EQ(field["role"], "");
    EXPECT_EQ(field["valuePresent"], row.value_present);
    // The selector engine finds exactly the scanned control.
    auto found = page.locator(field["selector"].get<std::string>());
    if (std::string(row.key).starts_with("radio") || std::string(row.selector).starts_with("[name")) {
      EXPECT_GE(value_or_throw(found.count()), 1);
      found = found.first();
    } else {
      EXPECT_EQ(value_or_throw(found.count()), 1);
    }
    EXPECT_EQ(value_or_throw(found.evaluate("(el) => el.dataset.k")), row.key);
  }
  // Nothing on the page was changed to make selectors.
  EXPECT_EQ(value_or_throw(page.evaluate("() => document.querySelectorAll('[data-tovrin], [id^=tovrin]').length")), 0);
}

// What a person chose counts as chosen however the board shows it:
// react-select's emptied search box beside its single value, a search
// whose hidden companion holds the chosen place, a yes/no button pressed
// (a "No" leaves the checkbox unticked). The boxes of one question entry
// share a group whatever their names.
TEST_F(FieldScan, ChoicesAsTheBoardsShowThemAreValuesPresent) {
  sites().careers.page("/chosen", R"(<title>chosen</title><form>
    <div class=select__container><label for=chosen>Country</label><div class=select-shell><div class=select__control>
      <div class=select__single-value>Canada</div><input id=chosen role=combobox value=""></div>
      <input type=hidden name=country value=CA></div></div>
    <div class=select__container><label for=open>Gender</label><div class=select-shell><div class=select__control>
      <div class=select__placeholder>Select...</div><input id=open role=combobox value=""></div>
      <input type=hidden name=gender value=""></div></div>
    <div class=location><input id=typed role=combobox value="Austin, Texas"><input type=hidden name=picked value=""></div>
    <div class=ashby-application-form-field-entry><label class=ashby-application-form-question-title>Relocate?</label>
      <div><button type=button aria-pressed=false>Yes</button><button type=button aria-pressed=true>No</button>
      <input type=checkbox name=relocate style="display:none"></div></div>
    <div class=ashby-application-form-field-entry><label class=ashby-application-form-question-title>Onsite?</label>
      <div><button type=button aria-pressed=false>Yes</button><button type=button aria-pressed=false>No</button>
      <input type=checkbox name=onsite style="display:none"></div></div>
    <fieldset class=ashby-application-form-field-entry><label class=ashby-application-form-question-title>Languages</label>
      <input type=checkbox id=l-0 name=l-0><label for=l-0>Go</label>
      <input type=checkbox id=l-1 name=l-1 checked><label for=l-1>Rust</label></fieldset>
  </form>)");
  cdp::Page page = open("https://careers.example.com/chosen");
  const auto fields = value_or_throw(form_fields(page.main_frame()));
  std::vector<std::string> seen;
  for (const auto& field : fields)
    seen.push_back(
        field["name"].get<std::string>() + " " + field["kind"].get<std::string>() + " " +
        (field["valuePresent"] == true ? "present" : "empty") +
        (field.contains("group") ? " " + field["group"].get<std::string>() : "")
    );
  EXPECT_EQ(
      seen, (std::vector<std::string>{
                "chosen text present", "open text empty", "typed text empty", "relocate yesno present",
                "onsite yesno empty", "l-0 checkbox empty entry_0", "l-1 checkbox present entry_0"})
  );
}

TEST_F(FieldScan, ReportsAtMostTwoHundredControlsAndScansAnElement) {
  std::string many = "<title>many</title><div id=dialog><input name=inside></div>";
  for (int i = 0; i < 230; ++i) many += "<input name=f" + std::to_string(i) + ">";
  sites().careers.page("/many", many);
  cdp::Page page = open("https://careers.example.com/many");
  auto fields = value_or_throw(form_fields(page.main_frame()));
  ASSERT_EQ(fields.size(), 200u);
  EXPECT_EQ(fields[199]["name"], "f198");
  auto inside = value_or_throw(form_fields(page.locator("#dialog")));
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0]["name"], "inside");
}

// A dialog's controls as LinkedIn draws them: labels written twice (one
// copy hidden from assistive technology, one from sight) are read once,
// cards and boxes drawn with ARIA roles are controls of their group, a
// question written in a group with no legend is the group's, a box whose
// label is empty is named by the words beside it, boxes of one question
// without names share their group's, and a select still on "Select an
// option" holds nothing.
TEST_F(FieldScan, ReadsADialogsDrawnControlsAndDoubledLabels) {
  const std::string twice = R"(<span aria-hidden="true">Are you authorized?</span>)"
                            R"(<span class="sr">Are you authorized?</span>)";
  sites().careers.page(
      "/drawn", R"(<title>drawn</title><style>.sr{position:absolute;width:1px;height:1px;
    overflow:hidden;clip:rect(0 0 0 0)} [role] {display:block}</style><div id=dialog role=dialog>
    <label for=em><span aria-hidden="true">Email address</span><span class="sr">Email address</span></label>
    <select id=em data-k=select required><option value="Select an option">Select an option</option>
      <option>ada@example.com</option></select>
    <fieldset role=radiogroup aria-required=true id=auth><span>)" +
                    twice + R"(</span>
      <div role=radio aria-checked=false data-k=card-yes><p>Yes</p></div>
      <div role=radio aria-checked=true data-k=card-no><p>No</p></div></fieldset>
    <fieldset id=visa><span>Need a visa?</span>
      <div><input type=checkbox id=v-yes data-k=pair-yes><label for=v-yes></label><p>Yes</p></div>
      <div><input type=checkbox id=v-no data-k=pair-no><label for=v-no></label><p>No</p></div></fieldset>
    <div role=checkbox aria-checked=true data-k=follow>Follow Acme Corp</div>
  </div>)"
  );
  cdp::Page page = open("https://careers.example.com/drawn");
  auto fields = value_or_throw(form_fields(page.locator("#dialog")));
  struct DrawnRow {
    const char* key;
    const char* name;
    const char* label;
    const char* option_label;
    bool required;
    const char* kind;
    bool value_present;
  };
  const DrawnRow rows[] = {
      {"select", "em", "Email address", "Email address", true, "select-one", false},
      {"card-yes", "auth", "Are you authorized?", "Yes", true, "radio", false},
      {"card-no", "auth", "Are you authorized?", "No", true, "radio", true},
      {"pair-yes", "visa", "Need a visa?", "Yes", false, "checkbox", false},
      {"pair-no", "visa", "Need a visa?", "No", false, "checkbox", false},
      {"follow", "unnamed_5", "Follow Acme Corp", "Follow Acme Corp", false, "checkbox", true},
  };
  ASSERT_EQ(fields.size(), std::size(rows)) << json::to_json(fields);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    const auto& field = fields[i];
    SCOPED_TRACE(row.key);
    EXPECT_EQ(field["name"], row.name);
    EXPECT_EQ(field["label"], row.label);
    EXPECT_EQ(field["optionLabel"], row.option_label);
    EXPECT_EQ(field["required"], row.required);
    EXPECT_EQ(field["kind"], row.kind);
    EXPECT_EQ(field["valuePresent"], row.value_present);
    auto found = page.locator(field["selector"].get<std::string>());
    EXPECT_EQ(value_or_throw(found.count()), 1);
    EXPECT_EQ(value_or_throw(found.evaluate("(el) => el.dataset.k")), row.key);
  }
  // A page is scanned as before: its drawn cards are no controls of a form.
  EXPECT_EQ(value_or_throw(form_fields(page.main_frame())).size(), 3u);
}

}  // namespace
}  // namespace tovrin::control::testing

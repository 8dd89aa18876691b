#pragma once
// The candidate profile as planning reads it: a JSON object from the
// desktop, whose facts sit under snake_case keys or their camelCase forms
// (`full_name` or `fullName`). Keys beyond the desktop's own are read when
// the page adds them.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.h"

namespace tovrin::sidecar::application_engine {

// Fact key -> the text that fills a control.
using ProfileValues = std::map<std::string, std::string, std::less<>>;

// A scalar as a control's text: a text as itself, null as "", anything else
// as its compact JSON ("true", "12"). No value (nullptr) is "" too.
std::string profile_text(const json::Value& value);
std::string profile_text(const json::Value* value);

// `full_name` -> `fullName`, `over_18` -> `over18`.
std::string camel_case(std::string_view snake_key);

// The member under `first`, else under `second` (absent or null counts as
// absent; an empty key is no key); nullptr when neither holds
// one, or `profile` is not an object.
const json::Value* profile_member(const json::Value& profile, std::string_view first, std::string_view second = {});

// The texts that fill controls: every scalar of the profile, with each fact
// read under its camelCase key where the snake_case one is absent, and the
// derived facts (name parts, country, the India and foreign answers,
// experience under two years, languages, the demographic opt-out, consent,
// authorisation in the job's country from `application_country`).
ProfileValues profile_values(const json::Value& profile);

// The answer the user verified for exactly this question (by the question
// keys of the label or the group label), within its scope: global, or the
// company of this application. Nothing when none counts, or the first that
// counts is empty.
std::optional<std::string> verified_application_answer(
    std::string_view label, std::string_view group_label, const json::Value& profile
);

}  // namespace tovrin::sidecar::application_engine

#pragma once
// Career-sync rows read from web pages become scraped items: one per
// application e-mail or tracked job, with a stable id and the status its
// words say.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/decode.h"

namespace tovrin::sidecar::sync {

// One row of a page: a mail in a search list or a tracked job.
struct SyncRow {
  std::optional<std::string> id;
  std::string text;  // the row's lines
  std::string url;
};

struct ScrapedItem {
  std::string external_id;
  std::string kind = "application";
  std::string title;
  std::string subtitle;
  std::string status;
  std::string reference;
  std::string notes;
  std::optional<double> confidence;
  // Not read from pages; the identity rules take them when a source has them.
  std::string company;
  std::string role;
};

// Written as external_id, kind, title, subtitle, status, reference, notes,
// confidence (company and role are not).
const json::StructSpec<ScrapedItem>& json_struct(json::Tag<ScrapedItem>);

// The row text's lines, white space collapsed, trimmed, empty ones dropped.
std::vector<std::string> row_lines(std::string_view text);

// The first 32 hexadecimal digits of SHA-256 over source ":" id, or over
// source ":" url ":" text for a row without an id.
std::string sync_id(std::string_view source, const SyncRow& row);

// "rejected", "offer", "interview", "assessment", "viewed", "applied" or
// "update": the first group of words the text holds.
std::string career_status(std::string_view text);

// Mails: code mails and texts of no known status are no items.
std::vector<ScrapedItem> gmail_sync_items(const std::vector<SyncRow>& rows);
// Tracked jobs: every row with a line is an item.
std::vector<ScrapedItem> linkedin_sync_items(const std::vector<SyncRow>& rows);

}  // namespace tovrin::sidecar::sync

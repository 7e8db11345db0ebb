// The game site's status document ("{site_url}/api/launcher"): its records,
// the schema reader and the compact answer written back to the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace taleno::site {

struct NewsEntry {
  std::string date;
  std::string title;
  std::optional<std::string> category;
  std::optional<std::string> url;
  bool pinned = false;
};

struct MvpSummary {
  std::uint32_t alive = 0;
  std::uint32_t total = 0;
};

struct ActiveEvent {
  std::string name;
  std::string ends_at;  // "endsAt": display text, not parsed
  std::string now;
};

struct SiteInfo {
  bool online = false;
  std::uint32_t players = 0;
  std::string server_time;                      // "serverTime"
  std::optional<std::int64_t> server_epoch_ms;  // "serverEpochMs"
  std::optional<std::string> server_time_zone;  // "serverTimeZone"
  std::vector<NewsEntry> news;
  std::optional<MvpSummary> mvp;
  std::optional<ActiveEvent> event;
  std::optional<std::string> mvp_url;  // "mvpUrl"
};

// News items kept: the page shows a short list, so a site that sends more
// keeps its first ones (the rest are still read against the schema).
inline constexpr std::size_t kMaxNews = 50;

// Reads the whole body: exactly one JSON value (white space around it
// allowed) that fits the schema. The error is the reader's text with the
// line and column where reading stopped ("missing field `online` at line 1 column 2").
Result<SiteInfo> read_site_document(std::string_view body);

// The compact answer: all nine keys in order, absent optionals as null.
std::string write_site_info(const SiteInfo& info);

}  // namespace taleno::site

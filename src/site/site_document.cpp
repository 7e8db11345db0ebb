/*
 * Maps the site's status document onto SiteInfo and back. Each reader pairs a FieldSpec table with
 * a callback that stores the value for a field's index. read_site_document runs the outermost
 * reader over the whole body. write_site_info rebuilds the nine keys with nlohmann's ordered_json,
 * which keeps insertion order.
 */
#include "site/site_document.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "site/json_cursor.hpp"
#include "site/record_reader.hpp"

namespace taleno::site {
namespace {

// A field's position in each table is the index its reader's callback switches on and also its
// place in the array form. Reordering a table therefore means reordering its callback.
constexpr std::array<FieldSpec, 2> kMvpFields{{{"alive", true}, {"total", true}}};
constexpr std::array<FieldSpec, 3> kEventFields{{{"name", true}, {"endsAt", true}, {"now", true}}};
constexpr std::array<FieldSpec, 5> kNewsFields{
    {{"date", true}, {"title", true}, {"category", false}, {"url", false}, {"pinned", false}}};
constexpr std::array<FieldSpec, 9> kSiteFields{{{"online", true},
                                                {"players", true},
                                                {"serverTime", true},
                                                {"serverEpochMs", false},
                                                {"serverTimeZone", false},
                                                {"news", true},
                                                {"mvp", false},
                                                {"event", false},
                                                {"mvpUrl", false}}};

Result<MvpSummary> read_mvp(JsonCursor& c) {
  MvpSummary m;
  TRY(read_record(c, "MvpSummary", kMvpFields, [&](std::size_t i) -> Result<void> {
    (i == 0 ? m.alive : m.total) = TRY(read_u32_value(c));
    return {};
  }));
  return m;
}

Result<ActiveEvent> read_event(JsonCursor& c) {
  ActiveEvent e;
  // The pointers are in kEventFields order, so a field's index picks its string.
  std::string* targets[] = {&e.name, &e.ends_at, &e.now};
  TRY(read_record(c, "ActiveEvent", kEventFields, [&](std::size_t i) -> Result<void> {
    *targets[i] = TRY(read_string_value(c));
    return {};
  }));
  return e;
}

Result<NewsEntry> read_news_entry(JsonCursor& c) {
  NewsEntry n;
  TRY(read_record(c, "NewsEntry", kNewsFields, [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0: n.date = TRY(read_string_value(c)); break;
      case 1: n.title = TRY(read_string_value(c)); break;
      case 2: n.category = TRY(read_optional(c, read_string_value)); break;
      case 3: n.url = TRY(read_optional(c, read_string_value)); break;
      // Index 4 is pinned. Its key may be left out, in which case pinned stays false. A null value
      // is refused, because it is read as a plain boolean.
      default: n.pinned = TRY(read_bool_value(c)); break;
    }
    return {};
  }));
  return n;
}

Result<SiteInfo> read_site_info(JsonCursor& c) {
  SiteInfo s;
  TRY(read_record(c, "SiteInfo", kSiteFields, [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0: s.online = TRY(read_bool_value(c)); break;
      case 1: s.players = TRY(read_u32_value(c)); break;
      case 2: s.server_time = TRY(read_string_value(c)); break;
      case 3: s.server_epoch_ms = TRY(read_optional(c, read_i64_value)); break;
      case 4: s.server_time_zone = TRY(read_optional(c, read_string_value)); break;
      case 5:
        TRY(read_sequence(c, [&]() -> Result<void> {
          NewsEntry entry = TRY(read_news_entry(c));
          // Every entry is read and checked against the schema, so a bad entry past the first
          // kMaxNews still fails the document. Only the first 50 entries are kept.
          if (s.news.size() < kMaxNews) s.news.push_back(std::move(entry));
          return {};
        }));
        break;
      case 6: s.mvp = TRY(read_optional(c, read_mvp)); break;
      case 7: s.event = TRY(read_optional(c, read_event)); break;
      default: s.mvp_url = TRY(read_optional(c, read_string_value)); break;
    }
    return {};
  }));
  return s;
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  // An absent optional becomes null, so its key is still written.
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Result<SiteInfo> read_site_document(std::string_view body) {
  JsonCursor c(body);
  SiteInfo info = TRY(read_site_info(c));
  // peek() skips white space, so trailing white space passes and any other byte is refused where
  // it stands.
  if (c.peek()) return std::unexpected(c.error_at_peek("trailing characters"));
  return info;
}

std::string write_site_info(const SiteInfo& info) {
  using J = nlohmann::ordered_json;
  J news = J::array();
  for (const NewsEntry& n : info.news) {
    news.push_back(J{{"date", n.date},
                     {"title", n.title},
                     {"category", or_null(n.category)},
                     {"url", or_null(n.url)},
                     {"pinned", n.pinned}});
  }
  J mvp = info.mvp ? J{{"alive", info.mvp->alive}, {"total", info.mvp->total}} : J(nullptr);
  J event = info.event ? J{{"name", info.event->name}, {"endsAt", info.event->ends_at}, {"now", info.event->now}}
                       : J(nullptr);
  J out{{"online", info.online},
        {"players", info.players},
        {"serverTime", info.server_time},
        {"serverEpochMs", or_null(info.server_epoch_ms)},
        {"serverTimeZone", or_null(info.server_time_zone)},
        {"news", std::move(news)},
        {"mvp", std::move(mvp)},
        {"event", std::move(event)},
        {"mvpUrl", or_null(info.mvp_url)}};
  // An indent of -1 gives the compact form, and ensure_ascii false leaves non-ASCII text as UTF-8.
  // The replace handler writes U+FFFD for invalid UTF-8 bytes instead of throwing.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace taleno::site

// The page's messages as the shell receives them, without a display: what
// the page gets back is the script text the window would run.
#include <gtest/gtest.h>

#include "shell/page_bridge_fake.hpp"
#include "support/http_server.hpp"
#include "support/mac_home.hpp"

namespace taleno::shell {
namespace {

using testing::FakePage;

// Builds the exact script a reply becomes. For example, answer(false, "\"x\"", 3) gives
// window.__taleno && window.__taleno.resolve(3, false, "x");
std::string answer(bool ok, const std::string& value_json, int id = 1) {
  return "window.__taleno && window.__taleno.resolve(" + std::to_string(id) + ", " + (ok ? "true" : "false") + ", " +
         value_json + ");";
}

// Each badly typed argument must produce exactly one failure reply naming the argument, the
// command and the expected type. It must also produce no window request and must not start an
// update.
TEST(PageBridge, ArgumentsOfTheWrongTypeAreAnsweredNotThrown) {
  struct Case {
    const char* message;
    const char* reply;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"plugin:event|emit","args":{"event":5}})",
       "invalid args `event` for command `emit`: invalid type: number `5`, expected a string"},
      {R"({"id":1,"cmd":"plugin:event|emit_to","args":{"event":{"a":1},"payload":1}})",
       "invalid args `event` for command `emit_to`: invalid type: object `{\"a\":1}`, expected a string"},
      {R"({"id":1,"cmd":"plugin:event|emit","args":{}})",
       "invalid args `event` for command `emit`: missing required key event"},
      {R"({"id":1,"cmd":"plugin:event|listen","args":{"event":[]}})",
       "invalid args `event` for command `listen`: invalid type: array `[]`, expected a string"},
      {R"({"id":1,"cmd":"plugin:event|listen","args":{}})",
       "invalid args `event` for command `listen`: missing required key event"},
      {R"({"id":1,"cmd":"plugin:opener|open_url","args":{"url":7}})",
       "invalid args `url` for command `open_url`: invalid type: number `7`, expected a string"},
      {R"({"id":1,"cmd":"plugin:dialog|open","args":{"title":3}})",
       "invalid args `title` for command `open`: invalid type: number `3`, expected a string"},
      {R"({"id":1,"cmd":"plugin:dialog|open","args":{"multiple":"yes"}})",
       "invalid args `multiple` for command `open`: invalid type: string `\"yes\"`, expected a boolean"},
      {R"({"id":1,"cmd":"plugin:dialog|open","args":{"filters":"thor"}})",
       "invalid args `filters` for command `open`: invalid type: string `\"thor\"`, expected a sequence"},
      {R"({"id":1,"cmd":"plugin:dialog|open","args":{"filters":[{"name":"P","extensions":[1]}]}})",
       "invalid args `extensions` for command `open`: invalid type: number `1`, expected a string"},
      {R"({"id":1,"cmd":"plugin:dialog|open","args":{"options":[]}})",
       "invalid args `options` for command `open`: invalid type: array `[]`, expected a map"},
      {R"({"id":1,"cmd":"manual_patch","args":{"path":5}})",
       "invalid args `path` for command `manual_patch`: invalid type: number `5`, expected a string"},
      {R"({"id":1,"cmd":"site_url","args":[1]})",
       "invalid args `args` for command `site_url`: invalid type: array `[1]`, expected a map"},
  };
  for (const Case& c : cases) {
    FakePage page;
    handle_page_message(page, c.message);
    // The expected message is JSON-encoded with dump(), so quotes inside it, as in {\"a\":1},
    // appear escaped in the script.
    EXPECT_EQ(page.scripts(1), std::vector<std::string>{answer(false, nlohmann::json(c.reply).dump())}) << c.message;
    EXPECT_TRUE(page.requests().empty()) << c.message;
    // The dispatcher must reject the arguments before anything sets the shell's
    // actualizacion_en_marcha flag.
    EXPECT_FALSE(page.shell.state().actualizacion_en_marcha.load()) << c.message;
  }
}

TEST(PageBridge, WellFormedMessagesReachTheWindowAndTheDispatcher) {
  struct Case {
    const char* message;
    std::string reply;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"plugin:event|emit","args":{"event":"x://y","payload":{"b":1,"a":2}}})", answer(true, "null"),
       {R"(event x://y {"b":1,"a":2})"}},
      {R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"patcher://status"}})", answer(true, "null"), {}},
      {R"({"id":1,"cmd":"plugin:dialog|open","args":{"title":"Elige","filters":[{"name":"P","extensions":["thor"]}]}})",
       answer(true, "null"), {"open_file_dialog Elige"}},
      {R"({"id":1,"cmd":"plugin:window|minimize"})", answer(true, "null"), {"minimize"}},
      {R"({"id":1,"cmd":"plugin:window|is_maximized","args":null})", answer(true, "false"), {}},
      {R"({"id":1,"cmd":"plugin:opener|open_url","args":{"url":"https://talenoro.test/a"}})", answer(true, "null"),
       {"open_url https://talenoro.test/a"}},
      {R"({"id":1,"cmd":"plugin:window|set_size","args":{}})",
       answer(false, R"("plugin:window|set_size not allowed on window main")"), {}},
      {R"({"id":18446744073709551615,"cmd":"Play","args":{}})",
       "window.__taleno && window.__taleno.resolve(18446744073709551615, false, \"Command Play not found\");", {}},
  };
  for (const Case& c : cases) {
    FakePage page;
    handle_page_message(page, c.message);
    EXPECT_EQ(page.scripts(1), std::vector<std::string>{c.reply}) << c.message;
    EXPECT_EQ(page.requests(), c.requests) << c.message;
  }
}

TEST(PageBridge, MessagesWithoutAnIdOrFromAForeignPageGetNoAnswer) {
  // None of these carries a usable integer id with a string command: there is an empty text, a
  // non-object, a string id, a fractional id, a numeric cmd, a missing id, and bytes that are not
  // JSON. So none gets a script or an exit.
  for (const char* message : {"", "[]", "{\"id\":\"1\",\"cmd\":\"site_url\"}", "{\"id\":1.5,\"cmd\":\"site_url\"}",
                              "{\"id\":1,\"cmd\":7}", "{\"cmd\":\"quit\"}", "\xff\xfe{"}) {
    FakePage page;
    handle_page_message(page, message);
    // scripts() with no count returns at once with whatever was posted so far.
    EXPECT_TRUE(page.scripts().empty()) << message;
    EXPECT_TRUE(page.shell.exits().empty()) << message;
  }
  FakePage foreign;
  foreign.embedded = false;
  // A well-formed quit from a page that is not the embedded one is dropped entirely.
  handle_page_message(foreign, R"({"id":1,"cmd":"quit","args":{}})");
  EXPECT_TRUE(foreign.scripts().empty());
  EXPECT_TRUE(foreign.shell.exits().empty());
}

TEST(PageBridge, TheSiteDocumentReachesThePageWithItsKeysInTheirOrder) {
  // The site writes its keys in another order, with extras; the page gets
  // the nine keys, and each news item's five, in the fixed order.
  testing::HttpServer site;
  // The site's keys come in a shuffled order, with an extra "extra" field in the news item.
  site.on_get("/api/launcher", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"news":[{"url":null,"title":"Nueva","pinned":true,"date":"2026-12-01","extra":1}],
      "mvpUrl":"https://talenoro.test/mvp","event":{"now":"b","name":"Evento","endsAt":"a"},
      "mvp":{"total":9,"alive":3},"serverTimeZone":"CET","serverTime":"21:05","players":321,"online":true})",
                    "application/json");
  });
  FakePage page;
  // Points the shell at the local server so that site_info fetches this document.
  page.shell.state().config.site_url = site.base_url();
  handle_page_message(page, R"({"id":4,"cmd":"site_info","args":{}})");
  // Keys missing from the site document (serverEpochMs, category) appear as null. The unknown
  // "extra" is dropped, and mvp and event keys are reordered.
  const std::string expected =
      R"({"online":true,"players":321,"serverTime":"21:05","serverEpochMs":null,"serverTimeZone":"CET",)"
      R"("news":[{"date":"2026-12-01","title":"Nueva","category":null,"url":null,"pinned":true}],)"
      R"("mvp":{"alive":3,"total":9},"event":{"name":"Evento","endsAt":"a","now":"b"},)"
      R"("mvpUrl":"https://talenoro.test/mvp"})";
  // The reply carries the request's id 4, not the default 1.
  EXPECT_EQ(page.scripts(1), std::vector<std::string>{answer(true, expected, 4)});
}

}  // namespace
}  // namespace taleno::shell

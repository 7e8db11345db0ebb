/*
 * Drives a WebKitWebDriver process over its HTTP interface on the loopback address. The
 * constructor starts the driver on a free port and waits until it answers. start() then opens one
 * session whose browser runs the given binary, and execute_async() runs scripts in that session.
 * The destructor ends that session, when one was opened, before it kills the driver process.
 */
#include "shell/web_driver.hpp"

#include "support/free_port.hpp"

namespace taleno::testing {

using namespace std::chrono_literals;
using nlohmann::json;

Driver::Driver(GuiSession& s, const std::vector<std::string>& env) {
  // The kernel picks the port, so that the driver never meets one of
  // another test run on the same machine.
  port_ = pick_free_port();
  proc_ = Proc({"WebKitWebDriver", "--port=" + std::to_string(port_), "--host=127.0.0.1"}, env, s.dir() / "driver.log");
  client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client_->set_read_timeout(60, 0);
  // Any HTTP answer to /status counts, whatever its status, because the driver needs time before
  // it listens; polling stops after two minutes.
  eventually([&] { return static_cast<bool>(client_->Get("/status")); }, 120s);
}

Driver::~Driver() {
  // The session is deleted while the driver still runs, so that the driver closes the browser it
  // started.
  if (!session_.empty()) client_->Delete("/session/" + session_);
  proc_.kill();
}

bool Driver::start(const std::filesystem::path& binary) {
  json caps = {{"capabilities",
                {{"alwaysMatch",
                  {{"webkitgtk:browserOptions", {{"binary", binary.string()}, {"args", {"--automation"}}}},
                   {"timeouts", {{"pageLoad", 10000}, {"script", 30000}}}}}}}};
  auto r = client_->Post("/session", caps.dump(), "application/json");
  if (!r) return false;
  json body = json::parse(r->body, nullptr, false);
  if (!body.is_object() || !body["value"].contains("sessionId")) {
    // The raw answer is kept for last(), because a failed start has no session id to report.
    last_ = r->body;
    return false;
  }
  session_ = body["value"]["sessionId"];
  return true;
}

json Driver::execute_async(const std::string& script) {
  json req = {{"script", script}, {"args", json::array()}};
  auto r = client_->Post("/session/" + session_ + "/execute/async", req.dump(), "application/json");
  if (!r) return json();
  return json::parse(r->body, nullptr, false)["value"];
}

}  // namespace taleno::testing

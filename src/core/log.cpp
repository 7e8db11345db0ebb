/*
 * Creates loggers on demand in a never-destroyed registry, whose mutex guards the filter, the
 * shared distributing sink and the logger map. init parses the filter, swaps in a new stderr sink
 * and re-levels every existing logger. get gives each new logger the level of the longest matching
 * target prefix. Capture attaches an in-memory sink to the same list.
 */
#include "core/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <map>

namespace taleno::log {
namespace {

struct Filter {
  spdlog::level::level_enum fallback = spdlog::level::info;
  // Longest matching target prefix wins.
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;
};

// Only these six exact lowercase names are known; "warning" or "INFO" fail here.
bool parse_level(std::string_view text, spdlog::level::level_enum& out) {
  static const std::pair<std::string_view, spdlog::level::level_enum> names[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},   {"warn", spdlog::level::warn},
      {"error", spdlog::level::err},   {"off", spdlog::level::off}};
  for (auto& [name, level] : names)
    if (text == name) { out = level; return true; }
  return false;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Items are split on commas and trimmed. A bare level sets the fallback, and a later one wins. A
// bare word that is no level enables everything for that target. A "target=level" item with an
// unknown level is dropped. Example: "warn,a::b=debug,x=loud" gives fallback warn and one target,
// a::b at debug.
Filter parse_filter(std::string_view text) {
  Filter f;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view item = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    spdlog::level::level_enum level;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (parse_level(item, level)) f.fallback = level;
      else f.targets.emplace_back(std::string(item), spdlog::level::trace);  // bare target: everything
    } else if (parse_level(trim(item.substr(eq + 1)), level)) {
      f.targets.emplace_back(std::string(trim(item.substr(0, eq))), level);
    }
  }
  return f;
}

struct Registry {
  std::mutex mutex;
  Filter filter;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::sink> console;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: records may come from late threads
  return *r;
}

spdlog::level::level_enum level_locked(Registry& r, std::string_view target) {
  spdlog::level::level_enum level = r.filter.fallback;
  size_t best = 0;
  for (auto& [prefix, lvl] : r.filter.targets) {
    // A prefix matches the target itself or a target that continues with "::". So "taleno" covers
    // "taleno::descarga" but not "talenox". Because of >=, a later entry of equal length overrides
    // an earlier one.
    bool match = target == prefix ||
                 (target.size() > prefix.size() && target.starts_with(prefix) &&
                  target.substr(prefix.size()).starts_with("::"));
    if (match && prefix.size() >= best) { best = prefix.size(); level = lvl; }
  }
  return level;
}

}  // namespace

void init(std::string_view filter, std::string_view style) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.filter = parse_filter(filter.empty() ? std::string_view("info") : filter);
  // Without this, a repeated init would write each record to stderr twice.
  if (r.console) r.sinks->remove_sink(r.console);
  auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(
      style == "always"  ? spdlog::color_mode::always
      : style == "never" ? spdlog::color_mode::never
                         : spdlog::color_mode::automatic);
  // Times are printed in UTC, hence the trailing Z. %^ and %$ mark the coloured level span.
  console->set_formatter(std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%dT%H:%M:%S.%eZ %^%-5l%$ %n] %v", spdlog::pattern_time_type::utc));
  r.console = console;
  r.sinks->add_sink(console);
  for (auto& [name, logger] : r.loggers) logger->set_level(level_locked(r, name));
}

void init_from_env() {
  const char* filter = std::getenv("TALENO_LOG");
  const char* style = std::getenv("TALENO_LOG_STYLE");
  init(filter ? filter : "", style ? style : "");
}

spdlog::logger& get(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it != r.loggers.end()) return *it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sinks);
  logger->set_level(level_locked(r, target));
  // Records at warn and above are flushed at once, so they reach stderr even if the process ends
  // right after.
  logger->flush_on(spdlog::level::warn);
  return *r.loggers.emplace(std::string(target), logger).first->second;
}

spdlog::level::level_enum level_for(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return level_locked(r, target);
}

struct Capture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::vector<Record> records;
  // base_sink calls this with its mutex held, the same mutex copy and reset take, so tests can
  // read while other threads log.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    records.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                       std::string(msg.payload.begin(), msg.payload.end())});
  }
  void flush_() override {}
  std::vector<Record> copy() {
    std::lock_guard lock(mutex_);
    return records;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    records.clear();
  }
};

Capture::Capture() : sink_(std::make_shared<Sink>()) { registry().sinks->add_sink(sink_); }
Capture::~Capture() { registry().sinks->remove_sink(sink_); }
std::vector<Record> Capture::records() const { return sink_->copy(); }
void Capture::clear() { sink_->reset(); }

bool Capture::has(spdlog::level::level_enum level, std::string_view message) const {
  for (auto& r : records())
    if (r.level == level && r.message == message) return true;
  return false;
}

bool Capture::contains(std::string_view part) const {
  for (auto& r : records())
    if (r.message.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace taleno::log

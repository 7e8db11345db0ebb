// The process-wide logger: one spdlog logger per target (module path such as
// "taleno_launcher::patcher"), all writing through one shared sink list.
//
// Filter: TALENO_LOG, default "info"; either a level ("warn") or a list of
// "target=level" and bare levels separated by commas ("info,taleno_launcher::descarga=warn").
// A target setting also covers its sub-targets. Colour: TALENO_LOG_STYLE
// ("auto", "always", "never"; unset is "auto").
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace taleno::log {

// Sets up the stderr sink and the filter from the two environment variables.
// Loggers created before this call are reconfigured.
void init_from_env();
// Same, with explicit values (empty filter = "info"; empty style = "auto").
void init(std::string_view filter, std::string_view style);

// The logger of one target, created on first use with the current filter.
spdlog::logger& get(std::string_view target);

// The level the filter gives a target.
spdlog::level::level_enum level_for(std::string_view target);

// One record as a test sees it.
struct Record {
  spdlog::level::level_enum level;
  std::string target;
  std::string message;
};

// A sink that keeps records in memory, for tests. Attached while it lives.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // True when some record of `level` has exactly `message`.
  bool has(spdlog::level::level_enum level, std::string_view message) const;
  // True when some record's message contains `part`.
  bool contains(std::string_view part) const;
  void clear();

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace taleno::log

// Shorthands: LOG_INFO("taleno_launcher::patcher", "Parche {} aplicado", name);
#define LOG_ERROR(target, ...) ::taleno::log::get(target).error(__VA_ARGS__)
#define LOG_WARN(target, ...) ::taleno::log::get(target).warn(__VA_ARGS__)
#define LOG_INFO(target, ...) ::taleno::log::get(target).info(__VA_ARGS__)
#define LOG_DEBUG(target, ...) ::taleno::log::get(target).debug(__VA_ARGS__)

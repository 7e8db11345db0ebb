// The launcher on the demo deployment, with WebDriver automation when the
// driver starts it with "--automation" (tests and scripts/demo).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.hpp"
#include "demo/automation.hpp"
#include "main/launcher_main.hpp"
#include "shell/gtk_shell.hpp"

int main(int argc, char** argv) {
  taleno::shell::ShellOptions options;
  options.argv.assign(argv, argv + argc);
  options.developer_extras = true;
  options.console_to_stdout = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.install_automation = taleno::shell::install_automation;
  }
  taleno::shell::GtkShell shell(std::move(options));
  const int code = taleno::launcher_main(shell);
  // Tasks still running are cut off with the process.
  spdlog::default_logger()->flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

// Taleno-Launcher: the product executable.
#include <cstdio>
#include <cstdlib>

#include "core/log.hpp"
#include "main/launcher_main.hpp"
#include "shell/gtk_shell.hpp"

int main(int argc, char** argv) {
  taleno::shell::ShellOptions options;
  options.argv.assign(argv, argv + argc);
  taleno::shell::GtkShell shell(std::move(options));
  const int code = taleno::launcher_main(shell);
  // Tasks still running are cut off with the process.
  spdlog::default_logger()->flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

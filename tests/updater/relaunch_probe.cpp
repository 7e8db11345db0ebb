// A launch of its own for the relaunch tests: says "listo", then, once a
// line arrives on its standard input, prints the path current_executable()
// gives for it.
#include <iostream>
#include <string>

#include "updater/relaunch.hpp"

int main() {
  std::cout << "listo" << std::endl;
  std::string line;
  std::getline(std::cin, line);
  auto exe = taleno::updater::current_executable();
  std::cout << (exe ? exe->string() : "error: " + exe.error().chain()) << std::endl;
  return 0;
}

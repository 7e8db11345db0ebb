/*
 * Exercises Command, the child-process builder, by running real system programs. Arguments reach
 * the program without a shell. Environment edits apply in call order over the inherited
 * environment, and the working folder can be set. Streams can go to a descriptor, to null or to
 * pipes, and output() reads stdout and stderr together. The tests also cover exit-status texts,
 * failures to start, and a piped stdin that is closed by wait().
 */
#include "core/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace taleno {
namespace {

// Reads the whole file as raw bytes.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Command, ArgumentsReachTheProgramUnsplitAndUninterpreted) {
  // printf repeats its format for each argument, so one bracketed line per argument shows that
  // nothing was split, expanded or globbed.
  auto out = Command("/usr/bin/printf").args({"[%s]\\n", "dos palabras", "$HOME", "a;b", "*"}).output();
  ASSERT_TRUE(out.has_value()) << out.error().chain();
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->out, "[dos palabras]\n[$HOME]\n[a;b]\n[*]\n");
}

TEST(Command, EnvironmentChangesApplyInOrder) {
  ::setenv("TALENO_PRUEBA_HEREDADA", "si", 1);
  ::setenv("TALENO_PRUEBA_QUITADA", "si", 1);
  Command cmd("/usr/bin/env");
  // TALENO_A is set twice and the later value must win.
  cmd.env("TALENO_A", "1").env("TALENO_A", "2").env_remove("TALENO_PRUEBA_QUITADA");
  // B is removed then set, so it is present; C is set then removed, so it is absent. Edits apply
  // in call order.
  cmd.env_remove("TALENO_B").env("TALENO_B", "vuelve").env("TALENO_C", "x").env_remove("TALENO_C");
  auto out = cmd.output();
  ASSERT_TRUE(out.has_value()) << out.error().chain();
  EXPECT_NE(out->out.find("TALENO_A=2\n"), std::string::npos);
  EXPECT_EQ(out->out.find("TALENO_A=1"), std::string::npos);
  EXPECT_NE(out->out.find("TALENO_B=vuelve\n"), std::string::npos);
  EXPECT_EQ(out->out.find("TALENO_C="), std::string::npos);
  // env_remove also removes a variable the child would otherwise inherit, while other inherited
  // ones stay.
  EXPECT_EQ(out->out.find("TALENO_PRUEBA_QUITADA"), std::string::npos);
  EXPECT_NE(out->out.find("TALENO_PRUEBA_HEREDADA=si\n"), std::string::npos);
}

TEST(Command, WorkingFolderAndDescriptorStreams) {
  fs::path dir = fs::temp_directory_path() / ("taleno-proc-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The child's stdout is sent to this file; stderr goes to null.
  int fd = ::open((dir / "salida.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  {
    Command cmd("/bin/sh");
    cmd.args({"-c", "pwd; echo error >&2"}).current_dir(dir);
    cmd.std_out(Stdio::descriptor(Fd(fd))).std_err(Stdio::null());
    auto st = cmd.status();
    ASSERT_TRUE(st.has_value()) << st.error().chain();
    EXPECT_TRUE(st->success());
  }
  // The file holds only the pwd line, compared against the canonical form of the folder.
  EXPECT_EQ(read_all(dir / "salida.txt"), fs::canonical(dir).string() + "\n");
  fs::remove_all(dir);
}

TEST(Command, CapturesBothStreamsWithoutDeadlock) {
  // More than a pipe's buffer on both streams at once.
  auto out = Command("/bin/sh").args({"-c", "head -c 200000 /dev/zero; head -c 150000 /dev/zero >&2"}).output();
  ASSERT_TRUE(out.has_value()) << out.error().chain();
  // Both streams arrive complete, at their exact sizes.
  EXPECT_EQ(out->out.size(), 200000u);
  EXPECT_EQ(out->err.size(), 150000u);
}

TEST(Command, ExitStatusTexts) {
  struct Case {
    const char* script;
    const char* text;
    bool success;
  } cases[] = {
      {"exit 0", "exit status: 0", true},
      {"exit 1", "exit status: 1", false},
      {"exit 255", "exit status: 255", false},
      {"kill -9 $$", "signal: 9 (SIGKILL)", false},
      {"kill -TERM $$", "signal: 15 (SIGTERM)", false},
  };
  for (const auto& c : cases) {
    // A null stdin keeps the shell from reading the test's own input.
    auto st = Command("/bin/sh").args({"-c", c.script}).std_in(Stdio::null()).status();
    ASSERT_TRUE(st.has_value()) << c.script;
    EXPECT_EQ(st->text(), c.text) << c.script;
    EXPECT_EQ(st->success(), c.success) << c.script;
  }
  // A core dump is marked after the signal name.
  EXPECT_EQ(ExitStatus(SIGABRT | 0x80).text(), "signal: 6 (SIGABRT) (core dumped)");
}

TEST(Command, MissingProgramOrFolderIsAStartError) {
  // A failed start reports only the system text, with no program path.
  auto child = Command("/nonexistent/taleno-programa").spawn();
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().chain(), "No such file or directory (os error 2)");

  auto in_missing_dir = Command("/bin/true").current_dir("/nonexistent/carpeta").spawn();
  ASSERT_FALSE(in_missing_dir.has_value());
  // A missing working folder gives the same start error as a missing program.
  EXPECT_EQ(in_missing_dir.error().chain(), "No such file or directory (os error 2)");
}

TEST(Command, PipedStdinIsClosedBeforeWaiting) {
  Command cmd("/bin/cat");
  cmd.std_in(Stdio::piped()).std_out(Stdio::null());
  auto child = cmd.spawn();
  ASSERT_TRUE(child.has_value());
  // With a piped stdin the child exposes a valid write end.
  EXPECT_TRUE(child->stdin_pipe().valid());
  auto st = child->wait();  // would hang if cat never saw the end of its input
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->success());
}

}  // namespace
}  // namespace taleno

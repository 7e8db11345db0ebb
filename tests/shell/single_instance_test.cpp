// The single-instance guard over its Unix socket, without a display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "shell/single_instance.hpp"
#include "support/mac_home.hpp"

namespace taleno::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<SecondLaunch> launches;
  SingleInstance::Callback callback() {
    return [this](const SecondLaunch& l) {
      std::lock_guard lock(mutex);
      launches.push_back(l);
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return launches.size() >= n; });
  }
};

// A client socket connected to `path`, left as the test says.
int connect_to(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SingleInstance, ASecondLaunchHandsOverItsArgumentsToTheRunningCopy) {
  testing::MacHome home;
  const auto path = SingleInstance::socket_path(home.scratch(), "ro.talenoro.launcher");
  EXPECT_EQ(path.filename(), "ro.talenoro.launcher.sock");

  Received got;
  std::optional<SingleInstance> first;
  Result<bool> handed = claim_single_instance(path, {{"a"}, "/"}, got.callback(), first);
  ASSERT_TRUE(handed);
  EXPECT_FALSE(*handed);  // nobody was running: this one is now the running copy
  ASSERT_TRUE(first);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Bytes that are not UTF-8 (a folder name from an old disk) still pass.
  const struct {
    SecondLaunch launch;
    SecondLaunch seen;
  } cases[] = {
      {{{"Taleno-Launcher", "--hola"}, "/tmp/x"}, {{"Taleno-Launcher", "--hola"}, "/tmp/x"}},
      {{{"Taleno-Launcher", "caf\xe9"}, "/tmp/\xff\xfe"}, {{"Taleno-Launcher", "caf\xef\xbf\xbd"}, "/tmp/\xef\xbf\xbd\xef\xbf\xbd"}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::optional<SingleInstance> second;
    Result<bool> again = claim_single_instance(path, cases[i].launch, [](auto&) {}, second);
    ASSERT_TRUE(again) << again.error().chain();
    EXPECT_TRUE(*again);
    EXPECT_FALSE(second);
    ASSERT_TRUE(got.wait_for(i + 1));
    EXPECT_EQ(got.launches[i].args, cases[i].seen.args);
    EXPECT_EQ(got.launches[i].cwd, cases[i].seen.cwd);
  }
}

TEST(SingleInstance, ASocketNameLeftByACopyThatDiedIsTakenOver) {
  testing::MacHome home;
  const auto path = SingleInstance::socket_path(home.scratch(), "ro.talenoro.demo.lch");
  // A name that nobody listens on, and the lock file of the copy that left it.
  { std::ofstream(path) << ""; }
  { std::ofstream(SingleInstance::lock_path(path)) << ""; }
  Result<bool> handed = SingleInstance::hand_over(path, {});
  ASSERT_TRUE(handed) << handed.error().chain();
  EXPECT_FALSE(*handed);
  std::optional<SingleInstance> guard;
  Received got;
  Result<bool> claimed = claim_single_instance(path, {}, got.callback(), guard);
  ASSERT_TRUE(claimed) << claimed.error().chain();
  EXPECT_FALSE(*claimed);
  EXPECT_TRUE(guard);
  Result<bool> later = SingleInstance::hand_over(path, {{"x"}, "/"});
  ASSERT_TRUE(later) << later.error().chain();
  EXPECT_TRUE(*later);
}

// The running copy in this process, with the limits a test gives it.
struct RunningCopy {
  explicit RunningCopy(const SingleInstanceLimits& limits) : limits(limits) {
    claimed = claim_single_instance(path, {}, got.callback(), guard, limits);
  }
  testing::MacHome home;
  const fs::path path = SingleInstance::socket_path(home.scratch(), "ro.talenoro.launcher");
  SingleInstanceLimits limits;
  Received got;
  std::optional<SingleInstance> guard;
  Result<bool> claimed = false;
};

TEST(SingleInstance, SilentAndDrippingClientsDoNotHoldUpARealHandOver) {
  // Connections may take their time: a slow one must not delay the others.
  SingleInstanceLimits patient;
  patient.serve_deadline = 120s;
  patient.answer_wait = 30s;
  RunningCopy copy(patient);
  ASSERT_TRUE(copy.claimed && !*copy.claimed);
  const fs::path& path = copy.path;
  Received& got = copy.got;
  std::vector<int> silent;
  for (int i = 0; i < 9; ++i) silent.push_back(connect_to(path));
  int drip = connect_to(path);
  ASSERT_EQ(::send(drip, "{", 1, MSG_NOSIGNAL), 1);

  Result<bool> handed = SingleInstance::hand_over(path, {{"real"}, "/"}, patient);
  ASSERT_TRUE(handed) << handed.error().chain();
  EXPECT_TRUE(*handed);
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(got.launches[0].args, std::vector<std::string>{"real"});
  for (int fd : silent) ::close(fd);
  ::close(drip);
}

TEST(SingleInstance, AClientThatDripsBytesIsDroppedAtTheDeadline) {
  SingleInstanceLimits brief;
  brief.serve_deadline = 300ms;
  RunningCopy copy(brief);
  ASSERT_TRUE(copy.claimed && !*copy.claimed);
  const fs::path& path = copy.path;
  int drip = connect_to(path);
  ASSERT_GE(drip, 0);
  // A byte every 100 ms never lets a per-read timeout expire; the total one does.
  bool dropped = false;
  for (int i = 0; i < 200 && !dropped; ++i) {
    dropped = ::send(drip, " ", 1, MSG_NOSIGNAL) != 1;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(dropped);
  ::close(drip);
  EXPECT_TRUE(copy.got.launches.empty());
}

TEST(SingleInstance, AHandOverThatIsNotConfirmedIsAFailure) {
  // Stand-ins for a running copy that took the connection but not the launch.
  enum class Peer { closes_at_once, reads_and_closes, answers_something_else };
  for (Peer peer : {Peer::closes_at_once, Peer::reads_and_closes, Peer::answers_something_else}) {
    testing::MacHome home;
    const auto path = SingleInstance::socket_path(home.scratch(), "ro.talenoro.launcher");
    int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    std::thread copy([&] {
      int c = ::accept(server, nullptr, nullptr);
      char buf[4096];
      if (peer != Peer::closes_at_once) {
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
      }
      if (peer == Peer::answers_something_else) ::send(c, "no", 2, MSG_NOSIGNAL);
      ::close(c);
    });
    Result<bool> handed = SingleInstance::hand_over(path, {{"x"}, "/"});
    copy.join();
    ::close(server);
    EXPECT_FALSE(handed) << static_cast<int>(peer);
  }
}

// Launches of the probe program, all let go at the same moment.
class Launches {
 public:
  Launches(const fs::path& dir, int count) : go_(dir / "go"), received_(dir / "received.txt") {
    socket_ = SingleInstance::socket_path(dir, "ro.talenoro.launcher");
    for (int i = 0; i < count; ++i) {
      const std::string out = (dir / ("launch-" + std::to_string(i) + ".out")).string();
      outputs_.push_back(out);
      const std::string n = std::to_string(i);
      pid_t pid = ::fork();
      if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl(TALENO_SINGLE_INSTANCE_PROBE, TALENO_SINGLE_INSTANCE_PROBE, socket_.c_str(), received_.c_str(),
                go_.c_str(), n.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      pids_.push_back(pid);
    }
  }
  ~Launches() {
    for (pid_t pid : pids_) {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
  // Once every launch is ready, the start file lets them all go.
  bool go() {
    const bool ready = eventually_all_ready();
    std::ofstream(go_) << "";
    return ready;
  }
  // Waits until all but `staying` launches ended; their exit codes.
  std::vector<int> wait_for_ends(std::size_t staying) {
    std::vector<int> codes;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (codes.size() + staying < pids_.size() && std::chrono::steady_clock::now() < end) {
      for (pid_t& pid : pids_) {
        int st = 0;
        if (pid > 0 && ::waitpid(pid, &st, WNOHANG) == pid) {
          codes.push_back(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
          pid = -pid;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    return codes;
  }
  std::size_t still_running() const {
    std::size_t n = 0;
    for (pid_t pid : pids_) n += pid > 0 && ::kill(pid, 0) == 0;
    return n;
  }
  std::string output(std::size_t i) const { return read(outputs_[i]); }
  bool eventually_all_ready() const {
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      std::size_t ready = 0;
      for (const std::string& out : outputs_) ready += read(out).starts_with("ready\n");
      if (ready == outputs_.size()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  std::size_t received_lines() const {
    const std::string text = read(received_);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  const fs::path& socket() const { return socket_; }

 private:
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  fs::path go_, received_, socket_;
  std::vector<std::string> outputs_;
  std::vector<pid_t> pids_;
};

TEST(SingleInstance, ManyLaunchesAtOnceLeaveExactlyOneRunningCopy) {
  for (int count : {2, 8, 32}) {
    testing::MacHome home;
    Launches launches(home.scratch(), count);
    ASSERT_TRUE(launches.go()) << count << " launches";
    const std::vector<int> codes = launches.wait_for_ends(1);
    EXPECT_EQ(codes, std::vector<int>(static_cast<std::size_t>(count - 1), 0)) << count << " launches";
    EXPECT_EQ(launches.still_running(), 1u) << count << " launches";
    std::size_t running = 0;
    for (int i = 0; i < count; ++i) {
      const std::string out = launches.output(static_cast<std::size_t>(i));
      running += out == "ready\nrunning\n";
      EXPECT_TRUE(out == "ready\n" || out == "ready\nrunning\n") << out;
    }
    EXPECT_EQ(running, 1u) << count << " launches";
    EXPECT_EQ(launches.received_lines(), static_cast<std::size_t>(count - 1));
    // A later launch reaches the copy that stayed.
    Result<bool> later = SingleInstance::hand_over(launches.socket(), {{"later"}, "/"});
    ASSERT_TRUE(later) << later.error().chain();
    EXPECT_TRUE(*later);
    EXPECT_EQ(launches.received_lines(), static_cast<std::size_t>(count));
  }
}

}  // namespace
}  // namespace taleno::shell

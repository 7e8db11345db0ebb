// The single-instance guard over its Unix socket, without a display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "shell/single_instance.hpp"
#include "support/mac_home.hpp"
#include "support/unprivileged.hpp"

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

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

// A stand-in for a running copy: a socket listening on `path` that the
// test accepts from, or not, as it says; -1 when it cannot listen.
int listen_on(const fs::path& path, int backlog) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un addr = address_of(path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A client socket connected to `path`, left as the test says.
int connect_to(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un addr = address_of(path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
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
    const int server = listen_on(path, 4);
    ASSERT_GE(server, 0);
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

// What each launch of the probe gets: its limit of open files (0: the
// test's own), the time its running copy gives a connection (0: the
// default) and the filter of its log records.
struct ProbeSettings {
  rlim_t open_files = 0;
  int serve_deadline_ms = 0;
  const char* log = "off";
};

// Launches of the probe program, all let go at the same moment.
class Launches {
 public:
  Launches(const fs::path& dir, int count, ProbeSettings settings = {})
      : go_(dir / "go"), received_(dir / "received.txt") {
    socket_ = SingleInstance::socket_path(dir, "ro.talenoro.launcher");
    for (int i = 0; i < count; ++i) {
      const std::string out = (dir / ("launch-" + std::to_string(i) + ".out")).string();
      outputs_.push_back(out);
      const std::string n = std::to_string(i);
      const std::string deadline = std::to_string(settings.serve_deadline_ms);
      pid_t pid = ::fork();
      if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
        ::setenv("TALENO_LOG", settings.log, 1);
        if (settings.open_files > 0) {
          const rlimit limit{settings.open_files, settings.open_files};
          if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
        }
        ::execl(TALENO_SINGLE_INSTANCE_PROBE, TALENO_SINGLE_INSTANCE_PROBE, socket_.c_str(), received_.c_str(),
                go_.c_str(), n.c_str(), settings.serve_deadline_ms > 0 ? deadline.c_str() : nullptr,
                static_cast<char*>(nullptr));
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
  // Waits until launch `i` has printed `text`.
  bool wait_for_output(std::size_t i, const std::string& text) const {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (output(i) != text) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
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


// Waits until the running copy has closed every one of `fds` (its end
// reads as finished); how many it closed.
std::size_t wait_until_closed(const std::vector<int>& fds, std::chrono::seconds timeout) {
  std::vector<bool> closed(fds.size(), false);
  std::size_t count = 0;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (count < fds.size() && std::chrono::steady_clock::now() < end) {
    std::vector<pollfd> polls;
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (!closed[i]) polls.push_back({fds[i], POLLIN, 0});
    if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
    for (const pollfd& p : polls) {
      char buf[64];  // a note before the end ("busy") is read and dropped
      if (p.revents != 0 && ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) {
        const auto at = std::find(fds.begin(), fds.end(), p.fd) - fds.begin();
        closed[static_cast<std::size_t>(at)] = true;
        ++count;
      }
    }
  }
  return count;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A burst of idle connections leaves the running copy answering: with 64
// open files those beyond the connections served at once are closed at
// once; with 16 the accepts run out of descriptors first and are tried
// again. Each of the two is warned about once.
TEST(SingleInstance, ABurstOfIdleConnectionsLeavesTheRunningCopyAnswering) {
  const struct {
    rlim_t open_files;
    const char* warning;
  } cases[] = {
      {64, "Demasiadas conexiones a la vez"},
      {16, "no pudo aceptar una conexion (Too many open files"},
  };
  for (const auto& c : cases) {
    testing::MacHome home;
    Launches launches(home.scratch(), 1, {.open_files = c.open_files, .serve_deadline_ms = 300, .log = "warn"});
    ASSERT_TRUE(launches.go());
    ASSERT_TRUE(launches.wait_for_output(0, "ready\nrunning\n")) << launches.output(0);

    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) idle.push_back(connect_to(launches.socket()));
    ASSERT_EQ(std::count(idle.begin(), idle.end(), -1), 0) << c.open_files;
    EXPECT_EQ(wait_until_closed(idle, 60s), idle.size()) << c.open_files << ": " << launches.output(0);
    for (int fd : idle) ::close(fd);

    SingleInstanceLimits patient;
    patient.answer_wait = 30s;
    Result<bool> handed = SingleInstance::hand_over(launches.socket(), {{"real"}, "/"}, patient);
    ASSERT_TRUE(handed) << c.open_files << ": " << handed.error().chain() << "\n" << launches.output(0);
    EXPECT_TRUE(*handed);
    EXPECT_EQ(launches.received_lines(), 1u);
    EXPECT_EQ(occurrences(launches.output(0), c.warning), 1u) << c.open_files << ": " << launches.output(0);
    EXPECT_EQ(launches.still_running(), 1u);
  }
}

// The socket's folder and the lock beside it are used only when they are
// this user's alone; otherwise the launch ends with an error that names the
// folder, and nothing is created through a link.
TEST(SingleInstance, AFolderOrLockThatIsNotThisUsersAloneIsRefusedNamingTheFolder) {
  constexpr uid_t kOther = 65534;
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    bool needs_root;
    std::function<void(const fs::path& dir, const fs::path& lock, const fs::path& elsewhere)> make;
  };
  const Case cases[] = {
      {"a folder of another user", true,
       [](const fs::path& dir, const fs::path&, const fs::path&) {
         fs::create_directory(dir);
         ASSERT_EQ(::chown(dir.c_str(), kOther, kOther), 0);
       }},
      {"a link of another user to a folder of this user", true,
       [](const fs::path& dir, const fs::path&, const fs::path& elsewhere) {
         fs::create_directory(elsewhere);
         fs::create_directory_symlink(elsewhere, dir);
         ASSERT_EQ(::lchown(dir.c_str(), kOther, kOther), 0);
       }},
      {"a link of this user to a folder of this user", false,
       [](const fs::path& dir, const fs::path&, const fs::path& elsewhere) {
         fs::create_directory(elsewhere);
         fs::create_directory_symlink(elsewhere, dir);
       }},
      {"a folder the group may write to", false,
       [](const fs::path& dir, const fs::path&, const fs::path&) {
         fs::create_directory(dir);
         fs::permissions(dir, static_cast<fs::perms>(0770));
       }},
      {"a folder everybody may write to, sticky", false,
       [](const fs::path& dir, const fs::path&, const fs::path&) {
         fs::create_directory(dir);
         fs::permissions(dir, static_cast<fs::perms>(01777));
       }},
      {"a file where the folder should be", false,
       [](const fs::path& dir, const fs::path&, const fs::path&) { std::ofstream(dir) << ""; }},
      {"a link named like the lock", false,
       [](const fs::path& dir, const fs::path& lock, const fs::path& elsewhere) {
         fs::create_directory(dir);
         fs::permissions(dir, fs::perms::owner_all);
         fs::create_symlink(elsewhere, lock);
       }},
      {"a lock of another user", true,
       [](const fs::path& dir, const fs::path& lock, const fs::path&) {
         fs::create_directory(dir);
         fs::permissions(dir, fs::perms::owner_all);
         std::ofstream(lock) << "";
         ASSERT_EQ(::chown(lock.c_str(), kOther, kOther), 0);
       }},
      {"a folder named like the lock", false,
       [](const fs::path& dir, const fs::path& lock, const fs::path&) {
         fs::create_directory(dir);
         fs::permissions(dir, fs::perms::owner_all);
         fs::create_directory(lock);
       }},
  };
  for (const Case& c : cases) {
    if (c.needs_root && !root) continue;
    testing::MacHome home;
    const fs::path dir = home.scratch() / "run";
    const fs::path socket = SingleInstance::socket_path(dir, "ro.talenoro.launcher");
    const fs::path elsewhere = home.scratch() / "elsewhere";
    c.make(dir, SingleInstance::lock_path(socket), elsewhere);
    std::optional<SingleInstance> guard;
    Result<bool> claimed = claim_single_instance(socket, {}, [](auto&) {}, guard);
    EXPECT_FALSE(claimed) << c.what;
    if (claimed) continue;
    EXPECT_NE(claimed.error().chain().find(dir.string()), std::string::npos) << c.what << ": " << claimed.error().chain();
    EXPECT_FALSE(guard) << c.what;
    // Nothing was made through a link: the folder it leads to holds nothing new.
    if (fs::is_directory(elsewhere)) EXPECT_TRUE(fs::is_empty(elsewhere)) << c.what;
    else EXPECT_FALSE(fs::exists(elsewhere)) << c.what;
  }

  // A missing folder (and its missing parent) is made, for this user alone.
  testing::MacHome home;
  const fs::path dir = home.scratch() / "cache" / "run";
  std::optional<SingleInstance> guard;
  Result<bool> claimed = claim_single_instance(SingleInstance::socket_path(dir, "ro.talenoro.launcher"), {},
                                               [](auto&) {}, guard);
  ASSERT_TRUE(claimed) << claimed.error().chain();
  EXPECT_FALSE(*claimed);
  struct stat st{};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}


// A copy that takes no connection (its queue is full, nothing accepts) does
// not hold a launch past its wait: the launch ends saying so.
TEST(SingleInstance, ACopyWhoseQueueOfConnectionsIsFullEndsTheLaunchWithinItsWait) {
  testing::MacHome home;
  const auto path = SingleInstance::socket_path(home.scratch(), "ro.talenoro.launcher");
  const int server = listen_on(path, 0);
  ASSERT_GE(server, 0);
  // Connections nobody accepts, until the queue takes no more.
  const sockaddr_un addr = address_of(path);
  std::vector<int> queued;
  bool full = false;
  while (!full && queued.size() < 1000) {
    int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      queued.push_back(c);
      continue;
    }
    full = errno == EAGAIN;
    ::close(c);
  }
  ASSERT_TRUE(full) << std::strerror(errno);

  SingleInstanceLimits brief;
  brief.answer_wait = 500ms;
  auto launch = std::async(std::launch::async, [&] {
    std::optional<SingleInstance> guard;
    return claim_single_instance(path, {{"x"}, "/"}, [](auto&) {}, guard, brief);
  });
  const bool ended = launch.wait_for(60s) == std::future_status::ready;
  ::close(server);  // lets go of a launch that still waits
  for (int c : queued) ::close(c);
  ASSERT_TRUE(ended) << "the launch still waited for the copy after 60 s";
  Result<bool> claimed = launch.get();
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error().chain(),
            "No se pudo pasar el arranque a la copia en marcha: la copia en marcha no acepto la conexion a tiempo");
}

// As many connections as the copy serves at once, all silent: they lose
// their places long before a real launch gives up asking, however long the
// copy would give a client that sends.
TEST(SingleInstance, SilentConnectionsLoseTheirPlacesAndARealLaunchIsHandedOver) {
  SingleInstanceLimits limits;
  limits.serve_deadline = 120s;
  limits.answer_wait = 30s;
  RunningCopy copy(limits);
  ASSERT_TRUE(copy.claimed && !*copy.claimed);
  std::vector<int> silent;
  for (std::size_t i = 0; i < limits.max_connections; ++i) silent.push_back(connect_to(copy.path));
  ASSERT_EQ(std::count(silent.begin(), silent.end(), -1), 0);

  Result<bool> handed = SingleInstance::hand_over(copy.path, {{"real"}, "/"}, limits);
  ASSERT_TRUE(handed) << handed.error().chain();
  EXPECT_TRUE(*handed);
  ASSERT_TRUE(copy.got.wait_for(1));
  EXPECT_EQ(copy.got.launches[0].args, std::vector<std::string>{"real"});
  EXPECT_EQ(wait_until_closed(silent, 60s), silent.size());
  for (int fd : silent) ::close(fd);
}

// More arguments than one message holds: the launch is handed over with as
// many of them as fit (the running copy does not read them), not refused
// half way through the write.
TEST(SingleInstance, ALongArgumentListIsHandedOverCutToWhatFits) {
  RunningCopy copy({});
  ASSERT_TRUE(copy.claimed && !*copy.claimed);
  std::vector<std::string> many;
  for (int i = 0; i < 1024; ++i) many.push_back(std::to_string(i) + std::string(96, 'a'));
  const struct {
    const char* what;
    SecondLaunch launch;
    bool some_arguments_fit;
  } cases[] = {
      {"1024 arguments of 100 bytes", {many, "/tmp"}, true},
      {"one argument of 100 KiB", {{std::string(100 * 1024, 'b'), "after"}, "/tmp"}, false},
      {"100 KiB of bytes that are not UTF-8", {{std::string(100 * 1024, '\xff')}, "/tmp"}, false},
  };
  log::Capture records;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    Result<bool> handed = SingleInstance::hand_over(copy.path, c.launch);
    ASSERT_TRUE(handed) << c.what << ": " << handed.error().chain();
    EXPECT_TRUE(*handed) << c.what;
    ASSERT_TRUE(copy.got.wait_for(i + 1)) << c.what;
    const SecondLaunch& seen = copy.got.launches[i];
    EXPECT_EQ(seen.cwd, c.launch.cwd) << c.what;
    ASSERT_LE(seen.args.size(), c.launch.args.size()) << c.what;
    EXPECT_TRUE(std::equal(seen.args.begin(), seen.args.end(), c.launch.args.begin())) << c.what;
    EXPECT_EQ(!seen.args.empty(), c.some_arguments_fit) << c.what;
  }
  EXPECT_FALSE(records.contains("incompleto")) << "the running copy dropped a launch";
}

// Without a runtime folder the socket and its lock live in a folder of the
// launcher's own in the cache folder. The cache folder is the user's to set
// up: group-writable (what a umask of 002 gives) or a link to a folder of
// the user, the launch still starts, and its mode is left as it was. The
// launcher's own folder is checked as any other.
TEST(SingleInstance, WithoutARuntimeFolderTheLauncherKeepsAFolderOfItsOwnInTheCacheFolder) {
  EXPECT_EQ(single_instance_folder("/run/user/1000", "/home/j/.cache"), fs::path("/run/user/1000"));
  EXPECT_EQ(single_instance_folder("", "/home/j/.cache"), single_instance_folder(nullptr, "/home/j/.cache"));

  constexpr uid_t kOther = 65534;
  struct Case {
    const char* what;
    bool needs_root;
    bool starts;
    std::function<void(const fs::path& home)> make;
  };
  const Case cases[] = {
      {"a group-writable cache folder", false, true,
       [](const fs::path& home) {
         fs::create_directories(home / ".cache");
         fs::permissions(home / ".cache", static_cast<fs::perms>(0775));
       }},
      {"a cache folder that is a link to a folder of the user", false, true,
       [](const fs::path& home) {
         fs::create_directories(home / "cache-elsewhere");
         fs::create_directory_symlink(home / "cache-elsewhere", home / ".cache");
       }},
      {"no cache folder yet", false, true, [](const fs::path&) {}},
      {"its own folder, of another user", true, false,
       [](const fs::path& home) {
         fs::create_directories(home / ".cache/taleno-launcher");
         fs::permissions(home / ".cache/taleno-launcher", fs::perms::owner_all);
         ASSERT_EQ(::chown((home / ".cache/taleno-launcher").c_str(), kOther, kOther), 0);
       }},
      {"its own folder, group-writable", false, false,
       [](const fs::path& home) {
         fs::create_directories(home / ".cache/taleno-launcher");
         fs::permissions(home / ".cache/taleno-launcher", static_cast<fs::perms>(0770));
       }},
      {"its own folder, a link to a folder of the user", false, false,
       [](const fs::path& home) {
         fs::create_directories(home / ".cache");
         fs::create_directories(home / "elsewhere");
         fs::permissions(home / "elsewhere", fs::perms::owner_all);
         fs::create_directory_symlink(home / "elsewhere", home / ".cache/taleno-launcher");
       }},
  };
  // What a launch in `home` does: "started" with its folder's owner and
  // mode, or why it did not start.
  auto launch_in = [](const fs::path& home) -> std::string {
    const fs::path folder = single_instance_folder(nullptr, home / ".cache");
    std::optional<SingleInstance> guard;
    Result<bool> claimed =
        claim_single_instance(SingleInstance::socket_path(folder, "ro.talenoro.launcher"), {}, [](auto&) {}, guard);
    if (!claimed) return claimed.error().chain();
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0) return "no folder";
    return fmt::format("started in {} (uid {}, mode {:o}, owner {})", folder.filename().string(), st.st_uid,
                       st.st_mode & 07777, st.st_uid == ::geteuid() ? "this user" : "someone else");
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    if (c.needs_root && !root) continue;
    testing::MacHome mac;
    const fs::path home = mac.scratch() / "home";
    fs::create_directories(home);
    c.make(home);
    const fs::perms cache_mode = fs::status(home / ".cache").permissions();
    const std::string got = launch_in(home);
    if (c.starts) {
      EXPECT_EQ(got, fmt::format("started in taleno-launcher (uid {}, mode 700, owner this user)", ::geteuid()))
          << c.what;
      if (cache_mode != fs::perms::unknown) {
        EXPECT_EQ(fs::status(home / ".cache").permissions(), cache_mode) << c.what;
      }
    } else {
      EXPECT_TRUE(got.starts_with("El launcher no usa la carpeta " + (home / ".cache/taleno-launcher").string() + ": "))
          << c.what << ": " << got;
    }
  }

  // The same for a player who is not root, with a umask of 002 and a home
  // folder of their own.
  if (!root) return;
  for (const Case& c : cases) {
    if (!c.starts) continue;
    testing::MacHome mac;
    const fs::path home = mac.scratch() / "player";
    fs::create_directories(home);
    fs::permissions(mac.home(), static_cast<fs::perms>(0755));
    fs::permissions(mac.scratch(), static_cast<fs::perms>(0755));
    ASSERT_EQ(::chown(home.c_str(), kOther, kOther), 0);
    const std::string got = testing::run_unprivileged([&] {
      ::umask(002);
      c.make(home);
      return launch_in(home);
    });
    EXPECT_EQ(got, "started in taleno-launcher (uid 65534, mode 700, owner this user)") << c.what << " (uid 65534)";
  }
}

}  // namespace
}  // namespace taleno::shell

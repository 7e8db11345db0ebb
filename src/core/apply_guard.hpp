// Keeps the process from ending in the middle of a patch write into a GRF
// archive. The apply step of a run or a manual patch holds a token while it
// writes; the launcher's exits ("quit", the tray's "salir", a restart, "play"
// or "setup" with exit_on_success) close the guard and wait for the tokens
// out before the event loop ends. Downloads hold no token and are cut off.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

namespace taleno {

class ApplyGuard {
 public:
  class Token {
   public:
    Token(Token&& other) noexcept : guard_(other.guard_) { other.guard_ = nullptr; }
    Token& operator=(Token&&) = delete;
    ~Token();

   private:
    friend class ApplyGuard;
    explicit Token(ApplyGuard* guard) : guard_(guard) {}
    ApplyGuard* guard_;
  };

  // A token for one archive write, or nothing once the launcher is closing
  // (the write must then not start).
  std::optional<Token> enter();
  // From now on enter() refuses; returns once no token is out.
  void close_and_wait();
  // Writes in progress right now.
  int active() const;

 private:
  void leave();

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  int active_ = 0;
  bool closing_ = false;
};

// The process's guard, shared by the apply step and the exits.
ApplyGuard& apply_guard();

}  // namespace taleno

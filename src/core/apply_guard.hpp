// Keeps the process from ending in the middle of a patch write into a GRF
// archive. The apply step of a run or a manual patch holds a token while it
// writes; the launcher's exits ("quit", the tray's "salir", a restart, "play"
// or "setup" with exit_on_success) close the guard and wait for the tokens
// out before the event loop ends. Downloads hold no token and are cut off.
// A write that ends by replacing a file leaves the rest (syncing the new
// file, deleting the old one) to a background thread, which holds a
// follow-up token until the old file's name is gone: exits wait for those
// too, and so does the next write before it renames files.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

namespace taleno {

class ApplyGuard {
 public:
  class Token {
   public:
    Token(Token&& other) noexcept : guard_(other.guard_), follow_up_(other.follow_up_) { other.guard_ = nullptr; }
    Token& operator=(Token&&) = delete;
    ~Token();

   private:
    friend class ApplyGuard;
    Token(ApplyGuard* guard, bool follow_up) : guard_(guard), follow_up_(follow_up) {}
    ApplyGuard* guard_;
    bool follow_up_;
  };

  // A token for one archive write, or nothing once the launcher is closing
  // (the write must then not start).
  std::optional<Token> enter();
  // A token for the background end of a write that has already happened;
  // granted also while closing.
  Token enter_follow_up();
  // From now on enter() refuses; returns once no token of either kind is out.
  void close_and_wait();
  // Returns once no follow-up token is out.
  void wait_follow_ups();
  // Writes in progress right now.
  int active() const;

 private:
  void leave(bool follow_up);

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  int active_ = 0;
  int follow_ups_ = 0;
  bool closing_ = false;
};

// The process's guard, shared by the apply step and the exits.
ApplyGuard& apply_guard();

}  // namespace taleno

/*
 * Counts archive writes and their follow-up work under one mutex. Each Token's destructor calls
 * leave, which wakes every waiter when its count reaches zero. Once close_and_wait sets closing_,
 * enter refuses new writes, but enter_follow_up still succeeds so a write that already happened
 * can finish its cleanup.
 */
#include "core/apply_guard.hpp"

namespace taleno {

// A moved-from token has a null guard and releases nothing.
ApplyGuard::Token::~Token() {
  if (guard_) guard_->leave(follow_up_);
}

std::optional<ApplyGuard::Token> ApplyGuard::enter() {
  std::lock_guard lock(mutex_);
  if (closing_) return std::nullopt;
  ++active_;
  return Token(this, false);
}

ApplyGuard::Token ApplyGuard::enter_follow_up() {
  std::lock_guard lock(mutex_);
  ++follow_ups_;
  return Token(this, true);
}

void ApplyGuard::leave(bool follow_up) {
  std::lock_guard lock(mutex_);
  int& count = follow_up ? follow_ups_ : active_;
  if (--count == 0) idle_.notify_all();
}

void ApplyGuard::close_and_wait() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  idle_.wait(lock, [this] { return active_ == 0 && follow_ups_ == 0; });
}

void ApplyGuard::wait_follow_ups() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return follow_ups_ == 0; });
}

int ApplyGuard::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

ApplyGuard& apply_guard() {
  static ApplyGuard guard;
  return guard;
}

}  // namespace taleno

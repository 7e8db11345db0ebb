#include "core/apply_guard.hpp"

namespace taleno {

ApplyGuard::Token::~Token() {
  if (guard_) guard_->leave();
}

std::optional<ApplyGuard::Token> ApplyGuard::enter() {
  std::lock_guard lock(mutex_);
  if (closing_) return std::nullopt;
  ++active_;
  return Token(this);
}

void ApplyGuard::leave() {
  std::lock_guard lock(mutex_);
  if (--active_ == 0) idle_.notify_all();
}

void ApplyGuard::close_and_wait() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  idle_.wait(lock, [this] { return active_ == 0; });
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

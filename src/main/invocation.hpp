// One command invocation of the page, as the shell delivers it.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace taleno {

// Answers one invocation exactly once, from any thread; later answers are
// dropped. The shell's answer function marshals to the main thread. Answers
// keep their keys in the order they were written: the page's records have a
// fixed key order.
class Responder {
 public:
  using Answer = std::function<void(bool ok, nlohmann::ordered_json value)>;
  explicit Responder(Answer answer) : state_(std::make_shared<State>(std::move(answer))) {}

  void resolve(nlohmann::ordered_json value) const { answer(true, std::move(value)); }
  void reject(std::string text) const { answer(false, nlohmann::ordered_json(std::move(text))); }
  bool answered() const { return state_->done.load(); }

 private:
  struct State {
    explicit State(Answer a) : answer(std::move(a)) {}
    Answer answer;
    std::atomic<bool> done{false};
  };
  void answer(bool ok, nlohmann::ordered_json value) const {
    if (state_->done.exchange(true)) return;
    state_->answer(ok, std::move(value));
  }
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();
  std::string window;  // label of the window it came from
  Responder responder;
};

}  // namespace taleno

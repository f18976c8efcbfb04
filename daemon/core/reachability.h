// Whether a peer the daemon waits on (the hub, the DSP engine) answers,
// said once per change: the first failure (after answers, or before any)
// and the first answer after failures. A peer that answers from the start
// says nothing, and one that stays down costs one line however many
// requests fail. The owner keeps one under its own lock
// (or on its one thread) and logs the line the change calls for.
#pragma once

namespace reachability {

enum class Change { none, lost, regained };

class Watch {
 public:
  Change answered() {
    const State before = state_;
    state_ = State::up;
    return before == State::down ? Change::regained : Change::none;
  }

  Change failed() {
    const State before = state_;
    state_ = State::down;
    return before == State::down ? Change::none : Change::lost;
  }

  void forget() { state_ = State::unknown; }

 private:
  enum class State { unknown, up, down };
  State state_ = State::unknown;
};

}  // namespace reachability

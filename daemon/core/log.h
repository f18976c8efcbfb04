// The daemon's diagnostics on standard error: one message per write. Terminal
// controls in a message (peer text) are written as visible escapes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Writes the text followed by LF.
void logLine(std::string_view text);
// Writes each line of the text (lines end in LF) behind the prefix, all in
// one write, so every line says where it comes from and no other message
// falls between them.
void logLinesBehind(std::string_view prefix, std::string_view text);

// Tests capture the log instead of standard error; an empty function
// restores standard error.
void setLogSinkForTests(std::function<void(std::string_view)> sink);

// What a slow peer made the daemon drop, said twice: one line when dropping
// starts, and one with the count when things flow again. The device writer
// and the DSP client each keep one under their own lock and log the line it
// returns after letting the lock go.
// The two log lines; the count line is countBefore + N + countAfter.
struct DropLines {
  const char* start;
  const char* countBefore;
  const char* countAfter;
};

class DropReport {
 public:
  // `count` more were dropped; the start line when this starts the dropping.
  std::optional<std::string> dropped(uint64_t count, const DropLines& lines) {
    const bool starting = dropped_ == 0;
    dropped_ += count;
    if (!starting) return std::nullopt;
    return lines.start;
  }

  // Things flow again; the count line when something was dropped before.
  std::optional<std::string> flowing(const DropLines& lines) {
    if (dropped_ == 0) return std::nullopt;
    const uint64_t count = dropped_;
    dropped_ = 0;
    return lines.countBefore + std::to_string(count) + lines.countAfter;
  }

  // Forgets a dropping without reporting it (a fresh start).
  void clear() { dropped_ = 0; }

 private:
  uint64_t dropped_ = 0;  // since dropping started; 0 while nothing is dropped
};

// Whether a peer the daemon waits on (the hub, the DSP engine) answers,
// said once per change: the first failure (after answers, or before any)
// and the first answer after failures. A peer that answers from the start
// says nothing, and one that stays down costs one line however many
// requests fail. The owner keeps one under its own lock
// (or on its one thread) and logs the line the change calls for.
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

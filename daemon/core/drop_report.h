// What a slow peer made the daemon drop, said twice: one line when dropping
// starts, and one with the count when things flow again. The device writer
// and the DSP client each keep one under their own lock and log the line it
// returns after letting the lock go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// The phone connection's framing with its HTTP guard, fed arbitrary
// receives as the listener does: lines handed on are valid UTF-8 without
// LF, and once a line looks like HTTP nothing more is handed on.
#include <cstdlib>

#include "channels/phone_listener.h"
#include "core/line_protocol.h"
#include "core/log.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setLogSinkForTests([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kLineBufferCap = 64 * 1024;  // the listener's
  std::string buffer;
  const auto check = [](const std::string& line) {
    if (line.find('\n') != std::string::npos || !decodeUtf8(line)) std::abort();
  };
  FuzzPieces pieces(data, size);
  for (std::string received; pieces.next(received);) {
    for (size_t at = 0; at < received.size(); at += 8192) {  // receives of at most 8192 bytes
      buffer.append(received, at, 8192);
      if (!takePhoneLines(buffer, check, "9001")) return 0;  // closed
      if (buffer.size() >= kLineBufferCap) return 0;         // closed
      if (buffer.find('\n') != std::string::npos) std::abort();
    }
  }
  return 0;
}

// The serial line cutter with its UTF-8 check, fed the device's bytes in
// arbitrary reads: every line handed on is valid UTF-8 without LF and
// within the cap, and the buffer never holds more than the cap.
#include <cstdlib>

#include "core/line_protocol.h"
#include "core/log.h"
#include "fuzz_input.h"
#include "serial/connection.h"
#include "serial/reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setLogSinkForTests([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  serialLink.readBuf.clear();
  serialLink.readBufOverflowed = false;
  const auto check = [](const std::string& line) {
    if (line.size() > kReadBufCap || line.find('\n') != std::string::npos || !decodeUtf8(line)) {
      std::abort();
    }
  };
  FuzzPieces pieces(data, size);
  for (std::string read; pieces.next(read);) {
    cutLines(read, check);
    if (serialLink.readBuf.size() > kReadBufCap) std::abort();
  }
  return 0;
}

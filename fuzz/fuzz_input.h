// Cutting a fuzzer's input into the pieces a peer would send: each piece is
// announced by one byte giving its length (low seven bits); the byte 0xFF
// instead announces a piece (length in the next byte) sent 1024 times over,
// so small inputs still reach the size caps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

class FuzzPieces {
 public:
  FuzzPieces(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next piece; false when the input is used up.
  bool next(std::string& piece) {
    if (offset_ >= size_) return false;
    uint8_t header = data_[offset_++];
    const bool repeated = header == 0xFF;
    if (repeated) {
      if (offset_ >= size_) return false;
      header = data_[offset_++];
    }
    const size_t length = std::min<size_t>(header & 0x7F, size_ - offset_);
    piece.assign(reinterpret_cast<const char*>(data_ + offset_), length);
    offset_ += length;
    if (repeated) {
      std::string copies;
      copies.reserve(piece.size() * 1024);
      for (int i = 0; i < 1024; ++i) copies += piece;
      piece.swap(copies);
    }
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

// A fuzzer's input as one message of the bus's own wire format. Mostly the
// input gives a reply's body and its signature and this builds a valid
// header around them, so the bus library's own checks of the body are what
// the input must pass; it may also give a whole message as it would arrive.
//
//   byte 0        kind: 0 a method return, 1 an error, 2 or 3 the rest is a
//                 whole message (header included)
//   byte 1        the signature's length n, then n bytes of signature
//   (errors)      one byte m, then m bytes of error name
//   the rest      the body
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class WireMessage {
 public:
  WireMessage(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (input.empty()) return;
    size_t at = 1;
    const unsigned kind = static_cast<unsigned char>(input[0]) & 3u;
    if (kind >= 2) {
      blob_ = input.substr(1);
      return;
    }
    const std::string signature = take(input, at);
    const std::string errorName = kind == 1 ? take(input, at) : "";
    build(kind == 1 ? 3 : 2, signature, errorName, input.substr(std::min(at, input.size())));
  }

  const std::string& blob() const { return blob_; }

 private:
  static std::string take(const std::string& input, size_t& at) {
    if (at >= input.size()) return {};
    const size_t length = static_cast<unsigned char>(input[at++]);
    const std::string piece = input.substr(at, length);
    at += piece.size();
    return piece;
  }

  void pad(size_t alignment) {
    while (blob_.size() % alignment) blob_.push_back('\0');
  }
  void byte(unsigned value) { blob_.push_back(static_cast<char>(value)); }
  void u32(uint32_t value) {
    pad(4);
    for (int i = 0; i < 4; ++i) byte((value >> (8 * i)) & 0xFF);
  }
  void signature(const std::string& text) {
    byte(static_cast<unsigned>(text.size()));
    blob_ += text;
    byte(0);
  }
  void string(const std::string& text) {
    u32(static_cast<uint32_t>(text.size()));
    blob_ += text;
    byte(0);
  }

  // Little-endian header: REPLY_SERIAL, SIGNATURE when there is a body,
  // ERROR_NAME for errors.
  void build(unsigned type, const std::string& bodySignature, const std::string& errorName,
             const std::string& body) {
    byte('l');
    byte(type);
    byte(0);
    byte(1);
    u32(static_cast<uint32_t>(body.size()));
    u32(1);
    const size_t lengthAt = blob_.size();
    u32(0);
    const size_t fieldsStart = blob_.size();
    pad(8);
    byte(5);
    signature("u");
    u32(1);
    if (!bodySignature.empty()) {
      pad(8);
      byte(8);
      signature("g");
      signature(bodySignature);
    }
    if (type == 3) {
      pad(8);
      byte(4);
      signature("s");
      string(errorName.empty() ? "org.freedesktop.DBus.Error.Failed" : errorName);
    }
    const uint32_t fieldsLength = static_cast<uint32_t>(blob_.size() - fieldsStart);
    for (int i = 0; i < 4; ++i)
      blob_[lengthAt + i] = static_cast<char>((fieldsLength >> (8 * i)) & 0xFF);
    pad(8);
    blob_ += body;
  }

  std::string blob_;
};

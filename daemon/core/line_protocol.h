// The lines peers send (the device, the phone, the hub) and the text in
// them: cutting a byte stream into lines, checking and trimming each, cleaning
// peer text for the device's lines and the log, and the device's G1 lines
// with their numeric fields. Shared by every folder that reads a peer's line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The pieces of a G1 line (command word first, then fields 1, 2, …): what
// follows "G1 ", split at U+0020 only; runs of spaces count as one and
// spaces at either end make no empty piece. The line must begin with "G1 ".
std::vector<std::string> cutG1(const std::string& line);

// A signed 64-bit decimal: optional "+" or "-", one or more ASCII digits,
// nothing else, within range. False leaves value untouched.
bool parseNumber(const std::string& text, int64_t& value);

// Field i (the command word is piece 0) as a number, or d when it is missing
// or not a valid number. Never clamps.
int64_t num(const std::vector<std::string>& pieces, size_t i, int64_t d);

// Cutting a byte stream into lines: the serial device and the phone
// connections both send LF-terminated lines, in pieces of any size.
// Hands each LF-terminated line at the front of `buffer` to onLine, without
// its LF, in order, and erases it; the start of a line whose LF has not
// arrived stays. onLine returns false to stop: the lines from that one on
// stay in the buffer, and the call returns false.
template <typename OnLine>
bool takeCompleteLines(std::string& buffer, OnLine&& onLine) {
  size_t start = 0;
  bool going = true;
  for (size_t lf = buffer.find('\n'); lf != std::string::npos; lf = buffer.find('\n', start)) {
    if (!onLine(std::string_view(buffer).substr(start, lf - start))) {
      going = false;
      break;
    }
    start = lf + 1;
  }
  buffer.erase(0, start);
  return going;
}

// Text that comes from peers (the hub, the device, the phone): cleaning it
// for the device's lines and trimming the lines it arrives in.
// Cleans free text for one field of one device line: every scalar outside
// printable ASCII, General Punctuation, CJK Symbols and Punctuation, CJK
// Unified Ideographs and the Halfwidth and Fullwidth Forms becomes one space,
// then "|" becomes "/". The result has as many code points as the text.
std::string sanitize(std::string_view text);

// The hub's mode and error texts end an ACT line: a line feed or any other
// control character (C0, DEL, C1) in them would split it or inject a line
// of another kind, so each becomes one space. Hub strings are valid UTF-8,
// where a C1 character is the two bytes C2 80..C2 9F.
std::string withoutControlCharacters(const std::string& text);

// Peer text on the daemon's log: the log goes to the terminal the daemon
// runs in, so C0 controls other than TAB, and DEL, become `\x1b`-style
// escapes and C1 controls (U+0080 to U+009F) `\u009b`-style escapes. With
// keepLineFeeds, LF stays as the separator of a block of lines. Only the log
// gets this form; the device, MIDI, the DSP engine and the hub get the text
// as it came.
std::string visibleControls(std::string_view text, bool keepLineFeeds = false);

// Unicode general category Zs (space separators).
bool isSpaceSeparator(char32_t c);
// What device lines are trimmed by: tab, LF, VT, FF, CR, NEL, LS, PS and Zs.
bool isLineSpace(char32_t c);
// What phone lines are trimmed by: tab and Zs.
bool isBlankOrTab(char32_t c);

// The text with the characters matching `strip` removed from both ends.
std::u32string trimScalars(std::u32string_view text, bool (*strip)(char32_t));

// A line from a peer, checked as strict UTF-8 and trimmed of `strip` at both
// ends; none when it is not valid UTF-8. Plain ASCII, the common case, is
// trimmed as bytes without the round trip through scalars.
std::optional<std::string> trimmedLine(std::string_view raw, bool (*strip)(char32_t));

// Strict UTF-8 on utf8proc's decoder.
// Decodes strictly: overlong forms, surrogates, values above U+10FFFF and
// truncated sequences are invalid.
std::optional<std::u32string> decodeUtf8(std::string_view bytes);
// Decodes what is valid; each byte that starts no valid sequence becomes
// `replacement`.
std::u32string decodeUtf8Replacing(std::string_view bytes, char32_t replacement);
std::string encodeUtf8(std::u32string_view text);

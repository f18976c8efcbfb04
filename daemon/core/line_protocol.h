// The device line protocol: cutting a G1 line and reading its numeric fields.
// Shared by every folder that handles a family of commands.
#pragma once

#include <cstdint>
#include <string>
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

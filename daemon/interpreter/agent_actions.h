#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The agent commands of a G1 line: pieces[0] is the command word, fields
// follow. Called by handleLine with the interpreter lock held. Each returns
// whether it took the line; handleLine passes only those on to the DSP
// engine.
bool handlePermLine(const std::vector<std::string>& pieces, const std::string& line);
bool handleActionLine(const std::vector<std::string>& pieces, const std::string& line);

// The result line of an action request ("ACT <index> <label> READY|FAIL
// [detail]", without LF) from the hub's reply, or FAIL without one.
std::string actionResultLine(int64_t index, const std::string& label,
                             const std::optional<std::string>& body);

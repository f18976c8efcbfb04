#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The agent commands of a G1 line: pieces[0] is the command word, fields
// follow. Called by handleLine with the interpreter lock held; each decides
// itself whether the line goes on to the DSP engine.
void handlePermLine(const std::vector<std::string>& pieces, const std::string& line);
void handleActionLine(const std::vector<std::string>& pieces, const std::string& line);

// The result line of an action request ("ACT <index> <label> READY|FAIL
// [detail]", without LF) from the hub's reply, or FAIL without one.
std::string actionResultLine(int64_t index, const std::string& label,
                             const std::optional<std::string>& body);

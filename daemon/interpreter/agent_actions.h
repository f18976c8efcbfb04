#pragma once

#include <string>
#include <vector>

// The agent commands of a G1 line: pieces[0] is the command word, fields
// follow. Called by handleLine with the interpreter lock held; each decides
// itself whether the line goes on to the DSP engine.
void handlePermLine(const std::vector<std::string>& pieces, const std::string& line);
void handleActionLine(const std::vector<std::string>& pieces, const std::string& line);

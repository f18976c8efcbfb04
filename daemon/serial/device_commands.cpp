/*
 * Turns device commands into newline-ended text and hands it to writeSerial.
 */
#include "serial/device_commands.h"

#include "serial/writer.h"

// substr throws on a line under three characters.
void relayToDevice(const std::string& line) { writeSerial(line.substr(3) + '\n'); }

void handleRawCommand(const std::vector<std::string>& pieces) {
  if (pieces.size() < 3) return;  // fewer than two words
  std::string text = pieces[1];
  for (size_t i = 2; i < pieces.size(); ++i) text += ' ' + pieces[i];
  writeSerial(text + '\n');
}

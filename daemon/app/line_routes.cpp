#include "app/line_routes.h"

#include "channels/forwarder.h"
#include "interpreter/handle_line.h"

void deliverDeviceLine(const std::string& line) {
  handleLine(line);
  forward(line);
}

void deliverPhoneLine(const std::string& line) { handleLine(line); }

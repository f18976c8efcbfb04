#include "interpreter/handle_line.h"

void handleLine(const std::string&) {}

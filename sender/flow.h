// The sender's main flow, from the trust check to the hand-over to the
// insertion sequence. Returns how the run ends; main passes it to finish.
#pragma once

#include <string>

#include "results.h"

// "CHECK trusted=1 front=<front> composer=<NONE|EMPTY|DRAFT>"
std::string checkLine(const std::string& front, const std::string& composerState);

// Needs run.platform and the argument scan done.
Outcome runSender();

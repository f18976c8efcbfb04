// How long a run may wait on the applications of the accessibility bus in
// all: each batch of calls has its own short deadline, and together they
// draw on this one budget, so no application (frozen, slow on purpose, or
// answering just before each deadline) can hold a run longer.
#pragma once

#include <chrono>

namespace desktop::atspi {

// Far above what a healthy run waits (a few hundred milliseconds). The
// slowest legitimate run seen: a 400 kB prompt on a loaded machine, whose
// whole-text reads (up to 3 s each) go on for up to 10 s while the paste
// settles, after a draft read and before a direct set: about 20 s. Far below
// what a stalling application could cost without it.
inline constexpr std::chrono::milliseconds kConversationBudget{30000};

// What is left; zero once spent, after which no call is sent any more.
std::chrono::milliseconds conversationTimeLeft();

// Takes `waited` off the budget; says once on stderr when that spends it.
void spendConversationTime(std::chrono::steady_clock::duration waited);

// A fresh budget: at start-up, and for each case of the tests.
void resetConversation(std::chrono::milliseconds budget = kConversationBudget);

}  // namespace desktop::atspi

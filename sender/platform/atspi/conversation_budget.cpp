#include "conversation_budget.h"

#include <iostream>

namespace desktop::atspi {

namespace {

// The run's one budget; only the sender's one thread touches it.
struct ConversationBudget {
  std::chrono::steady_clock::duration left = kConversationBudget;
  std::chrono::milliseconds granted = kConversationBudget;
  bool said = false;  // the line about a spent budget went out
};
ConversationBudget& budget() {
  static ConversationBudget record;
  return record;
}

}  // namespace

std::chrono::milliseconds conversationTimeLeft() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(budget().left);
}

void spendConversationTime(std::chrono::steady_clock::duration waited) {
  ConversationBudget& b = budget();
  // Less than a millisecond left is none: no batch could wait on it.
  b.left = waited + std::chrono::milliseconds(1) >= b.left
               ? std::chrono::steady_clock::duration::zero()
               : b.left - waited;
  if (b.left > std::chrono::steady_clock::duration::zero() || b.said) return;
  b.said = true;
  std::cerr << "mirvane-send: the applications on the accessibility bus kept this run waiting "
            << b.granted.count() / 1000.0 << " s in all; it asks them nothing more\n";
}

void resetConversation(std::chrono::milliseconds granted) {
  budget() = ConversationBudget{granted, granted, false};
}

}  // namespace desktop::atspi

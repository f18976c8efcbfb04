/*
 * Turns the outcome of an accessibility switch already attempted into a message for the user and
 * an exit code; it changes no setting itself.
 */
#include "enable_accessibility.h"

#include "platform/terminal_safe.h"

int reportAccessibilitySwitch(const desktop::AccessibilitySwitch& outcome, std::ostream& out,
                              std::ostream& errors) {
  using Result = desktop::AccessibilitySwitch::Result;
  switch (outcome.result) {
    case Result::switchedOn:
      out << "mirvane-send: switched accessibility on in this desktop session "
             "(org.a11y.Status IsEnabled on the session bus: false -> true).\n"
             "Restart the chat application once: it joins the accessibility bus only when it "
             "starts.\n";
      return 0;
    // Counts as success like a fresh switch, so running the command twice still returns 0.
    case Result::alreadyOn:
      out << "mirvane-send: accessibility is already on in this desktop session "
             "(org.a11y.Status IsEnabled is true); nothing changed.\n"
             "A chat application started before it was on must be restarted once.\n";
      return 0;
    // Leaves the switch rather than returning, so a value matching no case also ends in the error
    // report and 2.
    case Result::failed:
      break;
  }
  // The bus's error text is the peer's own.
  errors << "mirvane-send: could not switch accessibility on: " << terminalSafe(outcome.error)
         << '\n';
  return 2;
}

// A small simulated chat application on the in-memory desktop, shaped like
// the sender's target: a window with a toolbar, a search field, a message
// list and, lowest on screen, the message composer. It exposes its tree only
// when asked to, and reacts to input the way the real one does. Switches make
// it misbehave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/memory_desktop.h"

namespace memory {

struct ChatAppOptions {
  std::string id = "com.kangfenmao.CherryStudio";
  int32_t pid = 4242;
  std::string draft{};  // the composer's text at start
  std::string placeholder =
      "输入消息";                // read as the composer's value while it is empty ("" = none)
  bool composerHasFrame = true;  // composer at (300, 700), 900 x 80
  bool searchField = true;       // a text field at the top of the window
  // The new-task button's labels; no button when both are empty.
  std::string newTaskDescription{};
  std::string newTaskTitle{};
  int64_t activationDelayMs = 80;  // from the activation request to being in front
  int64_t newTaskDelayMs = 300;    // from a new-task request to the fresh composer

  // Misbehaviour.
  bool ignorePaste = false;      // Command-V does nothing
  bool ignoreDirectSet = false;  // setting "AXValue" does nothing
  bool refuseDirectSet = false;  // setting "AXValue" is refused (no way to set the text)
  // The composer is a web rich-text editor, as a browser shows it: its own
  // text is one embedded-object character per paragraph, each paragraph's
  // text holds its lines ("\n" per hard break, one more after a last
  // break), and an empty editor's paragraph holds a generated placeholder.
  bool richEditor = false;
  bool paragraphPerLine = false;       // rich: each line its own paragraph, else hard breaks in one
  bool lastParagraphUnlinked = false;  // rich: the last paragraph's object is not linked
  // Rich: after a paste the paragraphs answer no text read for this long
  // (the application busy taking the text in).
  int64_t paragraphsBusyAfterPasteMs = 0;
  // A paste longer than this many bytes becomes a file attachment beside the
  // composer instead of text (0: never).
  size_t pasteAsFileOver = 0;
  // A paste arrives in this many pieces, pasteSliceMs apart, the first
  // pasteStartMs after Command-V.
  int64_t pasteStartMs = 0;
  int pasteSlices = 1;
  int64_t pasteSliceMs = 0;
  bool pasteStopsHalfWay = false;  // only the first half of the pieces arrive
  bool refuseFocus = false;        // "AXFocused" requests are ignored (a click still focuses)
  bool loseTree = false;           // never exposes its tree, whatever it is asked
  bool offBus = false;             // has a window, but never joined the accessibility bus
  bool neverFront = false;         // ignores activation
  bool quitAfterFound = false;     // quits right after being listed as running
};

class ChatApp : public SimulatedApp {
 public:
  ChatApp(MemoryDesktop& desk, ChatAppOptions options);

  std::vector<std::string> submitted;    // texts sent with Return, in order
  std::vector<std::string> attachments;  // pastes taken as files, in order
  const std::string& composerValue() const { return value_; }
  ElementPtr composerElement() const { return composer_; }

  ElementPtr root() override { return root_; }
  bool running() const override { return !quit_; }
  bool onAccessibilityBus() const override { return !options_.offBus; }
  void listed() override;
  void activate(unsigned options) override;
  bool setAttribute(Element& element, const std::string& name,
                    const AttributeValue& value) override;
  void performAction(Element& element, const std::string& action) override;
  void key(uint16_t code, uint64_t flags, bool down) override;
  void mouse(desktop::MouseEventType type, desktop::Point at) override;

 private:
  void startNewTask();
  void showComposer();
  void setValue(std::string value);
  void showRichValue();
  void setFocus(bool focused);
  void paste(const std::string& text, bool replaceAll);

  MemoryDesktop& desk_;
  ChatAppOptions options_;
  ElementPtr root_;
  ElementPtr window_;
  ElementPtr composerPane_;
  ElementPtr composer_;  // null between a new-task request and the fresh composer
  ElementPtr newTaskButton_;
  std::string value_;
  size_t caret_ = 0;  // byte offset into value_
  bool allSelected_ = false;
  bool focused_ = false;
  bool quit_ = false;
};

}  // namespace memory

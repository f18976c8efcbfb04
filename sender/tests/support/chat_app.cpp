/*
 * Plays a chat application against the in-memory desktop: requests, keys and clicks come in from
 * the desktop, change the composer's state, and show up again as attributes on an element tree.
 * The text in `value_` is the truth, and setValue mirrors it into the composer element, as plain
 * text or as rich paragraphs. Slow reactions are queued on the desktop and run when its simulated
 * clock advances, so this object must outlive them. While `composer_` is null, between a new-task
 * request and the fresh composer, typing and clicks are dropped.
 */
#include "tests/support/chat_app.h"

#include <algorithm>
#include <utility>

#include "platform/key_codes.h"

namespace memory {

namespace {

bool isTrue(const AttributeValue& value) {
  const bool* flag = std::get_if<bool>(&value);
  return flag && *flag;
}

}  // namespace

ChatApp::ChatApp(MemoryDesktop& desk, ChatAppOptions options)
    : desk_(desk), options_(std::move(options)) {
  root_ = makeElement("AXApplication", {{"AXTitle", std::string("Cherry Studio")}});
  root_->pid = options_.pid;
  // The window hangs off the root only once the tree is asked for.
  window_ = makeElement("AXWindow", {{"AXTitle", std::string("Cherry Studio")}});
  // addChild copies the parent's pid, so the window needs its own before anything is added below
  // it; the desktop finds the owning application by pid.
  window_->pid = options_.pid;
  setFrame(*window_, 0, 0, 1280, 800);

  ElementPtr toolbar = addChild(window_, makeElement("AXGroup"));
  setFrame(
      *addChild(toolbar, makeElement("AXButton", {{"AXDescription", std::string("Settings")}})),
      1230, 10, 30, 30);
  if (!options_.newTaskDescription.empty() || !options_.newTaskTitle.empty()) {
    newTaskButton_ =
        addChild(toolbar, makeElement("AXButton", {{"AXDescription", options_.newTaskDescription},
                                                   {"AXTitle", options_.newTaskTitle}}));
    setFrame(*newTaskButton_, 20, 10, 30, 30);
  }
  if (options_.searchField)
    setFrame(*addChild(window_, makeElement("AXTextField", {{"AXValue", std::string()}})), 60, 10,
             300, 30);

  ElementPtr messages = addChild(window_, makeElement("AXGroup"));
  setFrame(*messages, 300, 60, 900, 620);
  for (const char* line : {"Hello!", "How can I help you today?"})
    addChild(messages, makeElement("AXStaticText", {{"AXValue", std::string(line)}}));

  composerPane_ = addChild(window_, makeElement("AXGroup"));
  value_ = options_.draft;
  caret_ = value_.size();
  showComposer();
}

// Appends a new element without removing an old one, which is why startNewTask empties the pane
// first.
void ChatApp::showComposer() {
  composer_ = addChild(composerPane_, makeElement("AXTextArea"));
  if (options_.composerHasFrame) setFrame(*composer_, 300, 700, 900, 80);
  setValue(value_);
  setFocus(false);
}

// Moves the caret to the end and drops the selection, so a caller that wants another caret sets it
// afterwards. The placeholder goes only into the attribute; `value_` stays empty.
void ChatApp::setValue(std::string value) {
  value_ = std::move(value);
  caret_ = value_.size();
  allSelected_ = false;
  if (!composer_) return;
  if (options_.richEditor) return showRichValue();
  composer_->attributes["AXValue"] = value_.empty() ? options_.placeholder : value_;
}

// With a paragraph per line, "a\nb" gives two paragraphs and an own text of two object characters;
// otherwise one paragraph holds both lines.
void ChatApp::showRichValue() {
  std::vector<std::string> paragraphs;
  if (options_.paragraphPerLine) {
    size_t start = 0;
    for (size_t end; (end = value_.find('\n', start)) != std::string::npos; start = end + 1)
      paragraphs.push_back(value_.substr(start, end - start));
    paragraphs.push_back(value_.substr(start));
  } else {
    paragraphs.push_back(value_);
  }
  const std::string object = "\xEF\xBF\xBC";
  std::string own;
  std::vector<desktop::UIElement> objects;
  for (const std::string& lines : paragraphs) {
    ElementPtr paragraph = makeElement(
        "paragraph", {{"AXDisplay", std::string("block")}, {"AXTag", std::string("p")}});
    // A paragraph that ends in a hard break, or holds nothing, shows its
    // last line through one more break.
    std::string text = lines;
    if (text.empty() || text.ends_with('\n')) text += '\n';
    if (value_.empty()) {
      ElementPtr before = makeElement("section", {{"AXDisplay", std::string("block")},
                                                  {"AXTag", std::string("::before")},
                                                  {"AXValue", options_.placeholder}});
      paragraph->attributes["AXEmbeddedObjects"] = std::vector<desktop::UIElement>{before};
      text = object + text;
    }
    paragraph->attributes["AXValue"] = text;
    own += object;
    objects.push_back(paragraph);
  }
  // The object character stays in the own text, which then has one more character than there are
  // linked objects.
  if (options_.lastParagraphUnlinked) objects.pop_back();
  composer_->attributes["AXValue"] = own;
  composer_->attributes["AXEmbeddedObjects"] = objects;
}

void ChatApp::setFocus(bool focused) {
  focused_ = focused;
  if (composer_) composer_->attributes["AXFocused"] = focused;
}

// The old text stays in `value_` until the delayed step clears it, just before the new composer is
// shown.
void ChatApp::startNewTask() {
  composerPane_->children.clear();
  composer_ = nullptr;
  focused_ = false;
  desk_.after(std::chrono::milliseconds(options_.newTaskDelayMs), [this] {
    value_.clear();
    showComposer();
  });
}

void ChatApp::listed() {
  if (options_.quitAfterFound) quit_ = true;
}

void ChatApp::activate(unsigned /*options*/) {
  if (options_.neverFront) return;
  desk_.after(std::chrono::milliseconds(options_.activationDelayMs),
              [this] { desk_.frontmost = options_.id; });
}

bool ChatApp::setAttribute(Element& element, const std::string& name, const AttributeValue& value) {
  if (&element == root_.get() &&
      (name == "AXManualAccessibility" || name == "AXEnhancedUserInterface")) {
    // The window is attached at most once, however often the tree is requested. The request
    // reports success even when the tree is withheld.
    if (isTrue(value) && !options_.loseTree && root_->children.empty())
      root_->children.push_back(window_);
    return true;
  }
  if (composer_ && &element == composer_.get()) {
    if (name == "AXFocused") {
      if (!options_.refuseFocus) setFocus(isTrue(value));
    } else if (name == "AXValue") {
      // A refusal reports failure; an ignored set reports success and changes nothing, so only
      // reading the value back reveals it.
      if (options_.refuseDirectSet) return false;
      if (options_.ignoreDirectSet) return true;
      if (auto* text = std::get_if<std::string>(&value)) setValue(*text);
    }
    return true;
  }
  element.attributes[name] = value;
  return true;
}

void ChatApp::performAction(Element& element, const std::string& action) {
  if (action == "AXPress" && newTaskButton_ && &element == newTaskButton_.get()) startNewTask();
}

void ChatApp::key(uint16_t code, uint64_t flags, bool down) {
  if (!down) return;
  if (flags == desktop::kCommandFlag && code == desktop::kKeyN) return startNewTask();
  if (!focused_ || !composer_) return;
  if (flags == desktop::kCommandFlag && code == desktop::kKeyA) {
    allSelected_ = true;
  } else if (flags == desktop::kCommandFlag && code == desktop::kKeyV) {
    if (options_.ignorePaste || !desk_.pasteboard) return;
    // Text and selection are captured at the key press, so a pasteboard changed later does not
    // alter pieces still to come. Only the first piece replaces a selection; later ones go in at
    // the caret.
    const std::string pasted = *desk_.pasteboard;
    const bool replaceAll = allSelected_;
    if (options_.pasteSlices <= 1 && options_.pasteStartMs == 0) return paste(pasted, replaceAll);
    const size_t slices = static_cast<size_t>(std::max(1, options_.pasteSlices));
    const size_t arriving = options_.pasteStopsHalfWay ? slices / 2 : slices;
    // Rounded up so that the slices cover everything: 10 bytes in 4 slices give 3, 3, 3 and 1.
    // With 5 bytes a piece is 2 and the fourth slice would start at 6; std::min holds it at 5, as
    // substr throws beyond the end.
    const size_t piece = (pasted.size() + slices - 1) / slices;
    for (size_t i = 0; i < arriving; ++i) {
      desk_.after(std::chrono::milliseconds(options_.pasteStartMs +
                                            options_.pasteSliceMs * static_cast<int64_t>(i)),
                  [this, part = pasted.substr(std::min(pasted.size(), i * piece), piece),
                   replace = replaceAll && i == 0] { paste(part, replace); });
    }
  } else if (flags == 0 && code == desktop::kKeyReturn) {
    submitted.push_back(value_);
    setValue("");
  }
}

void ChatApp::paste(const std::string& text, bool replaceAll) {
  // A paste taken as a file leaves text, caret and selection alone. The limit applies to each
  // arriving piece, not to the whole paste.
  if (options_.pasteAsFileOver > 0 && text.size() > options_.pasteAsFileOver) {
    attachments.push_back(text);
    addChild(composerPane_, makeElement("AXGroup", {{"AXTitle", std::string("pasted_text.txt")}}));
    return;
  }
  if (replaceAll) {
    setValue(text);
  } else {
    const size_t at = std::min(caret_, value_.size());
    setValue(value_.substr(0, at) + text + value_.substr(at));
    // setValue has put the caret at the end, so it is set again here: "X" pasted at 1 into "ab"
    // gives "aXb" with the caret at 2.
    caret_ = at + text.size();
  }
  if (options_.richEditor && options_.paragraphsBusyAfterPasteMs > 0 && composer_) {
    const auto* paragraphs =
        std::get_if<std::vector<desktop::UIElement>>(&composer_->attributes["AXEmbeddedObjects"]);
    // Erased values make text reads fail while the objects stay linked, until showRichValue builds
    // new paragraphs from the current text.
    for (const auto& paragraph : paragraphs ? *paragraphs : std::vector<desktop::UIElement>{})
      std::static_pointer_cast<Element>(paragraph)->attributes.erase("AXValue");
    desk_.after(std::chrono::milliseconds(options_.paragraphsBusyAfterPasteMs),
                [this] { showRichValue(); });
  }
}

void ChatApp::mouse(desktop::MouseEventType type, desktop::Point at) {
  if (type != desktop::MouseEventType::LeftDown || !composer_) return;
  double x = 0, y = 0, width = 0, height = 0;
  // Without a frame the area shrinks to the point (0, 0). With one, the edges count as inside, and
  // a click elsewhere takes the focus away.
  if (options_.composerHasFrame) x = 300, y = 700, width = 900, height = 80;
  setFocus(at.x >= x && at.x <= x + width && at.y >= y && at.y <= y + height);
}

}  // namespace memory

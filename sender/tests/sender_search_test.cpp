// Element search, draft reading and paste verification on hand-built trees.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "element_search.h"
#include "insertion.h"
#include "run_state.h"
#include "tests/support/memory_desktop.h"

namespace {

using memory::ElementPtr;

constexpr double nan = std::nan("");

struct Input {
  std::string role;
  std::optional<std::array<double, 4>> frame;  // x, y, width, height
  int parent = -1;                             // index of an earlier input, -1 = the root
};

struct ComposerCase {
  const char* name;
  std::vector<Input> inputs;
  int composer;  // index into inputs, -1 = none
};

// Inputs compete by bottom edge, y plus height: in the third case 10 + 30 = 40 loses to 700 + 80 =
// 780. A tie goes to the input met first, so 750 + 30 does not displace an earlier 780. A missing
// frame counts as 0, which loses to 40 but beats -100 + 50 = -50. A negative height adds nothing,
// so 700 beats 650 + 40 = 690. Comparisons with NaN are false, so a NaN edge neither displaces a
// best nor is displaced once it is one.
const ComposerCase composerCases[] = {
    {"no inputs", {{"AXButton", std::array{0.0, 700.0, 10.0, 10.0}}}, -1},
    {"roles are case-sensitive", {{"axtextarea", std::array{0.0, 700.0, 10.0, 80.0}}}, -1},
    {"lowest bottom edge",
     {{"AXTextField", std::array{60.0, 10.0, 300.0, 30.0}},
      {"AXTextArea", std::array{300.0, 700.0, 900.0, 80.0}}},
     1},
    {"equal edges keep the first",
     {{"AXTextArea", std::array{300.0, 700.0, 900.0, 80.0}},
      {"AXTextField", std::array{0.0, 750.0, 50.0, 30.0}}},
     0},
    {"no frame is bottom 0",
     {{"AXTextArea", std::nullopt}, {"AXTextField", std::array{0.0, 10.0, 50.0, 30.0}}},
     1},
    {"no frame beats above the screen",
     {{"AXTextArea", std::nullopt}, {"AXTextField", std::array{0.0, -100.0, 50.0, 50.0}}},
     0},
    {"NaN best stays",
     {{"AXTextArea", std::array{0.0, nan, 50.0, 30.0}},
      {"AXTextArea", std::array{300.0, 700.0, 900.0, 80.0}}},
     0},
    {"NaN candidate loses",
     {{"AXTextField", std::array{0.0, 10.0, 50.0, 30.0}},
      {"AXTextArea", std::array{0.0, 0.0, 50.0, nan}},
      {"AXTextArea", std::array{300.0, 700.0, 900.0, 80.0}}},
     2},
    {"negative height: bottom is y",
     {{"AXTextArea", std::array{0.0, 700.0, 50.0, -100.0}},
      {"AXTextArea", std::array{0.0, 650.0, 50.0, 40.0}}},
     0},
    {"nested equal edge keeps the parent",
     {{"AXTextArea", std::array{300.0, 700.0, 900.0, 80.0}},
      {"AXTextField", std::array{310.0, 750.0, 100.0, 30.0}, 0}},
     0},
    {"nested lower child wins",
     {{"AXTextArea", std::array{300.0, 700.0, 900.0, 80.0}},
      {"AXTextField", std::array{310.0, 760.0, 100.0, 30.0}, 0},
      {"AXTextField", std::array{0.0, 10.0, 50.0, 30.0}}},
     1},
};

struct Button {
  std::string role;
  std::optional<std::string> description;
  std::optional<std::string> title;
};

struct NewTaskCase {
  const char* name;
  std::vector<Button> buttons;
  int match;
};

// The Chinese label must equal the whole description or title, so one trailing blank spoils it.
// The English labels are looked for inside the description, ignoring case, and do not count in the
// title. In the last case buttons 1 and 2 both qualify and the earlier one wins.
const NewTaskCase newTaskCases[] = {
    {"no buttons", {}, -1},
    {"description 新任务", {{"AXButton", "新任务", std::nullopt}}, 0},
    {"title 新任务", {{"AXButton", std::nullopt, "新任务"}}, 0},
    {"trailing blank is not equal", {{"AXButton", "新任务 ", std::nullopt}}, -1},
    {"new chat in any case", {{"AXButton", "Start a NEW Chat", std::nullopt}}, 0},
    {"new task in the description", {{"AXButton", "Open new TASK", "x"}}, 0},
    {"English label in the title alone", {{"AXButton", "", "New chat"}}, -1},
    {"only buttons count", {{"AXGroup", "New chat", std::nullopt}}, -1},
    {"first match in walk order",
     {{"AXButton", "Settings", "Settings"},
      {"AXButton", "New chat", std::nullopt},
      {"AXButton", std::nullopt, "新任务"}},
     1},
};

// The functions under test take their platform from the shared `run`, so it is reset and pointed
// at this fixture's own desktop. GoogleTest builds a new fixture for each test, which starts the
// clock and the read counter afresh.
class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    run = RunState{};
    run.platform = &desk;
  }
  memory::MemoryDesktop desk;
};

TEST_F(Search, ComposerIsTheLowestInput) {
  // The collection query and the element-by-element walk must choose the same input, so each case
  // goes through both.
  for (bool collection : {false, true}) {
    desk.offersCollection = collection;
    for (const ComposerCase& c : composerCases) {
      SCOPED_TRACE(std::string(c.name) + (collection ? " (collection)" : " (walk)"));
      ElementPtr root = memory::makeElement("AXWindow");
      ElementPtr group = memory::addChild(root, memory::makeElement("AXGroup"));
      std::vector<ElementPtr> made;
      for (const Input& input : c.inputs) {
        // Inputs without a parent go under the group, one level below the window. An index may
        // only point backwards, since `made` holds just the inputs created so far.
        ElementPtr parent = input.parent < 0 ? group : made[input.parent];
        made.push_back(memory::addChild(parent, memory::makeElement(input.role)));
        if (input.frame)
          memory::setFrame(*made.back(), (*input.frame)[0], (*input.frame)[1], (*input.frame)[2],
                           (*input.frame)[3]);
      }
      const desktop::UIElement found = composer(root);
      EXPECT_EQ(found, c.composer < 0 ? nullptr : desktop::UIElement(made[c.composer]));
    }
  }
}

TEST_F(Search, NewTaskButtonMatching) {
  for (const NewTaskCase& c : newTaskCases) {
    SCOPED_TRACE(c.name);
    ElementPtr root = memory::makeElement("AXWindow");
    std::vector<ElementPtr> made;
    for (const Button& button : c.buttons) {
      ElementPtr element = memory::addChild(root, memory::makeElement(button.role));
      if (button.description) element->attributes["AXDescription"] = *button.description;
      if (button.title) element->attributes["AXTitle"] = *button.title;
      made.push_back(element);
    }
    EXPECT_EQ(findNewTask(root), c.match < 0 ? nullptr : desktop::UIElement(made[c.match]));
  }
}

// Time here is the desktop's simulated clock, so no real waiting takes place. Sixteen searches
// have fifteen gaps between them, or 100 ms each when evenly spread over 1500 ms, with the last
// search at the deadline itself. The application element has no children, which limits a search to
// two reads.
TEST_F(Search, WaitComposerTimesOutAfterOneLastSearch) {
  run.appEl = memory::makeElement("AXApplication");
  EXPECT_EQ(waitComposer(1500), nullptr);
  EXPECT_EQ(desk.elapsedMs(), 1500);
  EXPECT_EQ(desk.attributeReads, 16u * 2);  // 16 searches of role + children

  ElementPtr input = memory::addChild(std::static_pointer_cast<memory::Element>(run.appEl),
                                      memory::makeElement("AXTextArea"));
  EXPECT_EQ(waitComposer(1500), desktop::UIElement(input));
  EXPECT_EQ(desk.elapsedMs(), 1500);  // found at once: no sleep
}

TEST_F(Search, DraftTextTrimsAndDropsPlaceholders) {
  // The é ends in byte A9, which is also the last byte of U+2029, so trimming by single bytes
  // instead of code points would damage it. Placeholders are compared with case, so the lower-case
  // phrase stays as a draft.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"  hello \n", "hello"},
      {"\u3000\u00a0draft\u2028\u2029\u0085\r\v\f\t", "draft"},
      {"\u200bdraft", "\u200bdraft"},  // a zero-width space is no separator
      {"Type a message", ""},
      {"请输入消息…", ""},
      {"Agent 运行中 · 立即引导", ""},
      {"type a message", "type a message"},
      {"caf\u00e9", "caf\u00e9"},
  };
  ElementPtr element = memory::makeElement("AXTextArea");
  for (const auto& [value, draft] : cases) {
    SCOPED_TRACE(value);
    element->attributes["AXValue"] = value;
    EXPECT_EQ(draftText(element), draft);
  }
  element->attributes["AXValue"] = true;  // not a string: empty
  EXPECT_EQ(draftText(element), "");
}

TEST_F(Search, VerifyCountsUserPerceivedCharacters) {
  const std::string thumb = "👍🏽";  // two code points, one character
  const std::string accented = "e\u0301";
  // Three people held together by two zero-width joiners: five code points, one character.
  const std::string family = "👨\u200d👩\u200d👧";
  // `start` followed by `text` `count` times. Appending to a string, not
  // prepending a literal to a temporary, which GCC 12 warns about falsely.
  auto times = [](const std::string& text, int count, std::string start = "") {
    for (int i = 0; i < count; ++i) start += text;
    return start;
  };
  // A prompt counts as pasted when its tail or its head is found in the composer, measured in
  // user-perceived characters. Twelve thumbs suffice as a tail, but six do not, although they are
  // twelve code points. Likewise one family plus part of another is 5 + 3 = 8 code points, yet not
  // the eight characters of the head. A tail of white space proves nothing, so there the head
  // decides.
  struct Case {
    const char* name;
    std::string prompt;
    std::string composerValue;
    bool verified;
  } cases[] = {
      {"whole prompt", "Hello there, how are you?", "Hello there, how are you?", true},
      {"empty composer", "Hello there", "", false},
      {"short prompt looked for whole", "Hi there", "well: Hi there", true},
      {"short prompt partly there", "Hi there", "Hi ther", false},
      {"tail found without the head", "Begin. the middle part. End of it.",
       "xx middle part. End of it.", true},
      {"tail in white space, head found", "Please review this:\n\n\n\n\n\n\n\n\n\n\n\n",
       "Please review this:", true},
      {"twelve emoji are the tail", times(thumb, 12, "x"), times(thumb, 12, "zz"), true},
      {"six emoji are not the tail", times(thumb, 12, "x"), times(thumb, 6, "y"), false},
      {"combining marks count once", times(accented, 12, "Resume "), times(accented, 6, "q"),
       false},
      {"head of eight families", times(family, 8) + " and then the end.", times(family, 8) + "…",
       true},
      {"part of a family is no head", times(family, 8) + " and then the end.",
       family + "👨\u200d👩 so", false},
  };
  ElementPtr element = memory::makeElement("AXTextArea");
  // verifyPasted takes no arguments: it reads the prompt and the composer's value through `run`,
  // so both must be set before each call.
  run.composerEl = element;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run.prompt = c.prompt;
    element->attributes["AXValue"] = c.composerValue;
    EXPECT_EQ(verifyPasted(), c.verified);
  }
}

}  // namespace

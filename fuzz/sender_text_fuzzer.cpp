// The sender's text verification: grapheme counting, trimming and the
// comparison of the prompt with the composer's value, on arbitrary bytes.
#include <cstdlib>
#include <string>

#include "insertion.h"
#include "run_state.h"
#include "tests/support/memory_desktop.h"
#include "text.h"

namespace {

memory::MemoryDesktop* memoryDesktop = nullptr;
memory::ElementPtr composerElement;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  memoryDesktop = new memory::MemoryDesktop();
  run.platform = memoryDesktop;
  composerElement = memory::makeElement("AXTextArea");
  run.composerEl = composerElement;
  return 0;
}

// The input is the prompt and the composer's value, split at the first NUL.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string prompt = input.substr(0, split);
  const std::string value = split == std::string::npos ? "" : input.substr(split + 1);

  for (const std::string& text : {prompt, value}) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{8}, size_t{12}}) {
      const std::string head = firstGraphemes(text, count);
      const std::string tail = lastGraphemes(text, count);
      if (!text.starts_with(head) || !text.ends_with(tail)) std::abort();
      if (head.size() > text.size() || tail.size() > text.size()) std::abort();
    }
    const std::string trimmed = trimWhite(text);
    if (text.find(trimmed) == std::string::npos || trimWhite(trimmed) != trimmed) std::abort();
    lowerCase(text);
  }

  run.prompt = prompt;
  composerElement->attributes["AXValue"] = value;
  const bool verified = verifyPasted();
  // The prompt itself in an otherwise empty composer is always found.
  composerElement->attributes["AXValue"] = prompt;
  if (!verified && trimWhite(prompt) == prompt && !prompt.empty() &&
      draftText(composerElement) == prompt && !verifyPasted()) {
    std::abort();
  }
  return 0;
}

// The second half of a run: optional new task, composer, prompt, draft,
// paste, verification, Return.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "flow.h"
#include "platform/desktop.h"
#include "platform/key_codes.h"

// Composer values that hold no draft: a value containing one of them counts
// as empty.
inline const std::array<std::string, 7> placeholderTexts{
    "输入消息", "发送消息", "Type a message", "Ask anything",
    "排队发送", "立即引导", "Agent 运行中"};

// The element's text, trimmed, or "" when it shows a placeholder.
std::string draftText(const desktop::UIElement& element);

// Presses and releases the key in the target (60 ms apart). False when an
// event could not be created or delivered; the run cannot go on then.
bool key(uint16_t code, uint64_t flags = 0);

// Does run.composerEl hold run.prompt? Looks for its last 12 characters, or
// else its first 8 in a text at least as long as run.text: a paste that
// stopped half-way never counts.
bool verifyPasted();

// New task (--handoff), composer, prompt, draft, paste, verify, send.
Outcome insertPrompt();

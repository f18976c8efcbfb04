// The sender's composer and new-task searches, run once walking the tree and
// once through the backend's fast paths, must pick the same elements.
#pragma once

#include <gtest/gtest.h>

#include "element_search.h"
#include "platform/atspi/elements.h"
#include "run_state.h"
#include "walking_desktop.h"

namespace desktop_tests {

inline void expectSearchesAgree(desktop::Desktop& backend, const desktop::UIElement& app,
                                bool composerExpected, bool buttonExpected) {
  using desktop::atspi::addressOf;
  WalkingDesktop walking(backend);
  run = RunState{};
  run.appEl = app;
  run.platform = &walking;
  const auto walkedComposer = composer(app);
  const auto walkedButton = findNewTask(app);
  run.platform = &backend;
  const auto fastComposer = composer(app);
  const auto fastButton = findNewTask(app);
  run = RunState{};
  EXPECT_EQ(bool(walkedComposer), composerExpected);
  EXPECT_EQ(bool(walkedButton), buttonExpected);
  EXPECT_EQ(addressOf(fastComposer), addressOf(walkedComposer));
  EXPECT_EQ(addressOf(fastButton), addressOf(walkedButton));
}

}  // namespace desktop_tests

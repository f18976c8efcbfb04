// Asking an application for its accessibility tree, and seeing whether it
// built one. Chromium and Electron join the accessibility bus with their
// windows empty, and fill them only once an assistive tool asks for an
// object's attributes or relations, as a screen reader does first thing.
#pragma once

#include "object_address.h"
#include "platform/desktop.h"

namespace desktop::atspi {

// GetAttributes and GetRelationSet on the application's root object and on
// its windows, all sent together; each reply awaited within the usual
// patience, the answers unused.
void askForTree(const ObjectAddress& application);

// shown when at least one of the application's windows has a child; empty
// when it has none (or no windows); notOnBus for an empty address.
TreeState treeStateOf(const ObjectAddress& application);

}  // namespace desktop::atspi

// What lies beside the composer, so that a file attachment the application
// made of a paste can be told apart from a paste that did nothing: some chat
// applications turn a long paste into a file shown next to the composer and
// leave the composer as it was.
#pragma once

#include <set>
#include <string>

#include "platform/desktop.h"

// The elements around the composer: its container a few levels up and all
// under it but the composer's own content (bounded), each by its depth there
// and its title.
using Surroundings = std::multiset<std::string>;
Surroundings surroundingsOf(const desktop::UIElement& composer);

// Whether `after` holds an element that `before` did not.
bool somethingAppeared(const Surroundings& before, const Surroundings& after);

// The desktop of the machine the sender runs on; each platform backend
// provides it.
#pragma once

#include <memory>

#include "platform/desktop.h"

std::unique_ptr<desktop::Desktop> makeSystemDesktop();

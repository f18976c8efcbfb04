#pragma once

#include <string>

// Opens the path when it is new, or when the port on it was lost while
// discovery kept reporting it (so a replugged device with a fixed path is
// found again). Writes the connected message on success.
void connectionStep(const std::string& path);

// Discovery found no port: writes the port-gone message once.
void portGoneStep();

#pragma once

// Starts the phone control listener on the loopback address. False when the
// listener cannot be created (the daemon then runs without phone control).
bool startPhoneListener();

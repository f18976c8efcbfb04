#pragma once

// Plays a fixed script through the interpreter and ends the process with 0.
[[noreturn]] void runSelfTest();

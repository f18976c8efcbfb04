#pragma once

// Starts one poll of the hub's pending permission requests; one PERM line
// goes to the device when the reply arrives. Returns at once.
void pollPending();

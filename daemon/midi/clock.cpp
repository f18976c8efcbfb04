#include "midi/clock.h"

void startClock() {}
void stopClock() {}

#include "core/startup.h"

int main() { return runDaemon(); }

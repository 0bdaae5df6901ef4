// No system devices: nothing to shut down.
#include <orvane/sysdev.h>

extern "C" void sysdev_shutdown(void) {}

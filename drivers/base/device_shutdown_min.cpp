// No device model: no device to shut down.
#include <orvane/device.h>

extern "C" void devices_shutdown_all(void) {}

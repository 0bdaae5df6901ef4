// No device model: there are no buses or classes to set up.
#include <orvane/device.h>

extern "C" void driver_model_boot_init(void) {}

// No device model: no probe ever runs.
#include <orvane/device.h>

extern "C" {
void wait_for_device_probe(void) {}
int driver_probes_pending(void) { return 0; }
}

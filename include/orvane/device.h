// include/orvane/device.h: the device model.
#pragma once

extern "C" {
// Shuts every device down on the way to a restart, halt or power-off.
void device_shutdown(void);
void driver_model_boot_init(void);
// Waits until no probe runs.
void wait_for_device_probe(void);
// -EBUSY while a probe runs, else 0.
int driver_probes_pending(void);
}

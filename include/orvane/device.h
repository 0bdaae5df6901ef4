// include/orvane/device.h: the device model.
#pragma once

extern "C" {
// Shuts every device down on the way to a restart, halt or power-off.
void device_shutdown(void);
void driver_model_boot_init(void);
}

// include/orvane/device.h: the device model.
#pragma once

extern "C" {
void driver_model_boot_init(void);
}

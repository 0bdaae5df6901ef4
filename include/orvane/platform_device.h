// include/orvane/platform_device.h: devices that sit on no probing bus,
// announced by the code that knows they exist.
#pragma once
#include <orvane/types.h>

extern "C" {
struct platform_device;
struct resource;

// The device, or an error pointer.
struct platform_device *platform_device_register_simple(const char *name, int id, const struct resource *res,
							 unsigned int nres);
}

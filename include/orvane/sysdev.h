// include/orvane/sysdev.h: system devices, the classes of core devices
// without a bus.
#pragma once
#include <orvane/types.h>

extern "C" {
// Shuts the system devices down, last of all before the machine stops.
void sysdev_shutdown(void);
// Registers the class and its device 0; 0 or the first error.
int sysdev_class_device_register(const char *cls);
// An attribute file of device 0 of the class.
int sysdev_attribute_create(const char *cls, const char *name, u32 mode);
}

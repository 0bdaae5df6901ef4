// No system-device classes: registering one and its attributes succeeds
// with nothing to show.
#include <orvane/sysdev.h>

extern "C" {
int sysdev_class_device_register(const char *) { return 0; }
int sysdev_attribute_create(const char *, const char *, u32) { return 0; }
}

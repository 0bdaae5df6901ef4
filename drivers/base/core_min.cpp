// No device model: there are no buses or classes to set up, and a device's
// name is only its kobject's name.
#include <orvane/device.h>
#include <orvane/slab.h>
#include <orvane/vsprintf.h>
#include <orvane/errno.h>

extern "C" {
void driver_model_boot_init(void) {}

int dev_set_name(struct device *dev, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *name = kvasprintf(GFP_KERNEL, fmt, ap);
	va_end(ap);
	if (!name)
		return -ENOMEM;
	for (char *s = name; *s; s++)
		if (*s == '/')
			*s = '!';
	kfree(dev->kobj.name);
	dev->kobj.name = name;
	return 0;
}
}

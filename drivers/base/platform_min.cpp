// There is no bus to put a platform device on: the registration fails
// cleanly, so callers report that the device is missing instead of assuming
// a driver will come.
#include <orvane/platform_device.h>
#include <orvane/err.h>
#include <orvane/errno.h>

extern "C" struct platform_device *platform_device_register_simple(const char *, int, const struct resource *,
								  unsigned int)
{
	return (struct platform_device *)ERR_PTR(-ENODEV);
}

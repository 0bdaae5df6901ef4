// Taking one device record out of its class until the device core lands:
// class devices are found by number, and several share number 0, so the
// record is given a number no other one has before it is destroyed.
#include <orvane/device.h>

extern "C" void device_unregister(struct device *dev)
{
	if (!dev)
		return;
	dev->devt = (u32)(unsigned long)dev | 1u;
	device_destroy(dev->dev_class, dev->devt);
}

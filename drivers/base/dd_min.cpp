// No device model: no probe ever runs; a device's driver data lives in its
// private record, made on first use.
#include <orvane/device.h>
#include <orvane/slab.h>

extern "C" {
void wait_for_device_probe(void) {}
int driver_probes_pending(void) { return 0; }

void *dev_get_drvdata(const struct device *dev)
{
	return dev && dev->p ? dev->p->driver_data : nullptr;
}

void dev_set_drvdata(struct device *dev, void *data)
{
	if (!dev)
		return;
	if (!dev->p) {
		dev->p = (struct device_private *)kzalloc(sizeof(struct device_private), GFP_KERNEL);
		if (!dev->p)
			return;
		dev->p->device = dev;
	}
	dev->p->driver_data = data;
}
}

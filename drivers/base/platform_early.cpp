// Early platform devices: lists that board code fills before the driver
// model is up, and probing by class string with the platform match rule.
// A listed device's managed-resource list head serves as its list link
// until the lists are emptied.
#include <orvane/platform_device.h>
#include <orvane/list.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/errno.h>

namespace {

LIST_HEAD(early_devices);
LIST_HEAD(early_drivers);

platform_device *device_of_link(list_head *l) { return container_of(l, platform_device, dev.devres_head); }

// Whether the device fits the driver and carries the id.
bool fits(platform_device *pdev, early_platform_driver *epdrv, int id)
{
	return pdev->id == id && platform_bus_type.match && platform_bus_type.match(&pdev->dev, &epdrv->pdrv->driver);
}

// One id for every driver of the class (the driver's own requested id when
// id is EARLY_PLATFORM_ID_UNSET): the number probed, or -ENODEV when no
// driver of the class has a fitting device at this id or above.
int probe_id(const char *class_str, int id, int nr_probe)
{
	int n = 0;
	bool left = false;
	early_platform_driver *epdrv;
	list_for_each_entry(epdrv, &early_drivers, list) {
		if (n >= nr_probe)
			break;
		if (strcmp(class_str, epdrv->class_str) != 0)
			continue;
		int want = id;
		if (id == EARLY_PLATFORM_ID_UNSET) {
			if (epdrv->requested_id == EARLY_PLATFORM_ID_ERROR) {
				printk(KERN_WARNING "%s: unable to parse %s parameter\n", class_str, epdrv->pdrv->driver.name);
				continue;
			}
			if (epdrv->requested_id == EARLY_PLATFORM_ID_UNSET)
				continue;
			want = epdrv->requested_id;
			left = true;
		}
		platform_device *match = nullptr;
		list_head *l;
		list_for_each(l, &early_devices) {
			platform_device *pdev = device_of_link(l);
			if (pdev->id >= want && fits(pdev, epdrv, pdev->id))
				left = true;
			if (!match && !pdev->dev.driver && fits(pdev, epdrv, want))
				match = pdev;
		}
		if (!match)
			continue;
		// Named as the bus would name it, before the bus has it.
		if (!match->dev.init_name && !match->dev.kobj.name) {
			static char names[8][32];
			static unsigned next_name;
			char *buf = names[next_name++ % 8];
			if (match->id == -1)
				snprintf(buf, 32, "%s", match->name);
			else
				snprintf(buf, 32, "%s.%d", match->name, match->id);
			match->dev.init_name = buf;
		}
		// A device probed once is bound: later ids do not offer it again.
		if (epdrv->pdrv->probe && epdrv->pdrv->probe(match)) {
			printk(KERN_WARNING "%s: unable to probe %s early.\n", class_str, dev_name(&match->dev));
		} else {
			match->dev.driver = &epdrv->pdrv->driver;
			n++;
		}
	}
	return left ? n : -ENODEV;
}

} // namespace

extern "C" {

void early_platform_add_devices(struct platform_device **devs, int num)
{
	for (int i = 0; i < num; i++) {
		list_head *link = &devs[i]->dev.devres_head;
		if (link->next)
			continue; // listed already
		list_add_tail(link, &early_devices);
	}
}

int early_platform_driver_register(struct early_platform_driver *epdrv, const char *buf)
{
	if (!epdrv->list.next) {
		epdrv->requested_id = EARLY_PLATFORM_ID_UNSET;
		list_add_tail(&epdrv->list, &early_drivers);
	}
	const char *name = epdrv->pdrv->driver.name;
	size_t n = strlen(name);
	if (!buf || strncmp(buf, name, n) != 0)
		return 0;
	list_move(&epdrv->list, &early_drivers);
	if (buf[n] == '\0') {
		epdrv->requested_id = -1;
		return 0;
	}
	const char *digits = buf + n + 1;
	bool ok = buf[n] == '.' && *digits;
	int id = 0;
	for (const char *d = digits; ok && *d; d++) {
		ok = *d >= '0' && *d <= '9' && id <= (0x7fffffff - (*d - '0')) / 10;
		id = id * 10 + (*d - '0');
	}
	epdrv->requested_id = ok ? id : EARLY_PLATFORM_ID_ERROR;
	return 0;
}

int early_platform_driver_probe(const char *class_str, int nr_probe)
{
	int n = 0;
	for (int id = EARLY_PLATFORM_ID_UNSET; n < nr_probe; id++) {
		int k = probe_id(class_str, id, nr_probe - n);
		if (k < 0)
			break;
		n += k;
	}
	return n;
}

void early_platform_cleanup(void)
{
	while (!list_empty(&early_devices)) {
		list_head *l = early_devices.next;
		list_del(l);
		l->next = l->prev = nullptr;
	}
}

}

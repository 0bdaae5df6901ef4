#include "pci_files_fixture.h"
#include <cstdio>
#include <orvane/slab.h>

static void no_release(struct device *) {}
static void dev_release(struct device *d) { kfree(to_pci_dev(d)); }

void PciFilesTest::SetUp()
{
	SysfsTest::SetUp();
	static bool registered;
	if (!registered) {
		ASSERT_EQ(bus_register(&pci_bus_type), 0);
		registered = true;
	}
	pci_model_reset();
	pci_doubles = pci_double_log();
	bus = (struct pci_bus *)kzalloc(sizeof(struct pci_bus), GFP_KERNEL);
	INIT_LIST_HEAD(&bus->children);
	INIT_LIST_HEAD(&bus->devices);
	INIT_LIST_HEAD(&bus->slots);
	bus->ops = &pci_model_ops;
	ASSERT_EQ(dev_set_name(&bus->dev, "pci0000:00"), 0);
	bus->dev.release = no_release;
	ASSERT_EQ(device_register(&bus->dev), 0);
	list_add_tail(&bus->node, &pci_root_buses);
	pci_sysfs_ready = 1;
}

void PciFilesTest::TearDown()
{
	for (auto *d : with_files)
		pci_sysfs_remove_device(d);
	for (auto it = devs.rbegin(); it != devs.rend(); ++it) {
		list_del(&(*it)->bus_link);
		device_unregister(&(*it)->dev);
	}
	list_del(&bus->node);
	device_unregister(&bus->dev);
	kfree(bus);
	SysfsTest::TearDown();
}

struct pci_dev *PciFilesTest::add_fn(unsigned int devfn, u16 vendor, u16 device, u32 class_code, u8 header,
				     pci_model_fn **fn)
{
	pci_model_fn *m = pci_model_add(nullptr, devfn, vendor, device, class_code, header);
	if (fn)
		*fn = m;
	auto *d = (struct pci_dev *)kzalloc(sizeof(struct pci_dev), GFP_KERNEL);
	d->bus = bus;
	d->dev_fn = devfn;
	d->vendor_id = vendor;
	d->device_id = device;
	d->class_code = class_code;
	d->header_type = header & 0x7f;
	d->config_size = 256;
	d->dev.bus = &pci_bus_type;
	d->dev.parent = &bus->dev;
	d->dev.release = dev_release;
	EXPECT_EQ(dev_set_name(&d->dev, "0000:00:%02x.%x", PCI_SLOT(devfn), PCI_FUNC(devfn)), 0);
	EXPECT_EQ(device_register(&d->dev), 0);
	list_add_tail(&d->bus_link, &bus->devices);
	devs.push_back(d);
	return d;
}

std::string PciFilesTest::path(struct pci_dev *dev, const char *file)
{
	return std::string("devices/pci0000:00/") + pci_name(dev) + "/" + file;
}

int PciFilesTest::add_files(struct pci_dev *dev)
{
	int err = pci_sysfs_add_device(dev);
	if (!err)
		with_files.push_back(dev);
	return err;
}

ssize_t PciFilesTest::store(const std::string &p, const std::string &text)
{
	struct file *f = open_file(mnt, p.c_str(), O_WRONLY);
	if (IS_ERR(f))
		return PTR_ERR(f);
	ssize_t r = write_text(f, text);
	fput(f);
	return r;
}

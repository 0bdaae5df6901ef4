/*
 * Builds a fresh root bus for each test, hangs modelled functions on it and takes everything down
 * again. The configuration-space model is reset before the bus is registered under the name that
 * path() spells out. add_fn() then creates matching pairs: a model record that answers
 * configuration cycles and a device that sits on the bus list. The fixture remembers which devices
 * it made and which of them got their late sysfs files, and teardown consults both lists to decide
 * how each removal runs.
 */
#include "pci_files_fixture.h"
#include <algorithm>
#include <cstdio>
#include <orvane/slab.h>
#include <orvane/jiffies.h>
#include "fake_sched.h"

static void no_release(struct device *) {}
static void dev_release(struct device *d) { kfree(to_pci_dev(d)); }

void PciFilesTest::SetUp()
{
	SysfsTest::SetUp();
	// The bus type stays registered for the life of the process, so only the first test registers
	// it.
	static bool registered;
	if (!registered) {
		ASSERT_EQ(bus_register(&pci_bus_type), 0);
		registered = true;
	}
	pci_model_reset();
	// Each sleep passes one tick (a reset waits for the function).
	fake_schedule_hook = [] {
		fake_schedules = 0;
		jiffies_64 = jiffies_64 + 1;
		jiffies = (u32)jiffies_64;
	};
	bus = (struct pci_bus *)kzalloc(sizeof(struct pci_bus), GFP_KERNEL);
	INIT_LIST_HEAD(&bus->children);
	INIT_LIST_HEAD(&bus->devices);
	INIT_LIST_HEAD(&bus->slots);
	bus->ops = &pci_model_ops;
	bus->bridge = &bus->dev;
	// The board's first bridge: its ports are the legacy ports.
	isa_io_base = (unsigned long)ports;
	hose.io_base_virt = ports;
	hose.io_base_phys = 0xe1000000;
	hose.io_resource.start = (u64)pci_io_port_offset(&hose);
	// Resource ends are inclusive: 0x1000 ports starting at offset S end at S + 0xfff.
	hose.io_resource.end = hose.io_resource.start + sizeof(ports) - 1;
	hose.io_resource.flags = IORESOURCE_IO;
	bus->arch_data = &hose;
	ASSERT_EQ(dev_set_name(&bus->dev, "pci0000:00"), 0);
	bus->dev.release = no_release;
	ASSERT_EQ(device_register(&bus->dev), 0);
	list_add_tail(&bus->node, &pci_root_buses);
	pci_sysfs_ready = 1;
}

void PciFilesTest::TearDown()
{
	// Everything still on the bus (rescans may have added functions) goes
	// the way removal takes it, files and all; functions whose files the
	// test never made have none to take away.
	while (!list_empty(&bus->devices)) {
		struct pci_dev *d = list_first_entry(&bus->devices, struct pci_dev, bus_link);
		bool ours = std::find(devs.begin(), devs.end(), d) != devs.end();
		bool files = std::find(with_files.begin(), with_files.end(), d) != with_files.end();
		// The flag is off only for a device from add_fn() that never went through add_files(); a
		// function found by a rescan is in neither list and keeps it on.
		pci_sysfs_ready = !ours || files;
		pci_remove_bus_device(d);
	}
	pci_sysfs_ready = 1;
	with_files.clear();
	list_del(&bus->node);
	device_unregister(&bus->dev);
	// The device is embedded in the bus and no_release frees nothing, so the bus is freed by hand,
	// after its device is unregistered.
	kfree(bus);
	isa_io_base = 0;
	fake_schedule_hook = nullptr;
	SysfsTest::TearDown();
}

bool PciFilesTest::on_bus(struct pci_dev *dev) const
{
	struct pci_dev *d;
	list_for_each_entry (d, &bus->devices, bus_link)
		if (d == dev)
			return true;
	return false;
}

void PciFilesTest::offer_flr(pci_model_fn *fn, int *flrs)
{
	int at = pci_model_cap(fn, PCI_CAP_ID_EXP, 0x3c);
	fn->set(at + PCI_EXP_DEVCAP, 4, PCI_EXP_DEVCAP_FLR);
	// The reset bit is bit 15 of the 16-bit control register, so the upper byte must accept
	// writes.
	fn->wmask[at + PCI_EXP_DEVCTL + 1] = 0xff;
	fn->on_write = [at, flrs](pci_model_fn &f, int where, int size, uint32_t val) {
		if (where == at + PCI_EXP_DEVCTL && size == 2 && (val & PCI_EXP_DEVCTL_BCR_FLR)) {
			(*flrs)++;
			f.set(at + PCI_EXP_DEVCTL, 2, 0); // the bit reads back 0
		}
	};
}

struct pci_dev *PciFilesTest::add_fn(unsigned int devfn, u16 vendor, u16 device, u32 class_code, u8 header,
				     pci_model_fn **fn)
{
	pci_model_fn *m = pci_model_add(nullptr, devfn, vendor, device, class_code, header);
	if (fn)
		*fn = m;
	auto *d = alloc_pci_dev();
	d->bus = bus;
	d->dev_fn = devfn;
	d->vendor_id = vendor;
	d->device_id = device;
	d->class_code = class_code;
	// Drops the multi-function bit: a header of 0x80 is stored as type 0, while the model keeps
	// the full byte.
	d->header_type = header & 0x7f;
	d->config_size = 256;
	d->dev.bus = &pci_bus_type;
	d->dev.parent = &bus->dev;
	d->dev.release = dev_release;
	EXPECT_EQ(dev_set_name(&d->dev, "0000:00:%02x.%x", PCI_SLOT(devfn), PCI_FUNC(devfn)), 0);
	EXPECT_EQ(device_register(&d->dev), 0);
	get_device(&d->dev); // the bus list's reference
	d->added = 1;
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

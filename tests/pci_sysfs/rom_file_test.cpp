// The "rom" file: reads serialised with the device's other users of its
// ROM decoding, the ROM placed under the rescan lock, and the file taken
// away whatever became of the resource.
#include "pci_files_fixture.h"
#include <cstring>
#include "kheaders_prep.h"
#include <orvane/ioport.h>

extern "C" {
extern void *fake_ioremap_base;
extern uint64_t fake_ioremap_phys;
}

namespace {

struct PciRomFile : PciFilesTest {};

TEST_F(PciRomFile, UnplacedRomIsPlacedUnderTheRescanLockAndReadUnderTheDeviceLock)
{
	pci_model_fn *fn = nullptr;
	struct pci_dev *d = add_fn(PCI_DEVFN(1, 0), 0x1234, 0x5678, 0x020000, 0, &fn);
	pci_model_bar(fn, 6, 0x1000, 0);
	struct resource window = {0xa0000000, 0xafffffff, "PCI mem", IORESOURCE_MEM};
	ASSERT_EQ(request_resource(&iomem_resource, &window), 0);
	bus->windows[1] = &window;
	struct resource &r = d->resources[PCI_ROM_RESOURCE];
	r.start = 0, r.end = 0xfff;
	// Never placed (no parent); marked enabled, so placing it writes the
	// register.
	r.flags = IORESOURCE_MEM | IORESOURCE_SIZEALIGN | IORESOURCE_ROM_ENABLE;
	d->rom_reg = PCI_ROM_ADDRESS;
	// Each write of the ROM register: whether the rescan lock and the
	// device lock were held.
	std::vector<std::pair<bool, bool>> writes;
	fn->on_write = [&](pci_model_fn &, int where, int, uint32_t) {
		if (where == PCI_ROM_ADDRESS)
			writes.push_back({mutex_is_locked(&pci_rescan_mutex), mutex_is_locked(&d->dev.mutex)});
	};
	ASSERT_EQ(add_files(d), 0);
	alignas(8) static uint8_t image[0x1000];
	memset(image, 0, sizeof(image));
	image[0] = 0x55, image[1] = 0xaa, image[2] = 0x42;
	image[0x18] = 0x1c;
	memcpy(image + 0x1c, "PCIR", 4);
	image[0x1c + 0x10] = 1;
	image[0x1c + 0x15] = 0x80;
	fake_ioremap_base = image;
	fake_ioremap_phys = 0xa0000000;
	struct kobject *k = &d->dev.kobj;
	struct bin_attribute *rom = d->rom_attr;
	ASSERT_NE(rom, nullptr);
	char one[] = "1\n", buf[4] = {};
	ASSERT_EQ(rom->write(k, rom, one, 0, 2), 2);

	// A rescan or removal under way: the read does not wait for it (the
	// removal waits for the read), and nothing is placed.
	mutex_lock(&pci_rescan_mutex);
	EXPECT_EQ(rom->read(k, rom, buf, 0, 4), -EBUSY);
	mutex_unlock(&pci_rescan_mutex);
	EXPECT_EQ(r.parent, nullptr);
	EXPECT_TRUE(writes.empty());

	EXPECT_EQ(rom->read(k, rom, buf, 2, 1), 1);
	EXPECT_EQ(buf[0], 0x42);
	EXPECT_EQ(r.parent, &window);
	EXPECT_GE(writes.size(), 2u); // placed, switched on
	if (!writes.empty())
		EXPECT_EQ(writes[0], std::make_pair(true, true)) << "placed under both locks";
	for (size_t i = 1; i < writes.size(); i++)
		EXPECT_TRUE(writes[i].second) << "decoding switched under the device lock, write " << i;
	EXPECT_FALSE(mutex_is_locked(&d->dev.mutex));
	EXPECT_FALSE(mutex_is_locked(&pci_rescan_mutex));
	fn->on_write = nullptr;
	pci_sysfs_remove_device(d);
	with_files.clear();
	if (r.parent)
		release_resource(&r);
	bus->windows[1] = nullptr;
	release_resource(&window);
}

TEST_F(PciRomFile, RemovalTakesTheFileEvenWhenTheRomResourceWasCleared)
{
	struct pci_dev *d = add_fn(PCI_DEVFN(1, 0), 0x1234, 0x5678, 0x030000);
	d->resources[PCI_ROM_RESOURCE].flags = IORESOURCE_ROM_SHADOW;
	ASSERT_EQ(add_files(d), 0);
	ASSERT_NE(d->rom_attr, nullptr);
	memset(&d->resources[PCI_ROM_RESOURCE], 0, sizeof(struct resource));
	pci_sysfs_remove_device(d);
	with_files.clear();
	EXPECT_EQ(d->rom_attr, nullptr);
	EXPECT_FALSE(exists(mnt, path(d, "rom").c_str()));
}

} // namespace

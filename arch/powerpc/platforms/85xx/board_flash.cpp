// orvane:host-build
// The 16 MB boot flash at the top of the 32-bit space, its six partitions
// (the running boot ROM read-only) and the CPLD's write enable, published
// for the physical-map flash driver.
#include <asm/board_cpld.h>
#include <orvane/mtd/physmap.h>
#include <orvane/platform_device.h>
#include <orvane/ioport.h>
#include <orvane/errno.h>
#include <orvane/init.h>

namespace {

constexpr u64 FLASH_PHYS = 0xFF000000;
constexpr u64 FLASH_SIZE = 0x1000000;

constinit const struct mtd_partition flash_parts[] = {
	{"Crashdump", 0xA00000, 0x000000, 0},
	{"Tally Data", 0x200000, 0xA00000, 0},
	{"NVRAM Backup", 0x020000, 0xC00000, 0},
	{"Upgrade Boot Rom", 0x1E0000, 0xC20000, 0},
	{"NVRAM", 0x020000, 0xE00000, 0},
	{"Running Boot Rom", 0x1E0000, 0xE20000, MTD_WRITEABLE},
};

constinit const struct physmap_flash_data flash_data = {
	.width = 2,
	.set_vpp = board_flash_set_vpp,
	.nr_parts = sizeof(flash_parts) / sizeof(flash_parts[0]),
	.parts = flash_parts,
};

} // namespace

extern "C" int board_flash_init(void)
{
	static const struct resource window = {
		.start = FLASH_PHYS,
		.end = FLASH_PHYS + FLASH_SIZE - 1,
		.name = nullptr,
		.flags = IORESOURCE_MEM,
		.parent = nullptr,
		.sibling = nullptr,
		.child = nullptr,
	};
	struct platform_device *pdev = platform_device_alloc("physmap-flash", 0);
	if (!pdev)
		return -ENOMEM;
	int ret = platform_device_add_resources(pdev, &window, 1);
	if (!ret)
		ret = platform_device_add_data(pdev, &flash_data, sizeof(flash_data));
	if (!ret)
		ret = platform_device_add(pdev);
	if (ret)
		platform_device_put(pdev);
	return ret;
}
arch_initcall(board_flash_init);

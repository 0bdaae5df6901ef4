// Register mappings owned by a device: undone when its driver detaches, by
// hand with a warning for mappings the device never made; and word-block
// copies to device memory.
#include <gtest/gtest.h>
#include <cstdint>
#include <vector>
#include "ktypes.h"
#undef __always_inline // the C library's; the kernel headers define their own
#include <orvane/platform_device.h>
#include <orvane/io.h>
#include <asm/io-map.h>
#include <asm/pci-bridge.h>
#include <orvane/list.h>
#include <orvane/errno.h>

extern "C" unsigned host_warn_count;

namespace {
std::vector<uint64_t> mapped;
std::vector<void *> unmapped;
uint8_t window[0x4000];
} // namespace

// Mappings land in a buffer; which addresses come and go is recorded.
extern "C" void __iomem *ioremap(phys_addr_t addr, unsigned long size)
{
	if (addr < 0xf0000000ull || addr + size > 0xf0000000ull + sizeof(window))
		return nullptr;
	mapped.push_back(addr);
	return window + (addr - 0xf0000000ull);
}

extern "C" void iounmap(volatile void __iomem *addr) { unmapped.push_back((void *)addr); }

namespace {

void __iomem *kept[2];

int mapping_probe(platform_device *p)
{
	kept[0] = devm_ioremap(&p->dev, 0xf0001000, 0x100);
	kept[1] = devm_ioremap_nocache(&p->dev, 0xf0002000, 0x100);
	return kept[0] && kept[1] ? 0 : -ENOMEM;
}

} // namespace

TEST(devres_io, mappings_are_undone_when_the_driver_detaches)
{
	mapped.clear();
	unmapped.clear();
	platform_driver drv = {};
	drv.probe = mapping_probe;
	drv.driver.name = "mapper";
	ASSERT_EQ(platform_driver_register(&drv), 0);
	platform_device *p = platform_device_alloc("mapper", -1);
	ASSERT_EQ(platform_device_add(p), 0);
	ASSERT_EQ(p->dev.driver, &drv.driver);
	EXPECT_EQ(mapped, (std::vector<uint64_t>{0xf0001000, 0xf0002000}));
	EXPECT_EQ(kept[0], window + 0x1000);
	EXPECT_TRUE(unmapped.empty());
	platform_driver_unregister(&drv);
	// Newest first.
	EXPECT_EQ(unmapped, (std::vector<void *>{window + 0x2000, window + 0x1000}));
	platform_device_unregister(p);
}

TEST(devres_io, unmapping_by_hand_drops_the_record_once)
{
	unmapped.clear();
	platform_device *p = platform_device_alloc("hand", -1);
	ASSERT_EQ(platform_device_add(p), 0);
	void __iomem *a = devm_ioremap(&p->dev, 0xf0003000, 0x10);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(devm_ioremap(&p->dev, 0x1000, 0x10), nullptr); // the mapping fails: no record
	unsigned warns = host_warn_count;
	devm_iounmap(&p->dev, a);
	EXPECT_EQ(host_warn_count, warns);
	// A second time the record is gone: unmapped all the same, with a warning.
	devm_iounmap(&p->dev, a);
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_EQ(unmapped, (std::vector<void *>{a, a}));
	// Port cookies follow the same pattern.
	void __iomem *port = devm_ioport_map(&p->dev, 0x3f8, 8);
	EXPECT_EQ(port, (void __iomem *)(isa_io_base + 0x3f8));
	EXPECT_FALSE(list_empty(&p->dev.devres_head));
	devm_ioport_unmap(&p->dev, port);
	EXPECT_EQ(host_warn_count, warns + 1);
	devm_ioport_unmap(&p->dev, port);
	EXPECT_EQ(host_warn_count, warns + 2);
	EXPECT_TRUE(list_empty(&p->dev.devres_head));
	platform_device_unregister(p);
}

TEST(devres_io, word_copies_store_in_ascending_order)
{
	const uint32_t words[] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555};
	uint32_t dst[6] = {};
	__iowrite32_copy(dst, words, 3);
	EXPECT_EQ(std::vector<uint32_t>(dst, dst + 4), (std::vector<uint32_t>{0x11111111, 0x22222222, 0x33333333, 0}));
	uint32_t dst64[6] = {};
	__iowrite64_copy(dst64, words, 2);
	EXPECT_EQ(std::vector<uint32_t>(dst64, dst64 + 5),
		  (std::vector<uint32_t>{0x11111111, 0x22222222, 0x33333333, 0x44444444, 0}));
}

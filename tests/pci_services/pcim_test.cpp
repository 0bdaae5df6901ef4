// Managed BAR mappings: the per-function table, its unwinding on a
// failing BAR and its release when the driver detaches.
#include "fixture.h"
#include <orvane/ioport.h>

extern "C" void *fake_ioremap_base;
extern "C" uint64_t fake_ioremap_phys;
extern "C" unsigned fake_iounmap_count;

namespace {

struct pcim : pci_fixture {
	// Stands for the 0x4000 bytes from 0x80000000, so BAR 3 at 0x80002000 is expected at regs +
	// 0x2000.
	static inline uint8_t regs[0x4000];
	pci_dev *dev = nullptr;

	void SetUp() override
	{
		pci_fixture::SetUp();
		fake_ioremap_base = regs;
		fake_ioremap_phys = 0x80000000;
		dev = dev_for(pci_model_add(nullptr, PCI_DEVFN(4, 0), 0x1234, 0x60, 0x020000, 0));
		dev->resources[0] = {0x80000000, 0x80000fff, "bar0", IORESOURCE_MEM, nullptr, nullptr, nullptr};
		dev->resources[1] = {0x80001000, 0x80001fff, "bar1", IORESOURCE_MEM, nullptr, nullptr, nullptr};
		dev->resources[3] = {0x80002000, 0x80002fff, "bar3", IORESOURCE_MEM, nullptr, nullptr, nullptr};
	}
	void TearDown() override
	{
		// Managed records hang on dev, so they are released while the base fixture still holds it.
		devres_release_on_detach(&dev->dev);
		fake_ioremap_base = nullptr;
		pci_fixture::TearDown();
	}
	// Tries to claim the BAR's range itself: failure means someone holds it, and a successful
	// probe is given back at once, leaving the tree as it was.
	bool claimed(int bar)
	{
		struct resource *r = __request_region(&iomem_resource, dev->resources[bar].start,
						      pci_resource_len(dev, bar), "probe", 0);
		if (r)
			__release_region(&iomem_resource, dev->resources[bar].start, pci_resource_len(dev, bar));
		return !r;
	}
};

TEST_F(pcim, regions_unwind_on_a_failing_bar)
{
	void __iomem *const *table = pcim_iomap_table(dev);
	ASSERT_NE(table, nullptr);
	EXPECT_EQ(pcim_iomap_table(dev), table) << "one table per function";

	struct {
		const char *what;
		void (*spoil)(pci_dev *dev);
		int rc;
	} cases[] = {
		{"an unimplemented BAR", [](pci_dev *) {}, -EINVAL},
		{"a BAR whose range someone else holds",
		 [](pci_dev *d) { d->resources[2] = {0x80003000, 0x80003fff, "bar2", IORESOURCE_MEM, nullptr, nullptr, nullptr}; },
		 -EBUSY},
		{"a BAR that cannot be mapped",
		 [](pci_dev *d) { d->resources[2] = {0x7000000, 0x7000fff, "bar2", IORESOURCE_MEM, nullptr, nullptr, nullptr}; },
		 -ENOMEM},
	};
	struct resource *other = __request_region(&iomem_resource, 0x80003000, 0x1000, "other", 0);
	ASSERT_NE(other, nullptr);
	for (const auto &c : cases) {
		dev->resources[2] = {};
		c.spoil(dev);
		unsigned unmaps = fake_iounmap_count;
		// The mask picks BARs 0, 1 and 2; the first two succeed and must be undone when BAR 2
		// fails.
		EXPECT_EQ(pcim_iomap_regions(dev, 0b0111, "drv"), c.rc) << c.what;
		for (int bar = 0; bar < 3; bar++) {
			EXPECT_EQ(table[bar], nullptr) << c.what << ": BAR " << bar;
			// BAR 2 can be probed only in the -ENOMEM case: in the others it is empty or its range
			// belongs to "other".
			if (bar < 2 || c.rc == -ENOMEM)
				EXPECT_FALSE(claimed(bar)) << c.what << ": BAR " << bar;
		}
		EXPECT_EQ(fake_iounmap_count - unmaps, 2u) << c.what << ": BARs 0 and 1 unmapped";
	}
	__release_region(&iomem_resource, 0x80003000, 0x1000);
	dev->resources[2] = {};
	// 0x40 is bit 6, while the table's entries are 0 to 5.
	EXPECT_EQ(pcim_iomap_regions(dev, 0x40, "drv"), -EINVAL) << "the table has six entries";

	ASSERT_EQ(pcim_iomap_regions(dev, 0b1001, "drv"), 0);
	EXPECT_EQ(table[0], (void *)regs);
	EXPECT_EQ(table[3], (void *)(regs + 0x2000));
	EXPECT_TRUE(claimed(0) && claimed(3));
	EXPECT_EQ(pcim_iomap(dev, 0, 0), nullptr) << "mapped already";
	EXPECT_EQ(table[0], (void *)regs) << "the first mapping stays";

	pcim_iounmap_regions(dev, 0b0001);
	EXPECT_EQ(table[0], nullptr);
	EXPECT_FALSE(claimed(0));
	unsigned warns = host_warn_count;
	// The address lies inside the buffer but is not the start of a mapping the table holds.
	pcim_iounmap(dev, regs + 0x100);
	EXPECT_EQ(host_warn_count, warns + 1) << "not a mapping of the table";

	unsigned unmaps = fake_iounmap_count;
	EXPECT_EQ(devres_release_on_detach(&dev->dev), 1) << "the table";
	EXPECT_EQ(fake_iounmap_count - unmaps, 1u) << "BAR 3's mapping undone at detach";
	EXPECT_TRUE(claimed(3)) << "an unmanaged function keeps its claims";
	// These BARs were not put in the tree, so TearDown would not find this claim, and it would
	// stay in the global tree for later tests.
	pci_release_region(dev, 3);
}

TEST_F(pcim, request_all_claims_the_other_bars_too)
{
	ASSERT_EQ(pcim_iomap_regions_request_all(dev, 0b0001, "drv"), 0);
	EXPECT_TRUE(claimed(0) && claimed(1) && claimed(3));
	EXPECT_EQ(pcim_iomap_table(dev)[1], nullptr) << "claimed, not mapped";
	pcim_iounmap_regions(dev, 0b0001);
	// Bits 1 to 5: BAR 0's claim already went with its mapping.
	pci_release_selected_regions(dev, 0b111110);
	EXPECT_FALSE(claimed(1) || claimed(3));

	dev->resources[1].start = 0x7000000; // cannot be mapped
	dev->resources[1].end = 0x7000fff;
	EXPECT_EQ(pcim_iomap_regions_request_all(dev, 0b0011, "drv"), -ENOMEM);
	EXPECT_FALSE(claimed(0) || claimed(1) || claimed(3)) << "the extra claims given back";
}

} // namespace

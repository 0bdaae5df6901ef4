// A second sizing and assignment pass over a tree already in use (a
// rescan), and BARs that keep only 32 address bits.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "pci_topo.h"
#include "fake_printk.h"
#include <orvane/pci.h>

// Runs the sizing and assignment passes twice over the same tree and checks that windows already
// placed keep their ranges and registers. A separate case places BARs from a root window that lies
// wholly above 4 GB. The tests compare both the resource records and the register values read back
// from the model.
#define MB (1ull << 20)

namespace {

TEST(PciRescan, CardBusWindowsInUseKeepTheirRanges)
{
	pci_topo t(0x1000, 0xffff, 0x80000000, 0x9fffffff);
	pci_dev *cb = t.add(&t.root, PCI_DEVFN(3, 0), 0x060700, PCI_HEADER_TYPE_CARDBUS);
	pci_bus *child = t.bridge(cb, 2);
	t.add(child, PCI_DEVFN(0, 0), 0x020000);
	pci_bus_size_bridges(&t.root);
	pci_bus_assign_resources(&t.root);
	const resource *w = &cb->resources[PCI_BRIDGE_RESOURCES];
	const int regs[] = {PCI_CB_IO_BASE_0, PCI_CB_IO_LIMIT_0, PCI_CB_IO_BASE_1, PCI_CB_IO_LIMIT_1,
			    PCI_CB_MEMORY_BASE_0, PCI_CB_MEMORY_LIMIT_0, PCI_CB_MEMORY_BASE_1, PCI_CB_MEMORY_LIMIT_1};
	// Register values after the first pass; the second pass has to reproduce them exactly.
	std::vector<u32> before;
	for (int r : regs)
		before.push_back(t.cfg(cb, r));
	u64 starts[4], ends[4];
	for (int i = 0; i < 4; i++) {
		// A parent shows that the window was really placed; without it the comparison below would
		// prove nothing.
		ASSERT_NE(w[i].parent, nullptr) << i;
		starts[i] = w[i].start;
		ends[i] = w[i].end;
	}
	ASSERT_EQ(t.cfg(cb, PCI_CB_MEMORY_BASE_0), 0x80000000u);

	pci_bus_size_bridges(&t.root);
	pci_bus_assign_resources(&t.root);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(w[i].start, starts[i]) << i;
		EXPECT_EQ(w[i].end, ends[i]) << i;
	}
	for (size_t i = 0; i < before.size(); i++)
		EXPECT_EQ(t.cfg(cb, regs[i]), before[i]) << "register " << std::hex << regs[i];
}

TEST(PciRescan, LiveBridgeWindowsAreNotProbed)
{
	pci_topo t(0x1000, 0xffff, 0x80000000, 0x9fffffff);
	pci_dev *bridge = t.add(&t.root, PCI_DEVFN(0, 0), 0x060400, PCI_HEADER_TYPE_BRIDGE);
	pci_bus *child = t.bridge(bridge, 1);
	pci_model_fn *f = t.fn(bridge);
	f->set(PCI_PREF_MEMORY_BASE, 4, 0x00010001); // 64-bit
	pci_dev *dev = t.add(child, PCI_DEVFN(0, 0), 0x020000);
	t.bar(dev, 0, 1 * MB, 0);
	t.bar(dev, 1, 1 * MB, 0xc);
	t.bar(dev, 3, 256, 1);
	pci_bus_size_bridges(&t.root);
	pci_bus_assign_resources(&t.root);
	// The three BARs above need one window each: memory, prefetchable and I/O.
	for (int i = 0; i < 3; i++)
		ASSERT_NE(bridge->resources[PCI_BRIDGE_RESOURCES + i].parent, nullptr) << i;
	// Firmware left the I/O window at 0 (0x0000-0x0fff, open): it reads 0.
	f->set(PCI_IO_BASE, 2, 0);

	std::vector<int> written;
	// Records writes from the I/O base up to the upper I/O limit, a span that also holds the
	// memory and prefetchable window registers. A window that reads 0 looks like one the bridge
	// lacks, yet writing to it to find out would disturb live traffic.
	f->on_write = [&](pci_model_fn &, int where, int, uint32_t) {
		if (where >= PCI_IO_BASE && where <= PCI_IO_LIMIT_UPPER16)
			written.push_back(where);
	};
	pci_bus_size_bridges(&t.root);
	// The hook captures a local vector, so it is detached before that vector goes away.
	f->on_write = nullptr;
	EXPECT_TRUE(written.empty()) << "first write at " << std::hex << (written.empty() ? 0 : written[0]);
}

TEST(PciRescan, ThirtyTwoBitBarsStayBelowFourGigabytes)
{
	// The root memory window starts at exactly 4 GB, so no address in it fits in 32 bits.
	pci_topo t(0x1000, 0xffff, 0x100000000ull, 0x1ffffffffull);
	pci_dev *dev = t.add(&t.root, PCI_DEVFN(1, 0), 0x020000);
	t.bar(dev, 0, 1 * MB, 0);
	t.bar(dev, 1, 1 * MB, 4);
	fake_printk_clear();
	EXPECT_NE(pci_assign_resource(dev, 0), 0);
	EXPECT_EQ(dev->resources[0].parent, nullptr);
	EXPECT_EQ(t.cfg(dev, PCI_BASE_ADDRESS_0), 0u) << "nothing written";
	EXPECT_NE(strstr(fake_printk_log, "does not fit a 32-bit BAR"), nullptr) << fake_printk_log;

	ASSERT_EQ(pci_assign_resource(dev, 1), 0);
	EXPECT_EQ(dev->resources[1].start, 0x100000000ull);
	// The 64-bit BAR spans registers 1 and 2: 0x100000000 splits into a low half of 0 plus the
	// type bits, 4, and a high half of 1.
	EXPECT_EQ(t.cfg(dev, PCI_BASE_ADDRESS_0 + 4), 0x4u);
	EXPECT_EQ(t.cfg(dev, PCI_BASE_ADDRESS_0 + 8), 0x1u) << "the upper half";
}

} // namespace

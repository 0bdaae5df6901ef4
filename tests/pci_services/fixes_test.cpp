// Enable counts that one disable too many must not break, BAR mappings too
// large to make, and leaving D3hot from a state not yet known.
#include "fixture.h"

extern "C" void *fake_ioremap_base;
extern "C" uint64_t fake_ioremap_phys;
extern "C" unsigned long fake_ioremap_last_size;

namespace {

using fixes = pci_fixture;

TEST_F(fixes, an_extra_disable_keeps_the_enable_count_at_zero)
{
	pci_model_fn *fn = pci_model_add(nullptr, PCI_DEVFN(3, 0), 0x1234, 0x20, 0x020000, 0);
	pci_dev *dev = dev_for(fn);
	dev->resources[1] = {0x80000000, 0x80000fff, "bar1", IORESOURCE_MEM, nullptr, nullptr, nullptr};
	claim(dev);
	ASSERT_EQ(pci_enable_device(dev), 0);
	pci_disable_device(dev);
	// The warning count runs on through the whole program, so only its difference from here means
	// anything.
	unsigned warns = host_warn_count;
	pci_disable_device(dev); // the driver's remove after user space switched it off
	EXPECT_EQ(host_warn_count, warns + 1);
	EXPECT_EQ(atomic_read(&dev->enable_count), 0);

	// With decoding wiped by hand, the bit checked below can only come from the next enable. A
	// count left at -1 would bring that enable to 0, not 1.
	fn->set(PCI_COMMAND, 2, 0);
	ASSERT_EQ(pci_enable_device(dev), 0);
	EXPECT_EQ(atomic_read(&dev->enable_count), 1);
	EXPECT_TRUE(fn->get(PCI_COMMAND, 2) & PCI_COMMAND_MEMORY) << "the next enable switches decoding on";
	pci_disable_device(dev);
	EXPECT_EQ(atomic_read(&dev->enable_count), 0);
}

TEST_F(fixes, a_bar_of_four_gigabytes_is_not_mapped)
{
	pci_model_fn *fn = pci_model_add(nullptr, PCI_DEVFN(3, 0), 0x1234, 0x20, 0x020000, 0);
	pci_dev *dev = dev_for(fn);
	// Both ends are inclusive, so the length is 0x100000000, which a 32-bit size would cut to 0.
	dev->resources[0] = {0x100000000ull, 0x1ffffffffull, "big", IORESOURCE_MEM | IORESOURCE_MEM_64, nullptr,
			     nullptr, nullptr};
	dev->resources[2] = {0x80000000, 0x80000fff, "small", IORESOURCE_MEM, nullptr, nullptr, nullptr};
	static char regs[0x1000];
	fake_ioremap_base = regs;
	fake_ioremap_phys = 0x80000000;
	// Zeroed so that a 0 after the first call proves no mapping was requested; the 0x1000 after
	// the second shows that requests are recorded.
	fake_ioremap_last_size = 0;
	EXPECT_EQ(pci_ioremap_bar(dev, 0), nullptr);
	EXPECT_EQ(fake_ioremap_last_size, 0u) << "not even asked for";
	EXPECT_EQ(pci_ioremap_bar(dev, 2), (void __iomem *)regs);
	EXPECT_EQ(fake_ioremap_last_size, 0x1000u);
	fake_ioremap_base = nullptr;
	fake_ioremap_phys = 0;
}

TEST_F(fixes, leaving_d3hot_from_an_unknown_state_waits_before_restoring)
{
	// The record says unknown in both rounds; just the hardware state differs, and only the D3hot
	// round may sleep.
	for (int hw : {PCI_D3HOT, PCI_D0}) {
		SCOPED_TRACE(hw);
		pci_model_reset();
		pci_model_fn *fn = pci_model_add(nullptr, PCI_DEVFN(1, 0), 0x1234, 0x30, 0x020000, 0);
		int pmc = pci_model_cap(fn, PCI_CAP_ID_PM, 8);
		fn->set(pmc + PCI_PM_PMC, 2, 3);
		fn->wmask[pmc + PCI_PM_CTRL] = 0x03;
		pci_model_bar(fn, 0, 0x1000, 0);
		fn->set(PCI_BASE_ADDRESS_0, 4, 0xa0000000);
		fn->set(pmc + PCI_PM_CTRL, 2, (u32)hw);
		pci_dev *dev = dev_for(fn);
		dev->resources[0] = {0xa0000000, 0xa0000fff, "bar0", IORESOURCE_MEM, nullptr, nullptr, nullptr};
		pci_pm_setup(dev);
		dev->power_state = PCI_POWER_UNKNOWN; // as after insertion
		// The function comes out of D3hot reset: BAR 0 reads 0 again.
		u64 bar_written_at = 0;
		tick_clock clock;
		fn->on_write = [&](pci_model_fn &f, int where, int, uint32_t val) {
			if (where == pmc + PCI_PM_CTRL && (val & 3) == PCI_D0 && hw == PCI_D3HOT)
				f.set(PCI_BASE_ADDRESS_0, 4, 0);
			if (where == PCI_BASE_ADDRESS_0)
				bar_written_at = clock.slept();
		};
		EXPECT_EQ(pci_set_power_state(dev, PCI_D0), 0);
		EXPECT_EQ(dev->power_state, PCI_D0);
		EXPECT_EQ(fn->get(PCI_BASE_ADDRESS_0, 4), 0xa0000000u);
		if (hw == PCI_D3HOT) {
			EXPECT_EQ(clock.slept(), (u64)pci_d3_delay_ms + 1) << "the D3hot settle time";
			// A BAR written before the wait would be stamped 0 here.
			EXPECT_EQ(bar_written_at, (u64)pci_d3_delay_ms + 1) << "the BARs written after it";
		} else {
			EXPECT_EQ(clock.slept(), 0u);
		}
		// The hook refers to this round's clock and bar_written_at, so it must go before they do.
		fn->on_write = nullptr;
	}
}

} // namespace

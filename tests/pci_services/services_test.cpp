// Capability walks, enabling with its count, managed devices, region
// claims, the transfer tunables and interrupt-pin swizzling.
#include "fixture.h"
#include <orvane/ioport.h>

namespace {

using svc = pci_fixture;

// Builds a sound list of three capabilities first, then damages it in one way at a time to check
// that the search ends and gives the right answer.
TEST_F(svc, capability_walk_finds_each_and_stops_on_bad_lists)
{
	pci_model_fn *fn = pci_model_add(nullptr, PCI_DEVFN(1, 0), 0x1234, 0x10, 0x020000, 0);
	int pm = pci_model_cap(fn, PCI_CAP_ID_PM, 8);
	int msi = pci_model_cap(fn, PCI_CAP_ID_MSI, 16);
	int exp = pci_model_cap(fn, PCI_CAP_ID_EXP, 60);
	pci_dev *dev = dev_for(fn);
	EXPECT_EQ(pci_find_capability(dev, PCI_CAP_ID_PM), pm);
	EXPECT_EQ(pci_find_capability(dev, PCI_CAP_ID_MSI), msi);
	EXPECT_EQ(pci_find_capability(dev, PCI_CAP_ID_EXP), exp);
	EXPECT_EQ(pci_find_capability(dev, PCI_CAP_ID_VPD), 0);
	// The search starts behind the given capability and does not wrap round: from the last one, PM
	// is not found again.
	EXPECT_EQ(pci_find_next_capability(dev, (u8)pm, PCI_CAP_ID_EXP), exp);
	EXPECT_EQ(pci_find_next_capability(dev, (u8)exp, PCI_CAP_ID_PM), 0);
	EXPECT_EQ(pci_bus_find_capability(&root, PCI_DEVFN(1, 0), PCI_CAP_ID_MSI), msi);

	// A want_msi of -1 means that the damage is harmless and MSI must still be found at its real
	// offset.
	struct bad_list {
		const char *what;
		void (*spoil)(pci_model_fn *fn, int pm, int msi);
		int want_msi; // what a search for MSI answers afterwards
	} cases[] = {
		{"no capability-list bit in the status", [](pci_model_fn *f, int, int) { f->cfg[PCI_STATUS] = 0; }, 0},
		{"list start below 0x40", [](pci_model_fn *f, int, int) { f->cfg[PCI_CAPABILITY_LIST] = 0x3c; }, 0},
		{"low pointer bits are ignored",
		 [](pci_model_fn *f, int pm, int) { f->cfg[PCI_CAPABILITY_LIST] = (uint8_t)(pm | 3); }, -1},
		{"ID 0xff ends the list", [](pci_model_fn *f, int pm, int) { f->cfg[pm] = 0xff; }, 0},
		{"a list looping on itself", [](pci_model_fn *f, int pm, int) { f->cfg[pm + 1] = (uint8_t)pm; }, 0},
		{"a pointer at the top of the space",
		 [](pci_model_fn *f, int pm, int) { f->cfg[pm + 1] = 0xff; f->cfg[0xfc] = PCI_CAP_ID_PM; f->cfg[0xfd] = 0xff; }, 0},
	};
	for (const auto &c : cases) {
		// Only the configuration bytes are copied back after each case, so the cases stay
		// independent of one another.
		pci_model_fn saved = *fn;
		c.spoil(fn, pm, msi);
		int want = c.want_msi < 0 ? msi : c.want_msi;
		fn->reads = 0;
		EXPECT_EQ(pci_find_capability(dev, PCI_CAP_ID_MSI), want) << c.what;
		// Leaves room for two reads per step and two to find the start. A list looping on itself
		// would otherwise never end.
		EXPECT_LE(fn->reads, 2 * PCI_FIND_CAP_TTL + 2) << c.what << ": the walk is bounded";
		std::memcpy(fn->cfg, saved.cfg, sizeof(fn->cfg));
	}

	// A CardBus bridge keeps its list pointer at 0x14.
	pci_model_fn *cb = pci_model_add(nullptr, PCI_DEVFN(2, 0), 0x1234, 0x11, 0x060700, 2);
	int cb_pm = pci_model_cap(cb, PCI_CAP_ID_PM, 8);
	EXPECT_EQ(pci_find_capability(dev_for(cb), PCI_CAP_ID_PM), cb_pm);
	// This search gets a bus and devfn but no device record, so it cannot take the header type
	// from one.
	EXPECT_EQ(pci_bus_find_capability(&root, PCI_DEVFN(2, 0), PCI_CAP_ID_PM), cb_pm);
}

TEST_F(svc, extended_and_hypertransport_capabilities)
{
	pci_model_fn *fn = pci_model_add(nullptr, PCI_DEVFN(1, 0), 0x1234, 0x10, 0x020000, 0);
	pci_model_cap(fn, 0x0001, 0, true); // AER
	int ari = pci_model_cap(fn, PCI_EXT_CAP_ID_ARI, 0, true);
	int ht_slave = pci_model_cap(fn, PCI_CAP_ID_HT, 8);
	int ht_msi = pci_model_cap(fn, PCI_CAP_ID_HT, 8);
	// The low five bits are set on purpose: for a 3-bit type they must be masked off, as 0x1f &
	// 0xe0 is 0, while comparing the whole byte would miss it.
	fn->cfg[ht_slave + 3] = 0x1f; // 3-bit type 000: slave/primary
	fn->cfg[ht_msi + 3] = 0xa8;   // 5-bit type 10101: MSI mapping
	pci_dev *dev = dev_for(fn);

	EXPECT_EQ(pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ARI), ari);
	EXPECT_EQ(pci_find_ext_capability(dev, 0x0002), 0);
	EXPECT_EQ(pci_find_ht_capability(dev, 0x00), ht_slave);
	EXPECT_EQ(pci_find_ht_capability(dev, 0xa8), ht_msi);
	EXPECT_EQ(pci_find_ht_capability(dev, 0x20), 0);
	EXPECT_EQ(pci_find_next_ht_capability(dev, ht_slave, 0xa8), ht_msi);
	EXPECT_EQ(pci_find_next_ht_capability(dev, ht_msi, 0xa8), 0);

	// The capabilities are still in the model; the recorded size alone must keep the walk out of
	// the extended space.
	dev->config_size = 256;
	EXPECT_EQ(pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ARI), 0) << "no extended space";
	dev->config_size = 4096;
	uint32_t first = fn->get(0x100, 4);
	// The low 20 bits hold ID and version, the top 12 the next offset. Keeping the former and
	// putting 0x100 in the latter makes the first header its own successor.
	fn->set(0x100, 4, (first & 0xfffff) | 0x100u << 20); // points at itself
	fn->reads = 0;
	EXPECT_EQ(pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ARI), 0);
	// The 4096 - 256 = 3840 bytes hold at most 480 headers of 8 bytes, plus one read to start.
	EXPECT_LE(fn->reads, 481) << "480 headers at most";
	fn->set(0x100, 4, (first & 0xfffff) | 0x0c0u << 20);
	EXPECT_EQ(pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ARI), 0) << "a next pointer below 0x100";
	// An all-zero header means no list, so even a search for ID 0 must not match it.
	fn->set(0x100, 4, 0);
	EXPECT_EQ(pci_find_ext_capability(dev, 0), 0) << "an empty first header";
}

// A function with an I/O BAR 0 and memory BARs 1 and 3 at fixed places,
// claimed in the resource tree.
pci_dev *with_bars(pci_fixture &f, pci_model_fn **fnp = nullptr)
{
	pci_model_fn *fn = pci_model_add(nullptr, PCI_DEVFN(3, 0), 0x1234, 0x20, 0x020000, 0);
	pci_dev *dev = f.dev_for(fn);
	dev->resources[0] = {0x1000, 0x10ff, "bar0", IORESOURCE_IO, nullptr, nullptr, nullptr};
	dev->resources[1] = {0x80000000, 0x80000fff, "bar1", IORESOURCE_MEM, nullptr, nullptr, nullptr};
	dev->resources[3] = {0x80100000, 0x801fffff, "bar3", IORESOURCE_MEM | IORESOURCE_PREFETCH, nullptr,
			     nullptr, nullptr};
	// This puts the BARs in the global resource trees, so a second device at the same addresses
	// needs unclaim() on the first.
	f.claim(dev);
	if (fnp)
		*fnp = fn;
	return dev;
}

// Probes a range by claiming it and giving it back at once. A BAR's own entry does not get in the
// way, since claims nest inside it; only another claim makes this false.
bool claimable(struct resource *root, u64 start, u64 len)
{
	struct resource *r = __request_region(root, start, len, "probe", 0);
	if (r)
		__release_region(root, start, len);
	return r != nullptr;
}

TEST_F(svc, enable_nests_and_the_last_disable_stops_bus_mastering)
{
	pci_model_fn *fn;
	pci_dev *dev = with_bars(*this, &fn);
	ASSERT_EQ(pci_enable_device(dev), 0);
	EXPECT_EQ(fn->get(PCI_COMMAND, 2) & 3, 3u) << "I/O and memory decoding";
	// Comparing write counts shows that the second enable does not touch the hardware, which the
	// register value alone could not.
	int writes = fn->writes;
	ASSERT_EQ(pci_enable_device(dev), 0);
	EXPECT_EQ(fn->writes, writes) << "the second enable only counts";
	EXPECT_EQ(atomic_read(&dev->enable_count), 2);
	pci_set_master(dev);
	EXPECT_TRUE(fn->get(PCI_COMMAND, 2) & PCI_COMMAND_MASTER);
	EXPECT_TRUE(logged("enabling bus mastering"));

	pci_disable_device(dev);
	EXPECT_TRUE(fn->get(PCI_COMMAND, 2) & PCI_COMMAND_MASTER) << "still enabled once";
	EXPECT_TRUE(dev->busmaster);
	pci_disable_device(dev);
	EXPECT_FALSE(fn->get(PCI_COMMAND, 2) & PCI_COMMAND_MASTER);
	EXPECT_FALSE(dev->busmaster);
	EXPECT_EQ(atomic_read(&dev->enable_count), 0);
	// The count is 0 at this point, and that is not an error.
	EXPECT_EQ(pci_reenable_device(dev), 0) << "nothing to redo while disabled";

	struct {
		int (*enable)(struct pci_dev *);
		uint32_t decoding;
	} kinds[] = {{pci_enable_device_mem, PCI_COMMAND_MEMORY}, {pci_enable_device_io, PCI_COMMAND_IO}};
	for (const auto &k : kinds) {
		// Cleared so that decoding bits left from an earlier enable cannot pass for those of this
		// one.
		fn->set(PCI_COMMAND, 2, 0);
		ASSERT_EQ(k.enable(dev), 0);
		EXPECT_EQ(fn->get(PCI_COMMAND, 2) & 3, k.decoding);
		pci_disable_device(dev);
	}
}

TEST_F(svc, mwi_intx_and_msi_off_change_only_their_bits)
{
	pci_model_fn *fn;
	pci_dev *dev = with_bars(*this, &fn);
	int msi = pci_model_cap(fn, PCI_CAP_ID_MSI, 16);
	int msix = pci_model_cap(fn, PCI_CAP_ID_MSIX, 12);
	fn->wmask[msi + 2] = 0x01;
	fn->wmask[msix + 3] = 0xc0;
	// Bit 0 is the MSI enable, so 0x0081 must become 0x0080; bit 15 is the MSI-X enable, so 0x8003
	// must become 0x0003.
	fn->set(msi + 2, 2, 0x0081);
	fn->set(msix + 2, 2, 0x8003);

	EXPECT_EQ(pci_set_mwi(dev), 0);
	EXPECT_EQ(fn->cfg[PCI_CACHE_LINE_SIZE], pci_cache_line_words);
	EXPECT_TRUE(fn->get(PCI_COMMAND, 2) & PCI_COMMAND_INVALIDATE);
	pci_clear_mwi(dev);
	EXPECT_FALSE(fn->get(PCI_COMMAND, 2) & PCI_COMMAND_INVALIDATE);
	fn->cfg[PCI_CACHE_LINE_SIZE] = 16;
	EXPECT_EQ(pci_set_mwi(dev), 0);
	EXPECT_EQ(fn->cfg[PCI_CACHE_LINE_SIZE], 16) << "a multiple of the system size stays";
	// A read-only register stuck at 4 words, which is no multiple of the system size, cannot be
	// corrected, so the call has to fail. The message counts bytes: 8 words of 4 bytes are the 32
	// it names.
	fn->wmask[PCI_CACHE_LINE_SIZE] = 0;
	fn->cfg[PCI_CACHE_LINE_SIZE] = 4;
	EXPECT_EQ(pci_try_set_mwi(dev), -EINVAL);
	EXPECT_TRUE(logged("cache line size of 32 is not supported"));

	pci_intx(dev, 0);
	EXPECT_TRUE(fn->get(PCI_COMMAND, 2) & PCI_COMMAND_INTX_DISABLE);
	pci_intx(dev, 1);
	EXPECT_FALSE(fn->get(PCI_COMMAND, 2) & PCI_COMMAND_INTX_DISABLE);

	pci_msi_off(dev);
	EXPECT_EQ(fn->get(msi + 2, 2), 0x0080u);
	EXPECT_EQ(fn->get(msix + 2, 2), 0x0003u);
}

TEST_F(svc, a_conflict_on_bar_3_releases_the_earlier_bars)
{
	pci_dev *dev = with_bars(*this);
	// Takes only the first page of BAR 3, which is enough to block a claim on the whole BAR after
	// BARs 0 and 1 have been claimed.
	struct resource *other = __request_region(&iomem_resource, 0x80100000, 0x1000, "other", 0);
	ASSERT_NE(other, nullptr);
	EXPECT_EQ(pci_request_regions(dev, "drv"), -EBUSY);
	EXPECT_TRUE(logged("BAR 3: can't reserve mem region"));
	EXPECT_TRUE(claimable(&ioport_resource, 0x1000, 0x100)) << "BAR 0 given back";
	EXPECT_TRUE(claimable(&iomem_resource, 0x80000000, 0x1000)) << "BAR 1 given back";
	__release_region(&iomem_resource, 0x80100000, 0x1000);

	// Bits 1 and 3 pick the two memory BARs and leave the I/O BAR alone.
	ASSERT_EQ(pci_request_selected_regions_exclusive(dev, 0b1010, "drv"), 0);
	EXPECT_FALSE(claimable(&iomem_resource, 0x80000000, 0x1000));
	EXPECT_TRUE(claimable(&ioport_resource, 0x1000, 0x100)) << "BAR 0 is outside the mask";
	struct resource *claim = dev->resources[1].child;
	ASSERT_NE(claim, nullptr) << "the claim nests in the BAR";
	EXPECT_EQ(claim->start, 0x80000000u);
	EXPECT_TRUE(claim->flags & IORESOURCE_EXCLUSIVE);
	pci_release_selected_regions(dev, 0b1010);
	EXPECT_TRUE(claimable(&iomem_resource, 0x80000000, 0x1000));
	// BAR 2 was never filled in, so its length is 0 and there is no range to claim.
	EXPECT_EQ(pci_request_region(dev, 2, "drv"), 0) << "an unused BAR needs no claim";
	// The answer is a mask in the same form as the request calls take: BARs 1 and 3 give 0b1010,
	// and adding I/O sets bit 0 for BAR 0.
	EXPECT_EQ(pci_select_bars(dev, IORESOURCE_MEM), 0b1010);
	EXPECT_EQ(pci_select_bars(dev, IORESOURCE_IO | IORESOURCE_MEM), 0b1011);
	unsigned warns = host_warn_count;
	EXPECT_EQ(pci_ioremap_bar(dev, 0), nullptr) << "an I/O BAR is not memory-mapped";
	EXPECT_EQ(host_warn_count, warns + 1);
}

TEST_F(svc, a_managed_device_is_cleaned_up_when_its_driver_detaches)
{
	for (bool pinned : {false, true}) {
		pci_model_fn *fn;
		pci_model_reset();
		pci_dev *dev = with_bars(*this, &fn);
		ASSERT_EQ(pcim_enable_device(dev), 0);
		// Repeated on purpose: a managed enable must not raise the count again, or the single
		// disable at detach would leave the device on.
		ASSERT_EQ(pcim_enable_device(dev), 0);
		EXPECT_EQ(atomic_read(&dev->enable_count), 1) << "the managed enable happens once";
		// An ordinary claim, yet on a device enabled through the managed call it is given back at
		// detach.
		ASSERT_EQ(pci_request_regions(dev, "drv"), 0);
		pci_intx(dev, 0);
		pci_set_master(dev);
		if (pinned)
			pcim_pin_device(dev);
		EXPECT_EQ(devres_release_on_detach(&dev->dev), 1) << "the managed record";
		EXPECT_TRUE(claimable(&ioport_resource, 0x1000, 0x100)) << pinned;
		EXPECT_TRUE(claimable(&iomem_resource, 0x80100000, 0x100000)) << pinned;
		EXPECT_FALSE(fn->get(PCI_COMMAND, 2) & PCI_COMMAND_INTX_DISABLE) << "INTx as before";
		// Pinning spares only the enable, and with it bus mastering; claims and the INTx setting
		// are undone in both rounds.
		EXPECT_EQ(atomic_read(&dev->enable_count), pinned ? 1 : 0);
		EXPECT_EQ(!!(fn->get(PCI_COMMAND, 2) & PCI_COMMAND_MASTER), pinned);
		// Both rounds use the same addresses, so the first device's BARs must leave the tree
		// before the second claims its own.
		unclaim(dev);
	}
	unsigned warns = host_warn_count;
	pci_model_fn *fn = pci_model_add(nullptr, PCI_DEVFN(9, 0), 0x1234, 0x20, 0x020000, 0);
	pcim_pin_device(dev_for(fn));
	EXPECT_EQ(host_warn_count, warns + 1) << "pinning an unmanaged device";
}

TEST_F(svc, transfer_size_tunables)
{
	pci_model_fn *fn = pci_model_add(nullptr, PCI_DEVFN(1, 0), 0x1234, 0x10, 0x020000, 0);
	int exp = pci_model_cap(fn, PCI_CAP_ID_EXP, 60);
	int pcix = pci_model_cap(fn, PCI_CAP_ID_PCIX, 8);
	fn->wmask[exp + PCI_EXP_DEVCTL + 1] = 0xff;
	fn->wmask[pcix + PCI_X_CMD] = 0x0c;
	// The read request size is 128 << n with n in bits 12 to 14: 0x2810 has n = 2, which is 512.
	// The remaining 0x0810 must survive each change.
	fn->set(exp + PCI_EXP_DEVCTL, 2, 0x2810); // readrq 512, other bits set
	// The limit is 512 << n with n in bits 21 and 22, so 2 gives 2048.
	fn->set(pcix + PCI_X_STATUS, 4, 2u << 21); // at most 2048
	pci_dev *dev = dev_for(fn);

	struct {
		int size, rc;
		uint16_t devctl;
	} rq[] = {{256, 0, 0x1810}, {4096, 0, 0x5810}, {100, -EINVAL, 0x5810}, {384, -EINVAL, 0x5810}, {8192, -EINVAL, 0x5810}};
	EXPECT_EQ(pcie_get_readrq(dev), 512);
	// 256 needs n = 1 and gives 0x1810; 4096 needs n = 5 and gives 0x5810. The refused sizes, not
	// a power of two or above 4096, must leave that last value in place.
	for (const auto &c : rq) {
		EXPECT_EQ(pcie_set_readrq(dev, c.size), c.rc) << c.size;
		EXPECT_EQ(fn->get(exp + PCI_EXP_DEVCTL, 2), c.devctl) << c.size;
	}
	EXPECT_EQ(pcie_get_readrq(dev), 4096);

	EXPECT_EQ(pcix_get_max_mmrbc(dev), 2048);
	EXPECT_EQ(pcix_get_mmrbc(dev), 512);
	// 4096 is a valid size but above this function's limit, hence a different error from 1000,
	// which is no power of two.
	EXPECT_EQ(pcix_set_mmrbc(dev, 4096), -E2BIG);
	EXPECT_EQ(pcix_set_mmrbc(dev, 1000), -EINVAL);
	EXPECT_EQ(pcix_set_mmrbc(dev, 2048), 0);
	EXPECT_EQ(pcix_get_mmrbc(dev), 2048);
	// The flag forbids raising the size, not changing it: going from 2048 to 1024 works, and the
	// way back is refused.
	root.bus_flags = PCI_BUS_FLAGS_NO_MMRBC;
	EXPECT_EQ(pcix_set_mmrbc(dev, 1024), 0) << "lowering stays allowed";
	EXPECT_EQ(pcix_set_mmrbc(dev, 2048), -EIO);

	pci_model_fn *plain = pci_model_add(nullptr, PCI_DEVFN(2, 0), 0x1234, 0x10, 0x020000, 0);
	pci_dev *pd = dev_for(plain);
	EXPECT_EQ(pcie_get_readrq(pd), -EINVAL);
	EXPECT_EQ(pcix_get_mmrbc(pd), -EINVAL);
}

TEST_F(svc, pins_swizzle_across_bridges_to_the_root)
{
	pci_bus *bus = bridge_bus(PCI_DEVFN(4, 0), 1);
	pci_model_fn *fn = pci_model_add(nullptr, PCI_DEVFN(2, 0), 0x1234, 0x10, 0x020000, 0);
	pci_dev *dev = dev_for(fn, bus);
	// The pin above is (pin - 1 + slot) % 4 + 1, here (3 + 2) % 4 + 1 = 2.
	EXPECT_EQ(pci_swizzle_pin(dev, 4), 2) << "INTD of device 2 is INTB above";
	dev->pin = 1;
	pci_dev *top = nullptr;
	// INTA of device 2 becomes (0 + 2) % 4 + 1 = 3 at the bridge. The bridge sits on the root bus,
	// so the climb ends there and top is the bridge.
	EXPECT_EQ(pci_root_pin(dev, &top), 3);
	EXPECT_EQ(top, bus->self);
	u8 pin = 1;
	EXPECT_EQ(pci_swizzle_to_root(dev, &pin), 4) << "the bridge's slot";
	EXPECT_EQ(pin, 3);
	// A pin of 0 means that the function uses no interrupt pin, so there is nothing to route.
	dev->pin = 0;
	EXPECT_EQ(pci_root_pin(dev, &top), -1);
	// Under ARI the slot counts as 0 and the pin passes unchanged: (3 + 0) % 4 + 1 = 4.
	bus->self->ari_forwarding = 1;
	EXPECT_EQ(pci_swizzle_pin(dev, 4), 4) << "ARI: no device number";
}

TEST_F(svc, vga_routing_sets_the_command_and_every_bridge_above)
{
	pci_model_fn *bfn;
	pci_bus *bus = bridge_bus(PCI_DEVFN(4, 0), 1, &bfn);
	pci_model_fn *fn = pci_model_add(bfn, PCI_DEVFN(0, 0), 0x1234, 0x10, 0x030000, 0);
	pci_dev *dev = dev_for(fn, bus);
	EXPECT_EQ(pci_route_vga(dev, true, PCI_COMMAND_IO | PCI_COMMAND_MEMORY, true), 0);
	EXPECT_EQ(fn->get(PCI_COMMAND, 2) & 3, 3u);
	EXPECT_TRUE(bfn->get(PCI_BRIDGE_CONTROL, 2) & PCI_BRIDGE_CTL_VGA);
	// Only memory decoding goes, taking the two bits from 3 to 1. The last argument decides
	// whether the bridges are touched.
	EXPECT_EQ(pci_route_vga(dev, false, PCI_COMMAND_MEMORY, false), 0);
	EXPECT_EQ(fn->get(PCI_COMMAND, 2) & 3, 1u);
	EXPECT_TRUE(bfn->get(PCI_BRIDGE_CONTROL, 2) & PCI_BRIDGE_CTL_VGA) << "bridges left alone";
	EXPECT_EQ(pci_route_vga(dev, false, PCI_COMMAND_IO, true), 0);
	EXPECT_FALSE(bfn->get(PCI_BRIDGE_CONTROL, 2) & PCI_BRIDGE_CTL_VGA);
}

TEST_F(svc, parent_resource_prefers_the_matching_window)
{
	struct resource io = {0x1000, 0x1fff, "io", IORESOURCE_IO, nullptr, nullptr, nullptr};
	struct resource mem = {0x80000000, 0x8fffffff, "mem", IORESOURCE_MEM, nullptr, nullptr, nullptr};
	struct resource pref = {0x90000000, 0x9fffffff, "pref", IORESOURCE_MEM | IORESOURCE_PREFETCH, nullptr,
				nullptr, nullptr};
	// The gaps between these entries stay null, so the search has to step over empty window slots.
	root.windows[0] = &io;
	root.windows[2] = &mem;
	root.windows[5] = &pref;
	pci_dev *dev = dev_for(pci_model_add(nullptr, PCI_DEVFN(1, 0), 0x1234, 0x10, 0x020000, 0));
	// The plain memory window comes earlier in the array than the prefetchable one, so the rows
	// that want pref show that a full match of type beats an earlier window.
	struct {
		u64 start, end;
		u32 flags;
		struct resource *want;
	} cases[] = {
		{0x1100, 0x11ff, IORESOURCE_IO, &io},
		{0x80001000, 0x80001fff, IORESOURCE_MEM, &mem},
		{0x90001000, 0x90001fff, IORESOURCE_MEM | IORESOURCE_PREFETCH, &pref},
		{0x80001000, 0x80001fff, IORESOURCE_MEM | IORESOURCE_PREFETCH, &mem}, // prefetchable in a plain window
		{0x90001000, 0x90001fff, IORESOURCE_MEM, nullptr},                     // plain in a prefetchable one
		{0x0, 0xfff, IORESOURCE_MEM | IORESOURCE_PREFETCH, &pref},             // no start yet: any window
		{0x7ffff000, 0x80000fff, IORESOURCE_MEM, nullptr},                     // straddles a window
	};
	for (const auto &c : cases) {
		struct resource r = {c.start, c.end, "r", c.flags, nullptr, nullptr, nullptr};
		EXPECT_EQ(pci_find_parent_resource(dev, &r), c.want) << std::hex << c.start;
	}
	int kind = -1;
	dev->rom_reg = PCI_ROM_ADDRESS;
	// BAR registers start at 0x10 and are 4 bytes apart, so BAR 2 is at 0x10 + 2 x 4 = 0x18.
	EXPECT_EQ(pci_resource_register(dev, 2, &kind), 0x18);
	EXPECT_EQ(pci_resource_register(dev, PCI_ROM_RESOURCE, &kind), PCI_ROM_ADDRESS);
	EXPECT_EQ(kind, 1);
	// An index outside the known resources gives offset 0 and a log message.
	EXPECT_EQ(pci_resource_register(dev, 8, &kind), 0);
	EXPECT_TRUE(logged("BAR: invalid resource #8"));
}

TEST_F(svc, ari_forwarding_needs_a_capable_express_bridge)
{
	// The two rounds differ only in the bridge's ARI bit in DEVCAP2, so the result can depend on
	// nothing else.
	for (bool capable : {false, true}) {
		pci_model_reset();
		pci_model_fn *bfn;
		pci_bus *bus = bridge_bus(PCI_DEVFN(1, 0), 1, &bfn);
		int bexp = pci_model_cap(bfn, PCI_CAP_ID_EXP, 60);
		bfn->set(bexp + PCI_EXP_FLAGS, 2, 0x0042); // version 2, root port
		bfn->set(bexp + PCI_EXP_DEVCAP2, 4, capable ? PCI_EXP_DEVCAP2_ARI : 0);
		// Without a writable DEVCTL2 the enable bit could not stick, and the capable round would
		// fail.
		bfn->wmask[bexp + PCI_EXP_DEVCTL2] = 0xff;
		bus->self->pcie = 1;
		pci_model_fn *fn = pci_model_add(bfn, PCI_DEVFN(0, 0), 0x1234, 0x10, 0x020000, 0x80);
		pci_model_cap(fn, PCI_EXT_CAP_ID_ARI, 0, true);
		pci_dev *dev = dev_for(fn, bus);
		dev->pcie = 1;
		pci_setup_ari(dev);
		// The bridge's record and its register must agree, since pin swizzling goes by the
		// record's flag.
		EXPECT_EQ(bus->self->ari_forwarding, capable);
		EXPECT_EQ(!!(bfn->get(bexp + PCI_EXP_DEVCTL2, 2) & PCI_EXP_DEVCTL2_ARI), capable);
	}
}

} // namespace

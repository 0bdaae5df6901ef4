// Bridge window sizing, assignment order and alignment, window programming,
// CardBus windows and claims, over the configuration-space model.
#include <gtest/gtest.h>
#include <cstring>
#include "pci_topo.h"
#include "fake_printk.h"
#include <orvane/pci.h>

// Drives bridge window sizing, resource assignment, bridge programming and claiming over a
// modelled PCI tree. Sizing comes first and leaves each window as an alignment plus a size;
// assignment then turns these into addresses and writes BARs and bridge registers, which the tests
// read back through cfg(). Tree supplies the usual shape, one bridge on the root bus with one
// device behind it, and each test adds the BARs it needs before starting a pass. Messages are
// matched in the fake printk log, which is cleared before the calls under test.
#define MB (1ull << 20)

namespace {

struct Bar {
	u64 size;
	u32 low; // register low bits
};
// After sizing, start is the window's alignment and end - start + 1 its size; after placement they
// are addresses.
struct Win {
	u64 start, end;
	u32 flags; // the bits checked: 0 means the window is off
};

// One row of the sizing table. The bridge's abilities are set through the model before sizing, and
// io, mem and pref are the windows expected afterwards.
struct SizeCase {
	const char *name;
	std::vector<Bar> bars; // on one device behind the bridge
	bool hotplug;
	bool pref_window; // the bridge implements a prefetchable window
	bool pref64;      // ... with 64-bit addressing
	Win io, mem, pref;
};

// IORESOURCE_STARTALIGN says that start still holds an alignment, not an address.
const u32 MEMF = IORESOURCE_MEM | IORESOURCE_STARTALIGN;
const u32 PREFF = MEMF | IORESOURCE_PREFETCH;

void expect_win(const char *what, const resource &r, const Win &w)
{
	// Other flag bits are ignored, so a window that counts as off has none of these set; its range
	// is then not compared.
	const u32 checked = IORESOURCE_IO | IORESOURCE_MEM | IORESOURCE_PREFETCH | IORESOURCE_MEM_64 | IORESOURCE_STARTALIGN;
	EXPECT_EQ(r.flags & checked, w.flags) << what;
	if (w.flags) {
		EXPECT_EQ(r.start, w.start) << what;
		EXPECT_EQ(r.end, w.end) << what;
	}
}

struct Tree {
	pci_topo t{0x1000, 0xffff, 0x80000000, 0x9fffffff};
	pci_dev *bridge, *dev;
	pci_bus *child;
	// With a write mask of 0 the register bytes ignore writes and go on reading 0, which is how a
	// bridge shows that it lacks a window or its upper half. The prefetchable type bits can claim
	// 64-bit addressing while the upper half is missing, so the two are set separately.
	Tree(bool pref_window = true, bool pref64 = true)
	{
		bridge = t.add(&t.root, PCI_DEVFN(0, 0), 0x060400, PCI_HEADER_TYPE_BRIDGE);
		child = t.bridge(bridge, 1);
		pci_model_fn *f = t.fn(bridge);
		if (!pref_window)
			for (int i = 0; i < 4; i++)
				f->wmask[PCI_PREF_MEMORY_BASE + i] = 0;
		else
			f->set(PCI_PREF_MEMORY_BASE, 4, 0x00010001); // says 64-bit
		if (pref_window && !pref64)
			for (int i = 0; i < 4; i++)
				f->wmask[PCI_PREF_BASE_UPPER32 + i] = 0; // ... but keeps no upper half
		dev = t.add(child, PCI_DEVFN(0, 0), 0x020000);
	}
	const resource &win(int i) const { return bridge->resources[PCI_BRIDGE_RESOURCES + i]; }
};

TEST(PciSetupBus, SizesBridgeWindows)
{
	// Windows are as small as the BARs allow, in steps of 4 KB for I/O and 1 MB for memory. BARs
	// of 1, 2 and 4 MB need 7 MB at 1 MB alignment, because the small ones fill the gap before the
	// large one. With just 1 and 4 MB the gap is harder to fill: the window gets 2 MB alignment
	// and 6 MB, so start is 2 MB and end 8 MB - 1. One 32-bit BAR takes the 64-bit flag from the
	// whole prefetchable window.
	const SizeCase cases[] = {
		{"two small I/O BARs", {{256, 1}, {256, 1}}, false, true, true,
		 {4096, 8191, IORESOURCE_IO | IORESOURCE_STARTALIGN}, {0, 0, 0}, {0, 0, 0}},
		{"1, 2 and 4 MB", {{1 * MB, 0}, {2 * MB, 0}, {4 * MB, 0}}, false, true, true, {0, 0, 0},
		 {1 * MB, 8 * MB - 1, MEMF}, {0, 0, 0}},
		{"one 4 MB", {{4 * MB, 0}}, false, true, true, {0, 0, 0}, {4 * MB, 8 * MB - 1, MEMF}, {0, 0, 0}},
		{"1 MB and 4 MB", {{1 * MB, 0}, {4 * MB, 0}}, false, true, true, {0, 0, 0},
		 {2 * MB, 8 * MB - 1, MEMF}, {0, 0, 0}},
		{"64-bit prefetchable", {{16 * MB, 0xc}, {16 * MB, 0xc}}, false, true, true, {0, 0, 0}, {0, 0, 0},
		 {16 * MB, 48 * MB - 1, PREFF | IORESOURCE_MEM_64}},
		{"a 32-bit one among them", {{16 * MB, 0xc}, {1 * MB, 0x8}}, false, true, true, {0, 0, 0}, {0, 0, 0},
		 {8 * MB, 32 * MB - 1, PREFF}},
		{"bridge without 64-bit upper half", {{16 * MB, 0xc}}, false, true, false, {0, 0, 0}, {0, 0, 0},
		 {16 * MB, 32 * MB - 1, PREFF}},
		{"no prefetchable window", {{1 * MB, 0}, {2 * MB, 0x8}}, false, false, false, {0, 0, 0},
		 {1 * MB, 4 * MB - 1, MEMF}, {0, 0, 0}},
		{"small BARs round up", {{4096, 0}}, false, true, true, {0, 0, 0}, {1 * MB, 2 * MB - 1, MEMF}, {0, 0, 0}},
		{"empty hot-plug bridge", {}, true, true, true, {4096, 8191, IORESOURCE_IO | IORESOURCE_STARTALIGN},
		 {1 * MB, 3 * MB - 1, MEMF}, {1 * MB, 3 * MB - 1, PREFF | IORESOURCE_MEM_64}},
	};
	for (const SizeCase &c : cases) {
		SCOPED_TRACE(c.name);
		Tree tr(c.pref_window, c.pref64);
		tr.bridge->hotplug_bridge = c.hotplug;
		int i = 0;
		for (const Bar &b : c.bars) {
			tr.t.bar(tr.dev, i, b.size, b.low);
			// A 64-bit memory BAR uses two registers: 0xc & 5 is 4, so the next BAR goes two slots
			// on. 0x8 and 1 give 0 and 1 and move one slot.
			i += (b.low & 5) == 4 ? 2 : 1;
		}
		pci_bus_size_bridges(&tr.t.root);
		expect_win("io", tr.win(0), c.io);
		expect_win("mem", tr.win(1), c.mem);
		expect_win("pref", tr.win(2), c.pref);
	}
}

TEST(PciSetupBus, BadAlignmentIsDropped)
{
	Tree tr;
	tr.dev->resources[0] = resource{0, 0xffffffff, nullptr, IORESOURCE_MEM | IORESOURCE_SIZEALIGN | 0x4, nullptr,
					nullptr, nullptr};
	tr.dev->resources[0].end = (4096ull * MB) - 1; // 4 GB: beyond the 2 GB order
	fake_printk_clear();
	pci_bus_size_bridges(&tr.t.root);
	EXPECT_NE(strstr(fake_printk_log, "BAR 0 bad alignment 100000000"), nullptr) << fake_printk_log;
	// The oversized BAR is taken out of the running, and with nothing else behind the bridge its
	// memory window stays off.
	EXPECT_EQ(tr.dev->resources[0].flags, 0u);
	EXPECT_EQ(tr.win(1).flags, 0u);
}

// Everything sized, placed and programmed: devices on the root bus and
// behind a bridge.
TEST(PciSetupBus, AssignsLargestFirstAndProgramsTheBridge)
{
	Tree tr;
	pci_dev *e = tr.dev;
	tr.t.bar(e, 0, 4 * MB, 0);
	tr.t.bar(e, 1, 1 * MB, 0);
	tr.t.bar(e, 2, 256, 1);
	// This BAR is 64-bit and so also uses register 4, which is checked below as its upper half.
	tr.t.bar(e, 3, 8 * MB, 0xc);
	pci_dev *d1 = tr.t.add(&tr.t.root, PCI_DEVFN(1, 0), 0x020000);
	pci_dev *d2 = tr.t.add(&tr.t.root, PCI_DEVFN(2, 0), 0x020000);
	tr.t.bar(d1, 0, 1 * MB, 0);
	tr.t.bar(d1, 1, 256, 1);
	tr.t.bar(d2, 0, 1 * MB, 0);
	// Clears the register first, so the SERR bit found at the end must come from the child bus's
	// bridge_ctl.
	tr.t.fn(tr.bridge)->set(PCI_BRIDGE_CONTROL, 2, 0);
	tr.t.root.bridge_ctl = 0;
	tr.child->bridge_ctl = PCI_BRIDGE_CTL_SERR;

	fake_printk_clear();
	pci_assign_all_unassigned();

	// Root bus: prefetchable window (8 MB), memory window (6 MB), the two
	// 1 MB BARs in scan order, then the I/O window and the small port BAR.
	EXPECT_EQ(tr.win(2).start, 0x80000000u);
	// The BARs of 4 and 1 MB give a 6 MB window with 2 MB alignment. It follows the 8 MB
	// prefetchable window, which ends at 0x807fffff.
	EXPECT_EQ(tr.win(1).start, 0x80800000u);
	EXPECT_EQ(tr.win(1).end, 0x80dfffffu);
	EXPECT_EQ(tr.t.cfg(d1, PCI_BASE_ADDRESS_0), 0x80e00000u);
	EXPECT_EQ(tr.t.cfg(d2, PCI_BASE_ADDRESS_0), 0x80f00000u);
	EXPECT_EQ(tr.win(0).start, 0x1000u);
	EXPECT_EQ(tr.win(0).end, 0x1fffu);
	// Right after the I/O window, at 0x2000; bit 0 marks an I/O BAR.
	EXPECT_EQ(tr.t.cfg(d1, PCI_BASE_ADDRESS_0 + 4), 0x2001u);
	EXPECT_EQ(d1->resources[0].flags & IORESOURCE_UNSET, 0u);
	// Once placed, start is a real address, so the flag has to be gone.
	EXPECT_EQ(tr.win(1).flags & IORESOURCE_STARTALIGN, 0u);

	// Behind the bridge, each inside its window and on its alignment.
	EXPECT_EQ(tr.t.cfg(e, PCI_BASE_ADDRESS_0 + 12), 0x8000000cu);
	EXPECT_EQ(tr.t.cfg(e, PCI_BASE_ADDRESS_0 + 16), 0u);
	EXPECT_EQ(tr.t.cfg(e, PCI_BASE_ADDRESS_0), 0x80800000u);
	// The 4 MB BAR goes first and ends at 0x80bfffff, so the 1 MB BAR follows with no gap.
	EXPECT_EQ(tr.t.cfg(e, PCI_BASE_ADDRESS_0 + 4), 0x80c00000u);
	EXPECT_EQ(tr.t.cfg(e, PCI_BASE_ADDRESS_0 + 8), 0x1001u);

	// The bridge's registers read back from the model.
	EXPECT_EQ(tr.t.cfg(tr.bridge, PCI_IO_BASE, 2), 0x1010u);
	EXPECT_EQ(tr.t.cfg(tr.bridge, PCI_IO_BASE_UPPER16), 0u);
	// The low half is the base and the high half the limit, each holding address bits 31 to 20:
	// 0x8080 for 0x80800000 and 0x80d0 for 0x80dfffff.
	EXPECT_EQ(tr.t.cfg(tr.bridge, PCI_MEMORY_BASE), 0x80d08080u);
	// Same layout, with 1 in each low nibble for 64-bit addressing: base 0x80000000, limit
	// 0x807fffff.
	EXPECT_EQ(tr.t.cfg(tr.bridge, PCI_PREF_MEMORY_BASE), 0x80718001u);
	EXPECT_EQ(tr.t.cfg(tr.bridge, PCI_PREF_BASE_UPPER32), 0u);
	EXPECT_EQ(tr.t.cfg(tr.bridge, PCI_PREF_LIMIT_UPPER32), 0u);
	EXPECT_EQ(tr.t.cfg(tr.bridge, PCI_BRIDGE_CONTROL, 2), (u32)PCI_BRIDGE_CTL_SERR);
	EXPECT_NE(strstr(fake_printk_log, "PCI bridge, secondary bus 0000:01"), nullptr);
	EXPECT_NE(strstr(fake_printk_log, "  IO window: 0x1000-0x1fff"), nullptr) << fake_printk_log;
	// Matched in two pieces, which leaves the width of the printed address open.
	EXPECT_NE(strstr(fake_printk_log, "  PREFETCH window: 0x"), nullptr);
	EXPECT_NE(strstr(fake_printk_log, "80000000-0x"), nullptr);
	EXPECT_NE(strstr(fake_printk_log, "resource 1 mem: [0x80800000-0x80dfffff]"), nullptr) << fake_printk_log;
}

TEST(PciSetupBus, WhatDoesNotFitStaysUnassigned)
{
	// A 16 MB root window: a 32 MB BAR and a 64 MB bridge window miss.
	pci_topo t(0x1000, 0xffff, 0x80000000, 0x80ffffff);
	pci_dev *d = t.add(&t.root, PCI_DEVFN(1, 0), 0x020000);
	t.bar(d, 0, 32 * MB, 0);
	t.bar(d, 1, 1 * MB, 0);
	pci_dev *br = t.add(&t.root, PCI_DEVFN(2, 0), 0x060400, PCI_HEADER_TYPE_BRIDGE);
	pci_bus *child = t.bridge(br, 1);
	pci_dev *e = t.add(child, PCI_DEVFN(0, 0), 0x020000);
	t.bar(e, 0, 64 * MB, 0x8);

	fake_printk_clear();
	pci_assign_all_unassigned();
	EXPECT_NE(strstr(fake_printk_log, "BAR 0: can't allocate mem resource"), nullptr) << fake_printk_log;
	EXPECT_EQ(d->resources[0].flags, 0u);
	EXPECT_EQ(t.cfg(d, PCI_BASE_ADDRESS_0), 0u);
	// The failed 32 MB BAR takes no space, so the 1 MB BAR gets the start of the window.
	EXPECT_EQ(t.cfg(d, PCI_BASE_ADDRESS_0 + 4), 0x80000000u);
	// The window did not fit: it is programmed closed, and the BAR behind
	// it is left alone.
	EXPECT_EQ(br->resources[9].flags, 0u);
	EXPECT_NE(strstr(fake_printk_log, "  PREFETCH window: disabled"), nullptr);
	// Base 0xfff0 lies above limit 0, and a bridge forwards nothing through such a window.
	EXPECT_EQ(t.cfg(br, PCI_PREF_MEMORY_BASE), 0x0000fff0u);
	EXPECT_EQ(t.cfg(e, PCI_BASE_ADDRESS_0), 0x8u);
	EXPECT_EQ(e->resources[0].flags, 0u);
	// An enabled device with a BAR left out fails with the collision message.
	e->resources[0].flags = IORESOURCE_MEM;
	// The flags are back but the BAR has no parent, so decoding is refused before the command
	// register is touched.
	EXPECT_EQ(pci_enable_bar_decoding(e, 1), -EINVAL);
	EXPECT_EQ(t.cfg(e, PCI_COMMAND, 2), 0u);
	// Mask 2 asks for BAR 1 alone, which was placed; the dropped BAR 0 does not get in the way.
	EXPECT_EQ(pci_enable_bar_decoding(d, 2), 0);
	EXPECT_EQ(t.cfg(d, PCI_COMMAND, 2), (u32)PCI_COMMAND_MEMORY);
}

TEST(PciSetupBus, TransparentBridgeBorrowsTheParentWindows)
{
	pci_topo t(0x1000, 0xffff, 0x80000000, 0x8fffffff);
	pci_dev *br = t.add(&t.root, PCI_DEVFN(2, 0), 0x060401, PCI_HEADER_TYPE_BRIDGE);
	br->transparent = 1;
	pci_bus *child = t.bridge(br, 1);
	pci_dev *e = t.add(child, PCI_DEVFN(0, 0), 0x020000);
	t.bar(e, 0, 1 * MB, 0);
	// Its own windows have nothing left: the parent's are used.
	EXPECT_EQ(pci_assign_resource(e, 0), 0);
	EXPECT_EQ(t.cfg(e, PCI_BASE_ADDRESS_0), 0x80000000u);
	// The BAR hangs directly under the root window, with no bridge window in between.
	EXPECT_EQ(e->resources[0].parent, &t.mem);
	// Without the transparent flag the same request has to fail, since no sizing pass has opened a
	// window on this bridge.
	br->transparent = 0;
	t.bar(e, 1, 1 * MB, 0);
	EXPECT_EQ(pci_assign_resource(e, 1), -ENOMEM);
	// A failed assignment leaves the range as it was, so the size is not lost.
	EXPECT_EQ(e->resources[1].start, 0u);
	EXPECT_EQ(e->resources[1].end, MB - 1);
}

TEST(PciSetupBus, RomBarEnabledOnlyWhenMarked)
{
	for (bool enabled : {false, true}) {
		pci_topo t(0x1000, 0xffff, 0x80000000, 0x8fffffff);
		pci_dev *d = t.add(&t.root, PCI_DEVFN(1, 0), 0x030000);
		t.rom(d, 64 * 1024);
		if (enabled)
			d->resources[6].flags |= IORESOURCE_ROM_ENABLE;
		ASSERT_EQ(pci_assign_resource(d, 6), 0);
		// Assignment succeeds both times, but an unmarked ROM gets its address in the resource
		// alone and the register stays 0.
		EXPECT_EQ(t.cfg(d, PCI_ROM_ADDRESS), enabled ? 0x80000001u : 0u) << enabled;
	}
}

TEST(PciSetupBus, ClaimConflicts)
{
	pci_topo t(0x1000, 0xffff, 0x80000000, 0x8fffffff);
	pci_dev *a = t.add(&t.root, PCI_DEVFN(1, 0), 0x020000);
	pci_dev *b = t.add(&t.root, PCI_DEVFN(2, 0), 0x020000);
	// The rows run in order on one tree and later ones collide with earlier claims: 0x80080000
	// falls inside a's 0x80000000-0x800fffff, and 0x2800 inside b's 0x2000-0x2fff. 0x90000000 is
	// one past the end of the root window, so it has no parent. Index 7 is the first bridge
	// window, hence "of bridge" in the message.
	const struct {
		pci_dev *dev;
		int idx;
		u64 start, end;
		u32 flags;
		int result;
		const char *msg;
	} cases[] = {
		{a, 0, 0x80000000, 0x800fffff, IORESOURCE_MEM, 0, nullptr},
		{b, 0, 0x80080000, 0x8017ffff, IORESOURCE_MEM, -EBUSY, "BAR 0: address space collision on of device"},
		{b, 1, 0x90000000, 0x900fffff, IORESOURCE_MEM, -EINVAL, "BAR 1: no parent found for of device"},
		{b, 7, 0x2000, 0x2fff, IORESOURCE_IO, 0, nullptr},
		{a, 7, 0x2800, 0x2fff, IORESOURCE_IO, -EBUSY, "BAR 7: address space collision on of bridge"},
	};
	for (const auto &c : cases) {
		resource &r = c.dev->resources[c.idx];
		r.start = c.start;
		r.end = c.end;
		r.flags = c.flags;
		fake_printk_clear();
		EXPECT_EQ(pci_claim_resource(c.dev, c.idx), c.result) << c.idx;
		if (c.msg)
			EXPECT_NE(strstr(fake_printk_log, c.msg), nullptr) << fake_printk_log;
		else
			EXPECT_NE(r.parent, nullptr);
	}
}

TEST(PciSetupBus, CardBusWindows)
{
	for (bool prefetch_ok : {true, false}) {
		SCOPED_TRACE(prefetch_ok);
		pci_topo t(0x1000, 0xffff, 0x80000000, 0x9fffffff);
		pci_dev *cb = t.add(&t.root, PCI_DEVFN(3, 0), 0x060700, PCI_HEADER_TYPE_CARDBUS);
		// Keeps bit 8 of the bridge control register from being set, so the first memory window
		// cannot be made prefetchable.
		if (!prefetch_ok)
			t.fn(cb)->wmask[PCI_CB_BRIDGE_CONTROL + 1] &= ~1;
		pci_bus *child = t.bridge(cb, 2);
		pci_dev *card = t.add(child, PCI_DEVFN(0, 0), 0x020000);
		t.bar(card, 0, 1 * MB, 0);
		pci_bus_size_bridges(&t.root);
		// The card's own BARs do not size the windows.
		const resource *w = &cb->resources[PCI_BRIDGE_RESOURCES];
		// CardBus windows get fixed sizes, here 256 bytes for each I/O window.
		EXPECT_EQ(w[0].end, 255u);
		EXPECT_EQ(w[1].end, 255u);
		EXPECT_EQ(w[0].flags, IORESOURCE_IO | IORESOURCE_SIZEALIGN);
		if (prefetch_ok) {
			EXPECT_EQ(w[2].flags, IORESOURCE_MEM | IORESOURCE_PREFETCH | IORESOURCE_SIZEALIGN);
			EXPECT_EQ(w[2].end, 64 * MB - 1);
			EXPECT_EQ(w[3].end, 64 * MB - 1);
		} else {
			EXPECT_EQ(w[2].flags, 0u);
			// Without a prefetchable window, the second memory window takes the whole 128 MB in
			// place of two windows of 64 MB.
			EXPECT_EQ(w[3].end, 128 * MB - 1);
		}
		EXPECT_EQ(w[3].flags, IORESOURCE_MEM | IORESOURCE_SIZEALIGN);

		fake_printk_clear();
		pci_bus_assign_resources(&t.root);
		EXPECT_NE(strstr(fake_printk_log, "CardBus bridge, secondary bus 0000:02"), nullptr);
		EXPECT_EQ(t.cfg(cb, PCI_CB_IO_BASE_0), 0x1000u);
		EXPECT_EQ(t.cfg(cb, PCI_CB_IO_BASE_1), 0x1000u); // the model keeps 4 KB steps
		EXPECT_EQ(t.cfg(cb, PCI_CB_IO_LIMIT_1), 0x1000u);
		if (prefetch_ok) {
			EXPECT_EQ(t.cfg(cb, PCI_CB_MEMORY_BASE_0), 0x80000000u);
			// The window ends at 0x83ffffff; the register holds the address of the last 4 KB page.
			EXPECT_EQ(t.cfg(cb, PCI_CB_MEMORY_LIMIT_0), 0x83fff000u);
			EXPECT_EQ(t.cfg(cb, PCI_CB_MEMORY_BASE_1), 0x84000000u);
		} else {
			EXPECT_EQ(t.cfg(cb, PCI_CB_MEMORY_BASE_0), 0u);
			EXPECT_EQ(t.cfg(cb, PCI_CB_MEMORY_BASE_1), 0x80000000u);
			// 128 MB from 0x80000000 ends at 0x87ffffff, again kept as its last page.
			EXPECT_EQ(t.cfg(cb, PCI_CB_MEMORY_LIMIT_1), 0x87fff000u);
		}
	}
}

TEST(PciSetupBus, CloseBridgeWindows)
{
	Tree tr;
	pci_close_bridge_windows(tr.bridge);
	// Closed in the same way as above: the base is higher than the limit.
	EXPECT_EQ(tr.t.cfg(tr.bridge, PCI_MEMORY_BASE), 0x0000fff0u);
	EXPECT_EQ(tr.t.cfg(tr.bridge, PCI_PREF_MEMORY_BASE) & ~0x000f000fu, 0x0000fff0u); // the type nibbles stay
	// The upper halves are closed too: with all ones over zero, the base stays above the limit as
	// a 64-bit address.
	EXPECT_EQ(tr.t.cfg(tr.bridge, PCI_PREF_BASE_UPPER32), 0xffffffffu);
	EXPECT_EQ(tr.t.cfg(tr.bridge, PCI_PREF_LIMIT_UPPER32), 0u);
}

} // namespace

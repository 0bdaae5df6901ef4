// Enumeration over the configuration-space model: which slots hold a
// function, retry answers, multi-function devices, BAR sizing, the
// two-pass numbering of bridges, bridge windows, adding, walking,
// rescanning and removal.
#include "pci_fixture.h"
#include <orvane/jiffies.h>
#include "fake_sched.h"
#include <orvane/proc_fs.h>
#include <orvane/sysfs.h>

// Corrections of a function of our own, noting what each pass finds.
constexpr u16 PROBE_VENDOR = 0xfeed, PROBE_DEVICE = 0x0042;
// Snapshot of one device as each of the two hooks below saw it. The hooks receive nothing but the
// device, so they hand their findings to the test through the one static record probe_seen. The
// counters add up over scans, so a test has to clear the record before the scan it wants to judge.
struct probe_passes {
	int early, header;
	u32 early_class;
	int early_config_size;
	unsigned int early_irq, header_irq;
	unsigned long early_bar0_flags, header_bar0_flags;
	u16 header_subsys;
	u8 header_pm_cap;
	bool header_msi_enabled;
};
static probe_passes probe_seen;

// Copies both what set-up has filled by now (class, size of configuration space) and what it fills
// later (irq, BAR 0 flags). The later ones still being zero is what proves that this pass ran
// before the header was read.
static void probe_early_fixup(struct pci_dev *dev)
{
	probe_seen.early++;
	probe_seen.early_class = dev->class_code;
	probe_seen.early_config_size = dev->config_size;
	probe_seen.early_irq = dev->irq;
	probe_seen.early_bar0_flags = dev->resources[0].flags;
}
DECLARE_PCI_FIXUP_EARLY(PROBE_VENDOR, PROBE_DEVICE, probe_early_fixup);

static void probe_header_fixup(struct pci_dev *dev)
{
	probe_seen.header++;
	probe_seen.header_irq = dev->irq;
	probe_seen.header_subsys = dev->subsys_device_id;
	probe_seen.header_bar0_flags = dev->resources[0].flags;
	probe_seen.header_pm_cap = dev->pm_cap;
	// Without the capability msi is 0 and the read below fetches a word of the standard header
	// instead, so the result counts only together with a nonzero msi.
	int msi = pci_find_capability(dev, PCI_CAP_ID_MSI);
	u16 ctl = 0;
	pci_read_config_word(dev, msi + PCI_MSI_FLAGS, &ctl);
	probe_seen.header_msi_enabled = msi && (ctl & PCI_MSI_FLAGS_ENABLE);
}
// Both hooks sit in the program's fixup table for good. They run for any scanned function that
// carries this ID pair, not just in the test that reads probe_seen.
DECLARE_PCI_FIXUP_HEADER(PROBE_VENDOR, PROBE_DEVICE, probe_header_fixup);

namespace {

using probe = pci_test;

TEST_F(probe, slots_whose_id_dword_is_empty_hold_no_function)
{
	struct pci_bus *bus = root();
	ASSERT_NE(bus, nullptr);
	// The vendor is the low half of the ID dword and the device the high half, so {0xffff, 0}
	// reads as 0x0000ffff and {0, 0xffff} as 0xffff0000. The half-empty values must count as an
	// empty slot just as the two uniform ones do.
	struct {
		uint16_t vendor, device;
	} cases[] = {{0xffff, 0xffff}, {0, 0}, {0xffff, 0}, {0, 0xffff}};
	for (auto c : cases) {
		pci_model_reset();
		pci_model_add(nullptr, 0, c.vendor, c.device, 0x020000, 0);
		EXPECT_EQ(pci_scan_single_device(bus, 0), nullptr) << std::hex << c.vendor << ":" << c.device;
	}
	// Nothing at all answers: the method's all ones.
	pci_model_reset();
	// Devfn 0x18 is slot 3, function 0 (0x18 >> 3 = 3), where the model has just been left without
	// a function.
	EXPECT_EQ(pci_scan_single_device(bus, 0x18), nullptr);
	EXPECT_TRUE(list_empty(&bus->devices));
}

TEST_F(probe, a_function_answering_retry_is_read_again_after_doubling_sleeps)
{
	struct pci_bus *bus = root();
	std::vector<u32> sleeps;
	fake_sched_reset();
	// Takes the place of the scheduler while the scan sleeps. Moving jiffies on by 1048576 ticks
	// makes the timeout expire at once, so the long waits cost no real time. The lambda refers to
	// the local vector, so it must not be called after the test has returned.
	fake_schedule_hook = [&] {
		sleeps.push_back((u32)jiffies);
		jiffies += 1u << 20; // every sleep ends at once
	};
	pci_model_fn *fn = pci_model_add(nullptr, 0, 0x1234, 0x5678, 0x020000, 0);
	// Two retry answers and then the real ID: one sleep follows each retry, which gives the two
	// sleeps counted below.
	fn->retries = 2;
	struct pci_dev *dev = pci_scan_single_device(bus, 0);
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(dev->vendor_id, 0x1234);
	EXPECT_EQ(sleeps.size(), 2u);

	// One that never stops is given up after the sixteenth sleep.
	sleeps.clear();
	fn = pci_model_add(nullptr, 8, 0x1234, 0x5679, 0x020000, 0);
	// Far more retries than the scan has patience for, so it is the limit on sleeps that ends the
	// loop. Devfn 8 is slot 1, function 0, hence the name in the message.
	fn->retries = 1000;
	EXPECT_EQ(pci_scan_single_device(bus, 8), nullptr);
	EXPECT_EQ(sleeps.size(), 16u);
	EXPECT_TRUE(logged("<4>pci 0000:00:01.0: not responding\n"));
	fake_sched_reset();
}

TEST_F(probe, functions_1_to_7_are_probed_only_behind_the_multifunction_bit)
{
	struct pci_bus *bus = root();
	// Slot 1 does have a function 1, but its function 0 lacks bit 0x80 in the header type, so the
	// count stays at 1. Slot 2 has the bit, and the probe goes on over the empty functions 1 to 4
	// until it reaches function 5, for a count of 2.
	pci_model_add(nullptr, PCI_DEVFN(1, 0), 0x1000, 1, 0x020000, 0);
	pci_model_add(nullptr, PCI_DEVFN(1, 1), 0x1000, 2, 0x020000, 0);
	pci_model_add(nullptr, PCI_DEVFN(2, 0), 0x1000, 3, 0x020000, 0x80);
	pci_model_add(nullptr, PCI_DEVFN(2, 5), 0x1000, 4, 0x020000, 0);
	EXPECT_EQ(pci_scan_slot(bus, PCI_DEVFN(1, 0)), 1);
	EXPECT_EQ(pci_scan_slot(bus, PCI_DEVFN(2, 0)), 2);
	std::vector<std::string> names;
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_link) {
		names.push_back(pci_name(dev));
		// Function 2.5 has header type 0 in the model and is still expected to be marked: the flag
		// belongs to the whole slot and is not taken from the function's own register.
		EXPECT_EQ(dev->multifunction, PCI_SLOT(dev->dev_fn) == 2) << pci_name(dev);
	}
	EXPECT_EQ(names, (std::vector<std::string>{"0000:00:01.0", "0000:00:02.0", "0000:00:02.5"}));
	// A scan again finds the same records; once added they are not new.
	struct pci_dev *first = list_first_entry(&bus->devices, struct pci_dev, bus_link);
	EXPECT_EQ(pci_scan_single_device(bus, PCI_DEVFN(1, 0)), first);
	pci_bus_add_devices(bus);
	// The count covers functions not yet added. The same slot gave 2 before pci_bus_add_devices
	// and gives 0 after it, although both records are still on the list.
	EXPECT_EQ(pci_scan_slot(bus, PCI_DEVFN(2, 0)), 0);
}

TEST_F(probe, the_header_of_a_new_function_is_read_and_its_passes_run_in_order)
{
	struct pci_bus *bus = root();
	pci_model_fn *fn = pci_model_add(nullptr, PCI_DEVFN(3, 0), PROBE_VENDOR, PROBE_DEVICE, 0x020000, 0);
	fn->cfg[PCI_INTERRUPT_PIN] = 1;
	fn->cfg[PCI_INTERRUPT_LINE] = 42;
	fn->set(PCI_SUBSYSTEM_VENDOR_ID, 2, 0x1af4);
	fn->set(PCI_SUBSYSTEM_ID, 2, 0x1100);
	pci_model_bar(fn, 0, 0x1000, 0);
	int pm = pci_model_cap(fn, PCI_CAP_ID_PM, 8);
	// The D1 bit in the capability register is what the check of d1_ok further down depends on.
	fn->set(pm + PCI_PM_PMC, 2, 3 | PCI_PM_CAP_D1);
	int msi = pci_model_cap(fn, PCI_CAP_ID_MSI, 12);
	fn->set(msi + PCI_MSI_FLAGS, 2, PCI_MSI_FLAGS_ENABLE);
	// The model changes only those bits on a configuration write that wmask allows. Without this
	// the scan could not clear the enable bit, and the check that MSI ends up off would fail.
	fn->wmask[msi + PCI_MSI_FLAGS] = 0xff;
	// Here for the save buffer: of the three capabilities on this function, PCI-X is the one
	// expected to have an entry in saved_caps.
	pci_model_cap(fn, PCI_CAP_ID_PCIX, 8);
	probe_seen = {};
	struct pci_dev *dev = pci_scan_single_device(bus, PCI_DEVFN(3, 0));
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(dev->class_code, 0x020000u);
	EXPECT_EQ(dev->revision, 1);
	EXPECT_EQ(dev->pin, 1);
	EXPECT_EQ(dev->irq, 42u);
	EXPECT_EQ(dev->subsys_vendor_id, 0x1af4);
	EXPECT_EQ(dev->subsys_device_id, 0x1100);
	EXPECT_EQ(dev->config_size, 256);
	EXPECT_EQ(dev->power_state, PCI_POWER_UNKNOWN);
	EXPECT_EQ(dev->dma_mask, 0xffffffffull);
	// The generic device refers to the mask by pointer, so it has to point into this same record;
	// a new value in dev->dma_mask is then seen through both.
	EXPECT_EQ(dev->dev.dma_mask, &dev->dma_mask);
	char found[96];
	// The message leaves out the programming interface and pads to six digits: 0x020000 >> 8 is
	// 0x200, printed as 000200.
	snprintf(found, sizeof(found), "<7>pci 0000:00:03.0: found [%04x:%04x] class 000200 header type 00\n",
		 PROBE_VENDOR, PROBE_DEVICE);
	EXPECT_TRUE(logged(found));

	// The early pass sees the identity and class, nothing of the header
	// yet; the header pass the header read, before the capabilities are
	// set up.
	EXPECT_EQ(probe_seen.early, 1);
	EXPECT_EQ(probe_seen.early_class, 0x020000u);
	EXPECT_EQ(probe_seen.early_config_size, 256);
	EXPECT_EQ(probe_seen.early_irq, 0u);
	EXPECT_EQ(probe_seen.early_bar0_flags, 0u);
	EXPECT_EQ(probe_seen.header, 1);
	EXPECT_EQ(probe_seen.header_irq, 42u);
	EXPECT_EQ(probe_seen.header_subsys, 0x1100);
	EXPECT_NE(probe_seen.header_bar0_flags & IORESOURCE_MEM, 0u);
	EXPECT_EQ(probe_seen.header_pm_cap, 0);
	EXPECT_TRUE(probe_seen.header_msi_enabled);

	// Then MSI is switched off, power management and the save buffers are
	// set up.
	EXPECT_EQ(fn->get(msi + PCI_MSI_FLAGS, 2) & PCI_MSI_FLAGS_ENABLE, 0u);
	EXPECT_EQ(dev->pm_cap, pm);
	EXPECT_TRUE(dev->d1_ok);
	int buffers = 0;
	struct pci_cap_save_buffer *b;
	list_for_each_entry(b, &dev->saved_caps, node) {
		EXPECT_EQ(b->cap_id, PCI_CAP_ID_PCIX);
		buffers++;
	}
	EXPECT_EQ(buffers, 1);
}

TEST_F(probe, headers_that_do_not_fit_their_class_or_type)
{
	struct pci_bus *bus = root();
	// A vendor no correction knows: one could set the class again.
	pci_model_add(nullptr, PCI_DEVFN(1, 0), 0xfeee, 1, 0x060400, 0); // bridge class, type 0
	pci_model_add(nullptr, PCI_DEVFN(2, 0), 0xfeee, 2, 0x020000, 1); // type 1, not a bridge
	pci_model_add(nullptr, PCI_DEVFN(3, 0), 0xfeee, 3, 0x020000, 5); // unknown type
	// The two kinds of mismatch end differently. A known header type that contradicts the class
	// still gives a record, with the class wiped to 0, while an unknown header type gives no
	// record at all. The message prints 0x060400 >> 8, hence 604.
	struct pci_dev *a = pci_scan_single_device(bus, PCI_DEVFN(1, 0));
	struct pci_dev *b = pci_scan_single_device(bus, PCI_DEVFN(2, 0));
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(a->class_code, 0u);
	EXPECT_EQ(b->class_code, 0u);
	EXPECT_TRUE(logged("<3>pci 0000:00:01.0: ignoring class 604 (doesn't match header type 00)\n"));
	EXPECT_EQ(pci_scan_single_device(bus, PCI_DEVFN(3, 0)), nullptr);
	EXPECT_TRUE(logged("<3>pci 0000:00:03.0: unknown header type 05, ignoring device\n"));
}

TEST_F(probe, an_ide_controller_in_legacy_mode_gets_the_fixed_ports)
{
	struct pci_bus *bus = root();
	// The low byte of the class is the programming interface, whose bit 0 puts the primary channel
	// in native mode and bit 2 the secondary. With 0x00 both channels get fixed ports, and with
	// 0x01 only the secondary does.
	pci_model_add(nullptr, PCI_DEVFN(1, 0), 0x1000, 1, 0x010100, 0); // both channels legacy
	pci_model_add(nullptr, PCI_DEVFN(2, 0), 0x1000, 2, 0x010101, 0); // primary native
	struct pci_dev *a = pci_scan_single_device(bus, PCI_DEVFN(1, 0));
	struct pci_dev *b = pci_scan_single_device(bus, PCI_DEVFN(2, 0));
	// Resources 0 and 1 are the primary channel's command and control ports, 2 and 3 the
	// secondary's. The second controller's resource 0 stays empty because a native channel relies
	// on its BARs, and the model gives it none.
	EXPECT_EQ(a->resources[0].start, 0x1f0u);
	EXPECT_EQ(a->resources[1].end, 0x3f6u);
	EXPECT_EQ(a->resources[3].start, 0x376u);
	EXPECT_EQ(a->resources[2].flags, IORESOURCE_IO | IORESOURCE_FIXED);
	EXPECT_EQ(b->resources[0].flags, 0u);
	EXPECT_EQ(b->resources[2].start, 0x170u);
}

// BAR sizing: the register's address and low bits, what the model lets a
// write change, and what the resource should say.
struct bar_case {
	const char *what;
	int bar;
	// The _hi pair describes the next register up and is used only when flags contains
	// IORESOURCE_MEM_64.
	uint32_t value, wmask, value_hi, wmask_hi;
	uint32_t flags;
	// The end is inclusive, so a region of 0x1000 bytes at 0x80001000 ends at 0x80001fff.
	uint64_t start, end;
};

TEST_F(probe, bars_are_sized_by_what_a_write_of_all_ones_leaves)
{
	constexpr u32 MEM = IORESOURCE_MEM | IORESOURCE_SIZEALIGN;
	// The size is the lowest address bit that a write can change. Mask 0xfffff000 gives 0x1000, so
	// the first row ends at 0x80001fff. In the row over 4 GiB no low address bit can change and
	// the upper mask 0xfffffffc starts at bit 34, which makes 16 GiB: 0x400000000 to 0x7ffffffff.
	// The type bits of the register stay in the flags, such as the 8 of the prefetchable row.
	const bar_case cases[] = {
		{"32-bit memory", 0, 0x80001000, 0xfffff000, 0, 0, MEM, 0x80001000, 0x80001fff},
		{"prefetchable", 1, 0x90000008, 0xfff00000, 0, 0, MEM | IORESOURCE_PREFETCH | 8, 0x90000000, 0x900fffff},
		{"I/O", 2, 0x00001001, 0xffffff00, 0, 0, IORESOURCE_IO | IORESOURCE_SIZEALIGN | 1, 0x1000, 0x10ff},
		{"64-bit", 0, 0x0000000c, 0xe0000000, 0x2, 0xffffffff,
		 MEM | IORESOURCE_PREFETCH | IORESOURCE_MEM_64 | 0xc, 0x200000000ull, 0x21fffffffull},
		{"64-bit over 4 GiB", 4, 0x00000004, 0x00000000, 0x4, 0xfffffffc,
		 MEM | IORESOURCE_MEM_64 | 4, 0x400000000ull, 0x7ffffffffull},
		{"reads back zero", 3, 0, 0, 0, 0, 0, 0, 0},
		{"reads back all ones", 0, 0xffffffff, 0xffffffff, 0, 0, 0, 0, 0},
		{"at the top, all ones before", 0, 0xfffffff0, 0xfffffff0, 0, 0, MEM, 0xfffffff0, 0xffffffff},
		{"address bits missing above its size", 0, 0x0000fff0, 0x0000fff0, 0, 0, 0, 0, 0},
	};
	// A register that reads back the same after the write is not always absent: 0xfffffff0 is a
	// valid 16-byte region at the top of 4 GiB. In the last row bits 16 to 31 cannot be set, so no
	// usable address range results and the resource stays empty.
	for (const auto &c : cases) {
		// Each row needs a bus of its own. With the last row's device still listed, a scan of slot
		// 0 would return that record and not size anything again.
		TearDown();
		pci_model_reset();
		struct pci_bus *bus = root();
		pci_model_fn *fn = pci_model_add(nullptr, 0, 0x1000, 1, 0x020000, 0);
		// The registers are four bytes apart, so BAR 4 is at 0x10 + 16 = 0x20.
		int reg = PCI_BASE_ADDRESS_0 + 4 * c.bar;
		fn->set(reg, 4, c.value);
		fn->set(reg, 4, c.value);
		// The mask is kept per byte with the lowest byte first: 0xfff00000 becomes 00, 00, f0, ff.
		for (int i = 0; i < 4; i++)
			fn->wmask[reg + i] = (uint8_t)(c.wmask >> (8 * i));
		if (c.flags & IORESOURCE_MEM_64) {
			fn->set(reg + 4, 4, c.value_hi);
			for (int i = 0; i < 4; i++)
				fn->wmask[reg + 4 + i] = (uint8_t)(c.wmask_hi >> (8 * i));
		}
		struct pci_dev *dev = pci_scan_single_device(bus, 0);
		ASSERT_NE(dev, nullptr) << c.what;
		const struct resource &r = dev->resources[c.bar];
		EXPECT_EQ(r.flags, c.flags) << c.what;
		EXPECT_EQ(r.start, c.start) << c.what;
		EXPECT_EQ(r.end, c.end) << c.what;
		// Sizing puts back what the register held.
		EXPECT_EQ(fn->get(reg, 4), c.value) << c.what;
		if (c.flags & IORESOURCE_MEM_64) {
			EXPECT_EQ(fn->get(reg + 4, 4), c.value_hi) << c.what;
			// Its upper half is no BAR of its own.
			EXPECT_EQ(dev->resources[c.bar + 1].flags, 0u) << c.what;
		}
	}
}

TEST_F(probe, a_64_bit_bar_in_the_last_slot_sizes_its_upper_half_past_the_bars)
{
	struct pci_bus *bus = root();
	// BAR 5 of a plain function: the upper half is the word at 0x28; the
	// ROM keeps its own resource.
	pci_model_fn *fn = pci_model_add(nullptr, 0, 0x1000, 1, 0x020000, 0);
	// BAR 5 is the register at 0x24 and its upper half is the next dword, 0x28, which lies outside
	// the BARs. Sizing writes all ones there too, so the value planted in it has to come back.
	pci_model_bar(fn, 5, 0x1000, PCI_BASE_ADDRESS_MEM_TYPE_64);
	pci_model_bar(fn, 6, 0x10000, 0);
	fn->set(0x28, 4, 0x12345678);
	struct pci_dev *dev = pci_scan_single_device(bus, 0);
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(dev->resources[5].flags & IORESOURCE_MEM_64, IORESOURCE_MEM_64);
	EXPECT_EQ(fn->get(0x28, 4), 0x12345678u);
	EXPECT_EQ(dev->rom_reg, PCI_ROM_ADDRESS);
	EXPECT_EQ(dev->resources[6].flags, 0x27200u);
	EXPECT_EQ(dev->resources[6].end - dev->resources[6].start, 0xffffu);

	// BAR 1 of a bridge: the upper half is the bus-number register, which
	// comes back as it was.
	pci_model_fn *br = pci_model_add(nullptr, 8, 0x1000, 2, 0x060400, 1);
	// A bridge header has two BARs, at 0x10 and 0x14, so the upper half of BAR 1 is 0x18, the
	// primary, secondary and subordinate bus numbers. If sizing did not restore them, the bridge
	// would lose its way to the buses behind it.
	pci_model_bar(br, 1, 0x100000, PCI_BASE_ADDRESS_MEM_TYPE_64);
	br->set(PCI_PRIMARY_BUS, 4, 0x00050500);
	struct pci_dev *b = pci_scan_single_device(bus, 8);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(br->get(PCI_PRIMARY_BUS, 4), 0x00050500u);
	EXPECT_EQ(b->rom_reg, PCI_ROM_ADDRESS1);
	EXPECT_EQ(b->resources[2].flags, 0u);
}

TEST_F(probe, configuration_space_size_follows_the_capabilities)
{
	struct pci_bus *bus = root();
	pci_model_fn *express = pci_model_add(nullptr, PCI_DEVFN(1, 0), 0x1000, 1, 0x020000, 0);
	int pos = pci_model_cap(express, PCI_CAP_ID_EXP, 0x3c);
	// Bits 4 to 7 of the flags hold the port type: 0x0042 >> 4 gives the 4 that pcie_type is
	// compared with at the end.
	express->set(pos + PCI_EXP_FLAGS, 2, 0x0042);
	// Makes the model answer above the first 256 bytes. The second Express function goes without
	// it, so the capability alone does not yield 4096.
	express->ext_space = true;
	pci_model_fn *legacy_express = pci_model_add(nullptr, PCI_DEVFN(2, 0), 0x1000, 2, 0x020000, 0);
	pci_model_cap(legacy_express, PCI_CAP_ID_EXP, 0x3c);
	pci_model_fn *pcix = pci_model_add(nullptr, PCI_DEVFN(3, 0), 0x1000, 3, 0x020000, 0);
	pos = pci_model_cap(pcix, PCI_CAP_ID_PCIX, 8);
	pcix->set(pos + PCI_X_STATUS, 4, PCI_X_STATUS_266MHZ);
	pcix->ext_space = true;
	// A list that loops back on itself, and one pointing past the space.
	pci_model_fn *loop = pci_model_add(nullptr, PCI_DEVFN(4, 0), 0x1000, 4, 0x020000, 0);
	pos = pci_model_cap(loop, PCI_CAP_ID_VPD, 8);
	// The byte after the capability ID is the pointer to the next entry. Pointing it at its own
	// entry makes a list without an end, which the walk has to leave by a limit on its hops.
	loop->cfg[pos + 1] = (uint8_t)pos;
	loop->ext_space = true;
	pci_model_fn *wild = pci_model_add(nullptr, PCI_DEVFN(5, 0), 0x1000, 5, 0x020000, 0);
	wild->cfg[PCI_STATUS] |= PCI_STATUS_CAP_LIST;
	wild->cfg[PCI_CAPABILITY_LIST] = 0xff;
	wild->ext_space = true;

	// Slots 4 and 5 do answer above 256 bytes. Their 256 therefore comes from finding no Express
	// or PCI-X capability, not from a read that failed.
	struct {
		int slot, size;
	} want[] = {{1, 4096}, {2, 256}, {3, 4096}, {4, 256}, {5, 256}};
	for (auto w : want) {
		struct pci_dev *dev = pci_scan_single_device(bus, PCI_DEVFN(w.slot, 0));
		ASSERT_NE(dev, nullptr) << w.slot;
		EXPECT_EQ(dev->config_size, w.size) << w.slot;
	}
	struct pci_dev *e = pci_scan_single_device(bus, PCI_DEVFN(1, 0));
	EXPECT_TRUE(e->pcie);
	EXPECT_EQ(e->pcie_type, 4);
}

// A root bus holding a configured bridge, an unconfigured one and one whose
// secondary bus equals its primary, each with one function behind it.
struct topology {
	pci_model_fn *good, *blank, *broken;
	topology()
	{
		good = pci_model_add(nullptr, PCI_DEVFN(1, 0), 0x1000, 0x10, 0x060400, 1);
		// The dword holds primary, secondary and subordinate bus and the latency timer, lowest
		// byte first. 0x40010100 means primary 0, secondary 1, subordinate 1. In 0x40090000 the
		// secondary is 0 like the primary, although the subordinate is 9. The timer 0x40 has to
		// survive renumbering.
		good->set(PCI_PRIMARY_BUS, 4, 0x40010100);
		blank = pci_model_add(nullptr, PCI_DEVFN(2, 0), 0x1000, 0x11, 0x060400, 1);
		blank->set(PCI_PRIMARY_BUS, 4, 0x40000000);
		broken = pci_model_add(nullptr, PCI_DEVFN(3, 0), 0x1000, 0x12, 0x060400, 1);
		broken->set(PCI_PRIMARY_BUS, 4, 0x40090000);
		// The device IDs 1, 2 and 3 equal the bus numbers the three bridges should end up with, so
		// a test can compare device_id with the bus number.
		pci_model_add(good, 0, 0x2000, 1, 0x020000, 0);
		pci_model_add(blank, 0, 0x2000, 2, 0x020000, 0);
		pci_model_add(broken, 0, 0x2000, 3, 0x020000, 0);
	}
};

TEST_F(probe, bridges_keep_their_numbers_or_are_numbered_in_the_second_pass)
{
	topology t;
	struct pci_bus *bus = root();
	// The scan returns the highest bus number in use. The configured bridge keeps bus 1, so the
	// other two can only get 2 and 3.
	EXPECT_EQ(pci_scan_child_bus(bus), 3u);
	EXPECT_TRUE(logged("<7>pci 0000:00:03.0: bus configuration invalid, reconfiguring\n"));
	// Firmware's bus first, then the others after it in scan order.
	EXPECT_EQ(t.good->get(PCI_PRIMARY_BUS, 4), 0x40010100u);
	EXPECT_EQ(t.blank->get(PCI_PRIMARY_BUS, 4), 0x40020200u);
	EXPECT_EQ(t.broken->get(PCI_PRIMARY_BUS, 4), 0x40030300u);
	for (int n = 1; n <= 3; n++) {
		struct pci_bus *child = pci_find_bus(0, n);
		ASSERT_NE(child, nullptr) << n;
		EXPECT_EQ(child->parent, bus);
		EXPECT_EQ(child->subordinate, n);
		ASSERT_FALSE(list_empty(&child->devices)) << n;
		struct pci_dev *d = list_first_entry(&child->devices, struct pci_dev, bus_link);
		EXPECT_EQ(d->device_id, n);
		EXPECT_EQ(child->self->child_bus, child);
		// Resources 7, 8 and 9 of a bridge are its I/O, memory and prefetchable windows, and the
		// child bus points to them without copying. A change to the bridge's resource is therefore
		// a change to the bus's window.
		EXPECT_EQ(child->windows[1], &child->self->resources[8]);
	}
	EXPECT_STREQ(pci_find_bus(0, 2)->name, "PCI Bus 0000:02");
	EXPECT_EQ(pci_bus_max_busnr(bus), 3);
	// The master-abort mode is back as it was.
	EXPECT_EQ(t.good->get(PCI_BRIDGE_CONTROL, 2), 0u);
}

TEST_F(probe, renumbering_all_buses_ignores_what_firmware_set)
{
	topology t;
	pci_platform_flags = PCI_REASSIGN_ALL_BUS;
	struct pci_bus *bus = root();
	EXPECT_EQ(pci_scan_child_bus(bus), 3u);
	// With the firmware's numbers ignored, this bridge has number 1 because it comes first in scan
	// order.
	EXPECT_EQ(t.good->get(PCI_PRIMARY_BUS, 4), 0x40010100u);
	EXPECT_EQ(t.blank->get(PCI_PRIMARY_BUS, 4), 0x40020200u);
	EXPECT_EQ(t.broken->get(PCI_PRIMARY_BUS, 4), 0x40030300u);
}

TEST_F(probe, a_bridge_behind_a_bridge_raises_the_upper_subordinate)
{
	pci_platform_flags = PCI_REASSIGN_ALL_BUS;
	pci_model_fn *up = pci_model_add(nullptr, 0, 0x1000, 1, 0x060400, 1);
	pci_model_fn *down = pci_model_add(up, 0, 0x1000, 2, 0x060400, 1);
	pci_model_add(down, PCI_DEVFN(4, 0), 0x1000, 3, 0x020000, 0);
	struct pci_bus *bus = root();
	EXPECT_EQ(pci_scan_child_bus(bus), 2u);
	// Three bytes are read, without the latency timer. The upper bridge has primary 0, secondary 1
	// and subordinate 2, the lower one 1, 2 and 2. The upper subordinate has to rise to 2, or
	// accesses to bus 2 would not pass through it.
	EXPECT_EQ(up->get(PCI_PRIMARY_BUS, 3), 0x020100u);
	EXPECT_EQ(down->get(PCI_PRIMARY_BUS, 3), 0x020201u);
	ASSERT_NE(pci_find_bus(0, 2), nullptr);
	EXPECT_FALSE(list_empty(&pci_find_bus(0, 2)->devices));
}

TEST_F(probe, a_cardbus_bridge_keeps_three_spare_bus_numbers)
{
	pci_model_fn *cb = pci_model_add(nullptr, 0, 0x1180, 0x476, 0x060700, 2);
	struct pci_bus *bus = root();
	// The CardBus side gets bus 1 and three more numbers are held back for cards plugged in later,
	// so the highest number in use is 1 + 3 = 4.
	EXPECT_EQ(pci_scan_child_bus(bus), 4u);
	EXPECT_EQ(cb->get(PCI_CB_PRIMARY_BUS, 4), 0xb0040100u);
	EXPECT_STREQ(pci_find_bus(0, 1)->name, "PCI CardBus 0000:01");
	EXPECT_EQ(pci_find_bus(0, 1)->subordinate, 4);
}

TEST_F(probe, bridge_windows_are_read_and_a_transparent_bridge_sees_its_parents)
{
	pci_model_fn *br = pci_model_add(nullptr, 0, 0x1000, 1, 0x060401, 1);
	br->set(PCI_PRIMARY_BUS, 4, 0x00010100);
	// The high nibble holds address bits 12 to 15, the low nibble 1 announces the upper 16 bits.
	// Base 0x21 with upper 1 gives 0x12000, and limit 0x31 gives 0x13000 plus the 0xfff below its
	// granularity, 0x13fff. The memory windows work in steps of 1 MiB: 0x80f0 means 0x80f00000 up
	// to 0x80ffffff.
	br->set(PCI_IO_BASE, 1, 0x21);
	br->set(PCI_IO_LIMIT, 1, 0x31);
	br->set(PCI_IO_BASE_UPPER16, 2, 0x0001);
	br->set(PCI_IO_LIMIT_UPPER16, 2, 0x0001);
	br->set(PCI_MEMORY_BASE, 2, 0x8000);
	br->set(PCI_MEMORY_LIMIT, 2, 0x80f0);
	br->set(PCI_PREF_MEMORY_BASE, 2, 0x0001);
	br->set(PCI_PREF_MEMORY_LIMIT, 2, 0x00f1);
	br->set(PCI_PREF_BASE_UPPER32, 4, 0x2);
	br->set(PCI_PREF_LIMIT_UPPER32, 4, 0x2);
	struct pci_bus *bus = root();
	pci_scan_child_bus(bus);
	struct pci_bus *child = pci_find_bus(0, 1);
	ASSERT_NE(child, nullptr);
	struct pci_dev *dev = child->self;
	EXPECT_TRUE(dev->transparent);
	EXPECT_TRUE(logged("<6>pci 0000:00:00.0: transparent bridge\n"));
	// The first three windows are the bridge's own. A transparent bridge also passes on what its
	// parent decodes, so the parent's windows follow, shifted by three places.
	for (int i = 3; i < PCI_BUS_NUM_WINDOWS; i++)
		EXPECT_EQ(child->windows[i], bus->windows[i - 3]) << i;
	EXPECT_EQ(child->windows[3], &ioport_resource);
	EXPECT_EQ(dev->resources[7].start, 0x12000u);
	EXPECT_EQ(dev->resources[7].end, 0x13fffu);
	EXPECT_EQ(dev->resources[7].flags, IORESOURCE_IO | 1);
	EXPECT_EQ(dev->resources[8].start, 0x80000000u);
	EXPECT_EQ(dev->resources[8].end, 0x80ffffffu);
	EXPECT_EQ(dev->resources[9].start, 0x200000000ull);
	EXPECT_EQ(dev->resources[9].end, 0x200ffffffull);
	EXPECT_EQ(dev->resources[9].flags, IORESOURCE_MEM | IORESOURCE_PREFETCH | IORESOURCE_MEM_64 | 1);
	EXPECT_TRUE(logged("bridge 64bit mmio pref"));
}

int record_walk(struct pci_dev *dev, void *data)
{
	auto *seen = (std::vector<std::string> *)data;
	seen->push_back(pci_name(dev));
	// A nonzero result stops the walk. With three bridges and three functions behind them there
	// would be six names, and stopping at the fourth shows that the result is obeyed. The names
	// also show that a bridge comes directly before what is behind it.
	return seen->size() == 4;
}

// The entry called name in a /proc directory, if any.
struct proc_dir_entry *proc_child(struct proc_dir_entry *dir, const char *name)
{
	// A null directory simply finds nothing, so look-ups can be nested even when the outer
	// directory does not exist.
	for (struct proc_dir_entry *e = dir ? dir->first_child : nullptr; e; e = e->next)
		if (std::strcmp(e->name, name) == 0)
			return e;
	return nullptr;
}

bool has_sysfs_file(struct kobject *kobj, const char *name)
{
	// An object that is not in sysfs has no sd, and the answer is then false.
	return kobj->sd && sysfs_find_node(kobj->sd, nullptr, name);
}

TEST_F(probe, adding_walking_rescanning_and_removing)
{
	topology t;
	struct pci_bus *bus = root();
	pci_scan_child_bus(bus);
	pci_bus_add_devices(bus);
	struct pci_bus *child = pci_find_bus(0, 2);
	EXPECT_TRUE(child->added);
	EXPECT_TRUE(child->self->added);
	// An added function has its /proc/bus/pci entry and sysfs files; its
	// bus has the legacy files.
	struct pci_dev *behind = list_first_entry(&child->devices, struct pci_dev, bus_link);
	struct proc_dir_entry *bus2 = proc_child(pci_proc_root, "02");
	ASSERT_NE(bus2, nullptr);
	EXPECT_EQ(proc_child(bus2, "00.0"), behind->proc_entry);
	EXPECT_NE(behind->proc_entry, nullptr);
	EXPECT_TRUE(has_sysfs_file(&behind->dev.kobj, "config"));
	EXPECT_TRUE(has_sysfs_file(&child->dev.kobj, "legacy_io"));
	EXPECT_TRUE(has_sysfs_file(&child->dev.kobj, "legacy_mem"));
	EXPECT_FALSE(no_pci_devices());
	char buf[4096];
	// Both files name CPU 0, the first as a bit mask (1) and the second as a list (0). The
	// returned length of 2 counts the digit and the newline.
	EXPECT_EQ(pcibus_attr_cpuaffinity.show(&child->dev, &pcibus_attr_cpuaffinity, buf), 2);
	EXPECT_STREQ(buf, "1\n");
	EXPECT_EQ(pcibus_attr_cpulistaffinity.show(&child->dev, &pcibus_attr_cpulistaffinity, buf), 2);
	EXPECT_STREQ(buf, "0\n");

	std::vector<std::string> seen;
	pci_walk_bus(bus, record_walk, &seen);
	EXPECT_EQ(seen, (std::vector<std::string>{"0000:00:01.0", "0000:01:00.0", "0000:00:02.0", "0000:02:00.0"}));

	// A function that appeared since: only it is new, and its BAR is
	// given space.
	struct pci_dev *first = list_first_entry(&bus->devices, struct pci_dev, bus_link);
	struct proc_dir_entry *first_entry = first->proc_entry;
	pci_model_fn *late = pci_model_add(nullptr, PCI_DEVFN(7, 0), 0x3000, 1, 0x020000, 0);
	pci_model_bar(late, 0, 0x1000, 0);
	// The new function is no bridge, so the highest bus number stays 3 and no bus 4 appears.
	EXPECT_EQ(pci_rescan_bus(bus), 3u);
	EXPECT_EQ(list_first_entry(&bus->devices, struct pci_dev, bus_link), first);
	EXPECT_EQ(first->proc_entry, first_entry);
	struct pci_dev *added = list_last_entry(&bus->devices, struct pci_dev, bus_link);
	ASSERT_EQ(added->dev_fn, PCI_DEVFN(7, 0));
	EXPECT_TRUE(added->added);
	EXPECT_EQ(proc_child(proc_child(pci_proc_root, "00"), "07.0"), added->proc_entry);
	EXPECT_NE(added->proc_entry, nullptr);
	EXPECT_NE(added->resources[0].parent, nullptr);
	EXPECT_NE(added->resources[0].start, 0u);
	// The assigned address has to be in the register as well as in the record; for this 32-bit
	// memory BAR the type bits are zero, so the two are equal.
	EXPECT_EQ(late->get(PCI_BASE_ADDRESS_0, 4), (u32)added->resources[0].start);
	EXPECT_EQ(pci_find_bus(0, 4), nullptr);

	// Removing a bridge takes what is behind it, its bus and their files.
	struct pci_dev *bridge = pci_find_bus(0, 2)->self;
	pci_remove_bus_device(bridge);
	EXPECT_EQ(pci_find_bus(0, 2), nullptr);
	EXPECT_EQ(proc_child(pci_proc_root, "02"), nullptr);
	EXPECT_EQ(proc_child(proc_child(pci_proc_root, "00"), "02.0"), nullptr);
	EXPECT_NE(proc_child(proc_child(pci_proc_root, "00"), "01.0"), nullptr);
	int left = 0;
	struct pci_dev *d;
	list_for_each_entry(d, &bus->devices, bus_link) left++;
	// Three bridges and the late function made four on the root bus; one bridge is gone.
	EXPECT_EQ(left, 3);
}

TEST_F(probe, a_bus_number_is_created_once)
{
	struct pci_bus *bus = root();
	ASSERT_NE(bus, nullptr);
	// A second root with a number in use is refused with null, and the first one stays the only
	// bus that pci_find_next_bus returns.
	EXPECT_EQ(pci_create_bus(nullptr, 0, &pci_model_ops, nullptr), nullptr);
	EXPECT_TRUE(logged("<7>PCI: Bus 0000:00 already known\n"));
	EXPECT_EQ(pci_find_next_bus(nullptr), bus);
	EXPECT_EQ(pci_find_next_bus(bus), nullptr);
	// A root bus made without windows of its own starts with the whole port and memory spaces.
	EXPECT_EQ(bus->windows[0], &ioport_resource);
	EXPECT_EQ(bus->windows[1], &iomem_resource);
}

} // namespace

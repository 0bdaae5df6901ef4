// The boot-time hand-off of USB host controllers over functions of the
// configuration-space model, with a small register model per controller
// class: a firmware that lets go late or never, capability chains that
// loop or point astray, registers that read all ones.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "../pci_driver/pci_fixture.h"
#include "usb_sim.h"
#include "fake_printk.h"
#include "fake_delay.h"
#include "fake_sched.h"
#include <orvane/jiffies.h>
#include <orvane/pci.h>
#include <asm/pci-bridge.h>
#include "../../drivers/usb/host/pci-quirks.h"

extern "C" {
extern void *fake_ioremap_base;
extern uint64_t fake_ioremap_phys;
extern uint64_t fake_ioremap_last;
}

namespace {

constexpr uint64_t MMIO = 0x80000000;
constexpr int LEGACY = 0x68; // where the EHCI legacy-support capability sits

u32 rd(const u8 *p, int off)
{
	u32 v;
	memcpy(&v, p + off, 4);
	return le32_to_cpu(v);
}
void wr(u8 *p, int off, u32 v)
{
	v = cpu_to_le32(v);
	memcpy(p + off, &v, 4);
}

struct Handoff : ::testing::Test {
	alignas(8) static inline u8 regs[0x1000];
	alignas(8) static inline u8 ports[0x2000];
	static inline unsigned devfn = 0x10;
	struct pci_dev *dev = nullptr;
	pci_model_fn *fn = nullptr;
	unsigned long start = 0;
	unsigned long delays = 0;
	// What the controller model does as time passes: each sleep tick is
	// a millisecond, each busy-wait one call.
	std::function<void()> on_tick, on_delay;

	void SetUp() override
	{
		usb_sim_boot();
		pci_bench::boot();
		memset(regs, 0, sizeof(regs));
		memset(ports, 0, sizeof(ports));
		fake_ioremap_base = regs;
		fake_ioremap_phys = MMIO;
		fake_ioremap_last = 0;
		isa_io_base = (unsigned long)ports;
		fake_printk_clear();
		start = jiffies;
		// Each sleep is one tick of virtual time; a wait that is not
		// bounded runs into the guard instead of the fake's count.
		fake_schedule_hook = [this] {
			fake_schedules = 0;
			if (elapsed_ms() > 20000) {
				fprintf(stderr, "a wait without a bound\n");
				abort();
			}
			usb_sim_run_timers(1);
			if (on_tick)
				on_tick();
		};
		fake_delay_hook = [this] {
			delays++;
			if (on_delay)
				on_delay();
		};
	}
	void TearDown() override
	{
		fake_schedule_hook = nullptr;
		fake_delay_hook = nullptr;
		isa_io_base = 0;
		if (dev)
			pci_bench::remove(dev);
	}
	unsigned long elapsed_ms() const { return jiffies - start; }

	void add(u16 vendor, u32 cls, u64 bar0_len, bool io_bar = false)
	{
		dev = pci_bench::add(devfn++, vendor, 0x3f01, cls, 0, 0, &fn, [&](struct pci_dev *d) {
			if (io_bar)
				d->resources[4] = {0x1000, 0x101f, "bar4", IORESOURCE_IO, nullptr, nullptr, nullptr};
			else if (bar0_len)
				d->resources[0] = {MMIO, MMIO + bar0_len - 1, "bar0", IORESOURCE_MEM, nullptr, nullptr,
						   nullptr};
		});
		fn->wmask[PCI_COMMAND] = 0xff;
		fn->wmask[PCI_COMMAND + 1] = 0x07;
		fn->set(PCI_COMMAND, 2, io_bar ? PCI_COMMAND_IO : PCI_COMMAND_MEMORY);
		for (int i = 0x40; i < 0x100; i++)
			fn->wmask[i] = 0xff;
	}
	void run() { pci_fixup_device(pci_fixup_final, dev); }
	static bool logged(const std::string &text) { return strstr(fake_printk_log, text.c_str()) != nullptr; }
	std::string msg(const std::string &text) const { return std::string(pci_name(dev)) + ": " + text; }
};

// ---- EHCI

struct Ehci : Handoff {
	static constexpr int OP = 0x20; // CAPLENGTH
	long release_ms = 0;            // the firmware lets go this late; -1 never
	bool halts = true;

	void make(u32 legacy = 0x00010001, int first = LEGACY)
	{
		add(0x1033, 0x0c0320, 0x100);
		regs[0] = OP;
		wr(regs, 0x08, (u32)first << 8);
		wr(regs, OP + 0x00, 0x00080001); // running
		wr(regs, OP + 0x08, 0x3f);
		wr(regs, OP + 0x40, 1);
		fn->set(LEGACY, 4, legacy);
		fn->set(LEGACY + 4, 4, 0xe03f003f); // SMIs on
		fn->on_read = [this](pci_model_fn &f, int where, int) {
			if (where == LEGACY && f.cfg[LEGACY + 3] == 1 && release_ms >= 0 &&
			    elapsed_ms() >= (unsigned long)release_ms)
				f.cfg[LEGACY + 2] = 0;
		};
		on_delay = [this] {
			if (halts && !(rd(regs, OP) & 1))
				wr(regs, OP + 4, rd(regs, OP + 4) | (1u << 12));
		};
	}
	void check_quiet()
	{
		EXPECT_EQ(fn->get(LEGACY + 4, 4), 0u); // SMIs off
		EXPECT_EQ(rd(regs, OP + 0x08), 0u);    // USBINTR
		EXPECT_EQ(rd(regs, OP + 0x04), 0x3fu); // status cleared last
		EXPECT_EQ(rd(regs, OP) & 1, 0u);
	}
};

TEST_F(Ehci, firmware_that_lets_go_late)
{
	make();
	release_ms = 200;
	run();
	EXPECT_FALSE(logged("handoff failed")) << fake_printk_log;
	EXPECT_EQ(fn->get(LEGACY, 4), 0x01000001u); // the OS owns it now
	EXPECT_GE(elapsed_ms(), 200u);
	EXPECT_LT(elapsed_ms(), 400u);
	EXPECT_EQ(rd(regs, OP + 0x40), 0u); // firmware's port set-up not trusted
	check_quiet();
	EXPECT_EQ(atomic_read(&dev->enable_count), 0);
}

TEST_F(Ehci, firmware_that_never_lets_go_is_overridden)
{
	make();
	release_ms = -1;
	run();
	EXPECT_TRUE(logged(msg("EHCI: BIOS handoff failed (BIOS bug?) 01010001"))) << fake_printk_log;
	EXPECT_GE(elapsed_ms(), 1000u);
	EXPECT_LT(elapsed_ms(), 1300u);
	EXPECT_EQ(fn->get(LEGACY, 4), 0x01000001u); // firmware semaphore cleared by force
	EXPECT_EQ(rd(regs, OP + 0x40), 0u);
	check_quiet();
}

TEST_F(Ehci, controller_the_firmware_never_owned)
{
	make(0x00000001);
	run();
	EXPECT_EQ(fn->get(LEGACY, 4), 0x00000001u);
	EXPECT_EQ(rd(regs, OP + 0x40), 1u); // nothing to distrust
	EXPECT_FALSE(logged("EHCI")) << fake_printk_log;
	EXPECT_EQ(elapsed_ms(), 0u);
	check_quiet();
}

TEST_F(Ehci, capability_chains)
{
	struct Case {
		const char *name;
		u32 cap; // the dword at LEGACY
		int first;
		const char *want;
		bool legacy_untouched;
	} cases[] = {
		{"unknown id pointing at itself", 0x00006802, LEGACY, "EHCI: capability loop?", true},
		{"legacy pointing at itself", 0x00006801, LEGACY, "EHCI: capability loop?", false},
		{"id 0 ends the walk", 0x00006800, LEGACY, "EHCI: unrecognized capability 00", true},
		{"pointer into the header", 0, 0x10, "EHCI: bad capability offset 10", true},
		{"unaligned pointer", 0, 0x69, "EHCI: bad capability offset 69", true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		make(c.cap, c.first);
		u8 header[0x40];
		memcpy(header, fn->cfg, sizeof(header));
		run();
		EXPECT_TRUE(logged(msg(c.want))) << fake_printk_log;
		EXPECT_EQ(memcmp(header, fn->cfg, sizeof(header)), 0);
		if (c.legacy_untouched)
			EXPECT_EQ(fn->get(LEGACY + 4, 4), 0xe03f003fu);
		else
			EXPECT_EQ(fn->get(LEGACY + 4, 4), 0u);
		EXPECT_EQ(rd(regs, OP + 0x08), 0u);
		pci_bench::remove(dev);
		dev = nullptr;
		fake_printk_clear();
	}
	// The loop ends after 63 entries of the self-pointing unknown one.
	make(0x00006802);
	run();
	int n = 0;
	for (const char *p = fake_printk_log; (p = strstr(p, "unrecognized capability 02")); p++)
		n++;
	EXPECT_EQ(n, 63);
}

TEST_F(Ehci, controller_that_never_halts_is_left_after_the_bound)
{
	make(0x00000001);
	halts = false;
	run();
	EXPECT_EQ(delays, 20u); // 2000 µs in 100 µs steps
	EXPECT_EQ(rd(regs, OP + 0x08), 0u);
}

TEST_F(Ehci, registers_reading_all_ones)
{
	make(0x00000001);
	memset(regs, 0xff, sizeof(regs));
	on_delay = nullptr;
	run();
	// CAPLENGTH 0xff puts the operational registers unaligned and past
	// the 256-byte BAR.
	EXPECT_TRUE(logged(msg("EHCI: operational registers at ff outside BAR 0"))) << fake_printk_log;
	EXPECT_EQ(rd(regs, 0xfc), 0xffffffffu);
	EXPECT_EQ(delays, 0u);
	pci_bench::remove(dev);
	fake_printk_clear();

	// A sane CAPLENGTH over registers reading all ones: the capability
	// pointer 0xff is refused, and the status reading all ones stops the
	// halt wait at once.
	dev = pci_bench::add(devfn++, 0x1033, 0x3f01, 0x0c0320, 0, 0, &fn, [](struct pci_dev *d) {
		d->resources[0] = {MMIO, MMIO + 0xff, "bar0", IORESOURCE_MEM, nullptr, nullptr, nullptr};
	});
	fn->wmask[PCI_COMMAND] = 0xff;
	memset(regs, 0xff, sizeof(regs));
	regs[0] = 0x20;
	run();
	EXPECT_TRUE(logged(msg("EHCI: bad capability offset ff"))) << fake_printk_log;
	EXPECT_EQ(delays, 0u);
}

// ---- OHCI

struct Ohci : Handoff {
	long release_ms = 0;
	void make(u16 vendor, u32 control)
	{
		add(vendor, 0x0c0310, 0x100);
		wr(regs, 0x04, control);
		wr(regs, 0x34, 0x27782edf);
		wr(regs, 0x10, 0x8000005a);
		on_tick = [this] {
			if ((rd(regs, 0x08) & 0x8) && release_ms >= 0 && elapsed_ms() >= (unsigned long)release_ms)
				wr(regs, 0x04, rd(regs, 0x04) & ~0x100u);
		};
	}
	void check_quiet(u32 control)
	{
		EXPECT_EQ(rd(regs, 0x04), control);
		EXPECT_EQ(rd(regs, 0x14), 0xffffffffu);
		EXPECT_EQ(rd(regs, 0x0c), 0xffffffffu);
	}
};

TEST_F(Ohci, ownership_change)
{
	struct Case {
		const char *name;
		u32 control;
		long release_ms;
		bool fails;
		unsigned long min_ms, max_ms;
	} cases[] = {
		{"firmware lets go", 0x000007bf, 120, false, 120, 200},
		{"firmware never lets go", 0x000007bf, -1, true, 500, 700},
		{"no firmware", 0x00000083, 0, false, 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		make(0x106b, c.control);
		release_ms = c.release_ms;
		start = jiffies;
		run();
		EXPECT_EQ(logged(msg("OHCI: BIOS handoff failed (BIOS bug?) 000007bf")), c.fails) << fake_printk_log;
		EXPECT_GE(elapsed_ms(), c.min_ms);
		EXPECT_LE(elapsed_ms(), c.max_ms);
		if (c.control & 0x100)
			EXPECT_EQ(rd(regs, 0x08), 0x8u); // ownership change asked
		// Reset state; only the remote wake-up wiring kept.
		check_quiet(c.control & 0x200);
		pci_bench::remove(dev);
		dev = nullptr;
		fake_printk_clear();
	}
}

TEST_F(Ohci, nvidia_controller_is_reset_and_keeps_its_frame_interval)
{
	make(0x10de, 0x00000083);
	int resets = 0;
	on_delay = [&] {
		if (rd(regs, 0x08) & 1) {
			resets++;
			wr(regs, 0x08, 0);
			wr(regs, 0x34, 0x00002edf); // reset defaults
		}
	};
	run();
	EXPECT_EQ(resets, 1);
	EXPECT_GE(elapsed_ms(), 50u);
	EXPECT_EQ(rd(regs, 0x34), 0x27782edfu);
	check_quiet(0);
}

// ---- UHCI

struct Uhci : Handoff {
	bool resets = true;
	u16 io16(int off) const
	{
		u16 v;
		memcpy(&v, ports + 0x1000 + off, 2);
		return le16_to_cpu(v);
	}
	void set16(int off, u16 v)
	{
		v = cpu_to_le16(v);
		memcpy(ports + 0x1000 + off, &v, 2);
	}
	void make(u16 legsup, u16 cmd, u16 intr)
	{
		add(0x8086, 0x0c0300, 0, true);
		fn->set(0xc0, 2, legsup);
		set16(0, cmd);
		set16(4, intr);
		on_delay = [this] {
			if (resets)
				set16(0, io16(0) & ~2);
		};
	}
};

TEST_F(Uhci, idle_or_reset)
{
	struct Case {
		const char *name;
		u16 legsup, cmd, intr;
		bool reset;
	} cases[] = {
		{"suspended and configured", 0x0000, 0x0048, 0x0002, false},
		{"running", 0x0000, 0x0049, 0x0000, true},
		{"not configured", 0x0000, 0x0008, 0x0000, true},
		{"not suspended", 0x0000, 0x0040, 0x0000, true},
		{"interrupts on", 0x0000, 0x0048, 0x000f, true},
		{"legacy SMI routing on", 0x0010, 0x0048, 0x0000, true},
		{"only change bits set", 0x8f00, 0x0048, 0x0002, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		make(c.legsup, c.cmd, c.intr);
		EXPECT_EQ(uhci_check_and_reset_hc(dev, 0x1000), c.reset ? 1 : 0);
		if (c.reset) {
			EXPECT_EQ(fn->get(0xc0, 2), 0x8f00u); // routing and SMI off
			EXPECT_EQ(io16(0), 0u);
			EXPECT_EQ(io16(4), 0u);
		} else {
			EXPECT_EQ(io16(0), c.cmd);
		}
		pci_bench::remove(dev);
		dev = nullptr;
	}
}

TEST_F(Uhci, fixup_resets_a_running_controller_and_reports_a_stuck_reset)
{
	make(0x0010, 0x00c1, 0x000f);
	fn->w1c[0xc0 + 1] = 0x8f;
	run();
	EXPECT_EQ(fn->get(0xc0, 2), 0x0000u);
	EXPECT_EQ(io16(0), 0u);
	EXPECT_EQ(io16(4), 0u);
	EXPECT_FALSE(logged("HCRESET")) << fake_printk_log;
	pci_bench::remove(dev);

	make(0x0010, 0x00c1, 0x000f);
	resets = false;
	run();
	EXPECT_TRUE(logged(msg("HCRESET not completed yet!"))) << fake_printk_log;
	EXPECT_EQ(io16(0), 0u);
}

// ---- which functions are touched

TEST_F(Handoff, only_usb_controller_classes)
{
	struct Case {
		const char *name;
		u16 vendor;
		u32 cls;
	} cases[] = {
		{"mass storage", 0x1033, 0x010600},
		{"USB device class", 0x1033, 0x0c03fe},
		{"skipped vendor", 0x184e, 0x0c0320},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		add(c.vendor, c.cls, 0x100);
		wr(regs, 0x04, 0x100);
		run();
		EXPECT_EQ(fake_ioremap_last, 0u);
		EXPECT_EQ(rd(regs, 0x04), 0x100u);
		pci_bench::remove(dev);
		dev = nullptr;
	}
	// A controller without a memory BAR is not mapped at all.
	add(0x1033, 0x0c0320, 0);
	run();
	EXPECT_EQ(fake_ioremap_last, 0u);
	EXPECT_EQ(atomic_read(&dev->enable_count), 0);
}

// ---- xHCI

struct Xhci : Handoff {
	static constexpr int OP = 0x40, EXT = 0x200;
	void make(u32 legacy, u32 sts)
	{
		add(0x1912, 0x0c0330, 0x1000);
		regs[0] = OP;
		wr(regs, 0x10, (EXT / 4) << 16);
		wr(regs, EXT, 0x00000402); // another capability, next 16 bytes on
		wr(regs, EXT + 0x10, legacy);
		wr(regs, EXT + 0x14, 0xe001ffff);
		wr(regs, OP + 0, 0x00000405);
		wr(regs, OP + 4, sts);
	}
};

TEST_F(Xhci, firmware_never_lets_go_and_controller_never_ready)
{
	make(0x00010001, 1u << 11);
	on_delay = [this] {
		if (!(rd(regs, OP) & 1))
			wr(regs, OP + 4, rd(regs, OP + 4) | 1);
	};
	run();
	EXPECT_TRUE(logged(msg("xHCI BIOS handoff failed (BIOS bug ?) 00010001"))) << fake_printk_log;
	EXPECT_EQ(rd(regs, EXT + 0x10), 0x00000001u);
	EXPECT_EQ(rd(regs, EXT + 0x14), 0x000e1fe6u);
	EXPECT_TRUE(logged(msg("xHCI HW not ready after 5 sec (HC bug?) status = 0x800"))) << fake_printk_log;
	EXPECT_EQ(rd(regs, OP), 0u);
	EXPECT_FALSE(logged("did not halt")) << fake_printk_log;
}

TEST_F(Xhci, firmware_lets_go_but_controller_never_halts)
{
	make(0x00010001, 0);
	on_delay = [this] {
		if (rd(regs, EXT + 0x10) & (1u << 24))
			wr(regs, EXT + 0x10, rd(regs, EXT + 0x10) & ~(1u << 16));
	};
	run();
	EXPECT_FALSE(logged("BIOS handoff failed")) << fake_printk_log;
	EXPECT_EQ(rd(regs, EXT + 0x10), 0x01000001u);
	EXPECT_TRUE(logged(msg("xHCI HW did not halt within 16000 usec status = 0x0"))) << fake_printk_log;
}

TEST_F(Xhci, capability_chain_past_the_window_ends)
{
	make(0, 1);
	wr(regs, EXT, 0x0000ff02); // next 1020 bytes on, then past the 4 KB BAR
	wr(regs, EXT + 0x3fc, 0x0000ff02);
	run();
	EXPECT_EQ(rd(regs, EXT + 0x14), 0xe001ffffu);
	EXPECT_FALSE(logged("xHCI")) << fake_printk_log;
}

// ---- AMD chipset record

TEST(AmdChipset, probed_once_switched_at_first_and_last_user)
{
	usb_sim_boot();
	pci_bench::boot();
	fake_printk_clear();
	EXPECT_EQ(usb_amd_find_chipset_info(), 0);
	usb_amd_dev_put();
	usb_amd_dev_put(); // unmatched: the next probe still searches

	alignas(8) static u8 ports[0x3000];
	isa_io_base = (unsigned long)ports;
	pci_model_fn *sbf = nullptr;
	struct pci_dev *sb = pci_bench::add(0xa0, 0x1002, 0x4385, 0x0c0500, 0, 0, &sbf, [](struct pci_dev *d) {
		d->revision = 0x42;
	});
	struct pci_dev *nb = pci_bench::add(0x00, 0x1022, 0x9601, 0x060000);
	int refs = pci_bench::refs(sb);
	EXPECT_EQ(usb_amd_find_chipset_info(), 1);
	EXPECT_TRUE(strstr(fake_printk_log, "QUIRK: Enable AMD PLL fix"));
	EXPECT_EQ(pci_bench::refs(sb), refs + 1);
	// The second caller gets the stored answer without a new search.
	fake_printk_clear();
	EXPECT_EQ(usb_amd_find_chipset_info(), 1);
	EXPECT_FALSE(strstr(fake_printk_log, "QUIRK"));
	EXPECT_EQ(pci_bench::refs(sb), refs + 1);

	ports[0xcd7] = 0x20; // the PM registers name base 0x2020
	const unsigned base = 0x2020;
	auto data = [&] { return rd(ports, base + 4); };
	// Plain memory stands for the index/data pair: the value read back
	// is the 0x40 written to the data register before.
	usb_amd_quirk_pll_disable();
	EXPECT_EQ(rd(ports, base), 0x34u);
	EXPECT_EQ(data(), 0x00000250u);
	wr(ports, base + 4, 0xdead0000);
	usb_amd_quirk_pll_disable(); // a second user: nothing touched
	EXPECT_EQ(data(), 0xdead0000u);
	usb_amd_quirk_pll_enable();
	EXPECT_EQ(data(), 0xdead0000u);
	usb_amd_quirk_pll_enable(); // the last one
	EXPECT_EQ(data(), 0x00000048u);

	usb_amd_dev_put();
	EXPECT_EQ(pci_bench::refs(sb), refs + 1);
	usb_amd_dev_put();
	EXPECT_EQ(pci_bench::refs(sb), refs);
	isa_io_base = 0;
	pci_bench::remove(sb);
	pci_bench::remove(nb);
}

} // namespace

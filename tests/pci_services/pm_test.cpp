// Power states with their settle times, the PM set-up, saving and
// restoring the configuration state, and the choice of reset method.
#include "fixture.h"
#include <orvane/jiffies.h>
#include "fake_sched.h"
#include "fake_delay.h"
#include <string>
#include <memory>

namespace {

// Fixture for power-state tests: make() builds a function with a PM capability and one BAR,
// put_in() sets its starting state, and the write hook counts register writes and imitates the
// hardware's reaction to them.
struct pm : pci_fixture {
	pci_model_fn *fn = nullptr;
	pci_dev *dev = nullptr;
	int pmc = 0;
	int pmcsr_writes = 0, bar_writes = 0;
	bool refuse = false; // the function ignores state changes

	// A function with a PM capability (PMC value given) and a memory BAR.
	void make(uint16_t pmc_value, pci_bus *bus = nullptr, pci_model_fn *bridge = nullptr)
	{
		// Starting from an empty model lets one test call make() repeatedly; the earlier device
		// records stay in devs until TearDown.
		pci_model_reset();
		pmcsr_writes = bar_writes = 0;
		fn = pci_model_add(bridge, PCI_DEVFN(1, 0), 0x1234, 0x30, 0x020000, 0);
		pmc = pci_model_cap(fn, PCI_CAP_ID_PM, 8);
		fn->set(pmc + PCI_PM_PMC, 2, pmc_value);
		// Only the two state bits can be changed in the low byte. In the high byte, bit 0 is PME
		// enable and bit 7 is PME status, which is cleared by writing 1.
		fn->wmask[pmc + PCI_PM_CTRL] = 0x03;
		fn->wmask[pmc + PCI_PM_CTRL + 1] = 0x01;
		fn->w1c[pmc + PCI_PM_CTRL + 1] = 0x80;
		pci_model_bar(fn, 0, 0x1000, 0);
		fn->set(PCI_BASE_ADDRESS_0, 4, 0xa0000000);
		int at = pmc + PCI_PM_CTRL;
		// Leaving D3hot without No_Soft_Reset resets the function.
		auto last = std::make_shared<int>(0);
		// The last state sits behind a shared pointer because it must survive from one write to
		// the next, and a value captured by copy is const inside the lambda.
		fn->on_write = [this, at, last](pci_model_fn &f, int where, int size, uint32_t val) {
			if (where == PCI_BASE_ADDRESS_0)
				bar_writes++;
			if (where != at)
				return;
			pmcsr_writes++;
			// The hook sees the register after the write, so zeroing the low byte makes the
			// function read back as D0 whatever was asked.
			if (refuse)
				f.cfg[at] = 0;
			// Taken from the register and not from val, so a refused change counts as staying in
			// D0.
			int now = f.cfg[at] & 3;
			// Wiping the BAR makes a forgotten restore visible: the address would read 0 instead
			// of 0xa0000000.
			if (*last == PCI_D3HOT && now == PCI_D0 && !(f.cfg[at] & PCI_PM_CTRL_NO_SOFT_RESET))
				f.set(PCI_BASE_ADDRESS_0, 4, 0);
			*last = now;
		};
		dev = dev_for(fn, bus);
		dev->resources[0] = {0xa0000000, 0xa0000fff, "bar0", IORESOURCE_MEM, nullptr, nullptr, nullptr};
		pci_pm_setup(dev);
	}
	// Sets the starting state in both the hardware and the record, without the settle times of a
	// real transition. The counters are cleared last, so that only the writes of the transition
	// under test are counted.
	void put_in(int state)
	{
		// Through the model, so its reset-on-wake sees the state.
		u16 pmcsr = (u16)((fn->get(pmc + PCI_PM_CTRL, 2) & ~3) | state);
		pci_write_config_word(dev, pmc + PCI_PM_CTRL, pmcsr);
		dev->power_state = state;
		pmcsr_writes = bar_writes = 0;
	}
	int hw_state() const { return fn->cfg[pmc + PCI_PM_CTRL] & 3; }
};

TEST_F(pm, setup_reads_the_capability)
{
	// The PME field starts at bit 11 with one bit per state: 0x09 has bits 0 and 3 set, for D0 and
	// D3hot. The low bits give version 3.
	make(PCI_PM_CAP_D1 | PCI_PM_CAP_D2 | (0x09 << 11) | 3);
	EXPECT_EQ(dev->pm_cap, pmc);
	EXPECT_TRUE(dev->d1_ok && dev->d2_ok);
	EXPECT_EQ(dev->pme_from, 0x09u);
	EXPECT_TRUE(dev->dev.power.flags & DEVICE_POWER_CAN_WAKEUP);
	EXPECT_TRUE(logged("supports D1 D2"));
	EXPECT_TRUE(logged("PME# supported from D0 D3hot\n"));
	EXPECT_TRUE(logged("PME# disabled"));
	EXPECT_TRUE(pci_pme_capable(dev, PCI_D3HOT));
	EXPECT_FALSE(pci_pme_capable(dev, PCI_D1));

	// Cleared so that messages from the first set-up cannot satisfy the checks on the second.
	fake_printk_clear();
	make(4);
	EXPECT_EQ(dev->pm_cap, 0) << "version 4 is not understood";
	EXPECT_TRUE(logged("unsupported PM cap regs version (4)"));

	// Must be set before the set-up runs again, since that is where d1_ok is worked out. The new
	// capability value does offer D1, so a false d1_ok comes from this flag alone.
	dev->no_d1d2 = 1;
	fn->set(pmc + PCI_PM_PMC, 2, PCI_PM_CAP_D1 | 2);
	pci_pm_setup(dev);
	EXPECT_EQ(dev->pm_cap, pmc);
	EXPECT_FALSE(dev->d1_ok) << "D1 and D2 forbidden";
	// A forbidden D1 is reported as success without a register write, unlike the -EIO that the
	// transitions table expects when the capability merely lacks D1.
	EXPECT_EQ(pci_set_power_state(dev, PCI_D1), 0) << "answered at once";
	EXPECT_EQ(pmcsr_writes, 0);
}

TEST_F(pm, transitions_take_their_settle_times)
{
	// The sleeps are in ticks: a D3 delay of 10 ms takes 10 + 1 = 11. Changes to and from D2
	// busy-wait instead, so they pass no tick but add one delay call.
	struct {
		const char *what;
		int from, to, rc, after;
		u64 slept;    // ticks
		bool busy;    // the 200 us busy wait
		bool rewrite; // BARs written back afterwards
	} cases[] = {
		{"D0 to D3hot", PCI_D0, PCI_D3HOT, 0, PCI_D3HOT, 11, false, false},
		{"D3hot to D0 without No_Soft_Reset", PCI_D3HOT, PCI_D0, 0, PCI_D0, 11, false, true},
		{"D0 to D2", PCI_D0, PCI_D2, 0, PCI_D2, 0, true, false},
		{"D2 to D0", PCI_D2, PCI_D0, 0, PCI_D0, 0, true, false},
		{"D0 to D1 without D1 support", PCI_D0, PCI_D1, -EIO, PCI_D0, 0, false, false},
		{"D3hot to D2 is backwards", PCI_D3HOT, PCI_D2, -EINVAL, PCI_D3HOT, 0, false, false},
		{"D4 is taken as D3hot", PCI_D0, PCI_D3COLD, 0, PCI_D3HOT, 11, false, false},
		{"the same state again", PCI_D3HOT, PCI_D3HOT, 0, PCI_D3HOT, 0, false, false},
	};
	for (const auto &c : cases) {
		// D2 is offered and D1 is not, which the D2 rows and the -EIO row both depend on.
		make(PCI_PM_CAP_D2 | 3);
		put_in(c.from);
		unsigned long busy = fake_delay_calls;
		tick_clock clock;
		EXPECT_EQ(pci_set_power_state(dev, c.to), c.rc) << c.what;
		EXPECT_EQ(dev->power_state, c.after) << c.what;
		// The record and the register are checked separately, because a change could update one
		// and miss the other.
		EXPECT_EQ(hw_state(), c.after) << c.what;
		EXPECT_EQ(clock.slept(), c.slept) << c.what;
		EXPECT_EQ(fake_delay_calls - busy, c.busy ? 1u : 0u) << c.what;
		EXPECT_EQ(bar_writes > 0, c.rewrite) << c.what << ": BARs written back";
		// Holds for all rows: the BAR is either untouched or, after D3hot to D0, cleared by the
		// hook and written back.
		EXPECT_EQ(fn->get(PCI_BASE_ADDRESS_0, 4), 0xa0000000u) << c.what;
		if (c.rc)
			EXPECT_EQ(pmcsr_writes, 0) << c.what << ": PMCSR untouched";
	}
	// The log is not cleared between rows, so the message from the D3hot to D2 row is still there.
	EXPECT_TRUE(logged("invalid power transition (from state 3 to 2)"));
}

TEST_F(pm, quirks_refusals_and_functions_without_pm)
{
	make(3);
	put_in(PCI_D0);
	// The delay is a global shared with the other tests, which count on 10, hence the reset right
	// after this block.
	pci_d3_delay_ms = 120;
	{
		// Each clock gets its own block because its destructor drops the schedule hook instead of
		// putting an earlier one back; overlapping clocks would stop the ticks.
		tick_clock clock;
		EXPECT_EQ(pci_set_power_state(dev, PCI_D3HOT), 0);
		EXPECT_EQ(clock.slept(), 121u) << "the raised D3 delay";
	}
	pci_d3_delay_ms = 10;

	// The function is still in D3hot here. Set straight in the register bytes, the bit tells the
	// hook not to wipe the BAR on the way to D0.
	fn->cfg[pmc + PCI_PM_CTRL] |= PCI_PM_CTRL_NO_SOFT_RESET;
	bar_writes = 0;
	{
		tick_clock clock;
		EXPECT_EQ(pci_set_power_state(dev, PCI_D0), 0);
	}
	EXPECT_EQ(bar_writes, 0) << "No_Soft_Reset keeps the BARs";
	EXPECT_EQ(fn->get(PCI_BASE_ADDRESS_0, 4), 0xa0000000u);

	// With D3 ruled out the request still answers 0, so a caller has to look at power_state to
	// learn that nothing happened.
	dev->quirk_flags = PCI_DEV_FLAGS_NO_D3;
	pmcsr_writes = 0;
	EXPECT_EQ(pci_set_power_state(dev, PCI_D3HOT), 0);
	EXPECT_EQ(pmcsr_writes, 0) << "no D3 for this function";
	EXPECT_EQ(dev->power_state, PCI_D0);
	dev->quirk_flags = 0;

	refuse = true;
	{
		tick_clock clock;
		EXPECT_EQ(pci_set_power_state(dev, PCI_D3HOT), 0);
	}
	// A refusal is not an error to the caller either: the record follows the state read back from
	// the function, not the one asked for.
	EXPECT_EQ(dev->power_state, PCI_D0);
	EXPECT_TRUE(logged("Refused to change power state, currently in D0"));

	pci_model_fn *plain = pci_model_add(nullptr, PCI_DEVFN(5, 0), 0x1234, 0x31, 0x020000, 0);
	pci_dev *np = dev_for(plain);
	pci_pm_setup(np);
	// Without a PM capability there is nothing to write, so the call fails, yet it still moves the
	// record from unknown to D0.
	EXPECT_EQ(pci_set_power_state(np, PCI_D3HOT), -EIO);
	EXPECT_EQ(np->power_state, PCI_D0) << "taken as powered";
	EXPECT_EQ(pci_choose_state(np, 2), PCI_D0);
	EXPECT_EQ(pci_choose_state(dev, 0), PCI_D0);
	EXPECT_EQ(pci_choose_state(dev, 2), PCI_D3HOT);
	EXPECT_EQ(pci_target_state(dev), PCI_D3HOT);
	EXPECT_EQ(pci_target_state(np), PCI_D0);
	// The death test runs the call in a child process, so the crash leaves this process and its
	// model alone.
	EXPECT_DEATH(pci_choose_state(dev, 3), "kernel BUG") << "an event outside the contract";
	EXPECT_EQ(__pci_enable_wake(dev, PCI_D3HOT, false, true), -EINVAL) << "no system wake-up";
}

TEST_F(pm, enabling_puts_a_function_into_d0)
{
	make(3);
	claim(dev);
	put_in(PCI_D3HOT);
	// Never read: it keeps jiffies advancing while the function sleeps its way out of D3hot.
	tick_clock clock;
	ASSERT_EQ(pci_enable_device(dev), 0);
	EXPECT_EQ(hw_state(), PCI_D0);
	EXPECT_EQ(dev->power_state, PCI_D0);
}

// A PCI Express function: its capability (flags given) as the last one.
struct save : pci_fixture {
	pci_model_fn *fn = nullptr;
	pci_dev *dev = nullptr;
	int exp = 0;
	// The order matters: bit i of a case's kept mask stands for entry i, so bit 0 is DEVCTL and
	// bit 6 is SLTCTL2.
	static constexpr int regs[7] = {PCI_EXP_DEVCTL,  PCI_EXP_LNKCTL,  PCI_EXP_SLTCTL, PCI_EXP_RTCTL,
					PCI_EXP_DEVCTL2, PCI_EXP_LNKCTL2, PCI_EXP_SLTCTL2};

	void make(uint16_t flags, u8 type, bool buffers = true)
	{
		pci_model_reset();
		fn = pci_model_add(nullptr, PCI_DEVFN(2, 0), 0x1234, 0x40, 0x020000, 0);
		pci_model_bar(fn, 0, 0x1000, 0);
		exp = pci_model_cap(fn, PCI_CAP_ID_EXP, 60);
		fn->set(exp + PCI_EXP_FLAGS, 2, flags);
		for (int r : regs) {
			fn->wmask[exp + r] = 0xff;
			fn->wmask[exp + r + 1] = 0xff;
		}
		dev = dev_for(fn);
		// dev_for() leaves the Express fields at zero, so they are filled in by hand.
		dev->pcie = 1;
		dev->pcie_type = type;
		// The buffers end up on the saved_caps list that TearDown frees. Leaving them out lets a
		// test see a save fail.
		if (buffers)
			pci_alloc_save_buffers(dev);
	}
};

TEST_F(save, round_trip_of_the_header_and_the_express_registers)
{
	// The flags hold the version in bits 0 to 3, the port type in bits 4 to 7 and the slot bit at
	// 8: 0x0161 is version 1, type 6, with a slot. Its kept mask 0x05 has bits 0 and 2, so DEVCTL
	// and SLTCTL come back.
	struct {
		const char *what;
		uint16_t flags;
		u8 type;
		unsigned kept; // bits: which of regs[] come back
	} cases[] = {
		{"version 2 endpoint", 0x0002, PCI_EXP_TYPE_ENDPOINT, 0x7f},
		{"version 1 endpoint", 0x0001, PCI_EXP_TYPE_ENDPOINT, 0x03},
		{"version 1 root port", 0x0041, PCI_EXP_TYPE_ROOT_PORT, 0x0f},
		{"version 1 downstream port with a slot", 0x0161, PCI_EXP_TYPE_DOWNSTREAM, 0x05},
		{"version 1 event collector", 0x00a1, PCI_EXP_TYPE_RC_EC, 0x09},
	};
	for (const auto &c : cases) {
		make(c.flags, c.type);
		fn->set(PCI_BASE_ADDRESS_0, 4, 0xa0000000);
		fn->set(PCI_COMMAND, 2, PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER);
		fn->set(PCI_CACHE_LINE_SIZE, 1, 8);
		// Each register gets its own value, so one restored into another's place would show:
		// SLTCTL, entry 2, holds 0x1102.
		for (int i = 0; i < 7; i++)
			fn->set(exp + save::regs[i], 2, 0x1100u + i);
		ASSERT_EQ(pci_save_state(dev), 0) << c.what;
		EXPECT_TRUE(dev->state_saved);

		// Wiped as a reset would do it; whatever reads non-zero afterwards was written by the
		// restore.
		fn->set(PCI_BASE_ADDRESS_0, 4, 0);
		fn->set(PCI_COMMAND, 2, 0);
		fn->set(PCI_CACHE_LINE_SIZE, 1, 0);
		for (int r : save::regs)
			fn->set(exp + r, 2, 0);
		fake_printk_clear();
		EXPECT_EQ(pci_restore_state(dev), 0);
		EXPECT_EQ(fn->get(PCI_BASE_ADDRESS_0, 4), 0xa0000000u) << c.what;
		EXPECT_EQ(fn->get(PCI_COMMAND, 2), (uint32_t)(PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER)) << c.what;
		EXPECT_EQ(fn->get(PCI_CACHE_LINE_SIZE, 1), 8u) << c.what;
		// For the mask 0x05, entry 2 must read 0x1102 again, while entry 1 was not saved and stays
		// 0.
		for (int i = 0; i < 7; i++)
			EXPECT_EQ(fn->get(exp + save::regs[i], 2), (c.kept >> i & 1) ? 0x1100u + i : 0u)
				<< c.what << ": register at " << save::regs[i];
		// The logged offset counts 32-bit words: word 1 starts at byte 4, the command register.
		EXPECT_TRUE(logged("restoring config space at offset 0x1 (was 0x")) << c.what;
		EXPECT_FALSE(dev->state_saved);
	}

	// Saves and restores without a change in between, still on the last case's event collector.
	ASSERT_EQ(pci_save_state(dev), 0);
	fake_printk_clear();
	int writes = fn->writes;
	EXPECT_EQ(pci_restore_state(dev), 0);
	EXPECT_EQ(fake_printk_len, 0u) << "nothing changed, nothing logged";
	// Header words that already match are skipped, whereas the Express registers are written back
	// unconditionally. The mask 0x09 has two bits, hence two writes.
	EXPECT_EQ(fn->writes - writes, 2) << "only the event collector's two Express registers";
	// The restore above used up the saved state, so a second one must not write anything.
	writes = fn->writes;
	EXPECT_EQ(pci_restore_state(dev), 0);
	EXPECT_EQ(fn->writes, writes) << "no saved state";
}

TEST_F(save, a_missing_buffer_fails_after_the_header)
{
	make(0x0002, PCI_EXP_TYPE_ENDPOINT, false);
	EXPECT_EQ(pci_save_state(dev), -ENOMEM);
	// The header is stored before the Express registers are tried, so the state counts as saved in
	// spite of the error.
	EXPECT_TRUE(dev->state_saved);
	EXPECT_TRUE(logged("buffer not found in pci_save_pcie_state"));
}

// The reset methods in their order; each case's function offers some.
struct reset : pci_fixture {
	std::vector<std::pair<int, uint32_t>> writes; // (offset, value) to the function
	int bridge_resets = 0;
	pci_model_fn *fn = nullptr, *bfn = nullptr;
	pci_dev *dev = nullptr;
	int exp = 0, af = 0, pmc = 0;

	// Bits to be combined for make(). SIBLING needs BRIDGED with it, because the bridge it is
	// added behind is only created there.
	enum offer { FLR = 1, AF_FULL = 2, AF_FLR_ONLY = 4, PM = 8, PM_NO_SOFT = 16, BRIDGED = 32, SIBLING = 64 };
	void make(int offers)
	{
		pci_model_reset();
		writes.clear();
		bridge_resets = 0;
		pci_bus *bus = nullptr;
		if (offers & BRIDGED) {
			bus = bridge_bus(PCI_DEVFN(6, 0), 1, &bfn);
			// Counts only writes that raise the reset bit; the later write that releases it has
			// the bit clear and is ignored.
			bfn->on_write = [this](pci_model_fn &f, int where, int, uint32_t val) {
				if (where == PCI_BRIDGE_CONTROL && (val & PCI_BRIDGE_CTL_BUS_RESET))
					bridge_resets++;
			};
		}
		fn = pci_model_add(bus ? bfn : nullptr, PCI_DEVFN(0, 0), 0x1234, 0x50, 0x020000, 0);
		if (offers & (PM | PM_NO_SOFT)) {
			pmc = pci_model_cap(fn, PCI_CAP_ID_PM, 8);
			fn->set(pmc + PCI_PM_PMC, 2, 3);
			fn->wmask[pmc + PCI_PM_CTRL] = 0x03;
			if (offers & PM_NO_SOFT)
				fn->cfg[pmc + PCI_PM_CTRL] = PCI_PM_CTRL_NO_SOFT_RESET;
		}
		if (offers & (AF_FULL | AF_FLR_ONLY)) {
			af = pci_model_cap(fn, PCI_CAP_ID_AF, 6);
			// Bit 0 announces the pending-transaction bit and bit 1 the function-level reset, so
			// 0x02 offers the reset without a way to see pending traffic.
			fn->cfg[af + PCI_AF_CAP] = (offers & AF_FULL) ? 0x03 : 0x02;
			fn->wmask[af + PCI_AF_CTRL] = 0x01;
		}
		exp = pci_model_cap(fn, PCI_CAP_ID_EXP, 60);
		fn->set(exp + PCI_EXP_FLAGS, 2, 0x0002);
		fn->set(exp + PCI_EXP_DEVCAP, 4, (offers & FLR) ? PCI_EXP_DEVCAP_FLR : 0);
		fn->wmask[exp + PCI_EXP_DEVCTL] = 0xff;
		fn->wmask[exp + PCI_EXP_DEVCTL + 1] = 0xff;
		// Installed before the PM set-up, which adds nothing to the list here: a PMC value of 3
		// announces no PME support to switch off.
		fn->on_write = [this](pci_model_fn &, int where, int, uint32_t val) { writes.push_back({where, val}); };
		dev = dev_for(fn, bus);
		pci_pm_setup(dev);
		// The D3hot cycle is refused unless the record says D0.
		dev->power_state = PCI_D0;
		if (offers & SIBLING)
			dev_for(pci_model_add(bfn, PCI_DEVFN(1, 0), 0x1234, 0x51, 0x020000, 0), bus);
	}
	bool wrote(int where, uint32_t val) const
	{
		for (const auto &w : writes)
			if (w.first == where && w.second == val)
				return true;
		return false;
	}
};

TEST_F(reset, the_first_method_that_applies_is_used)
{
	// Rows that offer several methods check the order of preference; the later ones check when a
	// method does not apply and the next is tried.
	struct {
		const char *what;
		int offers;
		int rc;
		const char *method;
	} cases[] = {
		{"function-level reset first", FLR | AF_FULL | PM | BRIDGED, 0, "flr"},
		{"advanced features with pending-transaction support", AF_FULL | PM, 0, "af"},
		{"advanced features without it: the D3hot cycle", AF_FLR_ONLY | PM, 0, "pm"},
		{"No_Soft_Reset set, alone behind a bridge", PM_NO_SOFT | BRIDGED, 0, "bus"},
		{"No_Soft_Reset set, on the root bus", PM_NO_SOFT, -ENOTTY, "none"},
		{"behind a bridge with a sibling", BRIDGED | SIBLING, -ENOTTY, "none"},
	};
	for (const auto &c : cases) {
		make(c.offers);
		EXPECT_EQ(pci_probe_reset(dev), c.rc) << c.what;
		// Must come before the reset, which fills the same list.
		EXPECT_TRUE(writes.empty()) << c.what << ": probing touches nothing";
		tick_clock clock;
		EXPECT_EQ(__pci_reset_function(dev), c.rc) << c.what;
		// The method is deduced from the traces it left: a reset bit written to the function, a
		// D3hot write to PMCSR, or a single reset pulse on the bridge.
		std::string got = wrote(exp + PCI_EXP_DEVCTL, PCI_EXP_DEVCTL_BCR_FLR) ? "flr"
				  : af && wrote(af + PCI_AF_CTRL, PCI_AF_CTRL_FLR) ? "af"
				  : pmc && wrote(pmc + PCI_PM_CTRL, PCI_D3HOT)     ? "pm"
				  : bridge_resets == 1                              ? "bus"
										    : "none";
		EXPECT_EQ(got, c.method) << c.what;
		EXPECT_FALSE(dev->user_cfg_blocked) << c.what;
		if (got == "bus")
			EXPECT_FALSE(bfn->get(PCI_BRIDGE_CONTROL, 2) & PCI_BRIDGE_CTL_BUS_RESET) << "released again";
		// One delay going into D3hot and one coming out: 2 x (10 + 1) = 22 ticks.
		if (got == "pm")
			EXPECT_EQ(clock.slept(), 22u) << "a D3 delay each way";
	}

	make(PM);
	dev->power_state = PCI_D3HOT;
	EXPECT_EQ(__pci_reset_function(dev), -EINVAL) << "the D3hot cycle starts from D0";
}

TEST_F(reset, flr_waits_for_pending_transactions_then_proceeds)
{
	make(FLR);
	// Nothing in the model clears this bit, so each wait runs to its end.
	fn->set(exp + PCI_EXP_DEVSTA, 2, PCI_EXP_DEVSTA_TRPND);
	tick_clock clock;
	EXPECT_EQ(__pci_reset_function(dev), 0);
	// Three growing waits of 100, 200 and 400 ms, then 100 ms after the reset, each with its extra
	// tick: 804 in all.
	EXPECT_EQ(clock.slept(), 101u + 201 + 401 + 101);
	EXPECT_TRUE(logged("transaction is not cleared; proceeding with reset anyway"));
	EXPECT_TRUE(wrote(exp + PCI_EXP_DEVCTL, PCI_EXP_DEVCTL_BCR_FLR));
}

TEST_F(reset, reset_function_restores_the_saved_command)
{
	make(FLR);
	pci_model_bar(fn, 0, 0x1000, 0);
	// The full reset saves the state first, and an Express function cannot be saved without these
	// buffers.
	pci_alloc_save_buffers(dev);
	fn->set(PCI_COMMAND, 2, PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER);
	fn->set(PCI_BASE_ADDRESS_0, 4, 0xa0000000);
	// The reset itself clears the function's registers.
	fn->on_write = [](pci_model_fn &f, int where, int, uint32_t val) {
		// DEVCTL is otherwise 0 here, so the reset write carries exactly this bit and can be
		// recognised by its value alone.
		if (val == PCI_EXP_DEVCTL_BCR_FLR) {
			f.set(PCI_COMMAND, 2, 0);
			f.set(PCI_BASE_ADDRESS_0, 4, 0);
		}
	};
	int exp_at = exp;
	uint16_t cmd_during = 0;
	// The pending-transaction check reads DEVSTA just before the reset, which makes that read a
	// good moment to sample the command register.
	fn->on_read = [&](pci_model_fn &f, int where, int) {
		if (where == exp_at + PCI_EXP_DEVSTA)
			cmd_during = (uint16_t)f.get(PCI_COMMAND, 2);
	};
	tick_clock clock;
	EXPECT_EQ(pci_reset_function(dev), 0);
	EXPECT_EQ(cmd_during, PCI_COMMAND_INTX_DISABLE) << "quiet while resetting";
	EXPECT_EQ(fn->get(PCI_COMMAND, 2), (uint32_t)(PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER));
	EXPECT_EQ(fn->get(PCI_BASE_ADDRESS_0, 4), 0xa0000000u);
}

} // namespace

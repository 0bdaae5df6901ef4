// Chip identification and the adapter initialisation, per chip, revision
// and bus, over the register model.
#include "fixture.h"

namespace {

constexpr u32 P0 = 0x22000;	// channel 0's port block

// Rows for refused chips stop after ok; aggregate initialisation zeroes the rest, and the loop
// does not compare those fields for them.
struct id_case {
	u16 device;
	u8 revision;
	int ok;
	u8 early, late, b0, c0;
	u8 channels, hcs, ports, gen, bus;
};

TEST(MvInit, IdentifiesChipsAndRevisions)
{
	// Each row lists device, revision, ok, the four stepping flags, then channels, controllers,
	// ports per controller, generation and bus type. For instance 0x7042 revision 3 must be
	// accepted with only the C0 flag set, 4 channels on one controller, generation 2 and bus type
	// 1.
	const id_case cases[] = {
		{ 0x5040, 0, 1, 1, 0, 0, 0, 4, 1, 4, 0, 2 },
		{ 0x5040, 1, 0 },
		{ 0x5040, 2, 0 },
		{ 0x5041, 3, 1, 0, 1, 0, 0, 4, 1, 4, 0, 2 },
		{ 0x5041, 7, 1, 0, 1, 0, 0, 4, 1, 4, 0, 2 },
		{ 0x5080, 0, 0 },
		{ 0x5080, 1, 1, 1, 0, 0, 0, 8, 2, 4, 0, 2 },
		{ 0x5080, 2, 0 },
		{ 0x5080, 3, 1, 0, 1, 0, 0, 8, 2, 4, 0, 2 },
		{ 0x5081, 0, 1, 1, 0, 0, 0, 8, 2, 4, 0, 2 },
		{ 0x5081, 1, 0 },
		{ 0x6041, 7, 1, 0, 0, 1, 0, 4, 1, 4, 1, 2 },
		{ 0x6041, 6, 0 },
		{ 0x6041, 9, 1, 0, 0, 0, 1, 4, 1, 4, 1, 2 },
		{ 0x6081, 7, 1, 0, 0, 1, 0, 8, 2, 4, 1, 2 },
		{ 0x6081, 8, 0 },
		{ 0x6081, 9, 1, 0, 0, 0, 1, 8, 2, 4, 1, 2 },
		{ 0x6081, 10, 1, 0, 0, 0, 1, 8, 2, 4, 1, 2 },
		{ 0x6081, 0, 0 },
		{ 0x6042, 1, 0 },
		{ 0x6042, 2, 1, 0, 0, 0, 1, 4, 1, 4, 2, 2 },
		{ 0x7042, 0, 0 },
		{ 0x7042, 3, 1, 0, 0, 0, 1, 4, 1, 4, 2, 1 },
		{ 0x5182, 0, 1, 0, 0, 0, 1, 2, 1, 2, 2, 0 },
		{ 0x5182, 255, 1, 0, 0, 0, 1, 2, 1, 2, 2, 0 },
		{ 0x6040, 9, 0 },
		{ 0x11ab, 0, 0 },
	};
	for (const id_case &c : cases) {
		// A new model per row, so the write total of a refused chip counts this one call alone.
		mv_fixture f(c.device, c.revision);
		int r = mv_adapter_init(f.a);
		SCOPED_TRACE(testing::Message() << std::hex << c.device << " rev " << std::dec << (int)c.revision);
		// A wrong verdict ends the test here, since the fields compared below mean nothing without
		// it.
		ASSERT_EQ(r, c.ok);
		if (!c.ok) {
			// A refused chip is left untouched.
			EXPECT_EQ(f.writes_total(), 0u);
			continue;
		}
		EXPECT_EQ(f.a->gen1_early, c.early);
		EXPECT_EQ(f.a->gen1_late, c.late);
		EXPECT_EQ(f.a->gen2_b0, c.b0);
		EXPECT_EQ(f.a->gen2_c0, c.c0);
		EXPECT_EQ(f.a->channel_count, c.channels);
		EXPECT_EQ(f.a->hc_count, c.hcs);
		EXPECT_EQ(f.a->ports_per_hc, c.ports);
		EXPECT_EQ(f.a->generation, c.gen);
		EXPECT_EQ(f.a->bus_type, c.bus);
	}
}

TEST(MvInit, RefusesWithoutAdapterOrEventCallback)
{
	EXPECT_EQ(mv_adapter_init(nullptr), 0);
	mv_fixture f(0x6081, 9);
	f.a->event = nullptr;
	EXPECT_EQ(mv_adapter_init(f.a), 0);
	// The log holds reads as well as writes, so the refusal has to come before the first register
	// access of either kind.
	EXPECT_EQ(f.m->log_count, 0u);
}

// A PCI-X 88SX6081: the whole sequence's visible results.
TEST(MvInit, SecondGenerationOnPci)
{
	mv_fixture f(0x6081, 9);
	// The mode is set ahead of power_on and initialisation, so that the register already shows
	// PCI-X when the driver looks at it.
	f.m->pci_mode = 0x00A50010;	// PCI-X
	mv_sata_model_power_on(f.m);
	ASSERT_EQ(mv_adapter_init(f.a), 1);
	mv_sata_model *m = f.m;

	EXPECT_EQ(f.a->main_mask, MV_MAIN_MASK_DEFAULT_PCI);
	EXPECT_EQ(f.a->irq_masked, 1u);
	EXPECT_EQ(f.a->irq_scheme, 0u);
	EXPECT_EQ(f.reg(MV_MAIN_MASK), 0u);	// nothing unmasked until the manager runs
	// The result is an index into the whole log, so 0 means that no read precedes this write
	// either.
	EXPECT_EQ(mv_sata_model_find_access(m, 1, MV_MAIN_MASK, 0), 0);	// the first write
	for (u32 c = 0; c < 8; c++) {
		EXPECT_EQ(f.a->second_rate_allowed[c], 2u);
		EXPECT_EQ(f.a->power_state[c], 1u);
		EXPECT_EQ(f.a->link_configured[c], 0u);
		EXPECT_EQ(f.reg(mv_channel_base(c) + MV_EDMA_ERR_MASK), MV_EDMA_ERR_MASK_G12);
		EXPECT_EQ(mv_sata_model_last_write(m, mv_channel_base(c) + MV_SERROR), 0xFFFFFFFFu);
		EXPECT_EQ(mv_sata_model_writes(m, mv_channel_base(c) + MV_FIS_IRQ_CAUSE), 0u);	// generation 2 only
	}

	// Global reset: stop the master, reset, release, in that order.
	EXPECT_EQ(m->global_resets, 1u);
	// Each search starts one past the previous hit, so stop, set and clr are the first three
	// writes to this register in the order they were made. The second must still carry the stop
	// bit along with the reset bit, and the third must drop both.
	int stop = mv_sata_model_find_access(m, 1, MV_PCI_MAIN_CMD_STS, 0);
	ASSERT_GE(stop, 0);
	EXPECT_EQ(m->log[stop].value, MV_PCI_STOP_MASTER);
	int set = mv_sata_model_find_access(m, 1, MV_PCI_MAIN_CMD_STS, stop + 1);
	EXPECT_EQ(m->log[set].value & (MV_PCI_GLOBAL_RESET | MV_PCI_STOP_MASTER), MV_PCI_GLOBAL_RESET | MV_PCI_STOP_MASTER);
	int clr = mv_sata_model_find_access(m, 1, MV_PCI_MAIN_CMD_STS, set + 1);
	EXPECT_EQ(m->log[clr].value & (MV_PCI_GLOBAL_RESET | MV_PCI_STOP_MASTER), 0u);

	// Bus and PCI set-up.
	EXPECT_EQ(f.reg(MV_BUS_SETTING), MV_BUS_SETTING_VALUE);
	EXPECT_EQ(mv_sata_model_find_access(m, 1, MV_GPIO_PORT_CTRL, 0) >= 0, true);
	// The register takes more than one value: the first write keeps the low two bits of the
	// model's gpio field and adds 0x60, while MV_GPIO_VALUE is what remains once initialisation is
	// done.
	int g = mv_sata_model_find_access(m, 1, MV_GPIO_PORT_CTRL, 0);
	EXPECT_EQ(m->log[g].value, (m->gpio & 3) | 0x60);
	EXPECT_EQ(f.reg(MV_GPIO_PORT_CTRL), MV_GPIO_VALUE);
	EXPECT_EQ(f.reg(MV_PCI_MODE), 0x00A50010u & MV_PCI_MODE_CLEAR);
	EXPECT_EQ(f.reg(MV_CROSSBAR_TIMEOUT), MV_CROSSBAR_TIMEOUT_VALUE);
	for (u32 r : { MV_PCI_DISC_TIMER, MV_PCI_MSI_TRIGGER, MV_PCI_IRQ_CAUSE, MV_PCI_ERR_ADDR_LOW, MV_PCI_ERR_ADDR_HIGH,
		       MV_PCI_ERR_ATTR, MV_PCI_ERR_COMMAND })
		EXPECT_EQ(mv_sata_model_writes(m, r), 1u) << std::hex << r;
	// SERR and PCI masks: 0 during set-up, then the record's values.
	EXPECT_EQ(mv_sata_model_writes(m, MV_PCI_SERR_MASK), 2u);
	EXPECT_EQ(f.reg(MV_PCI_SERR_MASK), MV_DEFAULT_PCI_SERR_MASK);
	EXPECT_EQ(f.reg(MV_PCI_IRQ_MASK), MV_DEFAULT_PCI_IRQ_MASK);
	// PCI-X on a C0 chip: bits 31 and 9:5 go, bit 4 stays.
	EXPECT_EQ(f.a->pci_command, MV_DEFAULT_PCI_COMMAND & ~0x800003E0u);
	// The record's copy and the register have to agree, as the command is computed once and kept
	// in both.
	EXPECT_EQ(f.reg(MV_PCI_COMMAND), f.a->pci_command);
	EXPECT_EQ(mv_sata_model_writes(m, MV_PCIE_IRQ_MASK), 0u);

	for (u32 h = 0; h < 2; h++) {
		EXPECT_EQ(f.reg(mv_hc_base(h) + MV_HC_COAL_COUNT), 4u);
		EXPECT_EQ(f.reg(mv_hc_base(h) + MV_HC_COAL_TIME), 7500u);
	}
	EXPECT_EQ(mv_fix_reset_count, 0u);	// generation 0 only
	EXPECT_EQ(mv_fix_events, 0u);
}

// Bits 5:4 of the mode register pick the case: the rows with 0x10, 0x20 or 0x30 there get the
// PCI-X treatment, those with 0 the conventional one. From 0x0107E371 the masks leave 0x0107E011
// for C0 on PCI-X, 0x0107E001 when bit 4 goes too, and 0x0107E341 for generation 0 on conventional
// PCI.
TEST(MvInit, PciCommandByBusAndRevision)
{
	const struct {
		u16 device;
		u8 revision;
		u32 pci_mode;
		u32 command;
	} cases[] = {
		{ 0x6081, 9, 0x10, 0x0107E371 & ~0x800003E0u },
		{ 0x6081, 7, 0x20, 0x0107E371 & ~0x800003F0u },	// B0 loses bit 4 too
		{ 0x5080, 3, 0x30, 0x0107E371 & ~0x800003F0u },
		{ 0x6042, 2, 0x10, 0x0107E371 & ~0x800003E0u },
		{ 0x6081, 9, 0x00, 0x0107E371 },
		{ 0x6081, 7, 0x00, 0x0107E371 },
		{ 0x5081, 0, 0x00, 0x0107E371 & ~0x30u },	// conventional PCI, generation 0
		{ 0x5041, 3, 0x00, 0x0107E371 & ~0x30u },
	};
	for (auto &c : cases) {
		mv_fixture f(c.device, c.revision);
		// The upper half is the same in every row, so a differing command can only come from the
		// chip or from the mode bits under test.
		f.m->pci_mode = 0x00A50000 | c.pci_mode;
		mv_sata_model_power_on(f.m);
		ASSERT_EQ(mv_adapter_init(f.a), 1);
		EXPECT_EQ(f.a->pci_command, c.command) << std::hex << c.device << " " << c.pci_mode;
		EXPECT_EQ(f.reg(MV_PCI_COMMAND), c.command);
	}
}

TEST(MvInit, PhyParametersReadAtInitialisation)
{
	// Generation 0: the port's PHY mode register.
	{
		// No model field is set here, so 5 and 2 are what the model's port PHY register holds by
		// itself.
		mv_fixture f(0x5080, 3);
		ASSERT_EQ(mv_adapter_init(f.a), 1);
		for (u32 c = 0; c < 8; c++) {
			EXPECT_EQ(f.a->phy_amplitude[c], 5);
			EXPECT_EQ(f.a->phy_preemphasis[c], 2);
		}
	}
	// Generations 1 and 2 with the reset configuration's bit 0: PHY mode 2,
	// EDMA disabled before the read.
	{
		mv_fixture f(0x6042, 2);
		// Amplitude sits in bits 10:8 and pre-emphasis in bits 7:5, so this 0x6A0 must come back
		// as 6 and 5.
		f.m->phy_mode2 = (6u << 8) | (5u << 5);
		mv_sata_model_power_on(f.m);
		ASSERT_EQ(mv_adapter_init(f.a), 1);
		EXPECT_EQ(f.a->phy_amplitude[3], 6);
		EXPECT_EQ(f.a->phy_preemphasis[3], 5);
		// Both searches start at the top of the log, so the first EDMA command write is compared
		// with the first PHY read. A read that never took place gives a negative index and fails
		// the comparison as well.
		int dis = mv_sata_model_find_access(f.m, 1, mv_channel_base(3) + MV_EDMA_CMD, 0);
		int rd = mv_sata_model_find_access(f.m, 0, mv_channel_base(3) + MV_PHY_MODE2, 0);
		ASSERT_GE(dis, 0);
		EXPECT_EQ(f.m->log[dis].value, MV_EDMA_CMD_DISABLE);
		EXPECT_LT(dis, rd);
	}
	// Without it, and on the integrated controller: 7 and 1, nothing read.
	for (u16 dev : { 0x6081, 0x5182 }) {
		mv_fixture f(dev, dev == 0x5182 ? 0 : 9);
		// The integrated controller gets bit 0 set on purpose: it must use the fixed values
		// despite the bit, whereas the 6081 uses them because the bit is clear.
		f.m->reset_config = dev == 0x5182 ? 1 : 0;
		mv_sata_model_power_on(f.m);
		ASSERT_EQ(mv_adapter_init(f.a), 1);
		for (u32 c = 0; c < f.a->channel_count; c++) {
			EXPECT_EQ(f.a->phy_amplitude[c], 7);
			EXPECT_EQ(f.a->phy_preemphasis[c], 1);
			// A negative index means the log has no such read.
			EXPECT_LT(mv_sata_model_find_access(f.m, 0, mv_channel_base(c) + MV_PHY_MODE2, 0), 0);
		}
	}
}

TEST(MvInit, MasterEmptyPollGivesUpAfterAThousand)
{
	mv_fixture f(0x6081, 9);
	f.m->master_never_empty = 1;
	// The model's clock is one global shared by all models, so elapsed time is taken as a
	// difference and t0 is sampled again for the second chip.
	u64 t0 = mv_sata_model_now_us;
	ASSERT_EQ(mv_adapter_init(f.a), 1);
	// Running out of polls does not abandon the sequence: the reset is still issued and
	// initialisation still succeeds.
	EXPECT_EQ(f.m->global_resets, 1u);
	// 1000 polls 1 us apart, and the two 5 us waits.
	EXPECT_EQ(mv_sata_model_now_us - t0, 1000u + 10u);

	mv_fixture g(0x6081, 9);
	g.m->master_empty_after = 3;
	t0 = mv_sata_model_now_us;
	ASSERT_EQ(mv_adapter_init(g.a), 1);
	// The stop write's read-back is the first of the three: two polls wait.
	EXPECT_EQ(mv_sata_model_now_us - t0, 2u + 10u);
}

TEST(MvInit, FirstGenerationResetsEveryPort)
{
	mv_fixture f(0x5080, 3);	// gen1_late
	// With all bits set beforehand, the expected 0x1F1F1F1F below shows that bits 7:5 of each byte
	// are cleared.
	f.m->hc_config = 0xFFFFFFFF;
	mv_sata_model_power_on(f.m);
	// Set after the fixture is built, because its constructor zeroes this mask. Channels 0 and 5
	// then report a link and the other six do not.
	mv_fix_connected = (1u << 0) | (1u << 5);
	ASSERT_EQ(mv_adapter_init(f.a), 1);
	mv_sata_model *m = f.m;

	ASSERT_EQ(mv_fix_reset_count, 8u);
	for (u32 c = 0; c < 8; c++) {
		// Entry c has to be channel c, so the ports are reset once each and in ascending order.
		EXPECT_EQ(mv_fix_resets[c], c);
		u32 p = mv_channel_base(c);
		EXPECT_EQ(f.reg(p + MV_EDMA_CFG), MV_EDMA_CFG_G0_INIT);
		EXPECT_EQ(f.reg(p + MV_EDMA_IORDY_TIMEOUT), MV_EDMA_IORDY_VALUE);
		EXPECT_EQ(f.reg(p + MV_EDMA_CMD), 0u);
		// Covers the six registers from 0x010 to 0x024, each of which must be written exactly
		// once.
		for (u32 r = 0x010; r <= 0x024; r += 4)
			EXPECT_EQ(mv_sata_model_writes(m, p + r), 1u);
		EXPECT_EQ(mv_sata_model_writes(m, p + MV_EDMA_TEST_CTRL), 1u);
		EXPECT_EQ(f.reg(p + MV_EDMA_ERR_MASK), MV_EDMA_ERR_MASK_G0);
		EXPECT_EQ(mv_sata_model_writes(m, p + MV_SERROR), 0u);
	}
	for (u32 h = 0; h < 2; h++) {
		EXPECT_EQ(f.reg(mv_hc_base(h) + MV_HC_CONFIG), 0x1C1C1C1Cu | 0x03030303u);
		EXPECT_EQ(mv_sata_model_writes(m, mv_hc_base(h) + MV_HC_PHY_POWER), 1u);
	}
	EXPECT_EQ(m->global_resets, 0u);
	// Expansion-ROM bit 0 set early, cleared late.
	int on = mv_sata_model_find_access(m, 1, MV_PCI_EXP_ROM_CTRL, 0);
	// Searching from on + 1 finds the next write after the one that set the bit, so set and clear
	// cannot be the same access.
	int off = mv_sata_model_find_access(m, 1, MV_PCI_EXP_ROM_CTRL, on + 1);
	ASSERT_GE(off, 0);
	EXPECT_EQ(m->log[on].value & 1, 1u);
	EXPECT_EQ(m->log[off].value & 1, 0u);
	// GPIO: the value, then one bit per channel without a link.
	u32 gpio = MV_GPIO_VALUE;
	// Channels 1, 2, 3, 4, 6 and 7 have no link, so bits 9 to 12, 14 and 15 are added, which is
	// 0xDE00 on top of the base value.
	for (u32 c = 0; c < 8; c++)
		if (c != 0 && c != 5)
			gpio |= 1u << (8 + c);
	EXPECT_EQ(f.reg(MV_GPIO_PORT_CTRL), gpio);
	EXPECT_EQ(mv_sata_model_writes(m, MV_BUS_SETTING), 1u);

	// An early stepping writes the GPIO value alone.
	mv_fixture e(0x5081, 0);
	// Building this fixture cleared the connection mask, so no channel has a link. A late stepping
	// would add a bit for each of them; the plain value shows that an early one does not.
	ASSERT_EQ(mv_adapter_init(e.a), 1);
	EXPECT_EQ(e.reg(MV_GPIO_PORT_CTRL), MV_GPIO_VALUE);
}

TEST(MvInit, IntegratedControllerLeavesThePciUnitAlone)
{
	mv_fixture f(0x5182, 1);
	ASSERT_EQ(mv_adapter_init(f.a), 1);
	EXPECT_EQ(f.a->channel_count, 2);
	EXPECT_EQ(f.a->main_mask_reg, 0x20024u);
	EXPECT_EQ(f.a->main_cause_reg, 0x20020u);
	EXPECT_EQ(f.a->main_mask, 0x105u);
	// Walks the entire log, so a read of the PCI unit fails the test just as a write does.
	for (u32 i = 0; i < f.m->log_count; i++) {
		u32 off = f.m->log[i].offset;
		EXPECT_TRUE(off >= 0x18000 && off != MV_BUS_SETTING && off != MV_GPIO_PORT_CTRL)
			<< std::hex << off;
	}
	EXPECT_EQ(f.m->global_resets, 0u);
	// The record already caches 0x105, but the register stays 0 until interrupts are unmasked.
	EXPECT_EQ(f.reg(0x20024), 0u);
	EXPECT_EQ(f.reg(mv_hc_base(0) + MV_HC_COAL_COUNT), 4u);
	// Generation 2 clears the FIS interrupt cause of each channel.
	EXPECT_EQ(mv_sata_model_writes(f.m, P0 + MV_FIS_IRQ_CAUSE), 1u);
	// The chip has channels 0 and 1 only, so the loop over channels must stop before channel 2's
	// block.
	EXPECT_EQ(mv_sata_model_writes(f.m, mv_channel_base(2) + MV_FIS_IRQ_CAUSE), 0u);
}

TEST(MvInit, PciExpressSetUp)
{
	mv_fixture f(0x7042, 2);
	ASSERT_EQ(mv_adapter_init(f.a), 1);
	EXPECT_EQ(f.m->global_resets, 1u);
	EXPECT_EQ(mv_sata_model_writes(f.m, MV_PCIE_IRQ_CAUSE), 1u);
	// Both writes are counted but only the last value is pinned, by the next check.
	EXPECT_EQ(mv_sata_model_writes(f.m, MV_PCIE_IRQ_MASK), 2u);
	EXPECT_EQ(f.reg(MV_PCIE_IRQ_MASK), MV_PCIE_IRQ_MASK_VALUE);
	// These belong to the conventional PCI set-up that SecondGenerationOnPci expects; on PCI
	// Express none of them may be written, not even with zero.
	for (u32 r : { MV_PCI_COMMAND, MV_PCI_SERR_MASK, MV_PCI_MODE, MV_PCI_IRQ_MASK, MV_CROSSBAR_TIMEOUT })
		EXPECT_EQ(mv_sata_model_writes(f.m, r), 0u) << std::hex << r;
	EXPECT_EQ(f.reg(MV_GPIO_PORT_CTRL), MV_GPIO_VALUE);
	EXPECT_EQ(f.a->main_mask, MV_MAIN_MASK_DEFAULT_PCI);
	// As on PCI, the wanted mask is kept in the record while the chip itself stays masked.
	EXPECT_EQ(f.reg(MV_MAIN_MASK), 0u);
}

} // namespace

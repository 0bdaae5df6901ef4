// The register model's own rules, as the driver's tests rely on them.
#include "fixture.h"
#include <asm/iomap.h>

namespace {

// Turns a register offset into the address the driver would use, so that the accessors take the
// same route as in driver code.
u8 __iomem *at(mv_sata_model *m, u32 off) { return (u8 __iomem *)mv_sata_model_base(m) + off; }

TEST(MvModel, CausesClearByTheirOwnRules)
{
	mv_sata_model *m = mv_sata_model_create(MV_DEV_6081, 9);
	ASSERT_NE(m, nullptr);
	u32 hc1 = mv_hc_base(1) + MV_HC_IRQ_CAUSE;
	u32 err5 = mv_channel_base(5) + MV_EDMA_ERR_CAUSE;
	u32 serr5 = mv_channel_base(5) + MV_SERROR;
	// Each row gives the value before, the value written and the value read back. In the first,
	// 0x0F1F loses the bits written as 0, 0x0102, and leaves 0x0E1D. For SError the sense is
	// reversed: writing 0x04000002 over 0x04050002 removes exactly those bits and leaves
	// 0x00050000.
	struct {
		u32 off, before, written, after;
	} cases[] = {
		{ hc1, 0x0F1F, ~0x0102u, 0x0E1D },		// written 0 clears
		{ err5, 0x0000012C, 0xFFFFFFFB, 0x00000128 },
		{ MV_PCI_IRQ_CAUSE, 0x11, 0, 0 },
		{ MV_PCIE_IRQ_CAUSE, 0x11, 0x10, 0x10 },
		{ MV_ALL_PORTS_COAL_CAUSE, 3, 0, 0 },
		{ serr5, 0x04050002, 0x04000002, 0x00050000 },	// written 1 clears
		{ mv_channel_base(5) + MV_EDMA_CFG, 0x1F, 0x20, 0x20 },	// plain
	};
	for (auto &c : cases) {
		// The starting value is poked, since an ordinary write to a cause register goes through
		// its clearing rule and could not set any bits.
		mv_sata_model_poke(m, c.off, c.before);
		iowrite32(c.written, at(m, c.off));
		EXPECT_EQ(ioread32(at(m, c.off)), c.after) << std::hex << c.off;
	}
	mv_sata_model_destroy(m);
}

TEST(MvModel, MainCauseSummarisesTheChipAndDrivesTheLine)
{
	mv_sata_model *m = mv_sata_model_create(MV_DEV_6081, 9);
	EXPECT_EQ(ioread32(at(m, MV_MAIN_CAUSE)), 0u);
	// Channel 5: an unmasked EDMA error, a response done on HC 1 port 1.
	mv_sata_model_poke(m, mv_channel_base(5) + MV_EDMA_ERR_CAUSE, 0x4);
	// The cause alone does not show, because channel 5's error mask is still 0; it appears once
	// the mask bit is poked in below.
	EXPECT_EQ(ioread32(at(m, MV_MAIN_CAUSE)), 0u);
	mv_sata_model_poke(m, mv_channel_base(5) + MV_EDMA_ERR_MASK, 0x4);
	// Channel 5 is port 1 of controller 1, hence bit 1 of that controller's cause.
	mv_sata_model_poke(m, mv_hc_base(1) + MV_HC_IRQ_CAUSE, 0x2 | MV_HC_IRQ_COAL_DONE);
	mv_sata_model_poke(m, MV_PCI_IRQ_CAUSE, 1);
	mv_sata_model_poke(m, MV_PCI_IRQ_MASK, 1);
	u32 want = mv_main_err_bit(5) | mv_main_done_bit(5) | MV_MAIN_COAL_HC1 | MV_MAIN_PCI_ERROR;
	EXPECT_EQ(ioread32(at(m, MV_MAIN_CAUSE)), want);
	iowrite32(0xFFFFFFFF, at(m, MV_MAIN_CAUSE));	// read-only
	EXPECT_EQ(ioread32(at(m, MV_MAIN_CAUSE)), want);
	// All these causes are pending, yet the main mask is still 0, so the line stays low. One bit
	// present in both cause and mask is enough to raise it.
	EXPECT_FALSE(mv_sata_model_irq(m));
	iowrite32(MV_MAIN_COAL_HC1, at(m, MV_MAIN_MASK));
	EXPECT_TRUE(mv_sata_model_irq(m));
	mv_sata_model_destroy(m);

	// The SoC's main registers sit in its HC block.
	m = mv_sata_model_create(MV_DEV_5182, 0);
	// Bit 8, not one of the low bits used above, also has to reach channel 0's done bit.
	mv_sata_model_poke(m, mv_hc_base(0) + MV_HC_IRQ_CAUSE, 1u << 8);
	EXPECT_EQ(ioread32(at(m, MV_MAIN_CAUSE_REG_SOC)), mv_main_done_bit(0));
	iowrite32(mv_main_done_bit(0), at(m, MV_MAIN_MASK_REG_SOC));
	EXPECT_TRUE(mv_sata_model_irq(m));
	mv_sata_model_destroy(m);
}

TEST(MvModel, MasterStopGlobalResetAndEdmaCommand)
{
	mv_sata_model *m = mv_sata_model_create(MV_DEV_6042, 2);
	// Two status reads after the stop must still show a busy master; the third shows it empty. The
	// poll-timing test of the initialisation counts on this.
	m->master_empty_after = 2;
	u32 cfg0 = mv_channel_base(0) + MV_EDMA_CFG;
	// Both registers get values of their own before the reset, to tell the part that is reloaded
	// from the part that survives.
	iowrite32(0x1234, at(m, cfg0));
	iowrite32(0x77, at(m, MV_PCI_COMMAND));
	iowrite32(MV_PCI_STOP_MASTER, at(m, MV_PCI_MAIN_CMD_STS));
	EXPECT_EQ(ioread32(at(m, MV_PCI_MAIN_CMD_STS)) & MV_PCI_MASTER_EMPTY, 0u);
	EXPECT_EQ(ioread32(at(m, MV_PCI_MAIN_CMD_STS)) & MV_PCI_MASTER_EMPTY, 0u);
	EXPECT_NE(ioread32(at(m, MV_PCI_MAIN_CMD_STS)) & MV_PCI_MASTER_EMPTY, 0u);
	iowrite32(MV_PCI_STOP_MASTER | MV_PCI_GLOBAL_RESET, at(m, MV_PCI_MAIN_CMD_STS));
	EXPECT_EQ(m->global_resets, 1u);
	EXPECT_EQ(ioread32(at(m, cfg0)), m->edma_cfg);		// the chip's blocks come back
	EXPECT_EQ(ioread32(at(m, MV_PCI_COMMAND)), 0x77u);	// the PCI unit does not

	u32 cmd = mv_channel_base(2) + MV_EDMA_CMD;
	iowrite32(MV_EDMA_CMD_ENABLE, at(m, cmd));
	EXPECT_EQ(ioread32(at(m, cmd)), MV_EDMA_CMD_ENABLE);
	iowrite32(MV_EDMA_CMD_DISABLE, at(m, cmd));
	EXPECT_EQ(ioread32(at(m, cmd)), 0u);
	// One bit per channel: with bit 2 set, channel 2 ignores the disable command and keeps reading
	// as enabled.
	m->edma_stuck = 1u << 2;
	iowrite32(MV_EDMA_CMD_ENABLE, at(m, cmd));
	iowrite32(MV_EDMA_CMD_DISABLE, at(m, cmd));
	EXPECT_EQ(ioread32(at(m, cmd)), MV_EDMA_CMD_ENABLE);
	// The ATA reset bit stays readable after the write, and the reset is counted for this channel.
	iowrite32(MV_EDMA_CMD_ATA_RESET, at(m, cmd));
	EXPECT_EQ(ioread32(at(m, cmd)) & MV_EDMA_CMD_ATA_RESET, MV_EDMA_CMD_ATA_RESET);
	EXPECT_EQ(m->channel_resets[2], 1u);
	mv_sata_model_destroy(m);
}

TEST(MvModel, RoutesByWindowAndLogsInOrder)
{
	mv_sata_model *a = mv_sata_model_create(MV_DEV_6041, 9);
	mv_sata_model *b = mv_sata_model_create(MV_DEV_5080, 1);
	iowrite32(1, at(a, MV_PCI_COMMAND));
	iowrite32(2, at(b, MV_PCI_COMMAND));
	iowrite16(0xBEEF, at(b, mv_channel_base(0) + MV_ATA_DATA));
	EXPECT_EQ(mv_sata_model_peek(a, MV_PCI_COMMAND), 1u);
	EXPECT_EQ(mv_sata_model_peek(b, MV_PCI_COMMAND), 2u);
	EXPECT_EQ(ioread16(at(b, mv_channel_base(0) + MV_ATA_DATA)), 0xBEEFu);
	// The log of b holds its two writes and one read. Neither the access to a nor the peeks above
	// are in it.
	EXPECT_EQ(b->log_count, 3u);
	EXPECT_EQ(mv_sata_model_find_access(b, 1, MV_PCI_COMMAND, 0), 0);
	EXPECT_EQ(mv_sata_model_find_access(b, 0, mv_channel_base(0) + MV_ATA_DATA, 0), 2);
	// Memory outside every window goes to the real accessors.
	u32 plain = 0;
	iowrite32(0x11223344, &plain);
	EXPECT_EQ(ioread32(&plain), 0x11223344u);
	mv_sata_model_destroy(a);
	mv_sata_model_destroy(b);
}

// Written by note_after, so a test can tell whether the hook ran and what it saw.
u32 seen_after;

// Returning 1 supplies the value in place of the model's own; 0 lets the read go on to the base
// rule.
int answer_sstatus(mv_sata_model *m, u32 off, unsigned, u32 *v)
{
	if (off != mv_sata_model_sstatus(m, 1))
		return 0;
	*v = 0x123;
	return 1;
}

// A nonzero answer claims the write, so the base neither stores it nor calls the after hook.
int swallow_scontrol(mv_sata_model *m, u32 off, unsigned, u32)
{
	return off == mv_sata_model_scontrol(m, 1);
}

// Peeks at the register instead of using the written value, which shows what the base rule made of
// it.
void note_after(mv_sata_model *m, u32 off, unsigned, u32)
{
	seen_after = mv_sata_model_peek(m, off);
}

TEST(MvModel, HooksComeBeforeAndAfterTheBase)
{
	mv_sata_model *m = mv_sata_model_create(MV_DEV_5080, 3);
	// The first three slots are the read hook, the write hook and the after-write hook.
	m->hooks[MV_SATA_MODEL_HOOK_LINK] = { answer_sstatus, swallow_scontrol, note_after, nullptr, nullptr, nullptr };
	EXPECT_EQ(mv_sata_model_sstatus(m, 1), 0x20200u);	// generation 0: inside the HC
	EXPECT_EQ(ioread32(at(m, 0x20200)), 0x123u);
	EXPECT_EQ(ioread32(at(m, 0x20300)), 0u);
	iowrite32(0x301, at(m, 0x20208));	// swallowed: not stored, no after call
	EXPECT_EQ(mv_sata_model_peek(m, 0x20208), 0u);
	// Seeded with a nonzero value, so the 0 expected below proves that the hook was called.
	seen_after = 7;
	iowrite32(0xFF, at(m, mv_hc_base(0) + MV_HC_IRQ_CAUSE));
	EXPECT_EQ(seen_after, 0u);	// after the base rule: 0 & 0xFF
	// Two reads and two writes: accesses that a hook answers or swallows are logged too, while
	// peeks are not.
	EXPECT_EQ(m->log_count, 4u);
	mv_sata_model_destroy(m);
}

} // namespace

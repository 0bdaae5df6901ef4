// The adapter-wide operations after initialisation: interrupt masking,
// coalescing, PHY parameters and settings, PHY shutdown and power-up.
#include "fixture.h"

namespace {

TEST(MvOps, MaskUnmaskAndPendingCheck)
{
	mv_fixture f(0x6081, 9);
	ASSERT_EQ(f.init(), 1);
	EXPECT_EQ(mv_adapter_unmask_interrupts(f.a), 1);
	EXPECT_EQ(f.a->irq_masked, 0u);
	EXPECT_EQ(f.reg(MV_MAIN_MASK), MV_MAIN_MASK_DEFAULT_PCI);

	// A cause outside the cached mask is not ours; one inside masks the chip
	// and leaves the record alone.
	f.m->main_cause_extra = 1u << 1;	// channel 0's done bit, not wanted
	EXPECT_EQ(mv_adapter_check_pending_interrupt(f.a), 0);
	EXPECT_EQ(f.reg(MV_MAIN_MASK), MV_MAIN_MASK_DEFAULT_PCI);
	f.m->main_cause_extra = MV_MAIN_PCI_ERROR;
	EXPECT_EQ(mv_adapter_check_pending_interrupt(f.a), 1);
	// The check writes 0 to the chip's mask but leaves both the cached mask and irq_masked as they
	// were, so a later unmask can restore the same value.
	EXPECT_EQ(f.reg(MV_MAIN_MASK), 0u);
	EXPECT_EQ(f.a->main_mask, MV_MAIN_MASK_DEFAULT_PCI);
	EXPECT_EQ(f.a->irq_masked, 0u);

	// Needed because the check above left the register at 0; from here the explicit mask call has
	// something to turn off.
	mv_adapter_unmask_interrupts(f.a);
	EXPECT_EQ(mv_adapter_mask_interrupts(f.a), 1);
	EXPECT_EQ(f.a->irq_masked, 1u);
	EXPECT_EQ(f.reg(MV_MAIN_MASK), 0u);
	EXPECT_EQ(mv_adapter_mask_interrupts(nullptr), 0);
	EXPECT_EQ(mv_adapter_unmask_interrupts(nullptr), 0);
	EXPECT_EQ(mv_adapter_check_pending_interrupt(nullptr), 0);

	// The integrated controller's mask lives elsewhere.
	mv_fixture s(0x5182, 0);
	ASSERT_EQ(s.init(), 1);
	mv_adapter_unmask_interrupts(s.a);
	// The unmask has to go through the register offset kept in the record. The usual mask offset
	// must see no write at all on this chip.
	EXPECT_EQ(s.reg(0x20024), 0x105u);
	EXPECT_EQ(mv_sata_model_writes(s.m, MV_MAIN_MASK), 0u);
}

TEST(MvOps, ChannelDoneMaskFollowsTheMaskedFlag)
{
	mv_fixture f(0x6081, 9);
	ASSERT_EQ(f.init(), 1);
	// The default mask has neither done bit, so both are added first to give the calls something
	// to clear. Channel 1's is bit 3 and channel 5's is bit 12.
	f.a->main_mask |= mv_main_done_bit(1) | mv_main_done_bit(5);
	// Held masked: only the record changes.
	EXPECT_EQ(mv_adapter_mask_channel_done(f.a, 5), 1);
	EXPECT_EQ(f.a->main_mask & (1u << 12), 0u);
	EXPECT_EQ(f.a->main_mask & (1u << 3), 1u << 3);
	EXPECT_EQ(mv_sata_model_writes(f.m, MV_MAIN_MASK), 0u);
	// Unmasked: written and read back.
	mv_adapter_unmask_interrupts(f.a);
	// Drops the write made by the unmask, so the search below finds the one from
	// mask_channel_done.
	mv_sata_model_clear_log(f.m);
	EXPECT_EQ(mv_adapter_mask_channel_done(f.a, 1), 1);
	EXPECT_EQ(f.reg(MV_MAIN_MASK), MV_MAIN_MASK_DEFAULT_PCI);
	int w = mv_sata_model_find_access(f.m, 1, MV_MAIN_MASK, 0);
	// The read must be the very next log entry after the write, with nothing in between.
	EXPECT_EQ(mv_sata_model_find_access(f.m, 0, MV_MAIN_MASK, w + 1), w + 1);
	// The chip has channels 0 to 7, so 8 is the first one refused.
	EXPECT_EQ(mv_adapter_mask_channel_done(f.a, 8), 0);
}

TEST(MvOps, SchemeAndRegisterAccessArguments)
{
	mv_fixture f(0x6042, 2);
	ASSERT_EQ(f.init(), 1);
	EXPECT_EQ(mv_adapter_set_interrupt_scheme(f.a, 2), 1);
	EXPECT_EQ(f.a->irq_scheme, 2u);
	// Scheme 2 is the highest accepted, and a refused value must leave the stored one in place.
	EXPECT_EQ(mv_adapter_set_interrupt_scheme(f.a, 3), 0);
	EXPECT_EQ(f.a->irq_scheme, 2u);
	EXPECT_EQ(mv_adapter_set_interrupt_scheme(nullptr, 0), 0);
	mv_adapter_write_register(f.a, 0x1D04, 0x1234);
	EXPECT_EQ(mv_adapter_read_register(f.a, 0x1D04), 0x1234u);
	// Without an adapter the write is dropped and the read gives 0.
	mv_adapter_write_register(nullptr, 0x1D04, 1);
	EXPECT_EQ(mv_adapter_read_register(nullptr, 0x1D04), 0u);
	// Channels past the chip's count are refused by every per-channel call.
	for (u32 c : { 4u, 7u, 255u }) {
		EXPECT_EQ(mv_channel_set_phy_params(f.a, c, 1, 1), 0);
		EXPECT_EQ(mv_channel_phy_shutdown(f.a, c), 0);
		EXPECT_EQ(mv_channel_phy_powerup(f.a, c), 0);
		EXPECT_EQ(mv_channel_clear_errors(f.a, c), 0);
		EXPECT_EQ(mv_channel_apply_phy_settings(f.a, c), 0);
	}
	// The one write is the 0x1234 stored through mv_adapter_write_register above, so none of the
	// refused calls touched the chip.
	EXPECT_EQ(f.writes_total(), 1u);
	EXPECT_EQ(mv_channel_phy_shutdown(nullptr, 0), 0);
}

TEST(MvOps, CoalescingPerControllerAndForAll)
{
	// One controller on generation 1: its registers, per-controller bits on.
	{
		mv_fixture f(0x6081, 9);
		ASSERT_EQ(f.init(), 1);
		// Switched on beforehand so that choosing a single controller has to turn it off again;
		// the mask is then expected to equal the default.
		f.a->main_mask |= MV_MAIN_ALL_PORTS_COAL;
		mv_adapter_unmask_interrupts(f.a);
		EXPECT_EQ(mv_adapter_set_int_coalescing(f.a, 1, 9, 300), 1);
		EXPECT_EQ(f.reg(mv_hc_base(1) + MV_HC_COAL_COUNT), 9u);
		EXPECT_EQ(f.reg(mv_hc_base(1) + MV_HC_COAL_TIME), 300u);
		EXPECT_EQ(f.reg(mv_hc_base(0) + MV_HC_COAL_COUNT), 4u);
		EXPECT_EQ(f.a->coal_count[1], 9u);
		EXPECT_EQ(f.a->coal_time[1], 300u);
		EXPECT_EQ(f.a->main_mask, MV_MAIN_MASK_DEFAULT_PCI);
		EXPECT_EQ(f.reg(MV_MAIN_MASK), MV_MAIN_MASK_DEFAULT_PCI);

		// 255 on a PCI chip of generation 1: the all-ports thresholds, bit 21.
		EXPECT_EQ(mv_adapter_set_int_coalescing(f.a, 255, 16, 1000), 1);
		EXPECT_EQ(f.reg(MV_ALL_PORTS_COAL_COUNT), 16u);
		EXPECT_EQ(f.reg(MV_ALL_PORTS_COAL_TIME), 1000u);
		// The all-ports call leaves each controller's own registers alone: controller 0 still has
		// the 4 from initialisation, although the record now caches 16 for it.
		EXPECT_EQ(f.reg(mv_hc_base(0) + MV_HC_COAL_COUNT), 4u);
		EXPECT_EQ(f.a->coal_count[0], 16u);
		EXPECT_EQ(f.a->coal_time[1], 1000u);
		// Per-controller and all-ports coalescing exclude each other in the mask: both controller
		// bits go and the all-ports bit comes in.
		u32 want = (MV_MAIN_MASK_DEFAULT_PCI & ~(MV_MAIN_COAL_HC0 | MV_MAIN_COAL_HC1)) | MV_MAIN_ALL_PORTS_COAL;
		EXPECT_EQ(f.a->main_mask, want);
		EXPECT_EQ(f.reg(MV_MAIN_MASK), want);

		// Out of range: nothing written, nothing stored.
		mv_sata_model_clear_log(f.m);
		// 2 is the first controller the chip lacks, 254 lies next to the special 255, and 256
		// would turn into 0 if the argument were cut to eight bits.
		for (u32 hc : { 2u, 3u, 254u, 256u }) {
			EXPECT_EQ(mv_adapter_set_int_coalescing(f.a, hc, 1, 1), 0) << hc;
		}
		EXPECT_EQ(f.writes_total(), 0u);
		EXPECT_EQ(f.a->coal_count[0], 16u);
		EXPECT_EQ(f.a->main_mask, want);
	}
	// Generation 0, all: every controller's registers, mask untouched; held
	// masked, the main mask is not written.
	{
		mv_fixture f(0x5080, 3);
		ASSERT_EQ(f.init(), 1);
		// The same 255 has no all-ports registers to use here, so it becomes a loop over the
		// controllers.
		EXPECT_EQ(mv_adapter_set_int_coalescing(f.a, 255, 2, 50), 1);
		for (u32 h = 0; h < 2; h++) {
			EXPECT_EQ(f.reg(mv_hc_base(h) + MV_HC_COAL_COUNT), 2u);
			EXPECT_EQ(f.reg(mv_hc_base(h) + MV_HC_COAL_TIME), 50u);
		}
		EXPECT_EQ(mv_sata_model_writes(f.m, MV_ALL_PORTS_COAL_COUNT), 0u);
		EXPECT_EQ(f.a->main_mask, MV_MAIN_MASK_DEFAULT_PCI);
		EXPECT_EQ(mv_sata_model_writes(f.m, MV_MAIN_MASK), 0u);
	}
	// The integrated controller, all: its one controller's registers; and a
	// second controller it does not have is refused.
	{
		mv_fixture f(0x5182, 0);
		ASSERT_EQ(f.init(), 1);
		EXPECT_EQ(mv_adapter_set_int_coalescing(f.a, 255, 3, 60), 1);
		EXPECT_EQ(f.reg(mv_hc_base(0) + MV_HC_COAL_COUNT), 3u);
		EXPECT_EQ(mv_sata_model_writes(f.m, MV_ALL_PORTS_COAL_COUNT), 0u);
		// The loop must stop at the controller count, as this chip has no second controller block.
		EXPECT_EQ(mv_sata_model_writes(f.m, mv_hc_base(1) + MV_HC_COAL_COUNT), 0u);
		EXPECT_EQ(mv_adapter_set_int_coalescing(f.a, 1, 3, 60), 0);
		EXPECT_EQ(mv_sata_model_writes(f.m, mv_hc_base(1) + MV_HC_COAL_COUNT), 0u);
	}
}

// Amplitude goes up to 7 on all three chips tried. Pre-emphasis stops at 3 on generation 0, where
// its field has two bits, and at 7 on the later ones. Zero is a valid amplitude, as the last row
// shows.
TEST(MvOps, PhyParameterRanges)
{
	const struct {
		u16 device;
		u8 revision;
		u8 amplitude, preemphasis;
		int ok;
	} cases[] = {
		{ 0x5080, 3, 7, 3, 1 }, { 0x5080, 3, 8, 0, 0 }, { 0x5080, 3, 0, 4, 0 },
		{ 0x6081, 9, 7, 7, 1 }, { 0x6081, 9, 8, 1, 0 }, { 0x6081, 9, 1, 8, 0 },
		{ 0x6042, 2, 0, 4, 1 },
	};
	for (auto &c : cases) {
		mv_fixture f(c.device, c.revision);
		ASSERT_EQ(f.init(), 1);
		// Kept from initialisation, so a refused call can be shown to leave the record unchanged.
		u8 amp = f.a->phy_amplitude[2], pre = f.a->phy_preemphasis[2];
		EXPECT_EQ(mv_channel_set_phy_params(f.a, 2, c.amplitude, c.preemphasis), c.ok);
		if (c.ok) {
			EXPECT_EQ(f.a->phy_amplitude[2], c.amplitude);
			EXPECT_EQ(f.a->phy_preemphasis[2], c.preemphasis);
		} else {
			EXPECT_EQ(f.writes_total(), 0u);
			EXPECT_EQ(f.a->phy_amplitude[2], amp);
			EXPECT_EQ(f.a->phy_preemphasis[2], pre);
		}
	}
}

TEST(MvOps, PhyParametersReachTheChipAtOnce)
{
	mv_fixture f(0x5081, 3);
	ASSERT_EQ(f.init(), 1);
	u32 g0 = mv_g0_port_base(6) + MV_G0_PHY_MODE;
	// Starting from all ones makes cleared bits visible as well as set ones.
	mv_sata_model_poke(f.m, g0, 0xFFFFFFFF);
	ASSERT_EQ(mv_channel_set_phy_params(f.a, 6, 2, 1), 1);
	// Amplitude 2 goes to bits 7:5 and pre-emphasis 1 to bits 12:11. Clearing both fields leaves
	// 0xFFFFE71F, and adding 0x40 and 0x800 gives 0xFFFFEF5F, with the neighbouring bits intact.
	EXPECT_EQ(f.reg(g0), (0xFFFFFFFFu & ~0x18E0u) | 2u << 5 | 1u << 11);

	mv_fixture g(0x6041, 9);
	ASSERT_EQ(g.init(), 1);
	u32 m2 = mv_channel_base(3) + MV_PHY_MODE2;
	mv_sata_model_poke(g.m, m2, 0xFFFFFFFF);
	ASSERT_EQ(mv_channel_set_phy_params(g.a, 3, 3, 6), 1);
	// Later generations use bits 10:8 and 7:5 of PHY mode 2, and bit 16 is cleared along with
	// them. All ones thus become 0xFFFEF81F, then 0xFFFEFBDF once 0x300 and 0xC0 are added.
	EXPECT_EQ(g.reg(m2), (0xFFFFFFFFu & ~0x107E0u) | 3u << 8 | 6u << 5);
}

TEST(MvOps, PhySettingsPerGenerationAndRevision)
{
	// Generation 2 (C0): PHY mode 2 pulse, mode 3, mode 4, then mode 2.
	{
		mv_fixture f(0x6042, 2);
		ASSERT_EQ(f.init(), 1);
		u32 p = mv_channel_base(1);
		mv_sata_model_poke(f.m, p + MV_PHY_MODE2, 0xFFFFFFFF);
		mv_sata_model_poke(f.m, p + MV_PHY_MODE3, 0xFFFFFFFF);
		mv_sata_model_poke(f.m, p + MV_PHY_MODE4, 0xFFFFFFFF);
		// The record is changed directly, without the range-checking call, so nothing reaches the
		// chip before the settings are applied.
		f.a->phy_amplitude[1] = 5;
		f.a->phy_preemphasis[1] = 2;
		u64 t0 = mv_sata_model_now_us;
		ASSERT_EQ(mv_channel_apply_phy_settings(f.a, 1), 1);
		// The simulated clock moves only by the driver's waits, which must add up to 400 us over
		// the pulse.
		EXPECT_EQ(mv_sata_model_now_us - t0, 400u);
		int w = mv_sata_model_find_access(f.m, 1, p + MV_PHY_MODE2, 0);
		EXPECT_EQ(f.m->log[w].value, 0xFFFFFFFFu);
		// The second write ends the pulse by dropping bits 31 and 16, turning 0xFFFFFFFF into
		// 0x7FFEFFFF.
		w = mv_sata_model_find_access(f.m, 1, p + MV_PHY_MODE2, w + 1);
		EXPECT_EQ(f.m->log[w].value, 0x7FFEFFFFu);
		EXPECT_EQ(f.reg(p + MV_PHY_MODE3), 0xAAEFFFFFu);
		EXPECT_EQ(f.reg(p + MV_PHY_MODE4), 0xA21C0005u);
		// The final value keeps only the bits in 0x3CF00800 and adds 0x500 for amplitude 5, 0x40
		// for pre-emphasis 2 and the fixed 0x900F, giving 0x3CF09D4F.
		EXPECT_EQ(f.reg(p + MV_PHY_MODE2), (0x7FFEFFFFu & 0x3CF00800u) | 5u << 8 | 2u << 5 | 0x900Fu);
	}
	// Generation 1 B0: mode 3 saved across the mode 4 write.
	{
		mv_fixture f(0x6081, 7);
		ASSERT_EQ(f.init(), 1);
		u32 p = mv_channel_base(6);
		mv_sata_model_poke(f.m, p + MV_PHY_MODE2, 0);
		mv_sata_model_poke(f.m, p + MV_PHY_MODE3, 0);
		// Starts with 10 in the low two bits so that the expected 01 requires one bit to be
		// cleared and the other set.
		mv_sata_model_poke(f.m, p + MV_PHY_MODE4, 2);
		f.a->phy_amplitude[6] = 7;
		f.a->phy_preemphasis[6] = 7;
		ASSERT_EQ(mv_channel_apply_phy_settings(f.a, 6), 1);
		EXPECT_EQ(f.reg(p + MV_PHY_MODE4), 1u);
		EXPECT_EQ(mv_sata_model_writes(f.m, p + MV_PHY_MODE3), 2u);
		// From an all-zero register this shows the bits that get set: 29, 27, 25 and 23.
		EXPECT_EQ(f.reg(p + MV_PHY_MODE3), 0x2A800000u);
		int w4 = mv_sata_model_find_access(f.m, 1, p + MV_PHY_MODE4, 0);
		int w3 = mv_sata_model_find_access(f.m, 1, p + MV_PHY_MODE3, 0);
		// The first mode 3 write may fall on either side of mode 4, but the second must follow it;
		// that one puts back the saved value.
		EXPECT_GT(mv_sata_model_find_access(f.m, 1, p + MV_PHY_MODE3, w3 + 1), w4);
		// This is 0x7E0, without the 0x900F that the C0 chip above gets.
		EXPECT_EQ(f.reg(p + MV_PHY_MODE2), 7u << 8 | 7u << 5);
	}
	// Generation 1 before B0 is refused at identification, so every
	// generation-1 chip pulses; the 88F5182 also clears mode 3 bits 4:2.
	{
		mv_fixture f(0x5182, 0);
		ASSERT_EQ(f.init(), 1);
		u32 p = mv_channel_base(0);
		mv_sata_model_poke(f.m, p + MV_PHY_MODE3, 0xFFFFFFFF);
		ASSERT_EQ(mv_channel_apply_phy_settings(f.a, 0), 1);
		EXPECT_EQ(f.reg(p + MV_PHY_MODE3), 0xAAEFFFE3u);
	}
	// Generation 0 early stepping: PHY control bit 19, link training 01.
	{
		mv_fixture f(0x5080, 1);
		ASSERT_EQ(f.init(), 1);
		u32 g = mv_g0_port_base(4);
		// The low two bits start as 10 and must end as 01, so 0xFFFFFFFE becomes 0xFFFFFFFD with
		// the rest kept.
		mv_sata_model_poke(f.m, g + MV_G0_LTMODE, 0xFFFFFFFE);
		mv_sata_model_poke(f.m, g + MV_G0_PHY_MODE, 0);
		f.a->phy_amplitude[4] = 3;
		f.a->phy_preemphasis[4] = 3;
		ASSERT_EQ(mv_channel_apply_phy_settings(f.a, 4), 1);
		EXPECT_EQ(f.reg(g + MV_G0_PHY_CONTROL), 1u << 19);
		EXPECT_EQ(f.reg(g + MV_G0_LTMODE), 0xFFFFFFFDu);
		// Amplitude 3 gives 0x60 and pre-emphasis 3 gives 0x1800, together 0x1860.
		EXPECT_EQ(f.reg(g + MV_G0_PHY_MODE), 3u << 5 | 3u << 11);
	}
	// A late stepping leaves PHY control and link training alone.
	{
		mv_fixture f(0x5080, 3);
		ASSERT_EQ(f.init(), 1);
		ASSERT_EQ(mv_channel_apply_phy_settings(f.a, 4), 1);
		EXPECT_EQ(mv_sata_model_writes(f.m, mv_g0_port_base(4) + MV_G0_PHY_CONTROL), 0u);
		EXPECT_EQ(mv_sata_model_writes(f.m, mv_g0_port_base(4) + MV_G0_LTMODE), 0u);
	}
}

TEST(MvOps, ClearErrorsPerGeneration)
{
	// Each row gives the number of SError writes, the number of FIS cause writes and the error
	// mask expected: neither write on generation 0, SError alone on generation 1, both on
	// generation 2.
	const struct {
		u16 device;
		u8 revision;
		u32 serror_writes, fis_writes, mask;
	} cases[] = {
		{ 0x5041, 0, 0, 0, MV_EDMA_ERR_MASK_G0 },
		{ 0x6041, 9, 1, 0, MV_EDMA_ERR_MASK_G12 },
		{ 0x7042, 2, 1, 1, MV_EDMA_ERR_MASK_G12 },
	};
	for (auto &c : cases) {
		mv_fixture f(c.device, c.revision);
		ASSERT_EQ(f.init(), 1);
		u32 p = mv_channel_base(2);
		// Pokes are not logged as writes, so the counts below include only what the driver does.
		mv_sata_model_poke(f.m, p + MV_EDMA_ERR_CAUSE, 0xFFFF);
		mv_sata_model_poke(f.m, p + MV_SERROR, 0x04010000);
		ASSERT_EQ(mv_channel_clear_errors(f.a, 2), 1);
		EXPECT_EQ(mv_sata_model_writes(f.m, p + MV_SERROR), c.serror_writes);
		EXPECT_EQ(mv_sata_model_writes(f.m, p + MV_FIS_IRQ_CAUSE), c.fis_writes);
		EXPECT_EQ(f.reg(p + MV_EDMA_ERR_CAUSE), 0u);
		EXPECT_EQ(f.reg(p + MV_EDMA_ERR_MASK), c.mask);
		// On generation 0 nothing writes SError, so its poked value stays and there is no cleared
		// state to check.
		if (c.serror_writes) {
			EXPECT_EQ(f.reg(p + MV_SERROR), 0u);
		}
	}
}

TEST(MvOps, PhyShutdownAndPowerUp)
{
	// Generations 1 and 2: the interface configuration, then a channel reset.
	{
		mv_fixture f(0x6081, 9);
		ASSERT_EQ(f.init(), 1);
		u32 cfg = mv_channel_base(7) + MV_SATA_IF_CFG;
		mv_sata_model_poke(f.m, cfg, 0xFFFFFFFF);
		ASSERT_EQ(mv_channel_phy_shutdown(f.a, 7), 1);
		// From all ones, shutdown leaves 0x9B1FFF, with bit 9 set. Power-up then yields 0x9B1DFF,
		// which differs in that bit alone.
		EXPECT_EQ(f.reg(cfg), 0x9B1FFFu);
		// Shutdown by itself must not reset the channel; only the power-up adds the one reset
		// counted below.
		EXPECT_EQ(mv_fix_reset_count, 0u);
		ASSERT_EQ(mv_channel_phy_powerup(f.a, 7), 1);
		EXPECT_EQ(f.reg(cfg), 0x9B1DFFu);
		ASSERT_EQ(mv_fix_reset_count, 1u);
		EXPECT_EQ(mv_fix_resets[0], 7u);
	}
	// Generation 0: the controller's PHY power bit, then SControl DET 1
	// between two rounds of PHY settings.
	{
		mv_fixture f(0x5080, 3);
		ASSERT_EQ(f.init(), 1);
		// Initialising a generation 0 chip already resets every port, so the count starts over to
		// expose a reset made by shutdown or power-up.
		mv_fix_reset_count = 0;
		u32 pwr = mv_hc_base(1) + MV_HC_PHY_POWER;
		mv_sata_model_poke(f.m, pwr, 0x3);
		ASSERT_EQ(mv_channel_phy_shutdown(f.a, 6), 1);
		// Channel 6 is port 2 of controller 1, so its power bit is 24 + 2 = 26. The two low bits
		// poked before must survive.
		EXPECT_EQ(f.reg(pwr), 0x3u | 1u << 26);
		EXPECT_EQ(mv_sata_model_find_access(f.m, 0, pwr, 0) >= 0, true);
		u32 sctl = mv_g0_port_base(6) + MV_G0_SCONTROL;
		// DET starts at 4, so the 0x301 expected later shows that only the low four bits are
		// replaced, by 1.
		mv_sata_model_poke(f.m, sctl, 0x304);
		// Leaves only the power-up in the log, which the order checks below search from its start.
		mv_sata_model_clear_log(f.m);
		ASSERT_EQ(mv_channel_phy_powerup(f.a, 6), 1);
		EXPECT_EQ(f.reg(pwr), 0x3u);
		EXPECT_EQ(f.reg(sctl), 0x301u);
		u32 phy = mv_g0_port_base(6) + MV_G0_PHY_MODE;
		EXPECT_EQ(mv_sata_model_writes(f.m, phy), 2u);
		int first = mv_sata_model_find_access(f.m, 1, phy, 0);
		int power = mv_sata_model_find_access(f.m, 1, pwr, 0);
		int det = mv_sata_model_find_access(f.m, 1, sctl, 0);
		int second = mv_sata_model_find_access(f.m, 1, phy, first + 1);
		// Required order: settings, then power on, then the DET change, then the settings again.
		// An access missing from the chain gives a negative index and breaks one of these
		// comparisons.
		EXPECT_LT(first, power);
		EXPECT_LT(power, det);
		EXPECT_LT(det, second);
		EXPECT_EQ(mv_fix_reset_count, 0u);
	}
}

} // namespace

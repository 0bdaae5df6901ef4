// Channel and link resets, link detection, rate, interface power, PHY
// offline and the first generation's loopback, over the register model.
#include <gtest/gtest.h>
#include "fixture.h"

namespace {

// sstatus is the SATA status word: the middle digit is the negotiated rate, the last one 3 for a
// device with communication up. speed counts from 0, so 0x123 goes with 1 and 0x113 with 0.
struct rate_case {
	u16 chip;
	u8 rev;
	u32 max_rate;
	u32 sstatus;
	int speed;
};

TEST(mv_link, link_comes_up_at_the_lower_rate)
{
	static const rate_case cases[] = {
		{ MV_DEV_6081, 9, 2, 0x123, 1 },
		{ MV_DEV_6081, 9, 1, 0x113, 0 },
		{ MV_DEV_6042, 2, 2, 0x123, 1 },
		{ MV_DEV_5081, 0, 2, 0x113, 0 },	// first generation: one rate, speed always 0
	};
	for (const auto &k : cases) {
		link_fixture f(k.chip, k.rev);
		mv_sata_model_disk(f.m, 1, 1000)->ready_us = 0;
		f.link(1)->max_rate = k.max_rate;
		// The first generation is reset directly; the later ones go through the link
		// initialisation, which also leaves the mark the connection check needs.
		if (f.a->generation == MV_GEN0)
			mv_channel_link_reset(f.a, 1);
		else
			EXPECT_EQ(mv_channel_link_init(f.a, 1), 1);
		EXPECT_EQ(mv_sata_model_link_sstatus(f.m, 1), k.sstatus) << std::hex << k.chip;
		// Settling on the lower rate must not cost a second COMRESET.
		EXPECT_EQ(f.link(1)->comresets, 1u) << std::hex << k.chip;
		EXPECT_EQ(mv_channel_is_device_connected(f.a, 1), 1) << std::hex << k.chip;
		EXPECT_EQ(mv_channel_get_link_speed(f.a, 1), k.speed) << std::hex << k.chip;
	}
}

TEST(mv_link, channel_reset_pulses_and_restores_the_error_mask)
{
	for (u16 chip : { MV_DEV_5081, MV_DEV_6081 }) {
		link_fixture f(chip, chip == MV_DEV_5081 ? 0 : 9);
		u32 cmd = f.port_reg(3, MV_EDMA_CMD), mask = f.port_reg(3, MV_EDMA_ERR_MASK);
		// Counted from here, since setting up the fixture may already have reset the channel.
		u32 resets = f.m->channel_resets[3];
		clock_mark t;
		mv_channel_reset(f.a, 3);
		EXPECT_EQ(f.m->channel_resets[3], resets + 1) << std::hex << chip;
		int masked = mv_sata_model_find_access(f.m, 1, mask, 0);
		int on = mv_sata_model_find_access(f.m, 1, cmd, 0);
		ASSERT_GE(masked, 0);
		// The error mask has to be zero before the reset bit goes on, so the order in the log
		// matters, not just the presence of both writes.
		ASSERT_GT(on, masked);
		EXPECT_EQ(f.m->log[masked].value, 0u);
		EXPECT_EQ(f.m->log[on].value, (u32)MV_EDMA_CMD_ATA_RESET);
		// The last write drops the reset bit; without it the channel would be left in reset.
		EXPECT_EQ(mv_sata_model_last_write(f.m, cmd), 0u);
		EXPECT_EQ(f.reg(mask), chip == MV_DEV_5081 ? (u32)MV_EDMA_ERR_MASK_G0 : (u32)MV_EDMA_ERR_MASK_G12);
		// The first generation must take at least 1000 us longer than the 25 us asked of the later
		// ones.
		EXPECT_GE(t.elapsed(), chip == MV_DEV_5081 ? 1025u : 25u);
	}
}

TEST(mv_link, no_device_ends_after_one_attempt)
{
	link_fixture f;
	clock_mark t;
	mv_channel_link_reset(f.a, 2);
	EXPECT_EQ(f.link(2)->comresets, 1u);
	// Far below the 200 polls of 1 ms a present device is given: an empty port is not waited for.
	EXPECT_LT(t.elapsed(), 30000u);
	// Set by hand, because without the mark the check answers 0 whatever is attached and would
	// prove nothing here.
	f.a->link_configured[2] = 1;
	EXPECT_EQ(mv_channel_is_device_connected(f.a, 2), 0);
}

TEST(mv_link, link_that_never_trains_gives_up_after_five_attempts)
{
	link_fixture f;
	mv_sata_model_disk(f.m, 0, 1000);
	f.link(0)->never_up = 1;
	clock_mark t;
	mv_channel_link_reset(f.a, 0);
	EXPECT_EQ(f.link(0)->comresets, 5u);
	// Each attempt: 1 ms + 20 ms, then 200 polls 1 ms apart.
	EXPECT_GE(t.elapsed(), 5u * 220000);
	// Five attempts of about 221 ms make some 1105 ms, inside the bounds of 1100 and 1150.
	EXPECT_LT(t.elapsed(), 5u * 230000);
	// A link that never comes up does not cause the fallback: the second rate stays enabled.
	EXPECT_EQ(f.reg(f.port_reg(0, MV_SATA_IF_CFG)) & MV_SATA_IF_CFG_GEN2_RATE, MV_SATA_IF_CFG_GEN2_RATE);
}

TEST(mv_link, second_rate_without_communication_falls_back_once)
{
	link_fixture f;
	mv_sata_model_disk(f.m, 0, 1000)->ready_us = 0;
	f.link(0)->gen2_no_comm = 1;
	u32 resets = f.m->channel_resets[0];
	mv_channel_link_reset(f.a, 0);
	// Five attempts at 0x121, the fallback, and the first new attempt trains.
	EXPECT_EQ(f.link(0)->comresets, 6u);
	EXPECT_EQ(mv_sata_model_link_sstatus(f.m, 0), 0x113u);
	EXPECT_EQ(f.reg(f.port_reg(0, MV_SATA_IF_CFG)) & MV_SATA_IF_CFG_GEN2_RATE, 0u);
	// The fallback costs exactly one channel reset, however many link attempts surround it.
	EXPECT_EQ(f.m->channel_resets[0], resets + 1);
	EXPECT_GE(mv_sata_model_find_access(f.m, 1, f.port_reg(0, MV_SCONTROL), 0), 0);

	// A link that stays at 0x121 whatever is offered: one fallback only.
	link_fixture g;
	mv_sata_model_disk(g.m, 0, 1000);
	g.link(0)->gen2_no_comm = 2;
	mv_channel_link_reset(g.a, 0);
	// Five attempts at the second rate, one fallback, five more at the first, and then it gives
	// up.
	EXPECT_EQ(g.link(0)->comresets, 10u);
	u32 offline = 0;
	// 0x304 in SControl takes the PHY offline, which the fallback does once, so counting these
	// writes counts fallbacks.
	for (u32 i = 0; i < g.m->log_count; i++)
		if (g.m->log[i].write && g.m->log[i].offset == g.port_reg(0, MV_SCONTROL) && g.m->log[i].value == 0x304)
			offline++;
	EXPECT_EQ(offline, 1u);
	EXPECT_EQ(mv_sata_model_link_sstatus(g.m, 0), 0x121u);
}

TEST(mv_link, flapping_link_is_retried_until_it_holds)
{
	link_fixture f;
	mv_sata_model_disk(f.m, 3, 1000);
	f.link(3)->flaps = 2;
	mv_channel_link_reset(f.a, 3);
	// Two attempts lose the link again and the third holds.
	EXPECT_EQ(f.link(3)->comresets, 3u);
	EXPECT_EQ(mv_sata_model_link_sstatus(f.m, 3), 0x123u);
}

TEST(mv_link, link_init_all_overlaps_the_resets)
{
	link_fixture f;
	mv_sata_model_disk(f.m, 0, 1000);
	mv_sata_model_disk(f.m, 5, 1000);
	f.link(5)->train_us = 50000;	// not up by the common check: its own reset
	clock_mark t;
	EXPECT_EQ(mv_adapter_link_init_all(f.a), 1);
	// Empty channels get the mark as well; it records that the link was set up, not that a device
	// was found.
	for (u32 c = 0; c < 8; c++)
		EXPECT_EQ(f.a->link_configured[c], 1u) << c;
	EXPECT_EQ(f.link(0)->comresets, 1u);
	EXPECT_EQ(f.link(1)->comresets, 1u);
	EXPECT_EQ(f.link(5)->comresets, 2u);
	EXPECT_EQ(mv_channel_is_device_connected(f.a, 0), 1);
	EXPECT_EQ(mv_channel_is_device_connected(f.a, 1), 0);
	EXPECT_EQ(mv_channel_is_device_connected(f.a, 5), 1);
	EXPECT_LT(t.elapsed(), 200000u);

	// The 88F5182 has two channels: nothing beyond them is touched.
	link_fixture g(MV_DEV_5182, 0);
	EXPECT_EQ(mv_adapter_link_init_all(g.a), 1);
	EXPECT_EQ(g.writes(mv_channel_base(2) + MV_SCONTROL), 0u);
	// Channel 1 is the last one the chip has, and its one reset takes two SControl writes, to
	// assert and to release it.
	EXPECT_EQ(g.writes(mv_channel_base(1) + MV_SCONTROL), 2u);
	EXPECT_EQ(g.a->link_configured[2], 0u);
	EXPECT_EQ(mv_channel_link_init(g.a, 2), 0);
	EXPECT_EQ(mv_channel_get_link_speed(g.a, 2), 3);
}

TEST(mv_link, detection_waits_for_a_link_still_training)
{
	link_fixture f;
	mv_sata_model_disk(f.m, 0, 1000);
	f.a->link_configured[0] = 1;
	// The link comes up 3 ms from now, so a check that read the status only once would answer 0.
	f.link(0)->up_at = mv_sata_model_now_us + 3000;
	EXPECT_EQ(mv_channel_is_device_connected(f.a, 0), 1);
	// Not link configured: the later generations do not look.
	f.a->link_configured[0] = 0;
	EXPECT_EQ(mv_channel_is_device_connected(f.a, 0), 0);
	// 3 stands for no known speed, here as for a channel the chip does not have.
	EXPECT_EQ(mv_channel_get_link_speed(f.a, 0), 3);
}

TEST(mv_link, hard_reset)
{
	link_fixture f;
	mv_sata_model_disk(f.m, 0, 1000);
	EXPECT_EQ(mv_channel_hard_reset(f.a, 0), 0);	// no channel record
	mv_sata_channel *ch = f.channel(0);
	ch->edma_enabled = 1;
	EXPECT_EQ(mv_channel_hard_reset(f.a, 0), 0);
	// The log holds reads too, so neither refusal, for want of a record or because EDMA is on,
	// touched a register at all.
	EXPECT_EQ(f.m->log_count, 0u);
	ch->edma_enabled = 0;
	// Not link configured: only the channel reset.
	u32 resets = f.m->channel_resets[0];
	EXPECT_EQ(mv_channel_hard_reset(f.a, 0), 1);
	EXPECT_EQ(f.m->channel_resets[0], resets + 1);
	EXPECT_EQ(f.link(0)->comresets, 0u);
	f.a->link_configured[0] = 1;
	EXPECT_EQ(mv_channel_hard_reset(f.a, 0), 1);
	EXPECT_EQ(f.link(0)->comresets, 1u);
	// Channel numbers end at 7 on this chip.
	EXPECT_EQ(mv_channel_hard_reset(f.a, 8), 0);

	// First generation: three link resets, then failure.
	link_fixture g(MV_DEV_5081, 0);
	mv_sata_model_disk(g.m, 1, 1000);
	g.channel(1);
	// No mark was set by this test, yet the link is reset: the first generation does not wait for
	// it as the later ones do.
	EXPECT_EQ(mv_channel_hard_reset(g.a, 1), 1);
	EXPECT_EQ(g.link(1)->comresets, 1u);
	g.link(1)->never_up = 1;
	EXPECT_EQ(mv_channel_hard_reset(g.a, 1), 0);
	// Three link resets of five attempts each, on top of the one that succeeded before.
	EXPECT_EQ(g.link(1)->comresets, 1u + 15);
}

TEST(mv_link, speed_setting)
{
	// What each setting leaves behind. The refused setting 3 shows the state bring-up left: not
	// limited, second rate value 2, link at 0x123. Setting 1 keeps the second rate although it
	// sets the limited mark, so the two fields have to be read together.
	struct speed_case {
		u32 setting;
		int result;
		u32 limited, second;
		u32 rate_bit;
		u32 sstatus;
	};
	static const speed_case cases[] = {
		{ 0, 1, 1, 0, 0, 0x113 },
		{ 1, 1, 1, 1, MV_SATA_IF_CFG_GEN2_RATE, 0x123 },
		{ 2, 1, 0, 2, MV_SATA_IF_CFG_GEN2_RATE, 0x123 },
		{ 3, 0, 0, 2, MV_SATA_IF_CFG_GEN2_RATE, 0x123 },
	};
	for (const auto &k : cases) {
		link_fixture f;
		mv_sata_model_disk(f.m, 0, 1000);
		f.bring_up(0);
		EXPECT_EQ(mv_channel_set_speed(f.a, 0, k.setting), k.result) << k.setting;
		EXPECT_EQ(f.a->speed_limited[0], k.limited) << k.setting;
		EXPECT_EQ(f.a->second_rate_allowed[0], k.second) << k.setting;
		u32 cfg = f.reg(f.port_reg(0, MV_SATA_IF_CFG));
		EXPECT_EQ(cfg & MV_SATA_IF_CFG_GEN2_RATE, k.rate_bit) << k.setting;
		// The upper bits are checked only after an accepted setting, the case in which the
		// register is rewritten.
		if (k.result) {
			EXPECT_EQ(cfg & ~0xFFFu, 0x9B1000u) << k.setting;
		}
		EXPECT_EQ(mv_sata_model_link_sstatus(f.m, 0), k.sstatus) << k.setting;
	}
	link_fixture f;
	f.channel(0)->edma_enabled = 1;
	EXPECT_EQ(mv_channel_set_speed(f.a, 0, 0), 0);
	// The refusal comes before the first register write, since the port must not be changed under
	// a running EDMA engine.
	EXPECT_EQ(f.total_writes(), 0u);

	link_fixture g(MV_DEV_5081, 0);
	EXPECT_EQ(mv_channel_set_speed(g.a, 0, 0), 1);
	EXPECT_EQ(mv_channel_set_speed(g.a, 0, 2), 1);
	EXPECT_EQ(mv_channel_set_speed(g.a, 0, 1), 0);
	EXPECT_EQ(g.total_writes(), 0u);
	// Setting 0 was accepted above but leaves no trace on the first generation, whereas on the
	// later ones it sets this field to 1.
	EXPECT_EQ(g.a->speed_limited[0], 0u);
}

TEST(mv_link, interface_power_states)
{
	link_fixture f;
	mv_sata_model_disk(f.m, 0, 1000);
	f.bring_up(0);
	u32 st = 0;
	EXPECT_EQ(mv_channel_get_power_state(f.a, 0, &st), 1);
	EXPECT_EQ(st, 1u);
	EXPECT_EQ(mv_channel_set_power_state(f.a, 0, 2), 1);
	EXPECT_EQ(mv_channel_get_power_state(f.a, 0, &st), 1);
	EXPECT_EQ(st, 2u);
	EXPECT_EQ(f.a->power_state[0], 2u);
	EXPECT_EQ(mv_channel_set_power_state(f.a, 0, 1), 1);
	EXPECT_EQ(mv_channel_set_power_state(f.a, 0, 6), 1);
	// Leaving slumber takes the device 5 ms: the long wait covers it.
	clock_mark t;
	EXPECT_EQ(mv_channel_set_power_state(f.a, 0, 1), 1);
	EXPECT_GE(t.elapsed(), 10000u);
	// 3 is not a power state; the refusal leaves the recorded state at 1.
	EXPECT_EQ(mv_channel_set_power_state(f.a, 0, 3), 0);
	EXPECT_EQ(f.a->power_state[0], 1u);

	// A refused state is recorded as slumber, so the next change waits long.
	f.link(0)->ipm_ok = 2;
	EXPECT_EQ(mv_channel_set_power_state(f.a, 0, 6), 0);
	EXPECT_EQ(f.a->power_state[0], 6u);
	clock_mark t2;
	EXPECT_EQ(mv_channel_set_power_state(f.a, 0, 2), 1);
	EXPECT_GE(t2.elapsed(), 10000u);

	// Without the mark neither setting nor reading the state works, though the link itself is
	// still up.
	f.a->link_configured[0] = 0;
	EXPECT_EQ(mv_channel_set_power_state(f.a, 0, 1), 0);
	EXPECT_EQ(mv_channel_get_power_state(f.a, 0, &st), 0);
	link_fixture g(MV_DEV_5081, 0);
	g.a->link_configured[0] = 1;
	EXPECT_EQ(mv_channel_set_power_state(g.a, 0, 1), 0);
}

TEST(mv_link, phy_offline)
{
	link_fixture f;
	mv_sata_model_disk(f.m, 0, 1000);
	f.bring_up(0);
	EXPECT_EQ(mv_adapter_phy_offline_all(f.a), 1);
	EXPECT_EQ(f.reg(f.port_reg(0, MV_SCONTROL)) & 0xF, 4u);
	// Going offline also takes the mark away, so the channel needs a new link set-up before it is
	// used.
	EXPECT_EQ(f.a->link_configured[0], 0u);
	EXPECT_EQ(mv_sata_model_link_sstatus(f.m, 0), 4u);
	// Put back by hand so that the check gets as far as the link status and finds no device there,
	// instead of stopping at the missing mark.
	f.a->link_configured[0] = 1;
	EXPECT_EQ(mv_channel_is_device_connected(f.a, 0), 0);
	// A link reset brings it back.
	mv_channel_link_reset(f.a, 0);
	EXPECT_EQ(mv_channel_is_device_connected(f.a, 0), 1);

	link_fixture g(MV_DEV_5081, 0);
	EXPECT_EQ(mv_channel_phy_offline(g.a, 0), 1);
	// The first generation reports success without having done anything.
	EXPECT_EQ(g.total_writes(), 0u);
}

TEST(mv_link, first_generation_loopback)
{
	link_fixture f(MV_DEV_5081, 0);
	mv_sata_model_disk(f.m, 0, 1000);
	EXPECT_EQ(mv_channel_loopback_test(f.a, 0), 1);
	u32 lb = mv_g0_port_base(0) + MV_G0_LOOPBACK_3C;
	EXPECT_EQ(f.writes(lb), 1u);
	f.link(0)->loopback_ok = 0;
	mv_sata_model_clear_log(f.m);
	EXPECT_EQ(mv_channel_loopback_test(f.a, 0), 0);
	// A failing loopback is tried five times before 0 is returned; a passing one needs a single
	// write.
	EXPECT_EQ(f.writes(lb), 5u);

	link_fixture g;
	EXPECT_EQ(mv_channel_loopback_test(g.a, 0), 1);
	// The default chip is a later generation, where the test counts as passed without touching the
	// hardware.
	EXPECT_EQ(g.total_writes(), 0u);
}

TEST(mv_link, outstanding_counts_and_idle)
{
	link_fixture f;
	// 255 means no count could be given: here no channel record exists, and further down the port,
	// the channel or the adapter is not valid. It must not be taken for a number of commands.
	EXPECT_EQ(mv_channel_outstanding_count(f.a, 0), 255);
	EXPECT_EQ(mv_channel_is_idle(f.a, 0), 0);
	mv_sata_channel *ch = f.channel(0);
	ch->outstanding = 3;
	ch->port_outstanding[2] = 2;
	ch->port_outstanding[15] = 1;
	u8 total = 0;
	EXPECT_EQ(mv_channel_outstanding_count(f.a, 0), 3);
	EXPECT_EQ(mv_channel_port_outstanding_count(f.a, 0, 2, &total), 2);
	// The return value is the port's share, while total gets the whole channel's count; the
	// pointer may be null.
	EXPECT_EQ(total, 3);
	EXPECT_EQ(mv_channel_port_outstanding_count(f.a, 0, 15, nullptr), 1);
	EXPECT_EQ(mv_channel_port_outstanding_count(f.a, 0, 16, &total), 255);
	EXPECT_EQ(mv_channel_port_outstanding_count(f.a, 9, 0, &total), 255);
	EXPECT_EQ(mv_channel_outstanding_count(nullptr, 0), 255);
	// outstanding is still 3, yet with EDMA off the channel counts as idle; switching EDMA on
	// changes the answer with the same counts.
	EXPECT_EQ(mv_channel_is_idle(f.a, 0), 1);
	ch->edma_enabled = 1;
	EXPECT_EQ(mv_channel_is_idle(f.a, 0), 0);
}

} // namespace

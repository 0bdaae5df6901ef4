// drivers/sata/mv_link.cpp: one Marvell SATA channel's link: the channel
// (ATA) reset, the SControl link reset with its retries and rate fallback,
// link detection, rate and interface power settings, PHY offline, the
// first generation's loopback test and the outstanding-command queries.
//
// Everything runs under the adapter lock with interrupts off; the waits are
// busy waits through the host layer's microsecond delay.
#include "mv_core.h"

namespace {

constexpr u32 kLinkAttempts = 5;
constexpr u32 kLinkPolls = 200;
constexpr u32 kHardResetTries = 3;

constexpr u32 kScontrolComreset = 0xF301;	// DET 1, IPM 3
constexpr u32 kScontrolRelease = 0xF300;
constexpr u32 kScontrolOffline = 0x304;	// DET 4
constexpr u32 kIfCfgBase = 0x9B1000;

// Checks both bounds because channel_count is the adapter's own figure while MV_MAX_CHANNELS
// bounds the per-channel arrays. Functions that pass this check may index those arrays without
// another test.
bool valid(const mv_sata_adapter *a, u32 channel)
{
	return a && channel < a->channel_count && channel < MV_MAX_CHANNELS;
}

u32 rd(mv_sata_adapter *a, u32 off)
{
	return mv_adapter_read_register(a, off);
}

void wr(mv_sata_adapter *a, u32 off, u32 v)
{
	mv_adapter_write_register(a, off, v);
}

void delay(mv_sata_adapter *a, u32 us)
{
	mv_os_delay_us(a, us);
}

// SStatus and SControl sit in the HC block on the first generation and in
// the port block on the later ones.
u32 sstatus_reg(const mv_sata_adapter *a, u32 c)
{
	return a->generation == MV_GEN0 ? mv_g0_port_base(c) + MV_G0_SSTATUS : mv_channel_base(c) + MV_SSTATUS;
}

u32 scontrol_reg(const mv_sata_adapter *a, u32 c)
{
	return a->generation == MV_GEN0 ? mv_g0_port_base(c) + MV_G0_SCONTROL : mv_channel_base(c) + MV_SCONTROL;
}

u32 read_sstatus(mv_sata_adapter *a, u32 c)
{
	return rd(a, sstatus_reg(a, c));
}

// MV_SSTATUS_NONE counts as final too, so an empty port ends the retries at once instead of using
// up all five attempts.
bool link_final(u32 s)
{
	return s == MV_SSTATUS_NONE || s == MV_SSTATUS_GEN1 || s == MV_SSTATUS_GEN2;
}

// DET bits 1:0 settled: 3 communication established, 0 nothing there.
bool det_settled(u32 s)
{
	return (s & 3) == 3 || (s & 3) == 0;
}

// Five COMRESETs at most; answers the last SStatus read.
u32 link_reset_attempts(mv_sata_adapter *a, u32 c)
{
	u32 ctl = scontrol_reg(a, c);
	u32 s = 0;
	for (u32 attempt = 0; attempt < kLinkAttempts; attempt++) {
		wr(a, ctl, kScontrolComreset);
		read_sstatus(a, c);
		delay(a, 1000);
		wr(a, ctl, kScontrolRelease);
		// The read back pushes the write out to the chip, so the 20 ms that follow start when the
		// release has arrived.
		rd(a, ctl);
		delay(a, 20000);
		mv_channel_clear_errors(a, c);
		// Polls for up to 200 ms. With the 21 ms of fixed waits an attempt can take 221 ms, so
		// five attempts that never settle hold the CPU for about 1.1 s.
		for (u32 i = 0; i < kLinkPolls; i++) {
			if (det_settled(read_sstatus(a, c)))
				break;
			delay(a, 1000);
		}
		// A settled DET is not enough to stop: unless the whole SStatus value is one that
		// link_final accepts, the loop starts another COMRESET.
		s = read_sstatus(a, c);
		if (link_final(s))
			break;
	}
	return s;
}

// Keeps the low 12 bits of the register, replaces the rest with the fixed base, and then changes
// the rate bit alone.
u32 if_cfg_with_rate(mv_sata_adapter *a, u32 c, bool second_rate)
{
	u32 v = (rd(a, mv_channel_base(c) + MV_SATA_IF_CFG) & 0xFFF) | kIfCfgBase;
	return second_rate ? v | MV_SATA_IF_CFG_GEN2_RATE : v & ~MV_SATA_IF_CFG_GEN2_RATE;
}

} // namespace

extern "C" {

void mv_channel_reset(struct mv_sata_adapter *a, u32 c)
{
	if (!valid(a, c))
		return;
	u32 port = mv_channel_base(c);
	// Errors stay masked while the channel is in reset, so the reset's own disturbance is not
	// reported as a channel error.
	wr(a, port + MV_EDMA_ERR_MASK, 0);
	wr(a, port + MV_EDMA_CMD, MV_EDMA_CMD_ATA_RESET);
	rd(a, port + MV_EDMA_CMD);
	delay(a, 25);
	wr(a, port + MV_EDMA_CMD, 0);
	rd(a, port + MV_EDMA_CMD);
	mv_channel_apply_phy_settings(a, c);
	if (a->generation == MV_GEN0)
		delay(a, 1000);
	// Restores the error mask cleared above.
	mv_channel_clear_errors(a, c);
}

void mv_channel_link_reset(struct mv_sata_adapter *a, u32 c)
{
	if (!valid(a, c))
		return;
	wr(a, mv_channel_base(c) + MV_EDMA_ERR_MASK, 0);
	u32 s = link_reset_attempts(a, c);
	// The rate fallback runs for one status only, and not on the first generation. Any other
	// unfinished link is left as it is; nothing is returned, so a caller that cares must read
	// SStatus itself.
	if (link_final(s) || s != MV_SSTATUS_GEN2_NOCOMM || a->generation == MV_GEN0)
		return;
	// A device that answers at the second rate but never trains there: stop
	// offering that rate and try again, once.
	wr(a, scontrol_reg(a, c), kScontrolOffline);
	// The PHY is already offline here, so the rate changes while no link is up. The COMRESETs in
	// the second round of attempts then negotiate under the new limit.
	wr(a, mv_channel_base(c) + MV_SATA_IF_CFG, if_cfg_with_rate(a, c, false));
	mv_channel_reset(a, c);
	link_reset_attempts(a, c);
}

// Refuses with 0 while EDMA is enabled, so the engine must be stopped before the call.
int mv_channel_hard_reset(struct mv_sata_adapter *a, u32 c)
{
	if (!valid(a, c) || !a->channels[c] || a->channels[c]->edma_enabled)
		return 0;
	mv_channel_reset(a, c);
	// On the later generations 1 means that the reset was carried out, not that a device answered.
	// Only the first generation's path below checks DET and can fail after the reset.
	if (a->generation != MV_GEN0) {
		if (a->link_configured[c])
			mv_channel_link_reset(a, c);
		return 1;
	}
	for (u32 i = 0; i < kHardResetTries; i++) {
		mv_channel_link_reset(a, c);
		if (det_settled(read_sstatus(a, c)))
			return 1;
	}
	return 0;
}

int mv_adapter_link_init_all(struct mv_sata_adapter *a)
{
	if (!a)
		return 0;
	if (a->generation == MV_GEN0)
		return 1;
	u32 n = a->channel_count < MV_MAX_CHANNELS ? a->channel_count : (u32)MV_MAX_CHANNELS;
	// All channels' COMRESETs overlap, so the common case costs one wait.
	for (u32 c = 0; c < n; c++) {
		wr(a, mv_channel_base(c) + MV_EDMA_ERR_MASK, 0);
		wr(a, scontrol_reg(a, c), kScontrolComreset);
	}
	delay(a, 1000);
	for (u32 c = 0; c < n; c++)
		wr(a, scontrol_reg(a, c), kScontrolRelease);
	delay(a, 20000);
	for (u32 c = 0; c < n; c++)
		mv_channel_clear_errors(a, c);
	// Channels that did not come up in the shared wait go through the full retry one at a time.
	// The configured flag is set even when no device was found: it says that the link may be
	// queried, not that it is up.
	for (u32 c = 0; c < n; c++) {
		if (!link_final(read_sstatus(a, c))) {
			mv_channel_link_reset(a, c);
			read_sstatus(a, c);
		}
		a->link_configured[c] = 1;
	}
	return 1;
}

int mv_channel_link_init(struct mv_sata_adapter *a, u32 c)
{
	if (!valid(a, c))
		return 0;
	if (a->generation == MV_GEN0)
		return 1;
	mv_channel_link_reset(a, c);
	a->link_configured[c] = 1;
	return 1;
}

int mv_channel_is_device_connected(struct mv_sata_adapter *a, u32 c)
{
	if (!valid(a, c))
		return 0;
	// Until link initialisation has set the flag, a later-generation channel reports no device,
	// whatever SStatus holds.
	if (a->generation != MV_GEN0 && !a->link_configured[c])
		return 0;
	u32 det = read_sstatus(a, c) & MV_SSTATUS_DET;
	if (det == 3)
		return 1;
	if (det != 1)
		return 0;
	// Present but not yet talking: give it one more look.
	read_sstatus(a, c);
	delay(a, 5000);
	return (read_sstatus(a, c) & MV_SSTATUS_DET) == 3;
}

// Answers 0 for the first rate, 1 for the second and 3 when the speed is unknown or there is no
// link. The first generation answers 0 without reading the link.
int mv_channel_get_link_speed(struct mv_sata_adapter *a, u32 c)
{
	if (!valid(a, c))
		return 3;
	if (a->generation == MV_GEN0)
		return 0;
	if (!a->link_configured[c])
		return 3;
	u32 s = read_sstatus(a, c);
	// The speed field is bits 7:4 of SStatus: 0x113 has bit 0x10 set and gives 0, 0x123 has bit
	// 0x20 set and gives 1.
	if (s & 0x10)
		return 0;
	if (s & 0x20)
		return 1;
	return 3;
}

// Setting 0 holds the channel to the first rate, 1 allows the second and 2 lifts the limit. The
// first generation accepts 0 and 2 without touching anything and refuses 1. Later ones refuse
// while EDMA is enabled, since the change resets the channel.
int mv_channel_set_speed(struct mv_sata_adapter *a, u32 c, u32 setting)
{
	if (!valid(a, c) || setting > 2)
		return 0;
	if (a->generation == MV_GEN0)
		return setting != 1;
	if (a->channels[c] && a->channels[c]->edma_enabled)
		return 0;
	switch (setting) {
	case 0:
		a->speed_limited[c] = 1;
		a->second_rate_allowed[c] = 0;
		break;
	case 1:
		a->speed_limited[c] = 1;
		a->second_rate_allowed[c] = 1;
		break;
	default:
		a->speed_limited[c] = 0;
		break;
	}
	// Only setting 0 gives false here. After setting 2 second_rate_allowed may still be 0 from an
	// earlier call, which is why speed_limited is tested with it.
	bool second = !(a->speed_limited[c] == 1 && a->second_rate_allowed[c] == 0);
	wr(a, mv_channel_base(c) + MV_SATA_IF_CFG, if_cfg_with_rate(a, c, second));
	mv_channel_reset(a, c);
	if (a->link_configured[c])
		mv_channel_link_reset(a, c);
	return 1;
}

int mv_channel_get_power_state(struct mv_sata_adapter *a, u32 c, u32 *state)
{
	if (!valid(a, c) || !state || a->generation == MV_GEN0 || !a->link_configured[c])
		return 0;
	*state = (read_sstatus(a, c) & MV_SSTATUS_IPM) >> 8;
	return 1;
}

// The state uses the encoding of the SStatus IPM field, so it can be compared with the read-back
// directly: IPM bits of 0x600 shift down to 6. Other values than 1, 2 and 6 are refused before any
// write.
int mv_channel_set_power_state(struct mv_sata_adapter *a, u32 c, u32 state)
{
	if (!valid(a, c) || a->generation == MV_GEN0 || !a->link_configured[c])
		return 0;
	u32 ctl;
	switch (state) {
	case 1:
		ctl = 0x4300;
		break;
	case 2:
		ctl = 0x1300;
		break;
	case 6:
		ctl = 0x2300;
		break;
	default:
		return 0;
	}
	wr(a, scontrol_reg(a, c), ctl);
	rd(a, scontrol_reg(a, c));
	// Waking from slumber takes the PHY far longer than from partial.
	delay(a, a->power_state[c] == 6 ? 10000 : 10);
	u32 ipm = (read_sstatus(a, c) & MV_SSTATUS_IPM) >> 8;
	if (ipm == state) {
		a->power_state[c] = state;
		return 1;
	}
	// Unknown state: assume the slowest to leave.
	a->power_state[c] = 6;
	return 0;
}

// Clearing the configured flag makes the connection, speed and power queries report nothing until
// the link is initialised again.
int mv_channel_phy_offline(struct mv_sata_adapter *a, u32 c)
{
	if (!valid(a, c))
		return 0;
	if (a->generation == MV_GEN0)
		return 1;
	u32 ctl = scontrol_reg(a, c);
	wr(a, ctl, (rd(a, ctl) & ~MV_SSTATUS_DET) | 4);
	a->link_configured[c] = 0;
	return 1;
}

int mv_adapter_phy_offline_all(struct mv_sata_adapter *a)
{
	if (!a)
		return 0;
	for (u32 c = 0; c < a->channel_count && c < MV_MAX_CHANNELS; c++)
		mv_channel_phy_offline(a, c);
	return 1;
}

// The later generations pass without a test. On the first, success needs both the loopback bit and
// a device that stops being busy.
int mv_channel_loopback_test(struct mv_sata_adapter *a, u32 c)
{
	if (!valid(a, c))
		return 0;
	if (a->generation != MV_GEN0)
		return 1;
	u32 base = mv_g0_port_base(c);
	u32 status = mv_channel_base(c) + MV_ATA_STATUS;
	for (u32 attempt = 0; attempt < kLinkAttempts; attempt++) {
		wr(a, base + MV_G0_LOOPBACK_10, 0x00100000);
		wr(a, base + MV_G0_LOOPBACK_14, 0xB5B5B5B5);
		wr(a, base + MV_G0_LOOPBACK_18, 0xB5B5B5B5);
		wr(a, base + MV_G0_LOOPBACK_3C, 0x00200000);
		delay(a, 5);
		bool looped = false;
		for (u32 i = 0; i < 50 && !looped; i++)
			looped = rd(a, base + MV_G0_LOOPBACK_3C) & (1u << 20);
		u32 ctl = base + MV_G0_SCONTROL;
		wr(a, ctl, (rd(a, ctl) & 0xFF0) | 1);
		delay(a, 2000);
		bool idle = false;
		// Waits up to 5 s for BUSY to clear, in each of up to five attempts, so a failing channel
		// can hold the CPU for a long time.
		for (u32 i = 0; i < 500; i++) {
			if (!(rd(a, status) & MV_ATA_BUSY)) {
				idle = true;
				break;
			}
			delay(a, 10000);
		}
		mv_channel_apply_phy_settings(a, c);
		// A seen loopback decides the result by the busy state alone. Without it the whole
		// sequence is tried again.
		if (looped)
			return idle;
	}
	return 0;
}

// 255 stands for a channel that does not exist or is not set up, so callers must not take it for a
// count.
u8 mv_channel_outstanding_count(struct mv_sata_adapter *a, u32 c)
{
	if (!valid(a, c) || !a->channels[c])
		return 255;
	return a->channels[c]->outstanding;
}

u8 mv_channel_port_outstanding_count(struct mv_sata_adapter *a, u32 c, u32 port, u8 *total)
{
	if (!valid(a, c) || !a->channels[c] || port >= MV_PM_PORTS)
		return 255;
	if (total)
		*total = a->channels[c]->outstanding;
	return a->channels[c]->port_outstanding[port];
}

// Idle here means that EDMA is disabled; the outstanding count is not looked at.
int mv_channel_is_idle(struct mv_sata_adapter *a, u32 c)
{
	return valid(a, c) && a->channels[c] && !a->channels[c]->edma_enabled;
}

}

// SATA links over the model's PHY: hard resets with debouncing, the speed
// limit after link and transfer errors, forced link settings, empty and
// silent links, and the link power policy in SControl.
#include <gtest/gtest.h>
#include <cstring>
#include "eh_env.h"
#include "../../drivers/ata/libata.h"
#include <orvane/jiffies.h>

namespace {

struct sata_host {
	amh_host h;
	explicit sata_host(unsigned max_spd, bool disk = true, unsigned flags = 0) : h(opts(flags))
	{
		if (disk) {
			EXPECT_EQ(ata_sff_model_disk(h.m, 0, 8192), 0);
		}
		eh_sata_attach(h, max_spd);
	}
	static amh_opts opts(unsigned flags)
	{
		amh_opts o = eh_sata_opts();
		o.port_flags |= flags;
		return o;
	}
	u32 scr(unsigned reg)
	{
		u32 v = 0;
		EXPECT_EQ(ata_sff_model_scr_read(h.m, reg, &v), 0);
		return v;
	}
	std::string up(const char *speed, u32 sstatus, u32 scontrol)
	{
		char line[96];
		snprintf(line, sizeof(line), "ata%u: SATA link up %s (SStatus %X SControl %X)\n", h.ap->log_id, speed,
			 sstatus, scontrol);
		return line;
	}
};

bool has(const std::string &log, const std::string &what) { return log.find(what) != std::string::npos; }

// Probe and a later reset go through COMRESET; the link comes up at the
// cable's speed and the disk is found behind it (the hard reset cannot
// classify, so a soft reset follows).
TEST(ModelSataLink, HardResetBringsTheLinkUp)
{
	sata_host s(2);
	ASSERT_EQ(s.h.start(), 0);
	std::string log = amh_log();
	EXPECT_TRUE(has(log, s.up("3.0 Gbps", 0x123, 0x300))) << log;
	ASSERT_NE(s.h.sdev(0), nullptr);
	EXPECT_EQ(s.h.adev(0)->xfer_mode, 0x45) << "a SATA cable takes every UDMA mode";
	EXPECT_EQ(s.h.ap->link.link_speed, 2u);
	unsigned resets = s.h.m->sata.comresets;
	EXPECT_GE(resets, 1u);

	amh_log_clear();
	s.h.reset_port();
	log = amh_log();
	EXPECT_EQ(s.h.m->sata.comresets, resets + 1);
	EXPECT_TRUE(has(log, "hard resetting link")) << log;
	EXPECT_TRUE(has(log, s.up("3.0 Gbps", 0x123, 0x300))) << log;
	EXPECT_EQ(s.scr(1), 0u) << "SError cleared after the reset";
	u8 buf[512];
	EXPECT_EQ(eh_read(s.h, 0, 1, buf).result, 0);
}

// The plain SATA hard reset cannot classify: a soft reset follows it on
// the link that came up, and the disk is the same one.
TEST(ModelSataLink, APlainHardResetIsFollowedByASoftReset)
{
	amh_opts o = eh_sata_opts();
	o.port_ops = &eh_sata_std_ops;
	amh_host h(o);
	ASSERT_EQ(ata_sff_model_disk(h.m, 0, 8192), 0);
	eh_sata_attach(h, 2);
	ASSERT_EQ(h.start(), 0);
	struct scsi_device *sd = h.sdev(0);
	ASSERT_NE(sd, nullptr);
	amh_log_clear();
	unsigned comresets = h.m->sata.comresets, srsts = h.m->srsts;
	h.reset_port();
	std::string log = amh_log();
	EXPECT_EQ(h.m->sata.comresets, comresets + 1);
	EXPECT_EQ(h.m->srsts, srsts + 1) << "the follow-up soft reset";
	EXPECT_EQ(eh_count(log, "resetting link"), 1u) << log;
	EXPECT_TRUE(has(log, "hard resetting link")) << log;
	EXPECT_EQ(h.sdev(0), sd);
	u8 buf[512];
	EXPECT_EQ(eh_read(h, 0, 1, buf).result, 0);
}

// A link that flaps after COMRESET is debounced: the reset ends only once
// DET has held 3 for the stable duration (100 ms) after the last change.
// One that keeps flapping past the debounce timeout fails with -EPIPE,
// which lowers the speed limit; the next COMRESET negotiates 1.5 Gbps,
// where this cable is stable.
TEST(ModelSataLink, FlappingLinksAreDebouncedOrSlowedDown)
{
	sata_host s(2);
	ASSERT_EQ(s.h.start(), 0);
	s.h.m->sata.flap_ms = 1000;
	s.h.m->sata.flap_period_ms = 30;
	amh_log_clear();
	u64 t0 = jiffies_64;
	s.h.reset_port();
	u64 took = jiffies_64 - t0;
	std::string log = amh_log();
	EXPECT_GE(took, 1100u);
	EXPECT_LT(took, 2000u);
	EXPECT_FALSE(has(log, "COMRESET failed")) << log;
	EXPECT_TRUE(has(log, s.up("3.0 Gbps", 0x123, 0x300))) << log;

	s.h.m->sata.flap_ms = 3000;
	s.h.m->sata.stable_spd = 1;
	amh_log_clear();
	s.h.reset_port();
	log = amh_log();
	EXPECT_EQ(eh_count(log, "COMRESET failed (errno=-32)"), 1u) << log;
	EXPECT_TRUE(has(log, "reset failed (errno=-32), retrying in")) << log;
	EXPECT_TRUE(has(log, "limiting SATA link speed to 1.5 Gbps")) << log;
	EXPECT_TRUE(has(log, s.up("1.5 Gbps", 0x113, 0x310))) << log;
	EXPECT_EQ(s.h.ap->link.speed_limit, 1u);
	EXPECT_EQ(s.h.ap->link.link_speed, 1u);
	// The new limit went in with the PHY offline, then COMRESET.
	const ata_sff_model_sata &sa = s.h.m->sata;
	bool offline = false, comreset = false;
	for (unsigned i = 0; i < 16 && i < sa.scontrol_writes; i++) {
		u32 v = sa.scontrol_log[(sa.scontrol_writes - 1 - i) % 16];
		offline |= v == 0x314;
		comreset |= v == 0x311;
	}
	EXPECT_TRUE(offline && comreset);
	ASSERT_NE(s.h.adev(0), nullptr);
	u8 buf[512];
	EXPECT_EQ(eh_read(s.h, 0, 1, buf).result, 0);
}

// Transfer errors on a SATA disk lower the link speed before the
// transfer mode: the first speed-down step costs 3.0 Gbps, the next (the
// link being at its lowest) a UDMA mode.
TEST(ModelSataLink, TransferErrorsLowerTheLinkSpeedFirst)
{
	sata_host s(2);
	ASSERT_EQ(s.h.start(), 0);
	auto errors = [&s](int n) {
		u8 buf[512];
		for (int i = 0; i < n; i++) {
			EXPECT_EQ(eh_read(s.h, 1, 1, buf).result, 0);
			s.h.m->dev[0].fault = ATA_SFF_MODEL_F_FAIL_CMD;
			s.h.m->dev[0].fail_cmd = 0xc8;
			s.h.m->dev[0].fail_error = 0x84;
			eh_clear_fault_on_irq(s.h.m);
			eh_read(s.h, 1, 1, buf);
			EXPECT_TRUE(s.h.settle());
		}
	};
	amh_log_clear();
	errors(4);
	std::string log = amh_log();
	EXPECT_EQ(eh_count(log, "limiting SATA link speed to 1.5 Gbps"), 1u) << log;
	EXPECT_FALSE(has(log, "limiting speed to")) << log;
	EXPECT_TRUE(has(log, s.up("1.5 Gbps", 0x113, 0x310))) << log;
	EXPECT_EQ(s.h.adev(0)->xfer_mode, 0x45);

	amh_log_clear();
	errors(4);
	log = amh_log();
	EXPECT_FALSE(has(log, "limiting SATA link speed")) << log;
	EXPECT_TRUE(has(log, "limiting speed to UDMA/66:PIO4")) << log;
	EXPECT_EQ(s.h.adev(0)->xfer_mode, 0x44);
}

// Forced link settings at registration: a speed limit the first COMRESET
// already obeys, and reset methods taken away.
TEST(ModelSataLink, ForcedLinkSettings)
{
	struct force_case {
		const char *param;
		const char *notice;
		const char *speed;
		u32 sstatus, scontrol;
		bool comreset;
	} const cases[] = {
		{"1.5Gbps", "FORCE: PHY spd limit set to 1.5Gbps", "1.5 Gbps", 0x113, 0x310, true},
		{"nohrst", "FORCE: link flag 0x2 forced -> 0x2", "3.0 Gbps", 0x123, 0x300, false},
	};
	// The library's start-up parses its own (empty) forced settings: it
	// must have run before the test sets them.
	amh_boot();
	for (const force_case &c : cases) {
		SCOPED_TRACE(c.param);
		char text[32];
		snprintf(text, sizeof(text), "%s", c.param);
		ASSERT_EQ(ata_force_parse(text), 0);
		{
			sata_host s(2);
			amh_log_clear();
			ASSERT_EQ(s.h.start(), 0);
			std::string log = amh_log();
			EXPECT_TRUE(has(log, c.notice)) << log;
			EXPECT_TRUE(has(log, s.up(c.speed, c.sstatus, c.scontrol))) << log;
			EXPECT_NE(s.h.sdev(0), nullptr);
			EXPECT_EQ(s.h.m->sata.comresets != 0, c.comreset);
			EXPECT_EQ(s.h.m->srsts != 0, !c.comreset) << "the disk is classified by a soft reset";
		}
		ata_force_free();
	}
}

// Links without a working device: an empty cable is down at once and
// skips the soft reset; a device that is seen but never talks (DET 1) is
// waited for until the debounce gives up, then counted as no device.
TEST(ModelSataLink, LinksWithoutADeviceEndEmpty)
{
	{
		sata_host s(0, false);
		ASSERT_EQ(s.h.start(), 0);
		std::string log = amh_log();
		char line[80];
		snprintf(line, sizeof(line), "ata%u: SATA link down (SStatus 0 SControl 300)", s.h.ap->log_id);
		EXPECT_TRUE(has(log, line)) << log;
		EXPECT_FALSE(has(log, "soft resetting link")) << log;
		EXPECT_EQ(s.h.adev(0), nullptr);
	}
	{
		sata_host s(2);
		s.h.m->sata.no_comm = true;
		u64 t0 = jiffies_64;
		ASSERT_EQ(s.h.start(), 0);
		u64 took = jiffies_64 - t0;
		std::string log = amh_log();
		char line[80];
		snprintf(line, sizeof(line), "ata%u: SATA link down (SStatus 1 SControl 300)", s.h.ap->log_id);
		EXPECT_TRUE(has(log, line)) << log;
		EXPECT_EQ(s.h.adev(0), nullptr);
		EXPECT_EQ(s.h.m->dev[0].commands, 0u) << "nothing reached the device";
		// DET 1 is waited out to the debounce timeout (2 s), then held
		// for the stable duration (100 ms).
		EXPECT_GE(took, 2100u);
		EXPECT_LT(took, 3000u);
	}
}

// The link power policy lands in SControl's IPM field, and the PHY obeys
// it: partial and slumber only where the policy allows them.
TEST(ModelSataLink, PowerPolicyGovernsTheLinkStates)
{
	sata_host s(2, true, ATA_PCAP_IPM);
	ASSERT_EQ(s.h.start(), 0);
	struct policy_case {
		unsigned policy;
		u32 ipm; // SControl bits 11:8
		bool partial, slumber;
	} const cases[] = {
		{ATA_LPM_MIN_POWER, 0x0, true, true},
		{ATA_LPM_MEDIUM_POWER, 0x2, true, false},
		{ATA_LPM_MAX_PERFORMANCE, 0x3, false, false},
	};
	for (const policy_case &c : cases) {
		SCOPED_TRACE(c.policy);
		ata_lpm_request(s.h.ap, c.policy);
		ata_port_eh_wait(s.h.ap);
		ASSERT_TRUE(s.h.settle());
		EXPECT_EQ(s.h.ap->pm_policy, c.policy);
		EXPECT_EQ((s.scr(2) >> 8) & 0xf, c.ipm);
		EXPECT_EQ(ata_sff_model_sata_pm(s.h.m, 2), c.partial);
		EXPECT_EQ(ata_sff_model_sata_pm(s.h.m, 6), c.slumber);
		EXPECT_TRUE(ata_sff_model_sata_pm(s.h.m, 1));
	}
	u8 buf[512];
	EXPECT_EQ(eh_read(s.h, 0, 1, buf).result, 0);
}

// A disk pulled from the link: the next error handling finds PHYRdyChg in
// SError, probes with a reset, finds the link down and detaches the disk.
// Another disk plugged in is found by the same road and attached as a new
// SCSI device.
TEST(ModelSataLink, ADiskPulledAndAnotherPluggedIn)
{
	sata_host s(2);
	ASSERT_EQ(s.h.start(), 0);
	struct scsi_device *sd = s.h.sdev(0);
	ASSERT_NE(sd, nullptr);

	amh_log_clear();
	ata_sff_model_sata_cable(s.h.m, 0);
	EXPECT_EQ(s.scr(1) & 0x10000u, 0x10000u);
	u64 t0 = jiffies_64;
	s.h.reset_port();
	ASSERT_TRUE(s.h.settle());
	std::string log = amh_log();
	// Each of the run's three hard resets starts 5 s after the last one.
	EXPECT_EQ(eh_count(log, "hard resetting link"), 3u) << log;
	EXPECT_GE(jiffies_64 - t0, 10000u);
	EXPECT_LT(jiffies_64 - t0, 12000u);
	char line[96];
	snprintf(line, sizeof(line), "ata%u: SError: { PHYRdyChg }", s.h.ap->log_id);
	EXPECT_TRUE(has(log, line)) << log;
	snprintf(line, sizeof(line), "ata%u: SATA link down (SStatus 0 SControl 300)", s.h.ap->log_id);
	EXPECT_TRUE(has(log, line)) << log;
	EXPECT_EQ(s.h.adev(0), nullptr);
	snprintf(line, sizeof(line), "ata%u.00: detaching (SCSI ", s.h.ap->log_id);
	EXPECT_TRUE(has(log, line)) << log;
	EXPECT_EQ(s.h.ap->link.device[0].sdev, nullptr);

	amh_log_clear();
	ata_sff_model_id_string(s.h.m->dev[0].id, 10, 10, "SECONDDISK");
	ata_sff_model_sata_cable(s.h.m, 1);
	s.h.reset_port();
	ASSERT_TRUE(s.h.settle());
	log = amh_log();
	EXPECT_TRUE(has(log, s.up("1.5 Gbps", 0x113, 0x300))) << log;
	ASSERT_NE(s.h.adev(0), nullptr) << log;
	ASSERT_NE(s.h.sdev(0), nullptr) << log;
	char serial[21];
	ata_id_c_string(s.h.adev(0)->id, (unsigned char *)serial, ATA_ID_SERNO, sizeof(serial));
	EXPECT_STREQ(serial, "SECONDDISK");
	u8 buf[512];
	EXPECT_EQ(eh_read(s.h, 0, 1, buf).result, 0);
}

} // namespace

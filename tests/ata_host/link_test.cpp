// SATA link control over a scripted PHY: speed limits and their step-down,
// debouncing, resume, COMRESET, the standard reset steps, readiness waits,
// register polling, the rate limit and link power management.
#include "host_env.h"

namespace {

using hostt::env;
using hostt::log;
using hostt::ms_since;

// Members are built in the order written, so the environment exists before the port. The
// destructor body frees the port while e is still alive.
struct LinkTest : ::testing::Test {
	env e;
	struct ata_port *ap = hostt::make_port(&hostt::sata_test_ops, ATA_PCAP_SATA);
	struct ata_link *link = &ap->link;
	~LinkTest() override { hostt::free_port(ap); }
	unsigned long far() { return jiffies + msecs_to_jiffies(100000); }
};

TEST_F(LinkTest, ScrAccessNeedsSataAndScrRead)
{
	u32 v;
	EXPECT_EQ(sata_scr_read(link, ATA_SCR_STATUS, &v), 0);
	// SStatus holds fields of four bits: 0x123 reads from the right as DET 3 (device present, PHY
	// up), SPD 2 (3.0 Gbps) and IPM 1 (active).
	EXPECT_EQ(v, 0x123u);
	ap->flags = 0;
	EXPECT_EQ(sata_scr_read(link, ATA_SCR_STATUS, &v), -EOPNOTSUPP);
	EXPECT_EQ(sata_scr_write(link, ATA_SCR_CONTROL, 0), -EOPNOTSUPP);
	EXPECT_EQ(sata_scr_write_flush(link, ATA_SCR_CONTROL, 0), -EOPNOTSUPP);
	// Unreadable SStatus: neither online nor offline.
	EXPECT_FALSE(ata_link_phys_online(link));
	EXPECT_FALSE(ata_link_phys_offline(link));
	EXPECT_TRUE(e.phys[0].scontrol_writes.empty());
}

TEST_F(LinkTest, OnlineAndOfflineConsiderTheSlaveLink)
{
	ASSERT_EQ(ata_slave_link_init(ap), 0);
	e.phys[0].sstatus = 0x0;
	e.phys[1].sstatus = 0x113;
	// PHY 0 is the master link and PHY 1 the slave. One online PHY is enough for online, while
	// offline needs both down.
	EXPECT_TRUE(ata_link_online(link));
	EXPECT_FALSE(ata_link_offline(link));
	e.phys[1].sstatus = 0x0;
	EXPECT_FALSE(ata_link_online(link));
	EXPECT_TRUE(ata_link_offline(link));
}

TEST_F(LinkTest, SpeedInitTakesTheSControlLimit)
{
	e.phys[0].scontrol = 0x320; // at most 3.0 Gbps
	EXPECT_EQ(sata_link_speed_init(link), 0);
	EXPECT_EQ(link->scontrol_saved, 0x320u);
	// SPD 2 becomes a mask with one bit per speed: (1 << 2) - 1 = 0x3, which allows 1.5 and 3.0
	// Gbps.
	EXPECT_EQ(link->hw_speed_limit, 0x3u);
	EXPECT_EQ(link->speed_limit, 0x3u);

	// Without SCR access nothing is limited.
	struct ata_port *plain = hostt::make_port(&hostt::sata_test_ops, 0);
	EXPECT_EQ(sata_link_speed_init(&plain->link), -EOPNOTSUPP);
	EXPECT_EQ(plain->link.speed_limit, ~0u);
	hostt::free_port(plain);
}

TEST_F(LinkTest, SpeedDownSteps)
{
	// Bit n of mask allows speed n + 1, and a step down leaves speeds below the current one. At
	// speed 3, 0x7 shrinks to 0x3. In the row with 0xE the speeds under 4 leave 0x6, the cap of 1
	// matches none of them, and 0x2 remains. A refused step keeps the mask.
	struct row {
		u32 sstatus;
		unsigned int link_speed, mask, cap;
		int rc;
		unsigned int after;
		const char *msg;
	} rows[] = {
		{0x123, 0, 0x3, 0, 0, 0x1, "ata7: limiting SATA link speed to 1.5 Gbps"},
		{0x113, 0, 0x1, 0, -EINVAL, 0x1, nullptr},
		{0x133, 0, 0x7, 0, 0, 0x3, "limiting SATA link speed to 3.0 Gbps"},
		// Offline: the speed seen last counts.
		{0x000, 2, 0x7, 0, 0, 0x1, "1.5 Gbps"},
		// Unknown speed: only 1.5 Gbps is left.
		{0x000, 0, 0x7, 0, 0, 0x1, "1.5 Gbps"},
		// A cap below every remaining speed keeps the lowest of them.
		{0x143, 0, 0xE, 1, 0, 0x2, "3.0 Gbps"},
		{0x133, 0, 0x7, 1, 0, 0x1, "1.5 Gbps"},
		{0x123, 0, 0x0, 0, -EINVAL, 0x0, nullptr},
	};
	for (const row &r : rows) {
		fake_printk_clear();
		e.phys[0].sstatus = r.sstatus;
		link->link_speed = r.link_speed;
		link->speed_limit = r.mask;
		EXPECT_EQ(sata_link_speed_down(link, r.cap), r.rc) << std::hex << r.mask;
		EXPECT_EQ(link->speed_limit, r.after) << std::hex << r.mask;
		if (r.msg)
			EXPECT_NE(log().find(r.msg), std::string::npos) << log();
		else
			EXPECT_EQ(log(), "");
	}
	ap->flags = 0;
	EXPECT_EQ(sata_link_speed_down(link, 0), -EOPNOTSUPP);
}

TEST_F(LinkTest, SetSpdWritesOnlyAChange)
{
	// All ones means no limit, so 0x300 with SPD 0 already fits. Limit 0x1 asks for SPD 1: the
	// register becomes 0x310 and the result is 1, and a repeated call finds nothing to change.
	link->speed_limit = ~0u;
	e.phys[0].scontrol = 0x300;
	EXPECT_EQ(sata_set_spd(link), 0);
	link->speed_limit = 0x1;
	EXPECT_EQ(sata_set_spd(link), 1);
	EXPECT_EQ(e.phys[0].scontrol, 0x310u);
	EXPECT_EQ(sata_set_spd(link), 0);
	EXPECT_EQ(e.phys[0].scontrol_writes.size(), 1u);
}

TEST_F(LinkTest, DebounceWaitsOutDetOneThenNeedsAStablePeriod)
{
	// DET 1 means a device is sensed but the PHY link is not up. Even a steady 1 is not accepted
	// early, as it may still turn into 3.
	e.phys[0].sstatus = 0x001;
	unsigned long start = jiffies;
	EXPECT_EQ(sata_link_debounce(link, sata_deb_timing_normal, far()), 0);
	// The 2000 ms timeout caps the deadline; stable since the start.
	EXPECT_GE(ms_since(start), 2000u);
	EXPECT_LT(ms_since(start), 2100u);
}

TEST_F(LinkTest, DebounceRestartsTheStablePeriodOnAChange)
{
	unsigned long start = jiffies;
	// 3 for 50 ms, 0 for 20 ms, then 3 again.
	e.phys[0].sstatus_fn = [start] {
		unsigned long t = ms_since(start);
		return t < 50 || t >= 70 ? 0x123u : 0x120u;
	};
	EXPECT_EQ(sata_link_debounce(link, sata_deb_timing_normal, far()), 0);
	// DET last changes at 70 ms and the stable period of 100 ms counts from there, so the call
	// ends shortly after 170 ms.
	EXPECT_GT(ms_since(start), 170u);
	EXPECT_LT(ms_since(start), 190u);
}

TEST_F(LinkTest, DebounceFlappingPastTheDeadlineFails)
{
	unsigned long start = jiffies;
	// DET flips between 3 and 0 every 5 ms, so no value lasts for the stable period. The caller's
	// 300 ms deadline comes before the 2000 ms timeout.
	e.phys[0].sstatus_fn = [start] { return (ms_since(start) / 5) % 2 ? 0x123u : 0x120u; };
	EXPECT_EQ(sata_link_debounce(link, sata_deb_timing_normal, jiffies + msecs_to_jiffies(300)), -EPIPE);
	EXPECT_GE(ms_since(start), 300u);
	EXPECT_LT(ms_since(start), 320u);

	e.phys[0].sstatus_fn = nullptr;
	e.phys[0].fail_reg = ATA_SCR_STATUS;
	EXPECT_EQ(sata_link_debounce(link, sata_deb_timing_normal, far()), -EIO);
}

TEST_F(LinkTest, ResumeThatNeverSticksReportsAndReturnsZero)
{
	// DET 1 in 0x301 holds the PHY in reset, and resume has to bring it to 0. With sticky off,
	// writes are recorded but the register keeps reading 0x301, so the five attempts run out and
	// SError is left alone.
	e.phys[0].scontrol = 0x301;
	e.phys[0].sticky = false;
	EXPECT_EQ(sata_link_resume(link, sata_deb_timing_normal, far()), 0);
	EXPECT_EQ(e.phys[0].scontrol_writes, std::vector<u32>(5, 0x300));
	EXPECT_NE(log().find("ata7: failed to resume link (SControl 301)"), std::string::npos) << log();
	EXPECT_TRUE(e.phys[0].serror_writes.empty());
}

TEST_F(LinkTest, ResumeKeepsSpdRetriesAndClearsSError)
{
	e.phys[0].scontrol = 0x321;
	e.phys[0].sticky = false;
	e.phys[0].serror = 0x04050002;
	int writes = 0;
	e.on_sleep = [&] {
		// The third write takes.
		if (e.phys[0].scontrol_writes.size() == 3 && !writes++)
			e.phys[0].scontrol = e.phys[0].scontrol_writes.back();
	};
	EXPECT_EQ(sata_link_resume(link, sata_deb_timing_normal, far()), 0);
	// SPD 2 from 0x321 survives in each write, DET is cleared, and IPM 3 bars the power saving
	// states.
	EXPECT_EQ(e.phys[0].scontrol_writes, std::vector<u32>(3, 0x320));
	EXPECT_NE(log().find("link resume succeeded after 2 retries"), std::string::npos) << log();
	EXPECT_EQ(e.phys[0].serror_writes, std::vector<u32>{0x04050002});
}

TEST_F(LinkTest, HardresetOfALinkThatComesUpAsksForASoftreset)
{
	unsigned int classes[2] = {};
	link->speed_limit = 0x1; // SControl has no limit yet: PHY off first
	e.phys[0].scontrol = 0x300;
	EXPECT_EQ(sata_std_hardreset(link, classes, far()), -EAGAIN);
	// The old speed setting does not fit the limit, so DET 4 first switches the PHY off, SPD 1 is
	// set while it is off, DET 1 sends COMRESET and DET 0 releases it. -EAGAIN tells the caller
	// that a softreset must follow.
	std::vector<u32> want = {0x304, 0x314, 0x311, 0x310};
	EXPECT_EQ(e.phys[0].scontrol_writes, want);
	EXPECT_EQ(log().find("COMRESET failed"), std::string::npos);
}

TEST_F(LinkTest, HardresetOfAnEmptyLinkSucceedsOffline)
{
	unsigned int classes[2] = {};
	e.phys[0].sstatus = 0x0;
	EXPECT_EQ(sata_std_hardreset(link, classes, far()), 0);
	std::vector<u32> want = {0x301, 0x300};
	EXPECT_EQ(e.phys[0].scontrol_writes, want);
}

// A readiness check returns a positive value when ready, 0 to be asked again and a negative errno
// on failure. It receives only the link, so the test passes the start time through this variable.
int ready_after_300ms_start;
int ready_after_300ms(struct ata_link *) { return hostt::ms_since(ready_after_300ms_start) >= 300 ? 1 : 0; }
int answers_nodev(struct ata_link *) { return -ENODEV; }
int answers_eio(struct ata_link *) { return -EIO; }

TEST_F(LinkTest, HardresetWithACheckWaitsForReadinessOrReportsFailure)
{
	bool online = false;
	ready_after_300ms_start = jiffies;
	EXPECT_EQ(sata_link_hardreset(link, sata_deb_timing_normal, far(), &online, ready_after_300ms), 0);
	EXPECT_TRUE(online);

	fake_printk_clear();
	EXPECT_EQ(sata_link_hardreset(link, sata_deb_timing_normal, far(), &online, answers_eio), -EIO);
	EXPECT_FALSE(online);
	EXPECT_NE(log().find("ata7: COMRESET failed (errno=-5)"), std::string::npos) << log();
}

TEST_F(LinkTest, NoDeviceOnAnOnlineLinkIsWaitedForUntilTheDeadline)
{
	unsigned long start = jiffies;
	// While SStatus shows a link, -ENODEV is taken for a device that has not answered yet, so the
	// result at the deadline is -EBUSY.
	EXPECT_EQ(ata_link_wait_ready(link, jiffies + msecs_to_jiffies(3000), answers_nodev), -EBUSY);
	EXPECT_GE(ms_since(start), 3000u);
}

TEST_F(LinkTest, NoDeviceOnAnUnknownLinkGetsTheShortGrace)
{
	// No SCR access: the link is neither online nor offline.
	ap->ops = &ata_dummy_port_ops;
	unsigned long start = jiffies;
	EXPECT_EQ(ata_link_wait_ready(link, jiffies + msecs_to_jiffies(3000), answers_nodev), -ENODEV);
	EXPECT_GE(ms_since(start), 800u);
	EXPECT_LT(ms_since(start), 900u);
	// Physically offline: no grace at all.
	ap->ops = &hostt::sata_test_ops;
	e.phys[0].sstatus = 0;
	start = jiffies;
	EXPECT_EQ(ata_link_wait_ready(link, jiffies + msecs_to_jiffies(3000), answers_nodev), -ENODEV);
	EXPECT_EQ(ms_since(start), 0u);
}

TEST_F(LinkTest, ASlowLinkIsReportedOnce)
{
	EXPECT_EQ(ata_link_wait_ready(link, jiffies + msecs_to_jiffies(10000), [](struct ata_link *) { return 0; }),
		  -EBUSY);
	std::string l = log();
	// The phrase searched for next ends 29 characters into this message, so a search from offset
	// 30 skips the first report and would find a second.
	size_t at = l.find("ata7: link is slow to respond, please be patient (ready=0)");
	EXPECT_NE(at, std::string::npos) << l;
	EXPECT_EQ(l.find("slow to respond", at + 30), std::string::npos);
}

TEST_F(LinkTest, WaitAfterResetSleepsFirst)
{
	unsigned long start = jiffies;
	EXPECT_EQ(ata_wait_after_reset(link, far(), [](struct ata_link *) { return 1; }), 0);
	EXPECT_EQ(ms_since(start), 150u);
}

TEST_F(LinkTest, PreresetResumesAndDropsSoftresetOffline)
{
	// A softreset needs a device to talk to, so the request is dropped when the link is offline.
	link->eh_state.i.action = ATA_EHACT_SOFTRESET;
	e.phys[0].sstatus = 0;
	e.phys[0].scontrol = 0x301;
	EXPECT_EQ(ata_std_prereset(link, far()), 0);
	EXPECT_EQ(link->eh_state.i.action, 0u);
	EXPECT_EQ(e.phys[0].scontrol_writes, std::vector<u32>{0x300});

	// A hard reset asked for: nothing is touched.
	e.phys[0].scontrol_writes.clear();
	link->eh_state.i.action = ATA_EHACT_HARDRESET | ATA_EHACT_SOFTRESET;
	EXPECT_EQ(ata_std_prereset(link, far()), 0);
	EXPECT_EQ(link->eh_state.i.action, ATA_EHACT_HARDRESET | ATA_EHACT_SOFTRESET);
	EXPECT_TRUE(e.phys[0].scontrol_writes.empty());

	// A failing resume is reported and the reset goes on.
	link->eh_state.i.action = 0;
	e.phys[0].fail_reg = ATA_SCR_CONTROL;
	EXPECT_EQ(ata_std_prereset(link, far()), 0);
	EXPECT_NE(log().find("ata7: failed to resume link for reset (errno=-5)"), std::string::npos) << log();
}

TEST_F(LinkTest, PostresetClearsSErrorAndReportsTheLink)
{
	e.phys[0].serror = 0x10000;
	e.phys[0].scontrol = 0x300;
	ata_std_postreset(link, nullptr);
	EXPECT_EQ(e.phys[0].serror_writes, std::vector<u32>{0x10000});
	EXPECT_NE(log().find("ata7: SATA link up 3.0 Gbps (SStatus 123 SControl 300)"), std::string::npos) << log();
	fake_printk_clear();
	e.phys[0].sstatus = 0x4;
	ata_std_postreset(link, nullptr);
	EXPECT_NE(log().find("ata7: SATA link down (SStatus 4 SControl 300)"), std::string::npos) << log();
	fake_printk_clear();
	// DET is 3, so the link counts as up, but SPD 5 has no known name.
	e.phys[0].sstatus = 0x153;
	ata_std_postreset(link, nullptr);
	EXPECT_NE(log().find("SATA link up <unknown>"), std::string::npos) << log();
}

TEST_F(LinkTest, WaitRegisterPollsWhileTheValueMatches)
{
	// Three matching reads cost three sleeps of 10 ms, and the fourth value ends the poll. A
	// timeout returns the last value and no error code, so a caller has to compare it.
	e.ioread_values = {0x80, 0x80, 0x80, 0x00};
	EXPECT_EQ(ata_wait_register(nullptr, 0x80, 0x80, 10, 1000), 0x00u);
	EXPECT_EQ(e.slept_ms, 30u);
	e.ioread_values = {0x80};
	e.ioread_calls = 0;
	unsigned long start = jiffies;
	EXPECT_EQ(ata_wait_register(nullptr, 0x80, 0x80, 10, 100), 0x80u);
	EXPECT_EQ(ms_since(start), 100u);
}

TEST_F(LinkTest, RatelimitOpensOncePerFifthOfASecond)
{
	// The time of the last opening survives between calls, so the first call only sets a known
	// base. After an opening, 200 jiffies are still too few and 201 suffice; refused calls do not
	// restart the period.
	jiffies += 1000;
	ata_ratelimit();
	jiffies += 201;
	EXPECT_EQ(ata_ratelimit(), 1);
	EXPECT_EQ(ata_ratelimit(), 0);
	jiffies += 200;
	EXPECT_EQ(ata_ratelimit(), 0);
	jiffies += 1;
	EXPECT_EQ(ata_ratelimit(), 1);
}

int lpm_on_fails(struct ata_port *, unsigned int) { return -EIO; }

TEST_F(LinkTest, LinkPowerPolicies)
{
	struct ata_dev *dev = &link->device[0];
	dev->class_ = ATA_CLASS_ATA;
	dev->flags |= ATA_DEVF_DIPM;
	ap->flags |= ATA_PCAP_IPM;

	// The IPM field of SControl names the states that are barred: 0 bars none, 2 bars slumber but
	// allows partial, 3 bars both. The three policies thus show up as 0x000, 0x200 and 0x300.
	e.phys[0].scontrol = 0x300;
	EXPECT_EQ(ata_dev_lpm_enable(dev, ATA_LPM_MIN_POWER), 0);
	EXPECT_EQ(e.phys[0].scontrol, 0x000u);
	EXPECT_EQ(ap->pm_policy, (unsigned int)ATA_LPM_MIN_POWER);
	EXPECT_TRUE(e.called("setfeature 10 03"));

	EXPECT_EQ(ata_dev_lpm_enable(dev, ATA_LPM_MEDIUM_POWER), 0);
	EXPECT_EQ(e.phys[0].scontrol, 0x200u);
	EXPECT_EQ(ata_dev_lpm_enable(dev, ATA_LPM_MAX_PERFORMANCE), 0);
	EXPECT_EQ(e.phys[0].scontrol, 0x300u);
	EXPECT_EQ(e.count("setfeature 10 03"), 1u);

	// Any SCR failure, a refusing host or no IPM leaves max_performance.
	e.phys[0].fail_reg = ATA_SCR_CONTROL;
	EXPECT_EQ(ata_dev_lpm_enable(dev, ATA_LPM_MIN_POWER), -EIO);
	EXPECT_EQ(ap->pm_policy, (unsigned int)ATA_LPM_MAX_PERFORMANCE);
	e.phys[0].fail_reg = -1;
	// Copying keeps the shared table intact. The copy dies with the test body, before the fixture
	// frees the port, so ops must point back to the shared table by then.
	struct ata_port_ops refusing = hostt::sata_test_ops;
	refusing.lpm_on = lpm_on_fails;
	ap->ops = &refusing;
	EXPECT_EQ(ata_dev_lpm_enable(dev, ATA_LPM_MIN_POWER), -EIO);
	EXPECT_EQ(ap->pm_policy, (unsigned int)ATA_LPM_MAX_PERFORMANCE);
	EXPECT_EQ(e.phys[0].scontrol, 0x300u);
	ap->ops = &hostt::sata_test_ops;
	ap->flags &= ~ATA_PCAP_IPM;
	EXPECT_NE(ata_dev_lpm_enable(dev, ATA_LPM_MIN_POWER), 0);
	EXPECT_EQ(ap->pm_policy, (unsigned int)ATA_LPM_MAX_PERFORMANCE);
	EXPECT_EQ(e.phys[0].scontrol, 0x300u);
}

TEST_F(LinkTest, LpmRequestSchedulesErrorHandling)
{
	ata_lpm_request(ap, ATA_LPM_MEDIUM_POWER);
	EXPECT_EQ(ap->pm_policy, (unsigned int)ATA_LPM_MEDIUM_POWER);
	// The request records the policy and leaves the link to error handling, without an autopsy
	// because no error took place.
	EXPECT_EQ(link->eh_request.action & ATA_EHACT_LPM, ATA_EHACT_LPM);
	EXPECT_EQ(link->eh_request.flags & ATA_EHIF_NO_AUTOPSY, ATA_EHIF_NO_AUTOPSY);
	EXPECT_TRUE(e.called("schedule_eh"));
}

} // namespace

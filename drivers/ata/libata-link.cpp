// drivers/ata/libata-link.cpp: SATA link control over the port's SCR
// operations: link state, speed limits, debouncing, resume, COMRESET, the
// standard reset steps, readiness waits and link power management.
#include <orvane/kernel.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <asm/iomap.h>
#include <orvane/spinlock.h>
#include "libata.h"

// Drives a SATA link through its SStatus, SControl and SError registers, reached by sata_scr_read
// and sata_scr_write, which answer -EOPNOTSUPP on a port without such access. A hard reset
// programs the speed limit with the PHY offline, sends COMRESET, then calls sata_link_resume,
// which debounces the link and clears SError before any readiness wait. link->speed_limit is a
// mask with bit n-1 for speed n, and lowering it changes nothing on the wire until sata_set_spd
// writes it. Deadlines are absolute jiffies values, so chained steps share one budget.
const unsigned long sata_deb_timing_normal[3] = {5, 100, 2000};
// The three values are the poll interval, the time DET must hold still and the overall limit, in
// milliseconds: here a poll every 25 ms until 500 ms pass without a change.
const unsigned long sata_deb_timing_hotplug[3] = {25, 500, 2000};
const unsigned long sata_deb_timing_long[3] = {100, 2000, 5000};

// SControl keeps its DET and SPD fields at the same places, so these macros serve it too: 0x123
// gives DET 3 and SPD 2.
#define SSTATUS_DET(v) ((v) & 0xFu)
#define SSTATUS_SPD(v) (((v) >> 4) & 0xFu)
#define DET_ONLINE 3u
#define DET_PRESENT 1u

static unsigned long deadline_in(unsigned long from, unsigned long ms) { return from + msecs_to_jiffies(ms); }

static const char *sata_spd_name(unsigned int spd)
{
	static const char *const names[] = {"1.5 Gbps", "3.0 Gbps", "6.0 Gbps"};
	if (spd == 0 || spd > ARRAY_SIZE(names))
		return "<unknown>";
	return names[spd - 1];
}

static unsigned int highest_bit(unsigned int v)
{
	// Counts from 1 and so turns a speed mask into its fastest speed: 0x7 gives 3. Zero is handled
	// apart because __builtin_clz(0) is undefined.
	return v ? 32 - __builtin_clz(v) : 0;
}

static const unsigned long *ehc_deb_timing(struct ata_link *link)
{
	return link->eh_state.i.flags & ATA_EHIF_HOTPLUGGED ? sata_deb_timing_hotplug : sata_deb_timing_normal;
}

bool sata_scr_valid(struct ata_link *link)
{
	struct ata_port *ap = link->ap;

	return (ap->flags & ATA_PCAP_SATA) && ap->ops->scr_read;
}

int sata_scr_read(struct ata_link *link, int reg, u32 *val)
{
	if (!sata_scr_valid(link))
		return -EOPNOTSUPP;
	return link->ap->ops->scr_read(link, reg, val);
}

int sata_scr_write(struct ata_link *link, int reg, u32 val)
{
	// A port that can read its SCRs but not write them has no write access.
	if (!sata_scr_valid(link) || !link->ap->ops->scr_write)
		return -EOPNOTSUPP;
	return link->ap->ops->scr_write(link, reg, val);
}

int sata_scr_write_flush(struct ata_link *link, int reg, u32 val)
{
	int rc = sata_scr_write(link, reg, val);

	if (rc)
		return rc;
	return sata_scr_read(link, reg, &val);
}

bool ata_link_phys_online(struct ata_link *link)
{
	u32 sstatus;

	// A failed read makes this false, and ata_link_phys_offline false as well, so "not online"
	// must not be taken for "offline".
	return sata_scr_read(link, ATA_SCR_STATUS, &sstatus) == 0 && SSTATUS_DET(sstatus) == DET_ONLINE;
}

bool ata_link_phys_offline(struct ata_link *link)
{
	u32 sstatus;

	return sata_scr_read(link, ATA_SCR_STATUS, &sstatus) == 0 && SSTATUS_DET(sstatus) != DET_ONLINE;
}

bool ata_link_online(struct ata_link *link)
{
	struct ata_link *slave = link->ap->second_link;

	WARN_ON(link == slave);
	return ata_link_phys_online(link) || (slave && ata_link_phys_online(slave));
}

bool ata_link_offline(struct ata_link *link)
{
	struct ata_link *slave = link->ap->second_link;

	WARN_ON(link == slave);
	return ata_link_phys_offline(link) && (!slave || ata_link_phys_offline(slave));
}

// Puts the wanted SPD limit into *scontrol; true when it differs from the
// one there.
static bool sata_spd_needed(struct ata_link *link, u32 *scontrol)
{
	// A limit of ~0u means unlimited and is written as SPD 0. A limit of 0x3 gives target 2, so
	// 0x300 becomes 0x320 and the result is true.
	unsigned int target = link->speed_limit == ~0u ? 0 : highest_bit(link->speed_limit);
	unsigned int spd = SSTATUS_SPD(*scontrol);

	*scontrol = (*scontrol & ~0xF0u) | ((target & 0xFu) << 4);
	return spd != target;
}

int sata_set_spd(struct ata_link *link)
{
	u32 scontrol;
	int rc = sata_scr_read(link, ATA_SCR_CONTROL, &scontrol);

	if (rc)
		return rc;
	if (!sata_spd_needed(link, &scontrol))
		return 0;
	rc = sata_scr_write(link, ATA_SCR_CONTROL, scontrol);
	return rc ? rc : 1;
}

int sata_link_speed_init(struct ata_link *link)
{
	int rc = sata_scr_read(link, ATA_SCR_CONTROL, &link->scontrol_saved);

	if (rc)
		return rc;
	unsigned int spd = SSTATUS_SPD(link->scontrol_saved);
	// An SPD limit already in SControl caps the hardware mask: 2 keeps bits 0x3. Zero means no
	// limit and leaves the mask whole.
	if (spd)
		link->hw_speed_limit &= (1u << spd) - 1;
	ata_force_link_limits(link);
	link->speed_limit = link->hw_speed_limit;
	return 0;
}

int sata_link_speed_down(struct ata_link *link, u32 spd_cap)
{
	u32 sstatus;
	unsigned int spd, mask;

	if (!sata_scr_valid(link))
		return -EOPNOTSUPP;
	if (sata_scr_read(link, ATA_SCR_STATUS, &sstatus) == 0 && SSTATUS_DET(sstatus) == DET_ONLINE)
		spd = SSTATUS_SPD(sstatus);
	else
		spd = link->link_speed;

	mask = link->speed_limit;
	if (mask <= 1)
		return -EINVAL;
	// Drops the fastest allowed speed, then everything from the current speed up. Mask 0x7 at
	// speed 3 becomes 0x3; at speed 2 it becomes 0x1.
	mask &= ~(1u << (highest_bit(mask) - 1));
	if (spd > 1)
		mask &= (1u << (spd - 1)) - 1;
	else
		mask &= 1;
	if (!mask)
		return -EINVAL;
	if (spd_cap) {
		// Shifting a 32-bit one by 32 or more is undefined, so large caps skip the shift. If the
		// cap would leave nothing, the slowest allowed speed is kept: mask 0x2 with cap 1 stays
		// 0x2.
		unsigned int capped = spd_cap >= 32 ? mask : mask & ((1u << spd_cap) - 1);
		mask = capped ? capped : mask & -mask;
	}
	link->speed_limit = mask;
	ata_link_printk(link, "<4>", "limiting SATA link speed to %s\n", sata_spd_name(highest_bit(mask)));
	return 0;
}

int sata_link_debounce(struct ata_link *link, const unsigned long *params, unsigned long deadline)
{
	unsigned long interval = params[0], duration = params[1];
	unsigned long t = deadline_in(jiffies, params[2]);
	u32 cur, last;
	unsigned long last_change;
	int rc;

	if (time_before(t, deadline))
		deadline = t;
	rc = sata_scr_read(link, ATA_SCR_STATUS, &cur);
	if (rc)
		return rc;
	last = SSTATUS_DET(cur);
	last_change = jiffies;

	for (;;) {
		msleep(interval);
		rc = sata_scr_read(link, ATA_SCR_STATUS, &cur);
		if (rc)
			return rc;
		cur = SSTATUS_DET(cur);
		if (cur == last) {
			// A present device without a link yet may still come up.
			if (cur == DET_PRESENT && time_before(jiffies, deadline))
				continue;
			// Success means steady, not online: a steady DET of 0 also ends here. The deadline
			// below fails the wait only when DET has just changed, so a value that holds still may
			// finish its quiet period.
			if (time_after(jiffies, deadline_in(last_change, duration)))
				return 0;
			continue;
		}
		last = cur;
		last_change = jiffies;
		if (time_after(jiffies, deadline))
			return -EPIPE;
	}
}

int sata_link_resume(struct ata_link *link, const unsigned long *params, unsigned long deadline)
{
	int tries = 5;
	u32 scontrol, serror;
	int rc = sata_scr_read(link, ATA_SCR_CONTROL, &scontrol);

	if (rc)
		return rc;
	do {
		// Keeps the SPD nibble, sets DET to 0 to end a reset and bars low-power states during
		// bring-up: 0x321 becomes 0x320.
		scontrol = (scontrol & 0x0F0) | 0x300;
		rc = sata_scr_write(link, ATA_SCR_CONTROL, scontrol);
		if (rc)
			return rc;
		// Some PHYs drop writes made too soon after the last one.
		msleep(200);
		rc = sata_scr_read(link, ATA_SCR_CONTROL, &scontrol);
		if (rc)
			return rc;
	} while ((scontrol & 0xF0F) != 0x300 && --tries);

	// Running out of tries is logged but returns 0 and skips the debounce, so callers have to
	// check the link state, as sata_link_hardreset does.
	if ((scontrol & 0xF0F) != 0x300) {
		ata_link_printk(link, "<3>", "failed to resume link (SControl %X)\n", scontrol);
		return 0;
	}
	if (tries < 5)
		ata_link_printk(link, "<4>", "link resume succeeded after %d retries\n", 5 - tries);

	rc = sata_link_debounce(link, params, deadline);
	if (rc)
		return rc;
	// SError bits clear when written as 1, so writing back the value just read clears what was
	// pending. -EINVAL from these two accesses does not fail the resume.
	rc = sata_scr_read(link, ATA_SCR_ERROR, &serror);
	if (!rc)
		rc = sata_scr_write(link, ATA_SCR_ERROR, serror);
	return rc == -EINVAL ? 0 : rc;
}

int ata_std_prereset(struct ata_link *link, unsigned long deadline)
{
	struct ata_eh_state *ehc = &link->eh_state;

	if (ehc->i.action & ATA_EHACT_HARDRESET)
		return 0;
	if (link->ap->flags & ATA_PCAP_SATA) {
		int rc = sata_link_resume(link, ehc_deb_timing(link), deadline);
		if (rc && rc != -EOPNOTSUPP)
			ata_link_printk(link, "<4>", "failed to resume link for reset (errno=%d)\n", rc);
	}
	// Without a link there is nothing to soft-reset. An unreadable SStatus does not count as
	// offline and keeps the request.
	if (ata_link_phys_offline(link))
		ehc->i.action &= ~ATA_EHACT_SOFTRESET;
	return 0;
}

int sata_link_hardreset(struct ata_link *link, const unsigned long *timing, unsigned long deadline, bool *online,
			ata_ready_fn_t check_ready)
{
	u32 scontrol;
	int rc;

	if (online)
		*online = false;

	rc = sata_scr_read(link, ATA_SCR_CONTROL, &scontrol);
	if (rc)
		goto out;
	if (u32 wanted = scontrol; sata_spd_needed(link, &wanted)) {
		// Take the PHY offline first so the new limit applies on the way up.
		rc = sata_scr_write(link, ATA_SCR_CONTROL, (scontrol & 0x0F0) | 0x304);
		if (rc)
			goto out;
		sata_set_spd(link);
	}

	// Read again because sata_set_spd may have changed the SPD nibble, which the next write must
	// keep: 0x314 becomes 0x311.
	rc = sata_scr_read(link, ATA_SCR_CONTROL, &scontrol);
	if (rc)
		goto out;
	// DET 1 starts COMRESET. The flush makes the 1 ms hold count from when the write reached the
	// hardware; sata_link_resume then ends it by setting DET to 0.
	rc = sata_scr_write_flush(link, ATA_SCR_CONTROL, (scontrol & 0x0F0) | 0x301);
	if (rc)
		goto out;
	msleep(1);

	rc = sata_link_resume(link, timing, deadline);
	if (rc)
		goto out;
	// No device is not an error: rc is 0 here and *online stays false.
	if (ata_link_phys_offline(link))
		goto out;
	if (online)
		*online = true;
	if (check_ready)
		rc = ata_link_wait_ready(link, deadline, check_ready);
out:
	// -EAGAIN from the readiness wait is passed on with *online still true; any other error takes
	// it back.
	if (rc && rc != -EAGAIN) {
		if (online)
			*online = false;
		ata_link_printk(link, "<3>", "COMRESET failed (errno=%d)\n", rc);
	}
	return rc;
}

int sata_std_hardreset(struct ata_link *link, unsigned int *classes, unsigned long deadline)
{
	bool online;
	int rc = sata_link_hardreset(link, ehc_deb_timing(link), deadline, &online, nullptr);

	(void)classes;
	// A link that came up still needs a soft reset to classify its device.
	return online ? -EAGAIN : rc;
}

void ata_std_postreset(struct ata_link *link, unsigned int *classes)
{
	u32 serror, sstatus, scontrol;

	(void)classes;
	if (sata_scr_read(link, ATA_SCR_ERROR, &serror) == 0)
		sata_scr_write(link, ATA_SCR_ERROR, serror);
	if (sata_scr_read(link, ATA_SCR_STATUS, &sstatus) || sata_scr_read(link, ATA_SCR_CONTROL, &scontrol))
		return;
	if (SSTATUS_DET(sstatus) == DET_ONLINE)
		ata_link_printk(link, "<6>", "SATA link up %s (SStatus %X SControl %X)\n",
				sata_spd_name(SSTATUS_SPD(sstatus)), sstatus, scontrol);
	else
		ata_link_printk(link, "<6>", "SATA link down (SStatus %X SControl %X)\n", sstatus, scontrol);
}

int ata_link_wait_ready(struct ata_link *link, unsigned long deadline, ata_ready_fn_t check_ready)
{
	struct ata_port *ap = link->ap;
	unsigned long start = jiffies;
	// -ENODEV is tolerated for at most 800 ms on a link that reads neither online nor offline, and
	// never past the caller's deadline.
	unsigned long nodev_deadline = deadline_in(start, 800);
	bool warned = false;

	WARN_ON(ata_is_slave_link(link));
	if (time_after(nodev_deadline, deadline))
		nodev_deadline = deadline;

	for (;;) {
		unsigned long now = jiffies;
		int ready, raw;

		// check_ready gives a positive value when ready, 0 for not yet, or a negative error; raw
		// keeps its answer for the message after ready is rewritten.
		ready = raw = check_ready(link);
		if (ready > 0)
			return 0;
		// A device behind an online link may answer "no device" while it
		// spins up; only an empty-looking link gets the short grace.
		if (ready == -ENODEV) {
			if (ata_link_online(link))
				ready = 0;
			else if ((ap->flags & ATA_PCAP_SATA) && !ata_link_offline(link) &&
				 time_before(now, nodev_deadline))
				ready = 0;
		}
		if (ready)
			return ready;
		if (time_after(now, deadline))
			return -EBUSY;
		// Logged once, after 5 s, and only if over 3 s remain: a 10 s deadline gets it, a 7 s one
		// does not.
		if (!warned && time_after(now, deadline_in(start, 5000)) &&
		    (long)(deadline - now) > (long)msecs_to_jiffies(3000)) {
			ata_link_printk(link, "<4>", "link is slow to respond, please be patient (ready=%d)\n", raw);
			warned = true;
		}
		msleep(50);
	}
}

int ata_wait_after_reset(struct ata_link *link, unsigned long deadline, ata_ready_fn_t check_ready)
{
	msleep(150);
	return ata_link_wait_ready(link, deadline, check_ready);
}

u32 ata_wait_register(void __iomem *reg, u32 mask, u32 val, unsigned long interval_ms, unsigned long timeout_ms)
{
	u32 tmp = ioread32(reg);
	// The timeout starts after the first read, which can itself be slow.
	unsigned long timeout = deadline_in(jiffies, timeout_ms);

	// Waits for the field to leave val, so mask 1 with val 1 waits for bit 0 to clear. A timeout
	// shows only in the returned value, which callers must test.
	while ((tmp & mask) == val && time_before(jiffies, timeout)) {
		msleep(interval_ms);
		tmp = ioread32(reg);
	}
	return tmp;
}

static DEFINE_SPINLOCK(ata_ratelimit_lock);
static unsigned long ata_ratelimit_next;
static bool ata_ratelimit_armed;

int ata_ratelimit(void)
{
	spin_irqsave_guard guard(&ata_ratelimit_lock);

	// The armed flag lets the first call through, when ata_ratelimit_next is still 0 and comparing
	// jiffies with it would mean nothing. After that all callers share one 200 ms window.
	if (!ata_ratelimit_armed || time_after(jiffies, ata_ratelimit_next)) {
		ata_ratelimit_armed = true;
		ata_ratelimit_next = jiffies + HZ / 5;
		return 1;
	}
	return 0;
}

void ata_lpm_request(struct ata_port *ap, unsigned int policy)
{
	struct ata_eh_request *ehi = &ap->link.eh_request;
	spin_irqsave_guard guard(ap->lock);

	ap->pm_policy = policy;
	ehi->action |= ATA_EHACT_LPM;
	ehi->flags |= ATA_EHIF_NO_AUTOPSY;
	ata_port_schedule_eh(ap);
}

static int ata_dev_ipm_set(struct ata_dev *dev, unsigned int policy)
{
	struct ata_link *link = dev->link;
	u32 scontrol;
	int rc = sata_scr_read(link, ATA_SCR_CONTROL, &scontrol);

	if (rc)
		return rc;
	switch (policy) {
	case ATA_LPM_MIN_POWER:
		// Clearing both bits permits partial and slumber; the medium case bars slumber alone, and
		// the default bars both. From 0x300 they give 0x000, 0x200 and 0x300.
		scontrol &= ~0x300u;
		rc = sata_scr_write(link, ATA_SCR_CONTROL, scontrol);
		if (rc)
			return rc;
		// Device-initiated transitions are a bonus: a refusal changes nothing.
		if (dev->flags & ATA_DEVF_DIPM)
			ata_dev_setfeature(dev, ATA_SETFEAT_SATA_ENABLE, 0x03);
		return 0;
	case ATA_LPM_MEDIUM_POWER:
		scontrol = (scontrol & ~0x100u) | 0x200u;
		return sata_scr_write(link, ATA_SCR_CONTROL, scontrol);
	default:
		scontrol |= 0x300u;
		return sata_scr_write(link, ATA_SCR_CONTROL, scontrol);
	}
}

// Must be called where sleeping is allowed and without the port lock, because ata_dev_setfeature
// issues a command under that lock and waits for it.
int ata_dev_lpm_enable(struct ata_dev *dev, unsigned int policy)
{
	struct ata_port *ap = dev->link->ap;
	int rc = 0;

	if (ap->ops->lpm_on)
		rc = ap->ops->lpm_on(ap, policy);
	if (!rc) {
		if (!(ap->flags & ATA_PCAP_IPM) || !ata_dev_enabled(dev))
			rc = -EINVAL;
		else
			rc = ata_dev_ipm_set(dev, policy);
	}
	// Any failure records maximum performance, so pm_policy does not name a saving policy that was
	// not fully set up.
	ap->pm_policy = rc ? (unsigned int)ATA_LPM_MAX_PERFORMANCE : policy;
	return rc;
}

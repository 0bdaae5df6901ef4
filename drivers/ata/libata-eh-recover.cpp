// drivers/ata/libata-eh-recover.cpp: the standard error-handling run of an
// ATA port after the autopsy: link resets, classification and
// (re)identification, transfer modes, UNIT ATTENTION, head parking, and the
// speed-down policy that reads each device's error history.
#include "libata.h"
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/timer.h>

namespace {

// One entry per reset attempt, in ms; the last one ends the list.
constexpr unsigned long reset_timeouts[] = {10000, 10000, 35000, 5000, ~0UL};
constexpr unsigned int RESET_TRIES = 4;
constexpr unsigned long RESET_COOL_DOWN_MS = 5000;
constexpr unsigned long PRERESET_TIMEOUT_MS = 10000;
constexpr int DEV_TRIES = 3;
constexpr int UA_TRIES = 5;
constexpr u64 PROBE_TRIAL_INTERVAL = 60000;
constexpr int PROBE_TRIALS = 2;
constexpr u8 SENSE_UNIT_ATTENTION = 6;

// Speed-down verdict bits.
constexpr unsigned int SPDN_NCQ_OFF = 0x1;
constexpr unsigned int SPDN_SPEED_DOWN = 0x2;
constexpr unsigned int SPDN_FALLBACK_TO_PIO = 0x4;
constexpr unsigned int SPDN_KEEP_ERRORS = 0x8;

// Error categories; DUBIOUS is added while the transfer mode is unproven.
enum { ECAT_NONE, ECAT_ATA_BUS, ECAT_TOUT_HSM, ECAT_UNK_DEV, ECAT_DUBIOUS = 4, ECAT_NR = 8 };

unsigned long deadline_in(unsigned long ms) { return jiffies + msecs_to_jiffies(ms); }

bool ncq_enabled(const struct ata_dev *dev)
{
	return (dev->flags & (ATA_DEVF_NCQ | ATA_DEVF_NCQ_OFF | ATA_DEVF_PIO)) == ATA_DEVF_NCQ;
}

unsigned int dev_action(struct ata_dev *dev)
{
	struct ata_eh_state *ehc = &dev->link->eh_state;
	return ehc->i.action | ehc->i.dev_action[dev->devno];
}

void clear_history(struct ata_dev *dev) { memset(&dev->err_ring, 0, sizeof(dev->err_ring)); }

int link_nr_enabled(struct ata_link *link)
{
	struct ata_dev *dev;
	int n = 0;
	ata_for_each_dev(dev, link, ENABLED)
		n++;
	return n;
}

int link_nr_vacant(struct ata_link *link)
{
	struct ata_dev *dev;
	int n = 0;
	ata_for_each_dev(dev, link, ALL)
		if (dev->class_ == ATA_CLASS_UNKNOWN)
			n++;
	return n;
}

unsigned int categorize_error(unsigned int eflags, unsigned int err_mask, int *xfer_ok)
{
	unsigned int base = 0;

	if (!(eflags & ATA_EFLAG_DUBIOUS_XFER))
		*xfer_ok = 1;
	if (!*xfer_ok)
		base = ECAT_DUBIOUS;
	if (err_mask & ATA_EMASK_ATA_BUS)
		return base + ECAT_ATA_BUS;
	if (err_mask & ATA_EMASK_TIMEOUT)
		return base + ECAT_TOUT_HSM;
	if (eflags & ATA_EFLAG_IS_IO) {
		if (err_mask & ATA_EMASK_HSM)
			return base + ECAT_TOUT_HSM;
		if ((err_mask & (ATA_EMASK_DEV | ATA_EMASK_MEDIA | ATA_EMASK_INVALID)) == ATA_EMASK_DEV)
			return base + ECAT_UNK_DEV;
	}
	return ECAT_NONE;
}

struct verdict_scan {
	u64 since;
	int xfer_ok;
	int nr[ECAT_NR];
};

int verdict_scan_one(struct ata_err_entry *ent, void *p)
{
	auto *s = static_cast<verdict_scan *>(p);
	if (ent->timestamp < s->since)
		return -1;
	s->nr[categorize_error(ent->eflags, ent->err_mask, &s->xfer_ok)]++;
	return 0;
}

void verdict_scan_run(struct ata_dev *dev, u64 window, verdict_scan *s)
{
	u64 now = get_jiffies_64();
	memset(s, 0, sizeof(*s));
	s->since = now > window ? now - window : 0;
	ata_err_history_walk(&dev->err_ring, verdict_scan_one, s);
}

unsigned int speed_down_verdict(struct ata_dev *dev)
{
	verdict_scan s;
	unsigned int verdict = 0;

	verdict_scan_run(dev, 300000, &s);
	if (s.nr[ECAT_DUBIOUS + ECAT_ATA_BUS] + s.nr[ECAT_DUBIOUS + ECAT_TOUT_HSM] > 1)
		verdict |= SPDN_SPEED_DOWN | SPDN_FALLBACK_TO_PIO | SPDN_KEEP_ERRORS;
	if (s.nr[ECAT_DUBIOUS + ECAT_TOUT_HSM] + s.nr[ECAT_DUBIOUS + ECAT_UNK_DEV] > 1)
		verdict |= SPDN_NCQ_OFF | SPDN_KEEP_ERRORS;
	if (s.nr[ECAT_ATA_BUS] + s.nr[ECAT_TOUT_HSM] + s.nr[ECAT_UNK_DEV] > 6)
		verdict |= SPDN_FALLBACK_TO_PIO;

	verdict_scan_run(dev, 600000, &s);
	if (s.nr[ECAT_TOUT_HSM] + s.nr[ECAT_UNK_DEV] > 3)
		verdict |= SPDN_NCQ_OFF;
	if (s.nr[ECAT_ATA_BUS] + s.nr[ECAT_TOUT_HSM] > 3 || s.nr[ECAT_UNK_DEV] > 6)
		verdict |= SPDN_SPEED_DOWN;
	return verdict;
}

struct trial_count {
	u64 since;
	int n;
};

int trial_count_one(struct ata_err_entry *ent, void *p)
{
	auto *t = static_cast<trial_count *>(p);
	if (ent->timestamp < t->since)
		return -1;
	t->n++;
	return 0;
}

void all_classes(unsigned int *classes, unsigned int c)
{
	classes[0] = c;
	classes[1] = c;
}

void sleep_until(unsigned long deadline)
{
	unsigned long now = jiffies;
	if (time_before(now, deadline))
		msleep(jiffies_to_msecs(deadline - now));
}

void port_state_set(struct ata_port *ap, unsigned int set, unsigned int clear)
{
	spin_irqsave_guard guard(ap->lock);
	ap->pstate = (ap->pstate & ~clear) | set;
}

// TEST UNIT READY as a packet command without data; on a device error the
// sense key comes from the result's error register.
unsigned int atapi_eh_tur(struct ata_dev *dev, u8 *r_sense_key)
{
	u8 cdb[ATAPI_CDB_LEN] = {};
	struct ata_taskfile tf;

	ata_taskfile_init(dev, &tf);
	tf.flags |= ATA_TFF_ISADDR | ATA_TFF_DEVICE;
	tf.command = ATA_CMD_PACKET;
	tf.protocol = ATAPI_PROTO_NODATA;
	unsigned int err_mask = ata_internal_cmd(dev, &tf, cdb, ATA_DMA_NONE, nullptr, 0, 0);
	if (err_mask == ATA_EMASK_DEV)
		*r_sense_key = tf.feature >> 4;
	return err_mask;
}

int atapi_eh_clear_ua(struct ata_dev *dev)
{
	for (int i = 0; i < UA_TRIES; i++) {
		u8 *sense_buf = dev->link->ap->sector_buf;
		u8 sense_key = 0;

		unsigned int err_mask = atapi_eh_tur(dev, &sense_key);
		if (err_mask != 0 && err_mask != ATA_EMASK_DEV) {
			ata_dev_printk(dev, KERN_WARNING, "TEST_UNIT_READY failed (err_mask=0x%x)\n", err_mask);
			return -EIO;
		}
		if (!err_mask || sense_key != SENSE_UNIT_ATTENTION)
			return 0;
		err_mask = ata_eh_packet_request_sense(dev, sense_buf, sense_key);
		if (err_mask) {
			ata_dev_printk(dev, KERN_WARNING, "failed to clear UNIT ATTENTION (err_mask=0x%x)\n", err_mask);
			return -EIO;
		}
	}
	ata_dev_printk(dev, KERN_WARNING, "UNIT ATTENTION persists after %d tries\n", UA_TRIES);
	return 0;
}

bool skip_recovery(struct ata_link *link)
{
	struct ata_eh_state *ehc = &link->eh_state;
	struct ata_dev *dev;

	if ((link->flags & ATA_LINKF_DISABLED) || (ehc->i.flags & ATA_EHIF_NO_RECOVERY))
		return true;
	if ((link->ap->pstate & ATA_PSTATE_FROZEN) || link_nr_enabled(link))
		return false;
	if ((ehc->i.action & ATA_EHACT_RESET) && !(ehc->i.flags & ATA_EHIF_DID_RESET))
		return false;
	ata_for_each_dev(dev, link, ALL)
		if (dev->class_ == ATA_CLASS_UNKNOWN && ehc->classes[dev->devno] != ATA_CLASS_NONE)
			return false;
	return true;
}

int revalidate_and_attach(struct ata_link *link, struct ata_dev **r_failed_dev)
{
	struct ata_port *ap = link->ap;
	struct ata_eh_state *ehc = &link->eh_state;
	struct ata_dev *dev;
	unsigned int new_mask = 0;
	unsigned int readid_flags = 0;
	int rc = 0;

	if (ehc->i.flags & ATA_EHIF_DID_RESET)
		readid_flags |= ATA_IDREAD_AFTER_RESET;

	ata_for_each_dev(dev, link, ALL_REVERSE) {
		unsigned int devno = dev->devno;
		if ((dev_action(dev) & ATA_EHACT_REVALIDATE) && ata_dev_enabled(dev)) {
			if (dev->class_ == ATA_CLASS_PMP)
				ata_dev_printk(dev, KERN_WARNING, "revalidating a port multiplier\n");
			if (ata_link_offline(ata_dev_phys_link(dev))) {
				rc = -EIO;
				goto err;
			}
			ata_eh_action_starting(link, dev, ATA_EHACT_REVALIDATE);
			rc = ata_dev_recheck(dev, ehc->classes[devno], readid_flags);
			if (rc)
				goto err;
			ata_eh_action_done(link, dev, ATA_EHACT_REVALIDATE);
			// The device may have changed its size or settings.
			ehc->i.flags |= ATA_EHIF_SETMODE;
			queue_work(ata_aux_wq, &ap->rescan_work);
		} else if (dev->class_ == ATA_CLASS_UNKNOWN && ehc->tries[devno] &&
			   ata_class_enabled(ehc->classes[devno])) {
			if (ehc->classes[devno] == ATA_CLASS_PMP) {
				rc = -EINVAL;
				goto err;
			}
			dev->class_ = ehc->classes[devno];
			rc = ata_dev_read_id(dev, &dev->class_, readid_flags, dev->id);
			ehc->classes[devno] = dev->class_;
			dev->class_ = ATA_CLASS_UNKNOWN;
			switch (rc) {
			case 0:
				clear_history(dev);
				new_mask |= 1u << devno;
				break;
			case -ENOENT:
				// Nothing answers there: no reset, no lost try.
				ehc->classes[devno] = ATA_CLASS_NONE;
				dev->class_ = ATA_CLASS_NONE;
				ata_eh_thaw_port(ap);
				rc = 0;
				break;
			default:
				goto err;
			}
		}
	}

	if (ehc->i.flags & ATA_EHIF_DID_RESET) {
		if (ap->ops->cable_probe)
			ap->cable = ap->ops->cable_probe(ap);
		ata_force_apply_cable(ap);
	}

	ata_for_each_dev(dev, link, ALL) {
		if (!(new_mask & (1u << dev->devno)))
			continue;
		dev->class_ = ehc->classes[dev->devno];
		ehc->i.flags |= ATA_EHIF_PRINTINFO;
		rc = ata_dev_configure(dev);
		ehc->i.flags &= ~ATA_EHIF_PRINTINFO;
		if (rc) {
			dev->class_ = ATA_CLASS_UNKNOWN;
			goto err;
		}
		port_state_set(ap, ATA_PSTATE_SCSI_HOTPLUG, 0);
		ehc->i.flags |= ATA_EHIF_SETMODE;
	}
	return 0;

err:
	*r_failed_dev = dev;
	return rc;
}

// Returns 1 when the device is finally disabled.
int dev_failed(struct ata_dev *dev, int err)
{
	struct ata_link *link = dev->link;
	struct ata_eh_state *ehc = &link->eh_state;
	unsigned int devno = dev->devno;

	if (err != -EAGAIN)
		ehc->tries[devno]--;
	switch (err) {
	case -ENODEV:
		ehc->i.probe_mask |= 1u << devno;
		[[fallthrough]];
	case -EINVAL:
		ehc->tries[devno] = min(ehc->tries[devno], 1);
		[[fallthrough]];
	case -EIO:
		if (ehc->tries[devno] == 1) {
			// Last chance: the slowest link and PIO may still work.
			sata_link_speed_down(ata_dev_phys_link(dev), 0);
			if (dev->pio_mode > ATA_XFER_PIO_0)
				ata_xfermask_lower(dev, ATA_XFERDOWN_PIO);
		}
		break;
	default:
		break;
	}

	if (ata_dev_enabled(dev) && ehc->tries[devno] <= 0) {
		ata_dev_disable(dev);
		if (ata_link_phys_offline(ata_dev_phys_link(dev)))
			ata_eh_dev_detach(dev);
		if (ata_eh_probe_schedule(dev)) {
			ehc->tries[devno] = DEV_TRIES;
			memset(ehc->cmd_timeout_idx[devno], 0, sizeof(ehc->cmd_timeout_idx[devno]));
		}
		return 1;
	}
	ehc->i.action |= ATA_EHACT_RESET;
	return 0;
}

void park_heads(struct ata_port *ap)
{
	struct ata_link *link;
	struct ata_dev *dev;
	unsigned long deadline;

	do {
		{
			spin_irqsave_guard guard(ap->lock);
			// Re-arm: only the count, the waiters stay.
			ap->park_requests.done_count = 0;
			ata_for_each_link(link, ap, EDGE) {
				ata_for_each_dev(dev, link, ALL) {
					struct ata_eh_request *ehi = &link->eh_request;
					link->eh_state.i.dev_action[dev->devno] |=
						(ehi->action | ehi->dev_action[dev->devno]) & ATA_EHACT_PARK;
					ata_eh_action_clear(link, dev, ehi, ATA_EHACT_PARK);
				}
			}
		}

		deadline = jiffies;
		ata_for_each_link(link, ap, EDGE) {
			ata_for_each_dev(dev, link, ALL) {
				if (dev->class_ != ATA_CLASS_ATA || !(dev_action(dev) & ATA_EHACT_PARK))
					continue;
				unsigned long until = dev->park_until;
				if (time_before(deadline, until))
					deadline = until;
				else if (!time_after(until, jiffies))
					continue;
				if (!(link->eh_state.unloaded_mask & (1u << dev->devno)))
					ata_eh_park_issue(dev, 1);
			}
		}

		unsigned long now = jiffies;
		if (!time_after(deadline, now))
			break;
		// A new request through "unload_heads" cuts the wait short.
		deadline = wait_for_completion_timeout(&ap->park_requests, deadline - now);
	} while (deadline);

	ata_for_each_link(link, ap, EDGE) {
		ata_for_each_dev(dev, link, ALL) {
			if (!(link->eh_state.unloaded_mask & (1u << dev->devno)))
				continue;
			ata_eh_park_issue(dev, 0);
			ata_eh_action_done(link, dev, ATA_EHACT_PARK);
		}
	}
}

} // namespace

extern "C" {

void ata_dev_disable(struct ata_dev *dev)
{
	if (!ata_dev_enabled(dev))
		return;
	if (ata_msg_enabled(dev->link->ap, ATA_MSGCLASS_DRV))
		ata_dev_printk(dev, KERN_WARNING, "disabled\n");
	ata_xfermask_lower(dev, ATA_XFERDOWN_FORCE_PIO0 | ATA_XFERDOWN_QUIET);
	dev->class_++;
	// The next device on this slot starts with a clean record of errors.
	clear_history(dev);
}

void ata_eh_dev_detach(struct ata_dev *dev)
{
	struct ata_link *link = dev->link;
	struct ata_port *ap = link->ap;
	struct ata_eh_state *ehc = &link->eh_state;

	ata_dev_disable(dev);

	spin_irqsave_guard guard(ap->lock);
	dev->flags &= ~ATA_DEVF_DETACH;
	if (ata_scsi_dev_offline(dev)) {
		dev->flags |= ATA_DEVF_DETACHED;
		ap->pstate |= ATA_PSTATE_SCSI_HOTPLUG;
	}
	ata_eh_action_clear(link, dev, &link->eh_request, ATA_EHACT_PERDEV_MASK);
	ata_eh_action_clear(link, dev, &ehc->i, ATA_EHACT_PERDEV_MASK);
	ehc->saved_xfer_mode[dev->devno] = 0;
	ehc->saved_ncq_enabled &= ~(1u << dev->devno);
}

int ata_eh_probe_schedule(struct ata_dev *dev)
{
	struct ata_eh_state *ehc = &dev->link->eh_state;
	struct ata_link *link = ata_dev_phys_link(dev);
	unsigned int bit = 1u << dev->devno;

	if (!(ehc->i.probe_mask & bit) || (ehc->did_probe_mask & bit))
		return 0;

	ata_eh_dev_detach(dev);
	ata_dev_reset_record(dev);
	ehc->did_probe_mask |= bit;
	ehc->i.action |= ATA_EHACT_RESET;
	ehc->saved_xfer_mode[dev->devno] = 0;
	ehc->saved_ncq_enabled &= ~bit;

	// A device that keeps coming and going may only work at the lowest
	// link speed: count the probes of the last minute.
	ata_err_history_add(&dev->err_ring, 0, ATA_EMASK_OTHER);
	u64 now = get_jiffies_64();
	trial_count t = {now > PROBE_TRIAL_INTERVAL ? now - PROBE_TRIAL_INTERVAL : 0, 0};
	ata_err_history_walk(&dev->err_ring, trial_count_one, &t);
	if (t.n > PROBE_TRIALS)
		sata_link_speed_down(link, 1);
	return 1;
}

unsigned int ata_eh_slow_down(struct ata_dev *dev, unsigned int eflags, unsigned int err_mask)
{
	struct ata_link *link = ata_dev_phys_link(dev);
	struct ata_port *ap = link->ap;
	int xfer_ok = 0;
	unsigned int verdict;
	unsigned int action = 0;

	if (categorize_error(eflags, err_mask, &xfer_ok) == ECAT_NONE)
		return 0;

	ata_err_history_add(&dev->err_ring, eflags, err_mask);
	verdict = speed_down_verdict(dev);

	if ((verdict & SPDN_NCQ_OFF) && ncq_enabled(dev)) {
		dev->flags |= ATA_DEVF_NCQ_OFF;
		ata_dev_printk(dev, KERN_WARNING, "NCQ disabled due to excessive errors\n");
		goto done;
	}

	if (verdict & SPDN_SPEED_DOWN) {
		if (sata_link_speed_down(link, 0) == 0) {
			action |= ATA_EHACT_RESET;
			goto done;
		}
		if (dev->slowdown_count < 2) {
			static constexpr unsigned int dma_sel[2] = {ATA_XFERDOWN_DMA, ATA_XFERDOWN_40C};
			static constexpr unsigned int pio_sel[2] = {ATA_XFERDOWN_PIO, ATA_XFERDOWN_FORCE_PIO0};
			unsigned int sel = dev->xfer_shift != ATA_XSHIFT_PIO ? dma_sel[dev->slowdown_count]
									    : pio_sel[dev->slowdown_count];
			dev->slowdown_count++;
			if (ata_xfermask_lower(dev, sel) == 0) {
				action |= ATA_EHACT_RESET;
				goto done;
			}
		}
	}

	// PIO on a parallel cable or an ATAPI device is the last resort.
	if ((verdict & SPDN_FALLBACK_TO_PIO) && dev->slowdown_count >= 2 &&
	    (ap->cable != ATA_CABLE_SATA || dev->class_ == ATA_CLASS_ATAPI) && dev->xfer_shift != ATA_XSHIFT_PIO) {
		if (ata_xfermask_lower(dev, ATA_XFERDOWN_FORCE_PIO) == 0) {
			dev->slowdown_count = 0;
			action |= ATA_EHACT_RESET;
			goto done;
		}
	}
	return 0;

done:
	if (!(verdict & SPDN_KEEP_ERRORS))
		clear_history(dev);
	return action;
}

int ata_eh_modes_apply(struct ata_link *link, struct ata_dev **r_failed_dev)
{
	struct ata_port *ap = link->ap;
	struct ata_eh_state *ehc = &link->eh_state;
	struct ata_dev *dev;
	int rc;

	// A device not marked dubious has moved data in its current mode.
	ata_for_each_dev(dev, link, ENABLED) {
		if (dev->flags & ATA_DEVF_DUBIOUS_XFER)
			continue;
		struct ata_err_entry *ent = ata_err_history_newest(&dev->err_ring);
		if (ent)
			ent->eflags &= ~ATA_EFLAG_DUBIOUS_XFER;
	}

	if (ap->ops->set_mode)
		rc = ap->ops->set_mode(link, r_failed_dev);
	else
		rc = ata_do_set_mode(link, r_failed_dev);

	ata_for_each_dev(dev, link, ENABLED) {
		unsigned int bit = 1u << dev->devno;
		bool saved_ncq = ehc->saved_ncq_enabled & bit;
		if (dev->xfer_mode != ehc->saved_xfer_mode[dev->devno] || ncq_enabled(dev) != saved_ncq)
			dev->flags |= ATA_DEVF_DUBIOUS_XFER;
	}
	return rc;
}

void ata_eh_park_issue(struct ata_dev *dev, int park)
{
	struct ata_eh_state *ehc = &dev->link->eh_state;
	unsigned int bit = 1u << dev->devno;
	struct ata_taskfile tf;

	ata_taskfile_init(dev, &tf);
	if (park) {
		ehc->unloaded_mask |= bit;
		tf.command = ATA_CMD_IDLEIMMEDIATE;
		tf.feature = 0x44;
		tf.lba_low = 0x4c;
		tf.lba_mid = 0x4e;
		tf.lba_high = 0x55;
	} else {
		ehc->unloaded_mask &= ~bit;
		tf.command = ATA_CMD_CHK_POWER;
	}
	tf.flags |= ATA_TFF_DEVICE | ATA_TFF_ISADDR;
	tf.protocol = ATA_PROTO_NODATA;
	unsigned int err_mask = ata_internal_cmd(dev, &tf, nullptr, ATA_DMA_NONE, nullptr, 0, 0);
	if (park && (err_mask || tf.lba_low != 0xc4)) {
		ata_dev_printk(dev, KERN_ERR, "head unload failed!\n");
		ehc->unloaded_mask &= ~bit;
	}
}

int ata_eh_link_reset(struct ata_link *link, int classify, ata_prereset_fn_t prereset, ata_reset_fn_t softreset,
		      ata_reset_fn_t hardreset, ata_postreset_fn_t postreset)
{
	struct ata_port *ap = link->ap;
	struct ata_link *slave = ap->second_link;
	struct ata_eh_state *ehc = &link->eh_state;
	struct ata_eh_state *sehc = slave ? &slave->eh_state : nullptr;
	unsigned int *classes = ehc->classes;
	unsigned int lflags = link->flags;
	bool verbose = !(ehc->i.flags & ATA_EHIF_QUIET);
	unsigned int attempt = 0;
	struct ata_link *failed_link = link;
	struct ata_dev *dev;
	ata_reset_fn_t reset = nullptr;
	unsigned long deadline;
	int rc;

	if (link->flags & ATA_LINKF_NO_HRST)
		hardreset = nullptr;
	if (link->flags & ATA_LINKF_NO_SRST)
		softreset = nullptr;

	// Some devices need time between resets before they answer again.
	if (ehc->i.flags & ATA_EHIF_DID_RESET) {
		unsigned long now = jiffies;
		if (time_after(ehc->last_reset, now))
			ata_link_printk(link, KERN_WARNING, "last reset lies in the future\n");
		sleep_until(ehc->last_reset + msecs_to_jiffies(RESET_COOL_DOWN_MS));
	}

	port_state_set(ap, ATA_PSTATE_RESETTING, 0);
	ata_eh_action_starting(link, nullptr, ATA_EHACT_RESET);
	ata_for_each_dev(dev, link, ALL) {
		dev->pio_mode = ATA_XFER_PIO_0;
		if (ap->ops->pio_mode_set)
			ap->ops->pio_mode_set(ap, dev);
	}

	ehc->i.action &= ~ATA_EHACT_RESET;
	if (hardreset) {
		reset = hardreset;
		ehc->i.action |= ATA_EHACT_HARDRESET;
	} else if (softreset) {
		reset = softreset;
		ehc->i.action |= ATA_EHACT_SOFTRESET;
	}

	if (prereset) {
		deadline = deadline_in(PRERESET_TIMEOUT_MS);
		if (slave) {
			sehc->i.action &= ~ATA_EHACT_RESET;
			sehc->i.action |= ehc->i.action;
		}
		rc = prereset(link, deadline);
		if (slave && (rc == 0 || rc == -ENOENT)) {
			int tmp = prereset(slave, deadline);
			if (tmp != -ENOENT)
				rc = tmp;
			ehc->i.action |= sehc->i.action;
		}
		if (rc == -ENOENT) {
			ata_link_printk(link, KERN_DEBUG, "port disabled. ignoring.\n");
			ehc->i.action &= ~ATA_EHACT_RESET;
			all_classes(classes, ATA_CLASS_NONE);
			rc = 0;
			goto out;
		}
		if (rc) {
			ata_link_printk(link, KERN_ERR, "prereset failed (errno=%d)\n", rc);
			goto out;
		}
		// The pre-reset found nothing that needs the reset.
		if (reset && !(ehc->i.action & ATA_EHACT_RESET)) {
			all_classes(classes, ATA_CLASS_NONE);
			if (ap->pstate & ATA_PSTATE_FROZEN)
				ata_eh_thaw_port(ap);
			rc = 0;
			goto out;
		}
	}

retry:
	ata_eh_freeze_port(ap);
	deadline = deadline_in(reset_timeouts[attempt++]);

	if (reset) {
		if (verbose)
			ata_link_printk(link, KERN_INFO, "%s resetting link\n", reset == softreset ? "soft" : "hard");
		ehc->last_reset = jiffies;
		ehc->i.flags |= reset == hardreset ? ATA_EHIF_DID_HARDRESET : ATA_EHIF_DID_SOFTRESET;
		all_classes(classes, ATA_CLASS_UNKNOWN);
		rc = reset(link, classes, deadline);
		if (rc && rc != -EAGAIN) {
			failed_link = link;
			goto fail;
		}

		if (slave && reset == hardreset) {
			if (verbose)
				ata_link_printk(slave, KERN_INFO, "hard resetting link\n");
			ata_eh_action_starting(slave, nullptr, ATA_EHACT_RESET);
			int tmp = reset(slave, classes, deadline);
			if (tmp == -EAGAIN) {
				rc = -EAGAIN;
			} else if (tmp) {
				failed_link = slave;
				rc = tmp;
				goto fail;
			}
		}

		// A hard reset that cannot classify asks for a soft reset.
		if (reset == hardreset && rc == -EAGAIN && !(lflags & ATA_LINKF_NO_SRST) && !ata_link_offline(link)) {
			if (!softreset) {
				ata_link_printk(link, KERN_ERR,
						"follow-up softreset required but no softreset avaliable\n");
				failed_link = link;
				rc = -EINVAL;
				goto fail;
			}
			ata_eh_action_starting(link, nullptr, ATA_EHACT_RESET);
			all_classes(classes, ATA_CLASS_UNKNOWN);
			rc = softreset(link, classes, deadline);
			if (rc) {
				failed_link = link;
				goto fail;
			}
		}
		rc = 0;
	} else {
		if (verbose)
			ata_link_printk(link, KERN_INFO, "no reset method available, skipping reset\n");
		if (!(lflags & ATA_LINKF_ASSUME_CLASS))
			lflags |= ATA_LINKF_ASSUME_ATA;
	}

	ata_for_each_dev(dev, link, ALL) {
		dev->pio_mode = ATA_XFER_PIO_0;
		dev->flags &= ~ATA_DEVF_SLEEPING;
		if (ata_link_offline(link))
			continue;
		if (lflags & ATA_LINKF_ASSUME_ATA)
			classes[dev->devno] = ATA_CLASS_ATA;
		else if (lflags & ATA_LINKF_ASSUME_SEMB)
			classes[dev->devno] = ATA_CLASS_SEMB_UNSUP;
	}

	{
		u32 sstatus;
		if (sata_scr_read(link, ATA_SCR_STATUS, &sstatus) == 0)
			link->link_speed = (sstatus >> 4) & 0xf;
		if (slave && sata_scr_read(slave, ATA_SCR_STATUS, &sstatus) == 0)
			slave->link_speed = (sstatus >> 4) & 0xf;
	}

	if (ata_is_host_link(link))
		ata_eh_thaw_port(ap);
	if (postreset) {
		postreset(link, classes);
		if (slave)
			postreset(slave, classes);
	}

	// Whatever the reset itself raised is not an error to handle.
	{
		spin_irqsave_guard guard(ap->lock);
		memset(&link->eh_request, 0, sizeof(link->eh_request));
		if (slave)
			memset(&slave->eh_request, 0, sizeof(slave->eh_request));
		ap->pstate &= ~ATA_PSTATE_EH_PENDING;
	}
	if (ap->pstate & ATA_PSTATE_FROZEN)
		ata_eh_thaw_port(ap);

	{
		int nr_unknown = 0;
		ata_for_each_dev(dev, link, ALL) {
			struct ata_link *phys = ata_dev_phys_link(dev);
			unsigned int *c = &classes[dev->devno];
			if (ata_link_online(phys)) {
				if (*c == ATA_CLASS_UNKNOWN) {
					ata_dev_printk(dev, KERN_DEBUG, "link online but device misclassifed\n");
					*c = ATA_CLASS_NONE;
					nr_unknown++;
				}
			} else if (ata_link_offline(phys)) {
				if (ata_class_enabled(*c))
					ata_dev_printk(dev, KERN_DEBUG, "link offline, clearing class %d to NONE\n", *c);
				*c = ATA_CLASS_NONE;
			} else if (*c == ATA_CLASS_UNKNOWN) {
				ata_dev_printk(dev, KERN_DEBUG, "link status unknown, clearing UNKNOWN to NONE\n");
				*c = ATA_CLASS_NONE;
			}
		}
		if (classify && nr_unknown) {
			if (attempt < RESET_TRIES) {
				ata_link_printk(link, KERN_WARNING,
						"link online but %d devices misclassified, retrying\n", nr_unknown);
				failed_link = link;
				rc = -EAGAIN;
				goto fail;
			}
			ata_link_printk(link, KERN_WARNING,
					"link online but %d devices misclassified, device detection might fail\n",
					nr_unknown);
		}
	}

	ata_eh_action_done(link, nullptr, ATA_EHACT_RESET);
	if (slave)
		ata_eh_action_done(slave, nullptr, ATA_EHACT_RESET);
	ehc->last_reset = jiffies;
	ehc->i.action |= ATA_EHACT_REVALIDATE;
	rc = 0;

out:
	ehc->i.flags &= ~ATA_EHIF_HOTPLUGGED;
	if (slave)
		sehc->i.flags &= ~ATA_EHIF_HOTPLUGGED;
	port_state_set(ap, 0, ATA_PSTATE_RESETTING);
	return rc;

fail:
	if (rc == -ERESTART || attempt >= RESET_TRIES)
		goto out;
	{
		unsigned long now = jiffies;
		if (time_before(now, deadline)) {
			unsigned long delta = deadline - now;
			ata_link_printk(failed_link, KERN_WARNING, "reset failed (errno=%d), retrying in %u secs\n", rc,
					DIV_ROUND_UP(jiffies_to_msecs(delta), 1000u));
			sleep_until(deadline);
		}
	}
	if (attempt == RESET_TRIES - 1) {
		sata_link_speed_down(link, 0);
		if (slave)
			sata_link_speed_down(slave, 0);
	} else if (rc == -EPIPE) {
		sata_link_speed_down(failed_link, 0);
	}
	if (hardreset)
		reset = hardreset;
	goto retry;
}

int ata_eh_recover_port(struct ata_port *ap, ata_prereset_fn_t prereset, ata_reset_fn_t softreset,
			ata_reset_fn_t hardreset, ata_postreset_fn_t postreset, struct ata_link **r_failed_link)
{
	struct ata_link *link;
	struct ata_dev *dev;
	int rc = 0;
	int nr_fails;

	ata_for_each_link(link, ap, EDGE) {
		struct ata_eh_state *ehc = &link->eh_state;
		if (ehc->i.action & ATA_EHACT_ENABLE_LINK) {
			ata_eh_action_starting(link, nullptr, ATA_EHACT_ENABLE_LINK);
			{
				spin_irqsave_guard guard(ap->lock);
				link->flags &= ~ATA_LINKF_DISABLED;
			}
			ata_eh_action_done(link, nullptr, ATA_EHACT_ENABLE_LINK);
		}
		ata_for_each_dev(dev, link, ALL) {
			unsigned int devno = dev->devno;
			ehc->tries[devno] = (link->flags & ATA_LINKF_NO_RETRY) ? 1 : DEV_TRIES;
			// Only revalidation and parking are per device.
			ehc->i.action |= ehc->i.dev_action[devno] & ~ATA_EHACT_PERDEV_MASK;
			ehc->i.dev_action[devno] &= ATA_EHACT_PERDEV_MASK;
			if (dev->flags & ATA_DEVF_DETACH)
				ata_eh_dev_detach(dev);
			if (!ata_dev_enabled(dev))
				ata_eh_probe_schedule(dev);
		}
	}

retry:
	rc = 0;
	if (ap->pstate & ATA_PSTATE_UNLOADING)
		goto out;

	ata_for_each_link(link, ap, EDGE) {
		struct ata_eh_state *ehc = &link->eh_state;
		if (skip_recovery(link))
			ehc->i.action = 0;
		ata_for_each_dev(dev, link, ALL)
			ehc->classes[dev->devno] = ATA_CLASS_UNKNOWN;
	}

	ata_for_each_link(link, ap, EDGE) {
		if (!(link->eh_state.i.action & ATA_EHACT_RESET))
			continue;
		rc = ata_eh_link_reset(link, link_nr_vacant(link), prereset, softreset, hardreset, postreset);
		if (rc) {
			ata_link_printk(link, KERN_ERR, "reset failed, giving up\n");
			goto out;
		}
	}

	park_heads(ap);

	nr_fails = 0;
	ata_for_each_link(link, ap, PMP_FIRST) {
		struct ata_eh_state *ehc = &link->eh_state;
		dev = nullptr;

		rc = revalidate_and_attach(link, &dev);
		if (rc)
			goto dev_fail;

		// Port multipliers go no further here.
		if (link->device[0].class_ == ATA_CLASS_PMP) {
			ehc->i.action = 0;
			return 0;
		}

		if (ehc->i.flags & ATA_EHIF_SETMODE) {
			rc = ata_eh_modes_apply(link, &dev);
			if (rc)
				goto dev_fail;
			ehc->i.flags &= ~ATA_EHIF_SETMODE;
		}

		if (ehc->i.flags & ATA_EHIF_DID_RESET) {
			ata_for_each_dev(dev, link, ALL) {
				if (dev->class_ != ATA_CLASS_ATAPI)
					continue;
				rc = atapi_eh_clear_ua(dev);
				if (rc)
					goto dev_fail;
			}
		}

		if (ehc->i.action & ATA_EHACT_LPM)
			ata_for_each_dev(dev, link, ALL)
				ata_dev_lpm_enable(dev, ap->pm_policy);

		ehc->i.flags = 0;
		continue;

	dev_fail:
		nr_fails++;
		if (dev)
			dev_failed(dev, rc);
		if (ap->pstate & ATA_PSTATE_FROZEN)
			break;
	}

	if (nr_fails)
		goto retry;

out:
	if (rc && r_failed_link)
		*r_failed_link = link;
	return rc;
}

void ata_do_eh(struct ata_port *ap, ata_prereset_fn_t prereset, ata_reset_fn_t softreset, ata_reset_fn_t hardreset,
	       ata_postreset_fn_t postreset)
{
	struct ata_dev *dev;

	ata_eh_analyze_port(ap);
	ata_eh_print_report(ap);
	if (ata_eh_recover_port(ap, prereset, softreset, hardreset, postreset, nullptr)) {
		ata_for_each_dev(dev, &ap->link, ALL)
			ata_dev_disable(dev);
	}
	ata_eh_return_commands(ap);
}

void ata_std_error_handler(struct ata_port *ap)
{
	struct ata_port_ops *ops = ap->ops;
	ata_reset_fn_t hardreset = ops->hardreset;

	// The built-in SATA hard resets need SControl.
	if ((hardreset == sata_std_hardreset || hardreset == sata_sff_hardreset) && !sata_scr_valid(&ap->link))
		hardreset = nullptr;
	ata_do_eh(ap, ops->prereset, ops->softreset, hardreset, ops->postreset);
}

} // extern "C"

// drivers/ata/libata-eh.cpp: recording errors while a port runs, and
// scheduling, aborting, freezing and thawing it for the error handler; the
// internal-command timeouts, the per-device error history, and finishing
// failed commands out of error handling.
#include <orvane/libata.h>
#include <orvane/ata.h>
#include <orvane/blkdev.h>
#include <orvane/bug.h>
#include <orvane/ioport.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/pci.h>
#include <orvane/sched.h>
#include <orvane/spinlock.h>
#include <orvane/timer.h>
#include <orvane/vsprintf.h>
#include <orvane/wait.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_host.h>
#include "libata.h"

// The default internal-command timeout, and how long in-flight commands
// may go without one finishing once EH is pending.
static constexpr unsigned long ATA_EH_DEFAULT_TIMEOUT = 5000;
static constexpr unsigned ATA_EH_FASTDRAIN_INTERVAL = 3000;

extern "C" {

// ---- descriptions ----

void ata_ehi_clear_desc(struct ata_eh_request *ehi)
{
	ehi->desc[0] = '\0';
	ehi->desc_len = 0;
}

static void ata_ehi_vpush_desc(struct ata_eh_request *ehi, const char *fmt, va_list args)
{
	// vscnprintf counts what it stored, so a full text stays full.
	if (ehi->desc_len >= ATA_EH_DESC_LEN)
		return;
	ehi->desc_len += vscnprintf(ehi->desc + ehi->desc_len, ATA_EH_DESC_LEN - ehi->desc_len, fmt, args);
}

void __ata_ehi_push_desc(struct ata_eh_request *ehi, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	ata_ehi_vpush_desc(ehi, fmt, args);
	va_end(args);
}

void ata_ehi_push_desc(struct ata_eh_request *ehi, const char *fmt, ...)
{
	va_list args;

	if (ehi->desc_len)
		__ata_ehi_push_desc(ehi, ", ");
	va_start(args, fmt);
	ata_ehi_vpush_desc(ehi, fmt, args);
	va_end(args);
}

void ata_port_desc(struct ata_port *ap, const char *fmt, ...)
{
	struct ata_eh_request *ehi = &ap->link.eh_request;
	va_list args;

	// The text is the port's introduction at registration.
	WARN_ON(!(ap->pstate & ATA_PSTATE_INITIALIZING));
	if (ehi->desc_len)
		__ata_ehi_push_desc(ehi, " ");
	va_start(args, fmt);
	ata_ehi_vpush_desc(ehi, fmt, args);
	va_end(args);
}

void ata_port_pbar_desc(struct ata_port *ap, int bar, long offset, const char *name)
{
	struct pci_dev *pdev = to_pci_dev(ap->host->dev);
	unsigned long long start = pci_resource_start(pdev, bar);
	unsigned long long len = pci_resource_len(pdev, bar);
	const char *type = "";

	if (pci_resource_flags(pdev, bar) & IORESOURCE_MEM)
		type = "m";
	else if (pci_resource_flags(pdev, bar) & IORESOURCE_IO)
		type = "i";
	if (offset < 0)
		ata_port_desc(ap, "%s %s%llu@0x%llx", name, type, len, start);
	else
		ata_port_desc(ap, "%s 0x%llx", name, start + (unsigned long long)offset);
}

// ---- internal-command timeouts ----

static constexpr unsigned long ATA_EH_LADDER_END = ULONG_MAX;

static constinit const unsigned long ata_eh_identify_timeouts[] = {5000, 10000, 30000, ATA_EH_LADDER_END};
static constinit const unsigned long ata_eh_other_timeouts[] = {5000, 10000, ATA_EH_LADDER_END};

struct ata_eh_cmd_timeout_ent {
	u8 commands[3]; // zero-terminated
	const unsigned long *timeouts;
};

static constinit const struct ata_eh_cmd_timeout_ent ata_eh_cmd_timeout_table[ATA_EH_CMD_TIMEOUT_ROWS] = {
	{{ATA_CMD_ID_ATA, ATA_CMD_ID_ATAPI, 0}, ata_eh_identify_timeouts},
	{{ATA_CMD_READ_NATIVE_MAX, ATA_CMD_READ_NATIVE_MAX_EXT, 0}, ata_eh_other_timeouts},
	{{ATA_CMD_SET_MAX, ATA_CMD_SET_MAX_EXT, 0}, ata_eh_other_timeouts},
	{{ATA_CMD_SET_FEATURES, 0}, ata_eh_other_timeouts},
	{{ATA_CMD_INIT_DEV_PARAMS, 0}, ata_eh_other_timeouts},
};

static int ata_lookup_timeout_table(u8 cmd)
{
	for (int i = 0; i < ATA_EH_CMD_TIMEOUT_ROWS; i++)
		for (const u8 *c = ata_eh_cmd_timeout_table[i].commands; *c; c++)
			if (*c == cmd)
				return i;
	return -1;
}

unsigned long ata_eh_internal_timeout(struct ata_dev *dev, u8 cmd)
{
	struct ata_eh_state *ehc = &dev->link->eh_state;
	int row = ata_lookup_timeout_table(cmd);

	if (row < 0)
		return ATA_EH_DEFAULT_TIMEOUT;
	return ata_eh_cmd_timeout_table[row].timeouts[ehc->cmd_timeout_idx[dev->devno][row]];
}

void ata_eh_internal_timeout_bump(struct ata_dev *dev, u8 cmd)
{
	struct ata_eh_state *ehc = &dev->link->eh_state;
	int row = ata_lookup_timeout_table(cmd);

	if (row < 0)
		return;
	int idx = ehc->cmd_timeout_idx[dev->devno][row];
	if (ata_eh_cmd_timeout_table[row].timeouts[idx + 1] != ATA_EH_LADDER_END)
		ehc->cmd_timeout_idx[dev->devno][row]++;
}

// ---- error history ----

void ata_err_history_add(struct ata_err_history *ering, unsigned eflags, unsigned err_mask)
{
	// An entry with an empty mask marks the end of the history: writing one
	// would hide every older entry.
	if (WARN_ON(!err_mask))
		return;
	ering->cursor = (ering->cursor + 1) % ATA_ERR_HISTORY_LEN;
	struct ata_err_entry *ent = &ering->ring[ering->cursor];
	ent->eflags = eflags;
	ent->err_mask = err_mask;
	ent->timestamp = get_jiffies_64();
}

struct ata_err_entry *ata_err_history_newest(struct ata_err_history *ering)
{
	struct ata_err_entry *ent = &ering->ring[ering->cursor];

	return ent->err_mask ? ent : nullptr;
}

int ata_err_history_walk(struct ata_err_history *ering, int (*fn)(struct ata_err_entry *, void *), void *arg)
{
	int idx = ering->cursor;

	do {
		struct ata_err_entry *ent = &ering->ring[idx];
		if (!ent->err_mask)
			break;
		int rc = fn(ent, arg);
		if (rc)
			return rc;
		idx = (idx - 1 + ATA_ERR_HISTORY_LEN) % ATA_ERR_HISTORY_LEN;
	} while (idx != ering->cursor);
	return 0;
}

// ---- actions ----

void ata_eh_action_clear(struct ata_link *link, struct ata_dev *dev, struct ata_eh_request *ehi, unsigned action)
{
	if (!dev) {
		ehi->action &= ~action;
		for (unsigned i = 0; i < 2; i++)
			ehi->dev_action[i] &= ~action;
		return;
	}
	WARN_ON(!(action & ATA_EHACT_PERDEV_MASK));
	// A link-wide request becomes one per device, so clearing it for this
	// device keeps it for the others.
	if (ehi->action & action) {
		for (unsigned i = 0; i < 2; i++)
			ehi->dev_action[i] |= ehi->action & action;
		ehi->action &= ~action;
	}
	ehi->dev_action[dev->devno] &= ~action;
	(void)link;
}

void ata_eh_action_starting(struct ata_link *link, struct ata_dev *dev, unsigned action)
{
	struct ata_port *ap = link->ap;
	struct ata_eh_state *ehc = &link->eh_state;
	spin_irqsave_guard guard(ap->lock);

	ata_eh_action_clear(link, dev, &link->eh_request, action);
	if (!(ehc->i.flags & ATA_EHIF_QUIET) && link != ap->second_link)
		ap->pstate |= ATA_PSTATE_RECOVERED;
}

void ata_eh_action_done(struct ata_link *link, struct ata_dev *dev, unsigned action)
{
	ata_eh_action_clear(link, dev, &link->eh_state.i, action);
}

// ---- pending, fast drain, scheduling ----

static unsigned ata_eh_nr_in_flight(struct ata_port *ap)
{
	unsigned nr = 0;

	for (unsigned tag = 0; tag < ATA_INTERNAL_TAG; tag++) {
		if (!ap->ops->eh_run) {
			if (ap->qc_taken & (1u << tag))
				nr++;
		} else if (ata_qc_from_tag(ap, tag)) {
			nr++;
		}
	}
	return nr;
}

static void ata_eh_set_pending(struct ata_port *ap, bool fastdrain)
{
	if (ap->pstate & ATA_PSTATE_EH_PENDING)
		return;
	ap->pstate |= ATA_PSTATE_EH_PENDING;
	if (!fastdrain)
		return;
	unsigned cnt = ata_eh_nr_in_flight(ap);
	if (!cnt)
		return;
	ap->drain_count = cnt;
	mod_timer(&ap->drain_timer, jiffies + msecs_to_jiffies(ATA_EH_FASTDRAIN_INTERVAL));
}

void ata_eh_fastdrain_timerfn(unsigned long arg)
{
	struct ata_port *ap = (struct ata_port *)arg;
	spin_irqsave_guard guard(ap->lock);

	unsigned cnt = ata_eh_nr_in_flight(ap);
	if (!cnt)
		return;
	if (cnt == ap->drain_count) {
		// Nothing finished in a whole interval: stop waiting for them.
		for (unsigned tag = 0; tag < ATA_INTERNAL_TAG; tag++) {
			struct ata_qc *qc = ata_qc_from_tag(ap, tag);
			if (qc)
				qc->err_mask |= ATA_EMASK_TIMEOUT;
		}
		ata_port_freeze(ap);
	} else {
		ap->drain_count = cnt;
		mod_timer(&ap->drain_timer, jiffies + msecs_to_jiffies(ATA_EH_FASTDRAIN_INTERVAL));
	}
}

void ata_port_schedule_eh(struct ata_port *ap)
{
	if (WARN_ON(!ap->ops->eh_run))
		return;
	if (ap->pstate & ATA_PSTATE_INITIALIZING)
		return;
	ata_eh_set_pending(ap, true);
	scsi_schedule_eh(ap->scsi_host);
}

static int ata_do_link_abort(struct ata_port *ap, struct ata_link *link)
{
	int nr_aborted = 0;

	if (WARN_ON(!ap->ops->eh_run))
		return 0;
	// Already failed commands keep running while the others are aborted.
	ata_eh_set_pending(ap, false);
	for (unsigned tag = 0; tag < ATA_QUEUE_SLOTS; tag++) {
		struct ata_qc *qc = ata_qc_from_tag(ap, tag);
		if (qc && (!link || qc->dev->link == link)) {
			qc->flags |= ATA_QCF_FAILED;
			ata_qc_complete(qc);
			nr_aborted++;
		}
	}
	if (!nr_aborted)
		ata_port_schedule_eh(ap);
	return nr_aborted;
}

int ata_port_abort(struct ata_port *ap)
{
	return ata_do_link_abort(ap, nullptr);
}

int ata_link_abort(struct ata_link *link)
{
	return ata_do_link_abort(link->ap, link);
}

static void __ata_port_freeze(struct ata_port *ap)
{
	WARN_ON(!ap->ops->eh_run);
	if (ap->ops->freeze)
		ap->ops->freeze(ap);
	ap->pstate |= ATA_PSTATE_FROZEN;
}

int ata_port_freeze(struct ata_port *ap)
{
	if (WARN_ON(!ap->ops->eh_run))
		return 0;
	__ata_port_freeze(ap);
	return ata_port_abort(ap);
}

void ata_eh_freeze_port(struct ata_port *ap)
{
	if (!ap->ops->eh_run)
		return;
	spin_irqsave_guard guard(ap->lock);
	__ata_port_freeze(ap);
}

void ata_eh_thaw_port(struct ata_port *ap)
{
	if (!ap->ops->eh_run)
		return;
	spin_irqsave_guard guard(ap->lock);
	ap->pstate &= ~ATA_PSTATE_FROZEN;
	if (ap->ops->thaw)
		ap->ops->thaw(ap);
}

void ata_qc_fail_to_eh(struct ata_qc *qc)
{
	struct ata_port *ap = qc->ap;

	WARN_ON(!ap->ops->eh_run);
	qc->flags |= ATA_QCF_FAILED;
	ata_eh_set_pending(ap, true);
	// Without a SCSI command there is no request to abort: run EH directly.
	if (WARN_ON(!qc->scsicmd || !qc->scsicmd->request)) {
		scsi_schedule_eh(ap->scsi_host);
		return;
	}
	// Aborting the request hands the command to the SCSI error handler
	// now, unless its timer fired first; EH takes it either way.
	struct blkdev_queue *q = qc->scsicmd->request->q;
	spin_irqsave_guard guard(q->queue_lock);
	blk_abort_request(qc->scsicmd->request);
}

int ata_scsi_cmd_timed_out(struct scsi_cmd *cmd)
{
	struct ata_port *ap = ata_shost_to_port(cmd->device->host);

	if (ap->ops->eh_run)
		return TIMER_NOT_HANDLED;

	spin_irqsave_guard guard(ap->lock);
	struct ata_qc *qc = ata_qc_from_tag(ap, ap->link.active_tag);
	// Only this command's own record becomes EH's: an internal command
	// running meanwhile has no SCSI command, and held as EH's it would
	// never complete and be freed while still active.
	if (!qc || WARN_ON(qc->scsicmd != cmd))
		return TIMER_HANDLED;
	qc->flags |= ATA_QCF_EH_SCHEDULED;
	qc->err_mask |= ATA_EMASK_TIMEOUT;
	return TIMER_NOT_HANDLED;
}

void ata_port_eh_wait(struct ata_port *ap)
{
	for (;;) {
		unsigned long flags;
		DEFINE_WAIT(wait);

		spin_lock_irqsave(ap->lock, flags);
		while (ap->pstate & (ATA_PSTATE_EH_PENDING | ATA_PSTATE_EH_IN_PROGRESS)) {
			prepare_to_wait(&ap->eh_waiters, &wait, TASK_UNINTERRUPTIBLE);
			spin_unlock_irqrestore(ap->lock, flags);
			schedule();
			spin_lock_irqsave(ap->lock, flags);
		}
		finish_wait(&ap->eh_waiters, &wait);
		spin_unlock_irqrestore(ap->lock, flags);

		// The SCSI side may still be finishing its own recovery.
		if (!scsi_host_in_recovery(ap->scsi_host))
			return;
		msleep(10);
	}
}

// ---- finishing failed commands ----

static void ata_eh_scsidone(struct scsi_cmd *) {}

static void __ata_eh_qc_complete(struct ata_qc *qc)
{
	struct ata_port *ap = qc->ap;
	struct scsi_cmd *scmd = qc->scsicmd;
	{
		spin_irqsave_guard guard(ap->lock);
		// EH owns the SCSI command now: the translation's completion must
		// not hand it back to the mid-layer.
		qc->scsi_done_cb = ata_eh_scsidone;
		ata_qc_finish(qc);
		WARN_ON(ata_tag_valid(qc->tag));
	}
	scsi_eh_finish_cmd(scmd, &ap->eh_finished);
}

void ata_eh_qc_complete(struct ata_qc *qc)
{
	struct scsi_cmd *scmd = qc->scsicmd;

	scmd->retries = scmd->allowed_retries;
	__ata_eh_qc_complete(qc);
}

void ata_eh_qc_retry(struct ata_qc *qc)
{
	struct scsi_cmd *scmd = qc->scsicmd;

	// Failed only because another command did: this try does not count.
	if (!qc->err_mask && scmd->retries)
		scmd->retries--;
	__ata_eh_qc_complete(qc);
}

}

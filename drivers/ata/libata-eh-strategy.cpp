// drivers/ata/libata-eh-strategy.cpp: what the SCSI error-handler thread of
// an ATA host runs: sorting out timed-out commands, the error-handling
// passes, the autopsy of each link, its report and the return of the
// failed commands to the SCSI layer.
#include <orvane/libata.h>
#include <orvane/errno.h>
#include <orvane/list.h>
#include <orvane/printk.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/timer.h>
#include <orvane/vsprintf.h>
#include <orvane/workqueue.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_dbg.h>
#include <orvane/export.h>
#include "libata.h"

extern "C" {

// Runs error handling for one ATA port, from the moment the SCSI layer hands over its failed
// commands until they are flushed back to it. The strategy routine first marks timed-out commands,
// then runs passes until no new error is pending or the attempts are used up. Each pass moves the
// errors recorded on the links into a private per-link state, which the autopsy turns into error
// masks, retry flags and recovery actions. The report and the return of commands read those
// results, so they belong after the autopsy. Port state bits, the link error records and the
// attempt counter are shared, and the strategy changes them mostly under the port lock.
#define ATA_EH_PASSES 5
#define ATA_PROBE_BOTH 0x3u
#define ATA_SENSE_LEN 96

// --- Names for reports ---

struct ata_cmd_name_ent {
	u8 command;
	const char *text;
};

// Entry 0 must stay the 0x08 entry, because ata_cmd_name returns it by index. The other entries
// may stand in any order, since the lookup is a linear search on the whole opcode byte.
static constinit const struct ata_cmd_name_ent ata_cmd_names[] = {
	{0x08, "DEVICE RESET"},
	{0xE5, "CHECK POWER MODE"},
	{0xE2, "STANDBY"},
	{0xE3, "IDLE"},
	{0x90, "EXECUTE DEVICE DIAGNOSTIC"},
	{0x92, "DOWNLOAD MICROCODE"},
	{0x00, "NOP"},
	{0xE7, "FLUSH CACHE"},
	{0xEA, "FLUSH CACHE EXT"},
	{0xEC, "IDENTIFY DEVICE"},
	{0xA1, "IDENTIFY PACKET DEVICE"},
	{0xA2, "SERVICE"},
	{0xC8, "READ DMA"},
	{0x25, "READ DMA EXT"},
	{0x26, "READ DMA QUEUED"},
	{0x2B, "READ STREAM EXT"},
	{0x2A, "READ STREAM DMA EXT"},
	{0xCA, "WRITE DMA"},
	{0x35, "WRITE DMA EXT"},
	{0x36, "WRITE DMA QUEUED EXT"},
	{0x3B, "WRITE STREAM EXT"},
	{0x3A, "WRITE STREAM DMA EXT"},
	{0x3D, "WRITE DMA FUA EXT"},
	{0x3E, "WRITE DMA QUEUED FUA EXT"},
	{0x60, "READ FPDMA QUEUED"},
	{0x61, "WRITE FPDMA QUEUED"},
	{0x20, "READ SECTOR(S)"},
	{0x24, "READ SECTOR(S) EXT"},
	{0x30, "WRITE SECTOR(S)"},
	{0x34, "WRITE SECTOR(S) EXT"},
	{0xC4, "READ MULTIPLE"},
	{0x29, "READ MULTIPLE EXT"},
	{0xC5, "WRITE MULTIPLE"},
	{0x39, "WRITE MULTIPLE EXT"},
	{0xCE, "WRITE MULTIPLE FUA EXT"},
	{0xEF, "SET FEATURES"},
	{0xC6, "SET MULTIPLE MODE"},
	{0x40, "READ VERIFY SECTOR(S)"},
	{0x42, "READ VERIFY SECTOR(S) EXT"},
	{0x45, "WRITE UNCORRECTABLE EXT"},
	{0xE0, "STANDBY IMMEDIATE"},
	{0xE1, "IDLE IMMEDIATE"},
	{0xE6, "SLEEP"},
	{0x91, "INITIALIZE DEVICE PARAMETERS"},
	{0xF8, "READ NATIVE MAX ADDRESS"},
	{0x27, "READ NATIVE MAX ADDRESS EXT"},
	{0xF9, "SET MAX ADDRESS"},
	{0x37, "SET MAX ADDRESS EXT"},
	{0x2F, "READ LOG EXT"},
	{0x3F, "WRITE LOG EXT"},
	{0x47, "READ LOG DMA EXT"},
	{0x57, "WRITE LOG DMA EXT"},
	{0x5C, "TRUSTED RECEIVE"},
	{0x5D, "TRUSTED RECEIVE DMA"},
	{0x5E, "TRUSTED SEND"},
	{0x5F, "TRUSTED SEND DMA"},
	{0xE4, "READ BUFFER"},
	{0xE8, "WRITE BUFFER"},
	{0xB1, "DEVICE CONFIGURATION OVERLAY"},
	{0xF1, "SECURITY SET PASSWORD"},
	{0xF2, "SECURITY UNLOCK"},
	{0xF3, "SECURITY ERASE PREPARE"},
	{0xF4, "SECURITY ERASE UNIT"},
	{0xF5, "SECURITY FREEZE LOCK"},
	{0xF6, "SECURITY DISABLE PASSWORD"},
	{0x51, "CONFIGURE STREAM"},
	{0xB0, "SMART"},
	{0xDE, "DOOR LOCK"},
	{0xDF, "DOOR UNLOCK"},
	{0xD1, "CHECK MEDIA CARD TYPE"},
	{0x03, "CFA REQUEST EXTENDED ERROR"},
	{0x38, "CFA WRITE SECTORS WITHOUT ERASE"},
	{0x87, "CFA TRANSLATE SECTOR"},
	{0xC0, "CFA ERASE SECTORS"},
	{0xCD, "CFA WRITE MULTIPLE WITHOUT ERASE"},
	{0x22, "READ LONG (with retries)"},
	{0x23, "READ LONG (without retries)"},
	{0x32, "WRITE LONG (with retries)"},
	{0x33, "WRITE LONG (without retries)"},
	{0x10, "RECALIBRATE"},
};

const char *ata_cmd_name(u8 command)
{
	// Device reset first: the search must never hand it a longer match.
	if (command == 0x08)
		return ata_cmd_names[0].text;
	for (const auto &ent : ata_cmd_names)
		if (ent.command == command)
			return ent.text;
	// Opcodes not in the table give null, and callers have to test for it, as ata_eh_report_qc
	// does before it prints a name.
	return nullptr;
}

static const char *ata_emask_text(unsigned int mask)
{
	// The order of the tests is a ranking: a mask can hold several bits, and only the first match
	// is named. A mask with both the bus and the timeout bit reads "ATA bus error". Zero, or a
	// mask with none of these bits, falls through to "unknown error".
	if (mask & ATA_EMASK_HOST_BUS)
		return "host bus error";
	if (mask & ATA_EMASK_ATA_BUS)
		return "ATA bus error";
	if (mask & ATA_EMASK_TIMEOUT)
		return "timeout";
	if (mask & ATA_EMASK_HSM)
		return "HSM violation";
	if (mask & ATA_EMASK_SYSTEM)
		return "internal error";
	if (mask & ATA_EMASK_MEDIA)
		return "media error";
	if (mask & ATA_EMASK_INVALID)
		return "invalid argument";
	if (mask & ATA_EMASK_DEV)
		return "device error";
	return "unknown error";
}

static const char *ata_proto_name(unsigned int prot)
{
	switch (prot) {
	case ATA_PROTO_PIO:
	case ATAPI_PROTO_PIO:
		return "pio";
	case ATA_PROTO_DMA:
	case ATAPI_PROTO_DMA:
		return "dma";
	case ATA_PROTO_NCQ:
		return "ncq";
	default:
		return "";
	}
}

static const char *ata_dir_name(int dir)
{
	switch (dir) {
	case ATA_DMA_BIDIRECTIONAL:
		return "bidi";
	case ATA_DMA_TO_DEVICE:
		return "out";
	case ATA_DMA_FROM_DEVICE:
		return "in";
	default:
		return "";
	}
}

// --- The strategy ---

// Takes over what was recorded on every link for one pass.
static void ata_eh_take_over(struct ata_port *ap)
{
	struct ata_link *link;
	struct ata_dev *dev;

	// The caller holds ap->lock, so a record is copied and cleared as one step. An error recorded
	// later lands in the emptied eh_request and is left for another pass instead of being lost.
	ata_for_each_link(link, ap, HOST_FIRST) {
		struct ata_eh_state *ehc = &link->eh_state;
		memset(ehc, 0, sizeof(*ehc));
		ehc->i = link->eh_request;
		memset(&link->eh_request, 0, sizeof(link->eh_request));
		ata_for_each_dev(dev, link, ENABLED) {
			ehc->saved_xfer_mode[dev->devno] = dev->xfer_mode;
			// NCQ counts as enabled only if its bit is set and neither of the two bits that switch
			// it off is. A device with both NCQ and PIO set is therefore not saved. Device 1 is
			// stored as bit 0x2.
			if ((dev->flags & (ATA_DEVF_NCQ | ATA_DEVF_NCQ_OFF | ATA_DEVF_PIO)) == ATA_DEVF_NCQ)
				ehc->saved_ncq_enabled |= 1u << dev->devno;
		}
	}
	ap->pstate |= ATA_PSTATE_EH_IN_PROGRESS;
	// Cleared here so that the test at the end of the pass sees only requests raised since this
	// takeover.
	ap->pstate &= ~ATA_PSTATE_EH_PENDING;
	ap->exclusive_link = nullptr;
}

static void ata_eh_unload(struct ata_port *ap)
{
	struct ata_link *link;
	struct ata_dev *dev;
	u32 flags;

	// Leave the links with only the speed and power bits the driver set.
	ata_for_each_link(link, ap, PMP_FIRST) {
		// The mask keeps bits 4 to 11 and writes the low four, the detection control, as zero. A
		// saved 0x314 goes out as 0x310.
		sata_scr_write(link, ATA_SCR_CONTROL, link->scontrol_saved & 0xFF0);
		ata_for_each_dev(dev, link, ENABLED)
			ata_dev_disable(dev);
	}
	// Pending is cleared after the disabling and the freeze, so a request raised by either does
	// not cost another pass. The unloaded bit makes ata_eh_run_passes skip this routine if a
	// further pass does come.
	spin_lock_irqsave(ap->lock, flags);
	ata_port_freeze(ap);
	ap->pstate &= ~ATA_PSTATE_EH_PENDING;
	ap->pstate |= ATA_PSTATE_UNLOADED;
	spin_unlock_irqrestore(ap->lock, flags);
}

// Sorts the host's failed commands: the timed-out ones become EH's, the
// ones that finished after their timer fired go back as they are.
static void ata_eh_claim_timeouts(struct ata_port *ap, struct scsi_host *shost)
{
	struct scsi_cmd *cmd, *next;
	int nr_timedout = 0;
	u32 flags;

	spin_lock_irqsave(ap->lock, flags);
	// The driver's hook runs before the slots are searched, so a command it manages to complete is
	// then seen as finished and not as timed out.
	if (ap->ops->irq_lost)
		ap->ops->irq_lost(ap);
	// The safe form of the walk is needed because scsi_eh_finish_cmd takes the current entry off
	// this list.
	list_for_each_entry_safe(cmd, next, &shost->failed_commands, eh_link) {
		struct ata_qc *qc = nullptr;
		for (unsigned int tag = 0; tag < ATA_QUEUE_SLOTS; tag++) {
			struct ata_qc *q = &ap->qc_slots[tag];
			// The pointer in a slot counts only while the slot is active; an idle slot may still
			// hold the pointer of an earlier command.
			if ((q->flags & ATA_QCF_ACTIVE) && q->scsicmd == cmd) {
				qc = q;
				break;
			}
		}
		if (qc) {
			// A command already marked failed has its own recorded cause. It keeps that mask and
			// does not count as a timeout.
			if (!(qc->flags & ATA_QCF_FAILED)) {
				qc->err_mask |= ATA_EMASK_TIMEOUT;
				qc->flags |= ATA_QCF_FAILED;
				nr_timedout++;
			}
		} else {
			// No retries left: the command is done, not failed. It
			// leaves the host's failed count too, or the host would
			// stay in recovery for good.
			cmd->retries = cmd->allowed_retries;
			scsi_eh_finish_cmd(cmd, &ap->eh_finished);
		}
	}
	// The port is frozen only if a command really timed out. Commands that merely finished late
	// give no reason to stop it.
	if (nr_timedout)
		ata_port_freeze(ap);
	spin_unlock_irqrestore(ap->lock, flags);
	// ata_eh_run_passes counts this down, and ata_eh_link_report compares it with the full value
	// to tell a first pass from a repeat.
	ap->eh_attempts = ATA_EH_PASSES;
}

static void ata_eh_run_passes(struct ata_port *ap, struct scsi_host *shost)
{
	struct ata_link *link;
	u32 flags;

	for (;;) {
		// This has to happen without ap->lock: the call waits for a running timer handler, and a
		// handler waiting for that lock would never end.
		del_timer_sync(&ap->drain_timer);

		spin_lock_irqsave(ap->lock, flags);
		ata_eh_take_over(ap);
		spin_unlock_irqrestore(ap->lock, flags);

		// A port that is going away or suspended gets no recovery. Its failed commands are only
		// handed back, after a single unload if one is due.
		if (ap->pstate & (ATA_PSTATE_UNLOADING | ATA_PSTATE_SUSPENDED)) {
			if ((ap->pstate & ATA_PSTATE_UNLOADING) && !(ap->pstate & ATA_PSTATE_UNLOADED))
				ata_eh_unload(ap);
			ata_eh_return_commands(ap);
		} else {
			ap->ops->eh_run(ap);
		}

		spin_lock_irqsave(ap->lock, flags);
		if (ap->pstate & ATA_PSTATE_EH_PENDING) {
			// The counter starts at 5 and drops after each pass that ends with a new request: 4,
			// 3, 2, 1, then 0. The fifth such pass therefore gives up, and no sixth is run.
			if (--ap->eh_attempts) {
				spin_unlock_irqrestore(ap->lock, flags);
				continue;
			}
			ata_port_printk(ap, KERN_ERR, "EH pending after %d tries, giving up\n", ATA_EH_PASSES);
			ap->pstate &= ~ATA_PSTATE_EH_PENDING;
		}
		// Clearing the records and the host's request count in the same locked section as the
		// pending test leaves no gap. An error that arrives after the unlock raises a fresh
		// request, which nothing here wipes out.
		ata_for_each_link(link, ap, HOST_FIRST)
			memset(&link->eh_request, 0, sizeof(link->eh_request));
		shost->eh_requests = 0;
		spin_unlock_irqrestore(ap->lock, flags);
		return;
	}
}

void ata_scsi_eh_strategy(struct scsi_host *shost)
{
	struct ata_port *ap = ata_shost_to_port(shost);
	u32 flags;

	// Done before the lock is taken and before any slot is examined, so that the port's own queued
	// work does not change commands while they are being sorted.
	ata_port_flush_task(ap);

	if (ata_port_has_eh(ap)) {
		ata_eh_claim_timeouts(ap, shost);
		ata_eh_run_passes(ap, shost);
	} else {
		// Wait out whoever holds the lock now.
		spin_lock_irqsave(ap->lock, flags);
		spin_unlock_irqrestore(ap->lock, flags);
		// An empty slot only earns a warning; the legacy hook is called either way.
		if (!ata_qc_from_tag(ap, ap->link.active_tag))
			ata_port_printk(ap, KERN_WARNING, "timeout with no command active\n");
		if (ap->ops->legacy_timeout)
			ap->ops->legacy_timeout(ap);
	}

	// By now the commands should have moved to eh_finished, so the count and the list should both
	// be empty. Leftovers are reported but not repaired. The flush then hands the finished ones
	// back, outside ap->lock.
	if (shost->failed_count || !list_empty(&shost->failed_commands))
		ata_port_printk(ap, KERN_WARNING, "failed commands left after EH (%u)\n", shost->failed_count);
	scsi_eh_flush_done_q(&ap->eh_finished);

	spin_lock_irqsave(ap->lock, flags);
	// While the port is loading, a hotplug request queues no work, and the mask below drops it
	// together with the other finished states.
	if (ap->pstate & ATA_PSTATE_LOADING)
		ap->pstate &= ~ATA_PSTATE_LOADING;
	else if (ap->pstate & ATA_PSTATE_SCSI_HOTPLUG)
		queue_delayed_work(ata_aux_wq, &ap->hotplug_work, 0);
	if (ap->pstate & ATA_PSTATE_RECOVERED)
		ata_port_printk(ap, KERN_INFO, "EH complete\n");
	// The in-progress bit is cleared before the wake-up and under the same lock, so a woken waiter
	// that takes the lock finds error handling ended.
	ap->pstate &= ~(ATA_PSTATE_SCSI_HOTPLUG | ATA_PSTATE_RECOVERED | ATA_PSTATE_EH_IN_PROGRESS);
	wake_up_all(&ap->eh_waiters);
	spin_unlock_irqrestore(ap->lock, flags);
}

// --- Autopsy ---

int ata_eh_read_ncq_log(struct ata_dev *dev, int *tag, struct ata_taskfile *tf)
{
	// Reads the log page that names the failed queued command and unpacks it into tag and tf. Both
	// outputs are written only on success. The sector buffer belongs to the port, so two such
	// reads must not overlap.
	struct ata_port *ap = dev->link->ap;
	struct ata_taskfile rtf;
	u8 *buf = ap->sector_buf;

	ata_taskfile_init(dev, &rtf);
	rtf.command = ATA_CMD_READ_LOG_EXT;
	rtf.lba_low = ATA_LOG_SATA_NCQ;
	rtf.count = 1;
	rtf.count_hi = 0;
	rtf.flags |= ATA_TFF_ISADDR | ATA_TFF_LBA48 | ATA_TFF_DEVICE;
	rtf.protocol = ATA_PROTO_PIO;
	if (ata_internal_cmd(dev, &rtf, nullptr, ATA_DMA_FROM_DEVICE, buf, ATA_SECT_SIZE, 0))
		return -EIO;

	// The sum is kept in eight bits, and a good page adds up to zero modulo 256. If the first 511
	// bytes sum to 0x1F0, the last must be 0x10. A mismatch is only warned about, and the page is
	// still used.
	u8 csum = 0;
	for (unsigned int i = 0; i < ATA_SECT_SIZE; i++)
		csum += buf[i];
	if (csum)
		ata_dev_printk(dev, KERN_WARNING, "invalid checksum 0x%x on log page 10h\n", csum);
	// The top bit says the error did not come from a queued command, so the tag field means
	// nothing. A first byte of 0x05 gives tag 5, while 0x85 gives -ENOENT.
	if (buf[0] & 0x80)
		return -ENOENT;

	*tag = buf[0] & 0x1F;
	memset(tf, 0, sizeof(*tf));
	// In a result taskfile, command carries the status register and feature the error register.
	// ata_eh_analyze_tf reads them that way.
	tf->command = buf[2];
	tf->feature = buf[3];
	tf->lba_low = buf[4];
	tf->lba_mid = buf[5];
	tf->lba_high = buf[6];
	tf->device = buf[7];
	tf->lba_low_hi = buf[8];
	tf->lba_mid_hi = buf[9];
	tf->lba_high_hi = buf[10];
	tf->count = buf[12];
	tf->count_hi = buf[13];
	return 0;
}

void ata_eh_analyze_ncq_error(struct ata_link *link)
{
	struct ata_port *ap = link->ap;
	struct ata_eh_state *ehc = &link->eh_state;
	struct ata_taskfile tf;
	int tag, rc;

	// A frozen port cannot be asked for the log, since reading it means issuing a command.
	if (ap->pstate & ATA_PSTATE_FROZEN)
		return;
	// The log helps only if queued commands were outstanding and the device itself reported an
	// error.
	if (!link->sactive || !(ehc->i.err_mask & ATA_EMASK_DEV))
		return;
	// Someone already knows which command failed.
	for (unsigned int t = 0; t < ATA_QUEUE_SLOTS; t++) {
		struct ata_qc *qc = &ap->qc_slots[t];
		if ((qc->flags & ATA_QCF_FAILED) && qc->err_mask)
			return;
	}

	rc = ata_eh_read_ncq_log(&link->device[0], &tag, &tf);
	// On failure the device error stays in the link's mask, and ata_eh_analyze_link then copies it
	// to each failed command of the link.
	if (rc) {
		ata_link_printk(link, KERN_ERR, "failed to read log page 10h (errno=%d)\n", rc);
		return;
	}
	// The tag comes from the device, so it is checked against the outstanding commands before it
	// selects a slot. The five-bit mask used in the read keeps the shift within 0 to 31.
	if (!(link->sactive & (1u << tag))) {
		ata_link_printk(link, KERN_ERR, "log page 10h reported inactive tag %d\n", tag);
		return;
	}
	struct ata_qc *qc = &ap->qc_slots[tag];
	memcpy(&qc->result_taskfile, &tf, sizeof(tf));
	qc->result_taskfile.flags = ATA_TFF_ISADDR | ATA_TFF_LBA | ATA_TFF_LBA48;
	// The blame moves from the link to one command. If tags 3 and 7 failed and the log names 3,
	// then 3 gets the device and NCQ bits. Tag 7 no longer inherits the device error from the
	// link, because it is removed there.
	qc->err_mask |= ATA_EMASK_DEV | ATA_EMASK_NCQ;
	ehc->i.err_mask &= ~ATA_EMASK_DEV;
}
EXPORT_SYMBOL(ata_eh_analyze_ncq_error);

unsigned int ata_eh_packet_request_sense(struct ata_dev *dev, u8 *sense_buf, u8 dfl_sense_key)
{
	// Returns zero on success, otherwise the error mask of the internal command. The caller's
	// buffer must hold at least ATA_SENSE_LEN bytes, since it is cleared to that length first.
	struct ata_port *ap = dev->link->ap;
	u8 cdb[ATAPI_CDB_LEN] = {0x03, 0, 0, 0, ATA_SENSE_LEN, 0};
	struct ata_taskfile tf;

	memset(sense_buf, 0, ATA_SENSE_LEN);
	// What the caller sees when the device sends nothing.
	sense_buf[0] = 0x70;
	sense_buf[2] = dfl_sense_key;

	ata_taskfile_init(dev, &tf);
	tf.flags |= ATA_TFF_ISADDR | ATA_TFF_DEVICE;
	tf.command = ATA_CMD_PACKET;
	// With DMA, bit 0 of the feature register tells the device how the data will move. With PIO,
	// the two LBA registers carry the byte limit instead: 96 is 0x0060, so the middle one gets
	// 0x60 and the high one 0.
	if (ap->flags & ATA_PCAP_PIO_DMA) {
		tf.protocol = ATAPI_PROTO_DMA;
		tf.feature |= 0x01;
	} else {
		tf.protocol = ATAPI_PROTO_PIO;
		tf.lba_mid = ATA_SENSE_LEN;
		tf.lba_high = 0;
	}
	return ata_internal_cmd(dev, &tf, cdb, ATA_DMA_FROM_DEVICE, sense_buf, ATA_SENSE_LEN, 0);
}

// The result registers of one failed command: its error bits and the
// actions they call for.
static unsigned int ata_eh_analyze_tf(struct ata_qc *qc, const struct ata_taskfile *tf)
{
	unsigned int action = 0;
	u8 stat = tf->command, err = tf->feature;

	// A finished command must leave the device ready, not busy and not asking for data. Status
	// 0x51 passes this test, while 0x58 still requests data and counts as a protocol violation.
	// The error register is not trusted then, hence the early return.
	if ((stat & (ATA_STAT_BSY | ATA_STAT_DRQ | ATA_STAT_DRDY)) != ATA_STAT_DRDY) {
		qc->err_mask |= ATA_EMASK_HSM;
		return ATA_EHACT_RESET;
	}
	// Without an error or fault bit the mask is left as it was. A timed-out command can leave here
	// with no action; ata_eh_analyze_link adds the reset for it.
	if (!(stat & (ATA_STAT_ERR | ATA_STAT_DF)))
		return 0;

	qc->err_mask |= ATA_EMASK_DEV;
	switch (qc->dev->class_) {
	case ATA_CLASS_ATA:
		if (err & ATA_ERR_ICRC)
			qc->err_mask |= ATA_EMASK_ATA_BUS;
		if (err & ATA_ERR_UNC)
			qc->err_mask |= ATA_EMASK_MEDIA;
		if (err & ATA_ERR_IDNF)
			qc->err_mask |= ATA_EMASK_INVALID;
		break;
	case ATA_CLASS_ATAPI:
		// Sense data can be fetched only from a port that is not frozen, and only if a SCSI
		// command supplies the buffer. ATAPI devices put the sense key in the upper half of the
		// error register, so 0x60 gives a default key of 6.
		if (!(qc->ap->pstate & ATA_PSTATE_FROZEN) && qc->scsicmd) {
			unsigned int tmp = ata_eh_packet_request_sense(qc->dev, qc->scsicmd->sense, err >> 4);
			if (!tmp)
				qc->flags |= ATA_QCF_SENSE_VALID;
			else
				qc->err_mask |= tmp;
		}
		break;
	}
	// This looks at the whole mask, including bits inherited from the link and those from a failed
	// sense request, not just the ones set above.
	if (qc->err_mask & (ATA_EMASK_HSM | ATA_EMASK_TIMEOUT | ATA_EMASK_ATA_BUS))
		action |= ATA_EHACT_RESET;
	return action;
}

static void ata_eh_analyze_serror(struct ata_link *link)
{
	struct ata_eh_state *ehc = &link->eh_state;
	u32 serror;
	int rc = sata_scr_read(link, ATA_SCR_ERROR, &serror);

	// A link that does not support this register returns -EOPNOTSUPP, which is no error and
	// changes nothing. Any other read failure leaves the link's condition unknown, so it is reset
	// and both devices are probed.
	if (rc == 0) {
		unsigned int err_mask = 0, action = 0;
		ehc->i.serror |= serror;
		if (serror & (ATA_SERR_UNRECOV_DATA | ATA_SERR_PERSIST)) {
			err_mask |= ATA_EMASK_ATA_BUS;
			action |= ATA_EHACT_RESET;
		}
		if (serror & ATA_SERR_PROTO) {
			err_mask |= ATA_EMASK_HSM;
			action |= ATA_EHACT_RESET;
		}
		if (serror & ATA_SERR_HOST_INT) {
			err_mask |= ATA_EMASK_SYSTEM;
			action |= ATA_EHACT_RESET;
		}
		if (serror & (ATA_SERR_PHYRDY_CHG | ATA_SERR_DEV_EXCH)) {
			// Something came or went: probe both devices afresh.
			ehc->i.probe_mask |= ATA_PROBE_BOTH;
			ehc->i.flags |= ATA_EHIF_HOTPLUGGED;
			action |= ATA_EHACT_RESET | ATA_EHACT_ENABLE_LINK;
			err_mask |= ATA_EMASK_ATA_BUS;
		}
		ehc->i.err_mask |= err_mask;
		ehc->i.action |= action;
	} else if (rc != -EOPNOTSUPP) {
		ehc->i.probe_mask |= ATA_PROBE_BOTH;
		ehc->i.action |= ATA_EHACT_RESET;
		ehc->i.err_mask |= ATA_EMASK_OTHER;
	}
}

void ata_eh_analyze_link(struct ata_link *link)
{
	struct ata_port *ap = link->ap;
	struct ata_eh_state *ehc = &link->eh_state;
	struct ata_dev *dev;
	unsigned int all_err = 0, eflags = 0;

	if (ehc->i.flags & ATA_EHIF_NO_AUTOPSY)
		return;

	// These two come before the command loop because they change the link's mask, which the loop
	// copies into each failed command.
	ata_eh_analyze_serror(link);
	ata_eh_analyze_ncq_error(link);

	// The "other" bit stands only while nothing more precise is known. The same rule is applied to
	// each command below.
	if (ehc->i.err_mask & ~ATA_EMASK_OTHER)
		ehc->i.err_mask &= ~ATA_EMASK_OTHER;
	all_err |= ehc->i.err_mask;

	for (unsigned int tag = 0; tag < ATA_QUEUE_SLOTS; tag++) {
		struct ata_qc *qc = &ap->qc_slots[tag];
		if (!(qc->flags & ATA_QCF_FAILED) || !qc->dev || ata_dev_phys_link(qc->dev) != link)
			continue;

		qc->err_mask |= ehc->i.err_mask;
		ehc->i.action |= ata_eh_analyze_tf(qc, &qc->result_taskfile);

		// The bus is to blame for what the device seemed to say.
		if (qc->err_mask & ATA_EMASK_ATA_BUS)
			qc->err_mask &= ~(ATA_EMASK_DEV | ATA_EMASK_MEDIA | ATA_EMASK_INVALID);
		if (qc->err_mask & ~ATA_EMASK_OTHER)
			qc->err_mask &= ~ATA_EMASK_OTHER;
		// Valid sense data explains the failure better than the generic bits. A mask holding just
		// the device bit becomes zero here, and ata_eh_return_commands then completes the command
		// with its sense, even though the next test marks it for retry.
		if (qc->flags & ATA_QCF_SENSE_VALID)
			qc->err_mask &= ~(ATA_EMASK_DEV | ATA_EMASK_OTHER);
		// I/O commands are marked for retry whatever the error. Others are not if the argument was
		// invalid or the device bit stands alone, as a repeat would likely be refused again.
		// Device plus media error, for instance, does get a retry.
		if ((qc->flags & ATA_QCF_IO) ||
		    (!(qc->err_mask & ATA_EMASK_INVALID) && qc->err_mask != ATA_EMASK_DEV))
			qc->flags |= ATA_QCF_RETRY;

		// With several failed commands the last slot decides which device is named in the report
		// and gets the per-device actions.
		ehc->i.dev = qc->dev;
		all_err |= qc->err_mask;
		if (qc->flags & ATA_QCF_IO)
			eflags |= ATA_EFLAG_IS_IO;
	}

	// A frozen port, a protocol violation or a timeout calls for a reset. Lesser errors call for
	// revalidation, except a plain device error when no I/O command failed, which may just be a
	// refused command.
	if ((ap->pstate & ATA_PSTATE_FROZEN) || (all_err & (ATA_EMASK_HSM | ATA_EMASK_TIMEOUT)))
		ehc->i.action |= ATA_EHACT_RESET;
	else if (((eflags & ATA_EFLAG_IS_IO) && all_err) || (!(eflags & ATA_EFLAG_IS_IO) && (all_err & ~ATA_EMASK_DEV)))
		ehc->i.action |= ATA_EHACT_REVALIDATE;

	if (ehc->i.dev) {
		// Actions that can be limited to one device are moved off the link, so the other device on
		// it is left alone.
		ehc->i.dev_action[ehc->i.dev->devno] |= ehc->i.action & ATA_EHACT_PERDEV_MASK;
		ehc->i.action &= ~ATA_EHACT_PERDEV_MASK;
		dev = ehc->i.dev;
	} else if (!(ap->flags & ATA_PCAP_SLAVE_POSS) && ata_dev_enabled(&link->device[0])) {
		// With no failed command to point at a device, the blame can be placed only where the link
		// has a single possible device. Otherwise the slow-down step is skipped.
		dev = &link->device[0];
	} else {
		return;
	}

	if (dev->flags & ATA_DEVF_DUBIOUS_XFER)
		eflags |= ATA_EFLAG_DUBIOUS_XFER;
	ehc->i.action |= ata_eh_slow_down(dev, eflags, all_err);
}

void ata_eh_analyze_port(struct ata_port *ap)
{
	struct ata_link *link;

	ata_for_each_link(link, ap, EDGE)
		ata_eh_analyze_link(link);

	struct ata_link *slave = ap->second_link;
	if (!slave)
		return;
	struct ata_eh_state *mehc = &ap->link.eh_state;
	struct ata_eh_state *sehc = &slave->eh_state;

	// The shared control bits are replaced, not merged, so the second link follows the main link's
	// settings even where a bit is clear.
	sehc->i.flags = (sehc->i.flags & ~ATA_EHIF_SLAVE_COPY_MASK) | (mehc->i.flags & ATA_EHIF_SLAVE_COPY_MASK);
	ata_eh_analyze_link(slave);
	ata_eh_action_starting(slave, nullptr, ATA_EHACT_ALL_MASK);
	// Recovery for the second link is driven from the main one, so its findings are merged there.
	// Its device is number 1, which is why only that entry is copied.
	mehc->i.action |= sehc->i.action;
	mehc->i.dev_action[1] |= sehc->i.dev_action[1];
	mehc->i.flags |= sehc->i.flags;
	ata_eh_action_done(slave, nullptr, ATA_EHACT_ALL_MASK);
}

// --- Report ---

static const char *const ata_serror_words[] = {
	"RecovData ", "RecovComm ", "UnrecovData ", "Persist ", "Proto ", "HostInt ", "PHYRdyChg ", "PHYInt ",
	"CommWake ", "10B8B ", "Dispar ", "BadCRC ", "Handshk ", "LinkSeq ", "TrStaTrns ", "UnrecFIS ", "DevExch ",
};
// Paired by index with the words above. The assertion below checks only the lengths, so a new bit
// must be put at the same position in both tables.
static const u32 ata_serror_bits[] = {
	ATA_SERR_RECOV_DATA, ATA_SERR_RECOV_COMM, ATA_SERR_UNRECOV_DATA, ATA_SERR_PERSIST, ATA_SERR_PROTO,
	ATA_SERR_HOST_INT, ATA_SERR_PHYRDY_CHG, ATA_SERR_PHY_INT, ATA_SERR_COMM_WAKE, ATA_SERR_10B8B,
	ATA_SERR_DISPAR, ATA_SERR_BAD_CRC, ATA_SERR_HANDSHK, ATA_SERR_LINK_SEQ, ATA_SERR_TRSTA_TRNS,
	ATA_SERR_UNREC_FIS, ATA_SERR_DEV_EXCH,
};
static_assert(ARRAY_SIZE(ata_serror_words) == ARRAY_SIZE(ata_serror_bits));

static void ata_eh_report_qc(struct ata_qc *qc)
{
	const struct ata_taskfile *cmd = &qc->tf, *res = &qc->result_taskfile;
	struct ata_dev *dev = qc->dev;
	char data_buf[32] = "";
	char cdb_buf[80] = "";

	if (ata_is_data(cmd->protocol))
		snprintf(data_buf, sizeof(data_buf), " %s %u %s", ata_proto_name(cmd->protocol), qc->total_bytes,
			 ata_dir_name(qc->dma_dir));
	if (ata_is_atapi(cmd->protocol)) {
		// A packet command from the SCSI layer is printed by that layer's helper. An internal one
		// has no SCSI command, so its raw bytes are put in front of the result line; the trailing
		// newline and indent keep "res" on a line of its own.
		if (qc->scsicmd) {
			scsi_print_command(qc->scsicmd);
		} else {
			const u8 *c = qc->cdb;
			snprintf(cdb_buf, sizeof(cdb_buf),
				 "cdb %02x %02x %02x %02x %02x %02x %02x %02x  %02x %02x %02x %02x %02x %02x %02x %02x\n"
				 "         ",
				 c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12], c[13],
				 c[14], c[15]);
		}
	} else {
		const char *name = ata_cmd_name(cmd->command);
		if (name)
			ata_dev_printk(dev, KERN_ERR, "failed command: %s\n", name);
	}

	// Both rows list command, feature, count and the three LBA bytes, then the high-order bytes,
	// then the device. In the "res" row the first two are status and error, so "res 41/40" means
	// status 0x41 with error 0x40.
	ata_dev_printk(dev, KERN_ERR,
		       "cmd %02x/%02x:%02x:%02x:%02x:%02x/%02x:%02x:%02x:%02x:%02x/%02x tag %d%s\n         "
		       "%sres %02x/%02x:%02x:%02x:%02x:%02x/%02x:%02x:%02x:%02x:%02x/%02x Emask 0x%x (%s)%s\n",
		       cmd->command, cmd->feature, cmd->count, cmd->lba_low, cmd->lba_mid, cmd->lba_high,
		       cmd->feature_hi, cmd->count_hi, cmd->lba_low_hi, cmd->lba_mid_hi, cmd->lba_high_hi,
		       cmd->device, (int)qc->tag, data_buf, cdb_buf, res->command, res->feature, res->count,
		       res->lba_low, res->lba_mid, res->lba_high, res->feature_hi, res->count_hi, res->lba_low_hi,
		       res->lba_mid_hi, res->lba_high_hi, res->device, qc->err_mask, ata_emask_text(qc->err_mask),
		       qc->err_mask & ATA_EMASK_NCQ ? " <F>" : "");

	u8 stat = res->command, err = res->feature;
	if (stat & (ATA_STAT_BSY | ATA_STAT_DRDY | ATA_STAT_DF | ATA_STAT_DRQ | ATA_STAT_ERR)) {
		// While the busy bit is set the other status bits carry no meaning, so they are not
		// decoded.
		if (stat & ATA_STAT_BSY)
			ata_dev_printk(dev, KERN_ERR, "status: { Busy }\n");
		else
			ata_dev_printk(dev, KERN_ERR, "status: { %s%s%s%s}\n", stat & ATA_STAT_DRDY ? "DRDY " : "",
				       stat & ATA_STAT_DF ? "DF " : "", stat & ATA_STAT_DRQ ? "DRQ " : "",
				       stat & ATA_STAT_ERR ? "ERR " : "");
	}
	// For packet commands the error register holds a sense key, and naming its bits as ATA errors
	// would mislead.
	if (cmd->command != ATA_CMD_PACKET && (err & (ATA_ERR_ICRC | ATA_ERR_UNC | ATA_ERR_IDNF | ATA_ERR_ABRT)))
		ata_dev_printk(dev, KERN_ERR, "error: { %s%s%s%s}\n", err & ATA_ERR_ICRC ? "ICRC " : "",
			       err & ATA_ERR_UNC ? "UNC " : "", err & ATA_ERR_IDNF ? "IDNF " : "",
			       err & ATA_ERR_ABRT ? "ABRT " : "");
}

static void ata_eh_link_report(struct ata_link *link)
{
	struct ata_port *ap = link->ap;
	struct ata_eh_state *ehc = &link->eh_state;
	char tries_buf[8] = "";
	int nr_failed = 0;

	if (ehc->i.flags & ATA_EHIF_QUIET)
		return;
	for (unsigned int tag = 0; tag < ATA_QUEUE_SLOTS; tag++) {
		struct ata_qc *qc = &ap->qc_slots[tag];
		if (!(qc->flags & ATA_QCF_FAILED) || !qc->dev || ata_dev_phys_link(qc->dev) != link)
			continue;
		// Commands that asked for quiet are left out of the count for a plain device error, but
		// not for anything worse. The count only decides whether to report at all; the last loop
		// still prints them if it does.
		if ((qc->flags & ATA_QCF_QUIET) && qc->err_mask == ATA_EMASK_DEV)
			continue;
		if ((qc->flags & ATA_QCF_SENSE_VALID) && !qc->err_mask)
			continue;
		nr_failed++;
	}
	if (!nr_failed && !ehc->i.err_mask)
		return;

	const char *frozen = ap->pstate & ATA_PSTATE_FROZEN ? " frozen" : "";
	// The suffix appears from the second pass on and shows the attempts left: the first pass has 5
	// and prints nothing, the second prints " t4".
	if (ap->eh_attempts < ATA_EH_PASSES)
		snprintf(tries_buf, sizeof(tries_buf), " t%d", ap->eh_attempts);

	if (ehc->i.dev) {
		ata_dev_printk(ehc->i.dev, KERN_INFO, "exception Emask 0x%x SAct 0x%x SErr 0x%x action 0x%x%s%s\n",
			       ehc->i.err_mask, link->sactive, ehc->i.serror, ehc->i.action, frozen, tries_buf);
		if (ehc->i.desc[0])
			ata_dev_printk(ehc->i.dev, KERN_ERR, "%s\n", ehc->i.desc);
	} else {
		ata_link_printk(link, KERN_INFO, "exception Emask 0x%x SAct 0x%x SErr 0x%x action 0x%x%s%s\n",
				ehc->i.err_mask, link->sactive, ehc->i.serror, ehc->i.action, frozen, tries_buf);
		if (ehc->i.desc[0])
			ata_link_printk(link, KERN_ERR, "%s\n", ehc->i.desc);
	}

	if (ehc->i.serror) {
		char words[200];
		int len = 0;
		// Each word ends in a space, so they can simply be joined. All of them together take 143
		// characters, which fits the buffer.
		for (unsigned int i = 0; i < ARRAY_SIZE(ata_serror_bits); i++)
			if (ehc->i.serror & ata_serror_bits[i])
				len += snprintf(words + len, sizeof(words) - (size_t)len, "%s", ata_serror_words[i]);
		// Needed when none of the named bits is set: the buffer has not been written at all by
		// then.
		words[len] = 0;
		if (ehc->i.dev)
			ata_dev_printk(ehc->i.dev, KERN_INFO, "SError: { %s}\n", words);
		else
			ata_link_printk(link, KERN_INFO, "SError: { %s}\n", words);
	}

	for (unsigned int tag = 0; tag < ATA_QUEUE_SLOTS; tag++) {
		struct ata_qc *qc = &ap->qc_slots[tag];
		if (!(qc->flags & ATA_QCF_FAILED) || !qc->dev || ata_dev_phys_link(qc->dev) != link || !qc->err_mask)
			continue;
		ata_eh_report_qc(qc);
	}
}

void ata_eh_print_report(struct ata_port *ap)
{
	struct ata_link *link;
	ata_for_each_link(link, ap, HOST_FIRST)
		ata_eh_link_report(link);
}

// --- Finish ---

void ata_eh_return_commands(struct ata_port *ap)
{
	for (unsigned int tag = 0; tag < ATA_QUEUE_SLOTS; tag++) {
		struct ata_qc *qc = &ap->qc_slots[tag];
		if (!(qc->flags & ATA_QCF_FAILED))
			continue;
		// The error mask decides first, and the retry flag matters only if the mask is not zero. A
		// command cleared by valid sense data is completed, and one with neither mask nor sense is
		// run again.
		if (qc->err_mask) {
			if (qc->flags & ATA_QCF_RETRY)
				ata_eh_qc_retry(qc);
			else
				ata_eh_qc_complete(qc);
		} else if (qc->flags & ATA_QCF_SENSE_VALID) {
			ata_eh_qc_complete(qc);
		} else {
			// Nothing went wrong on this one: stale registers must
			// not reach the SCSI side.
			memset(&qc->result_taskfile, 0, sizeof(qc->result_taskfile));
			ata_eh_qc_retry(qc);
		}
	}
	if (ap->active_links)
		ata_port_printk(ap, KERN_WARNING, "active links left after EH (%d)\n", ap->active_links);
	// Reset even after the warning, so that a stale count does not carry over into normal
	// operation.
	ap->active_links = 0;
}

} // extern "C"

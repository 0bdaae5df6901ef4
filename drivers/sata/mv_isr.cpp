// drivers/sata/mv_isr.cpp: the adapter's interrupt service: main cause, host
// controller and port causes in that order, completions from the response
// rings, taskfile commands driven by device interrupts, and the error paths:
// hot plug, recoverable transport errors, fatal EDMA errors, EDMA halts and
// the device-error recovery of queued and natively queued commands.
// Runs under the adapter lock with interrupts off; so do the callbacks.
#include "mv_core.h"
#include <orvane/byteorder.h>
#include <orvane/printk.h>
#include <orvane/string.h>

// Events are optional: with no handler installed they are dropped, so nothing below may depend on
// one being acted upon.
static void event(struct mv_sata_adapter *a, u32 type, u32 kind, u32 channel)
{
	if (a->event)
		a->event(a, type, kind, channel);
}

// Cause bits here are cleared by writing zero, so the mask is all ones except this channel's
// device bit. Channel 6 is port 2 of host controller 1: bit 10 goes low and 0xFFFFFBFF is written,
// leaving the neighbours' pending bits alone.
static void clear_hc_dev_irq(struct mv_sata_adapter *a, u32 channel)
{
	mv_wr(a, mv_hc_base(channel >> 2) + MV_HC_IRQ_CAUSE, ~(0x100u << (channel & 3)));
}

// The recovery slot and its 512-byte log buffer borrow the request ring's
// memory: the engine is stopped and the ring rebuilt before it runs again.
static_assert(sizeof(struct mv_cmd_slot) + MV_IDENTIFY_BYTES <= 32 * MV_REQ_ENTRY_SIZE);

// Stops a channel whose queue cannot go on: every outstanding command is
// completed as aborted with the error flags, and the channel manager hears
// that the channel stopped.
static void stop_channel(struct mv_sata_adapter *a, struct mv_sata_channel *ch, u16 flags)
{
	// The order matters. The engine is stopped before commands are aborted, so the chip is no
	// longer working on slots that their owners get back, and the event goes out last, when the
	// queue has already been torn down. An aborted log read also ends up in
	// mv_channel_error_log_done, which returns at once for that status.
	u32 c = ch->channel_number;
	ch->edma_enabled = 0;
	ch->edma_running = 0;
	mv_channel_stop_edma(a, ch);
	mv_adapter_mask_channel_done(a, c);
	mv_channel_abort_all(ch, flags);
	mv_channel_reset_edma_state(a, ch);
	event(a, MV_EVENT_CHANNEL_ERROR, MV_CHANNEL_STOPPED, c);
}

// Several walks below stop at the first slot that fails this test, so ring commands must stay
// ahead of the waiting ones in the active list. The recovery slot sits at the head without this
// flag, which ends such walks immediately.
static bool in_ring(const struct mv_cmd_slot *s)
{
	return s->queue_flags & MV_SLOT_IN_RING;
}

// Counts one recoverable error and returns 1 if the cause was one of these, 0 if it was not or the
// chip is MV_GEN0. A null adapter also gives 0.
extern "C" int mv_channel_handle_error(struct mv_sata_adapter *a, u32 channel, u32 cause)
{
	if (!a || a->generation == MV_GEN0 || !(cause & MV_EDMA_ERR_COUNTED))
		return 0;
	u32 base = mv_channel_base(channel);
	if (cause & MV_EDMA_ERR_TRANSPORT) {
		// SError bits clear when written as one, so writing back the value read drops exactly the
		// bits that were seen. The EDMA cause works the other way round: 0xFFFFFFDF clears bit 5
		// alone.
		mv_wr(a, base + MV_SERROR, mv_rd(a, base + MV_SERROR));
		mv_wr(a, base + MV_EDMA_ERR_CAUSE, 0xFFFFFFDF);
	}
	event(a, MV_EVENT_CHANNEL_ERROR, MV_CHANNEL_ERROR_NOTED, channel);
	struct mv_sata_channel *ch = mv_channel_of(a, channel);
	if (!ch)
		return 1;
	// The old count is compared, so errors 1 to 11 return here and the twelfth, which finds 11,
	// stops the channel. response_pass sets the count back to zero, so what counts is a run
	// without an intervening response pass.
	if (ch->error_count++ <= 10)
		return 1;
	printk(KERN_ERR "mvsata%u: channel %u: %u recoverable errors in a row, channel stopped\n", a->adapter_id,
		channel, ch->error_count);
	stop_channel(a, ch, (u16)cause);
	return 1;
}

// Finds the ring command the device rejected, completes it as failed with the device's registers
// and releases its slot. How the tag is found depends on the queue mode. Native queuing returns
// without action, because there the failed tag has to come from the error log.
extern "C" void mv_channel_complete_failed(struct mv_sata_adapter *a, u32 channel, u16 flags)
{
	struct mv_sata_channel *ch = mv_channel_of(a, channel);
	if (!ch)
		return;
	u32 base = ch->reg_offset;
	u8 port = ch->pm_capable ? (u8)((mv_rd(a, base + MV_SATA_IF_STATUS) >> 8) & 0xF) : 0;
	u32 status = mv_rd(a, base + MV_EDMA_STATUS);
	u32 tag;
	if (ch->edma_mode == MV_EDMA_MODE_NON_QUEUED) {
		if (!ch->active_head || !in_ring(ch->active_head))
			return;
		tag = status & MV_EDMA_STATUS_TAG;
	} else if (ch->edma_mode == MV_EDMA_MODE_QUEUED) {
		// With a single command outstanding on the port there is no doubt which one failed, so its
		// tag comes from the list. If that command is the recovery's own log read, it is no ring
		// command and is left alone.
		if (ch->port_outstanding[port] == 1) {
			struct mv_cmd_slot *only = nullptr;
			for (struct mv_cmd_slot *s = ch->active_head; s; s = s->next)
				if ((s->copy.port & 0xF) == port)
					only = s;
			if (!only || only->device_tag == MV_RECOVERY_TAG)
				return;
			tag = only->device_tag;
		} else {
			// With several outstanding, the device gives the tag in bits 7 to 3 of the sector
			// count register: 0x28 means tag 5.
			tag = (mv_rd(a, base + MV_ATA_NSECT) & 0xFF) >> 3;
		}
	} else {
		return;
	}
	struct mv_cmd_slot *slot = nullptr;
	for (struct mv_cmd_slot *s = ch->active_head; s && in_ring(s); s = s->next) {
		// Tags repeat across the ports of a port multiplier, so the port has to match as well.
		if (s->device_tag == tag && (s->copy.port & 0xF) == port) {
			slot = s;
			break;
		}
	}
	if (!slot)
		return;
	struct mv_ata_regs regs = {};
	if (slot->free) {
		mv_channel_read_registers(a, channel, 1, &regs);
		return;
	}
	mv_channel_select_port(ch, port);
	mv_channel_read_registers(a, channel, slot->copy.edma.lba48, &regs);
	// The guard keeps the unsigned count from wrapping below zero, which would defeat the limit
	// response_pass derives from it.
	if (ch->req_outstanding)
		ch->req_outstanding--;
	mv_command_callback cb = slot->copy.edma.callback;
	// The callback runs before the slot is released, since its function and argument are taken
	// from the slot's copy.
	if (cb)
		cb(a, channel, MV_CMD_FAILED, slot->copy.edma.arg, flags, 0, &regs);
	mv_channel_release_slot(ch, slot);
}

// Flags the ring commands that will get no answer of their own and must be issued again after
// recovery. mv_channel_recovery_busy then waits for the unflagged ones. Once edma_running is
// cleared this does nothing.
extern "C" void mv_channel_mark_failed(struct mv_sata_adapter *a, struct mv_sata_channel *ch)
{
	if (!ch->edma_running)
		return;
	u32 base = ch->reg_offset;
	u32 map[4] = {};
	u32 d = 0;
	if (ch->fbs) {
		u32 r8c = mv_rd(a, base + 0x08C);
		// The four registers form a 128-bit map indexed by host tag: tag 37 is bit 5 of map[1].
		for (u32 i = 0; i < 4; i++)
			map[i] = mv_rd(a, base + 0x094 + 4 * i);
		d = (mv_rd(a, base + MV_SATA_IF_STATUS) >> 8) & 0xF;
		// The reported port has one bit in each half of the register; port 3 gives 0x00080008. The
		// register is written back only if one of them is set.
		u32 bits = (1u << d) | (1u << (16 + d));
		if (r8c & bits)
			mv_wr(a, base + 0x08C, r8c & ~bits);
		mv_wr(a, base + MV_EDMA_ERR_CAUSE, 0xFFFFFBFF);
		mv_wr(a, base + MV_FIS_IRQ_CAUSE, 0xFFFFFEFF);
	}
	for (struct mv_cmd_slot *s = ch->active_head; s && in_ring(s); s = s->next) {
		u32 port = s->copy.port & 0xF;
		bool mark;
		if (ch->edma_mode == MV_EDMA_MODE_NCQ)
			mark = ch->recovery_ports & (1u << port);
		else if (ch->edma_mode == MV_EDMA_MODE_QUEUED)
			mark = ch->fbs && port == d && (map[s->host_tag >> 5] >> (s->host_tag & 31)) & 1;
		else
			mark = false;
		if (mark)
			s->queue_flags |= MV_SLOT_FAILED;
	}
}

// Returns 1 while the engine may still finish commands that did not fail. Starting the recovery
// earlier would stop the engine under them. When this holds it back, response_pass asks again
// after later completions.
extern "C" int mv_channel_recovery_busy(struct mv_sata_adapter *a, struct mv_sata_channel *ch)
{
	for (struct mv_cmd_slot *s = ch->active_head; s && in_ring(s); s = s->next)
		if (!(s->queue_flags & MV_SLOT_FAILED))
			return 1;
	if (ch->edma_mode != MV_EDMA_MODE_NCQ)
		return 0;
	u32 base = ch->reg_offset;
	if (a->generation == MV_GEN2 && (mv_rd(a, base + MV_EDMA_STATUS) & 0xC0) != 0xC0)
		return 1;
	// The in-pointer counts bytes and an entry has eight, so 0x48 is index 9. A difference from
	// resp_out means answers are waiting that the recovery would throw away when it resets the
	// queue pointers.
	if (((mv_rd(a, base + MV_EDMA_RESP_IN_PTR) >> 3) & ch->index_mask) != ch->resp_out)
		return 1;
	return 0;
}

// The recovery is over: the held and the marked commands are issued again.
static void finish_recovery(struct mv_sata_adapter *a, struct mv_sata_channel *ch)
{
	ch->recovery_ports = 0;
	ch->recovery_state = MV_RECOVERY_NONE;
	mv_channel_reset_queue_pointers(a, ch);
	mv_channel_resume_queue(a, ch);
}

// Call this only with the engine stopped, because the slot and buffer set up here overwrite the
// request ring. Ports are then visited upwards from 0.
static void start_log_reads(struct mv_sata_adapter *a, struct mv_sata_channel *ch)
{
	ch->recovery_state = MV_RECOVERY_READ_LOGS;
	ch->recovery_port = 0;
	ch->recovery_slot = (struct mv_cmd_slot *)ch->req_queue;
	ch->recovery_buffer = (u8 *)ch->req_queue + sizeof(struct mv_cmd_slot);
	mv_channel_read_next_error_log(a, ch);
}

// Stops the engine and moves the recovery on as the queue mode requires: native queuing reads
// error logs port by port, the older queued mode resets the affected ports, and non-queued mode
// with fbs goes straight to reissuing.
extern "C" void mv_channel_start_recovery(struct mv_sata_adapter *a, struct mv_sata_channel *ch)
{
	u32 base = ch->reg_offset;
	u32 c = ch->channel_number;
	ch->vendor_fis_log = 0;
	// The status is sampled before the engine is stopped below; the result decides how every log
	// of this recovery is requested.
	if (a->generation == MV_GEN1 && ((mv_rd(a, base + MV_EDMA_STATUS) >> 8) & 0xFF) == 0x70)
		ch->vendor_fis_log = 1;
	mv_channel_stop_edma(a, ch);
	// An engine that would not stop has already reset the channel.
	if (ch->recovery_state == MV_RECOVERY_NONE)
		return;
	if (ch->edma_mode == MV_EDMA_MODE_QUEUED || ch->edma_mode == MV_EDMA_MODE_NCQ) {
		mv_wr(a, base + MV_EDMA_ERR_CAUSE, 0xFFFFFFFB);
		clear_hc_dev_irq(a, c);
		u8 st = (u8)mv_rd(a, base + MV_ATA_STATUS);
		// A busy device cannot take a command yet. The state is parked and device_pass continues
		// from it at the next device interrupt, so nothing spins here.
		if (st & MV_ATA_BUSY) {
			ch->recovery_state = MV_RECOVERY_WAIT_IDLE;
			return;
		}
		if (ch->edma_mode == MV_EDMA_MODE_NCQ) {
			start_log_reads(a, ch);
			return;
		}
		// No log is needed in this mode, since mv_channel_complete_failed has its own way of
		// finding the tag. Each affected port is selected and soft reset, then the remaining
		// commands go out again.
		ch->recovery_state = MV_RECOVERY_READ_LOGS;
		ch->recovery_port = 0;
		for (u32 p = 0; p < MV_PM_PORTS; p++) {
			if (!(ch->recovery_ports & (1u << p)))
				continue;
			mv_channel_select_port(ch, (u8)p);
			mv_channel_soft_reset(ch);
		}
	} else if (!ch->fbs) {
		return;
	}
	finish_recovery(a, ch);
}

// One step of a loop that runs across interrupts: it finds the next port set in recovery_ports,
// issues its log read and returns. mv_channel_error_log_done advances recovery_port and calls back
// in. With recovery_ports 0x12 the ports read are 1 and 4, and the third call finishes the
// recovery.
extern "C" void mv_channel_read_next_error_log(struct mv_sata_adapter *a, struct mv_sata_channel *ch)
{
	u32 base = ch->reg_offset;
	while (ch->recovery_port < MV_PM_PORTS && !(ch->recovery_ports & (1u << ch->recovery_port)))
		ch->recovery_port++;
	if (ch->recovery_port >= MV_PM_PORTS) {
		finish_recovery(a, ch);
		return;
	}
	struct mv_cmd_slot *slot = ch->recovery_slot;
	u16 *buffer = (u16 *)ch->recovery_buffer;
	// The same slot serves each port in turn. Without clearing it, MV_SLOT_TF_STARTED from the
	// previous read would survive and device_pass would take the new command for a running one.
	memset(slot, 0, sizeof(*slot));
	slot->host_tag = MV_RECOVERY_TAG;
	slot->device_tag = MV_RECOVERY_TAG;
	slot->free = 0;
	slot->copy.taskfile = 1;
	slot->copy.port = ch->recovery_port;
	slot->copy.tf.protocol = MV_PROTO_PIO_IN;
	slot->copy.tf.lba48 = 1;
	slot->copy.tf.buffer = buffer;
	// 256 words are the single 512-byte sector requested below, which is also the size reserved in
	// the ring's memory.
	slot->copy.tf.word_count = 256;
	slot->copy.tf.lba_low = 0x10;
	slot->copy.tf.sector_count = 1;
	slot->copy.tf.command = 0x2F;
	slot->copy.tf.callback = mv_channel_error_log_done;
	slot->copy.tf.arg = nullptr;
	slot->command = &slot->copy;
	slot->prev = nullptr;
	// The slot must go in at the head, because device_pass serves no other position. The held
	// commands stay linked behind it, and an empty list needs the tail set too.
	slot->next = ch->active_head;
	if (ch->active_head)
		ch->active_head->prev = slot;
	else
		ch->active_tail = slot;
	ch->active_head = slot;
	mv_channel_select_port(ch, ch->recovery_port);

	if (!ch->vendor_fis_log) {
		// Once started, the read is carried on by device interrupts. A start that fails is
		// completed with error right away, so the recovery does not wait for an interrupt that
		// will not come.
		if (mv_channel_start_taskfile(ch, slot))
			slot->queue_flags |= MV_SLOT_TF_STARTED;
		else
			mv_channel_complete_taskfile(ch, slot, 1);
		return;
	}
	if ((mv_rd(a, base + MV_SATA_IF_STATUS) >> 24) & 0x3F)
		return;
	mv_wr(a, base + MV_SATA_IF_CTRL, 0x100);
	// This is the same request as the taskfile above, written as a raw register FIS: the first
	// word carries command 0x2F, the second log address 0x10 and the fourth a sector count of 1.
	// Change both together.
	mv_wr(a, base + MV_VENDOR_FIS_DATA, 0x002F8027);
	mv_wr(a, base + MV_VENDOR_FIS_DATA, 0x00000010);
	mv_wr(a, base + MV_VENDOR_FIS_DATA, 0x00000000);
	mv_wr(a, base + MV_VENDOR_FIS_DATA, 0x00000001);
	// The control value changes before the fifth and last data word is written, so these writes
	// cannot be reordered.
	mv_wr(a, base + MV_SATA_IF_CTRL, 0x300);
	mv_wr(a, base + MV_VENDOR_FIS_DATA, 0);
	for (u32 i = 0; i < 200; i++) {
		if ((mv_rd(a, base + MV_SATA_IF_STATUS) >> 12) & 3)
			break;
		mv_os_delay_us(a, 1);
	}
	mv_wr(a, base + MV_SATA_IF_CTRL, 0);
	// Without this flag device_pass would ignore the data interrupt and mask the channel.
	slot->queue_flags |= MV_SLOT_TF_STARTED;
}

// Checks the log just read, fails the one command it names and moves on to the next port. A log
// that cannot be used stops the channel. Returns 1 if a command was failed and the recovery went
// on, otherwise 0.
extern "C" int mv_channel_error_log_done(struct mv_sata_adapter *a, u32 channel, u32 status, void *,
	u16, u32, struct mv_ata_regs *)
{
	struct mv_sata_channel *ch = mv_channel_of(a, channel);
	// An abort comes from a flush or reset that already owns the queue.
	if (!ch || status == MV_CMD_ABORTED)
		return 0;
	const char *why = nullptr;
	u8 log[MV_IDENTIFY_BYTES];
	struct mv_cmd_slot *slot = nullptr;
	u8 port = ch->recovery_port;
	if (status != MV_CMD_COMPLETED) {
		why = "error log read failed";
	} else {
		const u16 *w = (const u16 *)ch->recovery_buffer;
		// The 512 bytes of a good log add up to zero modulo 256, the checksum byte included; the
		// u8 sum wraps on purpose.
		u8 sum = 0;
		for (u32 i = 0; i < MV_IDENTIFY_BYTES / 2; i++) {
			// Words are split low byte first, so the layout does not depend on the CPU's byte
			// order. A first word of 0x0005 gives log[0] = 5: bit 7 is clear, so a queued command
			// is meant, and its tag is 5.
			log[2 * i] = (u8)w[i];
			log[2 * i + 1] = (u8)(w[i] >> 8);
			sum = (u8)(sum + log[2 * i] + log[2 * i + 1]);
		}
		if (sum)
			why = "error log checksum bad";
		else if (log[0] & 0x80)
			why = "error log names a non-queued command";
	}
	if (!why) {
		u8 tag = log[0] & 0x1F;
		for (struct mv_cmd_slot *s = ch->active_head; s; s = s->next) {
			// The flag is tested per slot instead of ending the walk, since a log-read slot at the
			// head is not in the ring and would hide the commands behind it.
			if (in_ring(s) && s->device_tag == tag && (s->copy.port & 0xF) == port) {
				slot = s;
				break;
			}
		}
		if (!slot || slot->free || slot->copy.taskfile)
			why = "error log names no outstanding command";
	}
	// Without a command to fail the queue cannot be trusted: the channel
	// is stopped, so every held command completes and the manager
	// brings the channel up again.
	if (why) {
		printk(KERN_ERR "mvsata%u: channel %u port %u: %s, channel stopped\n", a->adapter_id, channel, port, why);
		stop_channel(a, ch, MV_RESP_DEV_ERROR);
		return 0;
	}
	struct mv_ata_regs regs = {};
	regs.status = log[2];
	regs.error = log[3];
	regs.device = log[7];
	// Each 16-bit register joins the current byte with the high-order byte stored four places
	// later: log[4] = 0x34 and log[8] = 0x12 give 0x1234.
	regs.lba_low = (u16)(log[4] | log[8] << 8);
	regs.lba_mid = (u16)(log[5] | log[9] << 8);
	regs.lba_high = (u16)(log[6] | log[10] << 8);
	regs.sector_count = (u16)(log[12] | log[13] << 8);
	if (ch->req_outstanding)
		ch->req_outstanding--;
	mv_command_callback cb = slot->copy.edma.callback;
	if (cb)
		cb(a, channel, MV_CMD_FAILED, slot->copy.edma.arg, MV_RESP_DEV_ERROR, 0, &regs);
	// Releasing the slot takes the failed command out of the queue before finish_recovery issues
	// the rest again; otherwise it would be sent a second time after its owner was told it failed.
	mv_channel_release_slot(ch, slot);
	if (ch->vendor_fis_log) {
		mv_channel_soft_reset(ch);
		for (u32 i = 0; i < 31000 && (mv_rd(a, ch->reg_offset + MV_ATA_STATUS) & MV_ATA_BUSY); i++)
			mv_os_delay_us(a, 1000);
	}
	ch->recovery_port++;
	mv_channel_read_next_error_log(a, ch);
	return 1;
}

// Handles causes that halt the engine. Returns 0 if the cause has no halt bit for this generation
// or there is no channel, which tells error_pass to keep looking.
extern "C" int mv_channel_handle_edma_halt(struct mv_sata_adapter *a, u32 channel, u32 cause)
{
	struct mv_sata_channel *ch = mv_channel_of(a, channel);
	u32 halt = a && a->generation == MV_GEN0 ? MV_EDMA_ERR_HALT_G0 : MV_EDMA_ERR_HALT_G12;
	if (!ch || !(cause & halt))
		return 0;
	if (ch->edma_running) {
		ch->edma_running = 0;
		ch->edma_enabled = 0;
		// The failed command is completed before the engine is re-enabled, so it is gone from the
		// queue by then. In native queuing the register contents do not identify it.
		if ((cause & MV_EDMA_ERR_DEV) && ch->edma_mode != MV_EDMA_MODE_NCQ)
			mv_channel_complete_failed(a, channel, (u16)cause);
	}
	event(a, MV_EVENT_CHANNEL_ERROR, MV_CHANNEL_ERROR_HANDLED, channel);
	mv_channel_reenable_edma(a, ch);
	return 1;
}

// Detects a non-queued command that failed without the engine reporting it: a bit in the upper
// half of the port bitmap while the engine counts as running. Returns 1 if it acted.
extern "C" int mv_channel_check_stall(struct mv_sata_adapter *a, u32 channel)
{
	struct mv_sata_channel *ch = mv_channel_of(a, channel);
	if (!ch || !a->gen2_b0 || !ch->edma_enabled || !ch->edma_running ||
	    ch->edma_mode != MV_EDMA_MODE_NON_QUEUED)
		return 0;
	if (!(mv_rd(a, ch->reg_offset + MV_PORT_BITMAP) >> 16))
		return 0;
	mv_wr(a, ch->reg_offset + MV_EDMA_CMD, MV_EDMA_CMD_DISABLE);
	// The cause is made up here, not read from the chip; it takes the stalled channel through the
	// same path as a real halt.
	mv_channel_handle_edma_halt(a, channel, 0x84);
	return 1;
}

// Starts the taskfile command the completed EDMA commands left at the head.
static void start_head_taskfile(struct mv_sata_adapter *a, struct mv_sata_channel *ch)
{
	struct mv_cmd_slot *head = ch->active_head;
	if (!head || !head->copy.taskfile || (head->queue_flags & MV_SLOT_TF_STARTED))
		return;
	// The taskfile registers cannot be used while the engine owns the device. Stopping it may end
	// in a channel reset that empties the queue, so the head is compared again before it is
	// touched.
	mv_channel_stop_edma(a, ch);
	if (ch->active_head != head)
		return;
	mv_channel_select_port(ch, head->copy.port);
	if (mv_channel_start_taskfile(ch, head))
		head->queue_flags |= MV_SLOT_TF_STARTED;
	else
		mv_channel_complete_taskfile(ch, head, 1);
}

// Completes the commands answered between resp_out and in. Callbacks may reset the channel while
// this runs, so ring state is checked again after each one.
static void response_pass(struct mv_sata_adapter *a, struct mv_sata_channel *ch, u32 in)
{
	u32 c = ch->channel_number;
	u32 base = ch->reg_offset;
	u32 mask = ch->index_mask;
	in &= mask;
	ch->error_count = 0;
	// Entries are eight bytes, so index 5 is written as offset 0x28 from the ring's bus address.
	mv_wr(a, base + MV_EDMA_RESP_OUT_PTR, ch->resp_bus_low | in << 3);

	// The chip cannot have answered more entries than were written: it
	// writes them in order, so what lies past the outstanding count is
	// old answers whose tags may be in use again. Those are skipped.
	u32 out = ch->resp_out;
	// Masking makes the difference right across the wrap: with mask 31, in 2 and out 30 it is 4.
	u32 posted = (in - out) & mask;
	if (posted > ch->req_outstanding) {
		printk(KERN_ERR "mvsata%u: channel %u: response in-index %u claims %u entries, %u outstanding\n",
			a->adapter_id, c, in, posted, ch->req_outstanding);
		posted = ch->req_outstanding;
	}
	const struct mv_response_entry *ring = (const struct mv_response_entry *)ch->resp_queue;
	for (u32 n = 0; n < posted; n++) {
		const struct mv_response_entry *e = &ring[out];
		out = (out + 1) & mask;
		// Stored before any callback runs, so that a later mismatch with the local out shows that
		// the ring was rebuilt underneath this pass.
		ch->resp_out = (u8)out;
		u32 tag = le16_to_cpu(e->tag) & mask;
		u16 f = e->flags;
		u32 timestamp = le32_to_cpu(e->timestamp);
		struct mv_cmd_slot *slot = tag < ch->slot_count ? &ch->slots[tag] : nullptr;
		// The tag comes from memory the device writes, so it is checked against the slots before
		// use. A refused entry changes neither the outstanding count nor any slot.
		if (!slot || slot->free || !in_ring(slot) || slot->copy.taskfile) {
			printk(KERN_ERR "mvsata%u: channel %u: response for tag %u refused: no command in the ring\n",
				a->adapter_id, c, tag);
			continue;
		}

		u32 status;
		bool dev_error = f == MV_RESP_DEV_ERROR || f == (MV_RESP_DEV_ERROR | MV_RESP_TRANSPORT);
		if (f == 0) {
			status = MV_CMD_COMPLETED;
		} else if (a->generation != MV_GEN0 && f == MV_RESP_TRANSPORT) {
			mv_channel_handle_error(a, c, MV_RESP_TRANSPORT);
			mv_wr(a, base + MV_EDMA_ERR_CAUSE, 0xFFFFFFDF);
			status = MV_CMD_COMPLETED;
			// The twelfth error in a row stopped the channel.
			if (slot->free)
				return;
		} else if (ch->edma_mode == MV_EDMA_MODE_NCQ && dev_error) {
			// This answer belongs to a command that did complete; the one that failed is found
			// through the error log.
			status = MV_CMD_COMPLETED;
		} else if (ch->fbs && dev_error) {
			status = MV_CMD_FAILED;
		} else {
			ch->edma_running = 0;
			ch->edma_enabled = 0;
			u32 cause = mv_rd(a, base + MV_EDMA_ERR_CAUSE);
			// A fatal cause is left uncompleted here. Because edma_enabled is now 0,
			// mv_adapter_isr runs error_pass for the channel even without an error bit, and that
			// deals with it.
			if (cause & (a->generation == MV_GEN0 ? MV_EDMA_RESP_FATAL_G0 : MV_EDMA_RESP_FATAL_G12))
				continue;
			f |= a->generation == MV_GEN0 ? 0x100 : 0x80;
			mv_channel_select_port(ch, slot->copy.port);
			status = MV_CMD_FAILED;
		}

		struct mv_ata_regs regs = {};
		regs.status = e->status;
		if ((f & MV_RESP_DEV_ERROR) && ch->edma_mode != MV_EDMA_MODE_NCQ) {
			mv_channel_read_registers(a, c, 1, &regs);
			if (ch->fbs) {
				// Queued: the error path fails the command by its tag.
				if (ch->edma_mode == MV_EDMA_MODE_QUEUED)
					continue;
				if (ch->recovery_state == MV_RECOVERY_NONE)
					ch->recovery_state = MV_RECOVERY_NOTICED;
				mv_channel_mark_failed(a, ch);
			}
		}
		if (ch->req_outstanding)
			ch->req_outstanding--;
		mv_command_callback cb = slot->copy.edma.callback;
		if (cb)
			cb(a, c, status, slot->copy.edma.arg, f, timestamp, &regs);
		mv_channel_release_slot(ch, slot);

		// A reset in a callback or below rebuilt the rings: the rest of
		// this pass is stale.
		if (ch->resp_out != out || (!ch->edma_enabled && !ch->active_head))
			return;
		if (!ch->edma_enabled)
			continue;
		// This is where a recovery that was noticed earlier but found the channel busy gets going,
		// after the last unmarked command has completed.
		if (ch->recovery_state == MV_RECOVERY_NOTICED && !mv_channel_recovery_busy(a, ch)) {
			mv_channel_start_recovery(a, ch);
			if (ch->resp_out != out)
				return;
			continue;
		}
		start_head_taskfile(a, ch);
		if (ch->resp_out != out)
			return;
	}
	// Set to in even if posted was cut down, which is what skips the old answers.
	ch->resp_out = (u8)in;
}

// Sorts one channel's error causes by severity; most branches return, so the order of the tests
// decides which handling wins when several bits are set.
static void error_pass(struct mv_sata_adapter *a, u32 c)
{
	struct mv_sata_channel *ch = mv_channel_of(a, c);
	u32 base = mv_channel_base(c);
	u32 e = mv_rd(a, base + MV_EDMA_ERR_CAUSE);
	// Writing the complement clears just the bits read, so a cause raised in between stays
	// pending.
	mv_wr(a, base + MV_EDMA_ERR_CAUSE, ~e);
	u16 low = (u16)e;
	bool early_late = a->gen1_early || a->gen1_late;

	if (e & MV_EDMA_ERR_DEV_DISCON) {
		if (ch) {
			ch->edma_running = 0;
			ch->edma_enabled = 0;
		}
		if (a->gen1_late) {
			mv_wr(a, MV_PCI_EXP_ROM_CTRL, mv_rd(a, MV_PCI_EXP_ROM_CTRL) | 1);
			mv_wr(a, MV_GPIO_PORT_CTRL, mv_rd(a, MV_GPIO_PORT_CTRL) | (1u << (8 + c)));
			// Reading the register back pushes the posted write out to the chip before access is
			// switched off again in the next line. Channel 2 uses bit 10 here, and the connect
			// branch clears the same bit.
			mv_rd(a, MV_GPIO_PORT_CTRL);
			mv_wr(a, MV_PCI_EXP_ROM_CTRL, mv_rd(a, MV_PCI_EXP_ROM_CTRL) & ~1u);
		}
		if (early_late) {
			mv_channel_reset(a, c);
		} else if (a->generation != MV_GEN0) {
			mv_channel_reset(a, c);
			mv_channel_link_reset(a, c);
		}
		// If the device is still there after the resets, control falls through and the other
		// causes are examined too.
		if (!mv_channel_is_device_connected(a, c)) {
			event(a, MV_EVENT_LINK, MV_LINK_DISCONNECTED, c);
			return;
		}
	}
	if (e & MV_EDMA_ERR_DEV_CON) {
		if (a->gen1_late) {
			mv_wr(a, MV_PCI_EXP_ROM_CTRL, mv_rd(a, MV_PCI_EXP_ROM_CTRL) | 1);
			mv_wr(a, MV_GPIO_PORT_CTRL, mv_rd(a, MV_GPIO_PORT_CTRL) & ~(1u << (8 + c)));
			mv_rd(a, MV_GPIO_PORT_CTRL);
			mv_wr(a, MV_PCI_EXP_ROM_CTRL, mv_rd(a, MV_PCI_EXP_ROM_CTRL) & ~1u);
		}
		if (early_late) {
			mv_channel_apply_phy_settings(a, c);
			mv_channel_link_reset(a, c);
			mv_channel_link_reset(a, c);
		}
		if (mv_channel_is_device_connected(a, c))
			event(a, MV_EVENT_LINK, MV_LINK_CONNECTED, c);
		return;
	}
	if (e & (a->generation == MV_GEN0 ? MV_EDMA_ERR_FATAL_G0 : MV_EDMA_ERR_FATAL_G12)) {
		printk(KERN_ERR "mvsata%u: channel %u: fatal EDMA error 0x%08x, channel stopped\n", a->adapter_id, c, e);
		if (ch)
			stop_channel(a, ch, low);
		else
			event(a, MV_EVENT_CHANNEL_ERROR, MV_CHANNEL_STOPPED, c);
		return;
	}
	if (a->generation != MV_GEN0 && (e & MV_EDMA_ERR_FIS_NOTIFY)) {
		u32 st = mv_rd(a, base + MV_SATA_IF_STATUS);
		// The top two bits of the status are the notification state: any non-zero value gets the
		// control bit written, but only 2 is reported as a port multiplier event.
		if (st >> 30)
			mv_wr(a, base + MV_SATA_IF_CTRL, mv_rd(a, base + MV_SATA_IF_CTRL) | MV_SATA_IF_CTRL_FIS_NOTIFY);
		if (a->generation == MV_GEN2) {
			mv_wr(a, base + MV_FIS_IRQ_CAUSE, 0xFFFFF5FF);
			mv_wr(a, base + MV_EDMA_ERR_CAUSE, 0xFFFFFEFF);
		}
		if ((st >> 30) == 2)
			event(a, MV_EVENT_LINK, MV_LINK_PM_NOTIFY, c);
		return;
	}
	if (mv_channel_handle_edma_halt(a, c, low))
		return;
	// Reached when the device reported an error but the engine did not halt, so other commands may
	// still be completing and recovery may have to wait for them.
	if (a->generation != MV_GEN0 && (e & MV_EDMA_ERR_DEV) && ch) {
		if (ch->edma_running) {
			bool noticed = false;
			if (ch->edma_mode == MV_EDMA_MODE_NCQ) {
				noticed = true;
			} else if (ch->edma_mode == MV_EDMA_MODE_QUEUED && ch->fbs) {
				noticed = true;
				if (ch->recovery_state == MV_RECOVERY_NONE)
					ch->recovery_state = MV_RECOVERY_NOTICED;
				mv_channel_complete_failed(a, c, MV_RESP_DEV_ERROR);
			}
			if (noticed) {
				if (ch->recovery_state == MV_RECOVERY_NONE)
					ch->recovery_state = MV_RECOVERY_NOTICED;
				// The upper half of the bitmap names the ports in error: 0x00040000 adds port 2.
				// Bits are added, not replaced, as further ports can fail while a recovery waits.
				ch->recovery_ports |= (u16)(mv_rd(a, base + MV_PORT_BITMAP) >> 16);
				mv_channel_mark_failed(a, ch);
				if (!mv_channel_recovery_busy(a, ch))
					mv_channel_start_recovery(a, ch);
			}
		}
		event(a, MV_EVENT_CHANNEL_ERROR, MV_CHANNEL_ERROR_HANDLED, c);
		return;
	}
	mv_channel_handle_error(a, c, e);
}

// A device interrupt moves the taskfile command at the head of the queue
// on by one step, or continues a recovery that waited for the device.
static void device_pass(struct mv_sata_adapter *a, u32 c)
{
	struct mv_sata_channel *ch = mv_channel_of(a, c);
	if (!ch) {
		mv_adapter_mask_channel_done(a, c);
		return;
	}
	u32 base = ch->reg_offset;
	if (ch->recovery_state == MV_RECOVERY_WAIT_IDLE) {
		// Reading the ATA status acknowledges the device's interrupt. It comes before the
		// controller's bit is cleared, or the line still held by the device could set that bit
		// again.
		mv_rd(a, base + MV_ATA_STATUS);
		clear_hc_dev_irq(a, c);
		start_log_reads(a, ch);
		return;
	}
	struct mv_cmd_slot *head = ch->active_head;
	// No taskfile command is running, so the interrupt has no taker and the channel's done bit is
	// masked to keep it from firing on.
	if (!head || !head->copy.taskfile || !(head->queue_flags & MV_SLOT_TF_STARTED)) {
		mv_adapter_mask_channel_done(a, c);
		return;
	}
	struct mv_taskfile_command *tf = &head->copy.tf;
	mv_rd(a, base + MV_ATA_ALTSTATUS);
	u8 st = (u8)mv_rd(a, base + MV_ATA_STATUS);
	clear_hc_dev_irq(a, c);
	if (st & MV_ATA_BUSY)
		return;
	if (st & MV_ATA_ERR) {
		if (ch->fbs)
			mv_wr(a, base + MV_FIS_IRQ_CAUSE, 0xFFFFFEFF);
		mv_channel_complete_taskfile(ch, head, 1);
		return;
	}
	switch (tf->protocol) {
	case MV_PROTO_PIO_IN:
		// Each interrupt announces one block. The transfer lowers word_count, and reaching zero
		// means this was the last block.
		if (!(st & MV_ATA_DRDY) || !mv_channel_pio_transfer(ch, head->command)) {
			mv_channel_complete_taskfile(ch, head, 1);
		} else if (!tf->word_count) {
			// The last block is in: a device still offering data wants
			// more than was asked for.
			st = (u8)mv_rd(a, base + MV_ATA_ALTSTATUS);
			mv_channel_complete_taskfile(ch, head, (st & (MV_ATA_DRQ | MV_ATA_ERR)) ? 1 : 0);
		}
		break;
	case MV_PROTO_PIO_OUT:
		// Of the two bits in 0x60, ready must be set and device fault clear. Unlike input, output
		// ends with one more interrupt after the last block, so a word_count of zero on entry
		// means success.
		if ((st & 0x60) != MV_ATA_DRDY)
			mv_channel_complete_taskfile(ch, head, 1);
		else if (!tf->word_count)
			mv_channel_complete_taskfile(ch, head, 0);
		else if (!mv_channel_pio_transfer(ch, head->command))
			mv_channel_complete_taskfile(ch, head, 1);
		break;
	default:
		// No data moves in the other protocols, so an interrupt without busy or error is the
		// completion itself.
		mv_channel_complete_taskfile(ch, head, 0);
		break;
	}
}

// Returns 1 if the interrupt was this adapter's and was served, 0 if it was not, so that a shared
// line can be offered to other handlers.
extern "C" int mv_adapter_isr(struct mv_sata_adapter *a)
{
	if (!a)
		return 0;
	u32 cause = mv_rd(a, a->main_cause_reg);
	if (!(cause & a->main_mask)) {
		// Scheme 1 gets the main mask written again on this exit and on the normal one, unless
		// interrupts are meant to stay masked.
		if (a->irq_scheme == 1 && !a->irq_masked)
			mv_wr(a, a->main_mask_reg, a->main_mask);
		return 0;
	}
	if (a->irq_masked && a->irq_scheme != 2)
		return 0;

	if (cause & MV_MAIN_PCI_ERROR) {
		u32 pci = 0;
		if (a->bus_type == MV_BUS_PCIE || a->bus_type == MV_BUS_PCI) {
			u32 reg = a->bus_type == MV_BUS_PCIE ? MV_PCIE_IRQ_CAUSE : MV_PCI_IRQ_CAUSE;
			pci = mv_rd(a, reg);
			mv_wr(a, reg, ~pci);
		}
		event(a, MV_EVENT_ADAPTER_ERROR, pci, 0);
	}

	u32 hcs = a->hc_count < MV_MAX_HCS ? (u32)a->hc_count : (u32)MV_MAX_HCS;
	for (u32 h = 0; h < hcs; h++) {
		if (a->generation != MV_GEN0)
			mv_wr(a, MV_ALL_PORTS_COAL_CAUSE, 0);
		// Each controller has nine bits in the main cause, with the error bits of its ports at
		// positions 0, 2, 4 and 6.
		u32 group = (cause >> (MV_MAIN_HC_SHIFT * h)) & 0x1FF;
		if (!group)
			continue;
		u32 hc = mv_hc_base(h) + MV_HC_IRQ_CAUSE;
		mv_wr(a, hc, 0xFFFFFFEF);
		u32 v = mv_rd(a, hc);
		mv_wr(a, hc, ~v | MV_HC_IRQ_COAL_DONE);
		// The in-pointers are read after the cause was cleared. An answer that arrives in between
		// is either seen now or raises the cause again; the other order could lose it.
		u32 in_ptrs = mv_rd(a, mv_hc_base(h) + MV_HC_RESP_IN_PTRS);

		for (u32 p = 0; p < a->ports_per_hc && p < 4; p++) {
			u32 c = 4 * h + p;
			if (c >= a->channel_count)
				break;
			struct mv_sata_channel *ch = a->channels[c];
			bool resp = v & (1u << p);
			bool err = group & (1u << (2 * p));
			if (resp || err) {
				bool left_disabled = false;
				if (resp && ch) {
					// One byte per port: 0x00090000 gives port 2 an in-index of 9.
					response_pass(a, ch, (in_ptrs >> (8 * p)) & 0xFF);
					left_disabled = !ch->edma_enabled;
				} else if (resp) {
					printk(KERN_ERR "mvsata%u: channel %u: response interrupt without a channel, "
						"ignored\n", a->adapter_id, c);
				}
				if (err || left_disabled)
					error_pass(a, c);
			}
			// The mask is read afresh, since the passes above may have stopped the channel and
			// masked its done bit, in which case the device interrupt is no longer served.
			if ((v & (0x100u << p)) && (a->main_mask & mv_main_done_bit(c)))
				device_pass(a, c);
		}
	}
	if (a->irq_scheme == 1 && !a->irq_masked)
		mv_wr(a, a->main_mask_reg, a->main_mask);
	return 1;
}

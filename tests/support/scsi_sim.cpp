// scsi_sim.cpp: the scripted SCSI target and its host driver (scsi_sim.h).
#include "scsi_sim.h"
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/vmalloc.h>
#ifdef ORVANE_TARGET
// On the host the C library's own copies serve (the test prelude has them).
#include <orvane/string.h>
#endif
#include <orvane/blkdev.h>
#include <orvane/scatterlist.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_device.h>

// A command the sim keeps for later: deferred or timed out.
struct scsi_sim_entry {
	// Entries sit on sim->pending (answer ready, completion deferred) or sim->held (timed out),
	// under sim->lock. While one is queued, the command's host_scratch points to it.
	struct list_head link;
	struct scsi_cmd *cmd;
	// The mid-layer's completion function, kept so that scsi_sim_complete can call it later.
	void (*done)(struct scsi_cmd *);
};

namespace {

constexpr u8 KEY_NOT_READY = 0x02, KEY_ILLEGAL = 0x05, KEY_UNIT_ATTENTION = 0x06, KEY_DATA_PROTECT = 0x07;
constexpr u8 ST_CHECK = 0x02;

// CDB and reply fields are big-endian and may be unaligned, so they are handled byte by byte.
// Widening to u32 first keeps a top byte of 0x80 or more from shifting into a sign bit.
inline u32 get_be16(const u8 *p) { return (u32)p[0] << 8 | p[1]; }
inline u32 get_be32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }
inline u64 get_be64(const u8 *p) { return (u64)get_be32(p) << 32 | get_be32(p + 4); }
inline void put_be16(u8 *p, u32 v) { p[0] = (u8)(v >> 8); p[1] = (u8)v; }
inline void put_be32(u8 *p, u32 v)
{
	p[0] = (u8)(v >> 24);
	p[1] = (u8)(v >> 16);
	p[2] = (u8)(v >> 8);
	p[3] = (u8)v;
}
inline void put_be64(u8 *p, u64 v)
{
	put_be32(p, (u32)(v >> 32));
	put_be32(p + 4, (u32)v);
}


// lu may be null, for a LUN that does not exist. The sense is then in fixed format, since there is
// no unit to choose the descriptor one.
void check(struct scsi_sim_lu *lu, struct scsi_sim_reply *a, u8 key, u8 asc, u8 ascq)
{
	a->status = ST_CHECK;
	a->sense_len = scsi_sim_build_sense(a->sense, lu && lu->desc_sense, key, asc, ascq);
}

unsigned data_length(struct scsi_cmd *cmd) { return cmd->data.length; }

// Copies an answer into the command's data buffer, cut to the buffer and
// to the allocation length.
void data_in(struct scsi_cmd *cmd, struct scsi_sim_reply *a, const void *buf, unsigned len, unsigned alloc)
{
	if (len > alloc)
		len = alloc;
	if (len > data_length(cmd))
		len = data_length(cmd);
	if (len && cmd->data.sg_table.sgl)
		len = (unsigned)sg_copy_from_buffer(cmd->data.sg_table.sgl, cmd->data.sg_table.nents, buf, len);
	else
		len = 0;
	// finish turns this count into the residue, so it holds what was really copied and not what
	// the answer could have supplied.
	a->moved = len;
}

struct scsi_sim_lu *lu_of(struct scsi_sim *sim, unsigned channel, unsigned id, unsigned lun)
{
	// Unplugged units are found too, as long as their slot is in use. Callers test present
	// themselves. If two units share an address, the first slot wins.
	for (auto &lu : sim->lus)
		if (lu.in_use && lu.channel == channel && lu.id == id && lu.lun == lun)
			return &lu;
	return nullptr;
}

bool target_present(struct scsi_sim *sim, unsigned channel, unsigned id)
{
	// A target exists while at least one of its units is plugged in. Without one, sim_queuecommand
	// reports no connection.
	for (auto &lu : sim->lus)
		if (lu.in_use && lu.present && lu.channel == channel && lu.id == id)
			return true;
	return false;
}

void do_inquiry(struct scsi_sim *sim, struct scsi_sim_lu *lu, const u8 *cdb, struct scsi_cmd *cmd,
		struct scsi_sim_reply *a)
{
	unsigned alloc = get_be16(cdb + 3);
	u8 buf[96];
	memset(buf, 0, sizeof(buf));
	if (!lu || !lu->present) {
		// The target answers for a LUN it does not have: qualifier 3, no device.
		buf[0] = 0x7f;
		buf[2] = 5;
		buf[3] = 2;
		// The additional length leaves out the first five bytes: 36 - 5 = 31.
		buf[4] = 31;
		data_in(cmd, a, buf, 36, alloc);
		return;
	}
	// The low bit of byte 1 asks for a vital product data page, with the page code in byte 2.
	if (cdb[1] & 1) {
		unsigned n = 0;
		buf[0] = lu->inquiry[0] & 0x1f;
		buf[1] = cdb[2];
		switch (cdb[2]) {
		case 0x00:
			// The supported pages in ascending order. A page added to this switch must be listed
			// here, and n raised, for an initiator to find it.
			buf[4] = 0x00;
			buf[5] = 0x80;
			buf[6] = 0xb0;
			buf[7] = 0xb1;
			n = 4;
			break;
		case 0x80:
			// Serial number: the unit's address, so each unit differs.
			n = 8;
			// Eight hex digits of channel, id and LUN, highest first. Channel 0, id 1, LUN 2 makes
			// 0x00000102 and so "00000102".
			for (unsigned i = 0; i < n; i++)
				buf[4 + i] = (u8)"0123456789abcdef"[(((lu->channel << 24) | (lu->id << 8) | lu->lun) >> (28 - 4 * i)) & 0xf];
			break;
		case 0xb0:
			n = 0x3c;
			put_be16(buf + 6, 1);
			put_be32(buf + 12, 128);
			break;
		case 0xb1:
			n = 0x3c;
			put_be16(buf + 4, 1); // non-rotating
			break;
		default:
			check(lu, a, KEY_ILLEGAL, 0x24, 0);
			return;
		}
		// The page length leaves out the 4-byte header: page 0x80 says 8 and sends 12 bytes.
		put_be16(buf + 2, n);
		data_in(cmd, a, buf, 4 + n, alloc);
		return;
	}
	// A page code without the page bit is an invalid field in the CDB.
	if (cdb[2]) {
		check(lu, a, KEY_ILLEGAL, 0x24, 0);
		return;
	}
	(void)sim;
	data_in(cmd, a, lu->inquiry, lu->inquiry_len, alloc);
}

void do_report_luns(struct scsi_sim *sim, struct scsi_sim_lu *lu, unsigned channel, unsigned id,
		    const u8 *cdb, struct scsi_cmd *cmd, struct scsi_sim_reply *a)
{
	unsigned alloc = get_be32(cdb + 6);
	// The smallest buffer accepted holds the 8-byte header and one 8-byte entry.
	if (alloc < 16) {
		check(lu, a, KEY_ILLEGAL, 0x24, 0);
		return;
	}
	static constexpr unsigned max_bytes = 8 + 8 * SCSI_SIM_MAX_REPORT;
	// The caller holds sim->lock with interrupts off, so the allocation must not sleep.
	u8 *buf = (u8 *)kzalloc(max_bytes, GFP_ATOMIC);
	if (!buf) {
		a->host_byte = HOST_ERROR;
		return;
	}
	unsigned n = 0;
	// A scripted list replaces the real one and is sent as given: each value goes into the first
	// two bytes of its entry without the 0x4000 addressing bits added below.
	if (lu && lu->report_set) {
		for (unsigned i = 0; i < lu->report_count; i++)
			put_be64(buf + 8 + 8 * n++, lu->report[i] << 48);
	} else {
		for (auto &u : sim->lus)
			if (u.in_use && u.present && u.channel == channel && u.id == id && n < SCSI_SIM_MAX_REPORT) {
				// Single-level addressing: the LUN in the first two bytes.
				u64 e = u.lun < 256 ? (u64)u.lun << 48 : ((u64)(0x4000 | (u.lun & 0x3fff))) << 48;
				// LUN 5 starts with bytes 00 05. LUN 300 (0x12c) needs the flat form and starts
				// with 41 2c.
				put_be64(buf + 8 + 8 * n++, e);
			}
	}
	// A claim makes the length in the header differ from the entries actually sent. Without one,
	// three units give 24 in the header and 32 bytes in all.
	u32 claim = lu && lu->report_claim ? lu->report_claim : 8 * n;
	put_be32(buf, claim);
	data_in(cmd, a, buf, 8 + 8 * n, alloc);
	kfree(buf);
}

void do_capacity(struct scsi_sim_lu *lu, const u8 *cdb, struct scsi_cmd *cmd, struct scsi_sim_reply *a, bool sixteen)
{
	u8 buf[32];
	memset(buf, 0, sizeof(buf));
	// READ CAPACITY reports the last block's address, not the count. An empty unit also reports 0,
	// so that the subtraction does not wrap.
	u64 last = lu->blocks ? lu->blocks - 1 : 0;
	if (!sixteen) {
		// A last address beyond 32 bits is reported as 0xffffffff, which tells the initiator to
		// ask again with READ CAPACITY(16).
		put_be32(buf, last > 0xffffffffull ? 0xffffffffu : (u32)last);
		put_be32(buf + 4, lu->sector_size);
		data_in(cmd, a, buf, 8, 8);
		return;
	}
	put_be64(buf, last);
	put_be32(buf + 8, lu->sector_size);
	memcpy(buf + 12, lu->rc16_tail, 4);
	data_in(cmd, a, buf, 32, get_be32(cdb + 10));
}

// Appends one mode page at buf; returns its length, 0 for a page the unit lacks.
unsigned mode_page(struct scsi_sim_lu *lu, u8 page, u8 *buf)
{
	switch (page) {
	case 0x08:
		memset(buf, 0, 20);
		buf[0] = 0x08;
		// The page length leaves out the two bytes of page code and length, so 18 stands for a
		// 20-byte page.
		buf[1] = 18;
		// Bit 2 is write cache enable. Bit 0 is read cache disable, hence the inverted name of the
		// field.
		buf[2] = (lu->write_cache ? 0x04 : 0) | (lu->read_cache_off ? 0x01 : 0);
		return 20;
	case 0x0a:
		memset(buf, 0, 12);
		buf[0] = 0x0a;
		buf[1] = 10;
		return 12;
	default:
		return 0;
	}
}

void do_mode_sense(struct scsi_sim_lu *lu, const u8 *cdb, struct scsi_cmd *cmd, struct scsi_sim_reply *a, bool ten)
{
	u8 buf[128];
	memset(buf, 0, sizeof(buf));
	unsigned hdr = ten ? 8 : 4;
	// The disable-block-descriptors bit: with it set, the pages follow the header directly.
	bool dbd = cdb[1] & 0x08;
	unsigned alloc = ten ? get_be16(cdb + 7) : cdb[4];
	u8 page = cdb[2] & 0x3f;
	unsigned off = hdr;
	if (!dbd) {
		// One short block descriptor: blocks and block length.
		put_be32(buf + off, lu->blocks > 0xffffffffull ? 0xffffffffu : (u32)lu->blocks);
		// The block length has only 24 bits here. The byte above it is reserved.
		put_be32(buf + off + 4, lu->sector_size & 0xffffff);
		off += 8;
	}
	// Page 0x3f asks for all pages. Page 0 matches neither branch and gets the header and
	// descriptor alone.
	if (page == 0x3f) {
		off += mode_page(lu, 0x08, buf + off);
		off += mode_page(lu, 0x0a, buf + off);
	} else if (page != 0) {
		unsigned n = mode_page(lu, page, buf + off);
		if (!n) {
			check(lu, a, KEY_ILLEGAL, 0x24, 0);
			return;
		}
		off += n;
	}
	// Bit 7 reports write protection, and bit 4 support for the DPO and FUA bits.
	u8 dev_specific = (lu->write_protect ? 0x80 : 0) | (lu->dpofua ? 0x10 : 0);
	if (ten) {
		// The mode data length does not count its own field, which is two bytes here and one in
		// the 6-byte form. MODE SENSE(6) for page 0x08 with a descriptor has 4 + 8 + 20 = 32 bytes
		// and says 31.
		put_be16(buf, off - 2);
		buf[3] = dev_specific;
		put_be16(buf + 6, dbd ? 0 : 8);
	} else {
		buf[0] = (u8)(off - 1);
		buf[2] = dev_specific;
		buf[3] = dbd ? 0 : 8;
	}
	data_in(cmd, a, buf, off, alloc);
}

// READ and WRITE of every size: moves sectors between the store and the
// data buffer through a bounce of one sector at a time.
void do_rw(struct scsi_sim_lu *lu, const u8 *cdb, struct scsi_cmd *cmd, struct scsi_sim_reply *a)
{
	u64 lba;
	u32 count;
	bool write;
	switch (cdb[0]) {
	case 0x08:
	case 0x0a:
		// The 6-byte form has a 21-bit address, and a count of 0 means 256 blocks. In the longer
		// forms 0 really means no blocks.
		lba = (u64)(cdb[1] & 0x1f) << 16 | get_be16(cdb + 2);
		count = cdb[4] ? cdb[4] : 256;
		write = cdb[0] == 0x0a;
		break;
	case 0x28:
	case 0x2a:
		lba = get_be32(cdb + 2);
		count = get_be16(cdb + 7);
		write = cdb[0] == 0x2a;
		break;
	default:
		lba = get_be64(cdb + 2);
		count = get_be32(cdb + 10);
		write = cdb[0] == 0x8a;
		break;
	}
	// Testing lba first keeps the subtraction from wrapping, and nothing is added that could
	// overflow. A zero-length request right at the end passes.
	if (lba > lu->blocks || count > lu->blocks - lba) {
		check(lu, a, KEY_ILLEGAL, 0x21, 0);
		return;
	}
	if (write && lu->write_protect) {
		check(lu, a, KEY_DATA_PROTECT, 0x27, 0);
		return;
	}
	// Computed in 64 bits, since a 32-bit block count times the sector size may not fit in 32. The
	// command's buffer then limits what is moved.
	u64 want = (u64)count * lu->sector_size;
	unsigned len = data_length(cmd);
	if (want < len)
		len = (unsigned)want;
	if (!len || !cmd->data.sg_table.sgl)
		return;
	// The data buffer is walked as one stream; the store is addressed by
	// byte offset, zero (reads) or dropped (writes) past its end.
	struct sg_mapping_iter it;
	// Mapped in atomic mode because sim->lock is held. The direction flag tells the iterator
	// whether the pages are written to.
	sg_miter_start(&it, cmd->data.sg_table.sgl, cmd->data.sg_table.nents,
		       SG_MITER_ATOMIC | (write ? SG_MITER_FROM_SG : SG_MITER_TO_SG));
	u64 pos = lba * lu->sector_size;
	unsigned left = len;
	while (left && sg_miter_next(&it)) {
		unsigned n = it.length < left ? (unsigned)it.length : left;
		u8 *p = (u8 *)it.addr;
		// How much of this piece has storage behind it. At pos 3584 with a 4096-byte store and n
		// of 1024, 512 bytes are copied, and a read zeroes the other 512.
		unsigned in_store = pos >= lu->store_bytes ? 0 : (lu->store_bytes - pos < n ? (unsigned)(lu->store_bytes - pos) : n);
		if (write) {
			if (in_store)
				memcpy(lu->store + pos, p, in_store);
		} else {
			if (in_store)
				memcpy(p, lu->store + pos, in_store);
			memset(p + in_store, 0, n - in_store);
		}
		// Tells the iterator how much of the mapping was used, which matters when the last piece
		// ends inside a segment.
		it.consumed = n;
		pos += n;
		left -= n;
	}
	sg_miter_stop(&it);
	// Bytes beyond the store count as moved too, so a capped store leaves no trace in the residue.
	a->moved = len - left;
}

bool needs_medium(u8 op)
{
	// Commands that fail while the medium is absent or the unit is stopped. START STOP UNIT (0x1b)
	// must stay off this list, or a stopped unit could not be started again.
	switch (op) {
	case 0x00: case 0x08: case 0x0a: case 0x28: case 0x2a: case 0x88: case 0x8a: case 0x25: case 0x9e:
	case 0x35: case 0x91:
		return true;
	default:
		return false;
	}
}

void execute(struct scsi_sim *sim, struct scsi_sim_lu *lu, struct scsi_cmd *cmd, struct scsi_sim_reply *a)
{
	const u8 *cdb = cmd->cdb;
	struct scsi_device *sdev = cmd->device;
	u8 op = cdb[0];

	// The order of the tests below is part of the model. INQUIRY and REPORT LUNS come first
	// because they are answered even for a missing LUN and leave a pending unit attention alone.
	if (op == 0x12) {
		do_inquiry(sim, lu, cdb, cmd, a);
		return;
	}
	if (op == 0xa0) {
		do_report_luns(sim, lu, sdev->channel, sdev->id, cdb, cmd, a);
		return;
	}
	if (!lu || !lu->present) {
		check(lu, a, KEY_ILLEGAL, 0x25, 0); // logical unit not supported
		return;
	}
	// REQUEST SENSE comes before the unit attention test, so it does not use up a pending one.
	if (op == 0x03) {
		u8 buf[SCSI_SIM_SENSE_MAX];
		unsigned n = lu->last_sense_len;
		if (n)
			memcpy(buf, lu->last_sense, n);
		else
			n = scsi_sim_build_sense(buf, lu->desc_sense, 0, 0, 0);
		// Saved sense can be fetched once. A second request gets sense with key 0.
		lu->last_sense_len = 0;
		data_in(cmd, a, buf, n, cdb[4]);
		return;
	}
	if (lu->ua_pending) {
		// Reported once: the command that meets it fails without being carried out, and its retry
		// goes through.
		lu->ua_pending = false;
		check(lu, a, KEY_UNIT_ATTENTION, lu->ua_asc, lu->ua_ascq);
		return;
	}
	if (needs_medium(op) && lu->medium_absent) {
		check(lu, a, KEY_NOT_READY, 0x3a, 0);
		return;
	}
	if (needs_medium(op) && lu->stopped) {
		check(lu, a, KEY_NOT_READY, 0x04, 0x02);
		return;
	}
	// A kind's own handler sees the command after the common state tests. Returning true means it
	// has answered; false falls through to the disk commands below.
	if (lu->kind && lu->kind->execute && lu->kind->execute(lu, cmd, a))
		return;
	switch (op) {
	case 0x00: // TEST UNIT READY
	case 0x35: // SYNCHRONIZE CACHE(10)
	case 0x91: // SYNCHRONIZE CACHE(16)
		return;
	case 0x1b: // START STOP UNIT: start bit, load/eject ignored
		lu->stopped = !(cdb[4] & 1);
		return;
	case 0x1e:
		lu->locked = cdb[4] & 1;
		return;
	case 0x25:
		do_capacity(lu, cdb, cmd, a, false);
		return;
	case 0x9e:
		// 0x9e is shared by several service actions, told apart by the low five bits of byte 1.
		// Only 0x10, READ CAPACITY(16), is modelled, and no_rc16 makes the unit refuse that as
		// well.
		if ((cdb[1] & 0x1f) != 0x10 || lu->no_rc16) {
			check(lu, a, KEY_ILLEGAL, 0x20, 0);
			return;
		}
		do_capacity(lu, cdb, cmd, a, true);
		return;
	case 0x1a:
		do_mode_sense(lu, cdb, cmd, a, false);
		return;
	case 0x5a:
		do_mode_sense(lu, cdb, cmd, a, true);
		return;
	case 0x08: case 0x0a: case 0x28: case 0x2a: case 0x88: case 0x8a:
		do_rw(lu, cdb, cmd, a);
		return;
	default:
		check(lu, a, KEY_ILLEGAL, 0x20, 0);
		return;
	}
}

struct scsi_sim_fault *match_fault(struct scsi_sim_lu *lu, u8 op)
{
	if (!lu)
		return nullptr;
	// Faults are tried in the order they were injected, and the first one ready to fire is used.
	// The call changes the counters, so it must run exactly once per queued command.
	for (unsigned i = 0; i < lu->nfaults; i++) {
		struct scsi_sim_fault *f = &lu->faults[i];
		if (!f->any_opcode && f->opcode != op)
			continue;
		// times 0 means no limit. A spent fault keeps its slot until scsi_sim_clear_faults.
		if (f->times && f->fired >= f->times)
			continue;
		// Skipping uses up one matching command but lets later faults claim it. With skip 2 and
		// times 1, the third matching command fails and the fourth is normal again.
		if (f->skip) {
			f->skip--;
			continue;
		}
		f->fired++;
		return f;
	}
	return nullptr;
}

// Writes the answer into the command: result word, sense and residue.
void finish(struct scsi_cmd *cmd, struct scsi_sim_reply *a, struct scsi_sim_lu *lu)
{
	// The adapter's code goes into bits 16 to 23 and the SCSI status into the low byte.
	cmd->result = (u32)a->host_byte << 16 | a->status;
	if (a->status == ST_CHECK && cmd->sense) {
		// Clears the full length, so the command's sense buffer must hold at least
		// SCSI_SIM_SENSE_MAX bytes.
		memset(cmd->sense, 0, SCSI_SIM_SENSE_MAX);
		memcpy(cmd->sense, a->sense, a->sense_len);
		if (lu) {
			// Kept for a later REQUEST SENSE.
			memcpy(lu->last_sense, a->sense, a->sense_len);
			lu->last_sense_len = a->sense_len;
		}
	}
	// A scripted residue wins. Otherwise it is what was not moved: a 36-byte INQUIRY answer to a
	// 255-byte buffer leaves 219.
	if (a->residual_set)
		cmd->data.residual = a->residual;
	else
		cmd->data.residual = (int)(data_length(cmd) - a->moved);
}

struct scsi_sim *sim_of_cmd(struct scsi_cmd *cmd) { return scsi_sim_of(cmd->device->host); }

void log_cdb(struct scsi_sim *sim, struct scsi_cmd *cmd)
{
	// cdb_logged counts all commands and is not itself an index. The remainder picks the slot, so
	// the oldest entry is overwritten once the log is full.
	u8 *slot = sim->cdb_log[sim->cdb_logged % SCSI_SIM_CDB_LOG];
	unsigned n = cmd->cdb_length > 16 ? 16 : cmd->cdb_length;
	// Cleared first, so a short CDB does not show the tail of the one that used the slot before.
	memset(slot, 0, 16);
	memcpy(slot, cmd->cdb, n);
	sim->cdb_logged++;
	sim->by_opcode[cmd->cdb[0]]++;
}

// Runs the whole command under sim->lock: match a fault, log, execute or fail, and fill in the
// result. What remains is when to call done: at once, later through scsi_sim_complete, or not at
// all for a timeout.
int sim_queuecommand(struct scsi_cmd *cmd, void (*done)(struct scsi_cmd *))
{
	struct scsi_sim *sim = sim_of_cmd(cmd);
	struct scsi_device *sdev = cmd->device;
	struct scsi_sim_reply a;
	memset(&a, 0, sizeof(a));
	unsigned long flags;
	spin_lock_irqsave(&sim->lock, flags);
	sim->queued++;
	struct scsi_sim_lu *lu = lu_of(sim, sdev->channel, sdev->id, sdev->lun);
	struct scsi_sim_fault *f = match_fault(lu, cmd->cdb[0]);
	// -1 marks a command without a block-layer request or tag, since 0 is a valid tag.
	int tag = cmd->request ? cmd->request->tag : -1;
	// A refused command returns before it is logged. It shows in queued and requeued but not in
	// the CDB log or the opcode counts.
	if (f && f->kind == SCSI_SIM_REQUEUE) {
		int r = f->requeue;
		sim->requeued_tag = tag;
		sim->requeued++;
		spin_unlock_irqrestore(&sim->lock, flags);
		return r;
	}
	log_cdb(sim, cmd);
	sim->last_tag = tag;
	if (tag < 0)
		sim->untagged++;
	else
		sim->tagged++;
	if (lu)
		lu->commands++;
	// Pulled before the presence test, so this very command already sees it: no connection if this
	// was the target's last unit, otherwise the answer for a missing LUN.
	if (f && f->kind == SCSI_SIM_UNPLUG && lu)
		lu->present = false;
	if (!target_present(sim, sdev->channel, sdev->id)) {
		// Nobody answers selection.
		a.host_byte = HOST_NO_CONNECT;
	} else if (f && f->kind == SCSI_SIM_CHECK) {
		a.status = ST_CHECK;
		// Scripted raw sense bytes take precedence over the key, asc and ascq fields.
		if (f->sense_len) {
			a.sense_len = f->sense_len > SCSI_SIM_SENSE_MAX ? SCSI_SIM_SENSE_MAX : f->sense_len;
			memcpy(a.sense, f->sense, a.sense_len);
		} else {
			a.sense_len = scsi_sim_build_sense(a.sense, f->descriptor, f->key, f->asc, f->ascq);
		}
	} else if (f && f->kind == SCSI_SIM_STATUS) {
		a.status = f->status;
	} else if (f && f->kind == SCSI_SIM_HOST_ERROR) {
		a.host_byte = f->host_byte;
	} else if (f && f->kind == SCSI_SIM_TIMEOUT) {
		// Held until an abort or a reset.
	} else {
		execute(sim, lu, cmd, &a);
		// The command is carried out normally and only the reported residue is replaced.
		if (f && f->kind == SCSI_SIM_RESIDUE) {
			a.residual_set = true;
			a.residual = f->residual;
		}
		// Lowers the count after the transfer, so the residue grows while the data has already
		// been copied.
		if (f && f->kind == SCSI_SIM_SHORT && a.moved > f->length)
			a.moved = f->length;
	}
	bool hold = f && f->kind == SCSI_SIM_TIMEOUT;
	// A held command gets no result, as the device has not answered it.
	if (!hold)
		finish(cmd, &a, lu);
	if (hold || sim->deferred) {
		auto *e = (struct scsi_sim_entry *)kzalloc(sizeof(struct scsi_sim_entry), GFP_ATOMIC);
		if (!e) {
			spin_unlock_irqrestore(&sim->lock, flags);
			// Without an entry the command could not be found again, so the mid-layer is asked to
			// retry it. done must not be called in that case.
			return QUEUE_HOST_BUSY;
		}
		e->cmd = cmd;
		e->done = done;
		cmd->host_scratch = (unsigned char *)e;
		// Added at the tail, so deferred commands complete in the order they were queued.
		list_add_tail(&e->link, hold ? &sim->held : &sim->pending);
		spin_unlock_irqrestore(&sim->lock, flags);
		return 0;
	}
	// The lock is dropped before done, which may queue the next command and come straight back
	// into this function.
	spin_unlock_irqrestore(&sim->lock, flags);
	done(cmd);
	return 0;
}

// Drops a kept command without completing it (the mid-layer owns it again).
bool forget(struct scsi_sim *sim, struct scsi_cmd *cmd)
{
	struct scsi_sim_entry *e, *n;
	// The caller holds sim->lock. An aborted command may be on either list, and one on neither
	// gives false.
	struct list_head *lists[] = {&sim->held, &sim->pending};
	for (struct list_head *l : lists)
		list_for_each_entry_safe(e, n, l, link) {
			if (e->cmd != cmd)
				continue;
			list_del(&e->link);
			cmd->host_scratch = nullptr;
			kfree(e);
			return true;
		}
	return false;
}

// Drops every kept command matching the filter; the units get a reset unit attention.
void drop_matching(struct scsi_sim *sim, int channel, int id, int lun)
{
	struct scsi_sim_entry *e, *n;
	// The caller holds sim->lock. A negative channel, id or lun matches all, which is how the
	// wider resets are expressed.
	struct list_head *lists[] = {&sim->held, &sim->pending};
	for (auto *l : lists)
		list_for_each_entry_safe(e, n, l, link) {
			struct scsi_device *d = e->cmd->device;
			if ((channel >= 0 && d->channel != (unsigned)channel) || (id >= 0 && d->id != (unsigned)id) ||
			    (lun >= 0 && d->lun != (unsigned)lun))
				continue;
			list_del(&e->link);
			e->cmd->host_scratch = nullptr;
			kfree(e);
		}
	for (auto &lu : sim->lus)
		if (lu.in_use && (channel < 0 || lu.channel == (unsigned)channel) && (id < 0 || lu.id == (unsigned)id) &&
		    (lun < 0 || lu.lun == (unsigned)lun)) {
			lu.ua_pending = true;
			lu.ua_asc = 0x29; // power on, reset or bus device reset occurred
			lu.ua_ascq = 0;
			// Only a reset aimed at a single unit counts here. Wider ones show in the sim's own
			// counters.
			if (lun >= 0)
				lu.resets++;
		}
}

// A zeroed answer field means success, so error recovery works unless a test scripts another
// result.
int answer_of(int v) { return v ? v : DISP_SUCCESS; }

int sim_eh_abort(struct scsi_cmd *cmd)
{
	struct scsi_sim *sim = sim_of_cmd(cmd);
	unsigned long flags;
	spin_lock_irqsave(&sim->lock, flags);
	sim->aborts++;
	int r = answer_of(sim->abort_answer);
	// After a failed abort the entry stays on its list, where a later reset can still drop it.
	if (r == DISP_SUCCESS)
		forget(sim, cmd);
	spin_unlock_irqrestore(&sim->lock, flags);
	return r;
}

int sim_reset(struct scsi_cmd *cmd, int level)
{
	struct scsi_sim *sim = sim_of_cmd(cmd);
	struct scsi_device *d = cmd->device;
	unsigned long flags;
	spin_lock_irqsave(&sim->lock, flags);
	int r;
	// Levels widen from unit to target, bus and host. Commands are dropped and unit attentions
	// raised only if the scripted answer is success.
	switch (level) {
	case 0:
		sim->device_resets++;
		r = answer_of(sim->device_reset_answer);
		if (r == DISP_SUCCESS)
			drop_matching(sim, (int)d->channel, (int)d->id, (int)d->lun);
		break;
	case 1:
		sim->target_resets++;
		r = answer_of(sim->target_reset_answer);
		if (r == DISP_SUCCESS)
			drop_matching(sim, (int)d->channel, (int)d->id, -1);
		break;
	case 2:
		sim->bus_resets++;
		r = answer_of(sim->bus_reset_answer);
		if (r == DISP_SUCCESS)
			drop_matching(sim, (int)d->channel, -1, -1);
		break;
	default:
		sim->host_resets++;
		r = answer_of(sim->host_reset_answer);
		if (r == DISP_SUCCESS)
			drop_matching(sim, -1, -1, -1);
		break;
	}
	spin_unlock_irqrestore(&sim->lock, flags);
	return r;
}

int sim_device_reset(struct scsi_cmd *cmd) { return sim_reset(cmd, 0); }
int sim_target_reset(struct scsi_cmd *cmd) { return sim_reset(cmd, 1); }
int sim_bus_reset(struct scsi_cmd *cmd) { return sim_reset(cmd, 2); }
int sim_host_reset(struct scsi_cmd *cmd) { return sim_reset(cmd, 3); }

int sim_lun_configure(struct scsi_device *sdev)
{
	struct scsi_sim *sim = scsi_sim_of(sdev->host);
	sim->configured++;
	// Without a scripted depth the mid-layer's default stays in place.
	if (sim->queue_depth <= 0)
		return 0;
	// A unit that announces command queueing gets tags from its queue's
	// own map (or the host's), as a tagged adapter sets it up.
	int mode = 0;
	// Existing tags are reused. blk_queue_init_tags returns 0 on success, and if it fails the unit
	// falls back to mode 0, untagged, with the same depth.
	if (sdev->tcq_supported && sdev->queue &&
	    (sdev->queue->queue_tags || !blk_queue_init_tags(sdev->queue, sim->queue_depth, sdev->host->shared_tags)))
		mode = 0x20;
	scsi_adjust_queue_depth(sdev, mode, sim->queue_depth);
	return 0;
}

void sim_lun_destroy(struct scsi_device *sdev) { scsi_sim_of(sdev->host)->destroyed++; }

} // namespace

// The limits here are defaults that scsi_sim_host_add may override. The address matters as well:
// scsi_sim_of uses it to recognise its own hosts.
constinit struct scsi_host_methods scsi_sim_template = {
	.name = "scsi_sim",
	.queuecommand = sim_queuecommand,
	.eh_abort = sim_eh_abort,
	.eh_device_reset = sim_device_reset,
	.eh_target_reset = sim_target_reset,
	.eh_bus_reset = sim_bus_reset,
	.eh_host_reset = sim_host_reset,
	.lun_configure = sim_lun_configure,
	.lun_destroy = sim_lun_destroy,
	.proc_name = "scsi_sim",
	.can_queue = 64,
	.own_id = 7,
	.sg_tablesize = 128,
	.max_sectors = 1024,
	.cmd_per_lun = 16,
};

namespace {

// INQUIRY strings have fixed widths of 8, 16 and 4 and are padded with spaces. They are copied
// without the terminating zero, so replacements must keep these lengths.
const char default_vendor[] = "ORVANE  ";
const char default_model[] = "SIMDISK         ";
const char default_rev[] = "0001";

} // namespace

extern "C" {

// Returns the number of bytes written: 8 in descriptor format, 18 in fixed format. The caller's
// buffer must have room for the longer one if it may be asked for.
unsigned scsi_sim_build_sense(u8 *buf, bool descriptor, u8 key, u8 asc, u8 ascq)
{
	if (descriptor) {
		memset(buf, 0, 8);
		buf[0] = 0x72;
		buf[1] = key & 0x0f;
		buf[2] = asc;
		buf[3] = ascq;
		return 8;
	}
	memset(buf, 0, 18);
	buf[0] = 0x70;
	buf[2] = key & 0x0f;
	// Additional length: 18 bytes in all, less the 8 up to and including this one.
	buf[7] = 10;
	buf[12] = asc;
	buf[13] = ascq;
	return 18;
}

struct scsi_sim *scsi_sim_create(unsigned max_id, unsigned max_lun)
{
	// Zeroed memory is the default script: no units, no faults, immediate completion and
	// successful resets. The caller frees it with scsi_sim_destroy.
	auto *sim = (struct scsi_sim *)kzalloc(sizeof(struct scsi_sim), GFP_KERNEL);
	if (!sim)
		return nullptr;
	spin_lock_init(&sim->lock);
	INIT_LIST_HEAD(&sim->pending);
	INIT_LIST_HEAD(&sim->held);
	sim->max_id = max_id;
	sim->max_lun = max_lun;
	sim->last_tag = sim->requeued_tag = -1;
	return sim;
}

static int alloc_store(struct scsi_sim_lu *lu, u32 sector_size, u64 blocks)
{
	u64 bytes = (u64)sector_size * blocks;
	// The division detects a wrapped product: 512-byte sectors times 2^55 blocks gives 0, and 0 /
	// 512 is not 2^55. Such a unit still reports its full size, with only the first
	// SCSI_SIM_STORE_MAX bytes backed by memory.
	if (bytes / (sector_size ? sector_size : 1) != blocks || bytes > SCSI_SIM_STORE_MAX)
		bytes = SCSI_SIM_STORE_MAX;
	u8 *store = nullptr;
	if (bytes) {
		// The new store is obtained before the old one is freed, so on failure the unit keeps its
		// size and contents. On success it starts out zeroed.
		store = (u8 *)vmalloc((unsigned long)bytes);
		if (!store)
			return -ENOMEM;
		memset(store, 0, (size_t)bytes);
	}
	if (lu->store)
		vfree(lu->store);
	lu->store = store;
	lu->store_bytes = bytes;
	lu->sector_size = sector_size;
	lu->blocks = blocks;
	return 0;
}

struct scsi_sim_lu *scsi_sim_lu_add(struct scsi_sim *sim, unsigned channel, unsigned id, unsigned lun,
				    u32 sector_size, u64 blocks)
{
	// Takes the first free slot. Null means that the table is full or that memory ran out.
	for (auto &lu : sim->lus) {
		if (lu.in_use)
			continue;
		memset(&lu, 0, sizeof(lu));
		if (alloc_store(&lu, sector_size, blocks))
			return nullptr;
		lu.sim = sim;
		lu.channel = channel;
		lu.id = id;
		lu.lun = lun;
		lu.present = true;
		lu.write_cache = true;
		u8 *q = lu.inquiry;
		q[0] = 0x00; // direct access, qualifier 0
		q[2] = 5; // SPC-3
		q[3] = 2; // response data format
		q[4] = 36 - 5;
		// Announces command queueing, the condition for sim_lun_configure to turn on tags.
		q[7] = 0x02; // command queueing
		memcpy(q + 8, default_vendor, 8);
		memcpy(q + 16, default_model, 16);
		memcpy(q + 32, default_rev, 4);
		lu.inquiry_len = 36;
		// Set last, so a slot whose store could not be allocated stays free and unseen by lu_of.
		lu.in_use = true;
		return &lu;
	}
	return nullptr;
}

struct scsi_sim_lu *scsi_sim_lu_add_kind(struct scsi_sim *sim, unsigned channel, unsigned id, unsigned lun,
					 const struct scsi_sim_kind *kind)
{
	// Starts with no blocks and so no store. The kind's setup can give it one with
	// scsi_sim_lu_resize.
	struct scsi_sim_lu *lu = scsi_sim_lu_add(sim, channel, id, lun, 512, 0);
	if (!lu)
		return nullptr;
	lu->kind = kind;
	lu->inquiry[0] = kind->type & 0x1f;
	lu->inquiry[1] = kind->removable ? 0x80 : 0;
	// A non-zero setup result gives the slot back. Clearing kind also keeps scsi_sim_destroy from
	// calling release for a unit that was never set up.
	if (kind->setup && kind->setup(lu)) {
		lu->kind = nullptr;
		lu->in_use = false;
		return nullptr;
	}
	return lu;
}

void scsi_sim_check(struct scsi_sim_lu *lu, struct scsi_sim_reply *r, u8 key, u8 asc, u8 ascq)
{
	check(lu, r, key, asc, ascq);
}

void scsi_sim_data_in(struct scsi_cmd *cmd, struct scsi_sim_reply *r, const void *buf, unsigned len, unsigned alloc)
{
	data_in(cmd, r, buf, len, alloc);
}

// The counterpart of scsi_sim_data_in for commands that send data: fills buf from the command, cut
// to its buffer, and returns the bytes received, 0 if there are none.
unsigned scsi_sim_data_out(struct scsi_cmd *cmd, struct scsi_sim_reply *r, void *buf, unsigned len)
{
	if (len > data_length(cmd))
		len = data_length(cmd);
	if (len && cmd->data.sg_table.sgl)
		len = (unsigned)sg_copy_to_buffer(cmd->data.sg_table.sgl, cmd->data.sg_table.nents, buf, len);
	else
		len = 0;
	r->moved = len;
	return len;
}

struct scsi_sim_lu *scsi_sim_lu_find(struct scsi_sim *sim, unsigned channel, unsigned id, unsigned lun)
{
	return lu_of(sim, channel, id, lun);
}

int scsi_sim_lu_resize(struct scsi_sim_lu *lu, u32 sector_size, u64 blocks)
{
	return alloc_store(lu, sector_size, blocks);
}

void scsi_sim_lu_set_inquiry(struct scsi_sim_lu *lu, const u8 *data, unsigned len)
{
	if (len > sizeof(lu->inquiry))
		len = sizeof(lu->inquiry);
	memset(lu->inquiry, 0, sizeof(lu->inquiry));
	memcpy(lu->inquiry, data, len);
	// Also limits the answer: after 20 bytes are set here, an INQUIRY returns at most 20.
	lu->inquiry_len = len;
}

void scsi_sim_lu_set_report(struct scsi_sim_lu *lu, const u64 *luns, unsigned count, u32 claim)
{
	if (count > SCSI_SIM_MAX_REPORT)
		count = SCSI_SIM_MAX_REPORT;
	for (unsigned i = 0; i < count; i++)
		lu->report[i] = luns[i];
	lu->report_count = count;
	lu->report_claim = claim;
	// Kept apart from the count, so a count of 0 scripts an empty list and not a return to the
	// real one.
	lu->report_set = true;
}

// Only the flag changes. The mid-layer is not told and finds out from its next command, and the
// stored data survives until the unit is plugged in again.
void scsi_sim_unplug(struct scsi_sim_lu *lu) { lu->present = false; }
void scsi_sim_replug(struct scsi_sim_lu *lu) { lu->present = true; }

// Unplugs the unit and also removes its scsi_device. With -ENODEV there was no device to remove,
// but the unit is unplugged all the same.
int scsi_sim_remove(struct scsi_sim_lu *lu)
{
	lu->present = false;
	if (!lu->sim->host)
		return -ENODEV;
	struct scsi_device *sdev = scsi_device_lookup(lu->sim->host, lu->channel, lu->id, lu->lun);
	if (!sdev)
		return -ENODEV;
	scsi_remove_device(sdev);
	// Returns the reference taken by the lookup, which kept sdev alive through the removal.
	scsi_device_put(sdev);
	return 0;
}

int scsi_sim_inject(struct scsi_sim_lu *lu, const struct scsi_sim_fault *fault)
{
	unsigned long flags;
	spin_lock_irqsave(&lu->sim->lock, flags);
	int r = -ENOSPC;
	if (lu->nfaults < SCSI_SIM_MAX_FAULTS) {
		lu->faults[lu->nfaults] = *fault;
		// The caller's struct is copied and can be reused, whatever fired count it carries.
		lu->faults[lu->nfaults].fired = 0;
		lu->nfaults++;
		r = 0;
	}
	spin_unlock_irqrestore(&lu->sim->lock, flags);
	return r;
}

void scsi_sim_clear_faults(struct scsi_sim_lu *lu) { lu->nfaults = 0; }

void scsi_sim_unit_attention(struct scsi_sim_lu *lu, u8 asc, u8 ascq)
{
	lu->ua_pending = true;
	lu->ua_asc = asc;
	lu->ua_ascq = ascq;
}

struct scsi_sim *scsi_sim_of(struct scsi_host *shost)
{
	// The private area of another driver's host holds something else, so the template is compared
	// before it is read.
	if (!shost || shost->methods != &scsi_sim_template)
		return nullptr;
	// The host holds only a pointer. The sim is a separate allocation and can outlive the host.
	return *(struct scsi_sim **)shost->private_area;
}

struct scsi_host *scsi_sim_host_add(struct scsi_sim *sim, struct device *parent)
{
	struct scsi_host *shost = scsi_host_alloc(&scsi_sim_template, sizeof(struct scsi_sim *));
	if (!shost)
		return nullptr;
	*(struct scsi_sim **)shost->private_area = sim;
	// Settings must be made on the sim before this call. Zero in the four limits below keeps the
	// template's value.
	shost->target_id_limit = sim->max_id;
	shost->lun_limit = sim->max_lun;
	shost->max_cmd_len = 16; // READ/WRITE(16) and READ CAPACITY(16)
	if (sim->can_queue)
		shost->can_queue = sim->can_queue;
	if (sim->cmd_per_lun)
		shost->cmd_per_lun = sim->cmd_per_lun;
	if (sim->max_sectors)
		shost->max_sectors = sim->max_sectors;
	if (sim->sg_tablesize)
		shost->sg_tablesize = sim->sg_tablesize;
	sim->host = shost;
	int err = scsi_add_host_with_dma(shost, parent, parent);
	if (err) {
		sim->host = nullptr;
		// Drops the reference from the allocation. The sim stays with the caller, who may try
		// again.
		scsi_host_put(shost);
		return nullptr;
	}
	return shost;
}

static void drop_all(struct scsi_sim *sim)
{
	unsigned long flags;
	spin_lock_irqsave(&sim->lock, flags);
	struct scsi_sim_entry *e, *n;
	struct list_head *lists[] = {&sim->held, &sim->pending};
	for (auto *l : lists)
		list_for_each_entry_safe(e, n, l, link) {
			list_del(&e->link);
			e->cmd->host_scratch = nullptr;
			kfree(e);
		}
	spin_unlock_irqrestore(&sim->lock, flags);
}

void scsi_sim_host_remove(struct scsi_sim *sim)
{
	struct scsi_host *shost = sim->host;
	if (!shost)
		return;
	// The order matters: the sim must still answer commands sent during removal. Only then are
	// leftovers dropped and the last reference given up.
	scsi_remove_host(shost);
	drop_all(sim);
	// Makes a second call return early, as happens when scsi_sim_destroy follows an explicit
	// removal.
	sim->host = nullptr;
	scsi_host_put(shost);
}

void scsi_sim_destroy(struct scsi_sim *sim)
{
	if (!sim)
		return;
	scsi_sim_host_remove(sim);
	drop_all(sim);
	for (auto &lu : sim->lus) {
		// The kind's release runs first, while the unit's store still exists.
		if (lu.kind && lu.kind->release)
			lu.kind->release(&lu);
		if (lu.store)
			vfree(lu.store);
	}
	kfree(sim);
}

unsigned scsi_sim_complete(struct scsi_sim *sim, unsigned max)
{
	unsigned done = 0;
	// max 0 means until the list is empty, which includes commands that the completions below add
	// to it.
	while (!max || done < max) {
		unsigned long flags;
		spin_lock_irqsave(&sim->lock, flags);
		if (list_empty(&sim->pending)) {
			spin_unlock_irqrestore(&sim->lock, flags);
			break;
		}
		auto *e = list_first_entry(&sim->pending, struct scsi_sim_entry, link);
		list_del(&e->link);
		struct scsi_cmd *cmd = e->cmd;
		void (*fn)(struct scsi_cmd *) = e->done;
		cmd->host_scratch = nullptr;
		// The lock is taken anew for each entry and not held over fn, which may queue another
		// command and take it itself.
		spin_unlock_irqrestore(&sim->lock, flags);
		kfree(e);
		fn(cmd);
		done++;
	}
	return done;
}

static unsigned count_list(struct scsi_sim *sim, struct list_head *l)
{
	unsigned long flags;
	unsigned n = 0;
	struct list_head *p;
	spin_lock_irqsave(&sim->lock, flags);
	list_for_each(p, l)
		n++;
	spin_unlock_irqrestore(&sim->lock, flags);
	return n;
}

unsigned scsi_sim_pending(struct scsi_sim *sim) { return count_list(sim, &sim->pending); }
unsigned scsi_sim_held(struct scsi_sim *sim) { return count_list(sim, &sim->held); }
unsigned scsi_sim_count(struct scsi_sim *sim, u8 opcode) { return sim->by_opcode[opcode]; }

const u8 *scsi_sim_last_cdb(struct scsi_sim *sim, unsigned n)
{
	// n counts back from the newest command, which is 0. Entries not yet written or already
	// overwritten give null.
	if (n >= sim->cdb_logged || n >= SCSI_SIM_CDB_LOG)
		return nullptr;
	return sim->cdb_log[(sim->cdb_logged - 1 - n) % SCSI_SIM_CDB_LOG];
}

void scsi_sim_reset_counts(struct scsi_sim *sim)
{
	// Clears counters only. Units, their faults and their own counts, and the kept commands stay
	// as they are.
	memset(sim->by_opcode, 0, sizeof(sim->by_opcode));
	sim->cdb_logged = 0;
	sim->queued = sim->aborts = sim->device_resets = sim->target_resets = sim->bus_resets = sim->host_resets = 0;
	sim->tagged = sim->untagged = sim->requeued = 0;
	sim->last_tag = sim->requeued_tag = -1;
}

}

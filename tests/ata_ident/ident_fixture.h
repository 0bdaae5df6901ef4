// A port with one or two devices built by hand, whose IDENTIFY transfer
// and internal commands are answered from a script: each command finds the
// first unused answer for its opcode (or succeeds with an empty result),
// and every command sent is logged.
#pragma once
#include <gtest/gtest.h>
#include <orvane/libata.h>
#include <orvane/ata.h>
#include <orvane/errno.h>
#include <orvane/byteorder.h>
#include <orvane/scsi/scsi_host.h>
#include "../../drivers/ata/libata.h"
#include "fake_printk.h"
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace identt {

// Stands in for an ATA controller so that identification code runs without hardware. A test builds
// a rig, queues answers and calls a library function; the library comes back through the ops table
// into id_read or qc_send, which log the command and take its answer. These callbacks are static
// and find the rig through the shared pointer active, so one rig can be in use at a time. For
// queued commands the answer is kept in pending, where qc_read_result picks it up to build the
// result registers.
struct answer {
	u8 command;
	unsigned int err_mask;
	u8 error;           // error register in the result
	u64 lba;            // result address (READ NATIVE MAX)
	std::vector<u16> id; // IDENTIFY data (host order; sent little-endian)
};

struct sent {
	u8 command, feature, count, device;
	u64 lba;
};

// IDENTIFY words of a plain disk: LBA, LBA48 when asked, PIO4 MWDMA2 UDMA5.
struct id_words {
	u16 w[256] = {};

	// Packs two characters into a word, the first in the high byte, so "SN" becomes 0x534E. Text
	// longer than len is cut and shorter text is filled with pad; len must be even, as an odd last
	// character would be dropped.
	id_words &string(unsigned ofs, unsigned len, const char *s, char pad = ' ')
	{
		std::string t(s);
		t.resize(len, pad);
		for (unsigned i = 0; i < len / 2; i++)
			w[ofs + i] = (u8)t[2 * i] << 8 | (u8)t[2 * i + 1];
		return *this;
	}
	id_words &model(const char *s) { return string(ATA_ID_PROD, 40, s); }
	id_words &rev(const char *s) { return string(ATA_ID_FW_REV, 8, s); }
	id_words &serial(const char *s) { return string(ATA_ID_SERNO, 20, s); }
	id_words &lba28(u32 n)
	{
		// Bit 9 says LBA is supported. The count is split low word first: 1000000 is 0xF4240,
		// giving 0x4240 and 0x000F.
		w[49] |= 1 << 9;
		w[60] = n & 0xFFFF;
		w[61] = n >> 16;
		return *this;
	}
	id_words &lba48(u64 n)
	{
		// Bits 15 and 14 must read 01 for the word to count as valid, so both are cleared before
		// bit 14 is set; bit 10 announces LBA48.
		w[83] = (w[83] & ~0xC000) | 0x4000 | 1 << 10;
		for (int i = 0; i < 4; i++)
			w[100 + i] = n >> (16 * i);
		return *this;
	}
	std::vector<u16> vec() const { return std::vector<u16>(w, w + 256); }

	static id_words disk(u64 sectors = 1000000)
	{
		id_words d;
		d.w[0] = 0x0040;
		d.w[1] = 16383; d.w[3] = 16; d.w[6] = 63;
		d.w[53] = 0x6;
		d.w[64] = 0x3;
		d.w[63] = 0x7;
		d.w[88] = 0x3F;
		d.w[80] = 0x7E;  // ATA-6
		d.w[93] = 0x600B;  // 80-wire cable
		d.model("TEST DISK").rev("1.0").serial("SN0001");
		// A size past 28 bits leaves the LBA28 field at its ceiling, and the real count goes into
		// the LBA48 words.
		d.lba28(sectors > 0x0FFFFFFF ? 0x0FFFFFFF : (u32)sectors);
		if (sectors > 0x0FFFFFFF)
			d.lba48(sectors);
		return d;
	}
	static id_words cdrom()
	{
		id_words d;
		d.w[0] = 0x85C0;  // ATAPI, CD-ROM, 12-byte packets
		d.w[49] = 1 << 9 | 1 << 11;
		d.w[53] = 0x6;
		d.w[64] = 0x3;
		d.w[80] = 0x7E;
		d.model("TEST CDROM").rev("2.0").serial("CD0001");
		return d;
	}
};

struct rig {
	struct ata_host *host;
	struct ata_port *ap;
	struct scsi_host *shost;
	struct ata_port_ops ops = {};
	std::deque<answer> script;
	std::vector<sent> log;

	static rig *active;

	rig(bool two = false)
	{
		active = this;
		host = static_cast<struct ata_host *>(calloc(1, sizeof(*host) + 2 * sizeof(void *)));
		ap = static_cast<struct ata_port *>(calloc(1, sizeof(*ap)));
		shost = static_cast<struct scsi_host *>(calloc(1, sizeof(*shost)));
		shost->can_queue = 31;
		host->n_ports = 1;
		host->ports[0] = ap;
		spin_lock_init(&host->lock);
		ap->host = host;
		ap->lock = &host->lock;
		ap->scsi_host = shost;
		ap->ops = &ops;
		ap->log_id = 1;
		ap->msg_classes = ATA_MSGCLASS_DRV | ATA_MSGCLASS_WARN | ATA_MSGCLASS_ERR;
		ap->flags = two ? ATA_PCAP_SLAVE_POSS : 0;
		ap->pio_mask = 0x1F;
		ap->mwdma_mask = 0x07;
		ap->udma_mask = 0x7F;
		ap->cable = ATA_CABLE_PATA80;
		ap->ctl = 0x08;
		ap->link.ap = ap;
		// calloc leaves tags at 0, which is a valid slot number, so an idle link and idle slots
		// have to be marked explicitly.
		ap->link.active_tag = ATA_POISONED_TAG;
		for (auto &q : ap->qc_slots)
			q.tag = ATA_POISONED_TAG;
		for (unsigned i = 0; i < 2; i++) {
			struct ata_dev *d = &ap->link.device[i];
			d->link = &ap->link;
			d->devno = i;
			d->pio_mask = d->mwdma_mask = d->udma_mask = ~0u;
			d->pio_mode = d->dma_mode = d->xfer_mode = 0xFF;
		}
		ops.id_read = id_read;
		ops.qc_prepare = ata_noop_qc_prep;
		ops.qc_send = qc_send;
		ops.qc_read_result = qc_read_result;
		ap->link.eh_state.i.flags = ATA_EHIF_PRINTINFO;
		fake_printk_clear();
	}
	~rig()
	{
		free(shost);
		free(ap);
		free(host);
		active = nullptr;
	}
	// A copy would free the same blocks twice, and its ap->ops would still point into the first
	// rig.
	rig(const rig &) = delete;
	rig &operator=(const rig &) = delete;

	struct ata_dev *dev(unsigned i = 0) { return &ap->link.device[i]; }

	// Puts IDENTIFY data in place as probing would have left it.
	void attach(unsigned i, unsigned cls, const id_words &id)
	{
		dev(i)->class_ = cls;
		memcpy(dev(i)->id, id.w, sizeof(id.w));
	}
	void answer_id(u8 cmd, const id_words &id) { script.push_back({cmd, 0, 0, 0, id.vec()}); }
	void answer_err(u8 cmd, unsigned err_mask, u8 error = 0) { script.push_back({cmd, err_mask, error, 0, {}}); }
	void answer_lba(u8 cmd, u64 lba) { script.push_back({cmd, 0, 0, lba, {}}); }

	unsigned count(u8 cmd) const
	{
		unsigned n = 0;
		for (auto &s : log)
			n += s.command == cmd;
		return n;
	}
	static bool printed(const char *text) { return strstr(fake_printk_log, text) != nullptr; }

	bool take(u8 cmd, answer *a)
	{
		// Matching is by opcode, so answers to different commands may be queued in any order,
		// while those for one opcode are used in the order queued.
		for (auto it = script.begin(); it != script.end(); ++it)
			if (it->command == cmd) {
				*a = *it;
				script.erase(it);
				return true;
			}
		*a = answer{cmd, 0, 0, 0, {}};
		return false;
	}

	void record(const struct ata_taskfile *tf)
	{
		u64 lba = (u64)tf->lba_high_hi << 40 | (u64)tf->lba_mid_hi << 32 | (u64)tf->lba_low_hi << 24 |
			  (u64)tf->lba_high << 16 | (u64)tf->lba_mid << 8 | tf->lba_low;
		log.push_back({tf->command, tf->feature, tf->count, tf->device, lba});
	}

	static unsigned int id_read(struct ata_dev *dev, struct ata_taskfile *tf, u16 *id)
	{
		answer a;

		active->record(tf);
		active->take(tf->command, &a);
		if (a.err_mask) {
			tf->feature = a.error;
			return a.err_mask;
		}
		// Unlike other commands, an IDENTIFY without scripted data fails, since there are no words
		// to hand over.
		if (a.id.empty())
			return ATA_EMASK_DEV;
		for (unsigned i = 0; i < 256; i++)
			id[i] = cpu_to_le16(a.id[i]);
		return 0;
	}

	static answer pending;
	static unsigned int qc_send(struct ata_qc *qc)
	{
		active->record(&qc->tf);
		// The answer has to be in pending before completion, because completing the command can
		// call qc_read_result.
		active->take(qc->tf.command, &pending);
		if (pending.err_mask)
			return pending.err_mask;
		ata_qc_complete(qc);
		return 0;
	}
	static bool qc_read_result(struct ata_qc *qc)
	{
		struct ata_taskfile *r = &qc->result_taskfile;
		u64 lba = pending.lba;

		// Only a device error raises ERR; a timeout leaves plain DRDY.
		r->command = (pending.err_mask & ATA_EMASK_DEV) ? ATA_STAT_DRDY | ATA_STAT_ERR : ATA_STAT_DRDY;
		r->feature = pending.error;
		r->lba_low = lba;
		r->lba_mid = lba >> 8;
		r->lba_high = lba >> 16;
		// Address bits 24 to 27 go here for 28-bit readers and again into lba_low_hi for 48-bit
		// ones; the high nibble is kept from the command.
		r->device = (qc->tf.device & 0xF0) | ((lba >> 24) & 0x0F);
		r->lba_low_hi = lba >> 24;
		r->lba_mid_hi = lba >> 32;
		r->lba_high_hi = lba >> 40;
		return true;
	}
};

inline rig *rig::active;
inline answer rig::pending;

}

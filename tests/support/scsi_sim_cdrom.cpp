// scsi_sim_cdrom.cpp: the scripted target's CD-ROM drive (scsi_sim_cdrom.h).
#include "scsi_sim_cdrom.h"
#include <orvane/errno.h>
#include <orvane/slab.h>
#ifdef ORVANE_TARGET
#include <orvane/string.h>
#endif
#include <orvane/scsi/scsi_cmnd.h>

namespace {

// Answers the SCSI commands that make a unit of the sim act as a CD-ROM drive, with the disc's
// blocks in the unit's store. The scsi_sim_cdrom_kind table ties it to the sim: setup attaches the
// drive state to lu->kind_data, execute dispatches on the opcode, release frees the state.
// Handlers fill the reply through scsi_sim_data_in, refuse through scsi_sim_check, or just change
// state, and execute returns false to leave a command to the sim. Tray, disc and pending event are
// shared between the commands and the eject and insert calls, which change them under the sim's
// lock.
constexpr u8 KEY_NOT_READY = 0x02, KEY_ILLEGAL = 0x05;
constexpr u8 LEAD_OUT = 0xaa;
// The largest raw transfer answered at once (READ CD, raw READ(10)).
constexpr unsigned RAW_MAX = 64u << 10;

inline u32 be16(const u8 *p) { return (u32)p[0] << 8 | p[1]; }
inline u32 be24(const u8 *p) { return (u32)p[0] << 16 | (u32)p[1] << 8 | p[2]; }
inline u32 be32(const u8 *p) { return (u32)p[0] << 24 | be24(p + 1); }
inline void put16(u8 *p, u32 v)
{
	p[0] = (u8)(v >> 8);
	p[1] = (u8)v;
}
inline void put32(u8 *p, u32 v)
{
	put16(p, v >> 16);
	put16(p + 2, v);
}

inline struct scsi_sim_cdrom *state(struct scsi_sim_lu *lu) { return (struct scsi_sim_cdrom *)lu->kind_data; }

// The tray opens (the disc stays on it); under the sim's lock.
void eject_locked(struct scsi_sim_lu *lu, struct scsi_sim_cdrom *cd)
{
	// has_disc is left alone, so a later load brings the same disc back. start_stop calls this
	// without taking the lock itself, while scsi_sim_cdrom_eject takes it first.
	cd->tray_open = true;
	lu->medium_absent = true;
	cd->media_event = 3;
}

// Block address to minute/second/frame: addresses count from 2 s into the disc.
void to_msf(u32 lba, u8 *m, u8 *s, u8 *f)
{
	// 150 frames are those 2 s at 75 frames a second: block 0 becomes 0:02:00 and block 4350
	// becomes 1:00:00.
	u32 x = lba + 150;
	*m = (u8)(x / (60 * 75));
	*s = (u8)(x / 75 % 60);
	*f = (u8)(x % 75);
}

// Holds for 0 to 99, which fit two decimal digits: 59 becomes 0x59.
u8 bcd(u8 v) { return (u8)(v / 10 << 4 | v % 10); }

// The field is four bytes in both forms: a big-endian block address, or a zero byte and then
// minute, second and frame in binary, not BCD. With msf set, block 0 gives 00 00 02 00.
void put_addr(u8 *p, u32 lba, bool msf)
{
	if (!msf) {
		put32(p, lba);
		return;
	}
	p[0] = 0;
	to_msf(lba, p + 1, p + 2, p + 3);
}

void default_caps(struct scsi_sim_cdrom *cd)
{
	// Bytes 0 and 1 stay zero here, because mode_sense_caps writes the page code and length into
	// its own copy.
	memset(cd->caps, 0, sizeof(cd->caps));
	u8 *c = cd->caps;
	c[2] = 0x03; // reads CD-R and CD-RW
	c[4] = 0x21; // plays audio, reads mode 2 form 2
	c[5] = 0x01; // reads CD-DA
	c[6] = 0x29; // tray, eject, lock
	put16(c + 8, 32 * 176); // 32x
	put16(c + 14, 24 * 176); // 24x now
}

int cdrom_setup(struct scsi_sim_lu *lu)
{
	auto *cd = (struct scsi_sim_cdrom *)kzalloc(sizeof(struct scsi_sim_cdrom), GFP_KERNEL);
	if (!cd)
		return -ENOMEM;
	// kind_data is set only after this has succeeded, so the failure path can free cd without
	// leaving the unit a stale pointer.
	if (scsi_sim_lu_resize(lu, 2048, SCSI_SIM_CDROM_BLOCKS)) {
		kfree(cd);
		return -ENOMEM;
	}
	default_caps(cd);
	cd->block_len = 2048;
	cd->sector_mode = 1;
	cd->has_disc = true;
	// The single track starts at block 0, since kzalloc has already zeroed track_start.
	cd->ntracks = 1;
	cd->track_ctrl[0] = 0x04;
	cd->last_session_track = 1;
	// 14 bytes take the terminating zero along with the 13 digits.
	memcpy(cd->mcn, "0123456789012", 14);
	lu->kind_data = cd;
	lu->inquiry[7] = 0; // no command queueing
	memcpy(lu->inquiry + 16, "SIMCDROM        ", 16);
	return 0;
}

void cdrom_release(struct scsi_sim_lu *lu)
{
	kfree(lu->kind_data);
	lu->kind_data = nullptr;
}

// Builds header, optional block descriptor and page in buf. The length field does not count
// itself: with a descriptor the 10-byte form has 8 + 8 + 28 = 44 bytes and reports 42, the 6-byte
// form has 40 and reports 39.
void mode_sense_caps(struct scsi_sim_lu *lu, struct scsi_sim_cdrom *cd, const u8 *cdb, struct scsi_cmd *cmd,
		     struct scsi_sim_reply *r, bool ten)
{
	if (cd->no_caps_page) {
		scsi_sim_check(lu, r, KEY_ILLEGAL, 0x24, 0);
		return;
	}
	u8 buf[64];
	memset(buf, 0, sizeof(buf));
	unsigned hdr = ten ? 8 : 4, off = hdr;
	bool dbd = cdb[1] & 0x08;
	if (!dbd) {
		put32(buf + off, (u32)lu->blocks);
		put32(buf + off + 4, cd->block_len & 0xffffff);
		off += 8;
	}
	memcpy(buf + off, cd->caps, sizeof(cd->caps));
	buf[off] = 0x2a;
	buf[off + 1] = sizeof(cd->caps) - 2;
	off += sizeof(cd->caps);
	// The claim changes only the number in the header, not the bytes sent, so a test can make the
	// two disagree.
	unsigned bd = cd->bd_len_claim ? cd->bd_len_claim : dbd ? 0 : 8;
	if (ten) {
		put16(buf, off - 2);
		put16(buf + 6, bd);
	} else {
		buf[0] = (u8)(off - 1);
		buf[3] = (u8)bd;
	}
	scsi_sim_data_in(cmd, r, buf, off, ten ? be16(cdb + 7) : cdb[4]);
}

void mode_select(struct scsi_sim_lu *lu, struct scsi_sim_cdrom *cd, const u8 *cdb, struct scsi_cmd *cmd,
		 struct scsi_sim_reply *r)
{
	u8 buf[12];
	unsigned want = cdb[4] < sizeof(buf) ? cdb[4] : sizeof(buf);
	// Refused both when the command announces fewer than 12 bytes and when fewer arrive, so header
	// and descriptor are complete before their fields are used. Anything after the descriptor is
	// not read.
	if (scsi_sim_data_out(cmd, r, buf, want) < sizeof(buf) || buf[3] != 8) {
		scsi_sim_check(lu, r, KEY_ILLEGAL, 0x1a, 0); // parameter list length error
		return;
	}
	u32 len = be24(buf + 9);
	if (len != 2048 && len != 2340 && len != 2352) {
		scsi_sim_check(lu, r, KEY_ILLEGAL, 0x26, 0);
		return;
	}
	cd->block_len = len;
	cd->mode_selects++;
}

// Raw sectors: [sync 12 for 2352] header (BCD address, mode), subheader 8,
// user data 2048, the rest zero (error codes are not modelled).
void read_raw(struct scsi_sim_lu *lu, struct scsi_sim_cdrom *cd, u32 lba, u32 count, u32 size,
	      struct scsi_cmd *cmd, struct scsi_sim_reply *r)
{
	// Subtracting avoids lba + count, which could wrap in 32 bits. An lba equal to lu->blocks
	// passes only with a zero count, which then returns no data.
	if (lba > lu->blocks || count > lu->blocks - lba) {
		scsi_sim_check(lu, r, KEY_ILLEGAL, 0x21, 0);
		return;
	}
	u64 total = (u64)count * size;
	// A request over RAW_MAX is cut to whole sectors, not refused: at 2352 bytes it becomes 63504
	// bytes, 27 sectors.
	if (total > RAW_MAX || !count)
		total = count ? RAW_MAX - RAW_MAX % size : 0;
	if (!total)
		return;
	// The buffer must start zeroed, since the outer sync bytes, the subheader and the tail of a
	// raw sector are not written below.
	u8 *buf = (u8 *)kzalloc((size_t)total, GFP_ATOMIC);
	if (!buf) {
		r->host_byte = HOST_ERROR;
		return;
	}
	for (u32 i = 0; i < total / size; i++) {
		u8 *s = buf + (size_t)i * size;
		if (size == 2352) {
			memset(s + 1, 0xff, 10);
			s += 12;
		}
		if (size != 2048) {
			u8 m, sec, f;
			to_msf(lba + i, &m, &sec, &f);
			s[0] = bcd(m);
			s[1] = bcd(sec);
			s[2] = bcd(f);
			s[3] = cd->sector_mode;
			// Skips the 4 header bytes and the 8 of the subheader. User data thus starts at byte
			// 24 of a 2352-byte sector, at 12 of a 2340-byte one and at 0 of a 2048-byte one.
			s += 12;
		}
		u64 at = (u64)(lba + i) * 2048;
		// A sector that lies outside the store keeps its zeros instead of being read from beyond
		// the end.
		if (at + 2048 <= lu->store_bytes)
			memcpy(s, lu->store + at, 2048);
	}
	scsi_sim_data_in(cmd, r, buf, (unsigned)total, (unsigned)total);
	kfree(buf);
}

void read_toc(struct scsi_sim_lu *lu, struct scsi_sim_cdrom *cd, const u8 *cdb, struct scsi_cmd *cmd,
	      struct scsi_sim_reply *r)
{
	// Sized for a full track table and the lead-out, so ntracks must not exceed
	// SCSI_SIM_CDROM_TRACKS.
	u8 buf[8 + 8 * (SCSI_SIM_CDROM_TRACKS + 1)];
	memset(buf, 0, sizeof(buf));
	bool msf = cdb[1] & 0x02;
	unsigned format = cdb[2] & 0x0f;
	if (!format)
		format = cdb[9] >> 6; // the older place of the format
	unsigned alloc = be16(cdb + 7);
	unsigned n = cd->ntracks;
	if (format == 1) {
		unsigned t = cd->last_session_track;
		// A value outside the track table falls back to track 1, which keeps the t - 1 indexes
		// below in range.
		if (t < 1 || t > cd->ntracks)
			t = 1;
		put16(buf, 10);
		buf[2] = 1;
		buf[3] = t > 1 ? 2 : 1;
		buf[5] = (u8)(0x10 | cd->track_ctrl[t - 1]);
		buf[6] = (u8)t;
		put_addr(buf + 8, cd->track_start[t - 1], msf);
		scsi_sim_data_in(cmd, r, buf, 12, alloc);
		return;
	}
	if (format != 0) {
		scsi_sim_check(lu, r, KEY_ILLEGAL, 0x24, 0);
		return;
	}
	unsigned start = cdb[6];
	// Starting at the lead-out skips the track loop, as 0xaa is above n, and returns the lead-out
	// alone. A start of 0 means track 1.
	if (start > n && start != LEAD_OUT) {
		scsi_sim_check(lu, r, KEY_ILLEGAL, 0x24, 0);
		return;
	}
	unsigned off = 4;
	for (unsigned t = start ? start : 1; t <= n; t++) {
		buf[off + 1] = (u8)(0x10 | cd->track_ctrl[t - 1]);
		buf[off + 2] = (u8)t;
		put_addr(buf + off + 4, cd->track_start[t - 1], msf);
		off += 8;
	}
	buf[off + 1] = 0x14;
	buf[off + 2] = LEAD_OUT;
	put_addr(buf + off + 4, (u32)lu->blocks, msf);
	off += 8;
	// The length leaves out its own two bytes: one track gives 4 + 8 + 8 = 20 bytes and reports
	// 18.
	put16(buf, off - 2);
	buf[2] = 1;
	buf[3] = (u8)n;
	scsi_sim_data_in(cmd, r, buf, off, alloc);
}

void read_subchannel(struct scsi_sim_lu *lu, struct scsi_sim_cdrom *cd, const u8 *cdb, struct scsi_cmd *cmd,
		     struct scsi_sim_reply *r)
{
	if (cdb[3] != 2) {
		scsi_sim_check(lu, r, KEY_ILLEGAL, 0x24, 0);
		return;
	}
	u8 buf[24];
	memset(buf, 0, sizeof(buf));
	buf[1] = 0x15; // no audio status
	put16(buf + 2, 20);
	buf[4] = 2;
	// With no catalogue number the valid bit and the digits stay zero, but the reply keeps its
	// length.
	if (cd->mcn[0]) {
		buf[8] = 0x80;
		memcpy(buf + 9, cd->mcn, 13);
	}
	scsi_sim_data_in(cmd, r, buf, sizeof(buf), be16(cdb + 7));
}

void event_status(struct scsi_sim_lu *lu, struct scsi_sim_cdrom *cd, const u8 *cdb, struct scsi_cmd *cmd,
		  struct scsi_sim_reply *r)
{
	// The two refusals differ: no_events makes the opcode itself invalid, while a request without
	// the polled bit is an invalid field.
	if (cd->no_events || !(cdb[1] & 1)) {
		scsi_sim_check(lu, r, KEY_ILLEGAL, cd->no_events ? 0x20 : 0x24, 0);
		return;
	}
	u8 buf[8];
	memset(buf, 0, sizeof(buf));
	buf[3] = 0x10; // the media class only
	unsigned len = 4;
	if (cdb[4] & 0x10) {
		put16(buf, 6);
		buf[2] = 4;
		buf[4] = cd->media_event;
		buf[5] = (u8)((cd->tray_open ? 1 : 0) | (!lu->medium_absent ? 2 : 0));
		// Reporting an event consumes it, so the next poll gets code 0 with the current tray and
		// medium bits. There is one slot: an eject followed by an insert before any poll reports
		// only the new medium.
		cd->media_event = 0;
		len = 8;
	} else {
		put16(buf, 2);
		buf[2] = 0x80; // no event available
	}
	scsi_sim_data_in(cmd, r, buf, len, be16(cdb + 7));
}

void get_configuration(struct scsi_sim_lu *lu, const u8 *cdb, struct scsi_cmd *cmd, struct scsi_sim_reply *r)
{
	u8 buf[8];
	memset(buf, 0, sizeof(buf));
	// Counts the bytes after this field, so the reply is a bare header with no feature
	// descriptors.
	put32(buf, 4);
	put16(buf + 6, lu->medium_absent ? 0 : 0x0008); // CD-ROM
	scsi_sim_data_in(cmd, r, buf, sizeof(buf), be16(cdb + 7));
}

void start_stop(struct scsi_sim_lu *lu, struct scsi_sim_cdrom *cd, const u8 *cdb, struct scsi_sim_reply *r)
{
	bool start = cdb[4] & 1;
	// Without the load/eject bit only the stopped flag changes and the tray stays as it is.
	if (!(cdb[4] & 2)) {
		lu->stopped = !start;
		return;
	}
	if (!start) {
		if (lu->locked) {
			scsi_sim_check(lu, r, KEY_ILLEGAL, 0x53, 0x02); // medium removal prevented
			return;
		}
		eject_locked(lu, cd);
		return;
	}
	// Loading with the tray already closed does nothing and raises no unit attention. Closing it
	// without a disc leaves medium_absent set.
	if (cd->tray_open) {
		cd->tray_open = false;
		if (cd->has_disc) {
			lu->medium_absent = false;
			cd->media_event = 2;
			lu->ua_pending = true;
			lu->ua_asc = 0x28;
			lu->ua_ascq = 0;
		}
	}
}

bool has_track(struct scsi_sim_cdrom *cd, unsigned t) { return t >= 1 && t <= cd->ntracks; }

// True means the reply is settled here, false that the sim is to answer. The first switch turns
// away the listed commands when no medium is in, so their handlers need not check.
bool cdrom_execute(struct scsi_sim_lu *lu, struct scsi_cmd *cmd, struct scsi_sim_reply *r)
{
	struct scsi_sim_cdrom *cd = state(lu);
	const u8 *cdb = cmd->cdb;
	switch (cdb[0]) {
	case 0x43: case 0x42: case 0xbe: case 0x47: case 0x48:
		if (lu->medium_absent) {
			scsi_sim_check(lu, r, KEY_NOT_READY, 0x3a, cd->tray_open ? 0x02 : 0x01);
			return true;
		}
		break;
	case 0x00:
		// Closed without a disc, or open: the medium-absent answer is the
		// sim's; these qualifiers tell tray states apart.
		return false;
	default:
		break;
	}
	switch (cdb[0]) {
	case 0x1a:
	case 0x5a:
		if ((cdb[2] & 0x3f) != 0x2a)
			return false;
		mode_sense_caps(lu, cd, cdb, cmd, r, cdb[0] == 0x5a);
		return true;
	case 0x15:
		mode_select(lu, cd, cdb, cmd, r);
		return true;
	case 0x1b:
		start_stop(lu, cd, cdb, r);
		return true;
	case 0x25:
		if (!cd->capacity_block_len)
			return false;
		{
			u8 buf[8];
			// The reply carries the address of the last block, not the count: 4096 blocks give
			// 4095.
			put32(buf, lu->blocks ? (u32)lu->blocks - 1 : 0);
			put32(buf + 4, cd->capacity_block_len);
			scsi_sim_data_in(cmd, r, buf, 8, 8);
		}
		return true;
	case 0x28:
		// Only a block length changed by MODE SELECT brings the read here; at 2048 the sim's
		// ordinary read serves it.
		if (cd->block_len == 2048)
			return false;
		read_raw(lu, cd, be32(cdb + 2), be16(cdb + 7), cd->block_len, cmd, r);
		return true;
	case 0x2a:
		// A pressed disc takes no writes.
		scsi_sim_check(lu, r, KEY_ILLEGAL, 0x30, 0x05);
		return true;
	case 0xbe: {
		// Three selections of sector parts are known, and another value gives size 0, which is
		// refused below.
		u32 size = cdb[9] == 0x10 ? 2048 : cdb[9] == 0x78 ? 2340 : cdb[9] == 0xf8 ? 2352 : 0;
		if (cd->no_read_cd)
			scsi_sim_check(lu, r, KEY_ILLEGAL, 0x20, 0);
		else if (!size)
			scsi_sim_check(lu, r, KEY_ILLEGAL, 0x24, 0);
		else
			read_raw(lu, cd, be32(cdb + 2), be24(cdb + 6), size, cmd, r);
		return true;
	}
	case 0x43:
		read_toc(lu, cd, cdb, cmd, r);
		return true;
	case 0x42:
		read_subchannel(lu, cd, cdb, cmd, r);
		return true;
	case 0x4a:
		event_status(lu, cd, cdb, cmd, r);
		return true;
	case 0x46:
		get_configuration(lu, cdb, cmd, r);
		return true;
	case 0xbb:
		cd->speed = be16(cdb + 2);
		return true;
	case 0x48:
		if (cd->no_play_ti)
			scsi_sim_check(lu, r, KEY_ILLEGAL, 0x20, 0);
		else if (!has_track(cd, cdb[4]) || (!has_track(cd, cdb[7]) && cdb[7] != LEAD_OUT))
			scsi_sim_check(lu, r, KEY_ILLEGAL, 0x24, 0);
		else {
			// Recorded only after both tracks have passed, so a refused command changes neither
			// play_ti nor plays. The lead-out is accepted as the end but not as the start.
			cd->play_ti[0] = cdb[4];
			cd->play_ti[1] = cdb[5];
			cd->play_ti[2] = cdb[7];
			cd->play_ti[3] = cdb[8];
			cd->plays++;
		}
		return true;
	case 0x47:
		memcpy(cd->play, cdb + 3, 6);
		cd->plays++;
		return true;
	default:
		return false;
	}
}

} // namespace

extern "C" {

const struct scsi_sim_kind scsi_sim_cdrom_kind = {
	.name = "cdrom",
	.type = 5,
	.removable = true,
	.setup = cdrom_setup,
	.release = cdrom_release,
	.execute = cdrom_execute,
};

struct scsi_sim_cdrom *scsi_sim_cdrom_of(struct scsi_sim_lu *lu)
{
	return lu && lu->kind == &scsi_sim_cdrom_kind ? state(lu) : nullptr;
}

void scsi_sim_cdrom_eject(struct scsi_sim_lu *lu)
{
	struct scsi_sim_cdrom *cd = scsi_sim_cdrom_of(lu);
	if (!cd)
		return;
	unsigned long flags;
	spin_lock_irqsave(&lu->sim->lock, flags);
	eject_locked(lu, cd);
	// Unlike an eject by START STOP UNIT, the disc is gone too, so a later load closes an empty
	// tray. The lock set by the host is not consulted.
	cd->has_disc = false;
	spin_unlock_irqrestore(&lu->sim->lock, flags);
}

int scsi_sim_cdrom_insert(struct scsi_sim_lu *lu, u64 blocks)
{
	struct scsi_sim_cdrom *cd = scsi_sim_cdrom_of(lu);
	// blocks is bounded before the multiplication, so blocks * 2048 cannot overflow.
	if (!cd || !blocks || blocks > SCSI_SIM_CDROM_BLOCKS || blocks * 2048 > lu->store_bytes)
		return -EINVAL;
	unsigned long flags;
	spin_lock_irqsave(&lu->sim->lock, flags);
	// The store is not written, so whatever it holds becomes the disc's contents. Size, track
	// table and unit attention change under one lock hold.
	lu->blocks = blocks;
	cd->has_disc = true;
	cd->tray_open = false;
	cd->ntracks = 1;
	cd->track_start[0] = 0;
	cd->track_ctrl[0] = 0x04;
	cd->last_session_track = 1;
	lu->medium_absent = false;
	cd->media_event = 2;
	lu->ua_pending = true;
	lu->ua_asc = 0x28;
	lu->ua_ascq = 0;
	spin_unlock_irqrestore(&lu->sim->lock, flags);
	return 0;
}

}

// scsi_sim_tape.cpp: the sim's tape drive (scsi_sim_tape.h).
#include "scsi_sim_tape.h"
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/vmalloc.h>
#ifdef ORVANE_TARGET
#include <orvane/string.h>
#endif
#include <orvane/scsi/scsi_cmnd.h>

namespace {

// Plays a tape drive whose medium is, for each partition, a list of objects: data blocks,
// filemarks and setmarks, with the block data packed in one store. tape_execute picks a handler by
// opcode, the handler works at the current partition's position, and sense reports marks, length
// mismatches and end of data. Writing first cuts the partition at its position and then appends,
// so the position stays within 0 to nobjs and used is the end of the last object. Store and object
// table are made by scsi_sim_tape_format, which setup calls, and are freed by release.
constexpr u8 KEY_NO_SENSE = 0x00, KEY_NOT_READY = 0x02, KEY_ILLEGAL = 0x05, KEY_DATA_PROTECT = 0x07,
	     KEY_BLANK_CHECK = 0x08, KEY_VOLUME_OVERFLOW = 0x0d;
// In fixed-format sense these bits share byte 2 with the key; the descriptor format gives them a
// descriptor of their own.
constexpr u8 FLAG_FM = 0x80, FLAG_EOM = 0x40, FLAG_ILI = 0x20;
constexpr u8 ST_CHECK = 0x02;

inline u32 get_be16(const u8 *p) { return (u32)p[0] << 8 | p[1]; }
inline u32 get_be24(const u8 *p) { return (u32)p[0] << 16 | (u32)p[1] << 8 | p[2]; }
inline u32 get_be32(const u8 *p) { return (u32)p[0] << 24 | get_be24(p + 1); }
inline void put_be16(u8 *p, u32 v)
{
	p[0] = (u8)(v >> 8);
	p[1] = (u8)v;
}
inline void put_be24(u8 *p, u32 v)
{
	p[0] = (u8)(v >> 16);
	put_be16(p + 1, v);
}
inline void put_be32(u8 *p, u32 v)
{
	p[0] = (u8)(v >> 24);
	put_be24(p + 1, v);
}

// A signed 24-bit count of SPACE.
inline int get_s24(const u8 *p)
{
	// Bit 23 is the sign and is copied into the top byte: ff ff fe becomes 0xfffffffe, which is
	// -2.
	u32 v = get_be24(p);
	return v & 0x800000 ? (int)(v | 0xff000000u) : (int)v;
}

struct scsi_sim_tape *tape_of(struct scsi_sim_lu *lu) { return (struct scsi_sim_tape *)lu->kind_data; }

// CHECK CONDITION with the tape's flags and, when `valid`, a residue.
void sense(struct scsi_sim_lu *lu, struct scsi_sim_reply *r, u8 key, u8 flags, u8 asc, u8 ascq, bool valid,
	   int info)
{
	// Writes only the status and the sense fields, so a handler can transfer data first and then
	// report a condition on the same reply. lu->desc_sense selects the descriptor format,
	// otherwise the fixed one is built.
	u8 *s = r->sense;
	r->status = ST_CHECK;
	if (lu->desc_sense) {
		memset(s, 0, 32);
		s[0] = 0x72;
		s[1] = key;
		s[2] = asc;
		s[3] = ascq;
		unsigned n = 8;
		if (valid) {
			// Information descriptor, the residue sign-extended to 64 bits.
			s[n] = 0x00;
			s[n + 1] = 0x0a;
			s[n + 2] = 0x80;
			// The residue can be negative, so its sign fills the upper half: -2 goes out as seven
			// ff bytes and fe.
			u32 hi = info < 0 ? 0xffffffffu : 0;
			put_be32(s + n + 4, hi);
			put_be32(s + n + 8, (u32)info);
			n += 12;
		}
		if (flags) {
			s[n] = 0x04; // stream commands
			s[n + 1] = 0x02;
			s[n + 3] = flags;
			n += 4;
		}
		// Counts what follows the 8-byte header: with both descriptors n is 24 and this byte is
		// 16.
		s[7] = (u8)(n - 8);
		r->sense_len = n;
		return;
	}
	memset(s, 0, 18);
	s[0] = valid ? 0xf0 : 0x70;
	s[2] = (u8)(flags | key);
	put_be32(s + 3, (u32)info);
	s[7] = 10;
	s[12] = asc;
	s[13] = ascq;
	r->sense_len = 18;
}

void illegal(struct scsi_sim_lu *lu, struct scsi_sim_reply *r, u8 asc)
{
	sense(lu, r, KEY_ILLEGAL, 0, asc, 0, false, 0);
}

struct scsi_sim_tape_part *cur(struct scsi_sim_tape *t) { return &t->parts[t->part]; }

// Cuts the partition at its position: what follows is gone, as on tape.
void truncate_here(struct scsi_sim_tape_part *p)
{
	// pos is the number of objects kept. Their data is packed, so the end of the last one is the
	// new fill level, and with none kept it is 0. Two 512-byte blocks with pos at 1 leave used at
	// 512.
	p->nobjs = p->pos;
	p->used = p->pos ? p->objs[p->pos - 1].off + p->objs[p->pos - 1].len : 0;
}

bool past_early_warning(struct scsi_sim_tape *t, struct scsi_sim_tape_part *p)
{
	// The zone also begins when fewer than 16 object entries are left, because marks use up the
	// table without taking store bytes.
	return p->used + t->early_warning > p->size || p->nobjs + 16 > p->max_objs;
}

bool append(struct scsi_sim_tape_part *p, u8 type, u32 len)
{
	// Either the object table or the bytes can run out, and then nothing changes. used does not
	// exceed size, so the subtraction cannot wrap. A mark has length 0 and needs only an entry.
	// The bytes are stored by the caller, at an address taken before this call moves used.
	if (p->nobjs >= p->max_objs || len > p->size - p->used)
		return false;
	struct scsi_sim_tape_rec *o = &p->objs[p->nobjs++];
	o->off = (u32)p->used;
	o->len = len;
	o->type = type;
	p->used += len;
	return true;
}

// Splits the store and the object table into partitions of the given
// sizes (their sum is the capacity) and blanks them.
void layout(struct scsi_sim_tape *t, const u64 *sizes, unsigned n)
{
	u64 base = 0;
	unsigned obase = 0;
	for (unsigned i = 0; i < n; i++) {
		struct scsi_sim_tape_part *p = &t->parts[i];
		// Entries are shared out by size and rounded down, and the last partition takes the
		// remainder so that the shares add up to max_objs. With 1000 entries and sizes of 1 to 2
		// the shares are 333 and 667.
		unsigned share = (unsigned)(t->capacity ? (u64)t->max_objs * sizes[i] / t->capacity : 0);
		if (i == n - 1)
			share = t->max_objs - obase;
		p->base = base;
		p->size = sizes[i];
		p->used = 0;
		p->objs = t->objs + obase;
		p->max_objs = share;
		p->nobjs = 0;
		p->pos = 0;
		base += sizes[i];
		obase += share;
	}
	// Partitions of an earlier, larger layout must not keep pointers into the object table.
	for (unsigned i = n; i < SCSI_SIM_TAPE_PARTS; i++)
		memset(&t->parts[i], 0, sizeof(t->parts[i]));
	t->nparts = n;
	t->part = 0;
}

// When this returns true the reply is already filled in, so the caller only has to return.
bool write_protected(struct scsi_sim_lu *lu, struct scsi_sim_reply *r)
{
	if (!lu->write_protect)
		return false;
	sense(lu, r, KEY_DATA_PROTECT, 0, 0x27, 0, false, 0);
	return true;
}

// After a write that went through: inside the early-warning zone every
// write says so, with nothing left undone.
void early_warning(struct scsi_sim_lu *lu, struct scsi_sim_tape *t, struct scsi_sim_reply *r)
{
	// This replaces a good status with CHECK CONDITION, but the residue of 0 tells the host that
	// everything was written.
	if (past_early_warning(t, cur(t)))
		sense(lu, r, KEY_NO_SENSE, FLAG_EOM, 0x00, 0x02, true, 0);
}

// A variable read takes one object per command, a fixed read up to count blocks of block_size.
// Both step past the object that stops them, so the next read goes on behind it, except at end of
// data, where the position stays.
void do_read(struct scsi_sim_lu *lu, struct scsi_sim_tape *t, const u8 *cdb, struct scsi_cmd *cmd,
	     struct scsi_sim_reply *r)
{
	struct scsi_sim_tape_part *p = cur(t);
	bool fixed = cdb[1] & 1, sili = cdb[1] & 2;
	u32 count = get_be24(cdb + 2);
	if (fixed && sili) {
		illegal(lu, r, 0x24);
		return;
	}
	if (!count)
		return;
	const u8 *data = t->store + p->base;
	if (!fixed) {
		if (p->pos >= p->nobjs) {
			sense(lu, r, KEY_BLANK_CHECK, 0, 0x00, 0x05, true, (int)count);
			return;
		}
		struct scsi_sim_tape_rec *o = &p->objs[p->pos++];
		if (o->type != SCSI_SIM_TAPE_DATA) {
			u8 q = o->type == SCSI_SIM_TAPE_SETMARK ? 0x03 : 0x01;
			sense(lu, r, KEY_NO_SENSE, FLAG_FM, 0x00, q, true, (int)count);
			return;
		}
		u32 n = o->len < count ? o->len : count;
		scsi_sim_data_in(cmd, r, data + o->off, n, n);
		// The residue is the requested length minus the block's: asking for 1024 bytes gives 512
		// on a 512-byte block and -1024 on a 2048-byte one. SILI silences only the short block.
		// The rest of a long block is skipped, as the position has already moved on.
		if (o->len > count || (o->len < count && !sili))
			sense(lu, r, KEY_NO_SENSE, FLAG_ILI, 0x00, 0x00, true, (int)(count - o->len));
		return;
	}
	u32 bs = t->block_size;
	if (!bs) {
		illegal(lu, r, 0x24);
		return;
	}
	// Blocks written one after another lie back to back in the store.
	unsigned first = p->pos;
	u32 done = 0;
	// This loop only counts: a mark, end of data or a block of another length ends the run, which
	// then goes out as one transfer from the offset of its first block.
	while (done < count && p->pos < p->nobjs && p->objs[p->pos].type == SCSI_SIM_TAPE_DATA &&
	       p->objs[p->pos].len == bs) {
		p->pos++;
		done++;
	}
	if (done)
		scsi_sim_data_in(cmd, r, data + p->objs[first].off, done * bs, done * bs);
	if (done == count)
		return;
	// In fixed mode the residue counts blocks, not bytes: 10 requested and 4 read leave 6.
	int left = (int)(count - done);
	if (p->pos >= p->nobjs) {
		sense(lu, r, KEY_BLANK_CHECK, 0, 0x00, 0x05, true, left);
		return;
	}
	struct scsi_sim_tape_rec *o = &p->objs[p->pos++];
	if (o->type != SCSI_SIM_TAPE_DATA) {
		u8 q = o->type == SCSI_SIM_TAPE_SETMARK ? 0x03 : 0x01;
		sense(lu, r, KEY_NO_SENSE, FLAG_FM, 0x00, q, true, left);
		return;
	}
	// A block of another length is passed and not transferred.
	sense(lu, r, KEY_NO_SENSE, FLAG_ILI, 0x00, 0x00, true, left);
}

void do_write(struct scsi_sim_lu *lu, struct scsi_sim_tape *t, const u8 *cdb, struct scsi_cmd *cmd,
	      struct scsi_sim_reply *r)
{
	struct scsi_sim_tape_part *p = cur(t);
	bool fixed = cdb[1] & 1;
	u32 count = get_be24(cdb + 2);
	u32 bs = fixed ? t->block_size : 0;
	if (fixed && !bs) {
		illegal(lu, r, 0x24);
		return;
	}
	// The checks come before truncate_here, so a refused write or one with a zero count leaves the
	// data behind the position intact.
	if (write_protected(lu, r) || !count)
		return;
	// Worked out in 64 bits, since a 24-bit count times the block size can exceed 32 bits.
	u64 bytes = fixed ? (u64)count * bs : count;
	if (bytes > cmd->data.length) {
		illegal(lu, r, 0x24);
		return;
	}
	truncate_here(p);
	// Must be taken after the cut, which sets used, and before append, which advances it. The
	// blocks appended below fill the store from here without gaps.
	u8 *dst = t->store + p->base + p->used;
	if (!fixed) {
		// A variable block is stored whole or not at all, so the residue is the full count. The
		// cut at the position stands even then.
		if (!append(p, SCSI_SIM_TAPE_DATA, count)) {
			sense(lu, r, KEY_VOLUME_OVERFLOW, FLAG_EOM, 0x00, 0x02, true, (int)count);
			return;
		}
		scsi_sim_data_out(cmd, r, dst, count);
		p->pos = p->nobjs;
		early_warning(lu, t, r);
		return;
	}
	u32 done = 0;
	// Blocks that fit are kept: with 10 requested and room for 7, seven are transferred and the
	// residue is 3.
	while (done < count && append(p, SCSI_SIM_TAPE_DATA, bs))
		done++;
	if (done)
		scsi_sim_data_out(cmd, r, dst, done * bs);
	p->pos = p->nobjs;
	if (done < count)
		sense(lu, r, KEY_VOLUME_OVERFLOW, FLAG_EOM, 0x00, 0x02, true, (int)(count - done));
	else
		early_warning(lu, t, r);
}

void do_write_marks(struct scsi_sim_lu *lu, struct scsi_sim_tape *t, const u8 *cdb, struct scsi_sim_reply *r)
{
	struct scsi_sim_tape_part *p = cur(t);
	u8 type = cdb[1] & 2 ? SCSI_SIM_TAPE_SETMARK : SCSI_SIM_TAPE_FILEMARK;
	u32 count = get_be24(cdb + 2);
	if (write_protected(lu, r) || !count)
		return;
	// Marks cut the tape just as data does, but a zero count has returned above and cuts nothing.
	truncate_here(p);
	u32 done = 0;
	// A mark takes no store bytes, so only a full object table can stop this loop early.
	while (done < count && append(p, type, 0))
		done++;
	p->pos = p->nobjs;
	if (done < count)
		sense(lu, r, KEY_VOLUME_OVERFLOW, FLAG_EOM, 0x00, 0x02, true, (int)(count - done));
	else
		early_warning(lu, t, r);
}

// Spaces over `count` objects of `kind` (blocks: anything stops at a
// mark; marks: the others are passed).
void do_space(struct scsi_sim_lu *lu, struct scsi_sim_tape *t, const u8 *cdb, struct scsi_sim_reply *r)
{
	// The low bits of byte 1 choose the unit: 0 blocks, 1 filemarks, 3 end of data, 4 setmarks.
	// The sign of the count gives the direction, and a count of 0 moves nothing.
	struct scsi_sim_tape_part *p = cur(t);
	u8 code = cdb[1] & 7;
	int count = get_s24(cdb + 2);
	if (code == 3) {
		p->pos = p->nobjs;
		return;
	}
	if (code != 0 && code != 1 && code != 4) {
		illegal(lu, r, 0x24);
		return;
	}
	u8 want = code == 1 ? SCSI_SIM_TAPE_FILEMARK : SCSI_SIM_TAPE_SETMARK;
	int done = 0;
	if (count > 0) {
		while (done < count) {
			if (p->pos >= p->nobjs) {
				sense(lu, r, KEY_BLANK_CHECK, 0, 0x00, 0x05, true, count - done);
				return;
			}
			u8 type = p->objs[p->pos++].type;
			// The position has already passed the mark, so a forward move stops on its far side.
			if (code == 0 && type != SCSI_SIM_TAPE_DATA) {
				u8 q = type == SCSI_SIM_TAPE_SETMARK ? 0x03 : 0x01;
				sense(lu, r, KEY_NO_SENSE, FLAG_FM, 0x00, q, true, count - done);
				return;
			}
			if (code == 0 || type == want)
				done++;
		}
		return;
	}
	// count is negative or zero here, so count + done is the part not done with its sign: -5 after
	// 2 steps gives -3.
	while (done < -count) {
		if (!p->pos) {
			sense(lu, r, KEY_NO_SENSE, FLAG_EOM, 0x00, 0x04, true, count + done);
			return;
		}
		u8 type = p->objs[--p->pos].type;
		if (code == 0 && type != SCSI_SIM_TAPE_DATA) {
			// Stops before the mark, on its beginning-of-partition side.
			u8 q = type == SCSI_SIM_TAPE_SETMARK ? 0x03 : 0x01;
			sense(lu, r, KEY_NO_SENSE, FLAG_FM, 0x00, q, true, count + done);
			return;
		}
		if (code == 0 || type == want)
			done++;
	}
}

void do_locate(struct scsi_sim_lu *lu, struct scsi_sim_tape *t, const u8 *cdb, struct scsi_sim_reply *r)
{
	if (cdb[1] & 2) {
		if (cdb[8] >= t->nparts) {
			illegal(lu, r, 0x24);
			return;
		}
		// The switch takes effect before the block is checked, so a block beyond the end leaves
		// the tape at end of data in the new partition.
		t->part = cdb[8];
	}
	struct scsi_sim_tape_part *p = cur(t);
	u32 block = get_be32(cdb + 3);
	// A block equal to nobjs is valid: it is end of data, where the next write appends.
	if (block > p->nobjs) {
		p->pos = p->nobjs;
		sense(lu, r, KEY_BLANK_CHECK, 0, 0x00, 0x05, false, 0);
		return;
	}
	p->pos = block;
}

void do_read_position(struct scsi_sim_lu *lu, struct scsi_sim_tape *t, const u8 *cdb, struct scsi_cmd *cmd,
		      struct scsi_sim_reply *r)
{
	u8 sa = cdb[1] & 0x1f;
	if (sa > 1) {
		illegal(lu, r, 0x24);
		return;
	}
	struct scsi_sim_tape_part *p = cur(t);
	u8 buf[20];
	memset(buf, 0, sizeof(buf));
	buf[0] = (p->pos == 0 ? 0x80 : 0) | (past_early_warning(t, p) ? 0x40 : 0);
	buf[1] = (u8)t->part;
	// First and last location are the same, as the sim holds no blocks back in a buffer. Positions
	// count marks as well as blocks.
	put_be32(buf + 4, p->pos);
	put_be32(buf + 8, p->pos);
	scsi_sim_data_in(cmd, r, buf, sizeof(buf), sizeof(buf));
}

// Writes the page at b and returns its length, so that do_mode_sense can put the next page behind
// it. In the changeable form the bytes are a mask, with ones where MODE SELECT may set a value.
unsigned page_compression(struct scsi_sim_tape *t, u8 *b, bool changeable)
{
	memset(b, 0, 16);
	b[0] = 0x0f;
	b[1] = 14;
	if (changeable) {
		b[2] = t->compression_capable ? 0x80 : 0;
		put_be32(b + 4, t->compression_capable ? 0xffffffffu : 0);
		return 16;
	}
	b[2] = (t->compression_on ? 0x80 : 0) | (t->compression_capable ? 0x40 : 0);
	b[3] = 0x80;
	put_be32(b + 4, t->compression_algo);
	put_be32(b + 8, t->compression_algo);
	return 16;
}

unsigned page_partition(struct scsi_sim_tape *t, u8 *b, bool changeable)
{
	unsigned ndesc = t->max_add_parts + 1;
	// There is a size field for every partition the drive allows, used or not: with one additional
	// partition the page is 8 + 2 * 2 = 12 bytes and its length byte 10.
	unsigned len = 8 + 2 * ndesc;
	memset(b, 0, len);
	b[0] = 0x11;
	b[1] = (u8)(len - 2);
	if (changeable)
		return len;
	b[2] = (u8)t->max_add_parts;
	b[3] = (u8)(t->nparts - 1);
	b[4] = 0x10; // sizes in megabytes
	b[5] = 0x03;
	// Sizes are rounded down to whole megabytes, and the fields of partitions not in use stay
	// zero.
	for (unsigned i = 0; i < t->nparts && i < ndesc; i++)
		put_be16(b + 8 + 2 * i, (u32)(t->parts[i].size >> 20));
	return len;
}

void do_mode_sense(struct scsi_sim_lu *lu, struct scsi_sim_tape *t, const u8 *cdb, struct scsi_cmd *cmd,
		   struct scsi_sim_reply *r)
{
	bool dbd = cdb[1] & 0x08;
	u8 page = cdb[2] & 0x3f;
	bool changeable = (cdb[2] >> 6) == 1;
	u8 buf[128];
	memset(buf, 0, sizeof(buf));
	unsigned n = 4;
	buf[2] = (lu->write_protect ? 0x80 : 0) | (u8)((t->buffer_mode & 7) << 4);
	if (!dbd) {
		buf[3] = 8;
		// When changeable values are asked for, the descriptor is still sent but its fields stay
		// zero.
		if (!changeable) {
			buf[4] = t->density;
			put_be24(buf + 9, t->block_size);
		}
		n += 8;
	}
	switch (page) {
	case 0x00:
		break;
	case 0x0f:
		n += page_compression(t, buf + n, changeable);
		break;
	case 0x11:
		n += page_partition(t, buf + n, changeable);
		break;
	case 0x3f:
		n += page_compression(t, buf + n, changeable);
		n += page_partition(t, buf + n, changeable);
		break;
	default:
		illegal(lu, r, 0x24);
		return;
	}
	// The length does not count its own byte: header, descriptor and both pages with one
	// additional partition allowed make 4 + 8 + 16 + 12 = 40, reported as 39.
	buf[0] = (u8)(n - 1);
	scsi_sim_data_in(cmd, r, buf, n, cdb[4]);
}

// A new partition layout from page 0x11 (sizes in megabytes; 0xffff or a
// missing size: the rest), made only with `apply`. False when it does not fit.
bool repartition(struct scsi_sim_tape *t, const u8 *pg, unsigned plen, bool apply)
{
	// pg must hold at least 8 bytes, which the page length check in do_mode_select ensures.
	// max_add_parts must stay below SCSI_SIM_TAPE_PARTS, or the sizes array is too small.
	unsigned add = pg[3];
	if (add > t->max_add_parts || !(pg[4] & 0x20) || (pg[4] & 0x18) != 0x10)
		return false;
	u64 sizes[SCSI_SIM_TAPE_PARTS];
	int rest = -1;
	u64 sum = 0;
	for (unsigned i = 0; i <= add; i++) {
		unsigned at = 8 + 2 * i;
		u32 mb = at + 2 <= plen ? get_be16(pg + at) : 0xffff;
		// Only one partition may take the rest; a second one fails the request. A zero size counts
		// as the rest only in the last partition. On 64 MB, sizes of 0xffff and 16 give 48 and 16.
		if (mb == 0xffff || (!mb && i == add && rest < 0)) {
			if (rest >= 0)
				return false;
			rest = (int)i;
			sizes[i] = 0;
			continue;
		}
		sizes[i] = (u64)mb << 20;
		sum += sizes[i];
	}
	if (sum > t->capacity)
		return false;
	// If no partition was to take the rest, the space left over goes to partition 0: 16 and 16 on
	// 64 MB become 48 and 16.
	if (rest >= 0)
		sizes[rest] = t->capacity - sum;
	else if (sum != t->capacity)
		sizes[0] += t->capacity - sum;
	// Catches an explicit zero as well as a rest partition for which the others left no room.
	for (unsigned i = 0; i <= add; i++)
		if (!sizes[i])
			return false;
	// layout blanks the whole tape, which is why do_mode_select first calls with apply false.
	if (apply)
		layout(t, sizes, add + 1);
	return true;
}

void do_mode_select(struct scsi_sim_lu *lu, struct scsi_sim_tape *t, const u8 *cdb, struct scsi_cmd *cmd,
		    struct scsi_sim_reply *r)
{
	unsigned len = cdb[4];
	u8 buf[256];
	if (!len)
		return;
	// len comes from a single byte, so at most 255 bytes go into buf.
	if (len < 4 || scsi_sim_data_out(cmd, r, buf, len) != len) {
		illegal(lu, r, 0x1a);
		return;
	}
	unsigned bdl = buf[3];
	if ((bdl != 0 && bdl != 8) || 4 + bdl > len) {
		sense(lu, r, KEY_ILLEGAL, 0, 0x26, 0, false, 0);
		return;
	}
	// Starting from the current values keeps them when no descriptor is sent. A density of 0 also
	// means no change, while a block length of 0 is stored without the limit check and makes fixed
	// transfers invalid.
	u32 bs = t->block_size;
	u8 density = t->density;
	if (bdl) {
		bs = get_be24(buf + 9);
		if (buf[4])
			density = buf[4];
		if (bs && (bs < t->min_block || bs > t->max_block)) {
			sense(lu, r, KEY_ILLEGAL, 0, 0x26, 0, false, 0);
			return;
		}
	}
	// Every page is checked before anything changes.
	for (unsigned at = 4 + bdl; at < len;) {
		// Both the two header bytes and the body must lie within the list before the body is
		// looked at. The second loop relies on this and steps without checking again.
		if (at + 2 > len || at + 2 + buf[at + 1] > len) {
			illegal(lu, r, 0x1a);
			return;
		}
		u8 code = buf[at] & 0x3f;
		bool ok = (code == 0x0f && buf[at + 1] >= 14 && (t->compression_capable || !(buf[at + 2] & 0x80))) ||
			  (code == 0x11 && buf[at + 1] >= 6 && repartition(t, buf + at, 2 + buf[at + 1], false));
		if (!ok) {
			sense(lu, r, KEY_ILLEGAL, 0, 0x26, 0, false, 0);
			return;
		}
		at += 2 + buf[at + 1];
	}
	// Only pages 0x0f and 0x11 got through the first loop, so what is not a partition page here is
	// the compression page.
	for (unsigned at = 4 + bdl; at < len; at += 2 + buf[at + 1]) {
		const u8 *pg = buf + at;
		if ((pg[0] & 0x3f) == 0x11) {
			repartition(t, pg, 2 + pg[1], true);
			continue;
		}
		t->compression_on = pg[2] & 0x80;
		// Turning compression off keeps the last algorithm, which the mode page goes on reporting.
		if (t->compression_on)
			t->compression_algo = get_be32(pg + 4);
	}
	t->block_size = bs;
	t->density = density;
	t->buffer_mode = (buf[2] >> 4) & 7;
}

void do_load(struct scsi_sim_lu *lu, struct scsi_sim_tape *t, const u8 *cdb, struct scsi_sim_reply *r)
{
	if (cdb[4] & 1) {
		lu->medium_absent = false;
		t->load_code = cdb[3];
	} else {
		if (lu->medium_absent) {
			sense(lu, r, KEY_NOT_READY, 0, 0x3a, 0, false, 0);
			return;
		}
		if (lu->locked) {
			illegal(lu, r, 0x53);
			r->sense[13] = 0x02; // medium removal prevented
			return;
		}
		lu->medium_absent = true;
	}
	// Load and unload both rewind every partition and go back to partition 0. A refused unload has
	// returned before this and moves nothing.
	for (unsigned i = 0; i < t->nparts; i++)
		t->parts[i].pos = 0;
	t->part = 0;
}

bool needs_tape(u8 op)
{
	switch (op) {
	case 0x01: case 0x10: case 0x11: case 0x19: case 0x2b: case 0x34:
		return true;
	default:
		return false;
	}
}

// Returns false only for the two opcodes left to the sim. Anything else is answered here, with
// opcodes not listed refused as invalid, where the CD-ROM kind would hand them on.
bool tape_execute(struct scsi_sim_lu *lu, struct scsi_cmd *cmd, struct scsi_sim_reply *r)
{
	struct scsi_sim_tape *t = tape_of(lu);
	const u8 *cdb = cmd->cdb;
	u8 op = cdb[0];
	if (needs_tape(op) && lu->medium_absent) {
		sense(lu, r, KEY_NOT_READY, 0, 0x3a, 0, false, 0);
		return true;
	}
	switch (op) {
	case 0x00: // TEST UNIT READY and PREVENT ALLOW: the disk's answers
	case 0x1e:
		return false;
	case 0x01: // REWIND
		// Rewinds within the current partition; it does not go back to partition 0.
		cur(t)->pos = 0;
		return true;
	case 0x05: { // READ BLOCK LIMITS
		u8 buf[6] = {0, 0, 0, 0, 0, 0};
		put_be24(buf + 1, t->max_block);
		put_be16(buf + 4, t->min_block);
		scsi_sim_data_in(cmd, r, buf, 6, 6);
		return true;
	}
	case 0x08:
		do_read(lu, t, cdb, cmd, r);
		return true;
	case 0x0a:
		do_write(lu, t, cdb, cmd, r);
		return true;
	case 0x10:
		do_write_marks(lu, t, cdb, r);
		return true;
	case 0x11:
		do_space(lu, t, cdb, r);
		return true;
	case 0x15:
		do_mode_select(lu, t, cdb, cmd, r);
		return true;
	case 0x19: // ERASE: short or long, both leave end of data here
		// The position does not move: it becomes the end of data, and the objects before it stay.
		if (!write_protected(lu, r))
			truncate_here(cur(t));
		return true;
	case 0x1a:
		do_mode_sense(lu, t, cdb, cmd, r);
		return true;
	case 0x1b:
		do_load(lu, t, cdb, r);
		return true;
	case 0x2b:
		do_locate(lu, t, cdb, r);
		return true;
	case 0x34:
		do_read_position(lu, t, cdb, cmd, r);
		return true;
	default:
		illegal(lu, r, 0x20);
		return true;
	}
}

// Clearing the pointers keeps a later call from freeing the same memory twice.
void release_store(struct scsi_sim_tape *t)
{
	if (t->store)
		vfree(t->store);
	if (t->objs)
		vfree(t->objs);
	t->store = nullptr;
	t->objs = nullptr;
}

int tape_setup(struct scsi_sim_lu *lu)
{
	auto *t = (struct scsi_sim_tape *)kzalloc(sizeof(struct scsi_sim_tape), GFP_KERNEL);
	if (!t)
		return -ENOMEM;
	memcpy(lu->inquiry + 16, "SIMTAPE         ", 16);
	lu->inquiry[7] = 0; // no command queueing on a tape
	t->min_block = 1;
	t->max_block = 0x40000;
	t->density = 0x40;
	t->buffer_mode = 1;
	t->compression_capable = true;
	t->compression_algo = 1;
	t->max_add_parts = 1;
	// Must come before the format call, which finds the state through lu->kind_data.
	lu->kind_data = t;
	int err = scsi_sim_tape_format(lu, SCSI_SIM_TAPE_CAPACITY, SCSI_SIM_TAPE_EARLY);
	// A failed format has already freed what it allocated, so only the state itself is left to
	// release.
	if (err) {
		kfree(t);
		lu->kind_data = nullptr;
	}
	return err;
}

void tape_release(struct scsi_sim_lu *lu)
{
	struct scsi_sim_tape *t = tape_of(lu);
	if (!t)
		return;
	release_store(t);
	kfree(t);
	lu->kind_data = nullptr;
}

} // namespace

extern "C" {

constinit const struct scsi_sim_kind scsi_sim_tape_kind = {
	.name = "tape",
	.type = 1,
	.removable = true,
	.setup = tape_setup,
	.release = tape_release,
	.execute = tape_execute,
};

struct scsi_sim_tape *scsi_sim_tape_of(struct scsi_sim_lu *lu) { return lu->kind == &scsi_sim_tape_kind ? tape_of(lu) : nullptr; }

int scsi_sim_tape_format(struct scsi_sim_lu *lu, u64 capacity, u64 early_warning)
{
	struct scsi_sim_tape *t = tape_of(lu);
	if (!capacity || capacity > SCSI_SIM_STORE_MAX || early_warning >= capacity)
		return -EINVAL;
	// One entry for every 256 bytes and 256 more, so a tape of 1 MB holds 4096 + 256 = 4352
	// objects. Many smaller blocks fill the table before the store.
	unsigned max_objs = (unsigned)(capacity / 256) + 256;
	u8 *store = (u8 *)vmalloc((unsigned long)capacity);
	auto *objs = (struct scsi_sim_tape_rec *)vmalloc(max_objs * sizeof(struct scsi_sim_tape_rec));
	// Both allocations must succeed before the old tape is released, so a failure leaves the
	// previous contents in place.
	if (!store || !objs) {
		if (store)
			vfree(store);
		if (objs)
			vfree(objs);
		return -ENOMEM;
	}
	// vmalloc does not clear memory, so the new store is zeroed here.
	memset(store, 0, (size_t)capacity);
	release_store(t);
	t->store = store;
	t->objs = objs;
	t->max_objs = max_objs;
	t->capacity = capacity;
	t->early_warning = early_warning;
	// The new tape is a single blank partition over the whole capacity, with the position at its
	// start.
	layout(t, &capacity, 1);
	lu->medium_absent = false;
	return 0;
}

int scsi_sim_tape_append(struct scsi_sim_lu *lu, unsigned part, enum scsi_sim_tape_obj type, const void *data,
			 u32 len)
{
	struct scsi_sim_tape *t = tape_of(lu);
	// Marks carry no data, so a mark with a length is refused.
	if (part >= t->nparts || (type != SCSI_SIM_TAPE_DATA && len))
		return -EINVAL;
	struct scsi_sim_tape_part *p = &t->parts[part];
	// Adds at the end of data wherever the position is, and neither cuts the tape nor moves the
	// position. The address must be taken before append advances used.
	u8 *dst = t->store + p->base + p->used;
	if (!append(p, (u8)type, len))
		return -ENOSPC;
	if (len)
		memcpy(dst, data, len);
	return 0;
}

void scsi_sim_tape_eject(struct scsi_sim_lu *lu)
{
	lu->medium_absent = true;
	// Works even while the host has locked the drive, where an unload command would be refused,
	// and drops that lock.
	lu->locked = false;
}

void scsi_sim_tape_insert(struct scsi_sim_lu *lu)
{
	struct scsi_sim_tape *t = tape_of(lu);
	// The contents are kept; only the positions return to the start, as on a freshly loaded tape.
	for (unsigned i = 0; i < t->nparts; i++)
		t->parts[i].pos = 0;
	t->part = 0;
	lu->medium_absent = false;
	scsi_sim_unit_attention(lu, 0x28, 0x00);
}

}

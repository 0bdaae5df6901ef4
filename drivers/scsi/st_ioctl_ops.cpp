// drivers/scsi/st_ioctl_ops.cpp: one tape operation with its position
// bookkeeping, the option codes and the mode defaults.
#include "st_priv.h"
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/scsi/scsi_device.h>

namespace {

// Turns a tape operation code and a count into one SCSI command, runs it through st_exec and keeps
// the current partition's file number, block number and eof in step with what the drive did.
// st_tape_op first works out the position a full success would give, then either stores it or has
// failure_bookkeeping correct it from the sense data. It calls itself for operations made of two
// movements and for one retry of a mode change. The option setter edits drive and mode defaults
// and, when a tape is ready, pushes some of them to the drive through the same path.
constexpr u8 OP_REZERO_UNIT = 0x01, OP_WRITE_FILEMARKS = 0x10, OP_SPACE = 0x11, OP_MODE_SELECT = 0x15,
	     OP_ERASE = 0x19, OP_START_STOP = 0x1b;
// SPACE codes in byte 1.
constexpr u8 SPACE_BLOCKS = 0, SPACE_FILEMARKS = 1, SPACE_EOD = 3, SPACE_SETMARKS = 4;
// The largest count SPACE's signed 24-bit field carries either way.
constexpr long SPACE_MAX = 0x7fffff;

int queue_timeout(struct st_tape *stp) { return (int)stp->device->queue->rq_timeout; }

// Stores the low 24 bits, high byte first. A negative value comes out in two's complement, so -1
// becomes ff ff ff, which is how a backward SPACE is expressed.
void put_24(u8 *p, long v)
{
	p[0] = (u8)(v >> 16);
	p[1] = (u8)(v >> 8);
	p[2] = (u8)v;
}

void space_cmd(u8 *cmd, u8 code, long count)
{
	cmd[0] = OP_SPACE;
	cmd[1] = code;
	put_24(cmd + 2, count);
}

// These end nearer the beginning of the tape, so an end-of-medium flag on them does not mean the
// tape is running out.
bool spaces_back(int op) { return op == MTOP_BSF || op == MTOP_BSFM || op == MTOP_BSR || op == MTOP_BSS; }

bool sets_mode(int op)
{
	return op == MTOP_SETBLK || op == MTOP_SETDENSITY || op == MTSETDRVBUFFER || op == ST_SET_DENSBLK;
}

// What a failed operation leaves of the position (the command status
// is the drive's answer).
void failure_bookkeeping(struct st_tape *stp, int op, long count, int fileno, int blkno, int *result)
{
	// On entry fileno and blkno hold the position full success would have given, while sps still
	// holds the one before the command. The branches below take the undone part off the former or
	// step the latter by one.
	struct st_part_status *sps = st_cur_part(stp);
	struct st_cmd_status *cs = &stp->buffer->cmdstat;
	bool chg_eof = op != MTOP_FSFM && op != MTOP_BSFM;
	// This is a first guess that the branches below may overwrite. The zero also matters to BSR,
	// which recomputes the block only if the stored number is not negative.
	if (cs->flags & SENSE_EOM) {
		if (!spaces_back(op))
			sps->eof = EOF_EOM_OK;
		sps->block_number = 0;
	}
	// The part of the count the drive did not carry out, or 0 when the sense data has no valid
	// information field.
	int undone = cs->remainder_valid ? (int)cs->remainder : 0;
	if (op == MTOP_WEOF && cs->have_sense && (cs->flags & SENSE_EOM)) {
		u8 key = cs->sense_hdr.sense_key;
		if (key == NO_SENSE || key == RECOVERED_ERROR) {
			// Early warning: the filemarks are on the tape.
			*result = 0;
			sps->eof = EOF_NONE;
		} else {
			// With file 4 and three filemarks asked for, fileno arrives as 7; one undone leaves 6.
			// If none was written, eof keeps the EOF_EOM_OK set above.
			if (fileno >= 0)
				fileno -= undone;
			if (undone < count)
				sps->eof = EOF_NONE;
		}
		sps->file_number = fileno;
	} else if (op == MTOP_FSF || op == MTOP_FSFM) {
		// From file 2, FSF 5 arrives with fileno 7; if 3 are undone, the tape is in file 4. An
		// unknown file number stays -1.
		sps->file_number = fileno >= 0 ? fileno - undone : fileno;
		sps->block_number = -1;
		sps->eof = EOF_NONE;
	} else if (op == MTOP_BSF || op == MTOP_BSFM) {
		// The residue of a backward move can come back negative, so its sign is dropped before it
		// is added. From file 5, BSF 3 aims at file 2; with 1 undone the tape is in file 3.
		if (count > 0 && undone < 0)
			undone = -undone;
		if (fileno >= 0)
			sps->file_number = fileno + undone;
		sps->block_number = 0;
		sps->eof = EOF_NONE;
	} else if (op == MTOP_FSR) {
		// The move ran into a filemark and stopped just past it, at block 0 of the next file, so
		// the block residue is not needed.
		if (cs->flags & SENSE_FMK) {
			if (sps->file_number >= 0)
				sps->file_number++;
			sps->block_number = 0;
			sps->eof = EOF_FM;
		} else {
			// From block 10, FSR 5 aims at 15; 2 undone gives 13. If the target is smaller than
			// the residue, as with an unknown block, the result is -1.
			sps->block_number = blkno >= undone ? blkno - undone : -1;
			sps->eof = EOF_NONE;
		}
	} else if (op == MTOP_BSR) {
		// Crossing a filemark backwards lands at the end of the previous file, whose length in
		// blocks is not known here.
		if (cs->flags & SENSE_FMK) {
			if (sps->file_number >= 0)
				sps->file_number--;
			sps->block_number = -1;
		} else {
			// From block 3, BSR 5 aims at -2; with 2 undone the sum is 0, the start of the file.
			if (count > 0 && undone < 0)
				undone = -undone;
			if (sps->block_number >= 0)
				sps->block_number = blkno + undone;
		}
		sps->eof = EOF_NONE;
	} else if (op == MTOP_EOM) {
		sps->file_number = sps->block_number = -1;
		sps->eof = EOF_EOD;
	} else if (!sets_mode(op) && chg_eof) {
		sps->eof = EOF_NONE;
	}
	// Tested last so that it overrides whatever eof the branches chose; MTOP_EOM in st_tape_op
	// relies on it to see that its FSF reached the end of data.
	if (cs->sense_hdr.sense_key == BLANK_CHECK)
		sps->eof = EOF_EOD;
}

} // namespace

// Runs one operation in three stages: check the count, build the command along with the expected
// position in locals, then execute and commit. The partition record is left alone until the drive
// has answered, apart from the nested call in MTOP_EOM. Returns 0 or a negative errno.
extern "C" int st_tape_op(struct st_tape *stp, int op, unsigned long arg)
{
	if (stp->ready != ST_READY)
		return stp->ready == ST_NO_TAPE ? -ENOMEDIUM : -EIO;
	struct st_part_status *sps = st_cur_part(stp);
	// Counts come from user space as a signed int.
	long count = (long)(int)arg;
	int fileno = sps->file_number, blkno = sps->block_number;
	// Kept through a zero count, which moves nothing; the &= lines below clear it for any other
	// count.
	u8 at_sm = sps->at_setmark;
	bool chg_eof = true;
	int timeout = stp->long_timeout;
	int datalen = 0;
	int direction = DIR_NONE;
	u8 cmd[16];
	memset(cmd, 0, sizeof(cmd));

	// Range checks come before any command is built, because the count is both negated and cut to
	// 24 bits later.
	switch (op) {
	case MTOP_FSFM:
	case MTOP_FSF:
	case MTOP_BSFM:
	case MTOP_BSF:
	case MTOP_FSR:
	case MTOP_BSR:
	case MTOP_FSS:
	case MTOP_BSS:
		// A count beyond the field would space the other way.
		if (count > SPACE_MAX || count < -SPACE_MAX)
			return -EINVAL;
		break;
	// WRITE FILEMARKS takes an unsigned count, so the full 24 bits are usable, but a negative one
	// has no meaning.
	case MTOP_WEOF:
	case MTOP_WSM:
		if (count < 0 || count > 0xffffff)
			return -EINVAL;
		break;
	default:
		break;
	}

	switch (op) {
	case MTOP_FSFM:
		// eof is left to the follow-up BSF that runs after this succeeds; setting it here as well
		// would overwrite that result.
		chg_eof = false;
		[[fallthrough]];
	case MTOP_FSF:
		space_cmd(cmd, SPACE_FILEMARKS, count);
		if (fileno >= 0)
			fileno += (int)count;
		blkno = 0;
		at_sm &= count == 0;
		break;
	case MTOP_BSFM:
		// As with FSFM, the follow-up FSF decides eof.
		chg_eof = false;
		[[fallthrough]];
	case MTOP_BSF:
		space_cmd(cmd, SPACE_FILEMARKS, -count);
		if (fileno >= 0)
			fileno -= (int)count;
		// Backing over a filemark leaves the tape at the end of a file, at an unknown block
		// number.
		blkno = -1;
		at_sm &= count == 0;
		break;
	case MTOP_FSR:
		space_cmd(cmd, SPACE_BLOCKS, count);
		if (blkno >= 0)
			blkno += (int)count;
		at_sm &= count == 0;
		break;
	case MTOP_BSR:
		space_cmd(cmd, SPACE_BLOCKS, -count);
		if (blkno >= 0)
			blkno -= (int)count;
		at_sm &= count == 0;
		break;
	case MTOP_FSS:
	case MTOP_BSS:
		space_cmd(cmd, SPACE_SETMARKS, op == MTOP_FSS ? count : -count);
		// Setmarks may have any number of files and blocks between them, so both numbers become
		// unknown once the tape moves.
		if (count) {
			blkno = fileno = -1;
			at_sm = 1;
		}
		break;
	case MTOP_WEOF:
	case MTOP_WSM:
		if (stp->write_prot)
			return -EACCES;
		cmd[0] = OP_WRITE_FILEMARKS;
		// Byte 1 bit 1 makes the command write setmarks instead of filemarks.
		if (op == MTOP_WSM)
			cmd[1] = 2;
		put_24(cmd + 2, count);
		timeout = queue_timeout(stp);
		if (fileno >= 0)
			fileno += (int)count;
		blkno = 0;
		at_sm = op == MTOP_WSM;
		break;
	case MTOP_REW:
		cmd[0] = OP_REZERO_UNIT;
		// With the immediate bit the drive answers before the motion ends, so the ordinary queue
		// time-out is enough; otherwise the long one set above applies.
		if (stp->immediate) {
			cmd[1] = 1;
			timeout = queue_timeout(stp);
		}
		fileno = blkno = 0;
		at_sm = 0;
		break;
	case MTOP_NOP:
		return 0;
	case MTOP_RETEN:
		cmd[0] = OP_START_STOP;
		if (stp->immediate) {
			cmd[1] = 1;
			timeout = queue_timeout(stp);
		}
		// Load and re-tension bits together; the tape ends at its beginning, hence the zero
		// position.
		cmd[4] = 3;
		fileno = blkno = 0;
		at_sm = 0;
		break;
	case MTOP_EOM:
		// For example, from file 2 with five filemarks ahead, the FSF leaves 0x7ffffa undone and
		// the file number becomes 7. Blank check then sets EOF_EOD and the work is finished;
		// otherwise SPACE to end of data still runs below.
		if (!stp->fast_eom) {
			// Counting the files on the way keeps the file number; the
			// end of data this runs into is its expected failure.
			(void)st_tape_op(stp, MTOP_FSF, 0x7fffff);
			fileno = sps->file_number;
			if (sps->eof >= EOF_EOD_1)
				return 0;
		} else {
			// The drive jumps straight to the end without counting filemarks, so the file number
			// is lost.
			fileno = -1;
		}
		cmd[0] = OP_SPACE;
		cmd[1] = SPACE_EOD;
		blkno = -1;
		at_sm = 0;
		break;
	case MTOP_ERASE:
		if (stp->write_prot)
			return -EACCES;
		cmd[0] = OP_ERASE;
		// A nonzero count asks for the long erase, to the end of the tape.
		cmd[1] = count ? 1 : 0;
		if (stp->immediate) {
			cmd[1] |= 2;
			timeout = queue_timeout(stp);
		} else {
			// Eight long time-outs, within the ticks' range.
			long long t = (long long)stp->long_timeout * 8;
			timeout = t > 0x7fffffff ? 0x7fffffff : (int)t;
		}
		fileno = blkno = 0;
		at_sm = 0;
		break;
	case MTOP_SETBLK:
	case MTOP_SETDENSITY:
	case MTSETDRVBUFFER:
	case ST_SET_DENSBLK: {
		chg_eof = false;
		// The buffer carries the mode data: nothing may wait in it.
		if (stp->buffer->buffer_bytes || stp->dirty)
			return -EIO;
		long size = (long)(arg & MT_BLKSIZE_MASK);
		// Size 0 means variable blocks and is exempt, as is a drive whose maximum is not known.
		if ((op == MTOP_SETBLK || op == ST_SET_DENSBLK) && size && stp->max_block > 0 &&
		    (size < stp->min_block || size > stp->max_block)) {
			printk(KERN_WARNING "%s: Illegal block size.\n", tape_name(stp));
			return -EINVAL;
		}
		cmd[0] = OP_MODE_SELECT;
		if (stp->page_format & 1)
			cmd[1] = 0x10;
		// A 4-byte mode header followed by one 8-byte block descriptor, which is what b[3]
		// announces.
		cmd[4] = 12;
		datalen = 12;
		direction = DIR_TO_DEVICE;
		u8 *b = stp->buffer->b_data;
		memset(b, 0, 12);
		// Buffer mode, density and block size all travel in the same data, so whichever of them
		// this operation does not set must be filled with its current value or the drive would
		// change it too.
		b[2] = (u8)((op == MTSETDRVBUFFER ? (arg & 7) : stp->drive_buffer) << 4);
		b[3] = 8;
		if (op == MTOP_SETDENSITY)
			b[4] = (u8)arg;
		else if (op == ST_SET_DENSBLK)
			b[4] = (u8)((u32)arg >> MT_DENSITY_SHIFT);
		else
			b[4] = stp->density;
		if (op != MTOP_SETBLK && op != ST_SET_DENSBLK)
			size = stp->block_size;
		put_24(b + 9, size);
		timeout = queue_timeout(stp);
		// Tried, even should it fail: the defaults no longer apply.
		if (op == MTOP_SETBLK)
			stp->block_size_changed = 1;
		// ST_SET_DENSBLK sets neither flag, so applying the defaults does not count as a choice
		// that shuts out later defaults.
		if (op == MTOP_SETDENSITY)
			stp->density_changed = 1;
		break;
	}
	default:
		return -ENOSYS;
	}

	// Without a request the command never ran, so no position is updated and the buffer holds the
	// error.
	struct st_request *req = st_exec(nullptr, stp, cmd, datalen, direction, timeout, 1);
	if (!req)
		return stp->buffer->syscall_result;
	int result = stp->buffer->syscall_result;
	if (!result) {
		st_release_request(req);
		// Must be stored before the nested calls below, which start from these numbers. BSFM 1
		// from file 3 first stores file 2, then its FSF returns to file 3, block 0.
		sps->block_number = blkno;
		sps->file_number = fileno;
		sps->at_setmark = at_sm;
		if (op == MTOP_BSFM)
			result = st_tape_op(stp, MTOP_FSF, 1);
		else if (op == MTOP_FSFM)
			result = st_tape_op(stp, MTOP_BSF, 1);
		// Cached settings change only now that the drive has accepted them. A 32768-byte buffer
		// with 512-byte blocks holds 64; size 0 skips the division.
		if (op == MTOP_SETBLK || op == ST_SET_DENSBLK) {
			stp->block_size = (int)(arg & MT_BLKSIZE_MASK);
			if (stp->block_size)
				stp->buffer->buffer_blocks = stp->buffer->buffer_size / stp->block_size;
			// The buffer was used for the mode data, so it is marked empty.
			stp->buffer->buffer_bytes = stp->buffer->read_pos = 0;
			if (op == ST_SET_DENSBLK)
				stp->density = (u8)((u32)arg >> MT_DENSITY_SHIFT);
		} else if (op == MTSETDRVBUFFER) {
			stp->drive_buffer = (u8)(arg & 7);
		} else if (op == MTOP_SETDENSITY) {
			stp->density = (u8)arg;
		}
		// Mode changes, FSFM and BSFM have chg_eof false and fall through with eof as it stands.
		if (op == MTOP_EOM)
			sps->eof = EOF_EOD;
		else if (op == MTOP_FSF)
			sps->eof = EOF_FM;
		else if (chg_eof)
			sps->eof = EOF_NONE;
		if (op == MTOP_WEOF)
			sps->rw = ST_IDLE;
		return result;
	}

	// Bit 1 records that the other setting was tried, which limits the recursion to one level:
	// page_format 0 becomes 3, and 1 becomes 2. The sense key has to be read before the nested
	// command replaces cmdstat.
	if (sets_mode(op) && stp->buffer->cmdstat.sense_hdr.sense_key == ILLEGAL_REQUEST && !(stp->page_format & 2)) {
		// Some drives want the page-format bit, some refuse it: one retry with the other.
		stp->page_format = (u8)((stp->page_format ^ 1) | 2);
		st_release_request(req);
		return st_tape_op(stp, op, arg);
	}
	failure_bookkeeping(stp, op, count, fileno, blkno, &result);
	st_release_request(req);
	return result;
}

// Decodes one option word: the code bits choose the group, the rest is its value. Mode-specific
// settings go to the current mode, the others to the whole drive.
extern "C" int st_options_set(struct st_tape *stp, long options)
{
	u32 value = (u32)options;
	u32 code = value & MTOPT_CODE_MASK;
	struct st_mode_def *sm = &stp->modes[stp->current_mode];
	// First change to an undefined mode: it starts as a copy of mode 0, but must keep its own
	// character devices, which the structure copy would otherwise replace.
	if (!sm->defined) {
		struct cdev *devs[2] = {sm->cdevs[0], sm->cdevs[1]};
		*sm = stp->modes[0];
		sm->cdevs[0] = devs[0];
		sm->cdevs[1] = devs[1];
		st_modes_defined = 1;
	}

	switch (code) {
	case MTOPT_BOOLEANS:
	case MTOPT_SETBOOLEANS:
	case MTOPT_CLEARBOOLEANS: {
		// Every bit for BOOLEANS; only the bits given for the other two.
		bool all = code == MTOPT_BOOLEANS;
		bool on = code != MTOPT_CLEARBOOLEANS;
		auto apply = [&](u32 bit, u8 *field) {
			if (all)
				*field = (value & bit) != 0;
			else if (value & bit)
				*field = on;
		};
		apply(MTOPT_BUFFER_WRITES, &sm->buffer_writes);
		apply(MTOPT_ASYNC_WRITES, &sm->async_writes);
		apply(MTOPT_READ_AHEAD, &sm->read_ahead);
		apply(MTOPT_TWO_FM, &stp->two_filemarks);
		apply(MTOPT_FAST_MTEOM, &stp->fast_eom);
		apply(MTOPT_AUTO_LOCK, &stp->auto_lock);
		apply(MTOPT_DEF_WRITES, &sm->write_defaults);
		apply(MTOPT_CAN_BSR, &stp->backspace_ok);
		apply(MTOPT_NO_BLKLIMS, &stp->skip_block_limits);
		// partitions_ok cannot be altered for this tape type, for which the position code uses
		// commands that carry no partition.
		if (stp->tape_type != MTTYPE_SCSI_2)
			apply(MTOPT_CAN_PARTITIONS, &stp->partitions_ok);
		apply(MTOPT_SCSI2LOGICAL, &stp->logical_positions);
		apply(MTOPT_SYSV, &sm->sysv);
		apply(MTOPT_NOWAIT, &stp->immediate);
		apply(MTOPT_SILI, &stp->sili);
		return 0;
	}
	case MTOPT_WRITE_THRESHOLD:
		return 0;
	case MTOPT_DEF_BLKSIZE:
		value &= ~MTOPT_CODE_MASK;
		// All 28 value bits set means no default, stored as -1.
		sm->default_blksize = value == 0x0fffffff ? -1 : (int)value;
		if (stp->ready == ST_READY) {
			// Clearing the flag lets st_set_mode_densblk apply the new default over a size chosen
			// earlier by hand.
			stp->block_size_changed = 0;
			(void)st_set_mode_densblk(stp, sm);
		}
		return 0;
	case MTOPT_DEF_OPTIONS: {
		u32 select = value & MTOPT_DEF_SELECT_MASK;
		u32 v = value & MTOPT_DEF_NONE;
		if (select == MTOPT_DEF_DENSITY) {
			sm->default_density = v == MTOPT_DEF_NONE ? -1 : (s16)(value & 0xff);
			if (stp->ready == ST_READY) {
				stp->density_changed = 0;
				(void)st_set_mode_densblk(stp, sm);
			}
		} else if (select == MTOPT_DEF_DRVBUFFER) {
			if (v == MTOPT_DEF_NONE) {
				stp->default_drive_buffer = 0xff;
			} else {
				stp->default_drive_buffer = (u8)(value & 7);
				if (stp->ready == ST_READY)
					(void)st_tape_op(stp, MTSETDRVBUFFER, stp->default_drive_buffer);
			}
		} else if (select == MTOPT_DEF_COMPRESSION) {
			if (v == MTOPT_DEF_NONE) {
				sm->default_compression = 0;
			} else {
				// Two independent bytes: the second sets the algorithm unless it is 0, the low one
				// sets the default unless it is 0xff. Low bits 0x1001 give algorithm 0x10 and
				// compression on (2).
				if (value & 0xff00)
					stp->compression_algo = (u8)((value & 0xff00) >> 8);
				if ((value & 0xff) != 0xff) {
					sm->default_compression = (value & 1) ? 2 : 1;
					if (stp->ready == ST_READY) {
						stp->compression_changed = 0;
						(void)st_compression_set(stp, sm->default_compression == 2);
					}
				}
			}
		}
		return 0;
	}
	case MTOPT_TIMEOUTS: {
		value &= ~MTOPT_CODE_MASK;
		// Seconds to ticks, kept within the time-outs' range.
		bool is_long = value & MTOPT_TIMEOUT_LONG;
		// Multiplied in 64 bits, since seconds times HZ can exceed 32 bits before the clamp.
		u64 ticks = (u64)(value & ~MTOPT_TIMEOUT_LONG) * HZ;
		if (ticks > 0x7fffffff)
			ticks = 0x7fffffff;
		if (is_long)
			stp->long_timeout = (int)ticks;
		else
			blk_queue_rq_timeout(stp->device->queue, (u32)ticks);
		return 0;
	}
	case MTOPT_SET_CLN:
		// Three packed bytes, from the lowest: the mode, the mask and the value.
		stp->clean_mode = (u8)(value & 0xff);
		stp->clean_sense_mask = (u8)((value >> 8) & 0xff);
		stp->clean_sense_value = (u8)((value >> 16) & 0xff);
		printk(KERN_INFO "%s: Cleaning request mode %d, mask %02x, value %02x\n", tape_name(stp),
		       stp->clean_mode, stp->clean_sense_mask, stp->clean_sense_value);
		return 0;
	default:
		return -EIO;
	}
}

// Sends the mode's default density and block size in one ST_SET_DENSBLK. A default counts only if
// it is set, differs from the current value and has not been overridden by an explicit change; if
// neither counts, the drive is not touched.
extern "C" int st_set_mode_densblk(struct st_tape *stp, struct st_mode_def *sm)
{
	bool change = false;
	u32 density = stp->density;
	u32 size = (u32)stp->block_size;
	if (!stp->density_changed && sm->default_density >= 0 && sm->default_density != stp->density) {
		density = (u32)sm->default_density;
		change = true;
	}
	if (!stp->block_size_changed && sm->default_blksize >= 0 && sm->default_blksize != stp->block_size) {
		size = (u32)sm->default_blksize;
		change = true;
	}
	if (!change)
		return 0;
	// Both values always go out, so one that is not changing is carried at its current setting.
	unsigned long arg = (unsigned long)((density & 0xff) << MT_DENSITY_SHIFT | (size & MT_BLKSIZE_MASK));
	if (st_tape_op(stp, ST_SET_DENSBLK, arg)) {
		printk(KERN_WARNING "%s: Can't set default block size to %d bytes and density %x.\n", tape_name(stp),
		       sm->default_blksize, sm->default_density);
		// While no mode has been defined through the options, a refusal is only logged and
		// reported as success.
		if (st_modes_defined)
			return -EINVAL;
	}
	return 0;
}

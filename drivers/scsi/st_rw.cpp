// drivers/scsi/st_rw.cpp: reading and writing tape files in fixed and
// variable blocks, the end-of-file states, and what a close writes.
#include <orvane/atomic.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_eh.h>
#include "st_priv.h"

extern "C" {

// Moves data between callers and the tape, keeping the position counters and end-of-file state in
// step with what the drive reports. st_read and st_write take the device lock, pass the common
// checks, then loop over single SCSI commands; st_read_tape turns sense data into a byte count and
// an eof state. Buffered writes and read-ahead outlive a call, so changing direction goes through
// st_flush_buffer first. At the last close st_flush writes out what is pending, then leaves
// filemarks or repositions. A block_number of -1 marks a position that is no longer known.
static constexpr u8 ST_READ_6 = 0x08;
static constexpr u8 ST_WRITE_6 = 0x0a;
static constexpr u8 ST_WRITE_FILEMARKS = 0x10;
static constexpr u8 ST_SPACE = 0x11;

static int st_queue_timeout(struct st_tape *stp)
{
	return (int)stp->device->queue->rq_timeout;
}

// The command carries the count as 24 bits, high byte first: 0x012345 goes out as 01, 23, 45. It
// is in blocks for fixed mode and in bytes for variable mode.
static void st_put_count(u8 *cmd, int count)
{
	cmd[2] = (u8)(count >> 16);
	cmd[3] = (u8)(count >> 8);
	cmd[4] = (u8)count;
}

// An end-of-medium report that still counts as a clean write: current
// sense, key NO SENSE or RECOVERED ERROR, nothing left unwritten.
static bool st_eom_clean(const struct st_cmd_status *cs)
{
	int scode = cs->sense_hdr.sense_key;
	return cs->have_sense && !cs->deferred && (cs->flags & SENSE_EOM) && (scode == NO_SENSE || scode == RECOVERED_ERROR) &&
	       (!cs->remainder_valid || cs->remainder == 0);
}

// A zero count also returns 0 once the device has been found usable, before any partition switch
// or door lock; st_read and st_write therefore test count again themselves.
int st_rw_checks(struct st_tape *stp, struct file *, size_t count)
{
	if (!scsi_block_when_processing_errors(stp->device))
		return -ENXIO;
	if (stp->ready != ST_READY)
		return stp->ready == ST_NO_TAPE ? -ENOMEDIUM : -EIO;
	if (!stp->modes[stp->current_mode].defined)
		return -ENXIO;
	if (stp->position_unknown)
		return -EIO;
	if (count == 0)
		return 0;
	if (stp->partitions_ok) {
		int retval = st_switch_partition(stp);
		if (retval)
			return retval;
	}
	if (stp->block_size == 0 && stp->max_block > 0 &&
	    (count < (size_t)(stp->min_block > 0 ? stp->min_block : 0) || count > (size_t)stp->max_block))
		return -EINVAL;
	if (stp->auto_lock && stp->door_locked == ST_UNLOCKED && !st_door_lock(stp, 1))
		stp->door_locked = ST_LOCKED_AUTO;
	return 0;
}

// The result of an earlier asynchronous write is collected first. Returns -ENOSPC when the data
// did reach the tape but the drive warned of its end, so the blocks are still counted and the
// buffer emptied.
int st_flush_write_buffer(struct st_tape *stp)
{
	int result = st_write_behind_check(stp);
	if (result)
		return result;
	if (stp->dirty != 1)
		return 0;
	struct st_buffer *buf = stp->buffer;
	int transfer = buf->buffer_bytes;
	int blks = stp->block_size ? transfer / stp->block_size : 0;
	u8 cmd[16] = {ST_WRITE_6, 1};
	st_put_count(cmd, blks);
	struct st_request *req = st_exec(nullptr, stp, cmd, transfer, DIR_TO_DEVICE, st_queue_timeout(stp), 1);
	if (!req)
		return buf->syscall_result;
	struct st_part_status *sps = st_cur_part(stp);
	if (buf->syscall_result) {
		if (st_eom_clean(&buf->cmdstat)) {
			stp->dirty = 0;
			buf->buffer_bytes = 0;
			if (sps->block_number >= 0)
				sps->block_number += blks;
			result = -ENOSPC;
		} else {
			printk("<3>%s: Error on flush.\n", tape_name(stp));
			sps->block_number = -1;
			result = -EIO;
		}
	} else {
		if (sps->block_number >= 0)
			sps->block_number += blks;
		stp->dirty = 0;
		buf->buffer_bytes = 0;
	}
	st_release_request(req);
	return result;
}

// Leaves eof, file_number and block_number alone, so callers adjust those according to the result.
// Going back uses a count of -1, which is 0xffffff in the 24-bit field.
int st_cross_eof(struct st_tape *stp, int forward)
{
	u8 cmd[16] = {ST_SPACE, 0x01};
	if (forward) {
		cmd[4] = 1;
	} else {
		cmd[2] = cmd[3] = cmd[4] = 0xff;
	}
	struct st_request *req = st_exec(nullptr, stp, cmd, 0, DIR_NONE, st_queue_timeout(stp), 1);
	if (!req)
		return stp->buffer->syscall_result;
	st_release_request(req);
	if (stp->buffer->cmdstat.result_word)
		printk("<3>%s: Stepping over filemark %s failed.\n", tape_name(stp), forward ? "forward" : "backward");
	return stp->buffer->syscall_result;
}

int st_flush_buffer(struct st_tape *stp, int seek_next)
{
	if (stp->position_unknown)
		return -EIO;
	if (stp->ready != ST_READY)
		return 0;
	struct st_part_status *sps = st_cur_part(stp);
	if (sps->rw == ST_WRITING)
		return st_flush_write_buffer(stp);
	if (stp->block_size == 0)
		return 0;

	// With 512-byte blocks, say ten were read (5120 bytes) and the caller took 700, so read_pos is
	// 700 and buffer_bytes 4420. That is 10 blocks minus the 2 the caller has touched, giving 8 to
	// step back; a partly read block counts as delivered. This must be worked out before the two
	// fields are cleared.
	struct st_buffer *buf = stp->buffer;
	// Whole blocks read ahead and not delivered.
	int backspace = (buf->buffer_bytes + buf->read_pos) / stp->block_size -
			(buf->read_pos + stp->block_size - 1) / stp->block_size;
	buf->buffer_bytes = 0;
	buf->read_pos = 0;
	int result = 0;
	if (!seek_next) {
		if (sps->eof == EOF_FM_HIT) {
			// The drive already stands behind the filemark, so the mark has to be crossed
			// backwards before the unread blocks in front of it. If that fails, the counters are
			// set to the start of the next file.
			result = st_cross_eof(stp, 0);
			if (!result) {
				sps->eof = EOF_NONE;
			} else {
				if (sps->file_number >= 0)
					sps->file_number++;
				sps->block_number = 0;
			}
		}
		if (!result && backspace > 0)
			result = st_tape_op(stp, MTOP_BSR, (unsigned long)backspace);
	} else if (sps->eof == EOF_FM_HIT) {
		if (sps->file_number >= 0)
			sps->file_number++;
		sps->block_number = 0;
		sps->eof = EOF_NONE;
	}
	return result;
}

// --- Reading ---

int st_read_tape(struct st_tape *stp, long count)
{
	// Returns 0 for a plain read, 1 when a special condition ended it, and a negative errno on
	// failure. With 1, buffer_bytes can still hold good data that has to be delivered first.
	struct st_buffer *buf = stp->buffer;
	struct st_part_status *sps = st_cur_part(stp);
	struct st_mode_def *stm = &stp->modes[stp->current_mode];
	if (sps->eof == EOF_FM_HIT)
		return 1;

	int blks, bytes;
	if (stp->block_size == 0) {
		blks = bytes = (int)count;
	} else if (!(stp->direct_io_now && st_try_rdio) && stm->read_ahead) {
		blks = buf->buffer_blocks;
		bytes = blks * stp->block_size;
	} else {
		bytes = (int)count;
		if (!buf->dio_active && bytes > buf->buffer_size)
			bytes = buf->buffer_size;
		blks = bytes / stp->block_size;
		bytes = blks * stp->block_size;
	}

	u8 cmd[16] = {ST_READ_6};
	cmd[1] = stp->block_size != 0;
	if (!cmd[1] && stp->sili)
		cmd[1] |= 2;
	st_put_count(cmd, blks);
	struct st_request *req = st_exec(nullptr, stp, cmd, bytes, DIR_FROM_DEVICE, st_queue_timeout(stp), 1);
	st_release_buffering(stp, 1);
	if (!req)
		return buf->syscall_result;
	st_release_request(req);

	buf->read_pos = 0;
	sps->at_setmark = 0;
	int retval = 0;
	if (buf->syscall_result) {
		struct st_cmd_status *cs = &buf->cmdstat;
		retval = 1;
		if (cs->have_sense) {
			int scode = cs->sense_hdr.sense_key;
			// With these two flags gone, blank tape is judged by the filemark branch or the branch
			// without flags, not by the length or end-of-medium handling.
			if (scode == BLANK_CHECK)
				cs->flags &= ~(SENSE_EOM | SENSE_ILI);
			if (cs->flags) {
				int transfer = st_remainder(cs);
				if (stp->block_size == 0 && scode == MEDIUM_ERROR)
					transfer = bytes;
				if (cs->flags & SENSE_ILI) {
					if (stp->block_size == 0) {
						// A positive residue is a block shorter than asked for: 1024 requested
						// with 512 left over gives 512 bytes of data. A negative one is a longer
						// block: 512 requested with -1536 means a 2048-byte block, which cannot be
						// returned whole. The tape has passed it, so it is counted before the
						// error goes out.
						if (transfer <= 0) {
							if (transfer < 0)
								printk("<5>%s: Failed to read %d byte block with %d byte transfer.\n",
								       tape_name(stp), bytes - transfer, bytes);
							if (sps->block_number >= 0)
								sps->block_number += 1;
							buf->buffer_bytes = 0;
							return -ENOMEM;
						}
						buf->buffer_bytes = bytes - transfer;
					} else {
						// A residue equal to the request means the first block already had the
						// wrong size and there is nothing to deliver. Otherwise the good blocks
						// ahead of it are kept: 10 requested with 4 left over gives 6. Either way
						// the tape is stepped back over the odd block.
						if (transfer == blks) {
							printk("<5>%s: Incorrect block size.\n", tape_name(stp));
							if (sps->block_number >= 0)
								sps->block_number += 1;
							(void)st_tape_op(stp, MTOP_BSR, 1);
							return -EIO;
						}
						buf->buffer_bytes = (blks - transfer) * stp->block_size;
						if (buf->buffer_bytes < 0 || buf->buffer_bytes > bytes)
							buf->buffer_bytes = 0;
						if (sps->block_number >= 0)
							sps->block_number += 1;
						if (st_tape_op(stp, MTOP_BSR, 1))
							return -EIO;
					}
				} else if (cs->flags & SENSE_FMK) {
					sps->eof = sps->eof != EOF_FM_HIT ? EOF_FM_HIT : EOF_EOD_2;
					// Fixed blocks ahead of the filemark are still delivered: 10 blocks of 512
					// with a residue of 3 leave 3584 bytes.
					buf->buffer_bytes = stp->block_size == 0 ? 0 : bytes - transfer * stp->block_size;
				} else if (cs->flags & SENSE_EOM) {
					sps->eof = sps->eof == EOF_FM ? EOF_EOD_1 : EOF_EOM_OK;
					buf->buffer_bytes = stp->block_size == 0 ? bytes - transfer
										   : bytes - transfer * stp->block_size;
				}
			} else {
				// Sense without flags leaves the position unknown. Blank tape directly after a
				// filemark is the ordinary end of recorded data, so retval stays 1 and the caller
				// sees end of file instead of an error.
				sps->block_number = -1;
				if (sps->eof == EOF_FM && scode == BLANK_CHECK)
					sps->eof = EOF_EOD_2;
				else
					retval = -EIO;
			}
			// A residue the transfer cannot have had is bogus sense:
			// nothing the drive did not send is handed on.
			if (buf->buffer_bytes < 0 || buf->buffer_bytes > bytes)
				buf->buffer_bytes = 0;
		} else {
			retval = buf->syscall_result;
		}
	} else {
		buf->buffer_bytes = bytes;
		if (stp->sili) {
			// With short-block reports suppressed, a short block looks like full success and the
			// residual tells its length: 4096 requested with 3072 left over is a 1024-byte block.
			// Values outside 1 to bytes are ignored.
			int residual = buf->cmdstat.residual;
			buf->buffer_bytes -= residual > 0 && residual <= bytes ? residual : 0;
		}
	}
	if (sps->block_number >= 0) {
		if (stp->block_size == 0)
			sps->block_number++;
		else
			sps->block_number += buf->buffer_bytes / stp->block_size;
	}
	return retval;
}

ssize_t st_read(struct file *filp, io_buf ubuf, size_t count, loff_t *)
{
	struct st_tape *stp = st_of(filp);
	if (mutex_lock_interruptible(&stp->lock))
		return -ERESTARTSYS;
	struct st_buffer *buf = stp->buffer;
	struct st_mode_def *stm = &stp->modes[stp->current_mode];
	struct st_part_status *sps;
	int dio = 0;
	ssize_t retval = st_rw_checks(stp, filp, count);
	if (retval || count == 0)
		goto out;

	if (stp->block_size != 0 && (count % (size_t)stp->block_size) != 0) {
		if (!stm->read_ahead) {
			retval = -EINVAL;
			goto out;
		}
		// A partial block cannot be read into the caller's pages.
		stp->direct_io_now = 0;
	}
	sps = st_cur_part(stp);
	if (sps->rw == ST_WRITING) {
		retval = st_flush_buffer(stp, 0);
		if (retval)
			goto out;
		sps->rw = ST_READING;
	}

	retval = st_setup_buffering(stp, ubuf.user_addr(), count, 1);
	if (retval)
		goto out;
	dio = buf->dio_active;

	// Once the buffer is empty, reads at end of data return 0 while eof climbs towards EOF_EOD,
	// and from there on -EIO. This relies on the numeric order of the EOF_ values.
	if (buf->buffer_bytes == 0 && sps->eof >= EOF_EOD_1) {
		if (sps->eof < EOF_EOD) {
			sps->eof++;
			retval = 0;
		} else {
			retval = -EIO;
		}
		goto out;
	}

	if (dio) {
		// The caller's first and last bytes must be writable before the
		// tape moves; they are written back unchanged.
		u8 c;
		if (get_iobuf(c, ubuf) || put_iobuf(c, ubuf) || get_iobuf(c, ubuf + (count - 1)) ||
		    put_iobuf(c, ubuf + (count - 1))) {
			retval = -EFAULT;
			goto out;
		}
	}

	sps->rw = ST_READING;
	{
		size_t total = 0;
		int special = 0;
		io_buf to = ubuf;
		// Data ahead of a special condition is returned now and the condition on the next call.
		// With 512-byte blocks and a filemark after three, a 4096-byte read returns 1536; the next
		// one finds EOF_FM_HIT, transfers nothing and returns 0 as end of file.
		while (total < count && !special) {
			if (buf->buffer_bytes == 0) {
				special = st_read_tape(stp, (long)(count - total));
				if (special < 0) {
					retval = special;
					goto out;
				}
			}
			if (buf->buffer_bytes > 0) {
				size_t transfer = (size_t)buf->buffer_bytes < count - total ? (size_t)buf->buffer_bytes
											   : count - total;
				if (!dio) {
					int err = from_buffer(buf, to, (int)transfer);
					if (err) {
						retval = err;
						goto out;
					}
				}
				to += transfer;
				total += transfer;
			}
			if (stp->block_size == 0)
				break;
		}

		if (total == 0) {
			if (sps->eof == EOF_FM_HIT) {
				sps->eof = EOF_FM;
				sps->block_number = 0;
				if (sps->file_number >= 0)
					sps->file_number++;
			} else if (sps->eof == EOF_EOD_1) {
				sps->eof = EOF_EOD_2;
				sps->block_number = 0;
				if (sps->file_number >= 0)
					sps->file_number++;
			} else if (sps->eof == EOF_EOD_2) {
				sps->eof = EOF_EOD;
			}
		} else if (sps->eof == EOF_FM) {
			sps->eof = EOF_NONE;
		}
		retval = (ssize_t)total;
	}

out:
	if (dio) {
		st_release_buffering(stp, 1);
		// In a direct transfer the data went straight to the caller and buffer_bytes was just a
		// count. Left set, it would be taken for undelivered read-ahead by the next read or flush.
		buf->buffer_bytes = 0;
	}
	mutex_unlock(&stp->lock);
	return retval;
}

// --- Writing ---

ssize_t st_write(struct file *filp, const_io_buf ubuf, size_t count, loff_t *)
{
	struct st_tape *stp = st_of(filp);
	if (mutex_lock_interruptible(&stp->lock))
		return -ERESTARTSYS;
	struct st_buffer *buf = stp->buffer;
	struct st_mode_def *stm = &stp->modes[stp->current_mode];
	struct st_part_status *sps;
	struct st_request *req = nullptr;
	size_t total = count;
	bool retry_eot = false;
	int i;
	ssize_t retval = st_rw_checks(stp, filp, count);
	if (retval || count == 0)
		goto out;

	if (stp->block_size != 0 && (count % (size_t)stp->block_size) != 0) {
		printk("<4>%s: Write not multiple of tape block size.\n", tape_name(stp));
		retval = -EINVAL;
		goto out;
	}
	if (stp->write_prot) {
		retval = -EACCES;
		goto out;
	}

	sps = st_cur_part(stp);
	if (sps->rw == ST_READING) {
		// Read-ahead may have left the drive beyond the caller's position; stepping back first
		// makes the new data land where reading stopped.
		retval = st_flush_buffer(stp, 0);
		if (retval)
			goto out;
		sps->rw = ST_WRITING;
	} else if (sps->rw != ST_WRITING && sps->file_number == 0 && sps->block_number == 0) {
		retval = st_set_mode_densblk(stp, stm);
		if (retval < 0)
			goto out;
		retval = 0;
		if (stm->default_compression != 0 && !stp->compression_changed) {
			if (st_compression_set(stp, stm->default_compression == 2)) {
				printk("<4>%s: Can't set default compression.\n", tape_name(stp));
				if (st_modes_defined) {
					retval = -EINVAL;
					goto out;
				}
			}
		}
	}

	i = st_write_behind_check(stp);
	if (i)
		sps->eof = i == -ENOSPC ? EOF_EOM_OK : EOF_EOM_ERROR;
	// Past the early warning, writes alternate: this one is refused with -ENOSPC and eof becomes
	// EOF_EOD_1, the next is attempted, and when it succeeds the end of this function puts
	// EOF_EOM_OK back.
	if (sps->eof == EOF_EOM_OK) {
		// Refused once: the next write is tried again.
		sps->eof = EOF_EOD_1;
		retval = -ENOSPC;
		goto out;
	}
	if (sps->eof == EOF_EOM_ERROR) {
		retval = -EIO;
		goto out;
	}

	if (stp->block_size != 0) {
		u8 c;
		if (get_iobuf(c, ubuf) || get_iobuf(c, ubuf + (count - 1))) {
			retval = -EFAULT;
			goto out;
		}
	}

	retval = st_setup_buffering(stp, ubuf.user_addr(), count, 0);
	if (retval)
		goto out;

	{
		u8 cmd[16] = {ST_WRITE_6};
		cmd[1] = stp->block_size != 0;
		sps->rw = ST_WRITING;
		while (count > 0 && !retry_eot) {
			size_t do_count;
			if (buf->dio_active || stp->block_size == 0) {
				do_count = count;
			} else {
				do_count = (size_t)(buf->buffer_blocks * stp->block_size - buf->buffer_bytes);
				if (do_count > count)
					do_count = count;
			}
			if (!buf->dio_active) {
				int err = append_to_buffer(ubuf + (total - count), buf, (int)do_count);
				if (err) {
					retval = err;
					goto out;
				}
			}
			count -= do_count;

			bool async_write = stp->block_size == 0 && !buf->dio_active && stm->async_writes &&
					   sps->eof < EOF_EOM_OK;
			if (stp->block_size != 0 && stm->buffer_writes && !(stp->direct_io_now && st_try_wdio) &&
			    sps->eof < EOF_EOM_OK && buf->buffer_bytes < buf->buffer_size) {
				// The bytes stay in the buffer although the caller is told they are written; a
				// later write, a flush or the close sends them. Near the end of the tape this is
				// not done, so an error reaches the call that caused it.
				stp->dirty = 1;
				// A buffer that is not full waits for more.
				if (!async_write && count == 0)
					break;
			}

		retry_write:
			int blks, transfer;
			if (stp->block_size == 0) {
				blks = transfer = (int)do_count;
			} else {
				blks = (buf->dio_active ? (int)do_count : buf->buffer_bytes) / stp->block_size;
				transfer = blks * stp->block_size;
			}
			st_put_count(cmd, blks);
			req = st_exec(req, stp, cmd, transfer, DIR_TO_DEVICE, st_queue_timeout(stp), !async_write);
			if (!req) {
				retval = buf->syscall_result;
				goto out;
			}
			if (async_write && !buf->syscall_result) {
				buf->writing = transfer;
				stp->dirty = buf->writing != buf->buffer_bytes;
				// Kept until st_write_behind_check collects it.
				req = nullptr;
				break;
			}

			if (buf->syscall_result) {
				struct st_cmd_status *cs = &buf->cmdstat;
				if (cs->have_sense && (cs->flags & SENSE_EOM)) {
					int scode = cs->sense_hdr.sense_key;
					long undone;
					if (cs->remainder_valid)
						undone = st_remainder(cs);
					else if (stp->block_size == 0 && scode == VOLUME_OVERFLOW)
						undone = transfer;
					else
						undone = 0;
					if (stp->block_size != 0)
						undone *= stp->block_size;
					// The drive cannot have left more unwritten than it was
					// given, nor less than nothing.
					bool bogus = undone < 0 || undone > transfer;
					// The unwritten tail lies within this call's data, so a short count can tell
					// the caller. Say 64 blocks of 512 were sent, the last 4 from this call: with
					// 2 left, undone is 1024, which fits in a do_count of 2048, and blks becomes
					// 62.
					if (!bogus && undone <= (long)do_count) {
						count += (size_t)undone;
						do_count -= (size_t)undone;
						if (stp->block_size)
							blks = (transfer - (int)undone) / stp->block_size;
						sps->eof = EOF_EOM_OK;
						if (stp->block_size == 0 || undone > 0 || count == 0)
							retval = -ENOSPC;
					} else if (!bogus && !retry_eot && !cs->deferred &&
						   (scode == NO_SENSE || scode == RECOVERED_ERROR)) {
						// Here the tail reaches into bytes an earlier call reported as written.
						// With 10 of 64 blocks left, 5120 exceeds a do_count of 2048, so the 54
						// written blocks are counted, the rest moves to the front of the buffer
						// and is sent one more time.
						st_move_buffer_data(buf, transfer - (int)undone);
						retry_eot = true;
						if (sps->block_number >= 0)
							sps->block_number += (transfer - (int)undone) / stp->block_size;
						sps->eof = EOF_EOM_OK;
						goto retry_write;
					} else {
						count -= do_count;
						blks = 0;
						do_count = 0;
						sps->eof = EOF_EOM_ERROR;
						sps->block_number = -1;
						retval = -EIO;
					}
				} else {
					count += do_count;
					sps->block_number = -1;
					retval = buf->syscall_result;
				}
			}

			if (sps->block_number >= 0) {
				if (stp->block_size == 0)
					sps->block_number += do_count > 0;
				else
					sps->block_number += blks;
			}
			buf->buffer_bytes = 0;
			stp->dirty = 0;
			// An error after partial success turns into a short count; the error itself is
			// returned when nothing was accepted.
			if (retval || retry_eot) {
				if (count < total)
					retval = (ssize_t)(total - count);
				goto out;
			}
		}

		if (sps->eof == EOF_EOD_1)
			sps->eof = EOF_EOM_OK;
		else if (sps->eof != EOF_EOM_OK)
			sps->eof = EOF_NONE;
		retval = (ssize_t)(total - count);
	}

out:
	if (req)
		st_release_request(req);
	st_release_buffering(stp, 0);
	mutex_unlock(&stp->lock);
	return retval;
}

// --- Close ---

int st_flush(struct file *filp, void *)
{
	if (atomic_read(&filp->f_count) > 1)
		return 0;
	struct st_tape *stp = st_of(filp);
	struct st_mode_def *stm = &stp->modes[stp->current_mode];
	struct st_part_status *sps = st_cur_part(stp);
	int result = 0, result2;

	if (sps->rw == ST_WRITING && !stp->position_unknown) {
		result = st_flush_write_buffer(stp);
		// -ENOSPC still means the data is on tape, so the file must get its closing filemark all
		// the same.
		if (result != 0 && result != -ENOSPC)
			goto out;
	}
	if (stp->partitions_ok && (result2 = st_switch_partition(stp)) < 0) {
		if (result == 0)
			result = result2;
		goto out;
	}
	sps = st_cur_part(stp);

	if (sps->rw == ST_WRITING && !stp->position_unknown) {
		u8 cmd[16] = {ST_WRITE_FILEMARKS};
		cmd[4] = (u8)(1 + stp->two_filemarks);
		struct st_request *req = st_exec(nullptr, stp, cmd, 0, DIR_NONE, st_queue_timeout(stp), 1);
		if (!req) {
			if (result == 0)
				result = stp->buffer->syscall_result;
			goto out;
		}
		st_release_request(req);
		if (stp->buffer->syscall_result == 0 || st_eom_clean(&stp->buffer->cmdstat)) {
			if (sps->file_number >= 0)
				sps->file_number++;
			sps->block_number = 0;
			// The second of the two marks is stepped back over, so that a following file
			// overwrites it instead of starting behind a double mark.
			if (stp->two_filemarks)
				(void)st_cross_eof(stp, 0);
			sps->eof = EOF_FM;
		} else {
			printk("<3>%s: Error on write filemark.\n", tape_name(stp));
			if (result == 0)
				result = -EIO;
		}
	} else if (!stp->rewind_on_close) {
		// Without sysv behaviour the tape is left where the caller stopped reading, as far as the
		// drive can step back. With it, closing after a read moves to the start of the next file,
		// by crossing the filemark or, for EOF_FM_HIT, by just counting the one already crossed.
		if (!stm->sysv || sps->rw != ST_READING) {
			if (stp->backspace_ok) {
				result = st_flush_buffer(stp, 0);
			} else if (sps->eof == EOF_FM_HIT) {
				result = st_cross_eof(stp, 0);
				if (result) {
					if (sps->file_number >= 0)
						sps->file_number++;
					sps->block_number = 0;
					sps->eof = EOF_FM;
				} else {
					sps->eof = EOF_NONE;
				}
			}
		} else if ((sps->eof == EOF_NONE && !(result = st_cross_eof(stp, 1))) || sps->eof == EOF_FM_HIT) {
			if (sps->file_number >= 0)
				sps->file_number++;
			sps->block_number = 0;
			sps->eof = EOF_FM;
		}
	}

out:
	// The rewind is tried after failures as well, and an earlier error wins over its result.
	if (stp->rewind_on_close) {
		result2 = st_tape_op(stp, MTOP_REW, 1);
		if (result == 0)
			result = result2;
	}
	return result;
}

}

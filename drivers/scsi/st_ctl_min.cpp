// drivers/scsi/st_ctl_min.cpp: until the tape control requests exist, the
// few tape operations reading, writing, open and close need (spacing,
// filemarks, rewinding, block size and density), and the operation
// request over them. The change that lands st_ioctl.cpp deletes this file.
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/uaccess.h>
#include <orvane/scsi/scsi_device.h>
#include "st_priv.h"

extern "C" {

// Spaces over filemarks (code 1) or blocks (code 0). The count goes out as 24-bit two's
// complement, so -2 is sent as ff ff fe and moves backwards.
static int st_min_space(struct st_tape *stp, u8 code, long count)
{
	u8 cmd[16] = {0x11, code, (u8)(count >> 16), (u8)(count >> 8), (u8)count};
	struct st_request *req = st_exec(nullptr, stp, cmd, 0, DIR_NONE, stp->long_timeout, 1);
	if (!req)
		return stp->buffer->syscall_result;
	st_release_request(req);
	return stp->buffer->syscall_result;
}

// Sends a 4-byte mode header and one 8-byte block descriptor. They are built in b_data, which is
// why the buffer must hold no tape data. The cached density, block size and buffering change only
// after the drive has accepted the command.
static int st_min_mode_select(struct st_tape *stp, int density, int block_size, int buffering)
{
	if (stp->buffer->buffer_bytes || stp->dirty)
		return -EIO;
	// Block size 0 selects variable blocks and is exempt from the limits; a max_block of 0
	// switches the check off.
	if (block_size && stp->max_block > 0 && (block_size < stp->min_block || block_size > stp->max_block))
		return -EINVAL;
	u8 *d = stp->buffer->b_data;
	for (int i = 0; i < 12; i++)
		d[i] = 0;
	d[2] = (u8)(buffering << 4);
	d[3] = 8;
	d[4] = (u8)density;
	// Big-endian, 24 bits: 32768 is stored as 00 80 00.
	d[9] = (u8)(block_size >> 16);
	d[10] = (u8)(block_size >> 8);
	d[11] = (u8)block_size;
	u8 cmd[16] = {0x15, (u8)(stp->page_format & 1 ? 0x10 : 0), 0, 0, 12};
	struct st_request *req = st_exec(nullptr, stp, cmd, 12, DIR_TO_DEVICE, (int)stp->device->queue->rq_timeout, 1);
	if (!req)
		return stp->buffer->syscall_result;
	st_release_request(req);
	if (stp->buffer->syscall_result)
		return -EIO;
	stp->density = (u8)density;
	stp->block_size = block_size;
	stp->drive_buffer = (u8)buffering;
	// Skipped for variable blocks, where the division would be by zero.
	if (block_size)
		stp->buffer->buffer_blocks = stp->buffer->buffer_size / block_size;
	stp->buffer->buffer_bytes = stp->buffer->read_pos = 0;
	return 0;
}

// Runs one operation on a ready tape and brings the current partition's position up to date; -1
// stands for unknown. Buffered data must be dealt with before the call, as st_ioctl does by
// flushing, because spacing starts from where the drive is.
int st_tape_op(struct st_tape *stp, int op, unsigned long arg)
{
	if (stp->ready != ST_READY)
		return stp->ready == ST_NO_TAPE ? -ENOMEDIUM : -EIO;
	struct st_part_status *sps = st_cur_part(stp);
	long count = (long)arg;
	int err;
	switch (op) {
	case MTOP_NOP:
		return 0;
	case MTOP_FSF:
	case MTOP_BSF:
		err = st_min_space(stp, 1, op == MTOP_FSF ? count : -count);
		if (!err && sps->file_number >= 0)
			sps->file_number += op == MTOP_FSF ? count : -count;
		// Spacing forward ends at the start of a file, so the block is 0. Spacing back stops on
		// the near side of a filemark, at the end of a file of unknown length, so the block
		// becomes -1.
		sps->block_number = err || op == MTOP_BSF ? -1 : 0;
		sps->eof = op == MTOP_FSF && !err ? EOF_FM : EOF_NONE;
		return err;
	case MTOP_FSR:
	case MTOP_BSR:
		err = st_min_space(stp, 0, op == MTOP_FSR ? count : -count);
		if (!err && sps->block_number >= 0)
			sps->block_number += op == MTOP_FSR ? count : -count;
		else if (err)
			sps->block_number = -1;
		sps->eof = EOF_NONE;
		return err;
	case MTOP_WEOF: {
		if (stp->write_prot)
			return -EACCES;
		u8 cmd[16] = {0x10, 0, (u8)(count >> 16), (u8)(count >> 8), (u8)count};
		struct st_request *req = st_exec(nullptr, stp, cmd, 0, DIR_NONE, (int)stp->device->queue->rq_timeout, 1);
		if (!req)
			return stp->buffer->syscall_result;
		st_release_request(req);
		err = stp->buffer->syscall_result;
		if (!err && sps->file_number >= 0)
			sps->file_number += count;
		sps->block_number = err ? -1 : 0;
		// Going idle also tells st_ioctl that the written data already has its filemark.
		sps->rw = ST_IDLE;
		sps->eof = EOF_NONE;
		return err;
	}
	case MTOP_REW: {
		u8 cmd[16] = {0x01};
		struct st_request *req = st_exec(nullptr, stp, cmd, 0, DIR_NONE, stp->long_timeout, 1);
		if (!req)
			return stp->buffer->syscall_result;
		st_release_request(req);
		err = stp->buffer->syscall_result;
		// A successful rewind makes the position known again, even if both numbers were -1.
		sps->file_number = sps->block_number = err ? -1 : 0;
		sps->eof = EOF_NONE;
		return err;
	}
	case MTOP_SETBLK:
		// Set before the attempt, so even a failed one stops st_set_mode_densblk from applying the
		// mode's default over the user's choice.
		stp->block_size_changed = 1;
		return st_min_mode_select(stp, stp->density, (int)(arg & 0xffffff), stp->drive_buffer);
	case MTOP_SETDENSITY:
		stp->density_changed = 1;
		return st_min_mode_select(stp, (int)arg, stp->block_size, stp->drive_buffer);
	case MTSETDRVBUFFER:
		return st_min_mode_select(stp, stp->density, stp->block_size, (int)(arg & 7));
	case ST_SET_DENSBLK:
		return st_min_mode_select(stp, (int)(arg >> 24), (int)(arg & 0xffffff), stp->drive_buffer);
	default:
		return -ENOSYS;
	}
}

// Applies the defaults of a mode. A negative default means none, and a value the user has set
// explicitly wins over the default.
int st_set_mode_densblk(struct st_tape *stp, struct st_mode_def *stm)
{
	int density = stp->density, block_size = stp->block_size;
	bool change = false;
	if (!stp->density_changed && stm->default_density >= 0 && stm->default_density != stp->density) {
		density = stm->default_density;
		change = true;
	}
	if (!stp->block_size_changed && stm->default_blksize >= 0 && stm->default_blksize != stp->block_size) {
		block_size = stm->default_blksize;
		change = true;
	}
	if (!change)
		return 0;
	// Both values travel in one argument, so a single mode select sets them together: density 0x13
	// with 32768-byte blocks is 0x13008000.
	if (st_tape_op(stp, ST_SET_DENSBLK, (unsigned long)density << 24 | (unsigned long)block_size)) {
		printk("<4>%s: Can't set default block size to %d bytes and density %x.\n", tape_name(stp),
		       stm->default_blksize, stm->default_density);
		// The failure is passed on only if st_modes_defined is set; otherwise the tape goes on
		// with the drive's present settings.
		if (st_modes_defined)
			return -EINVAL;
	}
	return 0;
}

// Compression, partitions and the door need the control requests' page
// handling: until then the defaults that ask for them cannot be set.
int st_compression_set(struct st_tape *, int)
{
	return -EIO;
}

int st_find_partition(struct st_tape *)
{
	return 0;
}

int st_switch_partition(struct st_tape *stp)
{
	return stp->partition == stp->new_partition ? 0 : -EIO;
}

// Records the outcome in door_locked, with a failed command kept apart from both locked and
// unlocked.
int st_door_lock(struct st_tape *stp, int do_lock)
{
	u8 cmd[16] = {0x1e, 0, 0, 0, (u8)(do_lock ? 1 : 0)};
	struct st_request *req = st_exec(nullptr, stp, cmd, 0, DIR_NONE, (int)stp->device->queue->rq_timeout, 1);
	if (!req)
		return stp->buffer->syscall_result;
	st_release_request(req);
	int err = stp->buffer->syscall_result;
	stp->door_locked = err ? ST_LOCK_FAILS : do_lock ? ST_LOCKED_EXPLICIT : ST_UNLOCKED;
	return err;
}

// Accepts only MTREQ_OP. The buffer is flushed before the operation, and the tape lock is held
// across both so that no other request moves the tape in between.
long st_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct st_tape *stp = st_of(filp);
	if (cmd != MTREQ_OP)
		return -ENOTTY;
	struct mtop op;
	if (copy_from_user(&op, (const void __user *)arg, sizeof(op)))
		return -EFAULT;
	if (mutex_lock_interruptible(&stp->lock))
		return -ERESTARTSYS;
	int err = st_flush_buffer(stp, op.op == MTOP_REW || op.op == MTOP_FSF || op.op == MTOP_BSF);
	if (!err) {
		// Data just written is closed with a filemark before the tape moves back over it.
		if (st_cur_part(stp)->rw == ST_WRITING && (op.op == MTOP_REW || op.op == MTOP_BSF))
			err = st_tape_op(stp, MTOP_WEOF, 1);
		st_cur_part(stp)->rw = ST_IDLE;
		if (!err)
			err = st_tape_op(stp, op.op, (unsigned long)op.count);
	}
	mutex_unlock(&stp->lock);
	return err;
}

}

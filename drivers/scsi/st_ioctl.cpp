// drivers/scsi/st_ioctl.cpp: the tape nodes' control requests: the
// operation request, status, position, and the SCSI requests passed on to
// the mid-layer and the block layer.
#include "st_priv.h"
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/blkdev.h>
#include <orvane/capability.h>
#include <orvane/uaccess.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/scsi_ioctl.h>
#include <orvane/abi/sg.h>
#include <orvane/abi/cdrom.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_ioctl.h>

namespace {

constexpr unsigned MT_REQ_TYPE = 'm';

// This processor's request encoding: direction in bits 31-29, the size
// in bits 28-16, then type and number.
inline unsigned req_type(unsigned cmd) { return (cmd >> 8) & 0xff; }
inline unsigned req_nr(unsigned cmd) { return cmd & 0xff; }
inline unsigned req_size(unsigned cmd) { return (cmd >> 16) & 0x1fff; }

// Compares type and number only, so a request with the wrong structure size is still recognised
// here and can be refused with -EINVAL.
inline bool is_mt_req(unsigned cmd, unsigned want) { return req_type(cmd) == MT_REQ_TYPE && req_nr(cmd) == req_nr(want); }

// Sets of operation codes (all below 64) as bit masks.
template <typename... Ops> constexpr u64 ops(Ops... o) { return ((1ull << o) | ...); }
// The operation code comes straight from the user; the range check keeps the shift defined for
// negative or large values.
inline bool op_in(int op, u64 set) { return op >= 0 && op < 64 && ((set >> op) & 1); }

// Carries out a tape operation with the tape lock held by st_ioctl. It first squares the drive's
// position with what the user has seen, flushes the buffer and closes written data, and only then
// acts. The operations needing special care are handled here and the rest go to st_tape_op.
int mtop_request(struct st_tape *stp, struct file *filp, unsigned cmd, void __user *p)
{
	if (req_size(cmd) != sizeof(struct mtop))
		return -EINVAL;
	struct mtop mtc;
	if (copy_from_user(&mtc, p, sizeof(mtc)))
		return -EFAULT;
	int op = mtc.op;
	int count = mtc.count;
	if (op == MTSETDRVBUFFER && !capable(CAP_SYS_ADMIN)) {
		printk(KERN_WARNING "%s: MTSETDRVBUFFER only allowed for root.\n", tape_name(stp));
		return -EPERM;
	}
	// MTSETDRVBUFFER serves two purposes: code bits in the count make it an option request. That
	// form is let through for an undefined mode, so options can be set there too.
	bool option_code = op == MTSETDRVBUFFER && ((u32)count & MTOPT_CODE_MASK);
	if (!stp->modes[stp->current_mode].defined && !option_code)
		return -ENXIO;

	int err;
	if (!stp->position_unknown) {
		struct st_part_status *sps = st_cur_part(stp);
		// The drive is one filemark ahead of the user here, so the count is adjusted: MTOP_FSF 1
		// becomes 0, and MTOP_BSF 1 becomes 2.
		if (sps->eof == EOF_FM_HIT && op_in(op, ops(MTOP_FSF, MTOP_FSFM, MTOP_EOM, MTOP_BSF, MTOP_BSFM))) {
			// The drive is past the filemark a read met: count it here,
			// and only here (the flush below would count it again).
			if (op == MTOP_BSF || op == MTOP_BSFM)
				count++;
			else
				count--;
			if (sps->file_number >= 0)
				sps->file_number++;
			sps->block_number = 0;
			sps->eof = EOF_NONE;
		}
		bool seek_next = op_in(op, ops(MTOP_REW, MTOP_OFFL, MTOP_RETEN, MTOP_EOM, MTOP_LOCK, MTOP_LOAD, MTOP_FSF,
					    MTOP_FSFM, MTOP_BSF, MTOP_BSFM, MTOP_COMPRESSION)) ||
				 (op == MTOP_SEEK && (!stp->partitions_ok || stp->new_partition != stp->partition));
		err = st_flush_buffer(stp, seek_next);
		if (err < 0)
			return err;
		sps = st_cur_part(stp);
		if (sps->rw == ST_WRITING && op_in(op, ops(MTOP_REW, MTOP_OFFL, MTOP_SEEK, MTOP_BSF, MTOP_BSFM))) {
			err = st_tape_op(stp, MTOP_WEOF, 1);
			if (err < 0)
				return err;
			// The filemark just written must be crossed as well, so MTOP_BSF 1 becomes 2.
			if (op == MTOP_BSF || op == MTOP_BSFM)
				count++;
			sps->rw = ST_IDLE;
		}
	} else {
		// After a reset only operations that find a known position again.
		if (!op_in(op, ops(MTOP_REW, MTOP_OFFL, MTOP_RETEN, MTOP_ERASE, MTOP_SEEK, MTOP_EOM)))
			return -EIO;
		st_reset_state(stp);
		// Left set, it would make st_check_result mark the position unknown again at the next
		// failed command.
		stp->device->saw_reset = 0;
	}

	// Operations outside this set end the current reading or writing. Those in it keep rw, so data
	// written earlier still gets its filemark when the tape is later rewound.
	if (!op_in(op, ops(MTOP_NOP, MTOP_SETBLK, MTOP_SETDENSITY, MTOP_WSM, MTSETDRVBUFFER, MTOP_SETPART)))
		st_cur_part(stp)->rw = ST_IDLE;
	// A locked door can keep the drive from ejecting. A failed unlock is ignored, and the unload
	// itself then decides the result.
	if (op == MTOP_OFFL && stp->door_locked != ST_UNLOCKED)
		(void)st_door_lock(stp, 0);

	if (option_code)
		return st_options_set(stp, (long)(u32)count);
	switch (op) {
	case MTOP_SETPART:
		if (!stp->partitions_ok || count < 0 || count >= ST_NBR_PARTITIONS)
			return -EINVAL;
		// The drive is asked again only if the wanted partition lies beyond the known count, as it
		// does after MTOP_MKPART has set that count to 1.
		if (count >= stp->partition_count) {
			stp->partition_count = st_nbr_partitions(stp);
			if (stp->partition_count < 0)
				return -EIO;
		}
		if (count >= stp->partition_count)
			return -EINVAL;
		// Only noted here; the tape moves at the next seek or st_switch_partition.
		stp->new_partition = count;
		return 0;
	case MTOP_MKPART:
		if (!stp->partitions_ok)
			return -EINVAL;
		err = st_tape_op(stp, MTOP_REW, 0);
		if (err < 0)
			return err;
		err = st_partition_tape(stp, count);
		if (err < 0)
			return err;
		// Nothing remembered about the old partitions holds any more, and the tape now stands at
		// the start of partition 0.
		for (auto &ps : stp->ps) {
			ps.rw = ST_IDLE;
			ps.at_setmark = 0;
			ps.last_block_valid = 0;
		}
		stp->partition = stp->new_partition = 0;
		stp->partition_count = 1;
		stp->ps[0].block_number = stp->ps[0].file_number = 0;
		return 0;
	case MTOP_SEEK:
		// The seek carries the wanted partition itself, so it is handled before the
		// st_switch_partition call further down.
		err = st_set_location(stp, (unsigned)count, stp->new_partition, 0);
		if (!stp->partitions_ok)
			stp->ps[0].rw = ST_IDLE;
		return err;
	case MTOP_UNLOAD:
	case MTOP_OFFL:
		return st_load_unload(stp, filp, 0);
	case MTOP_LOAD:
		// A count below 1 is raised to 1, because st_load_unload takes 0 to mean unload.
		return st_load_unload(stp, filp, count < 1 ? 1 : count);
	case MTOP_LOCK:
	case MTOP_UNLOCK:
		return st_door_lock(stp, op == MTOP_LOCK);
	default:
		break;
	}
	if (stp->partitions_ok && stp->ready == ST_READY) {
		err = st_switch_partition(stp);
		if (err < 0)
			return err;
	}
	if (op == MTOP_COMPRESSION)
		return st_compression_set(stp, count & 1);
	// Widened through long so that a negative count keeps its sign when st_tape_op casts it back.
	return st_tape_op(stp, op, (unsigned long)(long)count);
}

int mtget_request(struct st_tape *stp, void __user *p)
{
	struct st_part_status *sps = st_cur_part(stp);
	struct st_mode_def *sm = &stp->modes[stp->current_mode];
	struct mtget st;
	// Clears padding too, so no stale stack bytes are copied out to the user.
	memset(&st, 0, sizeof(st));
	st.drive_type = stp->tape_type;
	st.residual = stp->partition;
	st.dens_blk = (int)((u32)stp->density << MT_DENSITY_SHIFT | ((u32)stp->block_size & MT_BLKSIZE_MASK));
	st.file_number = sps->file_number;
	st.block_number = sps->block_number;
	// Blocks still in the buffer are counted where the user sees them;
	// an unknown block number stays unknown.
	if (stp->block_size && st.block_number >= 0) {
		// With 1024-byte blocks at block 10, 4096 bytes waiting to be written give 14. When
		// reading, 1536 unread bytes give 8: a partly consumed block counts as not yet read.
		int bs = stp->block_size, bytes = stp->buffer->buffer_bytes;
		if (sps->rw == ST_WRITING)
			st.block_number += bytes / bs;
		else if (sps->rw == ST_READING)
			st.block_number -= (bytes + bs - 1) / bs;
	}
	u32 s = 0;
	// Block 0 of file 0 is the beginning of the tape; block 0 of another file lies just after a
	// filemark.
	if (st.block_number == 0)
		s |= st.file_number == 0 ? MTSTAT_BOT : MTSTAT_EOF;
	if (sps->eof == EOF_EOM_OK || sps->eof == EOF_EOM_ERROR)
		s |= MTSTAT_EOT;
	if (sps->at_setmark)
		s |= MTSTAT_SM;
	if (sps->eof > EOF_EOM_ERROR)
		s |= MTSTAT_EOD;
	if (stp->drive_write_protect)
		s |= MTSTAT_WR_PROT;
	if (stp->ready == ST_READY)
		s |= MTSTAT_ONLINE;
	if (stp->density == 1)
		s |= MTSTAT_D_800;
	else if (stp->density == 2)
		s |= MTSTAT_D_1600;
	else if (stp->density == 3)
		s |= MTSTAT_D_6250;
	if (stp->ready == ST_NO_TAPE)
		s |= MTSTAT_DR_OPEN;
	if (sm->async_writes || (sm->buffer_writes && stp->block_size) || stp->drive_buffer)
		s |= MTSTAT_IM_REP_EN;
	if (stp->cleaning_needed)
		s |= MTSTAT_CLN;
	st.status = (int)s;
	st.error_reg = stp->recovered_reported;
	if (copy_to_user(p, &st, sizeof(st)))
		return -EFAULT;
	// Reset only after a successful copy, so a bad user address doesn't lose the count of
	// recovered errors.
	stp->recovered_reported = 0;
	return 0;
}

int mtpos_request(struct st_tape *stp, void __user *p)
{
	unsigned block;
	int partition;
	int err = st_get_location(stp, &block, &partition, 0);
	if (err < 0)
		return err;
	struct mtpos pos = {.block = block};
	return copy_to_user(p, &pos, sizeof(pos)) ? -EFAULT : 0;
}

// The requests the tape does not know itself, without the tape lock.
long pass_through(struct st_tape *stp, struct file *filp, unsigned cmd, void __user *p)
{
	struct scsi_device *sdev = stp->device;
	if (cmd == SCSI_REQ_GET_IDLUN || cmd == SCSI_REQ_GET_BUS_NUMBER)
		return scsi_ioctl(sdev, (int)cmd, p);
	// These requests can carry arbitrary commands to the device, so they need the raw I/O
	// capability.
	if ((cmd == SG_IO || cmd == SCSI_REQ_SEND_COMMAND || cmd == CDROM_SEND_PACKET) && !capable(CAP_SYS_RAWIO))
		return -EPERM;
	// The block layer is asked first; -ENOTTY means it doesn't know the request, and the mid-layer
	// gets its turn.
	int err = scsi_cmd_ioctl(stp->disk->queue, stp->disk, filp->f_mode, cmd, p);
	if (err != -ENOTTY)
		return err;
	err = scsi_ioctl(sdev, (int)cmd, p);
	if (!err && cmd == SCSI_REQ_STOP_UNIT) {
		// The tape is gone from under the driver's feet.
		mutex_lock(&stp->lock);
		// With the tape stopped there is nothing left to rewind when the node is closed.
		stp->rewind_on_close = 0;
		stp->ready = ST_NO_TAPE;
		mutex_unlock(&stp->lock);
	}
	return err;
}

} // namespace

// Entry point for control requests on a tape node. Tape operations go to mtop_request before the
// mode check and the general flush, because it does both in its own way. Status and position
// follow a flush and a pending partition switch, and what remains goes to pass_through.
extern "C" long st_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct st_tape *stp = st_of(filp);
	void __user *p = (void __user *)arg;
	if (mutex_lock_interruptible(&stp->lock))
		return -ERESTARTSYS;

	long ret = scsi_nonblockable_ioctl(stp->device, (int)cmd, p, (filp->f_flags & O_NONBLOCK) ? 1 : 0);
	// -ENODEV from the call above means the request was not one it handles, so processing goes on.
	// Other results are final, and so is a device that error handling has left offline.
	if (!scsi_block_when_processing_errors(stp->device) || ret != -ENODEV) {
		mutex_unlock(&stp->lock);
		return ret;
	}

	if (is_mt_req(cmd, MTREQ_OP)) {
		ret = mtop_request(stp, filp, cmd, p);
		mutex_unlock(&stp->lock);
		return ret;
	}
	if (!stp->modes[stp->current_mode].defined) {
		mutex_unlock(&stp->lock);
		return -ENXIO;
	}
	ret = st_flush_buffer(stp, 0);
	if (!ret && stp->partitions_ok)
		ret = st_switch_partition(stp);
	if (ret < 0) {
		mutex_unlock(&stp->lock);
		return ret;
	}
	if (is_mt_req(cmd, MTREQ_GET) || is_mt_req(cmd, MTREQ_POS)) {
		bool get = is_mt_req(cmd, MTREQ_GET);
		if (req_size(cmd) != req_size(get ? MTREQ_GET : MTREQ_POS))
			ret = -EINVAL;
		else
			ret = get ? mtget_request(stp, p) : mtpos_request(stp, p);
		mutex_unlock(&stp->lock);
		return ret;
	}
	// Must be dropped first: pass_through takes the same lock after a stop request and would
	// deadlock.
	mutex_unlock(&stp->lock);
	return pass_through(stp, filp, cmd, p);
}

// Load code 0 unloads and other codes load; 10003 asks a loader for medium 3. A failure leaves the
// position unknown, while a successful unload marks the drive as having no tape.
extern "C" int st_load_unload(struct st_tape *stp, struct file *filp, int load_code)
{
	if (!load_code && stp->ready != ST_READY)
		return stp->ready == ST_NO_TAPE ? -ENOMEDIUM : -EIO;
	u8 cmd[16];
	memset(cmd, 0, sizeof(cmd));
	cmd[0] = 0x1b; // START STOP UNIT
	cmd[4] = load_code ? 1 : 0;
	// A loader's medium identifier rides in byte 3.
	if (load_code >= 10001 && load_code <= 10006)
		cmd[3] = (u8)(load_code - 10000);
	int timeout = stp->long_timeout;
	// With the immediate bit the drive answers before the tape has finished moving, so the
	// ordinary queue timeout is enough.
	if (stp->immediate) {
		cmd[1] = 1;
		timeout = (int)stp->device->queue->rq_timeout;
	}
	struct st_request *req = st_exec(nullptr, stp, cmd, 0, DIR_NONE, timeout, 1);
	if (!req)
		return stp->buffer->syscall_result;
	int ret = stp->buffer->syscall_result;
	st_release_request(req);
	if (ret) {
		struct st_part_status *sps = st_cur_part(stp);
		sps->file_number = sps->block_number = -1;
		return ret;
	}
	if (!load_code) {
		stp->rewind_on_close = 0;
		stp->ready = ST_NO_TAPE;
		return 0;
	}
	// An earlier unload cleared this flag, so the node's own rewind setting is put back for the
	// new tape.
	stp->rewind_on_close = stp->rewind_device;
	ret = st_check_tape(stp, filp);
	return ret > 0 ? 0 : ret;
}

extern "C" int st_door_lock(struct st_tape *stp, int do_lock)
{
	int ret = scsi_ioctl(stp->device, do_lock ? SCSI_REQ_DOOR_LOCK : SCSI_REQ_DOOR_UNLOCK, nullptr);
	// A failure is recorded as its own state, not as unlocked, so MTOP_OFFL will still try to
	// unlock the door.
	if (!ret)
		stp->door_locked = do_lock ? ST_LOCKED_EXPLICIT : ST_UNLOCKED;
	else
		stp->door_locked = ST_LOCK_FAILS;
	return ret;
}

// Forgets everything known about the position after a reset. File and block numbers stay at -1
// until an operation such as a rewind establishes them again.
extern "C" void st_reset_state(struct st_tape *stp)
{
	stp->position_unknown = 0;
	for (auto &ps : stp->ps) {
		ps.rw = ST_IDLE;
		ps.eof = EOF_NONE;
		ps.at_setmark = 0;
		ps.last_block_valid = 0;
		ps.block_number = -1;
		ps.file_number = -1;
	}
	if (stp->partitions_ok) {
		// The drive is asked which partition it is in, with 0 assumed on failure. Setting
		// new_partition to match drops a switch that was still pending.
		int p = st_find_partition(stp);
		stp->partition = p < 0 ? 0 : p;
		stp->new_partition = stp->partition;
	}
}

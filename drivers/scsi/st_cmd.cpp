// drivers/scsi/st_cmd.cpp: running one command on the tape drive as a
// pass-through request, and judging how it ended.
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/scsi/scsi_dbg.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_eh.h>
#include "st_priv.h"

extern "C" {

// Command length by opcode group.
static const u8 st_cdb_length[8] = {6, 10, 10, 12, 16, 12, 10, 10};

// Frees only the request itself; the block request and its mapping are dropped in st_exec_done.
// Call it only once the command has ended, because the block layer reaches req through end_io_data
// and writes sense data into it.
void st_release_request(struct st_request *req)
{
	kfree(req);
}

// Runs when the block layer finishes a command. It copies the outcome to the request and to the
// buffer's cmdstat, gives back the block request and wakes the waiter. Reading the sense data is
// left to st_check_result, which the waiter calls.
void st_exec_done(struct request *rq, int)
{
	auto *req = (struct st_request *)rq->end_io_data;
	struct st_tape *stp = req->stp;
	struct st_cmd_status *cmdstat = &stp->buffer->cmdstat;
	cmdstat->result_word = req->result = rq->errors;
	cmdstat->residual = (int)rq->resid_len;
	// Fetched early because req must not be touched after complete(): the woken side may free it
	// straight away.
	struct completion *waiting = req->waiting;
	rq->end_io_data = nullptr;
	// Undone before the waiter runs: it may free the pages at once.
	(void)blk_rq_unmap_user(req->bio);
	req->bio = nullptr;
	__blk_put_request(rq->q, rq);
	if (waiting)
		complete(waiting);
}

// Queues the command at the head of the device's queue: 0, or -EBUSY when
// no block request could be had or mapped.
static int st_submit(struct st_request *req, int direction, int bytes, int timeout, struct rq_map_data *map)
{
	struct st_tape *stp = req->stp;
	struct blkdev_queue *q = stp->device->queue;
	if (!q)
		return -EBUSY;
	struct request *rq = blk_get_request(q, direction == DIR_TO_DEVICE, GFP_KERNEL);
	if (!rq)
		return -EBUSY;
	rq->cmd_type = REQ_TYPE_BLOCK_PC;
	rq->cmd_flags |= REQ_QUIET;
	if (bytes) {
		// The pages of the map are used as they are: nothing is copied.
		if (blk_rq_map_user(q, rq, map, nullptr, (unsigned long)bytes, GFP_KERNEL)) {
			// The completion callback will never run for this request, so it has to be put back
			// here.
			blk_put_request(rq);
			return -EBUSY;
		}
	}
	// Kept for st_exec_done, which must unmap from the first bio; rq->bio may have moved on by
	// then.
	req->bio = rq->bio;
	// The top three bits of the opcode pick the length: 0x1b gives group 0 and 6 bytes, 0x2b gives
	// group 1 and 10 bytes.
	rq->cmd_len = st_cdb_length[(req->cmd[0] >> 5) & 7];
	memset(rq->cmd, 0, BLK_MAX_CDB);
	memcpy(rq->cmd, req->cmd, rq->cmd_len);
	// The sense data lands directly in req, so req has to outlive the command.
	rq->sense = req->sense;
	rq->sense_len = 0;
	rq->timeout = (u32)timeout;
	// A repeated command could move or write the tape a second time, so none is asked for.
	rq->retries = 0;
	rq->end_io_data = req;
	blk_execute_rq_nowait(q, nullptr, rq, 1, st_exec_done);
	return 0;
}

// Returns null only when there is no request to hand back, with the reason in syscall_result.
// Otherwise the caller owns the returned request, even if submitting failed, and must check
// syscall_result before relying on the command. Without do_wait it returns while the command runs,
// and st_write_behind_check collects the outcome through last_request.
struct st_request *st_exec(struct st_request *req, struct st_tape *stp, const u8 *cmd, int bytes, int direction,
			   int timeout, int do_wait)
{
	struct st_buffer *buf = stp->buffer;
	if (!do_wait && buf->last_request) {
		printk("<3>%s: Async command already active.\n", tape_name(stp));
		buf->syscall_result = signal_pending(current) ? -EINTR : -EBUSY;
		return nullptr;
	}
	if (!req) {
		req = (struct st_request *)kzalloc(sizeof(struct st_request), GFP_KERNEL);
		if (!req) {
			buf->syscall_result = signal_pending(current) ? -EINTR : -EBUSY;
			return nullptr;
		}
		req->stp = stp;
	}
	if (!do_wait)
		buf->last_request = req;

	// The block layer walks this copy: the buffer's own stays as set up.
	struct rq_map_data map = {};
	map.null_mapped = 1;
	if (buf->dio_active) {
		map.pages = buf->mapped_pages;
		map.page_order = 0;
		map.nr_entries = buf->sg_segs;
		map.offset = buf->map_data.offset;
	} else {
		map.pages = buf->reserved_pages;
		map.page_order = buf->reserved_page_order;
		long group = (long)(PAGE_SIZE << buf->reserved_page_order);
		// Rounds up to whole page groups: with 4096-byte pages and order 2 a group is 16384 bytes,
		// so 40000 bytes need 3 groups. The cap keeps the map within the segments the buffer has.
		long need = ((long)bytes + group - 1) / group;
		map.nr_entries = (int)(need < buf->fixed_segments ? need : buf->fixed_segments);
		map.offset = 0;
	}
	buf->map_data = map;

	memcpy(req->cmd, cmd, sizeof(req->cmd));
	memset(req->sense, 0, sizeof(req->sense));
	req->result = 0;
	buf->cmdstat.have_sense = 0;
	buf->syscall_result = 0;

	// An asynchronous command waits on a completion of its own, since the tape's shared one is
	// initialised again by each waited command.
	struct completion *waiting = do_wait ? &stp->wait : &req->async_done;
	init_completion(waiting);
	req->waiting = waiting;
	if (bytes < 0 || st_submit(req, direction, bytes, timeout, &map)) {
		buf->syscall_result = -EBUSY;
		// Nothing was queued, so no completion will come; an asynchronous request left here would
		// make st_write_behind_check wait forever.
		buf->last_request = nullptr;
		return req;
	}
	if (do_wait) {
		wait_for_completion(waiting);
		req->waiting = nullptr;
		buf->syscall_result = st_check_result(stp, req);
	}
	return req;
}

// Bit 7 is not part of the response code, so 0xf0 counts as fixed format just as 0x70 does.
static inline bool st_is_fixed_sense(u8 code)
{
	return (code & 0x7f) == 0x70 || (code & 0x7f) == 0x71;
}

// Turns a finished command into 0 or -EIO and leaves the decoded sense in cmdstat for callers that
// need the cause. A clean result returns at once, without touching cmdstat.
int st_check_result(struct st_tape *stp, struct st_request *req)
{
	int result = req->result;
	if (!result)
		return 0;
	struct st_cmd_status *cmdstat = &stp->buffer->cmdstat;
	const u8 *sense = req->sense;

	cmdstat->have_sense = (u8)scsi_normalize_sense(sense, ST_SENSE_BYTES, &cmdstat->sense_hdr);
	cmdstat->flags = 0;
	int scode = 0;
	if (cmdstat->have_sense) {
		scode = cmdstat->sense_hdr.sense_key;
		cmdstat->deferred = 0;
		cmdstat->remainder = 0;
		cmdstat->remainder_valid = (u8)scsi_get_sense_info_fld(sense, ST_SENSE_BYTES, &cmdstat->remainder);
		// 0x70 and 0x71 are fixed format, 0x72 and 0x73 descriptor format. The odd code of each
		// pair reports a deferred error, one that belongs to an earlier command.
		switch (sense[0] & 0x7f) {
		case 0x71:
			cmdstat->deferred = 1;
			[[fallthrough]];
		case 0x70:
			cmdstat->fixed_format = 1;
			// Keeps the filemark, end-of-medium and incorrect-length bits and drops the sense key:
			// 0x4d becomes 0x40.
			cmdstat->flags = sense[2] & 0xe0;
			break;
		case 0x73:
			cmdstat->deferred = 1;
			[[fallthrough]];
		case 0x72: {
			cmdstat->fixed_format = 0;
			const u8 *d = scsi_sense_desc_find(sense, ST_SENSE_BYTES, 4);
			// The flags byte must lie inside the sense bytes.
			cmdstat->flags = d && d + 4 <= sense + ST_SENSE_BYTES ? d[3] & 0xe0 : 0;
			break;
		}
		}
	}

	if (!cmdstat->have_sense) {
		printk("<4>%s: Error %x (driver bt 0x%x, host bt 0x%x).\n", tape_name(stp), result, driver_byte(result),
		       host_byte(result));
	} else if (scode != NO_SENSE && scode != RECOVERED_ERROR && scode != BLANK_CHECK && scode != VOLUME_OVERFLOW &&
		   req->cmd[0] != 0x1a && req->cmd[0] != 0x00) {
		__scsi_print_sense(tape_name(stp), sense, ST_SENSE_BYTES);
	}

	// Positions past the sense bytes are never looked at.
	if (cmdstat->have_sense && cmdstat->fixed_format && st_is_fixed_sense(sense[0]) && stp->clean_mode >= 18 &&
	    stp->clean_mode < ST_SENSE_BYTES) {
		u8 v = sense[stp->clean_mode] & stp->clean_sense_mask;
		// A nonzero clean_sense_value must match exactly after masking; with zero, one masked bit
		// being set is enough.
		if (stp->clean_sense_value ? v == stp->clean_sense_value : v != 0)
			stp->cleaning_needed = 1;
	}
	if (cmdstat->have_sense && cmdstat->sense_hdr.asc == 0 && cmdstat->sense_hdr.ascq == 0x17)
		stp->cleaning_needed = 1;

	// ORed in, so a position already unknown stays unknown until st_reset_state clears it.
	stp->position_unknown |= stp->device->saw_reset;

	if (cmdstat->have_sense && scode == RECOVERED_ERROR) {
		stp->recovered_total++;
		stp->recovered_reported++;
		// A recovered error counts as success only without flags; a filemark or end of medium must
		// still reach the caller.
		if (cmdstat->flags == 0)
			return 0;
	}
	return -EIO;
}

// Settles an asynchronous write: waits for it, judges it, then takes its bytes out of the buffer
// count and advances the block number. Returns 0, -ENOSPC or -EIO, and 0 at once if no write is
// under way.
int st_write_behind_check(struct st_tape *stp)
{
	struct st_buffer *buf = stp->buffer;
	if (!buf->writing)
		return 0;
	struct st_request *req = buf->last_request;
	buf->last_request = nullptr;
	int retval = 0;
	if (req) {
		wait_for_completion(&req->async_done);
		req->waiting = nullptr;
		buf->syscall_result = st_check_result(stp, req);
		st_release_request(req);
	}
	buf->buffer_bytes -= buf->writing;
	if (buf->buffer_bytes < 0)
		buf->buffer_bytes = 0;
	struct st_part_status *sps = st_cur_part(stp);
	// In variable block mode one write is one block. In fixed mode 65536 bytes with 32768-byte
	// blocks add 2. An unknown number (-1) is left alone.
	if (sps->block_number >= 0) {
		if (stp->block_size == 0)
			sps->block_number++;
		else
			sps->block_number += buf->writing / stp->block_size;
	}
	struct st_cmd_status *cmdstat = &buf->cmdstat;
	if (buf->syscall_result) {
		retval = -EIO;
		int scode = cmdstat->sense_hdr.sense_key;
		// End of medium with nothing left over means the data did reach the tape, so the position
		// stays valid and the caller is told -ENOSPC. Other failures leave the block number
		// unknown.
		if (cmdstat->have_sense && !cmdstat->deferred && (cmdstat->flags & SENSE_EOM) &&
		    (scode == NO_SENSE || scode == RECOVERED_ERROR) &&
		    (!cmdstat->remainder_valid || cmdstat->remainder == 0))
			retval = -ENOSPC;
		if (retval == -EIO)
			sps->block_number = -1;
	}
	buf->writing = 0;
	return retval;
}

}

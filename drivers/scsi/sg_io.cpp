// SCSI generic driver: the request road. Writes (old and version-3
// headers) become pass-through requests on the device's queue; the
// completion marks them for read, SG_IO or an orphan's clean-up.
#include "sg_priv.h"
#include <orvane/blkdev.h>
#include <orvane/bio.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/io_buf.h>
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/poll.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/jiffies.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_dbg.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/poll.h>

// Carries SCSI commands from a write or an SG_IO call to the device's queue and brings the results
// back. Old headers are translated into version-3 form, so both kinds pass through
// sg_common_write, which builds the block request with sg_start_req and submits it. Completion
// arrives in sg_rq_end_io, which marks the request done under rq_list_lock and wakes sleepers. A
// taker then marks it taken, copies the reply out and releases it through sg_finish_rem_req. A
// submitted request holds a reference on its file record, so the record stays until completion.
static constexpr int SG_OLD_HDR = (int)sizeof(struct sg_old_header);
static constexpr int SG_V3_HDR = (int)sizeof(struct sg_v3_header);

// Command lengths by opcode group (bits 7-5).
static constexpr u8 sg_group_cdb_len[8] = {6, 10, 10, 12, 16, 12, 10, 10};

static const char *sg_name(struct Sg_device *sdp) { return sdp->disk ? sdp->disk->disk_name : "sg"; }

static inline void __user *sg_uptr(u32 addr) { return (void __user *)(unsigned long)addr; }

// Sleeps on the file's read queue until done() holds or the device is
// detached; -ERESTARTSYS on a signal.
template <typename Cond>
static int sg_wait_read(struct sg_file *sfp, Cond done)
{
	int ret = 0;
	DEFINE_WAIT(wait);
	for (;;) {
		// The task queues itself before testing done(), so a completion between the test and
		// schedule() still wakes it. A detach also ends the wait with 0, so callers must check for
		// it themselves.
		prepare_to_wait(&sfp->read_waitq, &wait, TASK_INTERRUPTIBLE);
		if (done() || sfp->parent->detached)
			break;
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		schedule();
	}
	finish_wait(&sfp->read_waitq, &wait);
	return ret;
}

// The last program warned about guessing the direction of a write.
static char sg_warned_comm[16];

extern "C" {

ssize_t sg_write(struct file *filp, const_io_buf ibuf, size_t count, loff_t *ppos)
{
	(void)ppos;
	auto *sfp = (struct sg_file *)filp->private_data;
	struct Sg_device *sdp = sfp ? sfp->parent : nullptr;
	if (!sdp)
		return -ENXIO;
	sg_trace(4, "sg_write: %s, count=%d\n", sg_name(sdp), (int)count);
	if (sdp->detached)
		return -ENODEV;
	bool blocking = !(filp->f_flags & O_NONBLOCK);
	if (blocking && !scsi_block_when_processing_errors(sdp->device))
		return -ENXIO;
	// Requests carry user addresses: a kernel buffer has none to give.
	const char __user *buf = ibuf.user_addr();
	if (!buf || !access_ok(buf, count))
		return -EFAULT;
	if (count < (size_t)SG_OLD_HDR)
		return -EIO;
	struct sg_old_header old_hdr;
	if (copy_from_user(&old_hdr, buf, SG_OLD_HDR))
		return -EFAULT;
	// A negative reply_len marks a version-3 header. With io_owned 0 its reply is left for read to
	// collect.
	if (old_hdr.reply_len < 0)
		return sg_new_write(sfp, filp, buf, count, blocking, 0, 0, nullptr);
	if (count < (size_t)(SG_OLD_HDR + 6))
		return -EIO;

	struct sg_req *srp = sg_req_alloc(sfp);
	if (!srp) {
		sg_trace(2, "sg_write: queue full\n");
		return -EDOM;
	}
	u8 opcode;
	if (copy_from_user(&opcode, buf + SG_OLD_HDR, 1)) {
		sg_req_free(sfp, srp);
		return -EFAULT;
	}
	int cmd_size;
	// A length set for the next command serves once, and is cleared before the check so that a bad
	// one does not spoil later writes. Otherwise the opcode's top three bits choose: 0x12 gives
	// group 0 and 6 bytes, 0x28 group 1 and 10 bytes.
	if (sfp->next_cdb_len > 0) {
		cmd_size = sfp->next_cdb_len;
		sfp->next_cdb_len = 0;
		if (cmd_size > SG_MAX_CDB_LEN) {
			sg_trace(2, "sg_write: command length too long\n");
			sg_req_free(sfp, srp);
			return -EIO;
		}
	} else {
		cmd_size = sg_group_cdb_len[opcode >> 5];
		if (opcode >= 0xc0 && (old_hdr.flags & SG_OLD_FORCE_12_BYTE))
			cmd_size = 12;
	}
	// Writing H for SG_OLD_HDR, a 6-byte command with count H+6 and reply_len H+96 ends with
	// input_size 0 and mxsize 96: a 96-byte read from the device. The same count with a 10-byte
	// command gives -4 and so -EIO.
	long input_size = (long)count - cmd_size;
	long mxsize = input_size > old_hdr.reply_len ? input_size : old_hdr.reply_len;
	mxsize -= SG_OLD_HDR;
	input_size -= SG_OLD_HDR;
	if (input_size < 0) {
		sg_req_free(sfp, srp);
		return -EIO;
	}

	struct sg_v3_header *hp = &srp->header;
	// The zero tag records that this header is a translation; sg_read picks the reply form by it.
	hp->interface_tag = 0;
	hp->cdb_len = (u8)cmd_size;
	hp->vector_count = 0;
	hp->sense_max = 0;
	if (input_size > 0)
		hp->data_direction = old_hdr.reply_len > SG_OLD_HDR ? SG_DIR_TO_FROM_DEV : SG_DIR_TO_DEV;
	else
		hp->data_direction = mxsize > 0 ? SG_DIR_FROM_DEV : SG_DIR_NONE;
	hp->dxfer_len = (u32)(mxsize > 0 ? mxsize : 0);
	// Only pure write data has its user address passed on. Otherwise the data stays in kernel
	// pages until sg_read copies it out.
	hp->data_ptr = hp->data_direction == SG_DIR_TO_DEV ? (u32)(unsigned long)(buf + SG_OLD_HDR + cmd_size) : 0;
	hp->sense_ptr = 0;
	// The old reply reads reply_len back from here; bit 0 of the input
	// size doubles as the direct-I/O request.
	hp->timeout = (u32)old_hdr.reply_len;
	hp->flags = (u32)input_size;
	hp->pack_id = old_hdr.pack_id;
	hp->user_ptr = 0;

	u8 cmnd[SG_MAX_CDB_LEN];
	if (copy_from_user(cmnd, buf + SG_OLD_HDR, (unsigned long)cmd_size)) {
		sg_req_free(sfp, srp);
		return -EFAULT;
	}
	if (hp->data_direction == SG_DIR_TO_FROM_DEV) {
		// The name is remembered only once a message has been printed, so a warning held back by
		// the rate limit can still appear on a later write.
		if (strncmp(sg_warned_comm, current->comm, sizeof(sg_warned_comm)) && printk_ratelimit()) {
			printk("<4>sg_write: data in/out %d/%d bytes for SCSI command 0x%x--guessing data in;\n"
			       "   program %s not setting count and/or reply_len properly\n",
			       old_hdr.reply_len - SG_OLD_HDR, (int)input_size, (unsigned)cmnd[0], current->comm);
			memcpy(sg_warned_comm, current->comm, sizeof(sg_warned_comm));
		}
	}
	// sg_common_write releases srp itself when it fails, so there is no sg_req_free here.
	int k = sg_common_write(sfp, srp, cmnd, sfp->timeout, blocking);
	return k < 0 ? k : (ssize_t)count;
}

// Returns count once the request is submitted, not when it completes. On failure no request is
// left behind and o_srp is not written.
int sg_new_write(struct sg_file *sfp, struct file *file, const char __user *buf, size_t count, int blocking,
		 int read_only, int io_owned, struct sg_req **o_srp)
{
	struct Sg_device *sdp = sfp->parent;
	if (count < (size_t)SG_V3_HDR)
		return -EINVAL;
	if (!access_ok(buf, count))
		return -EFAULT;
	// Stays set even if this write fails. From then on sg_poll reports the file writable below
	// SG_MAX_QUEUE requests, not just when none is listed.
	sfp->cmd_q = 1;
	struct sg_req *srp = sg_req_alloc(sfp);
	if (!srp) {
		sg_trace(2, "sg_new_write: queue full\n");
		return -EDOM;
	}
	{
		u32 flags;
		write_lock_irqsave(&sfp->rq_list_lock, flags);
		// Set before the request can complete, so that a concurrent read or poll passes over a
		// reply meant for SG_IO.
		srp->io_owned = (u8)io_owned;
		write_unlock_irqrestore(&sfp->rq_list_lock, flags);
	}
	struct sg_v3_header *hp = &srp->header;
	if (copy_from_user(hp, buf, SG_V3_HDR)) {
		sg_req_free(sfp, srp);
		return -EFAULT;
	}
	if (hp->interface_tag != SG_INTERFACE_TAG) {
		sg_req_free(sfp, srp);
		return -ENOSYS;
	}
	// Mapped I/O moves its data through the file's reserve, so it must fit there, cannot also be
	// direct, and needs the reserve idle. The claim itself comes later in sg_start_req, which can
	// still answer -EBUSY.
	if (hp->flags & SG_FLAG_MMAP_IO) {
		int err = 0;
		if (hp->dxfer_len > sfp->reserve.bufflen)
			err = -ENOMEM;
		else if (hp->flags & SG_FLAG_DIRECT_IO)
			err = -EINVAL;
		else if (sg_reserve_busy(sfp))
			err = -EBUSY;
		if (err) {
			sg_req_free(sfp, srp);
			return err;
		}
	}
	u32 ticks = msecs_to_jiffies(hp->timeout);
	int timeout = ticks > 0x7fffffffu ? 0x7fffffff : (int)ticks;
	// The upper bound must be checked before the copy, because cmnd holds just SG_MAX_CDB_LEN
	// bytes.
	if (!hp->cdb_ptr || hp->cdb_len < SG_MIN_CDB_LEN || hp->cdb_len > SG_MAX_CDB_LEN) {
		sg_req_free(sfp, srp);
		return -EMSGSIZE;
	}
	u8 cmnd[SG_MAX_CDB_LEN];
	if (copy_from_user(cmnd, sg_uptr(hp->cdb_ptr), hp->cdb_len)) {
		sg_req_free(sfp, srp);
		return -EFAULT;
	}
	// sg_write passes read_only 0 and skips this filter; sg_io_wait sets it for files not opened
	// read-write. Scanners are exempt.
	if (read_only && sdp->device->type != TYPE_SCANNER &&
	    blk_verify_command(cmnd, (file->f_mode & FM_WRITE) ? FMODE_WRITE : 0)) {
		sg_req_free(sfp, srp);
		return -EPERM;
	}
	int k = sg_common_write(sfp, srp, cmnd, timeout, blocking);
	if (k < 0)
		return k;
	if (o_srp)
		*o_srp = srp;
	return (int)count;
}

// Submits without waiting, and blocking has no effect. After a negative result srp has been
// released and must not be touched.
int sg_common_write(struct sg_file *sfp, struct sg_req *srp, u8 *cmnd, int timeout, int blocking)
{
	(void)blocking;
	struct Sg_device *sdp = sfp->parent;
	struct sg_v3_header *hp = &srp->header;
	srp->data.opcode = cmnd[0];
	// A version-3 header arrives whole from the user, so these fields hold the caller's bytes
	// until cleared. sg_rq_end_io leaves the status fields alone when the result is 0, so the
	// zeros set here are what reports success.
	hp->status = 0;
	hp->status_code = 0;
	hp->message_byte = 0;
	hp->host_code = 0;
	hp->driver_code = 0;
	hp->info = 0;
	hp->residual = 0;
	sg_trace(5, "sg_common_write:  scsi opcode=0x%02x, cmd_size=%d\n", (unsigned)cmnd[0], (int)hp->cdb_len);
	int k = sg_start_req(srp, cmnd);
	if (k) {
		sg_trace(2, "sg_common_write: start_req err=%d\n", k);
		sg_finish_rem_req(srp);
		return k;
	}
	if (sdp->detached) {
		sg_finish_rem_req(srp);
		return -ENODEV;
	}
	// Holds the start time while in flight; completion turns it into elapsed time, so 4800 here
	// and 5000 then give 200.
	hp->duration = sg_ms_now();
	srp->rq->timeout = (u32)timeout;
	// The request's own reference: its completion (or an orphan's clean-up)
	// drops it.
	kref_get(&sfp->f_ref);
	// The request may complete before this call returns, so the reference, start time and timeout
	// all have to be set first.
	blk_execute_rq_nowait(sdp->device->queue, sdp->disk, srp->rq, 1, sg_rq_end_io);
	return 0;
}

// The user's vector, copied in and cut to dxfer_len.
static int sg_copy_user_iovec(struct sg_v3_header *hp, struct sg_iovec **out, u32 *total)
{
	// On success the caller frees the returned array; on failure both arrays are already freed.
	int n = hp->vector_count;
	auto *uv = (struct sg_user_iovec *)kmalloc((size_t)n * sizeof(struct sg_user_iovec), GFP_ATOMIC);
	auto *iov = (struct sg_iovec *)kmalloc((size_t)n * sizeof(struct sg_iovec), GFP_ATOMIC);
	if (!uv || !iov) {
		kfree(uv);
		kfree(iov);
		return -ENOMEM;
	}
	if (copy_from_user(uv, sg_uptr(hp->data_ptr), (unsigned long)n * sizeof(struct sg_user_iovec))) {
		kfree(uv);
		kfree(iov);
		return -EFAULT;
	}
	// Summed in 64 bits so that a total past 32 bits still counts as too long. Three entries of
	// 4096 with dxfer_len 6000 become 4096 and 1904, with vector_count 2; a list shorter than
	// dxfer_len keeps its own total.
	u64 len = 0;
	for (int i = 0; i < n; i++) {
		iov[i].iov_base = sg_uptr(uv[i].iov_base);
		iov[i].iov_len = uv[i].iov_len;
		len += uv[i].iov_len;
	}
	kfree(uv);
	if (len > hp->dxfer_len) {
		// Keep the first dxfer_len bytes of the list.
		u64 left = hp->dxfer_len;
		int i;
		for (i = 0; i < n && left; i++) {
			if (iov[i].iov_len > left)
				iov[i].iov_len = (size_t)left;
			left -= iov[i].iov_len;
		}
		hp->vector_count = (u16)i;
		len = hp->dxfer_len;
	}
	*out = iov;
	*total = (u32)len;
	return 0;
}

// An error can leave the request half built, with pages or the reserve already attached. Nothing
// is undone here: sg_common_write passes every failure to sg_finish_rem_req.
int sg_start_req(struct sg_req *srp, u8 *cmd)
{
	struct sg_file *sfp = srp->parent;
	struct Sg_device *sdp = sfp->parent;
	struct sg_v3_header *hp = &srp->header;
	struct blkdev_queue *q = sdp->device->queue;
	struct sg_buffer *req_schp = &srp->data;
	int dxfer_len = (int)hp->dxfer_len;
	int dxfer_dir = hp->data_direction;

	sg_trace(5, "<6>sg_start_req: dxfer_len=%d\n", dxfer_len);
	struct request *rq = blk_get_request(q, dxfer_dir == SG_DIR_TO_DEV ? WRITE : READ, GFP_ATOMIC);
	if (!rq)
		return -ENOMEM;
	memcpy(rq->cmd, cmd, hp->cdb_len);
	rq->cmd_len = hp->cdb_len;
	rq->cmd_type = REQ_TYPE_BLOCK_PC;
	srp->rq = rq;
	rq->end_io_data = srp;
	rq->sense = srp->sense;
	rq->sense_len = 0;
	rq->retries = 0;

	if (dxfer_dir == SG_DIR_NONE)
		return 0;
	// A length past the int range would read as no data at all and the
	// command would run without the buffer the caller asked for.
	if (hp->dxfer_len > 0x7fffffffu)
		return -EINVAL;
	if (dxfer_len <= 0)
		return 0;

	// The mask applies to address and length alike. With 511, address 0x1200 and length 1024 may
	// go direct, while address 0x1204 or length 1000 falls back to kernel pages without an error.
	u32 align = q->dma_alignment | q->dma_pad_mask;
	if (!align)
		align = 511;
	bool dio = allow_dio && (hp->flags & SG_FLAG_DIRECT_IO) && dxfer_dir != SG_DIR_UNKNOWN && !hp->vector_count &&
		   !sdp->device->host->unchecked_isa_dma && !(hp->data_ptr & align) && !((u32)dxfer_len & align);

	struct rq_map_data map_data = {};
	struct rq_map_data *md = nullptr;
	if (!dio) {
		// Claim the reserve under the list lock, so two writers cannot
		// both borrow it.
		bool claimed = false;
		{
			u32 flags;
			write_lock_irqsave(&sfp->rq_list_lock, flags);
			bool busy = false;
			// A finished request that nobody has read yet can still hold the reserve, so the whole
			// list is searched, not just requests in flight.
			for (struct sg_req *r = sfp->head; r; r = r->next)
				if (r->res_used)
					busy = true;
			if (!busy && (unsigned)dxfer_len <= sfp->reserve.bufflen) {
				srp->res_used = 1;
				claimed = true;
			}
			write_unlock_irqrestore(&sfp->rq_list_lock, flags);
		}
		if (claimed) {
			sg_link_reserve(sfp, srp, dxfer_len);
		} else if (hp->flags & SG_FLAG_MMAP_IO) {
			// Mapped I/O moves its data through the reserve only.
			return -EBUSY;
		} else {
			int res = sg_build_indirect(req_schp, sfp, dxfer_len);
			if (res)
				return res;
		}
		md = &map_data;
		md->pages = req_schp->pages;
		md->page_order = req_schp->page_order;
		md->nr_entries = req_schp->k_use_sg;
		md->offset = 0;
		// With no user address the request is mapped onto the kernel pages alone and nothing is
		// copied to the user at completion.
		md->null_mapped = hp->data_ptr ? 0 : 1;
		// Without a user buffer there is nothing to copy in.
		md->from_user = dxfer_dir == SG_DIR_TO_FROM_DEV && hp->data_ptr ? 1 : 0;
	}

	int res;
	if (hp->vector_count) {
		struct sg_iovec *iov;
		u32 len;
		res = sg_copy_user_iovec(hp, &iov, &len);
		if (res)
			return res;
		res = blk_rq_map_user_iov(q, rq, md, iov, hp->vector_count, len, GFP_ATOMIC);
		kfree(iov);
	} else {
		res = blk_rq_map_user(q, rq, md, sg_uptr(hp->data_ptr), (unsigned long)dxfer_len, GFP_ATOMIC);
	}
	if (!res) {
		srp->bio = rq->bio;
		if (!md) {
			req_schp->direct = 1;
			// Only a transfer that really went to the user's pages says so.
			if (!(rq->cmd_flags & REQ_COPY_USER))
				hp->info |= SG_INFO_DIRECT_IO;
		}
	}
	return res;
}

// Ends an orphan that nobody will read. The put comes last because srp is a slot inside the file
// record, which the last put tears down.
static void sg_rq_end_io_usercontext(struct work *work)
{
	struct sg_req *srp = container_of(work, struct sg_req, ew);
	struct sg_file *sfp = srp->parent;
	sg_finish_rem_req(srp);
	sg_file_put(sfp);
}

void sg_rq_end_io(struct request *rq, int uptodate)
{
	(void)uptodate;
	auto *srp = (struct sg_req *)rq->end_io_data;
	if (WARN_ON(!srp || srp->done != SG_RQ_INFLIGHT))
		return;
	struct sg_file *sfp = srp->parent;
	if (WARN_ON(!sfp))
		return;
	struct Sg_device *sdp = sfp->parent;
	if (sdp->detached)
		printk("<6>sg_rq_end_io: device detached\n");

	struct sg_v3_header *hp = &srp->header;
	u32 result = (u32)rq->errors;
	u32 resid = rq->resid_len;
	sg_trace(5, "sg_cmd_done: %s, pack_id=%d, res=0x%x\n", sg_name(sdp), hp->pack_id, result);
	hp->residual = (s32)resid;
	u32 now = sg_ms_now();
	hp->duration = now != hp->duration ? now - hp->duration : 0;
	// Splits the result into its bytes: 0x08000002 gives status 2, status_code 1 (the status
	// shifted right by one), host_code 0 and driver_code 8.
	if (result) {
		hp->status = (u8)(result & 0xff);
		hp->status_code = (u8)((result >> 1) & 0x7f);
		hp->message_byte = (u8)((result >> 8) & 0xff);
		hp->host_code = (u16)((result >> 16) & 0xff);
		hp->driver_code = (u16)((result >> 24) & 0xff);
		if (sdp->debug_level && (hp->status_code == 1 || hp->status_code == 0x11))
			__scsi_print_sense("sg_cmd_done", srp->sense, SG_MAX_SENSE);
		if (hp->driver_code) {
			struct scsi_sense_info si;
			if (scsi_normalize_sense(srp->sense, SG_MAX_SENSE, &si)) {
				// Odd response codes such as 0x71 report an error from an earlier command, so they
				// do not mark the medium as changed.
				bool deferred = si.response_code >= 0x70 && (si.response_code & 1);
				if (!deferred && si.sense_key == UNIT_ATTENTION && sdp->device->removable)
					sdp->device->media_changed = 1;
			}
		}
	}

	bool done = true;
	u32 flags;
	// sg_io_wait tests done and sets orphan under this same lock, so either it finds the reply or
	// this code finds the orphan. With k_orphan the reply is opened to read; without it, done
	// stays unset and the request is discarded.
	write_lock_irqsave(&sfp->rq_list_lock, flags);
	if (srp->orphan) {
		if (sfp->k_orphan)
			srp->io_owned = 0;
		else
			done = false;
	}
	if (done)
		srp->done = SG_RQ_DONE;
	write_unlock_irqrestore(&sfp->rq_list_lock, flags);

	if (done) {
		wake_up_interruptible(&sfp->read_waitq);
		kill_fasync(&sfp->async_qp, SIGIO, KSI_POLL_IN);
		// Dropped last, since the wake-ups above still use sfp. In the other branch the work item
		// drops it.
		sg_file_put(sfp);
	} else {
		INIT_WORK(&srp->ew, sg_rq_end_io_usercontext);
		schedule_work(&srp->ew);
	}
}

// Finds and claims a reply under one hold of the lock, so two readers cannot get the same one. A
// pack_id of -1 matches any request, and the first match in list order wins.
struct sg_req *sg_take_done_req(struct sg_file *sfp, int pack_id)
{
	struct sg_req *found = nullptr;
	u32 flags;
	write_lock_irqsave(&sfp->rq_list_lock, flags);
	for (struct sg_req *srp = sfp->head; srp; srp = srp->next) {
		if (srp->done == SG_RQ_DONE && !srp->io_owned && (pack_id == -1 || srp->header.pack_id == pack_id)) {
			srp->done = SG_RQ_TAKEN;
			found = srp;
			break;
		}
	}
	write_unlock_irqrestore(&sfp->rq_list_lock, flags);
	return found;
}

// The data of an old-header reply, from the request's page groups.
static int sg_read_oxfer(struct sg_req *srp, char __user *outp, int num_read_xfer)
{
	struct sg_buffer *schp = &srp->data;
	sg_trace(5, "sg_read_oxfer: num_read_xfer=%d\n", num_read_xfer);
	if (num_read_xfer > (int)schp->bufflen)
		num_read_xfer = (int)schp->bufflen;
	// Bytes in one page group: order 2 gives 16384, so 20000 bytes go out as 16384 and then 3616.
	int num = (int)(SG_PAGE_BYTES << schp->page_order);
	for (int k = 0; k < schp->k_use_sg && schp->pages && num_read_xfer > 0; k++) {
		int n = num_read_xfer < num ? num_read_xfer : num;
		if (copy_to_user(outp, page_address(schp->pages[k]), (unsigned long)n))
			return -EFAULT;
		num_read_xfer -= n;
		outp += n;
	}
	return 0;
}

ssize_t sg_read(struct file *filp, io_buf ibuf, size_t count, loff_t *ppos)
{
	(void)ppos;
	auto *sfp = (struct sg_file *)filp->private_data;
	struct Sg_device *sdp = sfp ? sfp->parent : nullptr;
	if (!sdp)
		return -ENXIO;
	sg_trace(4, "sg_read: %s, count=%d\n", sg_name(sdp), (int)count);
	char __user *buf = ibuf.user_addr();
	if (!buf || !access_ok(buf, count))
		return -EFAULT;

	// -1 accepts any reply. With f_packid set the wanted id comes from the caller's buffer, whose
	// header form is again told by the sign of reply_len; a version-3 header in too short a buffer
	// leaves -1.
	int req_pack_id = -1;
	if (sfp->f_packid && count >= (size_t)SG_OLD_HDR) {
		auto *old_hdr = (struct sg_old_header *)kmalloc(sizeof(struct sg_old_header), GFP_KERNEL);
		if (!old_hdr)
			return -ENOMEM;
		if (copy_from_user(old_hdr, buf, SG_OLD_HDR)) {
			kfree(old_hdr);
			return -EFAULT;
		}
		if (old_hdr->reply_len < 0) {
			if (count >= (size_t)SG_V3_HDR) {
				s32 id;
				if (copy_from_user(&id, buf + offsetof(struct sg_v3_header, pack_id), sizeof(id))) {
					kfree(old_hdr);
					return -EFAULT;
				}
				req_pack_id = id;
			}
		} else {
			req_pack_id = old_hdr->pack_id;
		}
		kfree(old_hdr);
	}

	struct sg_req *srp = sg_take_done_req(sfp, req_pack_id);
	if (!srp) {
		if (sdp->detached)
			return -ENODEV;
		if (filp->f_flags & O_NONBLOCK)
			return -EAGAIN;
		// The condition itself claims the reply, so a reader that wakes to find another was faster
		// simply sleeps again.
		int ret = sg_wait_read(sfp, [&] { return (srp = sg_take_done_req(sfp, req_pack_id)) != nullptr; });
		// A reply taken as the device went is still delivered.
		if (!srp)
			return ret ? ret : -ENODEV;
	}
	struct sg_v3_header *hp = &srp->header;
	if (hp->interface_tag != 0)
		return sg_reply_v3(sfp, buf, (int)(count > 0x7fffffff ? 0x7fffffff : count), srp);

	struct sg_old_header oh = {};
	oh.reply_len = (s32)hp->timeout;
	oh.echo_len = oh.reply_len;
	oh.pack_id = hp->pack_id;
	if (srp->data.opcode >= 0xc0 && hp->cdb_len == 12)
		oh.flags |= SG_OLD_FORCE_12_BYTE;
	oh.flags |= (u32)(hp->status_code & SG_OLD_TARGET_STATUS_MASK) << SG_OLD_TARGET_STATUS_SHIFT;
	oh.flags |= (u32)(hp->host_code & SG_OLD_HOST_CODE_MASK) << SG_OLD_HOST_CODE_SHIFT;
	oh.flags |= (u32)(hp->driver_code & SG_OLD_DRIVER_CODE_MASK) << SG_OLD_DRIVER_CODE_SHIFT;
	if ((hp->status_code & 1) || (hp->driver_code & 8))
		memcpy(oh.sense, srp->sense, sizeof(oh.sense));
	// A positive errno goes into the reply header, and read itself still succeeds if the header
	// fits. Code 7 counts as an error only when sense or status is present.
	switch (hp->host_code) {
	case 0:
	case 10:
	case 11:
		oh.result = 0;
		break;
	case 1:
	case 2:
	case 3:
		oh.result = EBUSY;
		break;
	case 7:
		oh.result = (srp->sense[0] == 0 && hp->status_code == 0) ? 0 : EIO;
		break;
	default:
		oh.result = EIO;
		break;
	}

	ssize_t ret;
	if (count >= (size_t)SG_OLD_HDR) {
		if (copy_to_user(buf, &oh, SG_OLD_HDR)) {
			ret = -EFAULT;
		} else {
			// The return value includes the header: with reply_len H+96 and a larger count, the
			// caller gets H+96 bytes, 96 of them data.
			if (count > (size_t)oh.reply_len)
				count = (size_t)(oh.reply_len < 0 ? 0 : oh.reply_len);
			ret = (ssize_t)count;
			if (count > (size_t)SG_OLD_HDR && sg_read_oxfer(srp, buf + SG_OLD_HDR, (int)count - SG_OLD_HDR))
				ret = -EFAULT;
		}
	} else {
		ret = oh.result == 0 ? 0 : -EIO;
	}
	// The reply is consumed whatever the copy came to.
	sg_finish_rem_req(srp);
	return ret;
}

int sg_reply_v3(struct sg_file *sfp, char __user *buf, int count, struct sg_req *srp)
{
	(void)sfp;
	struct sg_v3_header *hp = &srp->header;
	// Even a buffer that is too small uses up the reply. Every return releases srp first, so
	// callers must not use it afterwards.
	if (count < SG_V3_HDR) {
		sg_finish_rem_req(srp);
		return -EINVAL;
	}
	hp->sense_written = 0;
	if (hp->sense_max > 0 && hp->sense_ptr && ((hp->status_code & 1) || (hp->driver_code & 8))) {
		// Sense byte 7 counts the bytes after the first eight: 10 there makes 18, cut to 16 if
		// sense_max is 16. This runs before the header is copied so that sense_written goes out
		// with it.
		int len = 8 + (int)srp->sense[7];
		if (len > hp->sense_max)
			len = hp->sense_max;
		if (len > SG_MAX_SENSE)
			len = SG_MAX_SENSE;
		if (copy_to_user(sg_uptr(hp->sense_ptr), srp->sense, (unsigned long)len)) {
			sg_finish_rem_req(srp);
			return -EFAULT;
		}
		hp->sense_written = (u8)len;
	}
	if (hp->status_code || hp->host_code || hp->driver_code)
		hp->info |= SG_INFO_CHECK;
	if (copy_to_user(buf, hp, SG_V3_HDR)) {
		sg_finish_rem_req(srp);
		return -EFAULT;
	}
	int err = sg_finish_rem_req(srp);
	return err ? err : count;
}

int sg_io_wait(struct sg_file *sfp, struct file *filp, void __user *p)
{
	struct Sg_device *sdp = sfp->parent;
	if (!scsi_block_when_processing_errors(sdp->device))
		return -ENXIO;
	if (!access_ok(p, SG_V3_HDR))
		return -EFAULT;
	int read_only = (filp->f_flags & O_ACCMODE) != O_RDWR;
	struct sg_req *srp = nullptr;
	int res = sg_new_write(sfp, filp, (const char __user *)p, SG_V3_HDR, 1, read_only, 1, &srp);
	if (res < 0)
		return res;
	int ret = sg_wait_read(sfp, [&] {
		u32 flags;
		read_lock_irqsave(&sfp->rq_list_lock, flags);
		bool done = srp->done != SG_RQ_INFLIGHT;
		read_unlock_irqrestore(&sfp->rq_list_lock, flags);
		return done;
	});
	// The request stays listed until the file goes.
	if (sdp->detached)
		return -ENODEV;
	u32 flags;
	write_lock_irqsave(&sfp->rq_list_lock, flags);
	// Tested again under the write lock, so a completion that raced with a signal still delivers
	// its reply. Otherwise the orphan mark leaves the request to sg_rq_end_io.
	if (srp->done) {
		srp->done = SG_RQ_TAKEN;
		write_unlock_irqrestore(&sfp->rq_list_lock, flags);
		res = sg_reply_v3(sfp, (char __user *)p, SG_V3_HDR, srp);
		return res < 0 ? res : 0;
	}
	srp->orphan = 1;
	write_unlock_irqrestore(&sfp->rq_list_lock, flags);
	return ret ? ret : -ERESTARTSYS;
}

unsigned int sg_poll(struct file *filp, struct poll_hook *wait)
{
	auto *sfp = (struct sg_file *)filp->private_data;
	struct Sg_device *sdp = sfp ? sfp->parent : nullptr;
	if (!sdp || sfp->closed)
		return POLLERR;
	// Registered before the list is scanned, so a completion during the scan is not missed.
	poll_wait(filp, &sfp->read_waitq, wait);
	unsigned int res = 0;
	int count = 0;
	u32 flags;
	read_lock_irqsave(&sfp->rq_list_lock, flags);
	for (struct sg_req *srp = sfp->head; srp; srp = srp->next) {
		if (!res && srp->done == SG_RQ_DONE && !srp->io_owned)
			res = POLLIN | POLLRDNORM;
		count++;
	}
	read_unlock_irqrestore(&sfp->rq_list_lock, flags);
	// A detached device is not reported writable. Otherwise a file without cmd_q is writable only
	// when its list is empty, and replies already taken but not yet released count as listed.
	if (sdp->detached)
		res |= POLLHUP;
	else if (!sfp->cmd_q ? count == 0 : count < SG_MAX_QUEUE)
		res |= POLLOUT | POLLWRNORM;
	sg_trace(4, "sg_poll: %s, res=0x%x\n", sg_name(sdp), res);
	return res;
}

}

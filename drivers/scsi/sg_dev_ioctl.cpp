// SCSI generic driver: the control requests of a file.
#include "sg_priv.h"
#include <orvane/blkdev.h>
#include <orvane/capability.h>
#include <orvane/errno.h>
#include <orvane/fcntl.h>
#include <orvane/fs.h>
#include <orvane/genhd.h>
#include <orvane/jiffies.h>
#include <orvane/kernel.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/abi/blkdev.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_host.h>
#include <orvane/scsi/scsi_ioctl.h>

namespace {

// The block-trace set-up request as this driver's users know it (its
// record is 72 bytes); tracing is not provided.
constexpr unsigned SG_TRACE_SETUP_REQ = 0xc0481273u;
// user_timeout is in hundredths of a second.
constexpr int SG_TICKS_PER_HUNDREDTH = HZ / 100;
static_assert(SG_TICKS_PER_HUNDREDTH * 100 == HZ);
// The largest user_timeout whose ticks fit an int.
constexpr int SG_MAX_USER_TIMEOUT = INT_MAX / SG_TICKS_PER_HUNDREDTH;

int sg_queue_max_bytes(struct Sg_device *sdp) { return (int)(queue_max_sectors(sdp->device->queue) * 512); }

// A read-only file sends only what the command filter lets anyone send;
// scanners have no filter of their own, so any command goes.
bool sg_allow_access(struct file *filp, const u8 *cmd)
{
	auto *sfp = (struct sg_file *)filp->private_data;
	if (sfp->parent->device->type == TYPE_SCANNER)
		return true;
	return blk_verify_command(cmd, filp->f_mode & FM_WRITE) == 0;
}

// Requests completed and waiting for read (SG_IO's are never read).
bool sg_waiting(const struct sg_req *srp) { return srp->done == SG_RQ_DONE && !srp->io_owned; }

// The table entry's status byte: whether the command had any trouble, as
// the reply's info bit 0 reports it.
u8 sg_status_summary(const struct sg_req *srp)
{
	const struct sg_v3_header *hp = &srp->header;
	return (hp->status_code || (hp->host_code & 0xff) || (hp->driver_code & 0xff)) ? 1 : 0;
}

void sg_fill_request_table(struct sg_file *sfp, struct sg_req_table_entry *rinfo)
{
	u32 now = sg_ms_now();
	const struct sg_req *srp = sfp->head;
	for (int k = 0; k < SG_MAX_QUEUE; k++, srp = srp ? srp->next : nullptr) {
		memset(&rinfo[k], 0, sizeof(rinfo[k]));
		if (!srp)
			continue;
		rinfo[k].state = (u8)(srp->done + 1);
		rinfo[k].orphan = srp->orphan;
		rinfo[k].io_owned = srp->io_owned;
		rinfo[k].pack_id = srp->header.pack_id;
		rinfo[k].user_ptr = srp->header.user_ptr;
		if (srp->done) {
			rinfo[k].status_summary = sg_status_summary(srp);
			rinfo[k].duration = srp->header.duration;
		} else {
			// duration holds the queueing time until completion.
			u32 start = srp->header.duration;
			rinfo[k].duration = now > start ? now - start : 0;
		}
	}
}

int sg_get_request_table(struct sg_file *sfp, void __user *p)
{
	constexpr unsigned size = SG_MAX_QUEUE * sizeof(struct sg_req_table_entry);
	static_assert(size == 320);
	if (!access_ok(p, size))
		return -EFAULT;
	auto *rinfo = (struct sg_req_table_entry *)kmalloc(size, GFP_KERNEL);
	if (!rinfo)
		return -ENOMEM;
	u32 flags;
	read_lock_irqsave(&sfp->rq_list_lock, flags);
	sg_fill_request_table(sfp, rinfo);
	read_unlock_irqrestore(&sfp->rq_list_lock, flags);
	int err = copy_to_user(p, rinfo, size) ? -EFAULT : 0;
	kfree(rinfo);
	return err;
}

int sg_get_scsi_id(struct Sg_device *sdp, void __user *p)
{
	if (!access_ok(p, sizeof(struct sg_scsi_id_record)))
		return -EFAULT;
	if (sdp->detached)
		return -ENODEV;
	struct scsi_device *sdev = sdp->device;
	struct sg_scsi_id_record id;
	memset(&id, 0, sizeof(id));
	id.host_no = (s32)sdev->host->host_number;
	id.channel = (s32)sdev->channel;
	id.target_id = (s32)sdev->id;
	id.lun = (s32)sdev->lun;
	id.scsi_type = sdev->type;
	id.cmd_per_lun = sdev->host->cmd_per_lun;
	id.queue_depth = (s16)sdev->queue_depth;
	return copy_to_user(p, &id, sizeof(id)) ? -EFAULT : 0;
}

int sg_set_reserved_size(struct sg_file *sfp, int val)
{
	if (val < 0)
		return -EINVAL;
	int qmax = sg_queue_max_bytes(sfp->parent);
	if (val > qmax)
		val = qmax;
	int err = 0;
	u32 flags;
	// Checked and rebuilt in one hold of the list lock: requests claim the
	// reserve under it, so none can borrow the old pages meanwhile (the
	// buffer code allocates without sleeping).
	write_lock_irqsave(&sfp->rq_list_lock, flags);
	if ((unsigned)val != sfp->reserve.bufflen) {
		bool busy = false;
		for (const struct sg_req *srp = sfp->head; srp; srp = srp->next)
			busy |= srp->res_used != 0;
		// A mapped reserve stays: the mapping holds its pages.
		if (busy || sfp->mapped) {
			err = -EBUSY;
		} else {
			sg_remove_scat(&sfp->reserve);
			sg_build_reserve(sfp, val);
		}
	}
	write_unlock_irqrestore(&sfp->rq_list_lock, flags);
	return err;
}

int sg_scsi_reset(struct Sg_device *sdp, struct file *filp, int __user *ip)
{
	if (sdp->detached)
		return -ENODEV;
	if (filp->f_flags & O_NONBLOCK) {
		if (scsi_host_in_recovery(sdp->device->host))
			return -EBUSY;
	} else if (!scsi_block_when_processing_errors(sdp->device)) {
		return -EBUSY;
	}
	int val;
	if (get_user(val, ip))
		return -EFAULT;
	switch (val) {
	case SG_SCSI_RESET_NOTHING:
		return 0;
	case SG_SCSI_RESET_DEVICE:
	case SG_SCSI_RESET_BUS:
	case SG_SCSI_RESET_HOST:
	case SG_SCSI_RESET_TARGET:
		break;
	default:
		return -EINVAL;
	}
	if (!capable(CAP_SYS_ADMIN) || !capable(CAP_SYS_RAWIO))
		return -EACCES;
	// The reset kinds are numbered alike on both sides.
	static_assert(SG_SCSI_RESET_DEVICE == RESET_DEVICE && SG_SCSI_RESET_BUS == RESET_BUS &&
		      SG_SCSI_RESET_HOST == RESET_HOST && SG_SCSI_RESET_TARGET == RESET_TARGET);
	return scsi_reset_provider(sdp->device, val) == DISP_SUCCESS ? 0 : -EIO;
}

int sg_send_command(struct Sg_device *sdp, struct file *filp, void __user *p, bool read_only)
{
	if (sdp->detached)
		return -ENODEV;
	if (read_only) {
		u8 opcode;
		// The command bytes follow the two lengths of the record.
		if (get_user(opcode, (const u8 __user *)p + offsetof(struct scsi_ioctl_command, data)))
			return -EFAULT;
		if (!sg_allow_access(filp, &opcode))
			return -EPERM;
	}
	return sg_scsi_ioctl(sdp->device->queue, nullptr, filp->f_mode, (struct scsi_ioctl_command __user *)p);
}

} // namespace

extern "C" int sg_ioctl(struct inode *, struct file *filp, unsigned int cmd_in, unsigned long arg)
{
	void __user *p = (void __user *)arg;
	int __user *ip = (int __user *)p;
	auto *sfp = (struct sg_file *)filp->private_data;
	struct Sg_device *sdp;
	int val;
	u32 flags;

	if (!sfp || !(sdp = sfp->parent))
		return -ENXIO;
	sg_trace(4, "sg_ioctl: %s, cmd=0x%x\n", sdp->disk->disk_name, cmd_in);
	bool read_only = (filp->f_flags & O_ACCMODE) != O_RDWR;

	switch (cmd_in) {
	case SG_IO:
		if (sdp->detached)
			return -ENODEV;
		return sg_io_wait(sfp, filp, p);
	case SGREQ_SET_TIMEOUT:
		if (get_user(val, ip))
			return -EFAULT;
		if (val < 0)
			return -EIO;
		if (val >= SG_MAX_USER_TIMEOUT)
			val = SG_MAX_USER_TIMEOUT;
		sfp->user_timeout = val;
		sfp->timeout = val * SG_TICKS_PER_HUNDREDTH;
		return 0;
	case SGREQ_GET_TIMEOUT:
		return sfp->user_timeout;
	case SGREQ_EMULATED_HOST:
		if (sdp->detached)
			return -ENODEV;
		return put_user((int)sdp->device->host->methods->emulated, ip);
	case SGREQ_GET_TRANSFORM:
	case SCSI_REQ_GET_IDLUN:
	case SCSI_REQ_PROBE_HOST:
	case SCSI_REQ_GET_BUS_NUMBER:
		if (sdp->detached)
			return -ENODEV;
		return scsi_ioctl(sdp->device, (int)cmd_in, p);
	case SGREQ_GET_COMMAND_Q:
		return put_user((int)sfp->cmd_q, ip);
	case SGREQ_SET_COMMAND_Q:
		if (get_user(val, ip))
			return -EFAULT;
		write_lock_irqsave(&sfp->rq_list_lock, flags);
		sfp->cmd_q = val ? 1 : 0;
		write_unlock_irqrestore(&sfp->rq_list_lock, flags);
		return 0;
	case SGREQ_GET_RESERVED_SIZE: {
		int qmax = sg_queue_max_bytes(sdp);
		val = (int)sfp->reserve.bufflen < qmax ? (int)sfp->reserve.bufflen : qmax;
		return put_user(val, ip);
	}
	case SGREQ_SET_RESERVED_SIZE:
		if (get_user(val, ip))
			return -EFAULT;
		return sg_set_reserved_size(sfp, val);
	case SGREQ_GET_SCSI_ID:
		return sg_get_scsi_id(sdp, p);
	case SGREQ_SET_FORCE_LOW_DMA:
		if (get_user(val, ip))
			return -EFAULT;
		if (val) {
			sfp->low_dma = 1;
		} else {
			if (sdp->detached)
				return -ENODEV;
			sfp->low_dma = sdp->device->host->unchecked_isa_dma;
		}
		return 0;
	case SGREQ_GET_LOW_DMA:
		return put_user((int)sfp->low_dma, ip);
	case SGREQ_SET_FORCE_PACK_ID:
		if (get_user(val, ip))
			return -EFAULT;
		sfp->f_packid = val ? 1 : 0;
		return 0;
	case SGREQ_GET_PACK_ID: {
		val = -1;
		read_lock_irqsave(&sfp->rq_list_lock, flags);
		for (struct sg_req *srp = sfp->head; srp; srp = srp->next) {
			if (sg_waiting(srp)) {
				val = srp->header.pack_id;
				break;
			}
		}
		read_unlock_irqrestore(&sfp->rq_list_lock, flags);
		return put_user(val, ip);
	}
	case SGREQ_GET_NUM_WAITING: {
		val = 0;
		read_lock_irqsave(&sfp->rq_list_lock, flags);
		for (struct sg_req *srp = sfp->head; srp; srp = srp->next)
			val += sg_waiting(srp);
		read_unlock_irqrestore(&sfp->rq_list_lock, flags);
		return put_user(val, ip);
	}
	case SGREQ_SET_DEBUG:
		if (get_user(val, ip))
			return -EFAULT;
		sdp->debug_level = (u8)val;
		return 0;
	case SGREQ_GET_SG_TABLESIZE:
		return put_user(sdp->sg_tablesize, ip);
	case SGREQ_GET_VERSION_NUM:
		return put_user((int)SG_VERSION_NUM, ip);
	case SGREQ_NEXT_CMD_LEN:
		if (get_user(val, ip))
			return -EFAULT;
		sfp->next_cdb_len = val > 0 ? (u8)val : 0;
		return 0;
	case SGREQ_SCSI_RESET:
		return sg_scsi_reset(sdp, filp, ip);
	case SGREQ_GET_REQUEST_TABLE:
		return sg_get_request_table(sfp, p);
	case SGREQ_SET_KEEP_ORPHAN:
		if (get_user(val, ip))
			return -EFAULT;
		sfp->k_orphan = (u8)val;
		return 0;
	case SGREQ_GET_KEEP_ORPHAN:
		return put_user((int)sfp->k_orphan, ip);
	case SGREQ_GET_ACCESS_COUNT:
		return put_user(sdp->device ? 1 : 0, ip);
	case BLKSECTGET:
		return put_user(sg_queue_max_bytes(sdp), ip);
	case SG_TRACE_SETUP_REQ:
	case BLKTRACESTART:
	case BLKTRACESTOP:
	case BLKTRACETEARDOWN:
		return -ENOTTY;
	case SCSI_REQ_SEND_COMMAND:
		return sg_send_command(sdp, filp, p, read_only);
	default:
		if (read_only)
			return -EPERM;
		return scsi_ioctl(sdp->device, (int)cmd_in, p);
	}
}

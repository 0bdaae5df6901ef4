// SCSI commands from user space on block devices driven through SCSI:
// SG_IO with its 64-byte header, the CD-ROM packet command and the old
// send-command record, each run synchronously as a packet-command request,
// plus the filter that decides which commands an unprivileged caller may
// send and the rule that keeps SCSI requests away from partitions.
#include <orvane/blkdev.h>
#include <orvane/bitops.h>
#include <orvane/capability.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/jiffies.h>
#include <orvane/printk.h>
#include <orvane/ratelimit.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/uio.h>
#include <orvane/cdrom.h>
#include <orvane/abi/cdrom.h>
#include <orvane/abi/scsi_ioctl.h>
#include <orvane/abi/sg.h>

namespace {

// Opcodes anyone who may open the device may send, and those that also
// need the device open for writing.
constinit u32 filter_read_ok[256 / 32];
// Both sets hold one bit per opcode and are empty until blk_scsi_ioctl_filter_init() has run;
// before that, only CAP_SYS_RAWIO gets a command through blk_verify_command().
constinit u32 filter_write_ok[256 / 32];

constexpr u8 read_safe_ops[] = {
	0x00, 0x03, 0x08, 0x12, 0x1a, 0x1b, 0x1c, 0x23, 0x25, 0x28, 0x2b, 0x2f, 0x37, 0x3c, 0x3e,
	0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x4a, 0x4b, 0x4d, 0x4e, 0x51, 0x52, 0x5a, 0x5c,
	0x88, 0x8f, 0x9e, 0xa0, 0xa3, 0xa4, 0xa8, 0xac, 0xad, 0xb9, 0xba, 0xbc, 0xbe,
};
// An opcode added or dropped by accident breaks the build here.
static_assert(sizeof(read_safe_ops) == 43);

constexpr u8 write_safe_ops[] = {
	0x04, 0x0a, 0x15, 0x19, 0x1e, 0x2a, 0x2e, 0x35, 0x3f, 0x4c, 0x53, 0x54, 0x55, 0x58,
	0x5b, 0x5d, 0x8a, 0xa1, 0xa2, 0xa3, 0xa6, 0xa7, 0xaa, 0xae, 0xb6, 0xbb, 0xbf, 0xea,
};
static_assert(sizeof(write_safe_ops) == 28);

// Command-block length by the opcode's group (its top three bits).
constexpr u8 group_cdb_length[8] = {6, 10, 10, 12, 16, 12, 10, 10};

constexpr u32 sense_buffer_bytes = 96;
constexpr u32 old_sense_bytes = 16;    // what the old record returns of the sense
constexpr u32 old_max_bytes = 4096;    // largest input or output of the old record
constexpr u32 min_sg_timeout = 7000;   // ticks: no pass-through command gets less
constexpr u32 start_stop_timeout = 60000;
constexpr int emulated_host = 1;
constexpr int sg_interface_version = 30527;
constexpr u32 packet_sense_bytes = 64;

// At most 10 warnings in 5 seconds, so a program that keeps trying can't flood the log.
DEFINE_RATELIMIT_WINDOW(partition_ioctl_rs, 5 * HZ, 10);

// Opcode 0x28 is 40: word 1, bit 8.
bool op_in(const u32 *set, u8 op) { return set[op / 32] & (1u << (op % 32)); }
void op_add(u32 *set, u8 op) { set[op / 32] |= 1u << (op % 32); }

int put_int(void __user *arg, int v) { return put_user(v, (int __user *)arg) ? -EFAULT : 0; }

int get_int(void __user *arg, int *v) { return get_user(*v, (const int __user *)arg) ? -EFAULT : 0; }

// The queue's transfer limit in bytes, capped at the largest int because the reserved-size ioctls
// pass it through one.
u32 queue_max_bytes(struct blkdev_queue *q)
{
	u64 bytes = (u64)queue_max_sectors(q) << 9;
	return bytes > 0x7fffffffu ? 0x7fffffffu : (u32)bytes;
}

// Time-out of a pass-through command: the caller's, else the queue's, else
// the default; never below the floor.
u32 sg_timeout_of(struct blkdev_queue *q, u32 msecs)
{
	// Zero means that the caller gave no time-out. At HZ = 1000 a request for 1000 ms is 1000
	// ticks and is raised to 7000.
	u32 t = msecs ? msecs_to_jiffies(msecs) : 0;
	if (!t)
		t = q->sg_timeout;
	if (!t)
		t = BLK_DEFAULT_SG_TIMEOUT;
	return t < min_sg_timeout ? min_sg_timeout : t;
}

// Maps the header's vector into the request, cut to the transfer length.
int map_user_vector(struct blkdev_queue *q, struct request *rq, struct sg_v3_header *hdr)
{
	u32 count = hdr->vector_count;
	auto *uv = (struct sg_user_iovec *)kmalloc(count * sizeof(struct sg_user_iovec), GFP_KERNEL);
	auto *iov = (struct iovec *)kmalloc(count * sizeof(struct iovec), GFP_KERNEL);
	auto *sgv = (struct sg_iovec *)kmalloc(count * sizeof(struct sg_iovec), GFP_KERNEL);
	int err = -ENOMEM;
	if (!uv || !iov || !sgv)
		goto out;
	err = -EFAULT;
	// The user's array is copied once, and all later steps work on the copy, so changes made
	// meanwhile in user memory have no effect.
	if (copy_from_user(uv, (const void __user *)(unsigned long)hdr->data_ptr, count * sizeof(*uv)))
		goto out;
	{
		// Summed in 64 bits so that many large segments can't wrap to a small total; a total past
		// 32 bits is refused.
		u64 sum = 0;
		for (u32 i = 0; i < count; i++) {
			iov[i].iov_base = (void __user *)(unsigned long)uv[i].iov_base;
			iov[i].iov_len = uv[i].iov_len;
			sum += uv[i].iov_len;
		}
		err = -EINVAL;
		if (sum > 0xffffffffu)
			goto out;
		u32 len = (u32)sum;
		if (hdr->dxfer_len < len) {
			// Two segments of 4096 with a transfer length of 5000 become 4096 and 904. The new
			// count goes into the header, which SG_IO copies back to the caller.
			count = (u32)iov_shorten(iov, count, hdr->dxfer_len);
			hdr->vector_count = (u16)count;
			len = hdr->dxfer_len;
		}
		for (u32 i = 0; i < count; i++) {
			sgv[i].iov_base = iov[i].iov_base;
			sgv[i].iov_len = iov[i].iov_len;
		}
		err = blk_rq_map_user_iov(q, rq, nullptr, sgv, (int)count, len, GFP_KERNEL);
	}
out:
	// Reached on success too: the three arrays are needed only while the request is being mapped.
	kfree(uv);
	kfree(iov);
	kfree(sgv);
	return err;
}

// START STOP UNIT with the given byte 4 (eject, close the tray).
int send_start_stop(struct blkdev_queue *q, struct gendisk *disk, u8 data)
{
	// Carries no data, and skips blk_verify_command() because the command is built here and not by
	// the caller.
	struct request *rq = blk_get_request(q, WRITE, GFP_KERNEL);
	if (!rq)
		return -ENOMEM;
	rq->cmd_type = REQ_TYPE_BLOCK_PC;
	rq->cmd[0] = 0x1b;
	rq->cmd[4] = data;
	rq->cmd_len = 6;
	rq->timeout = start_stop_timeout;
	int err = blk_execute_rq(q, disk, rq, 0);
	blk_put_request(rq);
	return err;
}

// Translates the CD-ROM record into an SG_IO header, lets sg_io_run() check and send it, and
// writes status and residue back into the caller's record.
int send_packet_command(struct blkdev_queue *q, struct gendisk *disk, fmode_t mode, void __user *arg)
{
	struct cdrom_packet_command cgc;
	if (copy_from_user(&cgc, arg, sizeof(cgc)))
		return -EFAULT;
	struct sg_v3_header hdr;
	memset(&hdr, 0, sizeof(hdr));
	switch (cgc.data_direction) {
	case CDROM_DATA_UNKNOWN:
		hdr.data_direction = SG_DIR_UNKNOWN;
		break;
	case CDROM_DATA_WRITE:
		hdr.data_direction = SG_DIR_TO_DEV;
		break;
	case CDROM_DATA_READ:
		hdr.data_direction = SG_DIR_FROM_DEV;
		break;
	case CDROM_DATA_NONE:
		hdr.data_direction = SG_DIR_NONE;
		break;
	default:
		return -EINVAL;
	}
	hdr.interface_tag = SG_INTERFACE_TAG;
	hdr.cdb_len = sizeof(cgc.cmd);
	hdr.dxfer_len = cgc.buflen;
	hdr.data_ptr = cgc.buffer;
	hdr.sense_ptr = cgc.sense;
	// The record has no field for the sense size, so a fixed one is used; without a sense pointer
	// the maximum stays 0.
	if (cgc.sense)
		hdr.sense_max = packet_sense_bytes;
	// The record counts user clock ticks, the header milliseconds.
	hdr.timeout = jiffies_to_msecs(clock_t_to_jiffies((unsigned long)(u32)cgc.timeout));
	// The command bytes are read from the caller's own record.
	hdr.cdb_ptr = (u32)(unsigned long)arg;

	int err = sg_io_run(q, disk, &hdr, mode);
	// With a bad user address the record is not written back; any other outcome is stored in stat
	// and copied out.
	if (err == -EFAULT)
		return err;
	if (hdr.status)
		err = -EIO;
	cgc.stat = err;
	// On return buflen is what was not transferred, not the length of the data.
	cgc.buflen = (u32)hdr.residual;
	if (copy_to_user(arg, &cgc, sizeof(cgc)))
		err = -EFAULT;
	return err;
}

} // namespace

extern "C" {

int blk_scsi_ioctl_filter_init(void)
{
	for (u8 op : read_safe_ops)
		op_add(filter_read_ok, op);
	for (u8 op : write_safe_ops)
		op_add(filter_write_ok, op);
	return 0;
}
core_initcall(blk_scsi_ioctl_filter_init);

// Returns 0 if the caller may send the command, judged by the opcode byte alone. Opcodes in
// neither set need CAP_SYS_RAWIO, however the device was opened.
int blk_verify_command(const u8 *cmd, int has_write_perm)
{
	if (capable(CAP_SYS_RAWIO))
		return 0;
	if (op_in(filter_read_ok, cmd[0]))
		return 0;
	if (op_in(filter_write_ok, cmd[0]) && has_write_perm)
		return 0;
	return -EPERM;
}
EXPORT_SYMBOL(blk_verify_command);

// Runs one command and waits for it. The result is negative only when something failed on this
// side, such as a bad header, a refused command or a failed copy; a device error still gives 0 and
// shows in the header's status fields.
int sg_io_run(struct blkdev_queue *q, struct gendisk *disk, struct sg_v3_header *hdr, fmode_t mode)
{
	if (hdr->interface_tag != SG_INTERFACE_TAG)
		return -EINVAL;
	if (hdr->cdb_len > BLK_MAX_CDB)
		return -EINVAL;
	// Refused rather than split, as a pass-through command has to go out as a single request. The
	// cast keeps the shift from overflowing 32 bits.
	if (hdr->dxfer_len > ((u64)queue_max_hw_sectors(q) << 9))
		return -EIO;
	int writing = 0;
	// The direction matters only when there is data: without a length any value is accepted, with
	// one an unknown or absent direction is an error.
	if (hdr->dxfer_len) {
		switch (hdr->data_direction) {
		case SG_DIR_TO_DEV:
			writing = 1;
			break;
		case SG_DIR_FROM_DEV:
		case SG_DIR_TO_FROM_DEV:
			break;
		default:
			return -EINVAL;
		}
	}
	struct request *rq = blk_get_request(q, writing ? WRITE : READ, GFP_KERNEL);
	if (!rq)
		return -ENOMEM;
	if (copy_from_user(rq->cmd, (const void __user *)(unsigned long)hdr->cdb_ptr, hdr->cdb_len)) {
		blk_put_request(rq);
		return -EFAULT;
	}
	// Checked on the request's own copy of the command, so the bytes that were approved are the
	// bytes that are sent.
	if (blk_verify_command(rq->cmd, mode & FMODE_WRITE)) {
		blk_put_request(rq);
		return -EPERM;
	}
	rq->cmd_len = hdr->cdb_len;
	rq->cmd_type = REQ_TYPE_BLOCK_PC;
	rq->timeout = sg_timeout_of(q, hdr->timeout);

	int err = 0;
	// With a vector, data_ptr is the address of the segment array; without one, of the data
	// itself.
	if (hdr->vector_count)
		err = map_user_vector(q, rq, hdr);
	else if (hdr->dxfer_len)
		err = blk_rq_map_user(q, rq, nullptr, (void __user *)(unsigned long)hdr->data_ptr, hdr->dxfer_len,
				      GFP_KERNEL);
	if (err) {
		blk_put_request(rq);
		return err;
	}

	// Kept for blk_rq_unmap_user() below, since rq->bio need not still point to the first bio once
	// the request has completed.
	struct bio *bio = rq->bio;
	u8 sense[sense_buffer_bytes];
	memset(sense, 0, sizeof(sense));
	rq->sense = sense;
	rq->sense_len = 0;
	// A pass-through command may not be repeatable, so it is not retried; the caller decides.
	rq->retries = 0;
	unsigned long start = jiffies;
	// The outcome goes back through the header, not the result.
	(void)blk_execute_rq(q, disk, rq, 0);

	hdr->duration = jiffies_to_msecs((u32)(jiffies - start));
	// errors packs four bytes: status, message, host, driver, from the lowest up. 0x08000002 gives
	// status 2, status_code 1 and driver_code 8, and so sets SG_INFO_CHECK.
	hdr->status = (u8)(rq->errors & 0xff);
	hdr->status_code = (u8)((hdr->status >> 1) & 0x7f);
	hdr->message_byte = (u8)((rq->errors >> 8) & 0xff);
	hdr->host_code = (u16)((rq->errors >> 16) & 0xff);
	hdr->driver_code = (u16)((rq->errors >> 24) & 0xff);
	hdr->info = (hdr->status_code || hdr->host_code || hdr->driver_code) ? SG_INFO_CHECK : 0;
	// A device's residue is no more than the transfer it was given.
	hdr->residual = (s32)(rq->resid_len < hdr->dxfer_len ? rq->resid_len : hdr->dxfer_len);
	hdr->sense_written = 0;
	if (rq->sense_len && hdr->sense_ptr) {
		// Limited by what the device sent, by the local buffer and by the caller's room, so
		// sense_written is at most 96 and fits its byte.
		u32 n = rq->sense_len < sense_buffer_bytes ? rq->sense_len : sense_buffer_bytes;
		if (n > hdr->sense_max)
			n = hdr->sense_max;
		if (copy_to_user((void __user *)(unsigned long)hdr->sense_ptr, sense, n))
			err = -EFAULT;
		else
			hdr->sense_written = (u8)n;
	}
	// sense lives on this stack frame, so the request must not keep the pointer.
	rq->sense = nullptr;
	int unmap = blk_rq_unmap_user(bio);
	// An earlier sense-copy error takes precedence; the unmapping is done in either case.
	if (!err)
		err = unmap;
	blk_put_request(rq);
	return err;
}
EXPORT_SYMBOL(sg_io_run);

// In the old record, data holds the command followed by its input; the answer or the sense
// overwrites it from the start. Returns a negative error, or the SCSI status byte, which is
// positive when the device reports a problem.
int sg_scsi_ioctl(struct blkdev_queue *q, struct gendisk *disk, fmode_t mode, struct scsi_ioctl_command __user *sic)
{
	if (!sic)
		return -EINVAL;
	u32 in_len, out_len;
	if (get_user(in_len, &sic->inlen) || get_user(out_len, &sic->outlen))
		return -EFAULT;
	if (in_len > old_max_bytes || out_len > old_max_bytes)
		return -EINVAL;
	u8 opcode;
	if (get_user(opcode, &sic->data[0]))
		return -EFAULT;
	// One buffer serves both directions, so it takes the larger of the two lengths.
	u32 bytes = in_len > out_len ? in_len : out_len;
	u8 *buffer = nullptr;
	if (bytes) {
		// Zeroed, so that bytes the device leaves unfilled reach the caller as zeros and not as
		// old kernel memory.
		buffer = (u8 *)kzalloc(bytes, GFP_USER | q->bounce_gfp | __GFP_NOWARN);
		if (!buffer)
			return -ENOMEM;
	}
	struct request *rq = blk_get_request(q, in_len ? WRITE : READ, GFP_KERNEL);
	if (!rq) {
		kfree(buffer);
		return -ENOMEM;
	}
	u8 sense[sense_buffer_bytes];
	// The record has no command length, so the opcode's group gives it: 0x28 >> 5 is 1, which
	// means 10 bytes.
	u32 cmdlen = group_cdb_length[opcode >> 5];
	int err = -EFAULT;
	rq->cmd_len = (u16)cmdlen;
	if (copy_from_user(rq->cmd, sic->data, cmdlen))
		goto out;
	if (in_len && copy_from_user(buffer, sic->data + cmdlen, in_len))
		goto out;
	// Must follow the copy into rq->cmd, as it judges the bytes that will be sent.
	err = blk_verify_command(rq->cmd, mode & FMODE_WRITE);
	if (err)
		goto out;

	// Defaults that the switch adjusts: slow commands get longer, and some get a single retry.
	rq->retries = 5;
	rq->timeout = BLK_DEFAULT_SG_TIMEOUT;
	switch (opcode) {
	case 0x04: // FORMAT UNIT
	case 0x1d: // SEND DIAGNOSTIC
		rq->timeout = 7200000;
		rq->retries = 1;
		break;
	case 0x37: // READ DEFECT DATA
		rq->timeout = 60000;
		rq->retries = 1;
		break;
	case 0xa5: // MOVE MEDIUM
	case 0xb8: // READ ELEMENT STATUS
		rq->timeout = 300000;
		break;
	default:
		break;
	}
	// A buffer that cannot be attached means the command is not sent: the
	// caller learns it, instead of a zeroed answer passed off as data.
	if (bytes) {
		err = blk_rq_map_kern(q, rq, buffer, bytes, GFP_KERNEL);
		if (err)
			goto out;
	}
	memset(sense, 0, sizeof(sense));
	rq->sense = sense;
	rq->sense_len = 0;
	rq->cmd_type = REQ_TYPE_BLOCK_PC;
	(void)blk_execute_rq(q, disk, rq, 0);

	err = rq->errors & 0xff; // the status byte
	// Sense replaces the answer in the caller's data. A bad status without sense still returns the
	// buffer, along with the status.
	if (err && rq->sense_len) {
		u32 n = rq->sense_len < old_sense_bytes ? rq->sense_len : old_sense_bytes;
		if (copy_to_user(sic->data, sense, n))
			err = -EFAULT;
	} else if (out_len && copy_to_user(sic->data, buffer, out_len)) {
		err = -EFAULT;
	}
out:
	// Also reached before sense was attached; clearing it here covers every path before the
	// request is given back.
	rq->sense = nullptr;
	blk_put_request(rq);
	kfree(buffer);
	return err;
}
EXPORT_SYMBOL(sg_scsi_ioctl);

int scsi_cmd_ioctl(struct blkdev_queue *q, struct gendisk *disk, fmode_t mode, unsigned int cmd, void __user *arg)
{
	// A nonzero result means that no reference was taken. From here on each case must break rather
	// than return, so that blk_put_queue() below is reached.
	if (!q || blk_get_queue(q))
		return -ENXIO;
	int err;
	int v;
	switch (cmd) {
	case SCSI_REQ_SEND_COMMAND:
		printk("<4>program %s is using a deprecated SCSI ioctl, please convert it to SG_IO\n",
		       get_current()->comm);
		err = arg ? sg_scsi_ioctl(q, disk, mode, (struct scsi_ioctl_command __user *)arg) : -EINVAL;
		break;
	case SGREQ_SET_TIMEOUT:
		err = get_int(arg, &v);
		if (!err)
			q->sg_timeout = clock_t_to_jiffies((unsigned long)(unsigned)v);
		break;
	case SGREQ_GET_TIMEOUT:
		// Handed back as the ioctl's own result, in user clock ticks; arg is not used.
		err = (int)jiffies_to_clock_t((long)q->sg_timeout);
		break;
	case SGREQ_EMULATED_HOST:
		err = put_int(arg, emulated_host);
		break;
	case SGREQ_GET_RESERVED_SIZE: {
		u32 max = queue_max_bytes(q);
		// Clamped on reading too, because the queue's limit can have dropped since the size was
		// set.
		err = put_int(arg, (int)(q->sg_reserved_size < max ? q->sg_reserved_size : max));
		break;
	}
	case SGREQ_SET_RESERVED_SIZE:
		err = get_int(arg, &v);
		if (err)
			break;
		if (v < 0) {
			err = -EINVAL;
			break;
		}
		// Too large a size is cut silently; the caller learns the real one by asking for it.
		q->sg_reserved_size = (u32)v < queue_max_bytes(q) ? (u32)v : queue_max_bytes(q);
		break;
	case SGREQ_GET_VERSION_NUM:
		err = put_int(arg, sg_interface_version);
		break;
	case SG_IO: {
		struct sg_v3_header hdr;
		if (copy_from_user(&hdr, arg, sizeof(hdr))) {
			err = -EFAULT;
			break;
		}
		err = sg_io_run(q, disk, &hdr, mode);
		if (err == -EFAULT)
			break;
		// The header goes back after other errors as well, so the caller sees whatever fields were
		// filled in.
		if (copy_to_user(arg, &hdr, sizeof(hdr)))
			err = -EFAULT;
		break;
	}
	case CDROMEJECT:
		err = send_start_stop(q, disk, 0x02);
		break;
	case CDROMCLOSETRAY:
		err = send_start_stop(q, disk, 0x03);
		break;
	case SCSI_REQ_GET_IDLUN:
	case SCSI_REQ_GET_BUS_NUMBER:
		// Fixed zeros: no real address or bus number is reported.
		err = put_int(arg, 0);
		break;
	case CDROM_SEND_PACKET:
		err = send_packet_command(q, disk, mode, arg);
		break;
	default:
		err = -ENOTTY;
		break;
	}
	blk_put_queue(q);
	return err;
}
EXPORT_SYMBOL(scsi_cmd_ioctl);

// Decides whether a SCSI ioctl may be used through this device: 0 lets it pass. Commands address
// the whole device, so one sent through a partition could reach sectors outside it.
int scsi_verify_blk_ioctl(struct bdev *bd, unsigned int cmd)
{
	// A whole disk is its own bd_contains, so only partitions go on to the switch.
	if (!bd || bd == bd->bd_contains)
		return 0;
	switch (cmd) {
	case SGREQ_SET_TIMEOUT:
	case SGREQ_GET_TIMEOUT:
	case SGREQ_EMULATED_HOST:
	case SGREQ_GET_RESERVED_SIZE:
	case SGREQ_SET_RESERVED_SIZE:
	case SGREQ_GET_VERSION_NUM:
	case SCSI_REQ_GET_IDLUN:
	case SCSI_REQ_PROBE_HOST:
	case SCSI_REQ_GET_BUS_NUMBER:
	case SCSI_REQ_GET_PCI:
		// None of these sends a command to the device. Passing here does not mean being handled:
		// scsi_cmd_ioctl() has no case for the probe-host and PCI requests and answers -ENOTTY.
		return 0;
	case CDROM_GET_CAPABILITY:
		// Asked of every block device by some tools: quietly no.
		return -ENOTTY;
	default:
		break;
	}
	// Logged before the capability test, so privileged programs show up as well.
	if (__ratelimit(&partition_ioctl_rs))
		printk("<4>%s: sending ioctl %x to a partition!\n", get_current()->comm, cmd);
	// -ENOTTY rather than -EPERM, so a refused caller sees an ioctl that the partition does not
	// support.
	return capable(CAP_SYS_RAWIO) ? 0 : -ENOTTY;
}
EXPORT_SYMBOL(scsi_verify_blk_ioctl);

int scsi_cmd_blk_ioctl(struct bdev *bd, fmode_t mode, unsigned int cmd, void __user *arg)
{
	// The partition rule comes first, because scsi_cmd_ioctl() gets just the disk and its queue
	// and can no longer tell that a partition was opened.
	int err = scsi_verify_blk_ioctl(bd, cmd);
	if (err < 0)
		return err;
	return scsi_cmd_ioctl(bd->bd_disk->queue, bd->bd_disk, mode, cmd, arg);
}
EXPORT_SYMBOL(scsi_cmd_blk_ioctl);

}

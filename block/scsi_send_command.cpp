// block/scsi_send_command.cpp: the old send-command control request of SCSI
// queues: lengths, command bytes and data in one user record; the answer
// (data, or the sense of a failed command) goes back over the command.
#include <orvane/types.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/blkdev.h>
#include <orvane/abi/scsi_ioctl.h>

// Command length by the group of the operation code.
static constexpr u8 send_cdb_length[8] = {6, 10, 10, 12, 16, 12, 10, 10};
// Sense bytes the old record returns.
static constexpr u32 send_sense_max = 16;
static constexpr u32 send_sense_size = 96;

extern "C" int sg_scsi_ioctl(struct blkdev_queue *q, struct gendisk *disk, fmode_t mode,
			     struct scsi_ioctl_command __user *sic)
{
	(void)mode;
	if (!sic)
		return -EINVAL;
	u32 in_len, out_len;
	if (get_user(in_len, &sic->inlen) || get_user(out_len, &sic->outlen))
		return -EFAULT;
	u32 bytes = in_len > out_len ? in_len : out_len;
	if (bytes > (queue_max_hw_sectors(q) << 9) || bytes > (1u << 20))
		return -EINVAL;
	u8 opcode;
	if (get_user(opcode, &sic->data[0]))
		return -EFAULT;
	u32 cmdlen = send_cdb_length[opcode >> 5];

	u8 *buffer = nullptr;
	if (bytes) {
		buffer = (u8 *)kzalloc(bytes, GFP_KERNEL);
		if (!buffer)
			return -ENOMEM;
	}
	struct request *rq = blk_get_request(q, in_len ? WRITE : READ, GFP_KERNEL);
	if (!rq) {
		kfree(buffer);
		return -ENOMEM;
	}
	u8 sense[send_sense_size];
	int err = -EFAULT;
	rq->cmd_len = (u16)cmdlen;
	if (copy_from_user(rq->cmd, sic->data, cmdlen))
		goto out;
	if (in_len && copy_from_user(buffer, sic->data + cmdlen, in_len))
		goto out;
	rq->cmd_type = REQ_TYPE_BLOCK_PC;
	rq->timeout = q->sg_timeout ? q->sg_timeout : BLK_DEFAULT_SG_TIMEOUT;
	if (bytes && blk_rq_map_kern(q, rq, buffer, bytes, GFP_KERNEL)) {
		err = -ENOMEM;
		goto out;
	}
	memset(sense, 0, sizeof(sense));
	rq->sense = sense;
	rq->sense_len = 0;
	blk_execute_rq(q, disk, rq, 0);

	err = rq->errors & 0xff; // the status byte
	if (err) {
		if (rq->sense_len) {
			u32 n = rq->sense_len < send_sense_max ? rq->sense_len : send_sense_max;
			if (copy_to_user(sic->data, sense, n))
				err = -EFAULT;
		}
	} else if (out_len && copy_to_user(sic->data, buffer, out_len)) {
		err = -EFAULT;
	}
out:
	rq->sense = nullptr;
	blk_put_request(rq);
	kfree(buffer);
	return err;
}

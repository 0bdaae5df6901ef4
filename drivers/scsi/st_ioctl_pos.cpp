// drivers/scsi/st_ioctl_pos.cpp: mode pages, compression, reading and
// setting the position, and partitions.
#include "st_priv.h"
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/scsi/scsi_device.h>

namespace {

// Reads and writes the drive's mode pages and, on top of that, handles compression, block
// positions and partitions. Mode changes are read-modify-write on the shared tape buffer:
// st_read_mode_page fills it, the caller edits it in place and st_write_mode_page sends it back,
// so no other command may run in between. Position calls choose between an older and a newer
// command set by tape type. Moving to another partition first notes the block being left, so that
// st_switch_partition can return there later.
constexpr u8 OP_REQUEST_BLOCK_ADDR = 0x02, OP_SEEK_BLOCK = 0x0c, OP_MODE_SELECT = 0x15, OP_MODE_SENSE = 0x1a,
	     OP_LOCATE = 0x2b, OP_READ_POSITION = 0x34;
constexpr int PAGE_COMPRESSION = 0x0f, PAGE_PARTITION = 0x11;
// MODE SENSE asks for this much; every offset into the answer stays below it.
constexpr int MODE_BYTES = 255;
// Medium partition page offsets.
constexpr int PP_MAX_ADD = 2, PP_NBR_ADD = 3, PP_FLAGS = 4, PP_UNITS = 6, PP_RESERVED = 7, PP_SIZES = 8;
constexpr u8 PP_IDP_MB = 0x30; // partitions by the initiator, sizes in megabytes

int queue_timeout(struct st_tape *stp) { return (int)stp->device->queue->rq_timeout; }

// Such drives get the older commands, with 24-bit block addresses and no partition field.
bool old_drive(struct st_tape *stp) { return stp->tape_type == MTTYPE_SCSI_2; }

// Where the page starts in the mode data in the buffer.
int page_offset(struct st_tape *stp) { return 4 + stp->buffer->b_data[3]; }

u32 get_be32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

} // namespace

// Leaves the answer in the buffer's b_data, replacing what was there. Returns 0 or the command's
// error; the buffer keeps both result and data after the request is released.
extern "C" int st_read_mode_page(struct st_tape *stp, int page, int omit_block_descs)
{
	u8 cmd[16];
	memset(cmd, 0, sizeof(cmd));
	cmd[0] = OP_MODE_SENSE;
	// Asks the drive to leave out block descriptors, so the page normally follows the 4-byte
	// header directly.
	if (omit_block_descs)
		cmd[1] = 0x08;
	cmd[2] = (u8)page;
	cmd[4] = MODE_BYTES;
	struct st_request *req = st_exec(nullptr, stp, cmd, MODE_BYTES, DIR_FROM_DEVICE, queue_timeout(stp), 1);
	if (!req)
		return stp->buffer->syscall_result;
	st_release_request(req);
	return stp->buffer->syscall_result;
}

// Sends back the page already in the buffer, so st_read_mode_page must have succeeded just before.
// A nonzero slow selects the long time-out.
extern "C" int st_write_mode_page(struct st_tape *stp, int page, int slow)
{
	(void)page;
	u8 *b = stp->buffer->b_data;
	int pgo = page_offset(stp);
	// Header, descriptors and page, whose own length byte excludes its first two bytes. With 8
	// descriptor bytes the page starts at 12, and a length byte of 14 gives 28 in all.
	int len = pgo + b[pgo + 1] + 2;
	// The drive's own lengths must describe what MODE SENSE gave us.
	if (len > MODE_BYTES)
		return -EIO;
	u8 cmd[16];
	memset(cmd, 0, sizeof(cmd));
	cmd[0] = OP_MODE_SELECT;
	cmd[1] = 0x10;
	cmd[4] = (u8)len;
	// Header fields the drive fills in for MODE SENSE are not valid input to MODE SELECT.
	b[0] = 0;
	b[1] = 0;
	b[2] &= 0x7f; // write protect is the drive's to report
	// Keeps only the six-bit page code; the top bit is a status the drive reports and is reserved
	// when sending.
	b[pgo] &= 0x3f;
	int timeout = slow ? stp->long_timeout : queue_timeout(stp);
	struct st_request *req = st_exec(nullptr, stp, cmd, len, DIR_TO_DEVICE, timeout, 1);
	if (!req)
		return stp->buffer->syscall_result;
	st_release_request(req);
	return stp->buffer->syscall_result;
}

extern "C" int st_compression_set(struct st_tape *stp, int on)
{
	if (stp->ready != ST_READY)
		return -EIO;
	if (st_read_mode_page(stp, PAGE_COMPRESSION, 0))
		return -EIO;
	u8 *b = stp->buffer->b_data;
	int pgo = page_offset(stp);
	// The algorithm byte at offset 7 must lie inside the answer, and bit 0x40 is the drive saying
	// it can compress at all.
	if (pgo + 8 > MODE_BYTES || !(b[pgo + 2] & 0x40))
		return -EIO;
	if (on) {
		b[pgo + 2] |= 0x80;
		// Algorithm 0 means none was configured, and the drive's own choice is left in the page.
		if (stp->compression_algo)
			b[pgo + 7] = stp->compression_algo;
	} else {
		b[pgo + 2] &= 0x7f;
		if (stp->compression_algo)
			b[pgo + 7] = 0;
	}
	if (st_write_mode_page(stp, PAGE_COMPRESSION, 0))
		return -EIO;
	// Set only after the drive took the page, marking compression as explicitly chosen.
	stp->compression_changed = 1;
	return 0;
}

// Reports the current block and partition. The two outputs are meaningful only when 0 is returned.
extern "C" int st_get_location(struct st_tape *stp, unsigned int *block, int *partition, int logical)
{
	if (stp->ready != ST_READY)
		return -EIO;
	u8 cmd[16];
	memset(cmd, 0, sizeof(cmd));
	if (old_drive(stp)) {
		cmd[0] = OP_REQUEST_BLOCK_ADDR;
		cmd[4] = 3;
	} else {
		cmd[0] = OP_READ_POSITION;
		// Bit 0 asks for the device-specific block address instead of the logical one.
		if (!logical && !stp->logical_positions)
			cmd[1] = 1;
	}
	struct st_request *req = st_exec(nullptr, stp, cmd, 20, DIR_FROM_DEVICE, queue_timeout(stp), 1);
	if (!req)
		return stp->buffer->syscall_result;
	const u8 *b = stp->buffer->b_data;
	int result = 0;
	if (stp->buffer->syscall_result || (!old_drive(stp) && (b[0] & 0x04))) {
		// Failed, or the drive does not know where it is.
		*block = 0;
		*partition = 0;
		result = -EIO;
	} else if (old_drive(stp)) {
		*block = (u32)b[0] << 16 | (u32)b[1] << 8 | b[2];
		*partition = 0;
	} else {
		*block = get_be32(b + 4);
		*partition = b[1];
		// The drive reports the beginning of partition 0, which fixes both numbers even if they
		// were unknown.
		if ((b[0] & 0x80) && !*partition)
			stp->ps[0].block_number = stp->ps[0].file_number = 0;
	}
	st_release_request(req);
	return result;
}

// Returns the partition number or a negative errno. The upper bound matters because callers use
// the number as an index into ps[].
extern "C" int st_find_partition(struct st_tape *stp)
{
	unsigned block;
	int partition;
	int err = st_get_location(stp, &block, &partition, 1);
	if (err)
		return err;
	if (partition >= ST_NBR_PARTITIONS)
		return -EIO;
	return partition;
}

// Moves to a block, changing partition if asked. stp->partition changes only after the command has
// run, so until then sps is the record of the partition being left.
extern "C" int st_set_location(struct st_tape *stp, unsigned int block, int partition, int logical)
{
	if (stp->ready != ST_READY)
		return -EIO;
	if ((!stp->partitions_ok && partition != 0) || partition < 0 || partition >= ST_NBR_PARTITIONS)
		return -EINVAL;
	// The old command has only 24 bits: a larger block would land elsewhere.
	if (old_drive(stp) && block > 0xffffff)
		return -EINVAL;
	struct st_part_status *sps = st_cur_part(stp);
	// Notes where this partition is being left, and has to happen before the move. If the drive
	// cannot say, the old note is invalidated.
	if (partition != stp->partition) {
		unsigned here;
		int p;
		if (st_get_location(stp, &here, &p, 1)) {
			sps->last_block_valid = 0;
		} else {
			sps->last_block_valid = 1;
			sps->last_block_visited = here;
		}
	}
	u8 cmd[16];
	memset(cmd, 0, sizeof(cmd));
	if (old_drive(stp)) {
		cmd[0] = OP_SEEK_BLOCK;
		cmd[2] = (u8)(block >> 16);
		cmd[3] = (u8)(block >> 8);
		cmd[4] = (u8)block;
	} else {
		cmd[0] = OP_LOCATE;
		cmd[3] = (u8)(block >> 24);
		cmd[4] = (u8)(block >> 16);
		cmd[5] = (u8)(block >> 8);
		cmd[6] = (u8)block;
		// Bit 2 marks the address as device-specific, matching the choice made in st_get_location.
		if (!logical && !stp->logical_positions)
			cmd[1] = 4;
		// The change-partition bit makes the drive look at byte 8; without it the move stays in
		// the current partition.
		if (partition != stp->partition) {
			cmd[1] |= 2;
			cmd[8] = (u8)partition;
		}
	}
	int timeout = stp->long_timeout;
	// The drive answers before it arrives, so the short time-out is enough.
	if (stp->immediate) {
		cmd[1] |= 1;
		timeout = queue_timeout(stp);
	}
	struct st_request *req = st_exec(nullptr, stp, cmd, 0, DIR_NONE, timeout, 1);
	if (!req)
		return stp->buffer->syscall_result;
	// A block address says nothing about files, so both numbers are unknown unless the target is
	// block 0.
	sps->block_number = sps->file_number = -1;
	sps->eof = EOF_NONE;
	int result = 0;
	if (stp->buffer->syscall_result) {
		result = -EIO;
		// A failed move may still have changed partition, so the drive is asked; if it cannot
		// tell, the old number stays.
		if (stp->partitions_ok && !old_drive(stp)) {
			int p = st_find_partition(stp);
			if (p >= 0)
				stp->partition = p;
		}
	} else {
		if (stp->partitions_ok) {
			stp->partition = partition;
			sps = st_cur_part(stp);
			// Returning to exactly the block where this partition was left keeps its setmark and
			// read/write state; any other block resets them.
			if (!sps->last_block_valid || sps->last_block_visited != block) {
				sps->at_setmark = 0;
				sps->rw = ST_IDLE;
			}
		} else {
			sps->at_setmark = 0;
		}
		if (block == 0)
			sps->block_number = sps->file_number = 0;
	}
	st_release_request(req);
	return result;
}

// Carries out a pending change to new_partition, resuming at the block last noted there, or at
// block 0 if there is none.
extern "C" int st_switch_partition(struct st_tape *stp)
{
	if (stp->partition == stp->new_partition)
		return 0;
	struct st_part_status *sps = &stp->ps[stp->new_partition];
	unsigned block = sps->last_block_valid ? sps->last_block_visited : 0;
	return st_set_location(stp, block, stp->new_partition, 1);
}

extern "C" int st_nbr_partitions(struct st_tape *stp)
{
	if (stp->ready != ST_READY)
		return -EIO;
	if (st_read_mode_page(stp, PAGE_PARTITION, 1))
		return -EIO;
	int pgo = page_offset(stp);
	if (pgo + PP_NBR_ADD >= MODE_BYTES)
		return -EIO;
	// The page counts only additional partitions: a stored 1 means two on the tape.
	return stp->buffer->b_data[pgo + PP_NBR_ADD] + 1;
}

// A positive size makes two partitions, with partition 1 that many megabytes long; zero or less
// makes a single one.
extern "C" int st_partition_tape(struct st_tape *stp, int size)
{
	// 0xffff in a size descriptor means the rest of the tape.
	if (size > 0xfffe)
		return -EINVAL;
	int result = st_read_mode_page(stp, PAGE_PARTITION, 0);
	if (result)
		return result;
	u8 *b = stp->buffer->b_data;
	int pgo = page_offset(stp);
	// A page too short for its header, or running past the answer.
	if (b[pgo + 1] < 6 || pgo + 2 + b[pgo + 1] > MODE_BYTES)
		return -EIO;
	// Number of size descriptors in the page: a length byte of 10 gives (10 + 2 - 8) / 2 = 2.
	int psd_cnt = (b[pgo + 1] + 2 - PP_SIZES) / 2;
	int psdo = pgo + PP_SIZES;
	// More descriptors than additional partitions means that partition 0 has one as well, so the
	// size for partition 1 goes into the next slot.
	if (psd_cnt > b[pgo + PP_MAX_ADD]) {
		// The first descriptor is partition 0: the rest of the tape.
		b[psdo] = b[psdo + 1] = 0xff;
		psdo += 2;
	}
	// Clears the old sizes, and so must come before the partition count is overwritten below.
	memset(b + psdo, 0, b[pgo + PP_NBR_ADD] * 2);
	if (size <= 0) {
		b[pgo + PP_NBR_ADD] = 0;
		if (psd_cnt <= b[pgo + PP_MAX_ADD])
			b[pgo + 1] = 6;
	} else {
		// High byte first: 500 megabytes is stored as 01 f4.
		b[psdo] = (u8)(size >> 8);
		b[psdo + 1] = (u8)size;
		b[pgo + PP_NBR_ADD] = 1;
		// The shortest length that covers one descriptor: 8 fixed bytes plus 2, less the 2 that
		// the length byte leaves out.
		if (b[pgo + 1] < 8)
			b[pgo + 1] = 8;
	}
	b[pgo + PP_FLAGS] = PP_IDP_MB;
	b[pgo + PP_UNITS] = 0;
	b[pgo + PP_RESERVED] = 0;
	// Sent with the long time-out, as the drive may have to reformat the tape.
	result = st_write_mode_page(stp, PAGE_PARTITION, 1);
	if (result) {
		printk(KERN_INFO "%s: Partitioning of tape failed.\n", tape_name(stp));
		result = -EIO;
	}
	return result;
}

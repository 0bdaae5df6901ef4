// drivers/scsi/sd_revalidate.cpp: reading what a disk is: spin-up, capacity,
// block sizes, protection, block limits, write protection, caching mode.
// Every answer comes from the device and is checked before use.
#include <orvane/scsi/sd.h>
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/jiffies.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/string_helpers.h>
#include <orvane/timer.h>
#include "sd_priv.h"

extern "C" {

// Judges the low byte of the result alone: the mask drops bit 0, and 0x00, 0x10, 0x14 and 0x22
// pass. Driver-level bits higher up do not count, so 0x08000000 still passes while 0x02, a check
// condition, does not. Callers that care about sense must ask sd_has_sense as well.
static bool sd_good_status(int result)
{
	u8 st = (u8)(result & 0xfe);
	return st == 0x00 || st == 0x10 || st == 0x14 || st == 0x22;
}

static bool sd_has_sense(int result)
{
	return ((result >> 24) & 0xff) & DRV_SENSE;
}

// Judges the sense data without looking at the command's result, so callers must clear sshdr
// before each command or a stale code could match. A match (not ready or unit attention, with
// additional code 0x3a) also zeroes the capacity and flags a media change, which is why callers
// can simply return.
static bool sd_media_not_present(struct scsi_disk *sdkp, const struct scsi_sense_info *sshdr)
{
	if (!sd_sense_valid(sshdr))
		return false;
	if ((sshdr->sense_key == 0x02 || sshdr->sense_key == 0x06) && sshdr->asc == 0x3a) {
		sdkp->medium_present = 0;
		sdkp->capacity = 0;
		sdkp->device->media_changed = 1;
		return true;
	}
	return false;
}

void sd_show_sense(struct scsi_disk *sdkp, struct scsi_sense_info *sshdr)
{
	sd_printk("<6>", sdkp, "");
	scsi_show_sense_hdr(sshdr);
	sd_printk("<6>", sdkp, "");
	scsi_show_extd_sense(sshdr->asc, sshdr->ascq);
}

void sd_show_result(struct scsi_disk *sdkp, int result)
{
	sd_printk("<6>", sdkp, "");
	scsi_show_result(result);
}

// Must be called with interrupts enabled, because the _irq unlock turns them back on
// unconditionally. The queue lock must not be held already.
void sd_queue_flag_set(struct blkdev_queue *q, unsigned bit)
{
	spin_lock_irq(q->queue_lock);
	queue_flag_set(bit, q);
	spin_unlock_irq(q->queue_lock);
}

// --- Spin-up ---

static void sd_spinup_disk(struct scsi_disk *sdkp)
{
	struct scsi_device *sdp = sdkp->device;
	struct scsi_sense_info sshdr;
	int result = 0, sense_valid = 0, retries;
	bool spintime = false;
	u32 spintime_expire = 0;

	do {
		retries = 0;
		do {
			u8 cmd[6] = {0};
			// Cleared on each try, since the medium check below reads the sense even when the
			// command succeeded.
			memset(&sshdr, 0, sizeof(sshdr));
			result = scsi_execute_req(sdp, cmd, DIR_NONE, nullptr, 0, &sshdr, SD_TIMEOUT, SD_MAX_RETRIES,
						  nullptr);
			if (sd_media_not_present(sdkp, &sshdr))
				return;
			sense_valid = result && sd_has_sense(result) && sd_sense_valid(&sshdr);
			// Up to three tries. A unit attention is repeated because reporting it normally clears
			// it, so the next try shows the real state.
			retries++;
		} while (retries < 3 && (!sd_good_status(result) || (sense_valid && sshdr.sense_key == 0x06)));

		// Without sense data there is no reason code to wait on, so the loop ends here, both for a
		// ready unit and for a failure that carried no sense.
		if (!result || !sd_has_sense(result)) {
			if (!spintime && !sd_good_status(result)) {
				sd_printk("<5>", sdkp, "Unit Not Ready\n");
				sd_show_result(sdkp, result);
			}
			break;
		}
		if (sdp->no_spinup_on_add)
			break;
		if (sense_valid && sshdr.sense_key == 0x02) {
			// Not-ready states that a start command and waiting would not clear: manual
			// intervention needed (3), standby port (0x0b) and unavailable port (0x0c).
			if (sshdr.asc == 4 && (sshdr.ascq == 3 || sshdr.ascq == 0x0b || sshdr.ascq == 0x0c))
				break;
			if (!spintime) {
				sd_printk("<5>", sdkp, "Spinning up disk...");
				// START STOP UNIT with the immediate bit in byte 1 and the start bit in byte 4.
				// The command returns before the disk is up to speed, so readiness is found by
				// polling. With power conditions in use, byte 4 becomes 0x11, which requests the
				// active state.
				u8 cmd[6] = {0x1b, 1, 0, 0, 1, 0};
				if (sdp->power_condition_start_stop)
					cmd[4] |= 0x10;
				(void)scsi_execute_req(sdp, cmd, DIR_NONE, nullptr, 0, &sshdr, SD_TIMEOUT,
						       SD_MAX_RETRIES, nullptr);
				// The deadline is compared as a signed difference so that a wrap of jiffies does
				// no harm: with a deadline of 0x10 and jiffies at 0xfffffff0, the difference is
				// -32 and the wait goes on.
				spintime_expire = jiffies + 100 * HZ;
				spintime = true;
			}
			msleep(1000);
			printk(".");
		} else if (sense_valid && sshdr.sense_key == 0x06 && sshdr.asc == 0x28) {
			if (!spintime) {
				// A unit that reports a change to ready gets five seconds to settle. If a spin-up
				// is already being timed, its longer deadline stays in force.
				spintime_expire = jiffies + 5 * HZ;
				spintime = true;
			}
			msleep(1000);
		} else {
			if (!spintime) {
				sd_printk("<5>", sdkp, "Unit Not Ready\n");
				if (sense_valid)
					sd_show_sense(sdkp, &sshdr);
			}
			break;
		}
	} while (spintime && (s32)(jiffies - spintime_expire) < 0);

	if (spintime)
		printk(sd_good_status(result) ? "ready\n" : "not responding...\n");
}

// --- Capacity ---

void sd_capacity_error(struct scsi_disk *sdkp, struct scsi_device *sdp, struct scsi_sense_info *sshdr,
		       int sense_valid, int result)
{
	sd_show_result(sdkp, result);
	if (sd_has_sense(result))
		sd_show_sense(sdkp, sshdr);
	else
		sd_printk("<5>", sdkp, "Sense not available.\n");
	// A removable unit that is not ready may have had its medium swapped. With the flag set,
	// sd_prep refuses file system requests until sd_media_changed consumes it.
	if (sdp->removable && sense_valid && sshdr->sense_key == 0x02)
		sdp->media_changed = 1;
	sdkp->capacity = 0;
}

// Takes byte 12 of the READ CAPACITY(16) answer: bit 0 says protection is on, bits 1 to 3 hold the
// type less one. For example 0x03 gives ((3 >> 1) & 7) + 1 = type 2. The type is taken over on the
// first pass alone.
void sd_read_protection(struct scsi_disk *sdkp, const u8 *buffer)
{
	struct scsi_device *sdp = sdkp->device;
	if (!sd_protect_bit(sdp) || !(buffer[12] & 1))
		return;
	u8 type = (u8)(((buffer[12] >> 1) & 7) + 1);
	if (type == sdkp->protection_type || !sdkp->first_revalidate)
		return;
	sdkp->protection_type = type;
	if (type > 3) {
		sd_printk("<3>", sdkp, "formatted with unsupported protection type %u. Disabling disk!\n", type);
		sdkp->capacity = 0;
		return;
	}
	if (sdp->host->prot_capabilities & (1u << (type - 1)))
		sd_printk("<5>", sdkp, "Enabling DIF Type %u protection\n", type);
	else
		sd_printk("<5>", sdkp, "Disabling DIF Type %u protection\n", type);
}

// A block length that does not fit the answer's int would pass for an
// error number: refuse the capacity with it.
static bool sd_length_absurd(struct scsi_disk *sdkp, u32 len)
{
	if (len <= 0x7fffffffu)
		return false;
	sd_printk("<5>", sdkp, "Unsupported sector size %u.\n", len);
	sdkp->capacity = 0;
	return true;
}

// Sends a READ CAPACITY command (tries up to three times) into len bytes
// of buffer: 0, -ENODEV without a medium, or -EINVAL when it failed
// (reported as name) or, with probe, when the device has no such command.
static int sd_capacity_command(struct scsi_disk *sdkp, struct scsi_device *sdp, const u8 *cmd, u8 *buffer,
			       unsigned len, const char *name, bool probe)
{
	struct scsi_sense_info sshdr;
	int the_result = 0, sense_valid = 0, retries = 3;
	do {
		// Cleared before each try so that a short or failed transfer cannot leave bytes of an
		// earlier answer to be parsed as a size.
		memset(buffer, 0, len);
		memset(&sshdr, 0, sizeof(sshdr));
		the_result = scsi_execute_req(sdp, cmd, DIR_FROM_DEVICE, buffer, len, &sshdr, SD_TIMEOUT,
					      SD_MAX_RETRIES, nullptr);
		if (sd_media_not_present(sdkp, &sshdr))
			return -ENODEV;
		if (the_result) {
			sense_valid = sd_sense_valid(&sshdr);
			// Illegal request with 0x20 (unknown opcode) or 0x24 (bad field in the command).
			// Leaving here skips the error report and keeps sdkp->capacity as it was, so the
			// caller can quietly fall back to the 10-byte command.
			if (probe && sense_valid && sshdr.sense_key == 0x05 &&
			    (sshdr.asc == 0x20 || sshdr.asc == 0x24) && sshdr.ascq == 0)
				return -EINVAL; // the device has no such command
		}
		retries--;
	} while (the_result && retries);
	if (the_result) {
		sd_printk("<5>", sdkp, "%s failed\n", name);
		sd_capacity_error(sdkp, sdp, &sshdr, sense_valid, the_result);
		return -EINVAL;
	}
	return 0;
}

// Returns the logical block length, which may be 0, or a negative error. The capacity is left in
// device blocks; sd_read_capacity converts it later.
int sd_read_capacity10(struct scsi_disk *sdkp, struct scsi_device *sdp, u8 *buffer)
{
	static const u8 cmd[10] = {0x25};
	int err = sd_capacity_command(sdkp, sdp, cmd, buffer, 8, "READ CAPACITY", false);
	if (err)
		return err;
	u32 lba = sd_be32(buffer);
	u32 len = sd_be32(buffer + 4);
	if (sd_length_absurd(sdkp, len))
		return -EINVAL;
	// The device reports its last block, so the count is one more. Widening first matters:
	// 0xffffffff becomes 0x100000000 instead of 0, and that value tells sd_read_capacity that the
	// disk may be too big for this command.
	sdkp->capacity = (u64)lba + 1;
	// This answer carries no physical block size, so the logical one stands in for it.
	sdkp->physical_block_size = (u16)len;
	return (int)len;
}

// Same contract as sd_read_capacity10, but the longer answer also supplies protection, physical
// block size, alignment and thin provisioning, which are stored on the disk and its queue along
// the way.
int sd_read_capacity16(struct scsi_disk *sdkp, struct scsi_device *sdp, u8 *buffer)
{
	// Byte 13 is the allocation length and must agree with the 32 bytes passed to
	// sd_capacity_command.
	static const u8 cmd[16] = {0x9e, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32};
	int err = sd_capacity_command(sdkp, sdp, cmd, buffer, 32, "READ CAPACITY(16)", true);
	if (err)
		return err;
	u64 lba = sd_be64(buffer);
	u32 len = sd_be32(buffer + 8);
	if (sd_length_absurd(sdkp, len))
		return -EINVAL;
	sd_read_protection(sdkp, buffer);
	// A length the caller will refuse must not scale the other fields.
	u32 exp = buffer[13] & 0xf;
	// The exponent gives logical blocks per physical block: 512 << 3 = 4096. The field holds 16
	// bits, so 4096 << 5 = 131072 would not fit and the logical size is used instead.
	u64 phys = (u64)len << exp;
	sdkp->physical_block_size = phys > 0xffff ? (u16)len : (u16)phys;
	// Fourteen bits name the lowest aligned block. With 512-byte blocks a value of 7 gives an
	// offset of 3584 bytes; a product beyond 32 bits is dropped to 0.
	u32 lowest = ((u32)(buffer[14] & 0x3f) << 8) | buffer[15];
	u64 align = (u64)lowest * len;
	u32 alignment = align > 0xffffffffull ? 0 : (u32)align;
	blk_queue_alignment_offset(sdp->queue, alignment);
	if (alignment && sdkp->first_revalidate)
		sd_printk("<5>", sdkp, "physical block alignment offset: %u\n", alignment);
	// Bit 7 marks a thinly provisioned unit. The discard limits set here are starting values that
	// sd_read_block_limits may narrow, so this has to run before it.
	if (buffer[14] & 0x80) {
		struct blkdev_queue *q = sdp->queue;
		sdkp->thin_provisioning = 1;
		q->limits.discard_granularity = sdkp->physical_block_size;
		q->limits.max_discard_sectors = 0xffffffff;
		if (buffer[14] & 0x40)
			q->limits.discard_zeroes_data = 1;
		sd_queue_flag_set(q, QUEUE_FLAG_DISCARD);
	}
	// A last LBA of all ones would wrap the block count to 0.
	if (lba == ~0ull) {
		sd_printk("<3>", sdkp, "READ CAPACITY(16) reported an impossible size\n");
		sdkp->capacity = 0;
		return -EINVAL;
	}
	sdkp->capacity = lba + 1;
	return (int)len;
}

// Chooses the command, corrects known misreports, then publishes block sizes to the queue. On
// success the capacity ends in 512-byte sectors, whatever the device's own block length. An early
// return leaves logical_block_size untouched.
static void sd_read_capacity(struct scsi_disk *sdkp, u8 *buffer)
{
	struct scsi_device *sdp = sdkp->device;
	u64 old_capacity = sdkp->capacity;
	int sector_size;

	if (sdp->scsi_level > 5 || sd_protect_bit(sdp)) {
		sector_size = sd_read_capacity16(sdkp, sdp, buffer);
		// A missing medium would fail the 10-byte command too, so the fallback is kept for other
		// errors.
		if (sector_size == -ENODEV)
			return;
		if (sector_size < 0)
			sector_size = sd_read_capacity10(sdkp, sdp, buffer);
		if (sector_size < 0)
			return;
	} else {
		sector_size = sd_read_capacity10(sdkp, sdp, buffer);
		if (sector_size < 0)
			return;
		// True just when the last block came back as 0xffffffff, the largest value the 10-byte
		// answer can express.
		if (sdkp->capacity > 0xffffffffull) {
			int old_sector_size = sector_size;
			sd_printk("<5>", sdkp, "Very big device. Trying to use READ CAPACITY(16).\n");
			sector_size = sd_read_capacity16(sdkp, sdp, buffer);
			if (sector_size < 0) {
				sd_printk("<5>", sdkp, "Using 0xffffffff as device size\n");
				// The failed 16-byte attempt may have zeroed the capacity, so the 10-byte result
				// is put back together with its block length. The jump passes over the off-by-one
				// correction, because this count is a limit and not a measured size.
				sdkp->capacity = 0x100000000ull;
				sector_size = old_sector_size;
				goto got_data;
			}
		}
	}
	// Some devices report the block count where the last block belongs. The second flag trusts an
	// even count and trims an odd one: 1001 becomes 1000, 1000 stays.
	if (sdp->capacity_off_by_one || (sdp->capacity_maybe_odd && (sdkp->capacity & 1))) {
		sd_printk("<6>", sdkp, "Adjusting the sector count from its reported value: %llu\n",
			  (unsigned long long)sdkp->capacity);
		if (sdkp->capacity)
			--sdkp->capacity;
	}

got_data:
	if (sector_size == 0) {
		sector_size = 512;
		sd_printk("<5>", sdkp, "Sector size 0 reported, assuming 512.\n");
	}
	// The replacement length of 512 keeps the queue settings and the shift below valid, while
	// capacity 0 keeps the disk unusable. The shift needs a nonzero power of two, which this check
	// ensures.
	if (sector_size != 512 && sector_size != 1024 && sector_size != 2048 && sector_size != 4096 &&
	    sector_size != 256) {
		sd_printk("<5>", sdkp, "Unsupported sector size %d.\n", sector_size);
		sdkp->capacity = 0;
		sector_size = 512;
	}
	blk_queue_logical_block_size(sdp->queue, (u16)sector_size);

	// A block count whose byte size does not fit 64 bits is a lie.
	int shift = __builtin_ctz((unsigned)sector_size);
	// For 4096-byte blocks the shift is 12, so a count of 2^52 or more is refused: its byte size
	// would need more than 64 bits. The shift at sz relies on this.
	if (sdkp->capacity >> (64 - shift)) {
		sd_printk("<3>", sdkp, "Unsupported capacity %llu blocks\n", (unsigned long long)sdkp->capacity);
		sdkp->capacity = 0;
	}
	{
		char cap_str_2[10], cap_str_10[10];
		u64 sz = sdkp->capacity << shift;
		string_get_size(sz, STRING_UNITS_2, cap_str_2, sizeof(cap_str_2));
		string_get_size(sz, STRING_UNITS_10, cap_str_10, sizeof(cap_str_10));
		if (sdkp->first_revalidate || old_capacity != sdkp->capacity) {
			sd_printk("<5>", sdkp, "%llu %d-byte logical blocks: (%s/%s)\n",
				  (unsigned long long)sdkp->capacity, sector_size, cap_str_10, cap_str_2);
			if (sdkp->physical_block_size != sector_size)
				sd_printk("<5>", sdkp, "%u-byte physical blocks\n", sdkp->physical_block_size);
		}
	}
	// From here on the capacity counts 512-byte sectors: 1000 blocks of 4096 bytes become 8000.
	// With 256-byte blocks an odd last block is dropped, 1001 becoming 500. The message above
	// needs the device's own count, so it comes first.
	if (sector_size == 4096)
		sdkp->capacity <<= 3;
	else if (sector_size == 2048)
		sdkp->capacity <<= 2;
	else if (sector_size == 1024)
		sdkp->capacity <<= 1;
	else if (sector_size == 256)
		sdkp->capacity >>= 1;
	// The physical size may not be smaller than the logical one.
	if (sdkp->physical_block_size < sector_size)
		sdkp->physical_block_size = (u16)sector_size;
	blk_queue_physical_block_size(sdp->queue, sdkp->physical_block_size);
	// Later steps multiply or divide by this: the block limits, the discard conversion in
	// sd_prep_discard and the error position in sd_good_bytes.
	sdp->logical_block_size = sector_size;
}

// --- VPD pages ---

static void sd_read_block_limits(struct scsi_disk *sdkp)
{
	struct scsi_device *sdp = sdkp->device;
	struct blkdev_queue *q = sdp->queue;
	u32 sector_sz = sdp->logical_block_size;
	u8 *buffer = (u8 *)scsi_get_vpd_page(sdp, 0xb0);
	if (!buffer)
		return;
	// The page length byte tells how much of the page the device filled.
	u32 plen = ((u32)buffer[2] << 8 | buffer[3]) + 4;
	// Byte 15 is the last one read here, so 16 valid bytes are required. The device counts in
	// blocks and the queue in bytes: a granularity of 8 with 512-byte blocks gives 4096.
	if (plen >= 16) {
		blk_queue_io_min(q, sector_sz * ((u32)buffer[6] << 8 | buffer[7]));
		blk_queue_io_opt(q, sector_sz * sd_be32(buffer + 12));
	}
	// A page length of 0x3c means 64 bytes in total, which covers the discard fields up to byte
	// 35.
	if (buffer[3] == 0x3c && sdkp->thin_provisioning) {
		u32 lba_count = sd_be32(buffer + 20);
		u32 desc_count = sd_be32(buffer + 24);
		if (lba_count) {
			// Converts blocks to 512-byte sectors in 64 bits: 8 blocks of 4096 bytes give 64. A
			// larger result is capped at the 32-bit maximum instead of wrapping.
			u64 sectors = (u64)lba_count * sector_sz / 512;
			q->limits.max_discard_sectors = sectors > 0xffffffffull ? 0xffffffff : (u32)sectors;
			// UNMAP needs room for at least one descriptor. Otherwise the flag is not set here,
			// and with it clear sd_prep_discard uses WRITE SAME(16).
			if (desc_count)
				sdkp->unmap_supported = 1;
		}
		u32 gran = sd_be32(buffer + 28);
		if (gran)
			q->limits.discard_granularity = gran * sector_sz;
		if (buffer[32] & 0x80)
			q->limits.discard_alignment = sd_be32(buffer + 32) & ~0x80000000u;
	}
	kfree(buffer);
}

static void sd_read_block_characteristics(struct scsi_disk *sdkp)
{
	u8 *buffer = (u8 *)scsi_get_vpd_page(sdkp->device, 0xb1);
	if (!buffer)
		return;
	// Bytes past the page length hold nothing the device sent.
	u32 plen = ((u32)buffer[2] << 8 | buffer[3]) + 4;
	// A rotation rate of 1 is the code for a medium that does not rotate. Both rate bytes must lie
	// inside the page, hence the minimum of 6.
	if (plen >= 6 && ((u32)buffer[4] << 8 | buffer[5]) == 1)
		sd_queue_flag_set(sdkp->device->queue, QUEUE_FLAG_NONROT);
	kfree(buffer);
}

// --- Mode pages ---

static int sd_do_mode_sense(struct scsi_device *sdp, int dbd, int modepage, u8 *buffer, int len,
			    struct scsi_mode_info *data, struct scsi_sense_info *sshdr)
{
	return scsi_mode_sense(sdp, dbd, modepage, buffer, len, SD_TIMEOUT, SD_MAX_RETRIES, data, sshdr);
}

// Starts from writable and goes read-only when a mode header says so, so a device that cannot
// answer remains writable. Needs a buffer of at least 255 bytes.
void sd_read_wp_flag(struct scsi_disk *sdkp, u8 *buffer)
{
	struct scsi_device *sdp = sdkp->device;
	struct scsi_mode_info data;
	int old_wp = sdkp->write_protected;
	int res;

	set_disk_ro(sdkp->disk, 0);
	if (sdp->skip_page_3f) {
		sd_printk("<5>", sdkp, "Assuming Write Enabled\n");
		return;
	}
	memset(&data, 0, sizeof(data));
	if (sdp->page_3f_192) {
		// For devices flagged as wanting a 192-byte request, this is the one size tried.
		res = sd_do_mode_sense(sdp, 0, 0x3f, buffer, 192, &data, nullptr);
	} else {
		// Four bytes are enough for the six-byte command's mode header, where the write-protect
		// bit lives. If that fails, page 0 is asked for, then all pages again with 255 bytes, as
		// devices differ in what they accept.
		res = sd_do_mode_sense(sdp, 0, 0x3f, buffer, 4, &data, nullptr);
		if (!sd_good_status(res))
			res = sd_do_mode_sense(sdp, 0, 0, buffer, 4, &data, nullptr);
		if (!sd_good_status(res))
			res = sd_do_mode_sense(sdp, 0, 0x3f, buffer, 255, &data, nullptr);
	}
	if (!sd_good_status(res)) {
		sd_printk("<4>", sdkp, "Test WP failed, assume Write Enabled\n");
		return;
	}
	sdkp->write_protected = (data.device_specific & 0x80) ? 1 : 0;
	set_disk_ro(sdkp->disk, sdkp->write_protected);
	if (sdkp->first_revalidate || old_wp != sdkp->write_protected) {
		sd_printk("<7>", sdkp, "Write Protect is %s\n", sdkp->write_protected ? "on" : "off");
		sd_printk("<7>", sdkp, "Mode Sense: %02x %02x %02x %02x\n", buffer[0], buffer[1], buffer[2],
			  buffer[3]);
	}
}

// Asks twice: a 4-byte request to learn how long the page is, then one for the page itself. Each
// failure ends in the write-through defaults. The buffer must hold 512 bytes.
void sd_read_cache_type(struct scsi_disk *sdkp, u8 *buffer)
{
	struct scsi_device *sdp = sdkp->device;
	struct scsi_mode_info data;
	struct scsi_sense_info sshdr;
	int modepage, dbd, res, len, first_len = 4;
	u32 offset;
	int old_wce = sdkp->write_cache, old_rcd = sdkp->read_cache_off, old_dpofua = sdkp->dpo_fua;

	if (sdp->skip_page_08)
		goto defaults;
	// Type 14 is a reduced block device, which keeps its cache setting in page 6; 8 is the bit
	// that leaves out block descriptors.
	if (sdp->type == 14) {
		modepage = 6;
		dbd = 8;
	} else {
		modepage = 8;
		dbd = 0;
	}
	memset(&data, 0, sizeof(data));
	memset(&sshdr, 0, sizeof(sshdr));
	// Fills data with the header, descriptor and total lengths from which the second request is
	// sized.
	res = sd_do_mode_sense(sdp, dbd, modepage, buffer, first_len, &data, &sshdr);
	if (!sd_good_status(res))
		goto bad_sense;
	if (!data.header_length) {
		modepage = 6;
		sd_printk("<3>", sdkp, "Missing header in MODE_SENSE response\n");
	}
	// The cache bits are in byte 2 of the page, so fewer than 3 bytes cannot hold them.
	if (data.length < 3)
		goto bad_sense;
	// At most 20 bytes of page are requested, plus what precedes the page. With a 4-byte header
	// and an 8-byte descriptor, a long page gives len = 32 and the page starts at offset 12.
	len = (int)(data.length < 20 ? data.length : 20);
	len += data.header_length + data.block_descriptor_length;
	if (len > 512)
		goto bad_sense;
	res = sd_do_mode_sense(sdp, dbd, modepage, buffer, len, &data, &sshdr);
	if (!sd_good_status(res))
		goto bad_sense;
	// Worked out again because the second answer may describe a different layout from the first.
	offset = (u32)data.header_length + data.block_descriptor_length;
	// The page's bytes 0-2 are read: they must lie inside what was asked for.
	if (offset > 509 || offset + 3 > (u32)len) {
		sd_printk("<3>", sdkp, "Malformed MODE SENSE response\n");
		goto defaults;
	}
	if ((buffer[offset] & 0x3f) != modepage) {
		sd_printk("<3>", sdkp, "Got wrong page\n");
		goto defaults;
	}
	if (modepage == 8) {
		sdkp->write_cache = (buffer[offset + 2] & 0x04) ? 1 : 0;
		sdkp->read_cache_off = (buffer[offset + 2] & 0x01) ? 1 : 0;
	} else {
		// Page 6 has the opposite sense: its bit 0 disables the write cache, so a set bit means
		// off.
		sdkp->write_cache = (buffer[offset + 2] & 0x01) ? 0 : 1;
		sdkp->read_cache_off = 0;
	}
	sdkp->dpo_fua = (data.device_specific & 0x10) ? 1 : 0;
	// The 6-byte read and write commands have no bit for forced unit access, so the feature cannot
	// be used with them.
	if (sdkp->dpo_fua && !sdp->rw10) {
		sd_printk("<5>", sdkp, "Uses READ/WRITE(6), disabling FUA\n");
		sdkp->dpo_fua = 0;
	}
	if (sdkp->first_revalidate || old_wce != sdkp->write_cache || old_rcd != sdkp->read_cache_off ||
	    old_dpofua != sdkp->dpo_fua)
		sd_printk("<5>", sdkp, "Write cache: %s, read cache: %s, %s\n",
			  sdkp->write_cache ? "enabled" : "disabled", sdkp->read_cache_off ? "disabled" : "enabled",
			  sdkp->dpo_fua ? "supports DPO and FUA" : "doesn't support DPO or FUA");
	return;

bad_sense:
	if (sd_sense_valid(&sshdr) && sshdr.sense_key == 0x05 && sshdr.asc == 0x24 && sshdr.ascq == 0)
		sd_printk("<5>", sdkp, "Cache data unavailable\n");
	else
		sd_printk("<3>", sdkp, "Asking for cache data failed\n");
defaults:
	sd_printk("<7>", sdkp, "Assuming drive cache: write through\n");
	// With the write cache taken as off, sd_revalidate_disk chooses plain draining without cache
	// flushes.
	sdkp->write_cache = 0;
	sdkp->read_cache_off = 0;
	sdkp->dpo_fua = 0;
}

// Finds out whether the application tag belongs to the host, which matters just for direct-access
// disks formatted with protection. It therefore has to run after sd_read_capacity. The buffer must
// hold at least 36 bytes.
void sd_read_ato(struct scsi_disk *sdkp, u8 *buffer)
{
	struct scsi_device *sdp = sdkp->device;
	struct scsi_mode_info data;
	struct scsi_sense_info sshdr;
	if (sdp->type != 0 || !sdkp->protection_type)
		return;
	memset(&data, 0, sizeof(data));
	memset(&sshdr, 0, sizeof(sshdr));
	int res = sd_do_mode_sense(sdp, 1, 0x0a, buffer, 36, &data, &sshdr);
	if (!sd_good_status(res) || !data.header_length || data.length < 6) {
		sd_printk("<4>", sdkp, "getting Control mode page failed, assume no ATO\n");
		if (sd_sense_valid(&sshdr))
			sd_show_sense(sdkp, &sshdr);
		return;
	}
	u32 offset = (u32)data.header_length + data.block_descriptor_length;
	// Byte 5 of the page must lie inside the 36 bytes asked for.
	if (offset + 6 > 36) {
		sd_printk("<3>", sdkp, "Malformed MODE SENSE response\n");
		return;
	}
	if ((buffer[offset] & 0x3f) != 0x0a) {
		sd_printk("<3>", sdkp, "ATO Got wrong page\n");
		return;
	}
	if (buffer[offset + 5] & 0x80)
		sdkp->app_tag_own = 1;
}

// --- The whole pass ---

int sd_revalidate_disk(struct gendisk *disk)
{
	struct scsi_disk *sdkp = scsi_disk_of(disk);
	struct scsi_device *sdp = sdkp->device;
	if (scsi_log_enabled(SCSI_LOG_HLQUEUE_SHIFT, 3))
		sd_printk("<6>", sdkp, "sd_revalidate_disk\n");
	if (sd_gone(sdp))
		return 0;
	// One 512-byte scratch buffer serves the capacity and mode readers in turn. It is the size
	// sd_read_cache_type checks its request against.
	u8 *buffer = (u8 *)kzalloc(512, GFP_KERNEL);
	if (!buffer) {
		sd_printk("<4>", sdkp, "sd_revalidate_disk: Memory allocation failure.\n");
		return 0;
	}
	sd_spinup_disk(sdkp);
	// Without a medium these queries are skipped. When the spin-up found it missing, the capacity
	// is already 0.
	if (sdkp->medium_present) {
		sd_read_capacity(sdkp, buffer);
		if (sdp->scsi_level > 5) {
			sd_read_block_limits(sdkp);
			sd_read_block_characteristics(sdkp);
		}
		sd_read_wp_flag(sdkp, buffer);
		sd_read_cache_type(sdkp, buffer);
		sd_read_ato(sdkp, buffer);
	}
	// Cleared after the readers have run, since they use it to decide whether to print and whether
	// to accept a protection type.
	sdkp->first_revalidate = 0;
	unsigned ordered;
	// A write-back cache needs a flush or a forced write to make barriers durable; without one,
	// draining the queue is enough. sd_flush_prepare builds the flush command.
	if (sdkp->write_cache)
		ordered = sdkp->dpo_fua ? QUEUE_ORDERED_DRAIN_FUA : QUEUE_ORDERED_DRAIN_FLUSH;
	else
		ordered = QUEUE_ORDERED_DRAIN;
	blk_queue_ordered(sdp->queue, ordered, sd_flush_prepare);
	set_capacity(disk, sdkp->capacity);
	kfree(buffer);
	return 0;
}

}

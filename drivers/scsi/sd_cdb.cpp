// drivers/scsi/sd_cdb.cpp: the read and write command blocks of a disk:
// the form chosen by size, address and device, sector-size scaling and the
// protection fields.
#include <orvane/blkdev.h>
#include <orvane/mempool.h>
#include <orvane/string.h>
#include "sd_priv.h"

extern "C" {

// Types 1 to 3 map to capability bits 0 to 2, so type 2 tests 0x02. Type 0 and unknown types count
// as unprotected.
bool sd_host_dif(const struct scsi_disk *sdkp)
{
	u8 t = sdkp->protection_type;
	if (!t || t > 3)
		return false;
	return sdkp->device->host->prot_capabilities & (1u << (t - 1));
}

// Counts in 512-byte sectors up to the scaling step and in device blocks after it. The shortest
// command that can hold the address and count is chosen, unless the device or its protection type
// calls for a longer one.
int sd_setup_rw(struct scsi_disk *sdkp, struct request *rq, struct scsi_cmd *scmd)
{
	struct scsi_device *sdp = sdkp->device;
	struct gendisk *disk = sdkp->disk;
	u64 block = blk_rq_pos(rq);
	u32 this_count = blk_rq_sectors(rq);
	u32 sector_size = sdp->logical_block_size;
	u32 hw_sectors = sector_size >= 512 ? sector_size / 512 : 1;
	// Keeps larger transfers away from the last 8 device blocks. With 1000 sectors of 512 bytes
	// the threshold is 992: 8 sectors at 988 are cut to 4, and a request at 992 goes out one block
	// at a time.
	if (sdp->last_sectors_limited) {
		u64 size = get_capacity(disk);
		u64 threshold = size > 8ull * hw_sectors ? size - 8ull * hw_sectors : 0;
		if (block + this_count > threshold) {
			if (block < threshold)
				this_count = (u32)(threshold - block);
			else
				this_count = hw_sectors;
		}
	}
	if (scsi_log_enabled(SCSI_LOG_HLQUEUE_SHIFT, 2))
		sd_printk("<6>", sdkp, "block=%llu\n", (unsigned long long)block);

	if (sector_size == 1024 || sector_size == 2048 || sector_size == 4096) {
		u32 factor = sector_size / 512;
		// factor is a power of two, so the mask finds the remainder. With 4096-byte blocks, sector
		// 16 and count 8 become block 2 and count 1, while sector 12 is refused.
		if ((block & (factor - 1)) || (this_count & (factor - 1))) {
			sd_printk("<3>", sdkp, "Bad block number requested\n");
			return PREP_KILL;
		}
		block /= factor;
		this_count /= factor;
	} else if (sector_size == 256) {
		// 256-byte blocks: two device blocks per 512-byte sector.
		block <<= 1;
		this_count <<= 1;
	}

	u8 opcode;
	if (rq_data_dir(rq) == WRITE) {
		if (!sdp->writable)
			return PREP_KILL;
		opcode = 0x0a;
		scmd->direction = DIR_TO_DEVICE;
	} else {
		opcode = 0x08;
		scmd->direction = DIR_FROM_DEVICE;
	}
	if (scsi_log_enabled(SCSI_LOG_HLQUEUE_SHIFT, 2))
		sd_printk("<6>", sdkp, "%s %d/%u 512 byte blocks.\n", rq_data_dir(rq) == WRITE ? "writing" : "reading",
			  (int)this_count, blk_rq_sectors(rq));

	bool host_dif = sd_host_dif(sdkp);
	u8 protect = host_dif ? 0x20 : 0;
	// The block layer marks no request as FUA (forced unit access).
	const u8 fua = 0;

	// Type 2 needs the 32-byte form, which is built in a pool block that replaces scmd->cdb. An
	// empty pool defers the request instead of failing it.
	if (host_dif && sdkp->protection_type == 2) {
		u8 *cdb = (u8 *)mempool_alloc(sd_cdb_pool, GFP_ATOMIC);
		if (!cdb)
			return PREP_DEFER;
		memset(cdb, 0, SD_EXT_CDB_SIZE);
		cdb[0] = 0x7f;
		cdb[7] = 0x18;
		cdb[9] = opcode == 0x0a ? 0x0b : 0x09;
		cdb[10] = protect | fua;
		sd_put_be64(cdb + 12, block);
		// The low 32 bits of the address are repeated here as the expected initial reference tag.
		sd_put_be32(cdb + 20, (u32)block);
		sd_put_be32(cdb + 28, this_count);
		scmd->cdb = cdb;
		scmd->cdb_length = 32;
	} else if (block > 0xffffffffull) {
		u8 *cdb = scmd->cdb;
		// The longer forms lie at fixed distances from the 6-byte opcodes: 0x08 becomes 0x88 here
		// and 0x28 in the 10-byte form.
		cdb[0] = opcode + 0x80;
		cdb[1] = protect | fua;
		sd_put_be64(cdb + 2, block);
		sd_put_be32(cdb + 10, this_count);
		cdb[14] = cdb[15] = 0;
		scmd->cdb_length = 16;
	} else if (this_count > 0xff || block > 0x1fffff || sd_protect_bit(sdp) || sdp->rw10) {
		u8 *cdb = scmd->cdb;
		// The count field has 16 bits. The reduced count also sets the data length below, so
		// command and buffer agree.
		if (this_count > 0xffff)
			this_count = 0xffff;
		cdb[0] = opcode + 0x20;
		cdb[1] = protect | fua;
		sd_put_be32(cdb + 2, (u32)block);
		cdb[6] = 0;
		cdb[7] = (u8)(this_count >> 8);
		cdb[8] = (u8)this_count;
		cdb[9] = 0;
		scmd->cdb_length = 10;
	} else {
		u8 *cdb = scmd->cdb;
		if (fua) {
			sd_printk("<3>", sdkp, "FUA write on READ/WRITE(6) drive\n");
			return PREP_KILL;
		}
		// Here the address fits 21 bits and the count 8. Block 0x123456 is split into 0x12, 0x34
		// and 0x56.
		cdb[0] = opcode;
		cdb[1] |= (u8)((block >> 16) & 0x1f);
		cdb[2] = (u8)(block >> 8);
		cdb[3] = (u8)block;
		cdb[4] = (u8)this_count;
		cdb[5] = 0;
		scmd->cdb_length = 6;
	}

	// Uses the count after scaling and any cut, so it can be less than the request asked for.
	scmd->data.length = this_count * sector_size;
	bool prot_data = scmd->protection_data != nullptr;
	if (host_dif || prot_data) {
		u8 op;
		// Odd values are reads, even ones writes. 5 and 6 mean protection data on both the device
		// and memory side, 3 and 4 on the device side only, 1 and 2 in memory only.
		if (scmd->direction == DIR_FROM_DEVICE)
			op = host_dif && prot_data ? 5 : host_dif ? 3 : 1;
		else
			op = host_dif && prot_data ? 6 : host_dif ? 4 : 2;
		scmd->prot_op = op;
		scmd->prot_type = sdkp->protection_type;
	}
	scmd->transfer_size = sector_size;
	scmd->underflow = this_count << 9;
	scmd->allowed_retries = SD_MAX_RETRIES;
	return PREP_OK;
}

}

// drivers/ata/libata-scsi-sim.cpp: SCSI commands an ATA disk cannot take,
// answered from its IDENTIFY data without touching the device.
#include <orvane/string.h>
#include <orvane/export.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/scsi/scsi_eh.h>
#include "libata.h"
#include "libata-scsi-sim.h"

namespace {

// One buffer for every port: answers are small and rare, so one lock
// serialises them all.
DEFINE_SPINLOCK(ata_sim_lock);
// The contents belong to whoever holds ata_sim_lock, from ata_sim_response_buffer to
// ata_sim_response_release. A builder has to keep within ATA_SIM_BUF_SIZE bytes by itself, because
// it is given only a pointer.
alignas(8) u8 ata_sim_buf[ATA_SIM_BUF_SIZE];

constexpr u8 ata_caching_page[20] = {0x08, 0x12};
constexpr u8 ata_rw_recovery_page[12] = {0x01, 0x0A, 0x80};
constexpr u8 ata_control_page[12] = {0x0A, 0x0A, 0x02, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x1E};
constexpr u8 ata_block_desc[8] = {0, 0, 0, 0, 0, 0, 0x02, 0x00};
constexpr u8 ata_inq_hdr[5] = {0x00, 0x00, 0x05, 0x02, 0x5B};
constexpr u8 ata_inq_versions[5] = {0x60, 0x03, 0x20, 0x02, 0x60};

constexpr int SIM_RESULT_SENSE_ONLY = 0x08000000;

void put_be16(u8 *p, u32 v)
{
	// Each store keeps eight bits, so put_be32 may pass a half with nothing masked; 0x238 becomes
	// 02 38.
	p[0] = v >> 8;
	p[1] = v;
}

void put_be32(u8 *p, u32 v)
{
	put_be16(p, v >> 16);
	put_be16(p + 2, v);
}

void put_be64(u8 *p, u64 v)
{
	put_be32(p, v >> 32);
	put_be32(p + 4, (u32)v);
}

// Logical sectors per physical sector, as a power of two.
unsigned int lps_exponent(const u16 *id)
{
	u16 w = id[ATA_ID_SECTOR_SIZE];
	if (ata_id_word_valid(w) && (w & (1u << 13)))
		return w & 0xF;
	// Exponent 0 means one logical sector per physical sector, the answer for a disk that reports
	// nothing usable.
	return 0;
}

// Both the capacity and the block limits answers ask here, so they agree on whether trimming is
// offered.
bool has_trim(const u16 *id)
{
	return ata_id_major_version(id) >= 7 && (id[ATA_ID_DATA_SET_MGMT] & 1);
}

// The string without its trailing spaces, compared exactly.
bool id_string_is(const u16 *id, unsigned int ofs, unsigned int len, const char *want)
{
	// Holds the longest string asked for, the 40-character model; a larger len would run past it.
	unsigned char s[40];
	ata_id_string(id, s, ofs, len);
	while (len && (s[len - 1] == ' ' || s[len - 1] == 0))
		len--;
	size_t n = strlen(want);
	return n == len && memcmp(s, want, n) == 0;
}

// Some firmware claims forced unit access and then fails it.
bool fua_blacklisted(const u16 *id)
{
	return id_string_is(id, ATA_ID_PROD, 40, "Maxtor") && id_string_is(id, ATA_ID_FW_REV, 8, "BANC1G10");
}

// Decides the flag that MODE SENSE reports. The module setting, the IDENTIFY bit and LBA48 must
// all agree, and a device held to PIO also needs a nonzero multi_count.
bool dev_supports_fua(const struct ata_dev *dev)
{
	const u16 *id = dev->id;
	if (!ata_fua || !ata_id_word_valid(id[ATA_ID_CFSSE]) || !(id[ATA_ID_CFSSE] & (1u << 6)))
		return false;
	if (fua_blacklisted(id) || !(dev->flags & ATA_DEVF_LBA48))
		return false;
	return !(dev->flags & ATA_DEVF_PIO) || dev->multi_count;
}

void sim_invalid_field(struct ata_sim_args *args)
{
	ata_scsi_fail_invalid_field(args->cmd, args->done);
}

// Like sim_invalid_field, this completes the command, so a caller must return at once and not call
// done again.
void sim_fail(struct ata_sim_args *args, u8 asc)
{
	ata_scsi_fail_with_sense(args->cmd, 0x05, asc, 0);
	args->done(args->cmd);
}

// Lists the opcodes that have a case in ata_scsi_simulate, and the two lists must stay in step. An
// opcode missing here would have its CDB bytes read without the length check; one that is unknown
// to both gets code 0x20 whatever its length.
bool sim_known(u8 op)
{
	switch (op) {
	case 0x00: case 0x01: case 0x03: case 0x04: case 0x0B: case 0x12: case 0x15: case 0x1A: case 0x1D:
	case 0x25: case 0x2B: case 0x35: case 0x55: case 0x5A: case 0x9E: case 0xA0:
		return true;
	default:
		return false;
	}
}

unsigned int mode_page_copy(u8 *p, const u8 *page, unsigned int len)
{
	memcpy(p, page, len);
	return len;
}

} // namespace

extern "C" {

// Taken here, released by ata_sim_response_release.
u8 *ata_sim_response_buffer(struct scsi_cmd *cmd, bool copy_in, u32 *flags) NO_THREAD_SAFETY_ANALYSIS
{
	spin_lock_irqsave(&ata_sim_lock, *flags);
	// Builders write only the fields that are not zero, and this also keeps the previous command's
	// answer out of the next one.
	memset(ata_sim_buf, 0, sizeof(ata_sim_buf));
	if (copy_in)
		sg_copy_to_buffer(scsi_sglist(cmd), scsi_sg_count(cmd), ata_sim_buf,
				  min_t(size_t, scsi_bufflen(cmd), sizeof(ata_sim_buf)));
	return ata_sim_buf;
}

// Releases the lock ata_sim_response_buffer took.
void ata_sim_response_release(struct scsi_cmd *cmd, bool copy_out, u32 flags) NO_THREAD_SAFETY_ANALYSIS
{
	// The copy must come before the unlock, while the buffer is still ours. A short command buffer
	// gets a truncated answer; a longer one gets at most ATA_SIM_BUF_SIZE bytes.
	if (copy_out)
		sg_copy_from_buffer(scsi_sglist(cmd), scsi_sg_count(cmd), ata_sim_buf,
				    min_t(size_t, scsi_bufflen(cmd), sizeof(ata_sim_buf)));
	spin_unlock_irqrestore(&ata_sim_lock, flags);
}

// Runs one builder under the buffer lock and finishes the command. The builder must not sleep, as
// interrupts are off; it returns 0 when rbuf holds an answer, and anything else leaves the
// command's data untouched. On success done runs only after the lock is dropped.
void ata_sim_fill_response(struct ata_sim_args *args, ata_sim_builder_fn builder)
{
	u32 flags;
	u8 *rbuf = ata_sim_response_buffer(args->cmd, false, &flags);
	unsigned int rc = builder(args, rbuf);
	ata_sim_response_release(args->cmd, rc == 0, flags);
	// A refusing builder has set the sense and called done itself.
	if (rc == 0) {
		args->cmd->result = 0;
		args->done(args->cmd);
	}
}

unsigned int ata_sim_inquiry_std(struct ata_sim_args *args, u8 *rbuf)
{
	memcpy(rbuf, ata_inq_hdr, sizeof(ata_inq_hdr));
	if (args->id[ATA_ID_CONFIG] & (1u << 7))
		rbuf[1] = 0x80;
	memcpy(&rbuf[8], "ATA     ", 8);
	// Only 16 characters fit here, so a longer model name is cut; ata_sim_vpd_devid carries all
	// 40.
	ata_id_string(args->id, &rbuf[16], ATA_ID_PROD, 16);
	ata_id_string(args->id, &rbuf[32], ATA_ID_FW_REV, 4);
	// A blank revision is replaced, so the field is not left empty.
	if (rbuf[32] == 0 || rbuf[32] == ' ')
		memcpy(&rbuf[32], "n/a ", 4);
	memcpy(&rbuf[59], ata_inq_versions, sizeof(ata_inq_versions));
	return 0;
}

unsigned int ata_sim_vpd_pages(struct ata_sim_args *, u8 *rbuf)
{
	// Each code listed needs its own case in the INQUIRY switch of ata_scsi_simulate. The length
	// byte follows from the array size.
	static constexpr u8 pages[6] = {0x00, 0x80, 0x83, 0x89, 0xB0, 0xB1};
	rbuf[3] = sizeof(pages);
	memcpy(&rbuf[4], pages, sizeof(pages));
	return 0;
}

unsigned int ata_sim_vpd_serial(struct ata_sim_args *args, u8 *rbuf)
{
	rbuf[1] = 0x80;
	rbuf[3] = ATA_ID_SERNO_LEN;
	ata_id_string(args->id, &rbuf[4], ATA_ID_SERNO, ATA_ID_SERNO_LEN);
	return 0;
}

unsigned int ata_sim_vpd_devid(struct ata_sim_args *args, u8 *rbuf)
{
	rbuf[1] = 0x83;
	// Two descriptors follow the 4-byte header: 4 + 20 bytes for the serial number and 4 + 68 for
	// the second, 96 in all. The second therefore starts at 4 + 24 = 28, and its 68 is 8 + 40 +
	// 20.
	rbuf[3] = 96;
	u8 *d = &rbuf[4];
	d[0] = 0x02;
	d[3] = ATA_ID_SERNO_LEN;
	ata_id_string(args->id, &d[4], ATA_ID_SERNO, ATA_ID_SERNO_LEN);
	d = &rbuf[28];
	d[0] = 0x02;
	d[1] = 0x01;
	d[3] = 68;
	memcpy(&d[4], "ATA     ", 8);
	ata_id_string(args->id, &d[12], ATA_ID_PROD, 40);
	ata_id_string(args->id, &d[52], ATA_ID_SERNO, ATA_ID_SERNO_LEN);
	return 0;
}

unsigned int ata_sim_vpd_ata_info(struct ata_sim_args *args, u8 *rbuf)
{
	rbuf[1] = 0x89;
	// The length leaves out the first four bytes: 0x238 is 568, and 4 + 568 = 572, which is the 60
	// bytes before the IDENTIFY data plus its 512.
	put_be16(&rbuf[2], 0x238);
	memcpy(&rbuf[8], "orvane  ", 8);
	memcpy(&rbuf[16], "zevuzo          ", 16);
	ata_id_string(args->id, &rbuf[32], ATA_ID_FW_REV, 4);
	// The signature is not kept: a ready disk's register FIS stands in.
	struct ata_taskfile tf = {};
	tf.command = ATA_STAT_DRDY;
	tf.count = 1;
	tf.lba_low = 1;
	ata_tf_to_fis(&tf, 0, 1, &rbuf[36]);
	// Has to follow ata_tf_to_fis, which fills this same area and would overwrite the byte.
	rbuf[36] = 0x34;
	rbuf[56] = ATA_CMD_ID_ATA;
	memcpy(&rbuf[60], args->id, ATA_ID_WORDS * 2);
	return 0;
}

unsigned int ata_sim_vpd_block_limits(struct ata_sim_args *args, u8 *rbuf)
{
	rbuf[1] = 0xB0;
	rbuf[3] = 0x3C;
	// Exponent 3 gives 8 logical sectors; exponent 0 gives 1.
	put_be16(&rbuf[6], 1u << lps_exponent(args->id));
	if (has_trim(args->id)) {
		// This is 4194240 blocks: one 512-byte sector holds 64 entries of 8 bytes, each covering
		// up to 65535 blocks. It matches what ata_xlat_trim can send in one command, so the two
		// must change together.
		put_be32(&rbuf[20], 65535 * 512 / 8);
		put_be32(&rbuf[28], 1);
	}
	return 0;
}

unsigned int ata_sim_vpd_block_chars(struct ata_sim_args *args, u8 *rbuf)
{
	const u16 *id = args->id;
	bool v7 = ata_id_major_version(id) >= 7;
	rbuf[1] = 0xB1;
	rbuf[3] = 0x3C;
	u16 rot = id[ATA_ID_ROT_SPEED];
	// Values outside these ranges leave the field zero, as does an older disk. A rate of 7200 is
	// stored as 1C 20.
	if (v7 && (rot == 1 || (rot >= 0x401 && rot <= 0xFFFE)))
		put_be16(&rbuf[4], rot);
	u16 ff = id[ATA_ID_FORM_FACTOR];
	if (v7 && ff != 0 && ff != 0xFFFF && (ff & 0xF) <= 5)
		rbuf[7] = ff & 0xF;
	return 0;
}

unsigned int ata_sim_read_capacity(struct ata_sim_args *args, u8 *rbuf)
{
	const u16 *id = args->id;
	// Without sectors there is no last block: n_sectors - 1 would report
	// the largest capacity the field holds. Nothing is there to address.
	if (!args->dev->n_sectors) {
		ata_scsi_fail_with_sense(args->cmd, 0x02, 0x3A, 0);
		return 1;
	}
	u64 last = args->dev->n_sectors - 1;
	unsigned int n = lps_exponent(id);
	u16 w209 = id[209];
	u16 lowest = 0;
	// Turns the offset in word 209 into the first aligned block: with 8 logical sectors per
	// physical one and an offset of 1, the result is 8 - 1 = 7. An offset of 0 leaves 0.
	if (ata_id_word_valid(w209) && (w209 & 0x3FFF))
		lowest = (u16)((1u << n) - (w209 & 0x3FFF));

	if (args->cmd->cdb[0] == 0x25) {
		// The short form has 32 bits for the last block. A larger disk reports all ones, which
		// tells the caller to ask with the long form.
		put_be32(&rbuf[0], last >= 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)last);
		put_be32(&rbuf[4], ATA_SECT_SIZE);
		return 0;
	}
	put_be64(&rbuf[0], last);
	put_be32(&rbuf[8], ATA_SECT_SIZE);
	rbuf[13] = n;
	// The top two bits of this byte stay clear for the trim flags set below.
	rbuf[14] = (lowest >> 8) & 0x3F;
	rbuf[15] = lowest;
	if (has_trim(id)) {
		rbuf[14] |= 0x80;
		if ((id[69] & (1u << 14)) && (id[69] & (1u << 5)))
			rbuf[14] |= 0x40;
	}
	return 0;
}

unsigned int ata_sim_mode_sense(struct ata_sim_args *args, u8 *rbuf)
{
	const u8 *cdb = args->cmd->cdb;
	const u16 *id = args->id;
	bool six = cdb[0] == 0x1A;
	unsigned int pc = cdb[2] >> 6;
	// Saved values get their own sense code; the other unsupported page controls are an invalid
	// field.
	if (pc == 3) {
		sim_fail(args, 0x39);
		return 1;
	}
	if (pc != 0 || (cdb[3] != 0x00 && cdb[3] != 0xFF)) {
		sim_invalid_field(args);
		return 1;
	}
	bool dbd = cdb[1] & 0x08;
	unsigned int hdr = six ? 4 : 8;
	// Pages are written first, past the room left for the header and the optional block
	// descriptor. The header is filled last, once the total is known.
	u8 *p = rbuf + hdr + (dbd ? 0 : 8);

	bool cache_valid = ata_id_word_valid(id[ATA_ID_CSF_DEFAULT]);
	auto caching = [&](u8 *q) {
		unsigned int len = mode_page_copy(q, ata_caching_page, sizeof(ata_caching_page));
		if (cache_valid && (id[ATA_ID_CFS_ENABLE_1] & (1u << 5)))
			q[2] |= 0x04;
		// This flag has the opposite sense: it is set when look-ahead is off, or when the disk's
		// feature words are not valid.
		if (!(cache_valid && (id[ATA_ID_CFS_ENABLE_1] & (1u << 6))))
			q[12] |= 0x20;
		return len;
	};
	switch (cdb[2] & 0x3F) {
	case 0x01:
		p += mode_page_copy(p, ata_rw_recovery_page, sizeof(ata_rw_recovery_page));
		break;
	case 0x08:
		p += caching(p);
		break;
	case 0x0A:
		p += mode_page_copy(p, ata_control_page, sizeof(ata_control_page));
		break;
	// All pages, in ascending order of page code.
	case 0x3F:
		p += mode_page_copy(p, ata_rw_recovery_page, sizeof(ata_rw_recovery_page));
		p += caching(p);
		p += mode_page_copy(p, ata_control_page, sizeof(ata_control_page));
		break;
	default:
		sim_invalid_field(args);
		return 1;
	}
	u8 dpofua = dev_supports_fua(args->dev) ? 0x10 : 0;
	unsigned int total = p - rbuf;
	if (six) {
		// The length leaves out its own field: one byte here, two in the long form. The caching
		// page with a descriptor gives 4 + 8 + 20 = 32, stored as 31; the long form gives 8 + 8 +
		// 20 = 36, stored as 34.
		rbuf[0] = total - 1;
		rbuf[2] = dpofua;
		if (!dbd) {
			rbuf[3] = 8;
			memcpy(&rbuf[4], ata_block_desc, 8);
		}
	} else {
		put_be16(&rbuf[0], total - 2);
		rbuf[3] = dpofua;
		if (!dbd) {
			rbuf[7] = 8;
			memcpy(&rbuf[8], ata_block_desc, 8);
		}
	}
	return 0;
}

unsigned int ata_sim_report_luns(struct ata_sim_args *, u8 *rbuf)
{
	// One eight-byte entry follows, and the cleared buffer already makes it LUN 0.
	rbuf[3] = 8;
	return 0;
}

// Gives good status; if the command has a data buffer, it receives zeros.
unsigned int ata_sim_no_data(struct ata_sim_args *, u8 *) { return 0; }

void ata_scsi_simulate(struct ata_dev *dev, struct scsi_cmd *cmd, ata_scsi_done_fn done)
{
	// Lives on the stack, which is enough because each builder finishes before
	// ata_sim_fill_response returns.
	struct ata_sim_args args = {dev, dev->id, cmd, done};
	const u8 *cdb = cmd->cdb;
	// The bytes read below must have come with the command.
	if (sim_known(cdb[0]) && cmd->cdb_length < ata_cdb_group_len(cdb[0]))
		return sim_invalid_field(&args);
	switch (cdb[0]) {
	case 0x12: // INQUIRY
		if (cdb[1] & 0x02)
			return sim_invalid_field(&args);
		if (!(cdb[1] & 0x01))
			return ata_sim_fill_response(&args, ata_sim_inquiry_std);
		switch (cdb[2]) {
		case 0x00:
			return ata_sim_fill_response(&args, ata_sim_vpd_pages);
		case 0x80:
			return ata_sim_fill_response(&args, ata_sim_vpd_serial);
		case 0x83:
			return ata_sim_fill_response(&args, ata_sim_vpd_devid);
		case 0x89:
			return ata_sim_fill_response(&args, ata_sim_vpd_ata_info);
		case 0xB0:
			return ata_sim_fill_response(&args, ata_sim_vpd_block_limits);
		case 0xB1:
			return ata_sim_fill_response(&args, ata_sim_vpd_block_chars);
		default:
			return sim_invalid_field(&args);
		}
	case 0x1A:
	case 0x5A:
		return ata_sim_fill_response(&args, ata_sim_mode_sense);
	case 0x25:
		return ata_sim_fill_response(&args, ata_sim_read_capacity);
	case 0x9E:
		// The low five bits of byte 1 choose the service action, and only the capacity one is
		// answered.
		if ((cdb[1] & 0x1F) == 0x10)
			return ata_sim_fill_response(&args, ata_sim_read_capacity);
		return sim_invalid_field(&args);
	case 0xA0:
		return ata_sim_fill_response(&args, ata_sim_report_luns);
	case 0x03: // REQUEST SENSE: nothing is pending
		scsi_build_sense_buffer(0, cmd->sense, 0, 0, 0);
		cmd->result = SIM_RESULT_SENSE_ONLY;
		return done(cmd);
	case 0x00:
	case 0x01:
	case 0x0B:
	case 0x2B:
	case 0x35:
		return ata_sim_fill_response(&args, ata_sim_no_data);
	case 0x1D: // SEND DIAGNOSTIC: the default self-test only
		// Bit 3 is ignored, so 0x04 and 0x0C both pass; any other bit, or a nonzero parameter
		// length, is refused.
		if ((cdb[1] & ~0x08) == 0x04 && cdb[3] == 0 && cdb[4] == 0)
			return ata_sim_fill_response(&args, ata_sim_no_data);
		return sim_invalid_field(&args);
	case 0x04:
	case 0x15:
	case 0x55:
		return sim_invalid_field(&args);
	default:
		return sim_fail(&args, 0x20);
	}
}
EXPORT_SYMBOL(ata_scsi_simulate);

} // extern "C"

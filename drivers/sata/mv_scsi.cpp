// drivers/sata/mv_scsi.cpp: SCSI commands on the adapter's SATA devices.
// Some are answered here from the target table (INQUIRY, READ CAPACITY,
// REQUEST SENSE, ...), the rest become ATA commands on the channel; every
// request ends in exactly one call of its completion callback.
#include <orvane/kernel.h>
#include <orvane/string.h>
#include "mv_core.h"

// The completions of the ATA commands this layer issues.
extern "C" int mv_sal_ata_done(struct mv_sata_adapter *adapter, u32 channel, u32 status, void *arg, u16 flags,
	u32 timestamp, struct mv_ata_regs *regs);
extern "C" int mv_sal_passthrough_done(struct mv_sata_adapter *adapter, u32 channel, u32 status, void *arg,
	u16 flags, u32 timestamp, struct mv_ata_regs *regs);

namespace {

enum : u8 {
	OP_TEST_UNIT_READY = 0x00,
	OP_REQUEST_SENSE = 0x03,
	OP_REASSIGN_BLOCKS = 0x07,
	OP_READ6 = 0x08,
	OP_WRITE6 = 0x0A,
	OP_PASSTHROUGH = 0x0C,
	OP_INQUIRY = 0x12,
	OP_VERIFY6 = 0x13,
	OP_MODE_SELECT6 = 0x15,
	OP_MODE_SENSE6 = 0x1A,
	OP_READ_CAPACITY10 = 0x25,
	OP_READ10 = 0x28,
	OP_WRITE10 = 0x2A,
	OP_SEEK10 = 0x2B,
	OP_VERIFY10 = 0x2F,
	OP_SYNC_CACHE10 = 0x35,
};

enum : u8 {
	ATA_READ_VERIFY = 0x40,
	ATA_READ_VERIFY_EXT = 0x42,
	ATA_SMART = 0xB0,
	ATA_IDLE_IMMEDIATE = 0xE1,
	ATA_IDLE = 0xE3,
	ATA_FLUSH_CACHE = 0xE7,
	ATA_FLUSH_CACHE_EXT = 0xEA,
	ATA_IDENTIFY = 0xEC,
	ATA_SET_FEATURES = 0xEF,
	ATA_DEV_LBA = 0x40,
};

// SET FEATURES subcommands MODE SELECT uses.
enum : u8 {
	SETF_WCACHE_ON = 0x02,
	SETF_RLA_OFF = 0x55,
	SETF_WCACHE_OFF = 0x82,
	SETF_RLA_ON = 0xAA,
};

// ATA error register bits.
enum : u8 {
	ATA_ERR_NM = 0x02,
	ATA_ERR_ABRT = 0x04,
	ATA_ERR_MCR = 0x08,
	ATA_ERR_IDNF = 0x10,
	ATA_ERR_MC = 0x20,
	ATA_ERR_UNC = 0x40,
	ATA_ERR_ICRC = 0x80,
};

// Sense keys and codes this layer reports.
enum : u8 {
	KEY_NONE = 0x0,
	KEY_MEDIUM_ERROR = 0x3,
	KEY_HARDWARE_ERROR = 0x4,
	KEY_ILLEGAL_REQUEST = 0x5,
	KEY_UNIT_ATTENTION = 0x6,
	KEY_DATA_PROTECT = 0x7,
	KEY_ABORTED = 0xB,
	ASC_NONE = 0x00,
	ASC_INVALID_OPCODE = 0x20,
	ASC_LBA_OUT_OF_RANGE = 0x21,
	ASC_INVALID_CDB_FIELD = 0x24,
	ASC_INVALID_PARAM_FIELD = 0x26,
	ASC_PARAM_LIST_LENGTH = 0x1A,
	ASC_POWER_ON_RESET = 0x29,
	ASC_PARAMS_CHANGED = 0x2A,
	ASC_DEFECT_LIST = 0x32,
	ASC_SAVING_UNSUPPORTED = 0x39,
	ASC_NO_MEDIUM = 0x3A,
};

constexpr u32 SECTOR = 512;
// Both sense lengths follow from the additional length in byte 7, which counts from byte 8: 8 + 10
// = 18 for the sense built here, 8 + 5 = 13 for sense made from ATA registers.
constexpr u32 FIXED_SENSE_LEN = 18;
constexpr u32 ATA_SENSE_LEN = 13;
constexpr u32 INQUIRY_LEN = 42;
// A passthrough buffer starts with six register bytes, and the data or the returned registers
// follow them. A command that reads a sector therefore needs 518 bytes.
constexpr u32 PASSTHROUGH_HEADER = 6;
constexpr u32 PASSTHROUGH_DATA_LEN = PASSTHROUGH_HEADER + 512;
constexpr u32 IDENTIFY_WORDS = 256;

// Response flag bits of a failed EDMA command, in the order they are tested.
enum : u16 {
	RESP_PARITY = 0x03,
	RESP_DEV_ERROR = 1u << 2,
	RESP_BIT3 = 1u << 3,
	RESP_BIT5 = 1u << 5,
	RESP_BIT6 = 1u << 6,
};

struct mv_sata_adapter *req_adapter(struct mv_scsi_request *req)
{
	return req->table->adapter;
}

// Ends the request. The callback may free it, so a caller must not touch the request after this
// returns.
void finish(struct mv_scsi_request *req, u32 code)
{
	req->completion_status = code;
	if (req->callback)
		req->callback(req_adapter(req), req);
}

// Sets sense, status and a zero transfer count before finish, because the callback has to find
// them complete. As with finish, the request is no longer the caller's afterwards.
void check_condition(struct mv_scsi_request *req, u8 key, u8 asc, u8 ascq)
{
	mv_sal_set_sense(req, key, asc, ascq);
	req->scsi_status = MV_SCSI_CHECK_CONDITION;
	req->data_transferred = 0;
	finish(req, MV_REQ_CHECK_CONDITION);
}

struct mv_target_info *req_target(struct mv_scsi_request *req)
{
	return &req->table->entries[req->channel][req->target];
}

u32 be32_at(const u8 *p)
{
	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

u32 be16_at(const u8 *p)
{
	return (u32)p[0] << 8 | p[1];
}

void put_be32(u8 *p, u32 v)
{
	p[0] = v >> 24;
	p[1] = v >> 16;
	p[2] = v >> 8;
	p[3] = v;
}

// Copies an answer built here into the request's data buffer.
void put_data(struct mv_scsi_request *req, const u8 *src, u32 len)
{
	u32 n = req->data ? min(len, req->data_length) : 0;
	if (n)
		memcpy(req->data, src, n);
	req->data_transferred = n;
}

u8 *req_data(struct mv_scsi_request *req)
{
	return (u8 *)req->data;
}

u32 data_len(struct mv_scsi_request *req)
{
	return req->data ? req->data_length : 0;
}

bool is_lba48(const struct mv_target_info *t)
{
	return t->identify.flags & MV_ID_LBA48;
}

// The length a command of this opcode's group must have; its last byte is
// the control byte.
u32 cdb_group_length(u8 op)
{
	return op < 0x20 ? 6 : 10;
}

bool is_supported(u8 op)
{
	switch (op) {
	case OP_TEST_UNIT_READY: case OP_REQUEST_SENSE: case OP_REASSIGN_BLOCKS: case OP_READ6:
	case OP_WRITE6: case OP_INQUIRY: case OP_VERIFY6: case OP_MODE_SELECT6: case OP_MODE_SENSE6:
	case OP_READ_CAPACITY10: case OP_READ10: case OP_WRITE10: case OP_SEEK10: case OP_VERIFY10:
	case OP_SYNC_CACHE10:
		return true;
	}
	return false;
}

bool has_reladr_bit(u8 op)
{
	return op == OP_READ_CAPACITY10 || op == OP_READ10 || op == OP_WRITE10 || op == OP_VERIFY10 ||
		op == OP_SYNC_CACHE10;
}

// A pending unit attention, reported as CHECK CONDITION; false when none
// is left to report.
bool report_unit_attention(struct mv_scsi_request *req, struct mv_target_info *t)
{
	if (!t->ua_pending)
		return false;
	u8 asc, ascq;
	u32 code;
	if (t->ua_bits & MV_UA_RESET) {
		t->ua_bits &= ~MV_UA_RESET;
		asc = ASC_POWER_ON_RESET;
		ascq = 0x02;
		code = MV_REQ_UA_RESET;
	} else if (t->ua_bits & MV_UA_MODE_CHANGED) {
		t->ua_bits &= ~MV_UA_MODE_CHANGED;
		asc = ASC_PARAMS_CHANGED;
		ascq = 0x01;
		code = MV_REQ_UA_MODE_CHANGED;
	} else {
		// Raised with an empty mask: nothing to tell.
		t->ua_pending = 0;
		return false;
	}
	if (!(t->ua_bits & (MV_UA_RESET | MV_UA_MODE_CHANGED)))
		t->ua_pending = 0;
	mv_sal_set_sense(req, KEY_UNIT_ATTENTION, asc, ascq);
	req->scsi_status = MV_SCSI_CHECK_CONDITION;
	req->data_transferred = 0;
	finish(req, code);
	return true;
}

} // namespace

extern "C" {

// Builds 18 bytes of fixed-format sense and cuts them to the caller's sense buffer. It does not
// complete the request or set its status; that is up to the caller.
void mv_sal_set_sense(struct mv_scsi_request *request, u8 key, u8 asc, u8 ascq)
{
	u8 s[FIXED_SENSE_LEN] = {};
	s[0] = 0x70;
	s[2] = key & 0x0F;
	s[7] = 0x0A;
	s[12] = asc;
	s[13] = ascq;
	u32 n = request->sense ? min(FIXED_SENSE_LEN, request->sense_buffer_length) : 0;
	if (n)
		memcpy(request->sense, s, n);
	request->sense_length = n;
}

int mv_sal_check_range(struct mv_sata_adapter *adapter, struct mv_scsi_request *request, u32 capacity, u32 lba,
	u32 count)
{
	(void)adapter;
	// Compares by subtraction because lba + count could wrap around 32 bits. With a capacity of
	// 1000, lba 990 passes with a count of 10 and fails with 11. An lba equal to the capacity
	// fails even with a count of 0.
	if (lba < capacity && capacity - lba >= count)
		return 0;
	// The request is completed here, so a caller that gets 1 must return without touching it.
	check_condition(request, KEY_ILLEGAL_REQUEST, ASC_LBA_OUT_OF_RANGE, 0);
	return 1;
}

// The completion status of a command the channel would not take.
int mv_sal_queue_status(struct mv_scsi_request *request, int refusal)
{
	request->data_transferred = 0;
	request->sense_length = 0;
	switch (refusal) {
	case 1:
		return MV_REQ_NOT_ENABLED;
	case 2:
		request->scsi_status = MV_SCSI_TASK_SET_FULL;
		return MV_REQ_BUSY;
	default:
		return MV_REQ_REFUSED;
	}
}

// Fixed-format sense from the registers of a failed taskfile command.
void mv_sal_sense_from_ata(struct mv_scsi_request *request, const struct mv_ata_regs *regs)
{
	request->data_length = 0;
	request->data_transferred = 0;
	request->scsi_status = MV_SCSI_CHECK_CONDITION;
	u8 s[ATA_SENSE_LEN] = {};
	s[0] = 0x70;
	s[7] = 5;
	// Without registers the error byte counts as 0. The branches that read the address registers
	// need an error bit set, so they are not entered with a null pointer.
	u8 err = regs ? regs->error : 0;
	switch (request->cdb[0]) {
	case OP_VERIFY6:
	case OP_VERIFY10:
		if (err & (ATA_ERR_MC | ATA_ERR_MCR | ATA_ERR_NM)) {
			s[2] = KEY_UNIT_ATTENTION;
		} else if (err & ATA_ERR_UNC) {
			// 0xF0 is 0x70 with the valid bit, which says that bytes 3 to 6 hold the failing block
			// address.
			s[0] = 0xF0;
			s[2] = KEY_MEDIUM_ERROR;
			s[3] = request->current_lba >> 24;
			s[4] = regs->lba_high;
			s[5] = regs->lba_mid;
			s[6] = regs->lba_low;
		} else if (err & (ATA_ERR_IDNF | ATA_ERR_ABRT)) {
			s[2] = KEY_ABORTED;
		}
		break;
	case OP_MODE_SELECT6:
		if (err & ATA_ERR_ABRT)
			s[2] = KEY_ABORTED;
		break;
	case OP_SYNC_CACHE10:
		s[0] = 0xF0;
		s[2] = KEY_MEDIUM_ERROR;
		// In the 48-bit form the upper byte of lba_low carries address bits 31:24. In the 28-bit
		// form the top four bits are in the device register.
		if (regs && request->lba48_form)
			s[3] = regs->lba_low >> 8;
		else if (regs)
			s[3] = regs->device & 0x0F;
		if (regs) {
			s[4] = regs->lba_high;
			s[5] = regs->lba_mid;
			s[6] = regs->lba_low;
		}
		break;
	}
	u32 n = request->sense ? min(ATA_SENSE_LEN, request->sense_buffer_length) : 0;
	// The whole sense buffer is cleared first, so nothing stale follows the 13 bytes. Without a
	// buffer n is 0 and sense_length says so.
	if (request->sense) {
		memset(request->sense, 0, request->sense_buffer_length);
		memcpy(request->sense, s, n);
	}
	request->sense_length = n;
}

} // extern "C"

namespace {

// Sense for a failed EDMA read or write with a device error in its response.
void sense_from_edma(struct mv_scsi_request *req, const struct mv_ata_regs *regs)
{
	u8 s[ATA_SENSE_LEN] = {};
	s[0] = 0xF0;
	s[7] = 5;
	u8 err = regs ? regs->error : 0;
	// ABRT together with MCR and nothing else is taken as an abort, so it must be tested before
	// the media-change branch, which would catch the MCR bit.
	if ((err & ATA_ERR_ICRC) || err == (ATA_ERR_ABRT | ATA_ERR_MCR)) {
		s[2] = KEY_ABORTED;
	} else if (err & (ATA_ERR_MC | ATA_ERR_MCR | ATA_ERR_NM)) {
		s[2] = KEY_UNIT_ATTENTION;
		s[12] = ASC_NO_MEDIUM;
	} else if (err & ATA_ERR_UNC) {
		s[3] = req->current_lba >> 24;
		s[4] = regs->lba_high;
		s[5] = regs->lba_mid;
		s[6] = regs->lba_low;
		// An uncorrectable error is reported as data protect on a write and as a medium error on a
		// read.
		s[2] = req->write ? KEY_DATA_PROTECT : KEY_MEDIUM_ERROR;
	} else if ((err & ATA_ERR_IDNF) && !(err & ATA_ERR_ABRT)) {
		s[2] = KEY_ILLEGAL_REQUEST;
		s[12] = ASC_LBA_OUT_OF_RANGE;
	} else {
		s[2] = KEY_ABORTED;
	}
	u32 n = req->sense ? min(ATA_SENSE_LEN, req->sense_buffer_length) : 0;
	if (n)
		memcpy(req->sense, s, n);
	req->sense_length = n;
	req->scsi_status = MV_SCSI_CHECK_CONDITION;
}

// Hands one ATA command to the channel. A refused command completes the
// request at once; an accepted one is counted for the target.
int issue(struct mv_scsi_request *req, struct mv_ata_command *cmd, u32 counted_sectors)
{
	struct mv_sata_adapter *adapter = req_adapter(req);
	int r = mv_channel_queue_command(adapter, req->channel, cmd);
	if (r != 0) {
		finish(req, mv_sal_queue_status(req, r));
		return 0;
	}
	struct mv_sata_channel *ch = adapter->channels[req->channel];
	if (ch)
		req->table->outstanding_total[req->channel] += ch->outstanding;
	struct mv_target_info *t = req_target(req);
	t->command_count++;
	t->sector_count += counted_sectors;
	return 1;
}

// Clears the command and sets what the taskfile commands have in common; the caller adds
// addresses, counts and buffers. Setting tf_issued makes mv_sal_ata_done read a failure from the
// ATA registers and not from the EDMA response flags.
void taskfile_init(struct mv_ata_command *cmd, struct mv_scsi_request *req, u8 command, u8 features)
{
	memset(cmd, 0, sizeof(*cmd));
	cmd->taskfile = 1;
	cmd->port = req->target;
	cmd->tf.protocol = MV_PROTO_NON_DATA;
	cmd->tf.features = features;
	cmd->tf.device = ATA_DEV_LBA;
	cmd->tf.command = command;
	cmd->tf.callback = mv_sal_ata_done;
	cmd->tf.arg = req;
	req->tf_issued = 1;
}

// One READ VERIFY SECTORS of a 28-bit verify: the first takes the CDB's
// low count byte, every later one 256 sectors.
int issue_verify28(struct mv_scsi_request *req)
{
	// Moves past the previous command before issuing the next. VERIFY(10) of 600 blocks has a low
	// count byte of 88, so the commands cover 88, 256 and 256 blocks, starting at lba, lba + 88
	// and lba + 344. A low byte of 0 means 256 for the first one as well.
	if (req->ata_issued) {
		u32 first = req->cdb[0] == OP_VERIFY6 ? req->cdb[4] : req->cdb[8];
		req->current_lba += req->ata_issued == 1 && first ? first : 256;
	}
	u8 count = req->ata_issued ? 0 : (req->cdb[0] == OP_VERIFY6 ? req->cdb[4] : req->cdb[8]);
	struct mv_ata_command cmd;
	taskfile_init(&cmd, req, ATA_READ_VERIFY, 0);
	u32 lba = req->current_lba;
	cmd.tf.sector_count = count;
	cmd.tf.lba_low = lba & 0xFF;
	cmd.tf.lba_mid = (lba >> 8) & 0xFF;
	cmd.tf.lba_high = (lba >> 16) & 0xFF;
	// A 28-bit address has its top four bits in the device register, next to the LBA flag.
	cmd.tf.device = ATA_DEV_LBA | ((lba >> 24) & 0x0F);
	req->ata_issued++;
	return issue(req, &cmd, count);
}

int issue_set_features(struct mv_scsi_request *req, u8 subcommand)
{
	struct mv_ata_command cmd;
	taskfile_init(&cmd, req, ATA_SET_FEATURES, subcommand);
	req->ata_issued++;
	return issue(req, &cmd, 0);
}

int sal_read_write(struct mv_scsi_request *req, struct mv_target_info *t)
{
	const u8 *cdb = req->cdb;
	u32 lba, count, fua = 0;
	if (cdb[0] == OP_READ6 || cdb[0] == OP_WRITE6) {
		lba = (u32)(cdb[1] & 0x1F) << 16 | (u32)cdb[2] << 8 | cdb[3];
		// In the 6-byte form a count of 0 means 256 blocks. In the 10-byte form below it means no
		// blocks, which succeeds after the address check without a command to the disk.
		count = cdb[4] ? cdb[4] : 256;
	} else {
		lba = be32_at(cdb + 2);
		count = be16_at(cdb + 7);
		fua = (cdb[1] >> 3) & 1;
		if (!count) {
			if (mv_sal_check_range(req_adapter(req), req, t->identify.capacity, lba, 0))
				return 0;
			finish(req, MV_REQ_COMPLETED);
			return 0;
		}
	}
	if (mv_sal_check_range(req_adapter(req), req, t->identify.capacity, lba, count))
		return 0;
	bool lba48 = is_lba48(t);
	// A 28-bit command moves at most 256 sectors, and the count must match the data buffer
	// exactly: 8 blocks need 4096 bytes. Anything else is refused, not cut short.
	if ((count > 256 && !lba48) || count * SECTOR != req->data_length) {
		finish(req, MV_REQ_REFUSED);
		return 0;
	}
	req->write = cdb[0] == OP_WRITE6 || cdb[0] == OP_WRITE10;
	req->tf_issued = 0;
	req->current_lba = lba;
	req->lba48_form = lba48;
	// Set as if the transfer succeeds; a refusal by the channel, a failure or an abort sets it
	// back to 0.
	req->data_transferred = count * SECTOR;
	// For 28-bit commands 256 becomes 0, which is how the register expresses 256 sectors.
	u16 reg_count = lba48 ? count : count & 0xFF;
	struct mv_ata_command cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.taskfile = 0;
	cmd.port = req->target;
	cmd.edma.write = req->write;
	cmd.edma.lba48 = lba48;
	cmd.edma.fua = fua;
	cmd.edma.lba_low32 = lba;
	cmd.edma.sector_count = reg_count;
	cmd.edma.prd_low = req->prd_low;
	cmd.edma.prd_high = req->prd_high;
	cmd.edma.single_segment = req->single_segment;
	cmd.edma.single_byte_count = req->single_byte_count;
	cmd.edma.callback = mv_sal_ata_done;
	cmd.edma.arg = req;
	return issue(req, &cmd, reg_count);
}

int sal_verify(struct mv_scsi_request *req, struct mv_target_info *t)
{
	const u8 *cdb = req->cdb;
	u32 lba, count;
	if (cdb[0] == OP_VERIFY6) {
		lba = (u32)(cdb[1] & 0x1F) << 16 | (u32)cdb[2] << 8 | cdb[3];
		count = cdb[4] ? cdb[4] : 256;
	} else {
		lba = be32_at(cdb + 2);
		count = be16_at(cdb + 7);
		if (!count) {
			if (mv_sal_check_range(req_adapter(req), req, t->identify.capacity, lba, 0))
				return 0;
			finish(req, MV_REQ_COMPLETED);
			return 0;
		}
	}
	if (mv_sal_check_range(req_adapter(req), req, t->identify.capacity, lba, count))
		return 0;
	req->current_lba = lba;
	req->ata_issued = 0;
	if (is_lba48(t)) {
		req->lba48_form = 1;
		// One 48-bit command covers any 16-bit count, so needed and issued are both 1 and the
		// first completion ends the request.
		req->ata_needed = 1;
		struct mv_ata_command cmd;
		taskfile_init(&cmd, req, ATA_READ_VERIFY_EXT, 0);
		cmd.tf.lba48 = 1;
		cmd.tf.sector_count = count;
		// Each 16-bit field holds the current byte below and the previous one above. LBA
		// 0x12345678 gives lba_low 0x1278, lba_mid 0x56 and lba_high 0x34.
		cmd.tf.lba_low = (lba & 0xFF) | ((lba >> 24) & 0xFF) << 8;
		cmd.tf.lba_mid = (lba >> 8) & 0xFF;
		cmd.tf.lba_high = (lba >> 16) & 0xFF;
		req->ata_issued = 1;
		return issue(req, &cmd, count);
	}
	req->lba48_form = 0;
	// Rounds up to whole commands of 256 blocks: 600 blocks need (600 + 255) / 256 = 3.
	// mv_sal_ata_done defers the request until that many have been issued.
	req->ata_needed = (count + 255) / 256;
	return issue_verify28(req);
}

int sal_sync_cache(struct mv_scsi_request *req, struct mv_target_info *t)
{
	const u8 *cdb = req->cdb;
	// The immediate bit is refused, because the request completes only when the flush is done.
	if (cdb[1] & 0x02) {
		check_condition(req, KEY_ILLEGAL_REQUEST, ASC_INVALID_CDB_FIELD, 0);
		return 0;
	}
	// The range is only checked. The flush command takes no address, so the disk writes out its
	// whole cache.
	if (mv_sal_check_range(req_adapter(req), req, t->identify.capacity, be32_at(cdb + 2), be16_at(cdb + 7)))
		return 0;
	struct mv_ata_command cmd;
	bool lba48 = is_lba48(t);
	taskfile_init(&cmd, req, lba48 ? ATA_FLUSH_CACHE_EXT : ATA_FLUSH_CACHE, 0);
	cmd.tf.lba48 = lba48;
	req->lba48_form = lba48;
	return issue(req, &cmd, 0);
}

// Walks the parameter list first and sends nothing until all of it has been accepted. A caching
// page then turns into up to two SET FEATURES commands, write cache first and look-ahead second; a
// list without one completes at once.
int sal_mode_select(struct mv_scsi_request *req, struct mv_target_info *t)
{
	const u8 *cdb = req->cdb;
	auto bad = [req](u8 asc) {
		check_condition(req, KEY_ILLEGAL_REQUEST, asc, 0);
		return 0;
	};
	// The page format bit must be set and the save pages bit clear, since saved pages are not
	// supported.
	if (!(cdb[1] & 0x10) || (cdb[1] & 0x01))
		return bad(ASC_INVALID_CDB_FIELD);
	u32 len = data_len(req);
	const u8 *d = req_data(req);
	if (!len) {
		finish(req, MV_REQ_COMPLETED);
		return 0;
	}
	if (len < 4)
		return bad(ASC_PARAM_LIST_LENGTH);
	if (d[0] || d[1] || d[2])
		return bad(ASC_INVALID_PARAM_FIELD);
	// Pages start after the 4-byte header, or at byte 12 when the header announces the 8-byte
	// block descriptor.
	u32 p = 4;
	if (d[3]) {
		if (d[3] != 8)
			return bad(ASC_INVALID_PARAM_FIELD);
		if (len < 12)
			return bad(ASC_PARAM_LIST_LENGTH);
		// One descriptor: any density and block count but 0, and 512-byte blocks.
		static constexpr u8 desc[8] = {0, 0, 0, 0, 0, 0, 0x02, 0x00};
		if (memcmp(d + 4, desc, sizeof(desc)))
			return bad(ASC_INVALID_PARAM_FIELD);
		p = 12;
	}
	static constexpr u8 control_page[12] = {0x0A, 0x0A, 0x00, 0x10};
	const u8 *caching = nullptr;
	while (p < len) {
		// Less than a page header left: the list does not end on a page.
		if (p + 2 > len)
			return bad(ASC_PARAM_LIST_LENGTH);
		u8 code = d[p] & 0x3F;
		if (code == 0x08) {
			if (d[p + 1] != 0x12)
				return bad(ASC_INVALID_PARAM_FIELD);
			// A caching page takes 20 bytes: two of header and the 0x12 that its length byte
			// announces. The check comes before the pointer is kept, so the field tests below stay
			// inside the list.
			if (p + 20 > len)
				return bad(ASC_PARAM_LIST_LENGTH);
			caching = d + p;
			p += 20;
		} else if (code == 0x0A) {
			if (p + sizeof(control_page) > len)
				return bad(ASC_PARAM_LIST_LENGTH);
			if (memcmp(d + p, control_page, sizeof(control_page)))
				return bad(ASC_INVALID_PARAM_FIELD);
			p += sizeof(control_page);
		} else {
			return bad(ASC_INVALID_PARAM_FIELD);
		}
	}
	if (!caching) {
		finish(req, MV_REQ_COMPLETED);
		return 0;
	}
	const u8 *c = caching;
	bool wce = c[2] & 0x04, dra = c[12] & 0x20;
	// Only the write cache and read-ahead disable bits may differ; every other byte must equal
	// what MODE SENSE reports as current. A list read by MODE SENSE, changed in those two bits,
	// passes this test.
	if ((c[0] & 0xC0) || c[1] != 0x12 || (c[2] & ~0x04) || c[3] || c[4] != 0xFF || c[5] != 0xFF || c[6] ||
	    c[7] || c[8] || c[9] != 0x10 || c[10] || c[11] != 0x10 || (c[12] & ~0x20) || c[13] != 1 ||
	    c[14] != 0xFF || c[15] != 0xFF || c[16] || c[17] || c[18] || c[19])
		return bad(ASC_INVALID_PARAM_FIELD);
	u8 flags = t->identify.flags;
	req->ata_needed = 2;
	req->ata_issued = 0;
	// The look-ahead subcommand waits in current_lba for its turn.
	if (dra) {
		req->current_lba = SETF_RLA_OFF;
		// A disk without look-ahead already satisfies a request to disable it, so that command is
		// dropped. Asking to enable it is an error.
		if (!(flags & MV_ID_RLA))
			req->ata_needed = 1;
	} else {
		if (!(flags & MV_ID_RLA))
			return bad(ASC_INVALID_PARAM_FIELD);
		req->current_lba = SETF_RLA_ON;
	}
	u8 first;
	if (wce) {
		if (!(flags & MV_ID_WCACHE))
			return bad(ASC_INVALID_PARAM_FIELD);
		first = SETF_WCACHE_ON;
	} else if (flags & MV_ID_WCACHE) {
		first = SETF_WCACHE_OFF;
	} else {
		// With no write cache and none requested, only the look-ahead command can remain and it
		// goes out first. If that was dropped too, the request succeeds without any command. With
		// both features present, WCE set and DRA clear, 0x02 is sent now and 0xAA after its
		// completion.
		req->ata_needed--;
		if (!req->ata_needed) {
			finish(req, MV_REQ_COMPLETED);
			return 0;
		}
		first = req->current_lba;
	}
	return issue_set_features(req, first);
}

// Reads fresh IDENTIFY data, so that the answer shows the cache settings as they are now.
// mode_sense_answer builds it when the command completes.
int sal_mode_sense(struct mv_scsi_request *req, struct mv_target_info *t)
{
	struct mv_ata_command cmd;
	taskfile_init(&cmd, req, ATA_IDENTIFY, 0);
	cmd.tf.protocol = MV_PROTO_PIO_IN;
	cmd.tf.buffer = (u16 *)t->identify_buffer;
	cmd.tf.word_count = IDENTIFY_WORDS;
	return issue(req, &cmd, 0);
}

// The MODE SENSE(6) answer, from the IDENTIFY data just read.
void mode_sense_answer(struct mv_scsi_request *req)
{
	struct mv_sata_adapter *adapter = req_adapter(req);
	struct mv_target_info *t = req_target(req);
	const u16 *id = (const u16 *)t->identify_buffer;
	// The page control field picks the values: 0 current, 1 changeable, 2 default, 3 saved.
	u8 pc = req->cdb[2] >> 6, page = req->cdb[2] & 0x3F;
	if (pc == 3) {
		check_condition(req, KEY_ILLEGAL_REQUEST, ASC_SAVING_UNSUPPORTED, 0);
		return;
	}
	u8 buf[36] = {};
	struct mv_sata_channel *ch = adapter->channels[req->channel];
	buf[2] = ch && ch->edma_mode == MV_EDMA_MODE_NCQ ? 0x10 : 0;
	if (page != 0x08 && page != 0x0A && page != 0x3F) {
		// An unknown page still returns the 4-byte header along with the error. That is why
		// check_condition is not used here: it would set data_transferred to 0.
		buf[0] = 3;
		put_data(req, buf, 4);
		mv_sal_set_sense(req, KEY_ILLEGAL_REQUEST, ASC_INVALID_CDB_FIELD, 0);
		req->scsi_status = MV_SCSI_CHECK_CONDITION;
		finish(req, MV_REQ_CHECK_CONDITION);
		return;
	}
	// Word 82 of the IDENTIFY data tells what the disk supports and word 85 what is enabled; bit 5
	// is the write cache and bit 6 look-ahead.
	bool wc = id[82] & (1u << 5), wc_on = id[85] & (1u << 5);
	bool la = id[82] & (1u << 6), la_on = id[85] & (1u << 6);
	u32 len = 4;
	if (page == 0x08 || page == 0x3F) {
		u8 *c = buf + len;
		c[0] = 0x08;
		c[1] = 0x12;
		bool wce, dra;
		if (pc == 0) {
			wce = wc && wc_on;
			// The SCSI bit disables read-ahead, so it is the inverse of the ATA state. For
			// changeable values it is a mask instead, set when the disk lets look-ahead be
			// switched.
			dra = !(la && la_on);
		} else if (pc == 2) {
			wce = wc;
			dra = !la;
		} else {
			wce = wc;
			dra = la;
		}
		c[2] = wce ? 0x04 : 0;
		c[12] = dra ? 0x20 : 0;
		if (pc != 1) {
			c[4] = c[5] = 0xFF;
			c[9] = 0x10;
			c[11] = 0x10;
			c[13] = 0x01;
			c[14] = c[15] = 0xFF;
		}
		len += 20;
	}
	if (page == 0x0A || page == 0x3F) {
		u8 *c = buf + len;
		c[0] = 0x0A;
		c[1] = 0x0A;
		c[3] = pc == 1 ? 0 : 0x10;
		len += 12;
	}
	// The length byte does not count itself. All pages together make 4 + 20 + 12 = 36 bytes and
	// give 35; the caching page alone gives 23.
	buf[0] = len - 1;
	put_data(req, buf, len);
	req->scsi_status = MV_SCSI_GOOD;
	finish(req, MV_REQ_COMPLETED);
}

// Vendor and product identification of INQUIRY from the IDENTIFY model.
void inquiry_names(const char *model, u8 *vendor, u8 *product)
{
	memset(vendor, ' ', 8);
	memset(product, ' ', 16);
	int space = -1;
	// A space among the first nine characters splits the model into vendor and product: "ABC
	// 123XYZ" gives "ABC" and "123XYZ", both padded with blanks. Nine positions are searched
	// because a vendor of the full eight characters has its space at index 8.
	for (int i = 0; i < 9; i++) {
		if (model[i] == ' ') {
			space = i;
			break;
		}
	}
	if (space >= 0) {
		memcpy(vendor, model, space);
		int from = space;
		while (from < 24 && model[from] == ' ')
			from++;
		// Stops at 24 model characters; product positions not reached keep their blanks.
		for (int i = 0; i < 16 && from + i < 24; i++)
			product[i] = model[from + i];
		return;
	}
	// With no space to split at, the vendor comes from the model's first two letters, and the
	// product is the model's first 16 characters.
	const char *v = "ATA     ";
	if ((model[0] == 'I' && model[1] == 'C') || (model[0] == 'H' && model[1] == 'T') ||
	    (model[0] == 'H' && model[1] == 'D') || (model[0] == 'D' && model[1] == 'K'))
		v = "Hitachi ";
	else if (model[0] == 'S' && model[1] == 'T')
		v = "Seagate ";
	memcpy(vendor, v, 8);
	memcpy(product, model, 16);
}

void sal_inquiry(struct mv_scsi_request *req, struct mv_target_info *t)
{
	const u8 *cdb = req->cdb;
	// Vital product data, command support data and page codes are not offered. A pending unit
	// attention is reported before that error.
	if ((cdb[1] & 0x03) || cdb[2]) {
		if (!report_unit_attention(req, t))
			check_condition(req, KEY_ILLEGAL_REQUEST, ASC_INVALID_CDB_FIELD, 0);
		return;
	}
	if (req->lun) {
		// For a logical unit other than 0 the command succeeds, and 0x7F in the first byte says
		// that no device is there.
		static constexpr u8 no_lun[5] = {0x7F, 0, 0, 0, 0};
		put_data(req, no_lun, sizeof(no_lun));
	} else {
		u8 d[INQUIRY_LEN] = {};
		d[2] = 0x03;
		d[3] = 0x02;
		d[4] = 0x26;
		d[7] = 0x02;
		inquiry_names(t->identify.model, d + 8, d + 16);
		memcpy(d + 32, t->identify.firmware, 4);
		memcpy(d + 36, "DUZOVU", 6);
		put_data(req, d, sizeof(d));
	}
	req->scsi_status = MV_SCSI_GOOD;
	finish(req, MV_REQ_COMPLETED);
}

// Returns a pending unit attention as data with GOOD status and clears it, so that the next
// command does not fail with it. One condition is handed out per call, in the same order as
// report_unit_attention.
void sal_request_sense(struct mv_scsi_request *req, struct mv_target_info *t)
{
	u8 s[FIXED_SENSE_LEN] = {};
	s[0] = 0x70;
	s[7] = 0x0A;
	if (t->ua_pending) {
		if (t->ua_bits & MV_UA_RESET) {
			t->ua_bits &= ~MV_UA_RESET;
			s[2] = KEY_UNIT_ATTENTION;
			s[12] = ASC_POWER_ON_RESET;
			s[13] = 0x02;
		} else if (t->ua_bits & MV_UA_MODE_CHANGED) {
			t->ua_bits &= ~MV_UA_MODE_CHANGED;
			s[2] = KEY_UNIT_ATTENTION;
			s[12] = ASC_PARAMS_CHANGED;
			s[13] = 0x01;
		}
		if (!(t->ua_bits & (MV_UA_RESET | MV_UA_MODE_CHANGED)))
			t->ua_pending = 0;
	}
	// Clears the whole buffer, since the sense data may fill only its first 18 bytes.
	if (data_len(req))
		memset(req->data, 0, req->data_length);
	put_data(req, s, sizeof(s));
	req->scsi_status = MV_SCSI_GOOD;
	finish(req, MV_REQ_COMPLETED);
}

void sal_read_capacity(struct mv_scsi_request *req, struct mv_target_info *t)
{
	const u8 *cdb = req->cdb;
	// An address is only allowed together with the partial medium bit in byte 8.
	if (!(cdb[8] & 0x01) && be32_at(cdb + 2)) {
		check_condition(req, KEY_ILLEGAL_REQUEST, ASC_INVALID_CDB_FIELD, 0);
		return;
	}
	u8 d[8];
	// The answer is the address of the last block, not the number of blocks: a capacity of 1000 is
	// returned as 999.
	put_be32(d, t->identify.capacity - 1);
	put_be32(d + 4, SECTOR);
	put_data(req, d, sizeof(d));
	req->scsi_status = MV_SCSI_GOOD;
	finish(req, MV_REQ_COMPLETED);
}

// Clears a request's results and checks that it names a channel and a
// device that are there; completes it when not.
bool request_addressed(struct mv_sata_adapter *adapter, struct mv_scsi_request *req)
{
	req->data_transferred = 0;
	req->sense_length = 0;
	req->scsi_status = MV_SCSI_GOOD;
	// The channel must be checked before req_target, which uses it as an index into the table; the
	// target is bounded before its entry is read for the same reason.
	if (req->channel >= adapter->channel_count || req->channel >= MV_MAX_CHANNELS) {
		finish(req, MV_REQ_NO_CHANNEL);
		return false;
	}
	if (req->target >= MV_PM_DEVICE_PORTS || !req_target(req)->present) {
		finish(req, MV_REQ_NO_DEVICE);
		return false;
	}
	return true;
}

} // namespace

extern "C" {

// Runs one request on a channel that takes commands: 1 when an ATA command
// was issued, 0 when the request is already completed.
int mv_sal_execute(struct mv_scsi_request *request)
{
	struct mv_scsi_request *req = request;
	struct mv_sata_adapter *adapter = req_adapter(req);
	if (!request_addressed(adapter, req))
		return 0;
	struct mv_target_info *t = req_target(req);
	if (!req->cdb || !req->cdb_length) {
		check_condition(req, KEY_ILLEGAL_REQUEST, ASC_INVALID_OPCODE, 0);
		return 0;
	}
	const u8 *cdb = req->cdb;
	u8 op = cdb[0];
	// Only logical unit 0 exists. INQUIRY is let through because it has its own answer for the
	// others.
	if (req->lun && op != OP_INQUIRY) {
		finish(req, MV_REQ_NO_DEVICE);
		return 0;
	}
	bool invalid = false;
	if (is_supported(op)) {
		u32 n = cdb_group_length(op);
		// A command shorter than its opcode's form is a bad field too; its
		// missing bytes are never read.
		if (req->cdb_length < n)
			invalid = true;
		else
			invalid = cdb[n - 1] != 0 || (has_reladr_bit(op) && (cdb[1] & 0x01));
	}
	// INQUIRY and REQUEST SENSE must get past a pending unit attention: the first leaves it
	// pending, the second returns it as data. When their CDB is invalid they would fail anyway, so
	// the attention is reported first. Unsupported opcodes also report it before their own error
	// at the end.
	if ((op != OP_INQUIRY && op != OP_REQUEST_SENSE) || invalid) {
		if (report_unit_attention(req, t))
			return 0;
	}
	if (invalid) {
		check_condition(req, KEY_ILLEGAL_REQUEST, ASC_INVALID_CDB_FIELD, 0);
		return 0;
	}
	// Cleared here so that a request used again does not carry the flag of an earlier taskfile
	// command; taskfile_init sets it when one is sent.
	req->tf_issued = 0;
	switch (op) {
	case OP_TEST_UNIT_READY:
		finish(req, MV_REQ_COMPLETED);
		return 0;
	case OP_REQUEST_SENSE:
		sal_request_sense(req, t);
		return 0;
	case OP_REASSIGN_BLOCKS:
		mv_sal_set_sense(req, KEY_HARDWARE_ERROR, ASC_DEFECT_LIST, 0);
		req->scsi_status = MV_SCSI_CHECK_CONDITION;
		finish(req, MV_REQ_ATA_FAILED);
		return 0;
	case OP_READ6:
	case OP_WRITE6:
	case OP_READ10:
	case OP_WRITE10:
		return sal_read_write(req, t);
	case OP_INQUIRY:
		sal_inquiry(req, t);
		return 0;
	case OP_VERIFY6:
	case OP_VERIFY10:
		return sal_verify(req, t);
	case OP_MODE_SELECT6:
		return sal_mode_select(req, t);
	case OP_MODE_SENSE6:
		return sal_mode_sense(req, t);
	case OP_READ_CAPACITY10:
		sal_read_capacity(req, t);
		return 0;
	case OP_SEEK10:
		// A seek moves nothing, so only the address is checked. On failure mv_sal_check_range has
		// already completed the request.
		if (!mv_sal_check_range(adapter, req, t->identify.capacity, be32_at(cdb + 2), 0))
			finish(req, MV_REQ_COMPLETED);
		return 0;
	case OP_SYNC_CACHE10:
		return sal_sync_cache(req, t);
	}
	check_condition(req, KEY_ILLEGAL_REQUEST, ASC_INVALID_OPCODE, 0);
	return 0;
}

// Returns 3 when the request was put on the channel's pending list, 0 when it is completed and 1
// when an ATA command is running. With may_queue zero, a channel that is not ready answers BUSY at
// once.
int mv_sata_execute_scsi_command(struct mv_scsi_request *request, u32 may_queue)
{
	struct mv_adapter_ext *ext = request->ext;
	u32 c = request->channel;
	// A channel the adapter does not have is answered by the execution.
	if (c >= MV_MAX_CHANNELS || (ext->adapter && c >= ext->adapter->channel_count))
		return mv_sal_execute(request);
	u32 state = ext->channel_state[c];
	if (ext->adapter_state == MV_ADAPTER_RUNNING && (state == MV_CHANNEL_NO_DEVICE || state == MV_CHANNEL_READY))
		return mv_sal_execute(request);
	if (may_queue) {
		request->link = nullptr;
		struct mv_scsi_request **pp = &ext->ports[c].pending;
		// Appends at the tail, so waiting requests keep their order. The link field also serves
		// the deferred list, but a request gets there only after it was issued, so it is on one
		// list at a time.
		while (*pp)
			pp = &(*pp)->link;
		*pp = request;
		return 3;
	}
	request->scsi_status = MV_SCSI_BUSY;
	request->data_transferred = 0;
	request->sense_length = 0;
	finish(request, MV_REQ_BUSY);
	return 0;
}

int mv_sal_ata_done(struct mv_sata_adapter *adapter, u32 channel, u32 status, void *arg, u16 flags,
	u32 timestamp, struct mv_ata_regs *regs)
{
	(void)timestamp;
	struct mv_scsi_request *req = (struct mv_scsi_request *)arg;
	u8 op = req->cdb[0];
	if (status == MV_CMD_FAILED) {
		u32 code = MV_REQ_ATA_FAILED;
		req->data_transferred = 0;
		// A taskfile failure is explained by the registers. For EDMA commands the first matching
		// flag wins, so bit 3 hides a device error reported with it. With no known flag the code
		// stays MV_REQ_ATA_FAILED.
		if (req->tf_issued) {
			mv_sal_sense_from_ata(req, regs);
		} else if (flags & RESP_BIT3) {
			code = MV_REQ_RESP_BIT3;
		} else if (flags & RESP_DEV_ERROR) {
			sense_from_edma(req, regs);
		} else if (flags & RESP_PARITY) {
			code = MV_REQ_RESP_BIT01;
			req->scsi_status = MV_SCSI_CHECK_CONDITION;
		} else if (flags & RESP_BIT6) {
			code = MV_REQ_RESP_BIT6;
		} else if (flags & RESP_BIT5) {
			code = MV_REQ_RESP_BIT5;
		}
		req->completion_status = code;
		mv_channel_note_error(req->ext, channel);
	} else if (status == MV_CMD_ABORTED) {
		req->completion_status = MV_REQ_ABORTED;
		req->data_transferred = 0;
		mv_channel_note_error(req->ext, channel);
	} else {
		if ((op == OP_VERIFY6 || op == OP_VERIFY10 || op == OP_MODE_SELECT6) &&
		    req->ata_issued < req->ata_needed) {
			// More ATA commands are needed, so the request is parked without its callback.
			// mv_target_table_run_deferred sends the next one and has to be called after
			// completions, or the request stays unfinished.
			req->link = req->table->deferred;
			req->table->deferred = req;
			return 1;
		}
		if (op == OP_MODE_SENSE6) {
			mode_sense_answer(req);
			// The answer has already run the callback through finish; going on to the end would
			// run it a second time.
			return 1;
		}
		req->scsi_status = MV_SCSI_GOOD;
		req->completion_status = MV_REQ_COMPLETED;
	}
	if (req->callback)
		req->callback(adapter, req);
	return 1;
}

int mv_sal_passthrough_done(struct mv_sata_adapter *adapter, u32 channel, u32 status, void *arg, u16 flags,
	u32 timestamp, struct mv_ata_regs *regs)
{
	(void)channel;
	(void)flags;
	(void)timestamp;
	struct mv_scsi_request *req = (struct mv_scsi_request *)arg;
	u8 *d = req_data(req);
	if (status == MV_CMD_FAILED) {
		mv_sal_sense_from_ata(req, regs);
		req->completion_status = MV_REQ_ATA_FAILED;
	} else if (status == MV_CMD_ABORTED) {
		req->data_transferred = 0;
		req->completion_status = MV_REQ_ABORTED;
	} else {
		req->data_transferred = 512;
		req->scsi_status = MV_SCSI_GOOD;
		req->completion_status = MV_REQ_COMPLETED;
		// ata_needed is 0 for a command without data, so the registers replace the buffer's
		// contents only when no sector was read into the same place.
		if (d[0] == ATA_SMART && req->ata_needed == 0 && regs) {
			// The result registers, as far as the buffer holds them.
			u8 out[8] = {ATA_SMART, (u8)regs->lba_low, (u8)req->current_lba, (u8)regs->sector_count,
				(u8)regs->lba_mid, (u8)regs->lba_high, regs->device, regs->error};
			// Cannot wrap below zero, because the command was refused unless the buffer had at
			// least 7 bytes. With 10 bytes, four of the eight result bytes are copied.
			u32 room = req->data_length - PASSTHROUGH_HEADER;
			memcpy(d + PASSTHROUGH_HEADER, out, min((u32)sizeof(out), room));
		}
	}
	if (req->callback)
		req->callback(adapter, req);
	return 1;
}

// Sends the ATA command described by the first six bytes of the data buffer: command, lba_low,
// features, sector count, lba_mid and lba_high. Only the commands listed in the switch are let
// through, and register bytes that they do not take from the caller are overwritten in the buffer
// itself.
int mv_sata_passthrough_command(struct mv_sata_adapter *adapter, struct mv_scsi_request *request, void *unused1,
	void *unused2)
{
	(void)unused1;
	(void)unused2;
	struct mv_scsi_request *req = request;
	if (!request_addressed(adapter, req))
		return 0;
	u32 len = data_len(req);
	u8 *d = req_data(req);
	auto refuse = [req]() {
		check_condition(req, KEY_ILLEGAL_REQUEST, ASC_NONE, 0);
		return 0;
	};
	if (len < 7)
		return refuse();
	u32 protocol = MV_PROTO_NON_DATA;
	switch (d[0]) {
	case ATA_IDENTIFY:
		if (len < PASSTHROUGH_DATA_LEN)
			return refuse();
		memset(d + 1, 0, 5);
		protocol = MV_PROTO_PIO_IN;
		break;
	case ATA_IDLE:
		d[1] = d[2] = d[4] = d[5] = 0;
		break;
	case ATA_IDLE_IMMEDIATE:
		memset(d + 1, 0, 5);
		break;
	case ATA_SMART:
		// SMART commands need this fixed signature in the two upper address registers, so the
		// caller's values are replaced.
		d[4] = 0x4F;
		d[5] = 0xC2;
		switch (d[2]) {
		case 0xD2: case 0xD4: case 0xD8: case 0xD9: case 0xDA: case 0xDB:
			break;
		case 0xD0: case 0xD1: case 0xD5:
			if (len < PASSTHROUGH_DATA_LEN)
				return refuse();
			protocol = MV_PROTO_PIO_IN;
			break;
		default:
			return refuse();
		}
		break;
	default:
		return refuse();
	}
	struct mv_ata_command cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.taskfile = 1;
	cmd.port = req->target;
	cmd.tf.protocol = protocol;
	cmd.tf.lba_low = d[1];
	cmd.tf.features = d[2];
	cmd.tf.sector_count = d[3];
	cmd.tf.lba_mid = d[4];
	cmd.tf.lba_high = d[5];
	cmd.tf.device = ATA_DEV_LBA;
	cmd.tf.command = d[0];
	if (protocol == MV_PROTO_PIO_IN) {
		// The sector lands in the caller's buffer right behind the register bytes; the 518-byte
		// check above made room for it.
		cmd.tf.buffer = (u16 *)(d + PASSTHROUGH_HEADER);
		cmd.tf.word_count = IDENTIFY_WORDS;
	}
	cmd.tf.callback = mv_sal_passthrough_done;
	cmd.tf.arg = req;
	// The completion needs the features value sent and whether data moved.
	req->tf_issued = 1;
	// These fields have another use here than in reads and verifies: mv_sal_passthrough_done takes
	// current_lba as the features value and ata_needed as the sign that data moved.
	req->current_lba = d[2];
	req->ata_needed = protocol == MV_PROTO_PIO_IN;
	return issue(req, &cmd, 0);
}

// Clears everything, the deferred list included, so it must not run while requests are
// outstanding.
struct mv_target_table *mv_target_table_init(struct mv_target_table *table, struct mv_sata_adapter *adapter)
{
	memset(table, 0, sizeof(*table));
	table->adapter = adapter;
	table->deferred = nullptr;
	table->ua_mask = 0xFF;
	for (u32 c = 0; c < MV_MAX_CHANNELS; c++) {
		for (u32 p = 0; p < MV_PM_DEVICE_PORTS; p++) {
			table->entries[c][p].present = 0;
			// The targets of a channel share one IDENTIFY buffer, so its contents belong to the
			// last command that filled it.
			table->entries[c][p].identify_buffer = table->identify_buffers[c];
		}
	}
	return table;
}

void mv_target_table_run_deferred(struct mv_target_table *table)
{
	struct mv_scsi_request *req = table->deferred;
	// The list is detached before it is worked through. A request deferred again meanwhile goes
	// onto the new list and waits for the next call.
	table->deferred = nullptr;
	while (req) {
		// The issue may complete the request, and its owner free it.
		struct mv_scsi_request *next = req->link;
		req->link = nullptr;
		// For MODE SELECT the second command is the look-ahead subcommand that sal_mode_select
		// left in current_lba. The other requests on this list are verifies, which work out their
		// next address themselves.
		if (req->cdb[0] == OP_MODE_SELECT6)
			issue_set_features(req, req->current_lba);
		else
			issue_verify28(req);
		req = next;
	}
}

void mv_target_set_unit_attention(struct mv_target_table *table, u32 channel, u32 target)
{
	if (channel >= MV_MAX_CHANNELS || target >= MV_PM_DEVICE_PORTS)
		return;
	struct mv_target_info *t = &table->entries[channel][target];
	t->ua_pending = 1;
	// Raises both conditions that the mask lets through, so with the initial mask of 0xFF two
	// commands in a row report one each. Bits still set from before are replaced, not added to.
	t->ua_bits = table->ua_mask & (MV_UA_RESET | MV_UA_MODE_CHANGED);
}

} // extern "C"


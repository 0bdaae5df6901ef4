// drivers/scsi/scsi_error_sense.cpp: sense data in its two formats, read
// into one normalised header. The buffer comes from a device: every byte
// read here is bounded by the length the caller gives.
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_cmnd.h>
#include <orvane/byteorder.h>
#include <orvane/string.h>

extern "C" {

int scsi_normalize_sense(const u8 *sense, int len, struct scsi_sense_info *si)
{
	if (!sense || len <= 0)
		return 0;
	memset(si, 0, sizeof(*si));
	si->response_code = sense[0] & 0x7f;
	if ((si->response_code & 0x70) != 0x70)
		return 0;
	if (si->response_code >= 0x72) {
		if (len > 1)
			si->sense_key = sense[1] & 0x0f;
		if (len > 2)
			si->asc = sense[2];
		if (len > 3)
			si->ascq = sense[3];
		if (len > 7)
			si->additional_length = sense[7];
	} else {
		if (len > 2)
			si->sense_key = sense[2] & 0x0f;
		if (len > 7) {
			// The device says how much of the buffer it filled.
			if (len > sense[7] + 8)
				len = sense[7] + 8;
			if (len > 12)
				si->asc = sense[12];
			if (len > 13)
				si->ascq = sense[13];
		}
	}
	return 1;
}

int scsi_command_normalize_sense(struct scsi_cmd *cmd, struct scsi_sense_info *si)
{
	return scsi_normalize_sense(cmd->sense, SCSI_SENSE_BUFFERSIZE, si);
}

const u8 *scsi_sense_desc_find(const u8 *sense, int len, int desc_type)
{
	if (!sense || len <= 7 || !sense[7])
		return nullptr;
	if (sense[0] != 0x72 && sense[0] != 0x73)
		return nullptr;
	int add_len = len - 8 < sense[7] ? len - 8 : sense[7];
	const u8 *p = sense + 8;
	for (int k = 0; k < add_len; ) {
		const u8 *d = p + k;
		if (d[0] == desc_type)
			return d;
		// A descriptor with a single byte left ends the list.
		int step = k + 1 < add_len ? d[1] + 2 : 1;
		k += step;
	}
	return nullptr;
}

int scsi_get_sense_info_fld(const u8 *sense, int len, u64 *info)
{
	if (!sense || len <= 6)
		return 0;
	if ((sense[0] & 0x7f) < 0x70)
		return 0;
	switch (sense[0] & 0x7f) {
	case 0x70:
	case 0x71:
		if (!(sense[0] & 0x80))
			return 0;
		*info = get_unaligned_be32(sense + 3);
		return 1;
	case 0x72:
	case 0x73: {
		const u8 *d = scsi_sense_desc_find(sense, len, 0);
		// The value's 8 bytes must lie inside what the caller gave.
		if (d && d[1] == 0x0a && d + 12 <= sense + len) {
			*info = get_unaligned_be64(d + 4);
			return 1;
		}
		return 0;
	}
	default:
		return 0;
	}
}

void scsi_build_sense_buffer(int desc, u8 *buf, u8 key, u8 asc, u8 ascq)
{
	if (desc) {
		buf[0] = 0x72;
		buf[1] = key;
		buf[2] = asc;
		buf[3] = ascq;
		buf[7] = 0;
	} else {
		buf[0] = 0x70;
		buf[2] = key;
		buf[7] = 0x0a;
		buf[12] = asc;
		buf[13] = ascq;
	}
}

}

// drivers/scsi/scsi_sync.cpp: single SCSI commands sent through a device's
// own request queue and waited for, and the services built on them.
#include <orvane/types.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/blkdev.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_ioctl.h>

// Command length by the group in the top three bits of the operation code.
static constexpr u8 cdb_group_length[8] = {6, 10, 10, 12, 16, 12, 10, 10};

// Operation codes sent from here.
static constexpr u8 op_test_unit_ready = 0x00;
static constexpr u8 op_inquiry = 0x12;
static constexpr u8 op_mode_select_6 = 0x15;
static constexpr u8 op_mode_sense_6 = 0x1a;
static constexpr u8 op_mode_select_10 = 0x55;
static constexpr u8 op_mode_sense_10 = 0x5a;

// The result is the request's errors word. Failures before sending put DRV_ERROR in the top byte
// instead, so callers see one kind of value. The call waits for the command, so it belongs in
// process context.
extern "C" int scsi_execute(struct scsi_device *sdev, const u8 *cmd, enum scsi_data_direction data_direction,
			    void *buffer, unsigned bufflen, u8 *sense, int timeout, int retries, u32 flags, int *resid)
{
	int write = data_direction == DIR_TO_DEVICE;
	struct request *req = blk_get_request(sdev->queue, write, GFP_KERNEL);
	if (!req)
		return DRV_ERROR << 24;
	if (bufflen && blk_rq_map_kern(sdev->queue, req, buffer, bufflen, GFP_KERNEL)) {
		blk_put_request(req);
		return DRV_ERROR << 24;
	}
	// The operation code picks how many bytes are copied, so cmd must be at least that long: 0x12
	// is in group 0 and copies 6 bytes, 0x5a is in group 2 and copies 10.
	req->cmd_len = cdb_group_length[(cmd[0] >> 5) & 7];
	memcpy(req->cmd, cmd, req->cmd_len);
	req->sense = sense;
	req->sense_len = 0;
	req->retries = retries;
	req->timeout = (u32)timeout;
	req->cmd_type = REQ_TYPE_BLOCK_PC;
	req->cmd_flags |= flags | REQ_QUIET | REQ_PREEMPT;

	// At the head: it must pass a quiesced device's backlog.
	blk_execute_rq(req->q, nullptr, req, 1);

	// Whatever the device did not send is zeroed, so no stale bytes
	// reach the caller; a residual beyond the buffer is not believed.
	if (req->resid_len > 0 && req->resid_len <= bufflen)
		memset((u8 *)buffer + bufflen - req->resid_len, 0, req->resid_len);
	if (resid)
		*resid = (int)req->resid_len;
	// The result must be read before the request is given back.
	int ret = req->errors;
	blk_put_request(req);
	return ret;
}

extern "C" int scsi_execute_req(struct scsi_device *sdev, const u8 *cmd, enum scsi_data_direction data_direction,
				void *buffer, unsigned bufflen, struct scsi_sense_info *sshdr, int timeout,
				int retries, int *resid)
{
	// Without sshdr no sense buffer is allocated and the device's sense is dropped. With it, the
	// raw bytes live just long enough to be decoded into sshdr.
	u8 *sense = nullptr;
	if (sshdr) {
		sense = (u8 *)kzalloc(SCSI_SENSE_BUFFERSIZE, GFP_NOIO);
		if (!sense)
			return DRV_ERROR << 24;
	}
	int result = scsi_execute(sdev, cmd, data_direction, buffer, bufflen, sense, timeout, retries, 0, resid);
	if (sshdr)
		scsi_normalize_sense(sense, SCSI_SENSE_BUFFERSIZE, sshdr);
	kfree(sense);
	return result;
}

// Unit attention is retried here, on top of the retries handed down with the command. With retries
// 3 a device that keeps reporting it is asked three times, and with 1 or 0 just once.
extern "C" int scsi_test_unit_ready(struct scsi_device *sdev, int timeout, int retries,
				    struct scsi_sense_info *sshdr_external)
{
	static const u8 cmd[6] = {op_test_unit_ready, 0, 0, 0, 0, 0};
	struct scsi_sense_info *sshdr = sshdr_external;
	if (!sshdr)
		sshdr = (struct scsi_sense_info *)kzalloc(sizeof(*sshdr), GFP_KERNEL);
	// With no memory for decoded sense, one plain attempt is made, without the unit attention loop
	// or the media check.
	if (!sshdr)
		return scsi_execute_req(sdev, cmd, DIR_NONE, nullptr, 0, nullptr, timeout, retries, nullptr);

	int result;
	do {
		result = scsi_execute_req(sdev, cmd, DIR_NONE, nullptr, 0, sshdr, timeout, retries, nullptr);
		// Noted inside the loop, because a later successful attempt overwrites the sense that told
		// of the change.
		if (sdev->removable && scsi_sense_valid(sshdr) && sshdr->sense_key == UNIT_ATTENTION)
			sdev->media_changed = 1;
	} while (scsi_sense_valid(sshdr) && sshdr->sense_key == UNIT_ATTENTION && --retries > 0);

	// A removable device without medium, or one that just changed it,
	// is still a device that answered.
	if (sdev->removable && scsi_sense_valid(sshdr) &&
	    (sshdr->sense_key == UNIT_ATTENTION || sshdr->sense_key == NOT_READY)) {
		sdev->media_changed = 1;
		result = 0;
	}
	if (!sshdr_external)
		kfree(sshdr);
	return result;
}


// On success data describes the reply: the caller finds the block descriptors after header_length
// bytes and the pages after those. Buffer needs room for 8 bytes in the 10-byte form and 4 in the
// 6-byte one even when len is smaller, as len is raised to the header size.
extern "C" int scsi_mode_sense(struct scsi_device *sdev, int dbd, int modepage, u8 *buffer, int len,
			       int timeout, int retries, struct scsi_mode_info *data,
			       struct scsi_sense_info *sshdr)
{
	u8 cmd[12];
	struct scsi_sense_info my_sshdr;
	if (!sshdr)
		sshdr = &my_sshdr;
	memset(data, 0, sizeof(*data));
	int result;
	bool use_10;
	for (;;) {
		memset(cmd, 0, sizeof(cmd));
		// The mask lets through the DBD bit (0x08) and the LLBAA bit (0x10).
		cmd[1] = (u8)(dbd & 0x18);
		cmd[2] = (u8)modepage;
		use_10 = sdev->ms10;
		if (use_10) {
			if (len < 8)
				len = 8;
			cmd[0] = op_mode_sense_10;
			cmd[8] = (u8)len;
			data->header_length = 8;
		} else {
			if (len < 4)
				len = 4;
			cmd[0] = op_mode_sense_6;
			cmd[4] = (u8)len;
			data->header_length = 4;
		}
		memset(buffer, 0, (size_t)len);
		result = scsi_execute_req(sdev, cmd, DIR_FROM_DEVICE, buffer, (unsigned)len, sshdr, timeout,
					  retries, nullptr);
		// A device that does not know the 10-byte form stays on the 6-byte one.
		if (use_10 && !scsi_status_is_good(result) && (driver_byte(result) & DRV_SENSE) &&
		    scsi_sense_valid(sshdr) && sshdr->sense_key == ILLEGAL_REQUEST && sshdr->asc == 0x20 &&
		    sshdr->ascq == 0) {
			// The device remembers this, so later mode senses and selects start with the 6-byte
			// form. The second round has use_10 false and cannot loop again.
			sdev->ms10 = 0;
			continue;
		}
		break;
	}
	if (scsi_status_is_good(result)) {
		// 0x86 is page 6 with its top bit (PS) set and 0x0b is the page's own length, so the whole
		// reply is 11 + 2 = 13 bytes. With header_length 0 the page is read from the buffer's
		// start.
		if (buffer[0] == 0x86 && buffer[1] == 0x0b && (modepage == 6 || modepage == 8)) {
			// Some devices answer with the page alone, no header.
			data->header_length = 0;
			data->length = 13;
			data->medium_type = 0;
			data->device_specific = 0;
			data->longlba = 0;
			data->block_descriptor_length = 0;
		} else if (use_10) {
			// The length field does not count its own two bytes: 0x00 0x1a gives 26 + 2 = 28.
			data->length = buffer[0] * 256u + buffer[1] + 2;
			data->medium_type = buffer[2];
			data->device_specific = buffer[3];
			data->longlba = buffer[4] & 0x01;
			data->block_descriptor_length = (u16)(buffer[6] * 256u + buffer[7]);
		} else {
			// Here the length field is one byte and does not count itself, so 0x17 gives 24. The
			// short header has no long LBA flag, and longlba keeps the zero from the memset.
			data->length = buffer[0] + 1u;
			data->medium_type = buffer[1];
			data->device_specific = buffer[2];
			data->block_descriptor_length = buffer[3];
		}
	}
	return result;
}

// Buffer holds what follows the header, and the header is rebuilt from data in a temporary copy.
// Negative errno values mean nothing was sent; otherwise the result is that of scsi_execute_req.
extern "C" int scsi_mode_select(struct scsi_device *sdev, int pf, int sp, int modepage, u8 *buffer,
				int len, int timeout, int retries, struct scsi_mode_info *data,
				struct scsi_sense_info *sshdr)
{
	(void)modepage;
	u8 cmd[10];
	memset(cmd, 0, sizeof(cmd));
	cmd[1] = (u8)((pf ? 0x10 : 0) | (sp ? 0x01 : 0));
	if (len < 0)
		return -EINVAL;
	u8 *real_buffer;
	unsigned int total;
	if (sdev->ms10) {
		// The total must fit the command's 16-bit length field: 65527 bytes plus the 8-byte header
		// make 65535.
		if (len > 65535 - 8)
			return -EINVAL;
		total = (unsigned)len + 8;
		real_buffer = (u8 *)kmalloc(total, GFP_KERNEL);
		if (!real_buffer)
			return -ENOMEM;
		memcpy(real_buffer + 8, buffer, (size_t)len);
		real_buffer[0] = 0;
		real_buffer[1] = 0;
		real_buffer[2] = data->medium_type;
		real_buffer[3] = data->device_specific;
		real_buffer[4] = data->longlba ? 0x01 : 0;
		real_buffer[5] = 0;
		real_buffer[6] = (u8)(data->block_descriptor_length >> 8);
		real_buffer[7] = (u8)data->block_descriptor_length;
		cmd[0] = op_mode_select_10;
		cmd[7] = (u8)(total >> 8);
		cmd[8] = (u8)total;
	} else {
		// The short header has one byte for the descriptor length and no long LBA flag, and the
		// command has one byte for the total: at most 251 + 4 = 255.
		if (len > 255 - 4 || data->block_descriptor_length > 255 || data->longlba)
			return -EINVAL;
		total = (unsigned)len + 4;
		real_buffer = (u8 *)kmalloc(total, GFP_KERNEL);
		if (!real_buffer)
			return -ENOMEM;
		memcpy(real_buffer + 4, buffer, (size_t)len);
		real_buffer[0] = 0;
		real_buffer[1] = data->medium_type;
		real_buffer[2] = data->device_specific;
		real_buffer[3] = (u8)data->block_descriptor_length;
		cmd[0] = op_mode_select_6;
		cmd[4] = (u8)total;
	}
	int ret = scsi_execute_req(sdev, cmd, DIR_TO_DEVICE, real_buffer, total, sshdr, timeout, retries,
				   nullptr);
	kfree(real_buffer);
	return ret;
}

// Zero means the wanted page is in the buffer. A failure is either a command result or -EIO, so
// callers should test for non-zero rather than for negative values.
extern "C" int scsi_vpd_fetch(struct scsi_device *sdev, u8 page, u8 *buffer, int len)
{
	u8 cmd[6] = {op_inquiry, 0x01, page, (u8)(len >> 8), (u8)len, 0};
	int result = scsi_execute_req(sdev, cmd, DIR_FROM_DEVICE, buffer, (unsigned)len, nullptr, 30000, 3,
				      nullptr);
	if (result)
		return result;
	// The reply names its page in byte 1; another page there means the device did not honour the
	// request.
	if (buffer[1] != page)
		return -EIO;
	return 0;
}

// The caller owns the returned buffer and frees it with kfree. Null covers lack of memory, a
// failed command and a page the device does not list.
extern "C" u8 *scsi_get_vpd_page(struct scsi_device *sdev, u8 page)
{
	int len = 255;
	u8 *buf = (u8 *)kmalloc((size_t)len, GFP_KERNEL);
	if (!buf)
		return nullptr;
	if (scsi_vpd_fetch(sdev, 0, buf, len))
		goto fail;
	if (page == 0)
		return buf;
	{
		// The supported-pages list: byte 3 entries from byte 4 (within
		// what was fetched).
		int n = buf[3];
		bool found = false;
		for (int i = 0; i < n && 4 + i < len; i++)
			if (buf[4 + i] == page) {
				found = true;
				break;
			}
		if (!found)
			goto fail;
	}
	if (scsi_vpd_fetch(sdev, page, buf, len))
		goto fail;
	// The page length excludes the 4-byte header. A length of 251 gives 255 and the first buffer
	// is enough; 252 gives 256 and the page is fetched again into a larger one.
	len = (buf[2] << 8 | buf[3]) + 4;
	if (len <= 255)
		return buf;
	kfree(buf);
	buf = (u8 *)kmalloc((size_t)len, GFP_KERNEL);
	if (!buf)
		return nullptr;
	if (scsi_vpd_fetch(sdev, page, buf, len))
		goto fail;
	return buf;
fail:
	kfree(buf);
	return nullptr;
}

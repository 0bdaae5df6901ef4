// drivers/scsi/sr_ioctl.cpp: the CD-ROM layer's drive operations of every
// sr drive: the packet path with its sense handling, tray, speed, audio,
// catalogue number, multisession and XA detection, block-length switches.
#include <orvane/scsi/sr.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/timer.h>
#include <orvane/scsi/scsi.h>
#include <orvane/scsi/scsi_dbg.h>
#include <orvane/scsi/scsi_device.h>
#include <orvane/scsi/scsi_eh.h>
#include <orvane/scsi/scsi_ioctl.h>
#include "sr_priv.h"

extern "C" {

// --- The packet path ---

int sr_run_packet(struct cdrom_drive *cdi, struct cdrom_packet *pkt)
{
	// Runs one packet to its end: sends it, reads the sense data, then either retries or settles
	// on an errno, which goes to both pkt->status and the caller. Only a unit attention and a
	// drive that is becoming ready are tried again.
	struct scsi_device *sdev = sr_of_drive(cdi)->device;
	// The mid-layer copies up to a whole sense buffer: the command gets one
	// of that size, and the packet's shorter record a copy of its start.
	u8 *sense = (u8 *)kzalloc(SCSI_SENSE_BUFFERSIZE, GFP_KERNEL);
	if (!sense) {
		pkt->status = -ENOMEM;
		return -ENOMEM;
	}
	struct scsi_sense_info sshdr;
	int err, tries = 0;
	for (;;) {
		if (!scsi_block_when_processing_errors(sdev)) {
			err = -ENODEV;
			break;
		}
		// Cleared for each try, so that sense left by the previous one cannot be taken for this
		// one's.
		memset(sense, 0, SCSI_SENSE_BUFFERSIZE);
		int result = scsi_execute(sdev, pkt->cdb, (enum scsi_data_direction)pkt->direction, pkt->buffer,
					  pkt->length, sense, pkt->timeout, SR_RETRIES, 0, nullptr);
		scsi_normalize_sense(sense, CDROM_SENSE_SIZE, &sshdr);
		if (pkt->sense)
			memcpy(pkt->sense, sense, CDROM_SENSE_SIZE);
		// A host verdict with no sense is no success either.
		if (sr_result_good(result)) {
			err = 0;
			break;
		}
		// The drive reports an attention and then drops it, so the same command can succeed when
		// sent again. The note in media_changed outlasts the retry and reaches sr_media_changed.
		if (sshdr.sense_key == UNIT_ATTENTION) {
			sdev->media_changed = 1;
			if (!pkt->quiet)
				printk("<6>%s: disc change detected.\n", cdi->name);
			if (++tries < SR_PACKET_TRIES)
				continue;
			err = -ENOMEDIUM;
		} else if (sshdr.sense_key == NOT_READY && sshdr.asc == 0x04 && sshdr.ascq == 0x01) {
			if (!pkt->quiet)
				printk("<6>%s: CDROM not ready yet.\n", cdi->name);
			// tries is shared with the unit attention branch, so both kinds together stop at
			// SR_PACKET_TRIES. The two-second sleep means callers must be able to block.
			if (++tries < SR_PACKET_TRIES) {
				msleep(2000);
				continue;
			}
			err = -ENOMEDIUM;
		} else if (sshdr.sense_key == NOT_READY) {
			if (!pkt->quiet)
				printk("<6>%s: CDROM not ready.  Make sure there is a disc in the drive.\n", cdi->name);
			err = -ENOMEDIUM;
		} else if (sshdr.sense_key == ILLEGAL_REQUEST) {
			// An unknown command is kept apart from other refusals because callers act on it:
			// sr_audio_request then plays by addresses, and sr_probe_xa falls back to READ(10).
			err = sshdr.asc == 0x20 && sshdr.ascq == 0x00 ? -EOPNOTSUPP : -EIO;
		} else {
			printk("<3>%s: CDROM (ioctl) error, command: ", cdi->name);
			__scsi_print_command(pkt->cdb);
			scsi_print_sense_hdr("sr", &sshdr);
			err = -EIO;
		}
		break;
	}
	kfree(sense);
	pkt->status = err;
	return err;
}

// A packet of the driver's own: 30 s, the given direction and buffer.
static void sr_packet(struct cdrom_packet *pkt, void *buffer, u32 length, int direction)
{
	// Callers rely on the zeroing: they set only the command bytes that differ from 0, and leave
	// sense null and quiet off.
	memset(pkt, 0, sizeof(*pkt));
	pkt->buffer = (u8 *)buffer;
	pkt->length = length;
	pkt->direction = (u8)direction;
	pkt->timeout = SR_TIMEOUT;
}

int sr_send_packet(struct cdrom_drive *cdi, struct cdrom_packet *pkt)
{
	if (pkt->timeout <= 0)
		pkt->timeout = SR_TIMEOUT;
	return sr_run_packet(cdi, pkt);
}

// --- Drive operations ---

int sr_drive_open(struct cdrom_drive *cdi, int purpose)
{
	(void)purpose;
	if (!scsi_block_when_processing_errors(sr_of_drive(cdi)->device))
		return -ENXIO;
	return 0;
}

void sr_drive_release(struct cdrom_drive *cdi)
{
	// Undoes a raw length such as 2340 when the drive is released; a length of 512 is left alone.
	if (sr_of_drive(cdi)->device->logical_block_size > 2048)
		(void)sr_switch_block_length(cdi, 2048);
}

int sr_move_tray(struct cdrom_drive *cdi, int position)
{
	struct cdrom_packet pkt;
	sr_packet(&pkt, nullptr, 0, CDROM_DATA_NONE);
	pkt.cdb[0] = CDCMD_START_STOP_UNIT;
	// Bit 1 asks for the tray to move and bit 0 chooses the direction: 3 loads the disc, 2 ejects
	// it.
	pkt.cdb[4] = position == 0 ? 3 : 2;
	return sr_run_packet(cdi, &pkt);
}

int sr_lock_tray(struct cdrom_drive *cdi, int lock)
{
	return scsi_set_medium_removal(sr_of_drive(cdi)->device, lock ? SCSI_REMOVAL_PREVENT : SCSI_REMOVAL_ALLOW);
}

int sr_set_speed(struct cdrom_drive *cdi, int speed)
{
	// The field is 16 bits: anything faster than it holds is "as fast as
	// the drive can", like 0.
	u32 kbs = 0xffff;
	// One speed step is 177 here: 8x gives 1416, or 0x0588, sent as 0x05 and 0x88. 0xffff / 177 is
	// 370, so 369x, or 65313, is the highest speed sent as a number.
	if (speed > 0 && speed < 0xffff / 177)
		kbs = (u32)speed * 177;
	struct cdrom_packet pkt;
	sr_packet(&pkt, nullptr, 0, CDROM_DATA_NONE);
	pkt.cdb[0] = CDCMD_SET_SPEED;
	pkt.cdb[2] = (u8)(kbs >> 8);
	pkt.cdb[3] = (u8)kbs;
	return sr_run_packet(cdi, &pkt) ? -EIO : 0;
}

int sr_last_session(struct cdrom_drive *cdi, struct cdrom_session_info *info)
{
	struct sr_drive *cd = sr_of_drive(cdi);
	info->addr.lba = (abi_s32)cd->session_start;
	// A last session that starts beyond block 0 sets the flag even when the XA probe found nothing
	// or was switched off.
	info->xa_flag = cd->xa_disc || cd->session_start;
	return 0;
}

int sr_read_mcn(struct cdrom_drive *cdi, struct cdrom_catalogue *mcn)
{
	u8 buffer[32];
	memset(buffer, 0, sizeof(buffer));
	struct cdrom_packet pkt;
	sr_packet(&pkt, buffer, 24, CDROM_DATA_READ);
	pkt.cdb[0] = CDCMD_READ_SUBCHANNEL;
	pkt.cdb[2] = 0x40;
	pkt.cdb[3] = 0x02;
	pkt.cdb[8] = 24;
	int result = sr_run_packet(cdi, &pkt);
	// Copied whatever the result was; the buffer was cleared beforehand, so a command that
	// delivered nothing leaves an empty string.
	memcpy(mcn->mcn, buffer + 9, 13);
	mcn->mcn[13] = 0;
	return result;
}

int sr_reset(struct cdrom_drive *cdi)
{
	(void)cdi;
	return 0;
}

// --- Audio ---

int sr_read_toc_header(struct sr_drive *cd, struct cdrom_toc_header *h)
{
	u8 buffer[32];
	memset(buffer, 0, sizeof(buffer));
	struct cdrom_packet pkt;
	sr_packet(&pkt, buffer, 12, CDROM_DATA_READ);
	pkt.cdb[0] = CDCMD_READ_TOC;
	pkt.cdb[8] = 12;
	pkt.quiet = 1;
	int result = sr_run_packet(&cd->drive, &pkt);
	// Filled in on failure too, with zeros if nothing arrived, so callers must look at the result
	// before using the tracks.
	h->first_track = buffer[2];
	h->last_track = buffer[3];
	return result;
}

int sr_read_toc_entry(struct sr_drive *cd, struct cdrom_toc_entry *e)
{
	u8 buffer[32];
	memset(buffer, 0, sizeof(buffer));
	bool msf = e->cdte_format == CDROM_MSF;
	struct cdrom_packet pkt;
	sr_packet(&pkt, buffer, 12, CDROM_DATA_READ);
	pkt.cdb[0] = CDCMD_READ_TOC;
	pkt.cdb[1] = msf ? 0x02 : 0;
	pkt.cdb[6] = e->cdte_track;
	pkt.cdb[8] = 12;
	int result = sr_run_packet(&cd->drive, &pkt);
	// Byte 5 packs two fields: 0x14 gives a control of 4, which marks a data track, and an ADR of
	// 1.
	e->cdte_ctrl = buffer[5] & 0x0f;
	e->cdte_adr = buffer[5] >> 4;
	e->cdte_datamode = (e->cdte_ctrl & CDROM_DATA_TRACK) ? 1 : 0;
	// The address takes bytes 8 to 11 in both formats. In MSF form the first of them is unused, so
	// the minute is at 9.
	if (msf) {
		e->cdte_addr.msf.minute = buffer[9];
		e->cdte_addr.msf.second = buffer[10];
		e->cdte_addr.msf.frame = buffer[11];
	} else {
		e->cdte_addr.lba = (abi_s32)sr_be32(buffer + 8);
	}
	return result;
}

// Drives without PLAY AUDIO TRACK/INDEX play the same range by addresses.
static int sr_play_by_msf(struct sr_drive *cd, const struct cdrom_track_index *ti)
{
	struct cdrom_toc_header h;
	int result = sr_read_toc_header(cd, &h);
	if (result)
		return result;
	int ntracks = h.last_track - h.first_track + 1;
	// Playing stops at the given address, so the end must be the start of the following track. On
	// a disc with tracks 1 to 12, an end of 5 becomes 6, and 12 becomes the lead-out.
	u8 end = ti->end_track;
	if (end == ntracks)
		end = CDROM_LEADOUT;
	else if (end != CDROM_LEADOUT)
		end++;
	struct cdrom_toc_entry from, to;
	memset(&from, 0, sizeof(from));
	memset(&to, 0, sizeof(to));
	from.cdte_track = ti->start_track;
	from.cdte_format = CDROM_MSF;
	to.cdte_track = end;
	to.cdte_format = CDROM_MSF;
	result = sr_read_toc_entry(cd, &from);
	if (result)
		return result;
	result = sr_read_toc_entry(cd, &to);
	if (result)
		return result;
	struct cdrom_packet pkt;
	sr_packet(&pkt, nullptr, 0, CDROM_DATA_NONE);
	pkt.cdb[0] = CDCMD_PLAY_AUDIO_MSF;
	pkt.cdb[3] = from.cdte_addr.msf.minute;
	pkt.cdb[4] = from.cdte_addr.msf.second;
	pkt.cdb[5] = from.cdte_addr.msf.frame;
	pkt.cdb[6] = to.cdte_addr.msf.minute;
	pkt.cdb[7] = to.cdte_addr.msf.second;
	pkt.cdb[8] = to.cdte_addr.msf.frame;
	return sr_run_packet(&cd->drive, &pkt);
}

int sr_audio_request(struct cdrom_drive *cdi, unsigned int cmd, void *arg)
{
	struct sr_drive *cd = sr_of_drive(cdi);
	switch (cmd) {
	case CDROM_READ_TOC_HEADER:
		return sr_read_toc_header(cd, (struct cdrom_toc_header *)arg);
	case CDROM_READ_TOC_ENTRY:
		return sr_read_toc_entry(cd, (struct cdrom_toc_entry *)arg);
	case CDROMPLAYTRKIND: {
		auto *ti = (struct cdrom_track_index *)arg;
		struct cdrom_packet pkt;
		sr_packet(&pkt, nullptr, 0, CDROM_DATA_NONE);
		pkt.cdb[0] = CDCMD_PLAY_AUDIO_TI;
		pkt.cdb[4] = ti->start_track;
		pkt.cdb[5] = ti->start_index;
		pkt.cdb[7] = ti->end_track;
		pkt.cdb[8] = ti->end_index;
		int result = sr_run_packet(cdi, &pkt);
		if (result == -EOPNOTSUPP)
			result = sr_play_by_msf(cd, ti);
		return result;
	}
	default:
		return -EINVAL;
	}
}

// --- Block length, sessions, disc kind and XA ---

int sr_switch_block_length(struct cdrom_drive *cdi, int length)
{
	struct sr_drive *cd = sr_of_drive(cdi);
	struct scsi_device *sdev = cd->device;
	u8 *buffer = (u8 *)kzalloc(512, sr_gfp(cd));
	if (!buffer)
		return -ENOMEM;
	buffer[3] = 8; // one block descriptor
	// The descriptor starts at byte 4 and its length field ends at byte 11. A length of 2340 is
	// 0x0924, stored as 0x09 and 0x24.
	buffer[10] = (u8)(length >> 8);
	buffer[11] = (u8)length;
	struct cdrom_packet pkt;
	sr_packet(&pkt, buffer, 12, CDROM_DATA_WRITE);
	pkt.cdb[0] = CDCMD_MODE_SELECT_6;
	pkt.cdb[1] = 0x10;
	pkt.cdb[4] = 12;
	int result = sr_run_packet(cdi, &pkt);
	// Recorded only once the drive has accepted the switch, so a failed command leaves the old
	// length in place.
	if (!result)
		sdev->logical_block_size = (unsigned)length;
	kfree(buffer);
	return result;
}

int sr_disc_kind(struct sr_drive *cd)
{
	struct cdrom_toc_header h;
	int result = sr_read_toc_header(cd, &h);
	if (result)
		return result == -ENOMEDIUM ? CDSTAT_NO_DISC : CDSTAT_NO_INFO;
	// An int, so that stepping past a last track of 255 ends the loop instead of wrapping to 0;
	// declared outside because it is tested afterwards.
	int track;
	for (track = h.first_track; track <= h.last_track; track++) {
		struct cdrom_toc_entry e;
		memset(&e, 0, sizeof(e));
		e.cdte_track = (u8)track;
		e.cdte_format = CDROM_LBA;
		if (sr_read_toc_entry(cd, &e))
			return CDSTAT_NO_INFO;
		if (e.cdte_ctrl & CDROM_DATA_TRACK)
			break;
	}
	// The loop ran out without meeting a data track: with tracks 1 to 3, track is now 4.
	if (track > h.last_track)
		return CDSTAT_AUDIO;
	return cd->xa_disc ? CDSTAT_XA_2_1 : CDSTAT_DATA_1;
}

int sr_probe_xa(struct sr_drive *cd)
{
	struct cdrom_drive *cdi = &cd->drive;
	struct scsi_device *sdev = cd->device;
	if (!sr_xa_test)
		return 0;
	// A 2352-byte sector without its 12 sync bytes. The header therefore opens the buffer, and its
	// mode byte is buffer[3].
	constexpr u32 raw = 2340;
	u8 *buffer = (u8 *)kzalloc(raw, sr_gfp(cd));
	if (!buffer)
		return -ENOMEM;
	// Probes the 17th block of the last session: for a session starting at 11702 that is block
	// 11718.
	u32 lba = (u32)(cd->session_start + 16);
	struct cdrom_packet pkt;
	int result = -EOPNOTSUPP;
	if (cd->read_cd_ok) {
		sr_packet(&pkt, buffer, raw, CDROM_DATA_READ);
		pkt.cdb[0] = CDCMD_READ_CD;
		sr_put_be32(pkt.cdb + 2, lba);
		pkt.cdb[8] = 1;
		pkt.cdb[9] = 0x78;
		result = sr_run_packet(cdi, &pkt);
		if (result == -EOPNOTSUPP) {
			// Remembered in the record, so later probes go straight to READ(10).
			cd->read_cd_ok = 0;
			printk("CDROM does'nt support READ CD (0xbe) command\n");
		}
	}
	if (result == -EOPNOTSUPP) {
		result = 0;
		// READ(10) returns blocks of the drive's current length, so the drive must be at 2340
		// first. It is left there; sr_check_sessions switches it back.
		if (sdev->logical_block_size != raw)
			result = sr_switch_block_length(cdi, (int)raw);
		if (!result) {
			sr_packet(&pkt, buffer, raw, CDROM_DATA_READ);
			pkt.cdb[0] = CDCMD_READ_10;
			sr_put_be32(pkt.cdb + 2, lba);
			pkt.cdb[8] = 1;
			result = sr_run_packet(cdi, &pkt);
		}
	}
	// A failed read gives -1, a mode 2 sector 1 and any other mode 0. The caller marks the disc as
	// XA only on 1.
	int answer = result ? -1 : buffer[3] == 2 ? 1 : 0;
	kfree(buffer);
	return answer;
}

int sr_check_sessions(struct sr_drive *cd)
{
	struct cdrom_drive *cdi = &cd->drive;
	struct scsi_device *sdev = cd->device;
	// Once multisession has been ruled out, later calls end here and leave session_start and
	// xa_disc as they are.
	if (cdi->disabled_caps & CDCAP_MULTI_SESSION)
		return 0;
	u8 *buffer = (u8 *)kzalloc(512, sr_gfp(cd));
	if (!buffer)
		return -ENOMEM;
	unsigned long offset = 0;
	bool no_multi = false;
	int result = 0;
	if (cd->vendor == 1) {
		struct cdrom_packet pkt;
		sr_packet(&pkt, buffer, 12, CDROM_DATA_READ);
		pkt.cdb[0] = CDCMD_READ_TOC;
		pkt.cdb[8] = 12;
		pkt.cdb[9] = 0x40;
		pkt.quiet = 1;
		result = sr_run_packet(cdi, &pkt);
		if (!result) {
			// The first two bytes count what follows them, so a full 12-byte reply says at least
			// 10. Byte 6 is the last session's number; with a single session the offset stays 0.
			if ((buffer[0] << 8 | buffer[1]) < 10) {
				printk("<6>%s: Hmm, seems the drive doesn't support multisession CD's\n", cdi->name);
				no_multi = true;
			} else if (buffer[6] > 1) {
				offset = sr_be32(buffer + 8);
			}
		}
	} else {
		printk("<4>%s: unknown vendor code (%i), not initialized ?\n", cdi->name, (int)cd->vendor);
		no_multi = true;
	}
	// Stored before the probe, which adds 16 to it. xa_disc is cleared too, so that a previous
	// disc's answer does not carry over.
	cd->session_start = offset;
	cd->xa_disc = 0;
	if (sr_disc_kind(cd) != CDSTAT_AUDIO && sr_probe_xa(cd) == 1)
		cd->xa_disc = 1;
	// The XA probe may have left the drive at 2340-byte blocks; normal reads expect 2048.
	if (sdev->logical_block_size != 2048)
		(void)sr_switch_block_length(cdi, 2048);
	// Set only at the end, so this first pass still works out the XA flag before later calls
	// return early.
	if (no_multi)
		cdi->disabled_caps |= CDCAP_MULTI_SESSION;
	kfree(buffer);
	return result;
}

// sr_attach points each drive's ops at this one table, so nothing in it may depend on a single
// drive; the operations find their record through sr_of_drive.
struct cdrom_drive_ops sr_drive_ops = {
	.open = sr_drive_open,
	.release = sr_drive_release,
	.drive_status = sr_drive_status,
	.media_changed = sr_media_changed,
	.move_tray = sr_move_tray,
	.lock_tray = sr_lock_tray,
	.set_speed = sr_set_speed,
	.select_slot = nullptr,
	.last_session = sr_last_session,
	.read_mcn = sr_read_mcn,
	.reset = sr_reset,
	.audio_request = sr_audio_request,
	.capability = SR_CAPABILITIES,
	.minor_count = 0,
	.send_packet = sr_send_packet,
};

}

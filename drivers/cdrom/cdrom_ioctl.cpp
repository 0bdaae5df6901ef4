// drivers/cdrom/cdrom_ioctl.cpp: the control requests of every registered
// drive. The block layer's SCSI requests come first, then the layer's own,
// then those built as packet commands for drives that take them, and last
// the audio requests the driver serves itself.
#include <orvane/cdrom.h>
#include <orvane/blkdev.h>
#include <orvane/buffer_head.h>
#include <orvane/byteorder.h>
#include <orvane/capability.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/genhd.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include "cdrom_priv.h"

extern "C" {

#define CD_FRAME_SIZE_RAW 2352
// Sense bytes a pass-through request may bring back.
#define CDROM_RQ_SENSE_SIZE 96
// A table's answer for a code it does not own; kept apart from the
// drivers' own results, which may be -ENOTTY.
#define CDROM_NOT_MINE (-ENOIOCTLCMD)

// There are 75 frames in a second, and block 0 lies at 00:02:00, hence the 150: (0 * 60 + 2) * 75
// + 0 - 150 = 0. Earlier addresses come out negative, and callers that read sectors refuse those.
static int msf_to_lba(u8 m, u8 s, u8 f)
{
	return ((int)m * 60 + s) * 75 + f - 150;
}

// Converts an address the driver gave in one format to the caller's.
static void cdrom_sanitize_format(union cdrom_address *addr, u8 *format, u8 wanted)
{
	if (*format == wanted)
		return;
	if (wanted == CDADDR_LBA) {
		addr->lba = msf_to_lba(addr->msf.minute, addr->msf.second, addr->msf.frame);
	} else {
		// Copied out first because lba and msf share the union's storage: writing msf.frame would
		// spoil the number still being divided.
		int lba = addr->lba;
		addr->msf.frame = (u8)(lba % 75);
		lba /= 75;
		// Two seconds are the same 150 frames that msf_to_lba takes off. Block 4500 gives frame 0
		// and 60 seconds, then 62, so 01:02:00, which converts back to 4500.
		lba += 2;
		addr->msf.second = (u8)(lba % 60);
		addr->msf.minute = (u8)(lba / 60);
	}
	*format = wanted;
}

// Callers check the wanted format with this first, since cdrom_sanitize_format would treat any
// value other than CDADDR_LBA as MSF.
static bool cdrom_format_ok(u8 format)
{
	return format == CDADDR_LBA || format == CDADDR_MSF;
}

// --- Table A: the layer's own requests ---

// Generic disc selection through the mechanism status and LOAD/UNLOAD.
static int cdrom_select_disc(struct cdrom_drive *cdi, int slot)
{
	cd_trace("<6>cdrom: entering cdrom_select_disc()\n");
	if (cdi->ops->media_changed)
		cdi->ops->media_changed(cdi, slot);
	// Unloading marks a change for both readers of change_flags, as does loading a slot further
	// down.
	if (slot == CDSLOT_NONE) {
		cdi->change_flags = 0x3;
		return cdrom_load_unload(cdi, -1);
	}
	struct cdrom_mech_info *info = (struct cdrom_mech_info *)kmalloc(sizeof(*info), GFP_KERNEL);
	if (!info)
		return -ENOMEM;
	int ret = cdrom_mech_status(cdi, info);
	// Read before ret is tested because info is freed next. cdrom_mech_status clears info before
	// it sends anything, so after an error this is just 0.
	int curslot = info->header[0] & 0x1f;
	kfree(info);
	if (ret)
		return ret;
	// With a second opener or a kept lock the disc may not move: asking for the current slot still
	// gets its number, and any other choice gets -EBUSY.
	if (cdi->open_count > 1 || cdrom_keeplocked)
		return slot == CDSLOT_CURRENT ? curslot : -EBUSY;
	if (slot == CDSLOT_CURRENT)
		slot = curslot;
	cdi->change_flags = 0x3;
	ret = cdrom_load_unload(cdi, slot);
	// Success returns the slot number, so a result of zero or more is a slot and a negative one an
	// error.
	return ret ? ret : slot;
}

// The mechanism status of one slot: its byte 0.
static int cdrom_slot_byte(struct cdrom_drive *cdi, unsigned slot)
{
	// Checked before the slot is used as an index into info->slot. The callers have already
	// compared it with cdi->slots.
	if (slot >= CDROM_MAX_SLOTS)
		return -EINVAL;
	struct cdrom_mech_info *info = (struct cdrom_mech_info *)kmalloc(sizeof(*info), GFP_KERNEL);
	if (!info)
		return -ENOMEM;
	int ret = cdrom_mech_status(cdi, info);
	if (!ret)
		ret = info->slot[slot][0];
	kfree(info);
	return ret;
}

// Audio decides first: one audio and one data track give CDSTAT_MIXED, audio alone gives
// CDSTAT_AUDIO. Without audio, CD-i outranks XA and XA outranks plain data, so two data tracks and
// one XA track give CDSTAT_XA_2_1.
static int cdrom_disc_status(struct cdrom_drive *cdi)
{
	struct cdrom_track_counts tracks;
	cdrom_count_tracks(cdi, &tracks);
	if (tracks.error)
		return tracks.error;
	if (tracks.audio > 0)
		return !tracks.data && !tracks.cdi && !tracks.xa ? CDSTAT_AUDIO : CDSTAT_MIXED;
	if (tracks.cdi > 0)
		return CDSTAT_XA_2_2;
	if (tracks.xa > 0)
		return CDSTAT_XA_2_1;
	if (tracks.data > 0)
		return CDSTAT_DATA_1;
	printk("<6>cdrom: This disc doesn't have any tracks I recognize!\n");
	return CDSTAT_NO_INFO;
}

// CDROM_NOT_MINE for the codes it does not own.
static int cdrom_layer_ioctl(struct cdrom_drive *cdi, struct bdev *bdev, unsigned int cmd, unsigned long arg)
{
	struct cdrom_drive_ops *ops = cdi->ops;
	void __user *argp = (void __user *)arg;
	// The same argument read as a number; the requests below use either this or argp, depending on
	// the code.
	int slot = (int)arg;
	int ret;

	switch (cmd) {
	case CDROMEJECT:
		cd_trace("<6>cdrom: entering CDROMEJECT\n");
		if (!cdrom_can(cdi, CDCAP_OPEN_TRAY))
			return -ENOSYS;
		// A count of 1 is the caller's own open; with any other user the tray stays shut.
		if (cdi->open_count != 1 || cdrom_keeplocked)
			return -EBUSY;
		// The door is unlocked first, and a failure there stops the eject. A drive without a lock
		// goes straight to the tray.
		if (cdrom_can(cdi, CDCAP_LOCK)) {
			ret = ops->lock_tray(cdi, 0);
			if (ret)
				return ret;
		}
		return ops->move_tray(cdi, 1);

	case CDROMEJECT_SW:
		cd_trace("<6>cdrom: entering CDROMEJECT_SW\n");
		if (!cdrom_can(cdi, CDCAP_OPEN_TRAY))
			return -ENOSYS;
		if (cdrom_keeplocked)
			return -EBUSY;
		// Both bits are cleared and then set again for a non-zero arg, so the two automatic
		// options are switched together.
		cdi->options &= ~(CDO_CLOSE_ON_OPEN | CDO_EJECT_ON_RELEASE);
		if (arg)
			cdi->options |= CDO_CLOSE_ON_OPEN | CDO_EJECT_ON_RELEASE;
		return 0;

	case CDROMMULTISESSION: {
		cd_trace("<6>cdrom: entering CDROMMULTISESSION\n");
		if (!(ops->capability & CDCAP_MULTI_SESSION) || !ops->last_session)
			return -ENOSYS;
		struct cdrom_session_info ms;
		if (copy_from_user(&ms, argp, sizeof(ms)))
			return -EFAULT;
		u8 wanted = ms.addr_format;
		if (!cdrom_format_ok(wanted))
			return -EINVAL;
		// The driver is asked for a block address whatever the caller wants. cdrom_sanitize_format
		// then converts it and updates addr_format, so the structure copied back describes its own
		// address.
		ms.addr_format = CDADDR_LBA;
		ret = ops->last_session(cdi, &ms);
		if (ret)
			return ret;
		cdrom_sanitize_format(&ms.addr, &ms.addr_format, wanted);
		if (copy_to_user(argp, &ms, sizeof(ms)))
			return -EFAULT;
		cd_trace("<6>cdrom: CDROMMULTISESSION successful\n");
		return 0;
	}

	case CDROM_GET_MCN: {
		cd_trace("<6>cdrom: entering CDROM_GET_MCN\n");
		if (!(ops->capability & CDCAP_MCN) || !ops->read_mcn)
			return -ENOSYS;
		struct cdrom_catalogue mcn;
		// The whole structure goes to the user, so bytes the driver does not fill must not hold
		// old stack contents.
		memset(&mcn, 0, sizeof(mcn));
		ret = ops->read_mcn(cdi, &mcn);
		if (ret)
			return ret;
		if (copy_to_user(argp, &mcn, sizeof(mcn)))
			return -EFAULT;
		cd_trace("<6>cdrom: CDROM_GET_MCN successful\n");
		return 0;
	}

	case CDROM_RESET:
		cd_trace("<6>cdrom: entering CDROM_RESET\n");
		if (!capable(CAP_SYS_ADMIN))
			return -EACCES;
		if (!cdrom_can(cdi, CDCAP_RESET))
			return -ENOSYS;
		// Drops the cached blocks before the reset. bdev may be null, as cdrom_ioctl allows for
		// it.
		if (bdev)
			invalidate_bdev(bdev);
		return ops->reset(cdi);

	case CDROMCLOSETRAY:
		cd_trace("<6>cdrom: entering CDROMCLOSETRAY\n");
		if (!cdrom_can(cdi, CDCAP_CLOSE_TRAY))
			return -ENOSYS;
		return ops->move_tray(cdi, 0);

	case CDROM_SET_OPTIONS:
		cd_trace("<6>cdrom: entering CDROM_SET_OPTIONS\n");
		// The two automatic options share their bits with the two
		// tray capabilities.
		switch (arg) {
		// Zero asks for the present options and changes nothing.
		case 0:
			return (int)cdi->options;
		case CDO_USE_OPEN_FLAGS:
		case CDO_CHECK_TYPE:
			break;
		case CDO_DOOR_LOCK:
			if (!cdrom_can(cdi, CDCAP_LOCK))
				return -ENOSYS;
			break;
		// An arg that is not exactly one of the options named above is tested as capability bits.
		default:
			if (!cdrom_can(cdi, (int)arg))
				return -ENOSYS;
		}
		cdi->options |= (u32)arg;
		return (int)cdi->options;

	case CDROM_CLEAR_OPTIONS:
		cd_trace("<6>cdrom: entering CDROM_CLEAR_OPTIONS\n");
		cdi->options &= ~(u32)arg;
		return (int)cdi->options;

	case CDROM_SELECT_SPEED:
		cd_trace("<6>cdrom: entering CDROM_SELECT_SPEED\n");
		if (!cdrom_can(cdi, CDCAP_SELECT_SPEED))
			return -ENOSYS;
		return ops->set_speed(cdi, slot);

	case CDROM_SELECT_DISC:
		cd_trace("<6>cdrom: entering CDROM_SELECT_DISC\n");
		if (!cdrom_can(cdi, CDCAP_SELECT_DISC))
			return -ENOSYS;
		// A negative slot would read as an unload and come back as an
		// error number.
		if (slot != CDSLOT_CURRENT && slot != CDSLOT_NONE && (slot < 0 || slot >= cdi->slots))
			return -EINVAL;
		// A driver's own slot selection takes precedence over the generic one.
		if (ops->select_slot)
			return ops->select_slot(cdi, slot);
		cd_trace("<6>cdrom: Using generic cdrom_select_disc()\n");
		return cdrom_select_disc(cdi, slot);

	case CDROM_MEDIA_CHANGED:
		cd_trace("<6>cdrom: entering CDROM_MEDIA_CHANGED\n");
		if (!cdrom_can(cdi, CDCAP_MEDIA_CHANGED))
			return -ENOSYS;
		// Uses queue 1, so asking here does not take the change away from cdrom_media_changed,
		// which uses queue 0.
		if (!cdrom_can(cdi, CDCAP_SELECT_DISC) || slot == CDSLOT_CURRENT)
			return cdrom_media_changed_queue(cdi, 1);
		// The unsigned comparison also refuses negative slots: -1 turns into the largest value.
		// CDROM_DRIVE_STATUS does the same.
		if ((unsigned)slot >= (unsigned)cdi->slots)
			return -EINVAL;
		ret = cdrom_slot_byte(cdi, (unsigned)slot);
		return ret < 0 ? ret : (ret & CDROM_SLOT_CHANGED) != 0;

	case CDROM_DRIVE_STATUS:
		cd_trace("<6>cdrom: entering CDROM_DRIVE_STATUS\n");
		if (!(ops->capability & CDCAP_DRIVE_STATUS) || !ops->drive_status)
			return -ENOSYS;
		if (!cdrom_can(cdi, CDCAP_SELECT_DISC) || slot == CDSLOT_CURRENT || slot == CDSLOT_NONE)
			return ops->drive_status(cdi, CDSLOT_CURRENT);
		if ((unsigned)slot >= (unsigned)cdi->slots)
			return -EINVAL;
		cd_trace("<6>cdrom: entering cdrom_slot_status()\n");
		// For these changers cdrom_mech_status reports a disc in every slot without asking the
		// drive, so that answer is not passed on as fact.
		if (cdi->changer_slot)
			return CDSTAT_NO_INFO;
		ret = cdrom_slot_byte(cdi, (unsigned)slot);
		if (ret < 0)
			return ret;
		return (ret & CDROM_SLOT_DISC) ? CDSTAT_DISC_OK : CDSTAT_NO_DISC;

	case CDROM_DISC_STATUS:
		cd_trace("<6>cdrom: entering CDROM_DISC_STATUS\n");
		return cdrom_disc_status(cdi);

	case CDROM_CHANGER_NSLOTS:
		cd_trace("<6>cdrom: entering CDROM_CHANGER_NSLOTS\n");
		return cdi->slots;

	case CDROM_LOCK_DOOR:
		cd_trace("<6>cdrom: %socking door.\n", arg ? "L" : "Unl");
		if (!cdrom_can(cdi, CDCAP_LOCK))
			return -EOPNOTSUPP;
		// Checked before the shared flag changes, so a refused unlock
		// leaves it as it was.
		if (!arg && cdi->open_count != 1 && !capable(CAP_SYS_ADMIN))
			return -EBUSY;
		// The flag holds for all drives, while lock_tray acts on this one.
		cdrom_keeplocked = arg ? 1 : 0;
		return ops->lock_tray(cdi, arg ? 1 : 0);

	case CDROM_SET_DEBUG:
		cd_trace("<6>cdrom: %sabling debug.\n", arg ? "En" : "Dis");
		if (!capable(CAP_SYS_ADMIN))
			return -EACCES;
		cdrom_debug = arg != 0;
		return cdrom_debug ? 1 : 0;

	case CDROM_GET_CAPABILITY:
		cd_trace("<6>cdrom: entering CDROM_GET_CAPABILITY\n");
		// Leaves out what cdrom_write_check found the present disc cannot do.
		return ops->capability & ~cdi->disabled_caps;
	}
	return CDROM_NOT_MINE;
}

// --- Table B: requests built as packet commands ---

// READ CD of count blocks of one size and expected sector type.
static int cdrom_read_cd(struct cdrom_drive *cdi, struct cdrom_packet *pkt, int lba, int blocksize, int count,
			 int type)
{
	// Rewrites the cdb, length and direction; sense, quiet and timeout stay as the caller set
	// them. pkt->buffer must hold blocksize * count bytes.
	memset(pkt->cdb, 0, sizeof(pkt->cdb));
	pkt->cdb[0] = CDCMD_READ_CD;
	// The sector type sits above the two lowest bits: type 1 gives 0x04, type 2 gives 0x08, and 0
	// accepts any type.
	pkt->cdb[1] = (u8)(type << 2);
	put_unaligned_be32((u32)lba, pkt->cdb + 2);
	pkt->cdb[6] = (u8)(count >> 16);
	pkt->cdb[7] = (u8)(count >> 8);
	pkt->cdb[8] = (u8)count;
	// Byte 9 selects the parts of a sector the drive returns. It has to agree with blocksize, from
	// which the transfer length is computed; 0x10 is the user data alone, 0xF8 the complete 2352
	// bytes.
	switch (blocksize) {
	case 2336:
		pkt->cdb[9] = 0x58;
		break;
	case 2340:
		pkt->cdb[9] = 0x78;
		break;
	case 2352:
		pkt->cdb[9] = 0xF8;
		break;
	default:
		pkt->cdb[9] = 0x10;
	}
	pkt->length = (u32)blocksize * (u32)count;
	pkt->direction = CDROM_DATA_READ;
	return cdrom_send_packet(cdi, pkt);
}

// The command carries a block count but no block size, so the drive must already be set to
// blocksize, as cdrom_read_data_sector does before calling this.
static int cdrom_read_block(struct cdrom_drive *cdi, struct cdrom_packet *pkt, int lba, int count, int blocksize)
{
	memset(pkt->cdb, 0, sizeof(pkt->cdb));
	pkt->cdb[0] = CDCMD_READ_10;
	put_unaligned_be32((u32)lba, pkt->cdb + 2);
	pkt->cdb[7] = (u8)(count >> 8);
	pkt->cdb[8] = (u8)count;
	pkt->length = (u32)blocksize * (u32)count;
	pkt->direction = CDROM_DATA_READ;
	return cdrom_send_packet(cdi, pkt);
}

static int cdrom_set_block_length(struct cdrom_drive *cdi, int size)
{
	u8 list[12];
	struct cdrom_packet pkt;
	init_cdrom_command(&pkt, list, sizeof(list), CDROM_DATA_WRITE);
	pkt.cdb[0] = CDCMD_MODE_SELECT_6;
	pkt.cdb[1] = 0x10;
	pkt.cdb[4] = sizeof(list);
	// Announces one 8-byte block descriptor after the 4-byte header; its last two bytes hold the
	// size, so 2352 becomes 0x09 and 0x30. The list is filled after init_cdrom_command, which
	// zeroes it.
	list[3] = 8;
	list[10] = (u8)(size >> 8);
	list[11] = (u8)size;
	return cdrom_send_packet(cdi, &pkt);
}

static int cdrom_simple_packet(struct cdrom_drive *cdi, const u8 *cdb, u32 len)
{
	struct cdrom_packet pkt;
	init_cdrom_command(&pkt, nullptr, 0, CDROM_DATA_NONE);
	memcpy(pkt.cdb, cdb, len);
	return cdrom_send_packet(cdi, &pkt);
}

static int cdrom_volume(struct cdrom_drive *cdi, unsigned int cmd, void __user *argp)
{
	struct cdrom_volume vol;
	u8 buffer[32], mask[32];
	struct cdrom_packet pkt;

	cd_trace("<6>cdrom: entering CDROMVOLUME\n");
	if (copy_from_user(&vol, argp, sizeof(vol)))
		return -EFAULT;
	// 24 bytes are an 8-byte header and a 16-byte page, enough when the drive sends no block
	// descriptors.
	init_cdrom_command(&pkt, buffer, 24, CDROM_DATA_READ);
	int ret = cdrom_mode_sense(cdi, &pkt, 0x0E, 0);
	if (ret)
		return ret;
	// The page follows the header and the drive's block descriptors.
	u32 offset = 8u + get_unaligned_be16(buffer + 6);
	// The buffer has room for 8 bytes of descriptors: they put the page at 16 and its end at 32.
	// Descriptors of 16 bytes would end it at 40 and are refused.
	if (offset + 16 > sizeof(buffer))
		return -E2BIG;
	// Descriptors pushed the end of the page past the first 24 bytes, so it is read again in full.
	if (offset + 16 > 24) {
		pkt.length = offset + 16;
		ret = cdrom_mode_sense(cdi, &pkt, 0x0E, 0);
		if (ret)
			return ret;
	}
	u8 *page = buffer + offset;
	// The top two bits of page[0] are not part of the code. A page length of 14 takes in page[15],
	// the last volume byte used below.
	if ((page[0] & 0x3F) != 0x0E || page[1] < 14)
		return -EINVAL;
	if (cmd == CDROMVOLREAD) {
		// The four volumes are at page bytes 9, 11, 13 and 15.
		for (int i = 0; i < 4; i++)
			vol.channel[i] = page[9 + 2 * i];
		return copy_to_user(argp, &vol, sizeof(vol)) ? -EFAULT : 0;
	}
	struct cdrom_packet mpkt;
	init_cdrom_command(&mpkt, mask, pkt.length, CDROM_DATA_READ);
	// Page control 1 returns, in the layout of the page itself, a mask of the bits that can be
	// changed. It is read with the same length, so offset fits both buffers.
	ret = cdrom_mode_sense(cdi, &mpkt, 0x0E, 1);
	if (ret)
		return ret;
	for (int i = 0; i < 4; i++)
		page[9 + 2 * i] = vol.channel[i] & mask[offset + 9 + 2 * i];
	// A zeroed 8-byte header, then the page.
	memset(page - 8, 0, 8);
	// offset is at least 8, so this stays inside buffer. The new header takes the place of
	// whatever came before the page, and the descriptors are not sent back.
	pkt.buffer = page - 8;
	pkt.length = 24;
	return cdrom_mode_select(cdi, &pkt);
}

static int cdrom_read_subchannel_packet(struct cdrom_drive *cdi, void __user *argp)
{
	struct cdrom_subchannel q;
	u8 buf[16];
	struct cdrom_packet pkt;

	cd_trace("<6>cdrom: entering CDROM_READ_SUBCHANNEL\n");
	if (copy_from_user(&q, argp, sizeof(q)))
		return -EFAULT;
	// Kept because q.format is overwritten below: the drive is asked for MSF, and both addresses
	// are converted to the caller's format at the end.
	u8 wanted = q.format;
	if (!cdrom_format_ok(wanted))
		return -EINVAL;
	init_cdrom_command(&pkt, buf, sizeof(buf), CDROM_DATA_READ);
	pkt.cdb[0] = CDCMD_READ_SUBCHANNEL;
	pkt.cdb[1] = 2;
	pkt.cdb[2] = 0x40;
	pkt.cdb[3] = 1;
	pkt.cdb[8] = 16;
	int ret = cdrom_send_packet(cdi, &pkt);
	if (ret)
		return ret;
	q.format = CDADDR_MSF;
	q.audio_status = buf[1];
	q.ctrl = buf[5] & 0x0f;
	q.track = buf[6];
	q.index = buf[7];
	q.absolute.msf.minute = buf[9];
	q.absolute.msf.second = buf[10];
	q.absolute.msf.frame = buf[11];
	q.relative.msf.minute = buf[13];
	q.relative.msf.second = buf[14];
	q.relative.msf.frame = buf[15];
	u8 format = CDADDR_MSF;
	cdrom_sanitize_format(&q.absolute, &format, wanted);
	// The first call changed format to the wanted one; without this reset the relative address
	// would count as converted already.
	format = CDADDR_MSF;
	cdrom_sanitize_format(&q.relative, &format, wanted);
	q.format = wanted;
	return copy_to_user(argp, &q, sizeof(q)) ? -EFAULT : 0;
}

// argp serves both ways: the start address is read from it and the sector is written over it, so
// the user's buffer must hold the full block size. The end of the range is not used.
static int cdrom_read_data_sector(struct cdrom_drive *cdi, unsigned int cmd, void __user *argp)
{
	int blocksize, type;
	switch (cmd) {
	case CDROM_READ_MODE1:
		cd_trace("<6>cdrom: entering CDROM_READ_MODE1\n");
		blocksize = 2048;
		type = 2;
		break;
	case CDROM_READ_MODE2:
		cd_trace("<6>cdrom: entering CDROM_READ_MODE2\n");
		blocksize = 2336;
		type = 0;
		break;
	default:
		cd_trace("<6>cdrom: entering CDROM_READ_RAW\n");
		blocksize = CD_FRAME_SIZE_RAW;
		type = 0;
	}
	struct cdrom_msf_range msf;
	if (copy_from_user(&msf, argp, sizeof(msf)))
		return -EFAULT;
	int lba = msf_to_lba(msf.start_minute, msf.start_second, msf.start_frame);
	if (lba < 0)
		return -EINVAL;
	u8 *buf = (u8 *)kmalloc((size_t)blocksize, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	u8 sense[CDROM_SENSE_SIZE];
	// The test below reads this even if the driver wrote no sense, and zeros match nothing.
	memset(sense, 0, sizeof(sense));
	struct cdrom_packet pkt;
	init_cdrom_command(&pkt, buf, (u32)blocksize, CDROM_DATA_READ);
	pkt.sense = sense;
	int ret = cdrom_read_cd(cdi, &pkt, lba, blocksize, 1, type);
	if (ret && cdrom_sense_is(sense, 0x05, 0x20, 0x00)) {
		// The drive does not know READ CD: read the sector at that block
		// length, then put the drive back to the data block length the
		// block layer reads with.
		ret = cdrom_set_block_length(cdi, blocksize);
		if (ret)
			goto out;
		pkt.sense = nullptr;
		ret = cdrom_read_block(cdi, &pkt, lba, 1, blocksize);
		// Runs whether or not the read worked. If both fail, the read's error is the one returned.
		int ret2 = cdrom_set_block_length(cdi, 2048);
		if (!ret)
			ret = ret2;
	}
	if (!ret && copy_to_user(argp, buf, (unsigned long)blocksize))
		ret = -EFAULT;
out:
	kfree(buf);
	return ret;
}

// Digital audio through block-layer pass-through requests.
static int cdrom_read_cdda_bpc(struct cdrom_drive *cdi, u8 __user *ubuf, int lba, int nframes)
{
	struct blkdev_queue *q = cdi->disk ? cdi->disk->queue : nullptr;
	if (!q)
		return -ENXIO;
	// cdrom_read_audio judges a failure by this key, so one left from an earlier request must not
	// remain.
	cdi->last_sense_key = 0;
	int ret = 0;
	while (nframes) {
		int nr = cdi->cdda_mode == CDDA_BLK_ONE ? 1 : nframes;
		// The queue's limit is in 512-byte sectors. A limit of 128 sectors is 65536 bytes, which
		// holds 27 whole frames, so 75 frames go out as 27, 27 and 21.
		u32 max_bytes = queue_max_sectors(q) << 9;
		if ((u32)nr * CD_FRAME_SIZE_RAW > max_bytes)
			nr = (int)(max_bytes / CD_FRAME_SIZE_RAW);
		// A queue that cannot carry one frame never makes progress.
		if (nr == 0)
			return -EINVAL;
		u32 len = (u32)nr * CD_FRAME_SIZE_RAW;
		struct request *rq = blk_get_request(q, READ, GFP_KERNEL);
		if (!rq) {
			ret = -ENOMEM;
			break;
		}
		u8 sense[CDROM_RQ_SENSE_SIZE];
		memset(sense, 0, sizeof(sense));
		memset(rq->cmd, 0, BLK_MAX_CDB);
		rq->cmd[0] = CDCMD_READ_CD;
		// Sector type 1, placed as in cdrom_read_cd.
		rq->cmd[1] = 1 << 2;
		put_unaligned_be32((u32)lba, rq->cmd + 2);
		rq->cmd[6] = (u8)(nr >> 16);
		rq->cmd[7] = (u8)(nr >> 8);
		rq->cmd[8] = (u8)nr;
		rq->cmd[9] = 0xF8;
		rq->cmd_len = 12;
		rq->cmd_type = REQ_TYPE_BLOCK_PC;
		rq->timeout = 60 * HZ;
		rq->sense = sense;
		rq->sense_len = 0;
		ret = blk_rq_map_user(q, rq, nullptr, ubuf, len, GFP_KERNEL);
		if (ret) {
			blk_put_request(rq);
			break;
		}
		// Saved before execution, because blk_rq_unmap_user needs the bio that was mapped and
		// rq->bio may have moved on by then.
		struct bio *bio = rq->bio;
		if (blk_execute_rq(q, cdi->disk, rq, 0)) {
			// Without a reported sense length the whole buffer is examined; it was zeroed, so if
			// nothing was written the key is 0.
			cdi->last_sense_key = cdrom_sense_key(sense, rq->sense_len ? rq->sense_len : sizeof(sense));
			ret = -EIO;
		}
		// Unmapping is needed after a failed execution too. A fault here replaces -EIO, which
		// keeps cdrom_read_audio from changing the mode over a bad user buffer.
		if (blk_rq_unmap_user(bio))
			ret = -EFAULT;
		blk_put_request(rq);
		if (ret)
			break;
		nframes -= nr;
		lba += nr;
		ubuf += len;
	}
	return ret;
}

// Digital audio through READ CD packets into a bounce buffer.
static int cdrom_read_cdda_old(struct cdrom_drive *cdi, u8 __user *ubuf, int lba, int nframes)
{
	cdi->last_sense_key = 0;
	int nr = nframes;
	u8 *buf = nullptr;
	// Halves the request until memory is found: 75 frames, then 37, 18, 9, 4, 2 and 1. A smaller
	// buffer means more rounds below.
	while (nr > 0) {
		buf = (u8 *)kmalloc((size_t)nr * CD_FRAME_SIZE_RAW, GFP_KERNEL);
		if (buf)
			break;
		nr >>= 1;
	}
	if (!buf)
		return -ENOMEM;
	int ret = 0;
	struct cdrom_packet pkt;
	while (nframes > 0) {
		// Shortens the last round: 75 frames through a 37-frame buffer go as 37, 37 and 1.
		if (nr > nframes)
			nr = nframes;
		init_cdrom_command(&pkt, buf, (u32)nr * CD_FRAME_SIZE_RAW, CDROM_DATA_READ);
		ret = cdrom_read_cd(cdi, &pkt, lba, CD_FRAME_SIZE_RAW, nr, 1);
		if (ret)
			break;
		if (copy_to_user(ubuf, buf, (unsigned long)nr * CD_FRAME_SIZE_RAW)) {
			ret = -EFAULT;
			break;
		}
		ubuf += (size_t)nr * CD_FRAME_SIZE_RAW;
		nframes -= nr;
		lba += nr;
	}
	kfree(buf);
	return ret;
}

// Reads through the block layer while cdda_mode allows it and steps down after I/O errors: many
// frames at a time, then one, then packets. The mode is kept in the drive, so later requests start
// where this one ended.
static int cdrom_read_audio(struct cdrom_drive *cdi, void __user *argp)
{
	struct cdrom_audio_read ra;
	int lba;

	cd_trace("<6>cdrom: entering CDROM_READ_AUDIO\n");
	if (copy_from_user(&ra, argp, sizeof(ra)))
		return -EFAULT;
	if (ra.addr_format == CDADDR_MSF)
		lba = msf_to_lba(ra.addr.msf.minute, ra.addr.msf.second, ra.addr.msf.frame);
	else if (ra.addr_format == CDADDR_LBA)
		lba = ra.addr.lba;
	else
		return -EINVAL;
	// At most 75 frames, one second of sound, which also bounds the packet path's buffer at 176400
	// bytes.
	if (lba < 0 || ra.nframes <= 0 || ra.nframes > 75)
		return -EINVAL;
	u8 __user *ubuf = (u8 __user *)(unsigned long)ra.buffer;

	if (cdi->cdda_mode == CDDA_OLD)
		return cdrom_read_cdda_old(cdi, ubuf, lba, ra.nframes);
	for (;;) {
		int ret = cdrom_read_cdda_bpc(cdi, ubuf, lba, ra.nframes);
		// Only -EIO leads to another method; success and other errors go straight back.
		if (ret != -EIO)
			return ret;
		// Degrade, and stay degraded for later requests.
		if (cdi->cdda_mode == CDDA_BLK_MANY && ra.nframes > 1) {
			printk("cdrom: dropping to single frame dma\n");
			// The next try starts again at the first frame, since lba and ubuf here have not
			// moved, and frames already delivered are written again.
			cdi->cdda_mode = CDDA_BLK_ONE;
			continue;
		}
		// Packet reads are tried for a hardware error (4) or an aborted command (0x0B). With any
		// other key the error is returned and the mode kept.
		if (cdi->last_sense_key != 0x04 && cdi->last_sense_key != 0x0B)
			return ret;
		printk("cdrom: dropping to old style cdda (sense=%x)\n", cdi->last_sense_key);
		cdi->cdda_mode = CDDA_OLD;
		return cdrom_read_cdda_old(cdi, ubuf, lba, ra.nframes);
	}
}

// Three bytes, highest first: 0x03, 0x00, 0x00 gives 196608.
static u32 get_be24(const u8 *p)
{
	return (u32)p[0] << 16 | (u32)p[1] << 8 | p[2];
}

static int dvd_read_physical(struct cdrom_drive *cdi, union dvd_structure *s)
{
	u8 layer_num = s->physical.layer_num;
	// The number comes from the user and indexes layer[] below.
	if (layer_num >= DVD_LAYERS)
		return -EINVAL;
	// A 4-byte header and the 17 descriptor bytes used here, the last being base[16].
	u8 buf[21];
	struct cdrom_packet pkt;
	init_cdrom_command(&pkt, buf, sizeof(buf), CDROM_DATA_READ);
	pkt.cdb[0] = CDCMD_READ_DVD_STRUCTURE;
	pkt.cdb[6] = layer_num;
	pkt.cdb[7] = DVD_STRUCT_PHYSICAL;
	pkt.cdb[9] = sizeof(buf);
	pkt.quiet = 1;
	int ret = cdrom_send_packet(cdi, &pkt);
	if (ret)
		return ret;
	const u8 *base = buf + 4;
	struct dvd_layer *layer = &s->physical.layer[layer_num];
	memset(layer, 0, sizeof(*layer));
	layer->book_version = base[0] & 0xf;
	layer->book_type = base[0] >> 4;
	layer->min_rate = base[1] & 0xf;
	layer->disc_size = base[1] >> 4;
	layer->layer_type = base[2] & 0xf;
	layer->track_path = (base[2] >> 4) & 1;
	layer->nlayers = (base[2] >> 5) & 3;
	layer->track_density = base[3] & 0xf;
	layer->linear_density = base[3] >> 4;
	// The sector numbers are 24 bits wide in 4-byte fields whose first byte is skipped, hence 5, 9
	// and 13.
	layer->start_sector = get_be24(base + 5);
	layer->end_sector = get_be24(base + 9);
	layer->end_sector_l0 = get_be24(base + 13);
	layer->bca = base[16] >> 7;
	return 0;
}

// BCA and manufacturer information: a length and that many bytes.
static int dvd_read_blob(struct cdrom_drive *cdi, union dvd_structure *s)
{
	bool bca = s->type == DVD_STRUCT_BCA;
	// Four header bytes and the largest data accepted below: 188 or 2048.
	u32 size = bca ? 192 : 2052;
	u8 *buf = (u8 *)kmalloc(size, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	struct cdrom_packet pkt;
	init_cdrom_command(&pkt, buf, size, CDROM_DATA_READ);
	pkt.cdb[0] = CDCMD_READ_DVD_STRUCTURE;
	pkt.cdb[7] = s->type;
	pkt.cdb[8] = (u8)(size >> 8);
	pkt.cdb[9] = (u8)size;
	int ret = cdrom_send_packet(cdi, &pkt);
	if (ret)
		goto out;
	{
		// This length comes from the drive, so it is bounded before it sizes a memcpy. The inner
		// block ends its scope before the label, because C++ does not let a goto jump past an
		// initialisation into its scope.
		int len = get_unaligned_be16(buf);
		if (bca) {
			if (len < 12 || len > 188) {
				printk("<6>cdrom: Received invalid BCA length (%d)\n", len);
				ret = -EIO;
				goto out;
			}
			s->bca.len = len;
			memcpy(s->bca.value, buf + 4, (size_t)len);
		} else {
			if (len > 2048) {
				printk("<6>cdrom: Received invalid manufacture info length (%d)\n", len);
				ret = -EIO;
				goto out;
			}
			s->manufacturer.len = len;
			memcpy(s->manufacturer.value, buf + 4, (size_t)len);
		}
	}
out:
	kfree(buf);
	return ret;
}

// The structure is read in whole because its type and layer number select the request, and on
// success it is copied back whole with the answer filled in.
static int dvd_read_struct(struct cdrom_drive *cdi, void __user *argp)
{
	if (!cdrom_can(cdi, CDCAP_DVD))
		return -ENOSYS;
	union dvd_structure *s = (union dvd_structure *)kmalloc(sizeof(*s), GFP_KERNEL);
	if (!s)
		return -ENOMEM;
	cd_trace("<6>cdrom: entering DVD_READ_STRUCT\n");
	int ret = -EFAULT;
	if (copy_from_user(s, argp, sizeof(*s)))
		goto out;
	switch (s->type) {
	case DVD_STRUCT_PHYSICAL:
		ret = dvd_read_physical(cdi, s);
		break;
	case DVD_STRUCT_BCA:
	case DVD_STRUCT_MANUFACTURER:
		ret = dvd_read_blob(cdi, s);
		break;
	default:
		// Types from 5 up are logged; a lower type not handled above gets the same -EINVAL
		// silently.
		if (s->type >= 5)
			printk("<6>cdrom: : Invalid DVD structure read requested (%d)\n", s->type);
		ret = -EINVAL;
	}
	if (!ret && copy_to_user(argp, s, sizeof(*s)))
		ret = -EFAULT;
out:
	kfree(s);
	return ret;
}

// The last track's information, or the one before it when the last is
// blank: the bytes read, or negative when the caller should fall back.
static int cdrom_last_track_info(struct cdrom_drive *cdi, u8 *ti)
{
	u8 di[CDROM_DISC_INFO_SIZE];
	if (cdrom_read_disc_info(cdi, di) < 7)
		return -1;
	u16 last_track = (u16)(di[11] << 8 | di[6]);
	int ret = cdrom_read_track_info(cdi, last_track, ti);
	if (ret < 8)
		return -1;
	// The blank bit. With a single track there is none before it, so the caller has to fall back.
	if (ti[6] & 0x40) {
		if (last_track == 1)
			return -1;
		// The length is not compared here; the callers test the returned count against the bytes
		// they need.
		ret = cdrom_read_track_info(cdi, (u16)(last_track - 1), ti);
		if (ret < 0)
			return -1;
	}
	return ret;
}

// Prefers the track information of a packet drive. When that fails or is shorter than 28 bytes, it
// goes on to the table of contents, which needs the driver's audio_request.
int cdrom_get_last_written(struct cdrom_drive *cdi, long *last_written)
{
	if (cdrom_can(cdi, CDCAP_GENERIC_PACKET)) {
		u8 ti[CDROM_TRACK_INFO_SIZE];
		int ret = cdrom_last_track_info(cdi, ti);
		if (ret >= 28) {
			// Bit 1 of byte 7 says the address in bytes 28 to 31 is valid, so the reply must also
			// reach byte 31.
			if ((ti[7] & 0x02) && ret >= 32) {
				*last_written = (s32)get_unaligned_be32(ti + 28);
			} else {
				// Otherwise the end is worked out as start plus size, less the free blocks and 7
				// more: start 0, size 1000 and 100 free blocks give 893. With nothing free the 7
				// are not taken off.
				u32 end = get_unaligned_be32(ti + 8) + get_unaligned_be32(ti + 24);
				u32 free_blocks = get_unaligned_be32(ti + 16);
				if (free_blocks)
					end -= free_blocks + 7;
				*last_written = (s32)end;
			}
			return 0;
		}
	}
	// The lead-out's start from the table of contents.
	if (!cdi->ops->audio_request)
		return -ENOSYS;
	struct cdrom_toc_entry toc;
	memset(&toc, 0, sizeof(toc));
	toc.cdte_track = CDROM_LEADOUT;
	toc.cdte_format = CDADDR_MSF;
	int ret = cdi->ops->audio_request(cdi, CDROM_READ_TOC_ENTRY, &toc);
	if (ret)
		return ret;
	cdrom_sanitize_format(&toc.cdte_addr, &toc.cdte_format, CDADDR_LBA);
	*last_written = toc.cdte_addr.lba;
	return 0;
}
EXPORT_SYMBOL(cdrom_get_last_written);

static int cdrom_get_next_writable(struct cdrom_drive *cdi, long *next_writable)
{
	if (cdrom_can(cdi, CDCAP_GENERIC_PACKET)) {
		u8 ti[CDROM_TRACK_INFO_SIZE];
		int ret = cdrom_last_track_info(cdi, ti);
		// Bit 0 of byte 7 says the next writable address in bytes 12 to 15 is valid. Without it
		// the answer is the last written address plus 7, so 893 gives 900.
		if (ret >= 16 && (ti[7] & 0x01)) {
			*next_writable = (s32)get_unaligned_be32(ti + 12);
			return 0;
		}
	}
	int ret = cdrom_get_last_written(cdi, next_writable);
	if (ret) {
		*next_writable = 0;
		return ret;
	}
	*next_writable += 7;
	return 0;
}

// CDROM_NOT_MINE for the codes it does not own.
static int cdrom_packet_ioctl(struct cdrom_drive *cdi, unsigned int cmd, unsigned long arg)
{
	void __user *argp = (void __user *)arg;
	int ret;

	switch (cmd) {
	case CDROMPAUSE:
	case CDROMRESUME: {
		cd_trace("<6>cdrom: entering CDROMPAUSE/CDROMRESUME\n");
		u8 cdb[12] = {CDCMD_PAUSE_RESUME};
		// The comparison yields the resume bit: 1 resumes, 0 pauses. The bytes not named in the
		// initialiser are zero.
		cdb[8] = cmd == CDROMRESUME;
		return cdrom_simple_packet(cdi, cdb, sizeof(cdb));
	}
	case CDROMPLAYMSF: {
		cd_trace("<6>cdrom: entering CDROMPLAYMSF\n");
		struct cdrom_msf_range msf;
		if (copy_from_user(&msf, argp, sizeof(msf)))
			return -EFAULT;
		u8 cdb[12] = {CDCMD_PLAY_AUDIO_MSF, 0, 0, msf.start_minute, msf.start_second, msf.start_frame,
			      msf.end_minute, msf.end_second, msf.end_frame};
		return cdrom_simple_packet(cdi, cdb, sizeof(cdb));
	}
	case CDROMPLAYBLK: {
		cd_trace("<6>cdrom: entering CDROMPLAYBLK\n");
		struct cdrom_block_range blk;
		if (copy_from_user(&blk, argp, sizeof(blk)))
			return -EFAULT;
		u8 cdb[12] = {CDCMD_PLAY_AUDIO_10};
		put_unaligned_be32(blk.first_block, cdb + 2);
		cdb[7] = (u8)(blk.count >> 8);
		cdb[8] = (u8)blk.count;
		return cdrom_simple_packet(cdi, cdb, sizeof(cdb));
	}
	case CDROMSTOP:
	case CDROMSTART: {
		cd_trace("<6>cdrom: entering CDROMSTART/CDROMSTOP\n");
		u8 cdb[12] = {CDCMD_START_STOP_UNIT, 1};
		cdb[4] = cmd == CDROMSTART;
		return cdrom_simple_packet(cdi, cdb, sizeof(cdb));
	}
	case CDROMVOLCTRL:
	case CDROMVOLREAD:
		return cdrom_volume(cdi, cmd, argp);
	case CDROM_READ_SUBCHANNEL:
		return cdrom_read_subchannel_packet(cdi, argp);
	case CDROM_READ_MODE1:
	case CDROM_READ_MODE2:
	case CDROM_READ_RAW:
		return cdrom_read_data_sector(cdi, cmd, argp);
	case CDROM_READ_AUDIO:
		return cdrom_read_audio(cdi, argp);
	case DVD_READ_STRUCT:
		return dvd_read_struct(cdi, argp);
	case CDROM_NEXT_WRITABLE: {
		cd_trace("<6>cdrom: entering CDROM_NEXT_WRITABLE\n");
		// Worked out as a long but handed over as 32 bits, the size the user's variable has to be.
		long next = 0;
		ret = cdrom_get_next_writable(cdi, &next);
		if (ret)
			return ret;
		return put_user((s32)next, (s32 __user *)argp) ? -EFAULT : 0;
	}
	case CDROM_LAST_WRITTEN: {
		cd_trace("<6>cdrom: entering CDROM_LAST_WRITTEN\n");
		long last = 0;
		ret = cdrom_get_last_written(cdi, &last);
		if (ret)
			return ret;
		return put_user((s32)last, (s32 __user *)argp) ? -EFAULT : 0;
	}
	}
	return CDROM_NOT_MINE;
}

// --- Table C: audio requests the driver serves ---

static int cdrom_check_audio_disc(struct cdrom_drive *cdi)
{
	const struct cdrom_drive_ops *ops = cdi->ops;
	cd_trace("<6>cdrom: entering check_for_audio_disc\n");
	// Without this option the play requests go to the driver with no look at the disc.
	if (!(cdi->options & CDO_CHECK_TYPE))
		return 0;
	// Follows the tray steps of cdrom_open_for_data with one difference: status matters here only
	// if the tray was open. Any other first answer leads on to the track count.
	if (ops->drive_status) {
		int ret = ops->drive_status(cdi, CDSLOT_CURRENT);
		cd_trace("<6>cdrom: drive_status=%d\n", ret);
		if (ret == CDSTAT_TRAY_OPEN) {
			cd_trace("<6>cdrom: the tray is open...\n");
			if (!cdrom_can(cdi, CDCAP_CLOSE_TRAY) || !(cdi->options & CDO_CLOSE_ON_OPEN)) {
				cd_trace("<6>cdrom: bummer. this driver can't close the tray.\n");
				return -ENOMEDIUM;
			}
			cd_trace("<6>cdrom: trying to close the tray.\n");
			if (ops->move_tray(cdi, 0)) {
				cd_trace("<6>cdrom: bummer. tried to close tray but failed.\n");
				return -ENOMEDIUM;
			}
			ret = ops->drive_status(cdi, CDSLOT_CURRENT);
			if (ret == CDSTAT_NO_DISC || ret == CDSTAT_TRAY_OPEN) {
				cd_trace("<6>cdrom: bummer. the tray is still not closed.\n");
				return -ENOMEDIUM;
			}
			if (ret != CDSTAT_DISC_OK) {
				cd_trace("<6>cdrom: bummer. disc isn't ready.\n");
				return -EIO;
			}
			cd_trace("<6>cdrom: the tray is now closed.\n");
		}
	}
	struct cdrom_track_counts tracks;
	cdrom_count_tracks(cdi, &tracks);
	if (tracks.error == CDSTAT_NO_DISC)
		return -ENOMEDIUM;
	// A count cut short by an error is also judged here: with no audio track seen by then, the
	// disc is refused.
	if (tracks.audio == 0)
		return -EMEDIUMTYPE;
	return 0;
}

static int cdrom_audio_ioctl(struct cdrom_drive *cdi, unsigned int cmd, unsigned long arg)
{
	const struct cdrom_drive_ops *ops = cdi->ops;
	void __user *argp = (void __user *)arg;
	int ret;

	// Every request in this table ends in the driver's function, so without it none can be served.
	if (!ops->audio_request)
		return -ENOSYS;
	switch (cmd) {
	case CDROMSTART:
	case CDROMSTOP:
	case CDROMPAUSE:
	case CDROMRESUME:
		cd_trace("<6>cdrom: doing audio ioctl (start/stop/pause/resume)\n");
		if (!cdrom_can(cdi, CDCAP_PLAY_AUDIO))
			return -ENOSYS;
		ret = cdrom_check_audio_disc(cdi);
		if (ret)
			return ret;
		// These four carry no data, so the driver gets a null argument.
		return ops->audio_request(cdi, cmd, nullptr);

	case CDROMPLAYMSF: {
		cd_trace("<6>cdrom: entering CDROMPLAYMSF\n");
		if (!cdrom_can(cdi, CDCAP_PLAY_AUDIO))
			return -ENOSYS;
		struct cdrom_msf_range msf;
		if (copy_from_user(&msf, argp, sizeof(msf)))
			return -EFAULT;
		return ops->audio_request(cdi, cmd, &msf);
	}
	case CDROMPLAYTRKIND: {
		cd_trace("<6>cdrom: entering CDROMPLAYTRKIND\n");
		if (!cdrom_can(cdi, CDCAP_PLAY_AUDIO))
			return -ENOSYS;
		struct cdrom_track_index ti;
		if (copy_from_user(&ti, argp, sizeof(ti)))
			return -EFAULT;
		ret = cdrom_check_audio_disc(cdi);
		if (ret)
			return ret;
		return ops->audio_request(cdi, cmd, &ti);
	}
	case CDROM_READ_TOC_HEADER: {
		cd_trace("<6>cdrom: entering CDROM_READ_TOC_HEADER\n");
		struct cdrom_toc_header header;
		if (copy_from_user(&header, argp, sizeof(header)))
			return -EFAULT;
		ret = ops->audio_request(cdi, cmd, &header);
		if (ret)
			return ret;
		return copy_to_user(argp, &header, sizeof(header)) ? -EFAULT : 0;
	}
	case CDROM_READ_TOC_ENTRY: {
		cd_trace("<6>cdrom: entering CDROM_READ_TOC_ENTRY\n");
		struct cdrom_toc_entry entry;
		if (copy_from_user(&entry, argp, sizeof(entry)))
			return -EFAULT;
		u8 wanted = entry.cdte_format;
		if (!cdrom_format_ok(wanted))
			return -EINVAL;
		// The driver is asked for MSF whatever the caller chose; the answer is converted
		// afterwards and the structure goes back in the caller's format.
		entry.cdte_format = CDADDR_MSF;
		ret = ops->audio_request(cdi, cmd, &entry);
		if (ret)
			return ret;
		cdrom_sanitize_format(&entry.cdte_addr, &entry.cdte_format, wanted);
		return copy_to_user(argp, &entry, sizeof(entry)) ? -EFAULT : 0;
	}
	case CDROMVOLCTRL: {
		cd_trace("<6>cdrom: entering CDROMVOLCTRL\n");
		if (!cdrom_can(cdi, CDCAP_PLAY_AUDIO))
			return -ENOSYS;
		struct cdrom_volume vol;
		if (copy_from_user(&vol, argp, sizeof(vol)))
			return -EFAULT;
		return ops->audio_request(cdi, cmd, &vol);
	}
	case CDROM_READ_SUBCHANNEL: {
		cd_trace("<6>cdrom: entering CDROM_READ_SUBCHANNEL\n");
		struct cdrom_subchannel q;
		if (copy_from_user(&q, argp, sizeof(q)))
			return -EFAULT;
		u8 wanted = q.format;
		if (!cdrom_format_ok(wanted))
			return -EINVAL;
		q.format = CDADDR_MSF;
		ret = ops->audio_request(cdi, cmd, &q);
		if (ret)
			return ret;
		// Starts from the format the driver left in q, not from an assumed MSF, and again for the
		// second address because the conversion changes the variable.
		u8 format = q.format;
		cdrom_sanitize_format(&q.absolute, &format, wanted);
		format = q.format;
		cdrom_sanitize_format(&q.relative, &format, wanted);
		q.format = wanted;
		return copy_to_user(argp, &q, sizeof(q)) ? -EFAULT : 0;
	}
	case CDROMVOLREAD: {
		cd_trace("<6>cdrom: entering CDROMVOLREAD\n");
		if (!cdrom_can(cdi, CDCAP_PLAY_AUDIO))
			return -ENOSYS;
		struct cdrom_volume vol;
		// Cleared so that what the driver leaves unset reaches the user as 0.
		memset(&vol, 0, sizeof(vol));
		ret = ops->audio_request(cdi, cmd, &vol);
		if (ret)
			return ret;
		return copy_to_user(argp, &vol, sizeof(vol)) ? -EFAULT : 0;
	}
	}
	return -ENOSYS;
}

int cdrom_ioctl(struct cdrom_drive *cdi, struct bdev *bdev, fmode_t mode, unsigned int cmd, unsigned long arg)
{
	int ret;
	// The generic SCSI requests and the packet pass-through need the
	// device's disk.
	if (bdev) {
		ret = scsi_cmd_blk_ioctl(bdev, mode, cmd, (void __user *)arg);
		// -ENOTTY passes the code on to the tables below; any other result, success or error, is
		// final.
		if (ret != -ENOTTY)
			return ret;
	}
	ret = cdrom_layer_ioctl(cdi, bdev, cmd, arg);
	if (ret != CDROM_NOT_MINE)
		return ret;
	// Some codes, CDROMPAUSE and CDROMVOLCTRL among them, are in both remaining tables: a packet
	// drive answers them here, and its errors are final. Others, such as CDROMPLAYTRKIND and the
	// table of contents requests, are missing from the packet table and reach the driver on every
	// drive.
	if (cdrom_can(cdi, CDCAP_GENERIC_PACKET)) {
		ret = cdrom_packet_ioctl(cdi, cmd, arg);
		if (ret != CDROM_NOT_MINE)
			return ret;
	}
	return cdrom_audio_ioctl(cdi, cmd, arg);
}
EXPORT_SYMBOL(cdrom_ioctl);
}

// drivers/cdrom/cdrom.cpp: the uniform CD-ROM layer's drives. Registration,
// the open and release policy (tray, disc checks, door lock, automatic
// eject, the write checks of rewritable media), media-change bookkeeping,
// changers, and the /proc/sys/dev/cdrom settings with their "info" report.
#include <orvane/cdrom.h>
#include <orvane/blkdev.h>
#include <orvane/byteorder.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/moduleparam.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/sysctl.h>
#include <orvane/vsprintf.h>
#include "cdrom_priv.h"

extern "C" {

// The settings, fixed at boot; the sysctl entries change them later.
static bool autoclose = true;
static bool autoeject;
static bool lockdoor = true;
static bool check_media_type;
// Set at boot alone, as cdrom_table has no entry for it. When false, a disc whose background
// format is inactive is opened for writing as it stands.
static bool mrw_format_restart = true;
bool cdrom_debug;
// One flag for the whole layer, not one per drive: CDROM_LOCK_DOOR on one drive sets it, and while
// it is non-zero the last release of a drive leaves the door locked and the eject requests fail.
int cdrom_keeplocked;

module_param_named(autoclose, "cdrom.autoclose", autoclose, bool, 0);
module_param_named(autoeject, "cdrom.autoeject", autoeject, bool, 0);
module_param_named(lockdoor, "cdrom.lockdoor", lockdoor, bool, 0);
module_param_named(check_media_type, "cdrom.check_media_type", check_media_type, bool, 0);
module_param_named(debug, "cdrom.debug", cdrom_debug, bool, 0);
module_param_named(mrw_format_restart, "cdrom.mrw_format_restart", mrw_format_restart, bool, 0);

// The registered drives, newest first; also held while the "info" report
// is built and while settings are pushed to the drives.
static DEFINE_MUTEX(cdrom_mutex);
// Links drives through cdi->link, so the list owns no memory. Walk or change it with cdrom_mutex
// held.
static LIST_HEAD(cdrom_list);
static bool cdrom_banner_done;

// Declared early because register_cdrom calls it too, which gives a drive its settings entries
// even when it registers before cdrom_start has run.
static int cdrom_sysctl_register(void);

// --- Packets ---

void init_cdrom_command(struct cdrom_packet *pkt, void *buffer, u32 length, int direction)
{
	// Clearing the packet also drops any cdb, sense and quiet values, so callers set those after
	// this call and set them again when they reuse a packet.
	memset(pkt, 0, sizeof(*pkt));
	// The buffer is zeroed for writes as well, so a parameter list has to be filled in after this
	// call. For reads it means that bytes a short reply leaves out are 0.
	if (buffer)
		memset(buffer, 0, length);
	pkt->buffer = (u8 *)buffer;
	pkt->length = length;
	pkt->direction = (u8)direction;
	pkt->timeout = CDROM_DEFAULT_TIMEOUT;
}
EXPORT_SYMBOL(init_cdrom_command);

// Compares key, asc and ascq in either sense layout: bytes 2, 12 and 13 for codes 0x70 and 0x71,
// bytes 1, 2 and 3 for 0x72 and 0x73. There is no length argument, so the buffer must hold at
// least 14 bytes. Null or all-zero sense matches nothing.
bool cdrom_sense_is(const u8 *sense, u8 key, u8 asc, u8 ascq)
{
	if (!sense)
		return false;
	// The top bit is not part of the response code: 0xF0 is read as 0x70.
	u8 code = sense[0] & 0x7f;
	if (code == 0x72 || code == 0x73)
		return (sense[1] & 0x0f) == key && sense[2] == asc && sense[3] == ascq;
	if (code == 0x70 || code == 0x71)
		return (sense[2] & 0x0f) == key && sense[12] == asc && sense[13] == ascq;
	return false;
}

// Key 0 is the answer for null sense, fewer than three bytes or an unknown layout. Three bytes are
// enough because sense[2] is the furthest one read.
u8 cdrom_sense_key(const u8 *sense, u32 len)
{
	if (!sense || len < 3)
		return 0;
	u8 code = sense[0] & 0x7f;
	if (code == 0x72 || code == 0x73)
		return sense[1] & 0x0f;
	if (code == 0x70 || code == 0x71)
		return sense[2] & 0x0f;
	return 0;
}

// What a drive without packet support answers: the command is unknown.
static int cdrom_no_packet(struct cdrom_drive *cdi, struct cdrom_packet *pkt)
{
	(void)cdi;
	// Sense is optional. When wanted, it is filled so that cdrom_sense_is(sense, 0x05, 0x20, 0x00)
	// matches, just as for a drive that rejected the command itself.
	if (pkt->sense) {
		memset(pkt->sense, 0, CDROM_SENSE_SIZE);
		pkt->sense[0] = 0x70;
		pkt->sense[2] = 0x05;
		pkt->sense[7] = 10;
		pkt->sense[12] = 0x20;
		pkt->sense[13] = 0x00;
	}
	pkt->status = -EIO;
	return -EIO;
}

// Expects a packet already set up by init_cdrom_command and rewrites its cdb and direction,
// leaving timeout, quiet and sense alone. The same packet can therefore go on to cdrom_mode_select
// once its buffer is edited.
int cdrom_mode_sense(struct cdrom_drive *cdi, struct cdrom_packet *pkt, int page_code, int page_control)
{
	memset(pkt->cdb, 0, sizeof(pkt->cdb));
	pkt->cdb[0] = CDCMD_MODE_SENSE_10;
	// The page code takes the low six bits and the page control the top two: page 0x0E with
	// control 1 gives 0x4E.
	pkt->cdb[2] = (u8)(page_code | page_control << 6);
	pkt->cdb[7] = (u8)(pkt->length >> 8);
	pkt->cdb[8] = (u8)pkt->length;
	pkt->direction = CDROM_DATA_READ;
	return cdrom_send_packet(cdi, pkt);
}
EXPORT_SYMBOL(cdrom_mode_sense);

// Sends pkt->buffer as the parameter list and changes its first two bytes, so the caller's copy of
// the mode data length is lost.
int cdrom_mode_select(struct cdrom_drive *cdi, struct cdrom_packet *pkt)
{
	memset(pkt->cdb, 0, sizeof(pkt->cdb));
	// The mode data length is reserved in a MODE SELECT parameter list.
	if (pkt->buffer && pkt->length >= 2)
		pkt->buffer[0] = pkt->buffer[1] = 0;
	pkt->cdb[0] = CDCMD_MODE_SELECT_10;
	pkt->cdb[1] = 0x10;
	pkt->cdb[7] = (u8)(pkt->length >> 8);
	pkt->cdb[8] = (u8)pkt->length;
	pkt->direction = CDROM_DATA_WRITE;
	return cdrom_send_packet(cdi, pkt);
}
EXPORT_SYMBOL(cdrom_mode_select);

// GET CONFIGURATION from a feature, quiet.
static int cdrom_get_config(struct cdrom_drive *cdi, u8 *buf, u32 len, u16 feature)
{
	struct cdrom_packet pkt;
	// The zeroed buffer matters to callers that look for a feature code at buf + 8: after a short
	// reply they read 0, which equals none of the codes they compare with.
	init_cdrom_command(&pkt, buf, len, CDROM_DATA_READ);
	pkt.cdb[0] = CDCMD_GET_CONFIGURATION;
	pkt.cdb[2] = (u8)(feature >> 8);
	pkt.cdb[3] = (u8)feature;
	// The length goes into one byte, so it must stay below 256; the callers ask for 16, 24 or 32.
	pkt.cdb[8] = (u8)len;
	pkt.quiet = 1;
	return cdrom_send_packet(cdi, &pkt);
}

// A packet without data.
static int cdrom_simple_command(struct cdrom_drive *cdi, u8 op, u8 byte1, u8 byte2, int timeout, int quiet)
{
	struct cdrom_packet pkt;
	init_cdrom_command(&pkt, nullptr, 0, CDROM_DATA_NONE);
	pkt.cdb[0] = op;
	pkt.cdb[1] = byte1;
	pkt.cdb[2] = byte2;
	pkt.timeout = timeout;
	pkt.quiet = quiet;
	return cdrom_send_packet(cdi, &pkt);
}

// Reads the two-byte length first, then the data itself into di, which must hold
// CDROM_DISC_INFO_SIZE bytes. Returns the length asked for the second time, or the error. Callers
// compare it with the bytes they need, so one "less than" test catches both a negative error and a
// short reply.
int cdrom_read_disc_info(struct cdrom_drive *cdi, u8 *di)
{
	struct cdrom_packet pkt;
	init_cdrom_command(&pkt, di, 2, CDROM_DATA_READ);
	pkt.cdb[0] = CDCMD_READ_DISC_INFO;
	pkt.cdb[8] = 2;
	pkt.quiet = 1;
	int ret = cdrom_send_packet(cdi, &pkt);
	if (ret)
		return ret;
	// The length field does not count its own two bytes: a field of 32 means 34 bytes, cut to the
	// buffer size if that is smaller.
	u32 len = get_unaligned_be16(di) + 2u;
	if (len > CDROM_DISC_INFO_SIZE)
		len = CDROM_DISC_INFO_SIZE;
	init_cdrom_command(&pkt, di, len, CDROM_DATA_READ);
	pkt.cdb[0] = CDCMD_READ_DISC_INFO;
	pkt.cdb[8] = (u8)len;
	pkt.quiet = 1;
	ret = cdrom_send_packet(cdi, &pkt);
	return ret ? ret : (int)len;
}

// Works like cdrom_read_disc_info, as two passes of one loop: the first asks for 8 bytes to learn
// the length, the second for that length. ti must hold CDROM_TRACK_INFO_SIZE bytes.
int cdrom_read_track_info(struct cdrom_drive *cdi, u16 track, u8 *ti)
{
	struct cdrom_packet pkt;
	u32 len = 8;
	for (int pass = 0; pass < 2; pass++) {
		init_cdrom_command(&pkt, ti, len, CDROM_DATA_READ);
		pkt.cdb[0] = CDCMD_READ_TRACK_INFO;
		pkt.cdb[1] = 1;
		pkt.cdb[4] = (u8)(track >> 8);
		pkt.cdb[5] = (u8)track;
		pkt.cdb[8] = (u8)len;
		pkt.quiet = 1;
		int ret = cdrom_send_packet(cdi, &pkt);
		if (ret)
			return ret;
		if (pass == 0) {
			len = get_unaligned_be16(ti) + 2u;
			if (len > CDROM_TRACK_INFO_SIZE)
				len = CDROM_TRACK_INFO_SIZE;
		}
	}
	return (int)len;
}

// --- Tracks ---

void cdrom_count_tracks(struct cdrom_drive *cdi, struct cdrom_track_counts *tracks)
{
	cd_trace("<6>cdrom: entering cdrom_count_tracks\n");
	memset(tracks, 0, sizeof(*tracks));
	// Every TOC path needs the driver's audio requests.
	if (!cdi->ops->audio_request) {
		tracks->error = CDSTAT_NO_INFO;
		return;
	}
	struct cdrom_toc_header header;
	memset(&header, 0, sizeof(header));
	int ret = cdi->ops->audio_request(cdi, CDROM_READ_TOC_HEADER, &header);
	if (ret) {
		// The difference matters to cdrom_open_for_data, which refuses CDSTAT_NO_DISC outright but
		// goes on to judge the data count after CDSTAT_NO_INFO.
		tracks->error = ret == -ENOMEDIUM ? CDSTAT_NO_DISC : CDSTAT_NO_INFO;
		return;
	}
	// Both ends are included, so first 1 and last 3 ask for three entries. An error part way
	// leaves the counts so far in place with tracks->error set.
	for (int i = header.first_track; i <= header.last_track; i++) {
		struct cdrom_toc_entry entry;
		memset(&entry, 0, sizeof(entry));
		entry.cdte_track = (u8)i;
		entry.cdte_format = CDADDR_MSF;
		if (cdi->ops->audio_request(cdi, CDROM_READ_TOC_ENTRY, &entry)) {
			tracks->error = CDSTAT_NO_INFO;
			return;
		}
		// The control bit splits audio from data; within data tracks, cdte_format as the driver
		// left it picks the counter.
		if (entry.cdte_ctrl & CDROM_DATA_TRACK) {
			if (entry.cdte_format == 0x10)
				tracks->cdi++;
			else if (entry.cdte_format == 0x20)
				tracks->xa++;
			else
				tracks->data++;
		} else {
			tracks->audio++;
		}
		cd_trace("<6>cdrom: track %d: format=%d, ctrl=%d\n", i, entry.cdte_format, entry.cdte_ctrl);
	}
	cd_trace("<6>cdrom: disc has %d tracks: %d=audio %d=data %d=Cd-I %d=XA\n", header.last_track,
		 tracks->audio, tracks->data, tracks->cdi, tracks->xa);
}

// --- Registration ---

// At unregistration of an MRW-writable drive: suspend a running
// background format and flush what was written.
static int cdrom_mrw_exit(struct cdrom_drive *cdi)
{
	u8 di[CDROM_DISC_INFO_SIZE];
	int ret = cdrom_read_disc_info(cdi, di);
	// Byte 7 is read below, so a reply that stops short of it ends here, as does a negative error.
	if (ret < 8)
		return 1;
	ret = 0;
	// State 2 is "bgformat active" in the table of cdrom_mrw_open_write. A failed suspend returns
	// before the cache flush.
	if ((di[7] & 0x03) == 2) {
		printk("<6>cdrom: issuing MRW back ground format suspend\n");
		ret = cdrom_simple_command(cdi, CDCMD_CLOSE_TRACK, 0, 2, 300 * 1000, 0);
		if (ret)
			return ret;
	}
	if (cdi->media_written)
		ret = cdrom_simple_command(cdi, CDCMD_SYNCHRONIZE_CACHE, 0, 0, 300 * 1000, 0);
	return ret;
}

// The order matters: capabilities are stripped first, the options and exit hook are derived from
// what is left, and the drive joins the list last, so cdrom_update_settings meets it with its
// options set. The stripping edits *ops itself, so drives sharing one table share the result.
int register_cdrom(struct cdrom_drive *cdi)
{
	struct cdrom_drive_ops *ops = cdi->ops;

	cd_trace("<6>cdrom: entering register_cdrom\n");
	if (!ops || !ops->open || !ops->release)
		return -EINVAL;
	if (!cdrom_banner_done) {
		printk("<6>Uniform CD-ROM driver Revision: 3.20\n");
		cdrom_banner_done = true;
	}
	// Takes cdrom_mutex itself, so it has to stay outside the locked section below. Its result is
	// dropped: a drive registers even if the settings entries could not be made.
	cdrom_sysctl_register();

	// A capability without its operation cannot be offered.
	if (!ops->drive_status)
		ops->capability &= ~CDCAP_DRIVE_STATUS;
	if (!ops->media_changed)
		ops->capability &= ~CDCAP_MEDIA_CHANGED;
	if (!ops->move_tray)
		ops->capability &= ~(CDCAP_CLOSE_TRAY | CDCAP_OPEN_TRAY);
	if (!ops->lock_tray)
		ops->capability &= ~CDCAP_LOCK;
	if (!ops->set_speed)
		ops->capability &= ~CDCAP_SELECT_SPEED;
	if (!ops->last_session)
		ops->capability &= ~CDCAP_MULTI_SESSION;
	if (!ops->read_mcn)
		ops->capability &= ~CDCAP_MCN;
	if (!ops->reset)
		ops->capability &= ~CDCAP_RESET;
	if (!ops->send_packet)
		ops->capability &= ~CDCAP_GENERIC_PACKET;

	cdi->change_flags = 0;
	// Lets cdrom_open honour FMODE_NDELAY, which opens the drive without looking for a disc.
	u32 options = CDO_USE_OPEN_FLAGS;
	if (autoclose && cdrom_can(cdi, CDCAP_CLOSE_TRAY))
		options |= CDO_CLOSE_ON_OPEN;
	if (autoeject && cdrom_can(cdi, CDCAP_OPEN_TRAY))
		options |= CDO_EJECT_ON_RELEASE;
	// Set without asking for CDCAP_LOCK, because the code that acts on this option tests the
	// capability as well.
	if (lockdoor)
		options |= CDO_DOOR_LOCK;
	if (check_media_type)
		options |= CDO_CHECK_TYPE;
	cdi->options = options;
	if (cdrom_can(cdi, CDCAP_MRW_W))
		cdi->exit_hook = cdrom_mrw_exit;
	// Block-layer audio reads need the disk's queue, so a drive without a disk starts with packet
	// reads. cdrom_read_audio may lower the mode later.
	cdi->cdda_mode = cdi->disk ? CDDA_BLK_MANY : CDDA_OLD;
	// Has to come after the CDCAP_GENERIC_PACKET test above, which would otherwise find a function
	// and leave the capability on a drive that takes no packets.
	if (!ops->send_packet)
		ops->send_packet = cdrom_no_packet;

	cd_trace("<6>cdrom: drive \"/dev/%s\" registered\n", cdi->name);
	mutex_lock(&cdrom_mutex);
	list_add(&cdi->link, &cdrom_list);
	ops->minor_count++;
	mutex_unlock(&cdrom_mutex);
	return 0;
}
EXPORT_SYMBOL(register_cdrom);

// The mutex is dropped while the exit hook runs, since the hook waits for drive commands and would
// hold up registrations and the settings. The drive is off the list by then, and minor_count falls
// once the hook is done.
void unregister_cdrom(struct cdrom_drive *cdi)
{
	cd_trace("<6>cdrom: entering unregister_cdrom\n");
	mutex_lock(&cdrom_mutex);
	list_del_init(&cdi->link);
	mutex_unlock(&cdrom_mutex);
	if (cdi->exit_hook)
		cdi->exit_hook(cdi);
	mutex_lock(&cdrom_mutex);
	cdi->ops->minor_count--;
	mutex_unlock(&cdrom_mutex);
	cd_trace("<6>cdrom: drive \"/dev/%s\" unregistered\n", cdi->name);
}
EXPORT_SYMBOL(unregister_cdrom);

// --- Write checks ---

// MRW: the drive reads it when GET CONFIGURATION lists the feature first
// and one of the two MRW mode pages answers; writes it when the feature
// says so too.
static int cdrom_is_mrw(struct cdrom_drive *cdi, int *write)
{
	// The return value is 0 for a drive that reads MRW, which is why cdrom_write_check negates it.
	// *write is cleared at the start, so each return of 1 leaves it 0.
	u8 buf[16];
	*write = 0;
	if (cdrom_get_config(cdi, buf, sizeof(buf), 0x0028))
		return 1;
	// The first feature descriptor follows an 8-byte header. The request names a starting feature,
	// so a drive without this one may list a higher one first.
	if (get_unaligned_be16(buf + 8) != 0x0028)
		return 1;
	static constexpr int pages[2] = {0x03, 0x2C};
	for (int page : pages) {
		u8 mode[16];
		struct cdrom_packet pkt;
		init_cdrom_command(&pkt, mode, sizeof(mode), CDROM_DATA_READ);
		pkt.timeout = 1000;
		pkt.quiet = 1;
		if (!cdrom_mode_sense(cdi, &pkt, page, 0)) {
			// Remembered for cdrom_mrw_set_dma_space, which must change the page this drive
			// answered. Page 0x03 is tried first and wins when both would answer.
			cdi->mrw_page = page;
			*write = buf[12] & 1;
			return 0;
		}
	}
	return 1;
}

// Returns whether the request itself failed; the finding is in *write. The caller can ignore the
// return value because *write is 0 after a failure.
static int cdrom_is_random_writable(struct cdrom_drive *cdi, int *write)
{
	u8 buf[24];
	*write = 0;
	if (cdrom_get_config(cdi, buf, sizeof(buf), 0x0020))
		return 1;
	*write = get_unaligned_be16(buf + 8) == 0x0020;
	return 0;
}

// Switches an MRW disc to the DMA address space; 0 or an error.
static int cdrom_mrw_set_dma_space(struct cdrom_drive *cdi)
{
	u8 buf[16];
	struct cdrom_packet pkt;
	init_cdrom_command(&pkt, buf, sizeof(buf), CDROM_DATA_READ);
	int ret = cdrom_mode_sense(cdi, &pkt, cdi->mrw_page, 0);
	if (ret)
		return ret;
	// The page follows the 8-byte header and the block descriptors. Without descriptors offset is
	// 8 and bytes 8 to 11 are reached; with 8 bytes of them offset + 4 is 20, more than the
	// 16-byte buffer, and the disc is refused.
	u32 offset = 8u + get_unaligned_be16(buf + 6);
	u32 size = get_unaligned_be16(buf) + 2u;
	// The drive's lengths must keep the page and the list inside the buffer.
	if (offset + 4 > sizeof(buf) || size > sizeof(buf) || size < offset + 4)
		return -EINVAL;
	// Changes one byte of the page and sends the rest back as the drive gave it, cut to the size
	// the drive reported.
	buf[offset + 3] = 0;
	pkt.length = size;
	ret = cdrom_mode_select(cdi, &pkt);
	if (ret)
		return ret;
	printk("<6>cdrom: %s: mrw address space %s selected\n", cdi->name, "DMA");
	return 0;
}

// The command's result goes straight back through cdrom_mrw_open_write, so a format that cannot be
// started refuses the write open.
static int cdrom_mrw_bgformat(struct cdrom_drive *cdi)
{
	static constexpr u8 list[12] = {0, 0x02, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0x24 << 2, 0, 0, 1};
	u8 buf[12];
	struct cdrom_packet pkt;
	printk("<6>cdrom: %sstarting format\n", "Re");
	init_cdrom_command(&pkt, buf, sizeof(buf), CDROM_DATA_WRITE);
	// Copied after init_cdrom_command, which has just zeroed buf.
	memcpy(buf, list, sizeof(buf));
	pkt.cdb[0] = CDCMD_FORMAT_UNIT;
	pkt.cdb[1] = 0x11;
	pkt.timeout = 300 * 1000;
	int ret = cdrom_send_packet(cdi, &pkt);
	if (ret)
		printk("<6>cdrom: bgformat failed\n");
	return ret;
}

// 0 allows a write open of an MRW disc, non-zero refuses it.
static int cdrom_mrw_open_write(struct cdrom_drive *cdi)
{
	static const char *const status[4] = {"not mrw", "bgformat inactive", "bgformat active", "mrw complete"};
	// Relies on cdi->mrw_page, which cdrom_is_mrw has set earlier in the same cdrom_write_check.
	if (cdrom_mrw_set_dma_space(cdi)) {
		printk("<3>cdrom: failed setting lba address space\n");
		return 1;
	}
	u8 di[CDROM_DISC_INFO_SIZE];
	if (cdrom_read_disc_info(cdi, di) < 8)
		return 1;
	if (!(di[2] & 0x10))
		return 1;
	int mrw = di[7] & 0x03;
	printk("<6>cdrom open: mrw_status '%s'\n", status[mrw]);
	if (mrw == 0)
		return 1;
	// State 1 without mrw_format_restart falls through to 0, as do states 2 and 3: the open is
	// allowed.
	if (mrw == 1 && mrw_format_restart)
		return cdrom_mrw_bgformat(cdi);
	return 0;
}

// Refuses only when the disc information arrives and its erasable bit is clear. A drive that gives
// fewer than three bytes, or an error, is let through.
static int cdrom_dvdram_open_write(struct cdrom_drive *cdi)
{
	u8 di[CDROM_DISC_INFO_SIZE];
	if (cdrom_read_disc_info(cdi, di) < 3)
		return 0;
	return !(di[2] & 0x10);
}

// Wants feature 0x0024 listed. Feature 0x0020 counts only if the drive lists it, and then its
// current bit, bit 0 of byte 10, must be set; if it is not listed, ret is still 0 and the open is
// allowed.
static int cdrom_ram_open_write(struct cdrom_drive *cdi)
{
	u8 buf[24];
	int ret = cdrom_get_config(cdi, buf, 16, 0x0024);
	if (ret)
		return ret;
	if (get_unaligned_be16(buf + 8) != 0x0024)
		return 1;
	ret = cdrom_get_config(cdi, buf, sizeof(buf), 0x0020);
	if (ret)
		return ret;
	if (get_unaligned_be16(buf + 8) == 0x0020)
		ret = !(buf[10] & 1);
	if (!ret)
		cd_trace("<6>cdrom: can open for random write\n");
	return ret;
}

// A magneto-optical disc is writable unless its mode header says it is
// write-protected; a drive that answers no MODE SENSE is let through.
static int cdrom_mo_open_write(struct cdrom_drive *cdi)
{
	// Tried in order until one is answered. The last entry repeats the first page with a larger
	// length, which the 256-byte buffer still holds.
	static constexpr struct {
		u8 page;
		u32 len;
	} tries[3] = {{0x3F, 4}, {0x00, 4}, {0x3F, 255}};
	u8 *buf = (u8 *)kmalloc(256, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	int ret = -EIO;
	for (const auto &t : tries) {
		struct cdrom_packet pkt;
		init_cdrom_command(&pkt, buf, t.len, CDROM_DATA_READ);
		pkt.quiet = 1;
		ret = cdrom_mode_sense(cdi, &pkt, t.page, 0);
		if (!ret)
			break;
	}
	int refuse = ret ? 0 : (buf[3] & 0x80) != 0;
	kfree(buf);
	return refuse;
}

// 0 when a write open may go on.
static int cdrom_write_check(struct cdrom_drive *cdi)
{
	// Probes the drive, records the findings in disabled_caps, and then runs the first open check
	// whose capability fits. A result of 0 is not the whole answer: cdrom_open also requires
	// CDCAP_RAM afterwards.
	int mrw_write = 0, ram_write = 0;
	int mrw = !cdrom_is_mrw(cdi, &mrw_write);
	if (cdrom_can(cdi, CDCAP_MO_DRIVE))
		ram_write = 1;
	else
		cdrom_is_random_writable(cdi, &ram_write);

	// Each bit is set or cleared on every call, so the answer for the previous disc does not steer
	// the checks below.
	if (mrw)
		cdi->disabled_caps &= ~CDCAP_MRW;
	else
		cdi->disabled_caps |= CDCAP_MRW;
	if (mrw_write)
		cdi->disabled_caps &= ~CDCAP_MRW_W;
	else
		cdi->disabled_caps |= CDCAP_MRW_W;
	if (ram_write)
		cdi->disabled_caps &= ~CDCAP_RAM;
	else
		cdi->disabled_caps |= CDCAP_RAM;

	if (cdrom_can(cdi, CDCAP_MRW_W))
		return cdrom_mrw_open_write(cdi);
	if (cdrom_can(cdi, CDCAP_DVD_RAM))
		return cdrom_dvdram_open_write(cdi);
	if (cdrom_can(cdi, CDCAP_RAM) &&
	    !cdrom_can(cdi, CDCAP_CD_R | CDCAP_CD_RW | CDCAP_DVD | CDCAP_DVD_R | CDCAP_MRW | CDCAP_MO_DRIVE))
		return cdrom_ram_open_write(cdi);
	if (cdrom_can(cdi, CDCAP_MO_DRIVE))
		return cdrom_mo_open_write(cdi);
	// Restricted-overwrite media: DVD-RAM and DVD+RW profiles.
	return cdi->profile == 0x12 || cdi->profile == 0x1A ? 0 : 1;
}

// --- Open and release ---

static void cdrom_door_unlock(struct cdrom_drive *cdi)
{
	if (cdrom_can(cdi, CDCAP_LOCK) && (cdi->options & CDO_DOOR_LOCK)) {
		cdi->ops->lock_tray(cdi, 0);
		cd_trace("<6>cdrom: door unlocked.\n");
	}
}

// Checks the drive status, closes the tray if allowed, counts the tracks, calls the driver's open
// and locks the door last. A drive without drive_status starts at the track count.
static int cdrom_open_for_data(struct cdrom_drive *cdi)
{
	const struct cdrom_drive_ops *ops = cdi->ops;
	struct cdrom_track_counts tracks;
	int ret;

	cd_trace("<6>cdrom: entering open_for_data\n");
	if (ops->drive_status) {
		ret = ops->drive_status(cdi, CDSLOT_CURRENT);
		cd_trace("<6>cdrom: drive_status=%d\n", ret);
		if (ret == CDSTAT_TRAY_OPEN) {
			cd_trace("<6>cdrom: the tray is open...\n");
			// The capability also stands for the function: registration clears it when move_tray
			// is missing, so the call below needs no null check.
			if (!cdrom_can(cdi, CDCAP_CLOSE_TRAY) || !(cdi->options & CDO_CLOSE_ON_OPEN)) {
				cd_trace("<6>cdrom: bummer. this drive can't close the tray.\n");
				ret = -ENOMEDIUM;
				goto failed;
			}
			cd_trace("<6>cdrom: trying to close the tray.\n");
			if (ops->move_tray(cdi, 0)) {
				cd_trace("<6>cdrom: bummer. tried to close the tray but failed.\n");
				ret = -ENOMEDIUM;
				goto failed;
			}
			ret = ops->drive_status(cdi, CDSLOT_CURRENT);
			if (ret == CDSTAT_NO_DISC || ret == CDSTAT_TRAY_OPEN) {
				cd_trace("<6>cdrom: bummer. the tray is still not closed.\n");
				cd_trace("<6>cdrom: tray might not contain a medium.\n");
				ret = -ENOMEDIUM;
				goto failed;
			}
			cd_trace("<6>cdrom: the tray is now closed.\n");
		}
		ret = ops->drive_status(cdi, CDSLOT_CURRENT);
		// Any status but CDSTAT_DISC_OK becomes -ENOMEDIUM, with no waiting or retry for a drive
		// that is not ready yet.
		if (ret != CDSTAT_DISC_OK) {
			ret = -ENOMEDIUM;
			goto failed;
		}
	}
	cdrom_count_tracks(cdi, &tracks);
	if (tracks.error == CDSTAT_NO_DISC) {
		cd_trace("<6>cdrom: bummer. no disc.\n");
		ret = -ENOMEDIUM;
		goto failed;
	}
	// CD-i and XA tracks have their own counters, so a disc with nothing but those counts as
	// having no data here.
	if (tracks.data == 0) {
		if (cdi->options & CDO_CHECK_TYPE) {
			cd_trace("<6>cdrom: bummer. wrong media type.\n");
			printk("<6>cdrom: pid %d must open device O_NONBLOCK!\n", (int)task_pid_nr(current));
			ret = -EMEDIUMTYPE;
			goto failed;
		}
		cd_trace("<6>cdrom: wrong media type, but CDO_CHECK_TYPE not set.\n");
	}
	cd_trace("<6>cdrom: all seems well, opening the device.\n");
	ret = ops->open(cdi, 0);
	cd_trace("<6>cdrom: opening the device gave me %d.\n", ret);
	if (ret) {
		cd_trace("<6>cdrom: open device failed.\n");
		goto failed;
	}
	// The lock's result is not checked, so a door that fails to lock does not fail the open.
	if (cdrom_can(cdi, CDCAP_LOCK) && (cdi->options & CDO_DOOR_LOCK)) {
		ops->lock_tray(cdi, 1);
		cd_trace("<6>cdrom: door locked.\n");
	}
	cd_trace("<6>cdrom: device opened successfully.\n");
	return 0;

failed:
	cd_trace("<6>cdrom: open failed.\n");
	cdrom_door_unlock(cdi);
	return ret;
}

// The current profile, re-read on every data open.
static void cdrom_read_profile(struct cdrom_drive *cdi)
{
	// On failure the profile becomes 0xFFFF, which equals neither profile tested in this layer:
	// the last test in cdrom_write_check refuses, and cdrom_dvd_rw_close_write does nothing.
	u8 buf[32];
	if (cdrom_get_config(cdi, buf, sizeof(buf), 0))
		cdi->profile = 0xFFFF;
	else
		cdi->profile = get_unaligned_be16(buf + 6);
}

int cdrom_open(struct cdrom_drive *cdi, struct bdev *bdev, fmode_t mode)
{
	int ret;

	cd_trace("<6>cdrom: entering cdrom_open\n");
	// Counted before the driver is called, so each failing path below must take the count back.
	// After cdrom_open_for_data has succeeded, a failure must also unlock the door and release the
	// driver.
	cdi->open_count++;
	// This path skips the tray, disc and write checks, even when the mode includes FMODE_WRITE.
	if ((mode & FMODE_NDELAY) && (cdi->options & CDO_USE_OPEN_FLAGS)) {
		ret = cdi->ops->open(cdi, 1);
		if (ret) {
			cdi->open_count--;
			return ret;
		}
	} else {
		ret = cdrom_open_for_data(cdi);
		if (ret) {
			cdi->open_count--;
			return ret;
		}
		// Must precede cdrom_write_check, whose last test uses the profile; the last release uses
		// it too.
		cdrom_read_profile(cdi);
		if (mode & FMODE_WRITE) {
			// The write check has to run first because it refreshes the CDCAP_RAM bit in
			// disabled_caps.
			if (cdrom_write_check(cdi) || !cdrom_can(cdi, CDCAP_RAM)) {
				cdrom_door_unlock(cdi);
				cdi->ops->release(cdi);
				cdi->open_count--;
				return -EROFS;
			}
			cdi->media_written = 0;
		}
	}
	cd_trace("<6>cdrom: Use count for \"/dev/%s\" now %d\n", cdi->name, cdi->open_count);
	if (bdev)
		check_disk_change(bdev);
	return 0;
}
EXPORT_SYMBOL(cdrom_open);

// The last release of a DVD+RW written since open finishes the disc so
// other drives can read it.
static void cdrom_dvd_rw_close_write(struct cdrom_drive *cdi)
{
	if (cdi->profile != 0x1A) {
		cd_trace("<6>cdrom: %s: No DVD+RW\n", cdi->name);
		return;
	}
	if (!cdi->media_written) {
		cd_trace("<6>cdrom: %s: DVD+RW media clean\n", cdi->name);
		return;
	}
	printk("<6>cdrom: %s: dirty DVD+RW media, \"finalizing\"\n", cdi->name);
	// The cache is flushed before the two close commands. Their results are ignored and the mark
	// is cleared regardless, so a failed finish is not repeated at the next release.
	cdrom_simple_command(cdi, CDCMD_SYNCHRONIZE_CACHE, 0, 0, 30 * 1000, 0);
	cdrom_simple_command(cdi, CDCMD_CLOSE_TRACK, 0, 0, 3000 * 1000, 1);
	cdrom_simple_command(cdi, CDCMD_CLOSE_TRACK, 0, 2, 3000 * 1000, 1);
	cdi->media_written = 0;
}

// At the last release the disc is finished and the door unlocked before the driver's release; the
// eject follows that, since a locked tray would not open.
void cdrom_release(struct cdrom_drive *cdi, fmode_t mode)
{
	const struct cdrom_drive_ops *ops = cdi->ops;

	cd_trace("<6>cdrom: entering cdrom_release\n");
	if (cdi->open_count > 0)
		cdi->open_count--;
	if (cdi->open_count == 0) {
		cd_trace("<6>cdrom: Use count for \"/dev/%s\" now zero\n", cdi->name);
		cdrom_dvd_rw_close_write(cdi);
		if ((ops->capability & CDCAP_LOCK) && ops->lock_tray && !cdrom_keeplocked) {
			cd_trace("<6>cdrom: Unlocking door!\n");
			ops->lock_tray(cdi, 0);
		}
	}
	// Mirrors the choice of path in cdrom_open, so a non-blocking user does not trigger the
	// automatic eject. It needs the mode the drive was opened with.
	bool for_data = !(cdi->options & CDO_USE_OPEN_FLAGS) || !(mode & FMODE_NDELAY);
	ops->release(cdi);
	if (cdi->open_count == 0 && for_data && (cdi->options & CDO_EJECT_ON_RELEASE) &&
	    cdrom_can(cdi, CDCAP_OPEN_TRAY))
		ops->move_tray(cdi, 1);
}
EXPORT_SYMBOL(cdrom_release);

// --- Media changes ---

int cdrom_media_changed_queue(struct cdrom_drive *cdi, int queue)
{
	// Gives two readers their own view of one driver report: bit 0 belongs to cdrom_media_changed,
	// bit 1 to the CDROM_MEDIA_CHANGED request. When a change is seen by queue 0, the flags go to
	// 0x3 and then 0x2, so queue 1 still gets 1 later even if the driver has nothing new to
	// report.
	u32 mask = 1u << queue;
	int ret = (cdi->change_flags & mask) ? 1 : 0;
	if (cdrom_can(cdi, CDCAP_MEDIA_CHANGED) && cdi->ops->media_changed(cdi, CDSLOT_CURRENT)) {
		cdi->change_flags = 0x3;
		ret = 1;
		// The mark belonged to the disc that has gone; kept, it would make the next DVD+RW look
		// written.
		cdi->media_written = 0;
	}
	cdi->change_flags &= ~mask;
	return ret;
}

int cdrom_media_changed(struct cdrom_drive *cdi)
{
	if (!cdi || !cdi->ops->media_changed || !cdrom_can(cdi, CDCAP_MEDIA_CHANGED))
		return 0;
	return cdrom_media_changed_queue(cdi, 0);
}
EXPORT_SYMBOL(cdrom_media_changed);

// Returns 1 for any failure and leaves *med untouched then; 0 means med is filled.
int cdrom_get_media_event(struct cdrom_drive *cdi, struct cdrom_media_event *med)
{
	u8 buf[8];
	struct cdrom_packet pkt;
	init_cdrom_command(&pkt, buf, sizeof(buf), CDROM_DATA_READ);
	pkt.cdb[0] = CDCMD_GET_EVENT_STATUS;
	pkt.cdb[1] = 1;
	pkt.cdb[4] = 0x10;
	pkt.cdb[8] = sizeof(buf);
	pkt.quiet = 1;
	if (cdrom_send_packet(cdi, &pkt))
		return 1;
	if (get_unaligned_be16(buf) < 4)
		return 1;
	// Bit 7 means no event is available. The low three bits give the class as a number, 4, while
	// the request named it as a bit, 0x10, which is 1 << 4.
	if ((buf[2] & 0x80) || (buf[2] & 0x07) != 4)
		return 1;
	med->event_code = buf[4];
	med->status = buf[5];
	med->start_slot = buf[6];
	med->end_slot = buf[7];
	return 0;
}
EXPORT_SYMBOL(cdrom_get_media_event);

// --- Changers ---

int cdrom_mech_status(struct cdrom_drive *cdi, struct cdrom_mech_info *info)
{
	if (cdi->changer_slot) {
		// A changer driven through TEST UNIT READY has no mechanism
		// status: three slots, each with a disc.
		memset(info, 0, sizeof(*info));
		// changer_slot holds 3 for slot 0, because 0 there means the drive is not such a changer.
		// 3 maps back to 0; 1 and 2 stand for themselves.
		info->header[0] = cdi->changer_slot == 3 ? 0 : cdi->changer_slot;
		info->header[5] = 3;
		for (int i = 0; i < 3; i++)
			info->slot[i][0] = CDROM_SLOT_DISC;
		return 0;
	}
	int slots = cdi->slots;
	if (slots < 0)
		slots = 0;
	if (slots > CDROM_MAX_SLOTS)
		slots = CDROM_MAX_SLOTS;
	// An 8-byte header and 4 bytes for each slot: five slots ask for 28 bytes, none for the header
	// alone. The clamp above bounds what is written into info.
	u32 len = 8u + 4u * (u32)slots;
	struct cdrom_packet pkt;
	memset(info, 0, sizeof(*info));
	init_cdrom_command(&pkt, info, len, CDROM_DATA_READ);
	pkt.cdb[0] = CDCMD_MECHANISM_STATUS;
	pkt.cdb[8] = (u8)(len >> 8);
	pkt.cdb[9] = (u8)len;
	return cdrom_send_packet(cdi, &pkt);
}

// Leaves cdi->slots at 0 and returns the count, so storing it is up to the caller. A drive that
// does not answer counts as one slot.
int cdrom_number_of_slots(struct cdrom_drive *cdi)
{
	cd_trace("<6>cdrom: entering cdrom_number_of_slots()\n");
	// Ask for the header alone.
	cdi->slots = 0;
	struct cdrom_mech_info *info = (struct cdrom_mech_info *)kmalloc(sizeof(*info), GFP_KERNEL);
	if (!info)
		return -ENOMEM;
	int nslots = 1;
	if (!cdrom_mech_status(cdi, info))
		nslots = info->header[5];
	kfree(info);
	return nslots;
}
EXPORT_SYMBOL(cdrom_number_of_slots);

int cdrom_load_unload(struct cdrom_drive *cdi, int slot)
{
	cd_trace("<6>cdrom: entering cdrom_load_unload()\n");
	if (cdi->changer_slot && slot < 0)
		return 0;
	// The TEST UNIT READY method names its slot in two bits.
	if (cdi->changer_slot && slot > 2)
		return -EINVAL;
	struct cdrom_packet pkt;
	init_cdrom_command(&pkt, nullptr, 0, CDROM_DATA_NONE);
	pkt.cdb[0] = CDCMD_LOAD_UNLOAD;
	// The sign of slot picks the operation: zero or more loads that slot, a negative one unloads.
	pkt.cdb[4] = slot >= 0 ? 3 : 2;
	pkt.cdb[8] = (u8)slot;
	pkt.timeout = 60 * 1000;
	// Turns the packet built above into TEST UNIT READY with the slot in byte 7, and clears the
	// bytes that belong to LOAD/UNLOAD.
	if (cdi->changer_slot) {
		pkt.cdb[0] = CDCMD_TEST_UNIT_READY;
		pkt.cdb[7] = (u8)slot;
		pkt.cdb[4] = pkt.cdb[8] = 0;
		cdi->changer_slot = slot ? slot : 3;
	}
	return cdrom_send_packet(cdi, &pkt);
}

// --- /proc/sys/dev/cdrom ---

#define CDROM_INFO_SIZE 1000

// One buffer for all readers; cdrom_sysctl_info holds cdrom_mutex from building the text until it
// is copied out.
static char cdrom_info_text[CDROM_INFO_SIZE];
// Int copies of the bool settings, because proc_dointvec works on ints. cdrom_sysctl_handler
// carries written values over to the bools.
static struct {
	int autoclose;
	int autoeject;
	int debug;
	int lock;
	int check;
} cdrom_sysctl_values;
static struct sysctl_table_header *cdrom_sysctl_header;

// Appends to the report; false once the buffer is full.
static bool __printf(3, 4) cdrom_info_add(char *buf, size_t *pos, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	size_t room = CDROM_INFO_SIZE - *pos;
	int n = vsnprintf(buf + *pos, room, fmt, args);
	va_end(args);
	// vsnprintf returns the length it wanted, so a result equal to room is already cut short. At
	// position 990 there is room for 10: nine characters and the terminator fit, ten characters do
	// not, and the position is parked at 999.
	if (n < 0 || (size_t)n >= room) {
		*pos = CDROM_INFO_SIZE - 1;
		return false;
	}
	*pos += (size_t)n;
	return true;
}

// Each label begins with the newline that ends the row before it, which is why the report closes
// with two more.
static const struct {
	const char *label;
	int cap;
} cdrom_info_caps[] = {
	{"\nCan close tray:\t", CDCAP_CLOSE_TRAY},
	{"\nCan open tray:\t", CDCAP_OPEN_TRAY},
	{"\nCan lock tray:\t", CDCAP_LOCK},
	{"\nCan change speed:", CDCAP_SELECT_SPEED},
	{"\nCan select disk:", CDCAP_SELECT_DISC},
	{"\nCan read multisession:", CDCAP_MULTI_SESSION},
	{"\nCan read MCN:\t", CDCAP_MCN},
	{"\nReports media changed:", CDCAP_MEDIA_CHANGED},
	{"\nCan play audio:\t", CDCAP_PLAY_AUDIO},
	{"\nCan write CD-R:\t", CDCAP_CD_R},
	{"\nCan write CD-RW:", CDCAP_CD_RW},
	{"\nCan read DVD:\t", CDCAP_DVD},
	{"\nCan write DVD-R:", CDCAP_DVD_R},
	{"\nCan write DVD-RAM:", CDCAP_DVD_RAM},
	{"\nCan read MRW:\t", CDCAP_MRW},
	{"\nCan write MRW:\t", CDCAP_MRW_W},
	{"\nCan write RAM:\t", CDCAP_RAM},
};

// Called with cdrom_mutex held.
static bool cdrom_info_build(char *buf)
{
	// Drives are columns and properties are rows, so every row walks the list again; the mutex
	// keeps the order the same from row to row. A false return still leaves a terminated,
	// shortened text.
	size_t pos = 0;
	struct cdrom_drive *cdi;

	buf[0] = 0;
	if (!cdrom_info_add(buf, &pos, "CD-ROM information, Id: cdrom 3.20 2003/12/17\n"))
		return false;
	if (!cdrom_info_add(buf, &pos, "\ndrive name:\t"))
		return false;
	list_for_each_entry(cdi, &cdrom_list, link)
		if (!cdrom_info_add(buf, &pos, "\t%s", cdi->name))
			return false;
	if (!cdrom_info_add(buf, &pos, "\ndrive speed:\t"))
		return false;
	list_for_each_entry(cdi, &cdrom_list, link)
		if (!cdrom_info_add(buf, &pos, "\t%d", cdi->max_speed))
			return false;
	if (!cdrom_info_add(buf, &pos, "\ndrive # of slots:"))
		return false;
	list_for_each_entry(cdi, &cdrom_list, link)
		if (!cdrom_info_add(buf, &pos, "\t%d", cdi->slots))
			return false;
	for (const auto &row : cdrom_info_caps) {
		if (!cdrom_info_add(buf, &pos, "%s", row.label))
			return false;
		list_for_each_entry(cdi, &cdrom_list, link)
			if (!cdrom_info_add(buf, &pos, "\t%d", cdrom_can(cdi, row.cap) ? 1 : 0))
				return false;
	}
	return cdrom_info_add(buf, &pos, "\n\n");
}

static int cdrom_sysctl_info(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	// The report is made afresh for each read from its start.
	if (write)
		return -EPERM;
	// A non-zero position means the report has been delivered; a length of 0 tells the reader that
	// it ended.
	if (!*lenp || *ppos) {
		*lenp = 0;
		return 0;
	}
	mutex_guard guard(&cdrom_mutex);
	if (!cdrom_info_build(cdrom_info_text))
		printk("<6>cdrom: info buffer too small\n");
	return proc_dostring(entry, write, buffer, lenp, ppos);
}

// Pushes the settings to every registered drive.
static void cdrom_update_settings(void)
{
	struct cdrom_drive *cdi;
	mutex_guard guard(&cdrom_mutex);
	// Applies to drives already registered, and overrides what CDROM_SET_OPTIONS or CDROMEJECT_SW
	// had set on one of them.
	list_for_each_entry(cdi, &cdrom_list, link) {
		u32 options = cdi->options;
		// Three outcomes: on and supported sets the bit, off clears it, on but unsupported leaves
		// it as it was. The next two settings work alike.
		if (autoclose && cdrom_can(cdi, CDCAP_CLOSE_TRAY))
			options |= CDO_CLOSE_ON_OPEN;
		else if (!autoclose)
			options &= ~CDO_CLOSE_ON_OPEN;
		if (autoeject && cdrom_can(cdi, CDCAP_OPEN_TRAY))
			options |= CDO_EJECT_ON_RELEASE;
		else if (!autoeject)
			options &= ~CDO_EJECT_ON_RELEASE;
		if (lockdoor && cdrom_can(cdi, CDCAP_LOCK))
			options |= CDO_DOOR_LOCK;
		else if (!lockdoor)
			options &= ~CDO_DOOR_LOCK;
		if (check_media_type)
			options |= CDO_CHECK_TYPE;
		else
			options &= ~CDO_CHECK_TYPE;
		cdi->options = options;
	}
}

// Serves five entries. Whichever was written, all five values are carried over, with any non-zero
// number taken as true, and then pushed to the drives. Reads and failed writes stop after
// proc_dointvec.
static int cdrom_sysctl_handler(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec(entry, write, buffer, lenp, ppos);
	if (!write || ret)
		return ret;
	autoclose = cdrom_sysctl_values.autoclose != 0;
	autoeject = cdrom_sysctl_values.autoeject != 0;
	cdrom_debug = cdrom_sysctl_values.debug != 0;
	lockdoor = cdrom_sysctl_values.lock != 0;
	check_media_type = cdrom_sysctl_values.check != 0;
	cdrom_update_settings();
	return 0;
}

static struct sysctl_table cdrom_table[] = {
	{.name = "info", .data = cdrom_info_text, .maxlen = CDROM_INFO_SIZE, .mode = 0444,
	 .handler = cdrom_sysctl_info},
	{.name = "autoclose", .data = &cdrom_sysctl_values.autoclose, .maxlen = sizeof(int), .mode = 0644,
	 .handler = cdrom_sysctl_handler},
	{.name = "autoeject", .data = &cdrom_sysctl_values.autoeject, .maxlen = sizeof(int), .mode = 0644,
	 .handler = cdrom_sysctl_handler},
	{.name = "debug", .data = &cdrom_sysctl_values.debug, .maxlen = sizeof(int), .mode = 0644,
	 .handler = cdrom_sysctl_handler},
	{.name = "lock", .data = &cdrom_sysctl_values.lock, .maxlen = sizeof(int), .mode = 0644,
	 .handler = cdrom_sysctl_handler},
	{.name = "check_media", .data = &cdrom_sysctl_values.check, .maxlen = sizeof(int), .mode = 0644,
	 .handler = cdrom_sysctl_handler},
	{},
};

static struct sysctl_table cdrom_cdrom_table[] = {
	{.number = 1, .name = "cdrom", .mode = 0555, .child = cdrom_table},
	{},
};

static struct sysctl_table cdrom_root_table[] = {
	{.number = 7, .name = "dev", .mode = 0555, .child = cdrom_cdrom_table},
	{},
};

// Runs from cdrom_start and again for every registered drive; the header makes the repeats do
// nothing. After a failure it stays null, so the next drive tries again.
static int cdrom_sysctl_register(void)
{
	mutex_guard guard(&cdrom_mutex);
	if (cdrom_sysctl_header)
		return 0;
	// Filled in before the table is registered, so the first read of an entry shows the boot
	// settings.
	cdrom_sysctl_values.autoclose = autoclose;
	cdrom_sysctl_values.autoeject = autoeject;
	cdrom_sysctl_values.debug = cdrom_debug;
	cdrom_sysctl_values.lock = lockdoor;
	cdrom_sysctl_values.check = check_media_type;
	cdrom_sysctl_header = register_sysctl_table(cdrom_root_table);
	return cdrom_sysctl_header ? 0 : -ENOMEM;
}

int cdrom_start(void)
{
	cdrom_sysctl_register();
	return 0;
}
module_init(cdrom_start);

void cdrom_exit(void)
{
	printk("<6>Uniform CD-ROM driver unloaded\n");
	struct sysctl_table_header *header;
	{
		mutex_guard guard(&cdrom_mutex);
		// The header is taken under the mutex but unregistered after it is released, because the
		// entries' handlers take the same mutex.
		header = cdrom_sysctl_header;
		cdrom_sysctl_header = nullptr;
	}
	if (header)
		unregister_sysctl_table(header);
}
}

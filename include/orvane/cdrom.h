// include/orvane/cdrom.h: the uniform CD-ROM layer. A drive driver
// describes each drive with a cdrom_drive and an operations table and
// registers it; the layer implements opening and releasing (tray, disc
// checks, door locking, automatic eject), media-change bookkeeping, the
// control requests and the /proc/sys/dev/cdrom settings once for all drives.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/abi/cdrom.h>

extern "C" {
struct gendisk;
struct bdev;
struct cdrom_drive;

// Bytes of a packet's command block and of its sense record.
#define CDROM_PACKET_SIZE 12
#define CDROM_SENSE_SIZE 64
// The default timeout init_cdrom_command gives a packet (ms).
#define CDROM_DEFAULT_TIMEOUT 7000

// Packet data directions; a SCSI driver passes them unchanged as its own.
#define CDROM_DATA_UNKNOWN 0
#define CDROM_DATA_WRITE 1
#define CDROM_DATA_READ 2
#define CDROM_DATA_NONE 3

// The command blocks the layer and its drivers build.
constexpr u8 CDCMD_TEST_UNIT_READY = 0x00;
constexpr u8 CDCMD_FORMAT_UNIT = 0x04;
constexpr u8 CDCMD_MODE_SELECT_6 = 0x15;
constexpr u8 CDCMD_START_STOP_UNIT = 0x1B;
constexpr u8 CDCMD_PREVENT_ALLOW = 0x1E;
constexpr u8 CDCMD_READ_10 = 0x28;
constexpr u8 CDCMD_SYNCHRONIZE_CACHE = 0x35;
constexpr u8 CDCMD_READ_SUBCHANNEL = 0x42;
constexpr u8 CDCMD_READ_TOC = 0x43;
constexpr u8 CDCMD_PLAY_AUDIO_10 = 0x45;
constexpr u8 CDCMD_GET_CONFIGURATION = 0x46;
constexpr u8 CDCMD_PLAY_AUDIO_MSF = 0x47;
constexpr u8 CDCMD_PLAY_AUDIO_TI = 0x48;
constexpr u8 CDCMD_GET_EVENT_STATUS = 0x4A;
constexpr u8 CDCMD_PAUSE_RESUME = 0x4B;
constexpr u8 CDCMD_READ_DISC_INFO = 0x51;
constexpr u8 CDCMD_READ_TRACK_INFO = 0x52;
constexpr u8 CDCMD_MODE_SELECT_10 = 0x55;
constexpr u8 CDCMD_MODE_SENSE_10 = 0x5A;
constexpr u8 CDCMD_CLOSE_TRACK = 0x5B;
constexpr u8 CDCMD_LOAD_UNLOAD = 0xA6;
constexpr u8 CDCMD_READ_DVD_STRUCTURE = 0xAD;
constexpr u8 CDCMD_SET_SPEED = 0xBB;
constexpr u8 CDCMD_MECHANISM_STATUS = 0xBD;
constexpr u8 CDCMD_READ_CD = 0xBE;

// One command for the drive's send_packet. The sense record, when given,
// is CDROM_SENSE_SIZE bytes of sense data as the drive returned it.
struct cdrom_packet {
	u8 cdb[CDROM_PACKET_SIZE];
	u8 *buffer;
	u32 length;
	int status;     // 0 or a negative error, stored by the driver
	u8 *sense;
	u8 direction;   // CDROM_DATA_*
	int quiet;      // no error messages from the driver
	int timeout;    // ms; 0 lets the driver choose
	void *reserved;
};

// The media event of GET EVENT STATUS NOTIFICATION, as the drive gives it.
struct cdrom_media_event {
	u8 event_code;  // bits 3-0
	u8 status;      // CDROM_MEDIA_PRESENT, CDROM_MEDIA_DOOR_OPEN
	u8 start_slot;
	u8 end_slot;
};
#define CDROM_MEDIA_DOOR_OPEN 0x01
#define CDROM_MEDIA_PRESENT 0x02

// Operations of a drive driver; every slot receives the drive first. The
// layer clears from capability the bits of missing operations at
// registration and keeps minor_count.
struct cdrom_drive_ops {
	int (*open)(struct cdrom_drive *cdi, int purpose); // 0 data, 1 quick open without checks
	void (*release)(struct cdrom_drive *cdi);
	int (*drive_status)(struct cdrom_drive *cdi, int slot);  // a CDSTAT_* drive status
	int (*media_changed)(struct cdrom_drive *cdi, int slot); // 1 changed since the last call, 0, or error
	int (*move_tray)(struct cdrom_drive *cdi, int position); // 0 close, 1 open
	int (*lock_tray)(struct cdrom_drive *cdi, int lock);
	int (*set_speed)(struct cdrom_drive *cdi, int speed);    // multiples of 176 KB/s; 0 fastest
	int (*select_slot)(struct cdrom_drive *cdi, int slot);   // optional: the generic changer code otherwise
	int (*last_session)(struct cdrom_drive *cdi, struct cdrom_session_info *info);
	int (*read_mcn)(struct cdrom_drive *cdi, struct cdrom_catalogue *mcn);
	int (*reset)(struct cdrom_drive *cdi);
	// TOC, sub-channel, volume and play requests on kernel records.
	int (*audio_request)(struct cdrom_drive *cdi, unsigned int cmd, void *arg);
	int capability; // CDCAP_* the driver supports
	int minor_count;
	int (*send_packet)(struct cdrom_drive *cdi, struct cdrom_packet *pkt);
};

// Digital-audio read methods.
#define CDDA_OLD 0        // packet reads into a bounce buffer
#define CDDA_BLK_ONE 1    // block-layer reads, one frame each
#define CDDA_BLK_MANY 2   // block-layer reads of many frames

// One registered drive, embedded in its driver's own per-drive record.
struct cdrom_drive {
	struct cdrom_drive_ops *ops;
	struct list_head link;     // in the layer's drive list, newest first
	struct gendisk *disk;
	void *driver_data;
	int disabled_caps;         // claimed by the table but absent here
	int max_speed;
	int slots;
	u32 options : 30;          // CDO_*
	u32 change_flags : 2;      // bit 0 the block layer's queue, bit 1 the control requests'
	int open_count;
	char name[20];
	u8 changer_slot : 2;       // TEST UNIT READY changer: slot, 3 for slot 0; 0 not such a changer
	int cdda_mode;
	u8 last_sense_key;
	u8 media_written;
	u16 profile;               // MMC profile, 0xFFFF unknown
	int (*exit_hook)(struct cdrom_drive *cdi);
	int mrw_page;
};

// 0, or -EINVAL when the table lacks open or release.
int register_cdrom(struct cdrom_drive *cdi);
void unregister_cdrom(struct cdrom_drive *cdi);
int cdrom_open(struct cdrom_drive *cdi, struct bdev *bdev, fmode_t mode);
void cdrom_release(struct cdrom_drive *cdi, fmode_t mode);
// 1 when the medium changed since the block layer last asked; 0 for none.
int cdrom_media_changed(struct cdrom_drive *cdi);
int cdrom_ioctl(struct cdrom_drive *cdi, struct bdev *bdev, fmode_t mode, unsigned int cmd, unsigned long arg);

void init_cdrom_command(struct cdrom_packet *pkt, void *buffer, u32 length, int direction);
// MODE SENSE(10) of a page into the packet's buffer (its length is the
// allocation length); MODE SELECT(10) of the packet's buffer.
int cdrom_mode_sense(struct cdrom_drive *cdi, struct cdrom_packet *pkt, int page_code, int page_control);
int cdrom_mode_select(struct cdrom_drive *cdi, struct cdrom_packet *pkt);
// Changer slots (1 when unknown) or -ENOMEM.
int cdrom_number_of_slots(struct cdrom_drive *cdi);
// 0 with the event filled, 1 when the drive gives none.
int cdrom_get_media_event(struct cdrom_drive *cdi, struct cdrom_media_event *med);
int cdrom_get_last_written(struct cdrom_drive *cdi, long *last_written);
}

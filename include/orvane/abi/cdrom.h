// include/orvane/abi/cdrom.h: the control requests of CD and DVD drives,
// their argument records, and the capability, option, status and slot
// values the requests take and return. Multi-byte numbers are in the
// processor's order; bit fields are packed from the top bit of a byte down,
// as the target's compiler lays them out.
#pragma once
#include <orvane/abi/types.h>

// Control request numbers.
#define CDROMPAUSE 0x5301
#define CDROMRESUME 0x5302
#define CDROMPLAYMSF 0x5303
#define CDROMPLAYTRKIND 0x5304
#define CDROM_READ_TOC_HEADER 0x5305
#define CDROM_READ_TOC_ENTRY 0x5306
#define CDROMSTOP 0x5307
#define CDROMSTART 0x5308
#define CDROMEJECT 0x5309
#define CDROMVOLCTRL 0x530A
#define CDROM_READ_SUBCHANNEL 0x530B
#define CDROM_READ_MODE2 0x530C
#define CDROM_READ_MODE1 0x530D
#define CDROM_READ_AUDIO 0x530E
#define CDROMEJECT_SW 0x530F
#define CDROMMULTISESSION 0x5310
#define CDROM_GET_MCN 0x5311
#define CDROM_RESET 0x5312
#define CDROMVOLREAD 0x5313
#define CDROM_READ_RAW 0x5314
#define CDROMPLAYBLK 0x5317
#define CDROMCLOSETRAY 0x5319
#define CDROM_SET_OPTIONS 0x5320
#define CDROM_CLEAR_OPTIONS 0x5321
#define CDROM_SELECT_SPEED 0x5322
#define CDROM_SELECT_DISC 0x5323
#define CDROM_MEDIA_CHANGED 0x5325
#define CDROM_DRIVE_STATUS 0x5326
#define CDROM_DISC_STATUS 0x5327
#define CDROM_CHANGER_NSLOTS 0x5328
#define CDROM_LOCK_DOOR 0x5329
#define CDROM_SET_DEBUG 0x5330
#define CDROM_GET_CAPABILITY 0x5331
#define DVD_READ_STRUCT 0x5390
#define CDROM_NEXT_WRITABLE 0x5394
#define CDROM_LAST_WRITTEN 0x5395
// The older name the file systems use for the table-of-contents entry.
#define CDROMREADTOCENTRY CDROM_READ_TOC_ENTRY

// Address formats.
#define CDADDR_LBA 0x01
#define CDADDR_MSF 0x02
// The older names of the same formats.
#define CDROM_LBA CDADDR_LBA
#define CDROM_MSF CDADDR_MSF

// Control-nibble bit of a data track.
#define CDROM_DATA_TRACK 0x04
// Track number of the lead-out.
#define CDROM_LEADOUT 0xAA

// Capabilities (CDROM_GET_CAPABILITY).
#define CDCAP_CLOSE_TRAY 0x1
#define CDCAP_OPEN_TRAY 0x2
#define CDCAP_LOCK 0x4
#define CDCAP_SELECT_SPEED 0x8
#define CDCAP_SELECT_DISC 0x10
#define CDCAP_MULTI_SESSION 0x20
#define CDCAP_MCN 0x40
#define CDCAP_MEDIA_CHANGED 0x80
#define CDCAP_PLAY_AUDIO 0x100
#define CDCAP_RESET 0x200
#define CDCAP_DRIVE_STATUS 0x800
#define CDCAP_GENERIC_PACKET 0x1000
#define CDCAP_CD_R 0x2000
#define CDCAP_CD_RW 0x4000
#define CDCAP_DVD 0x8000
#define CDCAP_DVD_R 0x10000
#define CDCAP_DVD_RAM 0x20000
#define CDCAP_MO_DRIVE 0x40000
#define CDCAP_MRW 0x80000
#define CDCAP_MRW_W 0x100000
#define CDCAP_RAM 0x200000

// Options (CDROM_SET_OPTIONS, CDROM_CLEAR_OPTIONS).
#define CDO_CLOSE_ON_OPEN 0x1
#define CDO_EJECT_ON_RELEASE 0x2
#define CDO_USE_OPEN_FLAGS 0x4
#define CDO_DOOR_LOCK 0x8
#define CDO_CHECK_TYPE 0x10

// Drive status (CDROM_DRIVE_STATUS).
#define CDSTAT_NO_INFO 0
#define CDSTAT_NO_DISC 1
#define CDSTAT_TRAY_OPEN 2
#define CDSTAT_DRIVE_NOT_READY 3
#define CDSTAT_DISC_OK 4
// Disc status (CDROM_DISC_STATUS).
#define CDSTAT_AUDIO 100
#define CDSTAT_DATA_1 101
#define CDSTAT_DATA_2 102
#define CDSTAT_XA_2_1 103
#define CDSTAT_XA_2_2 104
#define CDSTAT_MIXED 105

// Slot selectors (CDROM_SELECT_DISC, CDROM_DRIVE_STATUS, CDROM_MEDIA_CHANGED).
#define CDSLOT_CURRENT 0x7FFFFFFF
#define CDSLOT_NONE 0x7FFFFFFE

// DVD structure types (DVD_READ_STRUCT).
#define DVD_STRUCT_PHYSICAL 0
#define DVD_STRUCT_BCA 3
#define DVD_STRUCT_MANUFACTURER 4
#define DVD_LAYERS 4

struct cdrom_msf0 {
	abi_u8 minute;
	abi_u8 second;
	abi_u8 frame;
};

// A disc address: minute, second, frame (and a pad byte) or a block number.
union cdrom_address {
	struct cdrom_msf0 msf;
	abi_s32 lba;
};
#define cdrom_addr cdrom_address

struct cdrom_msf_range {
	abi_u8 start_minute;
	abi_u8 start_second;
	abi_u8 start_frame;
	abi_u8 end_minute;
	abi_u8 end_second;
	abi_u8 end_frame;
};

struct cdrom_track_index {
	abi_u8 start_track;
	abi_u8 start_index;
	abi_u8 end_track;
	abi_u8 end_index;
};

struct cdrom_toc_header {
	abi_u8 first_track;
	abi_u8 last_track;
};

struct cdrom_toc_entry {
	abi_u8 cdte_track;
	abi_u8 cdte_adr : 4;
	abi_u8 cdte_ctrl : 4;
	abi_u8 cdte_format;
	union cdrom_address cdte_addr;
	abi_u8 cdte_datamode;
};
#define cdrom_tocentry cdrom_toc_entry

struct cdrom_subchannel {
	abi_u8 format;
	abi_u8 audio_status;
	abi_u8 adr : 4;
	abi_u8 ctrl : 4;
	abi_u8 track;
	abi_u8 index;
	union cdrom_address absolute;
	union cdrom_address relative;
};

struct cdrom_volume {
	abi_u8 channel[4];
};

struct cdrom_audio_read {
	union cdrom_address addr;
	abi_u8 addr_format;
	abi_s32 nframes;
	abi_u32 buffer; // user pointer to nframes × 2352 bytes
};

struct cdrom_session_info {
	union cdrom_address addr;
	abi_u8 xa_flag;
	abi_u8 addr_format;
};
#define cdrom_multisession cdrom_session_info

struct cdrom_catalogue {
	abi_u8 mcn[14]; // 13 characters and a terminating 0
};

struct cdrom_block_range {
	abi_u32 first_block;
	abi_u16 count;
};

struct dvd_layer {
	abi_u8 book_version : 4;
	abi_u8 book_type : 4;
	abi_u8 min_rate : 4;
	abi_u8 disc_size : 4;
	abi_u8 layer_type : 4;
	abi_u8 track_path : 1;
	abi_u8 nlayers : 2;
	abi_u8 : 1;
	abi_u8 track_density : 4;
	abi_u8 linear_density : 4;
	abi_u8 bca : 1;
	abi_u8 : 7;
	abi_u8 pad[3];
	abi_u32 start_sector;
	abi_u32 end_sector;
	abi_u32 end_sector_l0;
};

struct dvd_physical {
	abi_u8 type;
	abi_u8 layer_num;
	struct dvd_layer layer[DVD_LAYERS];
};

struct dvd_bca {
	abi_u8 type;
	abi_s32 len;
	abi_u8 value[188];
};

struct dvd_manufacturer {
	abi_u8 type;
	abi_u8 layer_num;
	abi_s32 len;
	abi_u8 value[2048];
};

union dvd_structure {
	abi_u8 type;
	struct dvd_physical physical;
	struct dvd_bca bca;
	struct dvd_manufacturer manufacturer;
};

ABI_ASSERT(sizeof(union cdrom_address) == 4);
ABI_ASSERT(sizeof(struct cdrom_msf_range) == 6 && sizeof(struct cdrom_track_index) == 4);
ABI_ASSERT(sizeof(struct cdrom_toc_header) == 2);
ABI_ASSERT(sizeof(struct cdrom_toc_entry) == 12 && __builtin_offsetof(struct cdrom_toc_entry, cdte_addr) == 4 &&
	   __builtin_offsetof(struct cdrom_toc_entry, cdte_datamode) == 8);
ABI_ASSERT(sizeof(struct cdrom_subchannel) == 16 && __builtin_offsetof(struct cdrom_subchannel, track) == 3 &&
	   __builtin_offsetof(struct cdrom_subchannel, absolute) == 8 &&
	   __builtin_offsetof(struct cdrom_subchannel, relative) == 12);
ABI_ASSERT(sizeof(struct cdrom_volume) == 4);
ABI_ASSERT(sizeof(struct cdrom_audio_read) == 16 && __builtin_offsetof(struct cdrom_audio_read, addr_format) == 4 &&
	   __builtin_offsetof(struct cdrom_audio_read, nframes) == 8 &&
	   __builtin_offsetof(struct cdrom_audio_read, buffer) == 12);
ABI_ASSERT(sizeof(struct cdrom_session_info) == 8 && __builtin_offsetof(struct cdrom_session_info, xa_flag) == 4 &&
	   __builtin_offsetof(struct cdrom_session_info, addr_format) == 5);
ABI_ASSERT(sizeof(struct cdrom_catalogue) == 14);
ABI_ASSERT(sizeof(struct cdrom_block_range) == 8 && __builtin_offsetof(struct cdrom_block_range, count) == 4);
ABI_ASSERT(sizeof(struct dvd_layer) == 20 && __builtin_offsetof(struct dvd_layer, start_sector) == 8);
ABI_ASSERT(__builtin_offsetof(struct dvd_physical, layer) == 4 && sizeof(struct dvd_physical) == 84);
ABI_ASSERT(__builtin_offsetof(struct dvd_bca, len) == 4 && __builtin_offsetof(struct dvd_bca, value) == 8 &&
	   sizeof(struct dvd_bca) == 196);
ABI_ASSERT(__builtin_offsetof(struct dvd_manufacturer, len) == 4 &&
	   __builtin_offsetof(struct dvd_manufacturer, value) == 8);
ABI_ASSERT(sizeof(union dvd_structure) == 2056);

// A raw packet command through the block layer's SCSI pass-through.
#define CDROM_SEND_PACKET 0x5393

// The record of CDROM_SEND_PACKET. data_direction takes 0 not stated,
// 1 to the drive, 2 from the drive, 3 no data.
struct cdrom_packet_command {
	abi_u8 cmd[12];
	abi_u32 buffer;
	abi_u32 buflen; // out: the bytes not transferred
	abi_s32 stat;   // out: 0 or a negative error
	abi_u32 sense;  // 0, or room for 64 sense bytes
	abi_u8 data_direction;
	abi_u8 pad[3];
	abi_s32 quiet;
	abi_s32 timeout; // in units of 10 ms
	abi_u32 reserved;
};
ABI_ASSERT(sizeof(struct cdrom_packet_command) == 44 && __builtin_offsetof(struct cdrom_packet_command, stat) == 20 &&
	   __builtin_offsetof(struct cdrom_packet_command, data_direction) == 28 &&
	   __builtin_offsetof(struct cdrom_packet_command, timeout) == 36);

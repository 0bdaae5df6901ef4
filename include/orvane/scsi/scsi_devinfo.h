// include/orvane/scsi/scsi_devinfo.h: the device-info flag word and the
// keyed tables that map a device's INQUIRY vendor and model to it.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>

// Quirk flags of a device, as the scan applies them.
constexpr u32 BLIST_LUN0_ONLY = 0x1;
constexpr u32 BLIST_ALL_LUNS = 0x2;
constexpr u32 BLIST_BAD_HANDSHAKE = 0x4;
constexpr u32 BLIST_FLOPTICAL_UNLOCK = 0x8;
constexpr u32 BLIST_ONE_LUN = 0x10;
constexpr u32 BLIST_NO_TAGS = 0x20;
constexpr u32 BLIST_SPARSE_LUNS = 0x40;
constexpr u32 BLIST_LUNS_BELOW_5 = 0x80;
constexpr u32 BLIST_AS_CDROM = 0x100;
constexpr u32 BLIST_LUNS_PAST_7 = 0x200;
constexpr u32 BLIST_INQUIRY_36 = 0x400;
constexpr u32 BLIST_INQUIRY_58 = 0x800;
constexpr u32 BLIST_NO_START_ON_ADD = 0x1000;
constexpr u32 BLIST_SKIP_PAGE_08 = 0x2000;
constexpr u32 BLIST_SKIP_PAGE_3F = 0x4000;
constexpr u32 BLIST_MODE_SENSE_10 = 0x8000;
constexpr u32 BLIST_PAGE_3F_192 = 0x10000;
constexpr u32 BLIST_REPORT_LUNS_SCSI2 = 0x20000;
constexpr u32 BLIST_NO_REPORT_LUNS = 0x40000;
constexpr u32 BLIST_NO_LOCKING = 0x80000;
constexpr u32 BLIST_NO_UPPER_ATTACH = 0x100000;
constexpr u32 BLIST_NO_ATN_SELECT = 0x200000;
constexpr u32 BLIST_RETRY_HW_ERROR = 0x400000;
constexpr u32 BLIST_MAX_512_SECTORS = 0x800000;
constexpr u32 BLIST_ADD_PQ3 = 0x1000000;

extern "C" {

struct scsi_device;

// One entry: vendor and model blank-padded (exact entries) or
// NUL-terminated when shorter (compatible entries, matched as prefixes).
struct scsi_devinfo_entry {
	struct list_head link;
	char vendor[8];
	char model[16];
	u32 flags;
	s32 compatible;
};

// One keyed table; the global one has key 0 and no name.
struct scsi_devinfo_table {
	struct list_head link;
	struct list_head entries;
	const char *name;
	s32 key;
};

// "scsi_mod.default_dev_flags".
extern int scsi_default_dev_flags;

// The flag word for a vendor (8 bytes) and model (16 bytes); -EINVAL when
// no table has the key.
int scsi_get_device_flags_keyed(struct scsi_device *sdev, const unsigned char *vendor, const unsigned char *model,
				int key);
int scsi_get_device_flags(struct scsi_device *sdev, const unsigned char *vendor, const unsigned char *model);

// flags_text, when given, is read with an automatic base and wins over flags.
int scsi_dev_info_list_add_keyed(int compatible, const char *vendor, const char *model, const char *flags_text,
				 u32 flags, int key);
int scsi_dev_info_add_list(int key, const char *name);
int scsi_dev_info_remove_list(int key);
// Parses "vendor:model:flags[,...]" into the global table; the text is cut
// up in place.
int scsi_dev_info_list_add_str(char *text);
void scsi_strcpy_devinfo(const char *name, char *to, size_t to_length, const char *from, int compatible);

int scsi_devinfo_init(void);
void scsi_devinfo_exit(void);
}

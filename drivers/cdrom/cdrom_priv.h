// drivers/cdrom/cdrom_priv.h: what the layer's open and release code
// (cdrom.cpp) shares with its control requests (cdrom_ioctl.cpp).
#pragma once
#include <orvane/cdrom.h>
#include <orvane/printk.h>

extern "C" {

// The layer-wide switches: trace messages, and the door kept locked by
// CDROM_LOCK_DOOR for every drive. Plain words, read without a lock.
extern bool cdrom_debug;
extern int cdrom_keeplocked;

#define cd_trace(...)                      \
	do {                               \
		if (cdrom_debug)           \
			printk(__VA_ARGS__); \
	} while (0)

// The drive can do cap: the table claims it and the drive does not lack it.
static inline bool cdrom_can(const struct cdrom_drive *cdi, int cap)
{
	return (cdi->ops->capability & ~cdi->disabled_caps & cap) != 0;
}

static inline int cdrom_send_packet(struct cdrom_drive *cdi, struct cdrom_packet *pkt)
{
	return cdi->ops->send_packet(cdi, pkt);
}

// Whether a sense record (fixed or descriptor format) carries key/asc/ascq.
bool cdrom_sense_is(const u8 *sense, u8 key, u8 asc, u8 ascq);
// The sense key of a sense record, 0 when it holds none.
u8 cdrom_sense_key(const u8 *sense, u32 len);

struct cdrom_track_counts {
	int data;
	int audio;
	int cdi;
	int xa;
	int error; // 0 or CDSTAT_NO_DISC / CDSTAT_NO_INFO
};
void cdrom_count_tracks(struct cdrom_drive *cdi, struct cdrom_track_counts *tracks);

// The control-request queue's media-change answer (queue 1); the block
// layer's is queue 0.
int cdrom_media_changed_queue(struct cdrom_drive *cdi, int queue);

// The changer's mechanism status: an 8-byte header and 4 bytes per slot.
#define CDROM_MAX_SLOTS 256
struct cdrom_mech_info {
	u8 header[8];              // byte 0 bits 4-0 current slot, byte 5 slots
	u8 slot[CDROM_MAX_SLOTS][4]; // byte 0 bit 7 disc present, bit 0 changed
};
#define CDROM_SLOT_DISC 0x80
#define CDROM_SLOT_CHANGED 0x01
int cdrom_mech_status(struct cdrom_drive *cdi, struct cdrom_mech_info *info);
// Loads a slot (slot >= 0) or unloads the disc (slot < 0).
int cdrom_load_unload(struct cdrom_drive *cdi, int slot);

// READ DISC INFORMATION and READ TRACK INFORMATION: the bytes read or an error.
#define CDROM_DISC_INFO_SIZE 36
#define CDROM_TRACK_INFO_SIZE 32
int cdrom_read_disc_info(struct cdrom_drive *cdi, u8 *di);
int cdrom_read_track_info(struct cdrom_drive *cdi, u16 track, u8 *ti);

// Start-up and exit of the layer: the sysctl directory.
int cdrom_start(void);
void cdrom_exit(void);
}

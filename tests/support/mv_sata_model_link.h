// mv_sata_model_link.h: the links and devices behind the Marvell adapter
// model (mv_sata_model.h): per channel the SATA PHY (SStatus, SError,
// SControl, the interface configuration's rate and PHY-down bits), the
// shadow taskfile of the device it reaches, and that device: an ATA disk,
// an ATAPI drive, or a port multiplier with devices on its ports.
//
// Link: a COMRESET (SControl DET 1, then 0) restarts training; the link is
// up `train_us` after the release, at the lower of the device's and the
// host's rates (the host offers the second rate on generations 1 and 2
// while interface configuration bit 7 is set). `gen2_no_comm` makes a
// device that only reaches SStatus 0x121 while the second rate is offered
// (2: whatever is offered);
// `never_up` one that stays at DET 1; `flaps` drops the link (SStatus
// 0x001, until the next COMRESET) right after it is first seen up, that
// many times. SControl DET 4 or interface configuration bit 9 take the PHY
// offline. SControl SPM 1/2/4 ask for partial, slumber or active: granted
// when the device supports it (`ipm_ok`), leaving slumber takes `wake_us`.
// A link that comes up sets SError bits 16 and 18.
//
// Devices: when the link comes up (or after a software reset, or a
// port-multiplier port's COMRESET) the device is busy for `ready_us`, then
// shows its signature. Commands: IDENTIFY DEVICE (ATAPI aborts it with its
// signature), SET FEATURES (0x02/0x82 write cache, 0xAA/0x55 look-ahead,
// 0x03 transfer mode), READ/WRITE SECTORS (EXT) by PIO over `sectors`
// sectors of memory, READ LOG EXT, IDLE IMMEDIATE, STANDBY IMMEDIATE, FLUSH
// CACHE (EXT), and on a port multiplier's control port (15) READ and WRITE
// PORT MULTIPLIER for the GSCR and each device port's PSCR (0 SStatus,
// 1 SError, 2 SControl). Anything else is aborted (ERR, error 0x04).
// A command keeps the device busy for `cmd_busy_us` (and `block_busy_us`
// between data blocks). The device raises its interrupt (the port's bit in
// the HC cause, unless nIEN) before each PIO-in block, after each PIO-out
// block, and at the end of a non-data command (and after the last PIO-in
// block with `pio_in_end_irq`). IDENTIFY data whose word
// 255 has 0xA5 in its low byte is signed as it is sent.
//
// The shadow registers reach the device of the port in the interface
// control register's bits 3:0 when a port multiplier is attached (15: the
// port multiplier itself); otherwise the one device.
//
// Typical use:
//	mv_sata_model *m = mv_sata_model_create(0x6081, 9);
//	mv_sata_model_link_attach(m);
//	mv_model_device *d = mv_sata_model_disk(m, 0, 1 << 20);
//	d->cmd_busy_us = 30000;
//	... driver ...
//	mv_sata_model_link_detach(m);
//	mv_sata_model_destroy(m);
#pragma once
#include "mv_sata_model.h"

extern "C" {

enum {
	MV_MODEL_NONE = 0,
	MV_MODEL_DISK = 1,
	MV_MODEL_ATAPI = 2,
	MV_MODEL_PM = 3,
};

enum {
	MV_MODEL_PM_PORTS = 15,
	MV_MODEL_CMD_LOG = 32,
	MV_MODEL_MAX_SECTORS = 256,	// memory behind a model disk
};

// Faults of a device (bits of `fault`).
enum {
	MV_MODEL_F_BSY_STUCK = 0x1,	// from the next command or reset on, BSY never drops
	MV_MODEL_F_FAIL_CMD = 0x2,	// command `fail_cmd` ends with ERR and `fail_error`
	MV_MODEL_F_NO_DRQ = 0x4,	// data commands end at once, without data
	MV_MODEL_F_BAD_CSUM = 0x8,	// IDENTIFY data with a wrong checksum
	MV_MODEL_F_PM_FAIL = 0x10,	// port multiplier: register accesses abort
};

struct mv_model_cmd_rec {
	u8 port;
	u8 cmd;
	u16 feature;
	u16 count;
	u64 lba;
	u8 device;
};

struct mv_model_device {
	u32 kind;			// MV_MODEL_*
	u16 id[256];			// IDENTIFY data; word 255 signed on each IDENTIFY
	u16 log10[256];			// READ LOG EXT page 0x10 (signed)
	u32 sectors;			// reported; the first MV_MODEL_MAX_SECTORS are stored
	u8 *media;
	u32 ready_us;			// busy after a reset
	u32 cmd_busy_us;
	u32 block_busy_us;
	u32 fault;
	u8 fail_cmd, fail_error;
	u32 pio_in_end_irq;		// also interrupt once the last PIO-in block is read
	// taskfile
	u8 feature[2], nsect[2], lbal[2], lbam[2], lbah[2];	// [0] current, [1] previous
	u8 device, status, error;
	// command state (internal)
	u32 phase;
	u8 cmd;
	u64 busy_until;
	u32 pending;
	u32 lba, left, pos;
	u16 block[256];
	u32 block_words;
	u32 hung;
	// set by SET FEATURES
	u8 xfer_mode;
	u32 wcache, rla;
	// what happened
	u32 commands, srsts, identifies;
	struct mv_model_cmd_rec log[MV_MODEL_CMD_LOG];
	u32 intrqs;
};

struct mv_model_pm_port {
	u32 present;			// a device is cabled to it
	u32 det_up;			// link state (internal)
	u64 up_at;
	u32 sstatus_up;			// SStatus when up (0x123)
	u32 serror;
	u32 scontrol;
	u32 comresets;
	u32 never_up;
	struct mv_model_device dev;
};

struct mv_model_pm {
	u32 gscr[128];
	u32 ports;			// GSCR[2]
	u32 reads, writes;
	u32 fail_after;			// non-zero: accesses after this many abort
	struct mv_model_pm_port port[MV_MODEL_PM_PORTS];
};

struct mv_model_link {
	// behaviour
	u32 present;
	u32 max_rate;			// 1 or 2
	u32 train_us;
	u32 gen2_no_comm;
	u32 never_up;
	u32 flaps;
	u32 ipm_ok;			// bit 1 partial, bit 2 slumber
	u32 wake_us;
	u32 loopback_ok;		// generation 0 loopback bit 20 shows
	// state
	u32 comreset;			// SControl DET 1 held
	u32 offline;
	u32 up;
	u32 flapping;
	u64 up_at;
	u32 rate;
	u32 ipm;
	u64 ipm_at;
	u32 ipm_next;
	u32 comresets;
	u32 sstatus_reads;
	u8 ctl;				// device control last written
	struct mv_model_device dev;	// the device, or the port multiplier's control port
	struct mv_model_pm pm;
};

// Installs the link hook (and its state) on a model; detach frees it.
void mv_sata_model_link_attach(struct mv_sata_model *m);
void mv_sata_model_link_detach(struct mv_sata_model *m);
struct mv_model_link *mv_sata_model_link_of(struct mv_sata_model *m, u32 channel);

// Cable a device to a channel (link up 1000 us after a COMRESET, second
// rate): a disk of `sectors` with IDENTIFY data of an ATA-7 SATA disk
// (LBA48, UDMA 6, PIO 4, NCQ depth 32, caches supported and off), an
// ATAPI drive, or a port multiplier (vendor:device, revision, GSCR[2]
// port count). Each returns the device record.
struct mv_model_device *mv_sata_model_disk(struct mv_sata_model *m, u32 channel, u32 sectors);
struct mv_model_device *mv_sata_model_atapi(struct mv_sata_model *m, u32 channel);
struct mv_model_pm *mv_sata_model_pm(struct mv_sata_model *m, u32 channel, u16 vendor, u16 device, u8 revision,
	u32 ports);
struct mv_model_device *mv_sata_model_pm_disk(struct mv_sata_model *m, u32 channel, u32 port, u32 sectors);
// The ATA-7 disk IDENTIFY data the above uses.
void mv_sata_model_identify_disk(u16 *id, u32 sectors);
// Unplug (present 0) or plug a device's cable: the link drops or trains;
// SError gets bits 16 and 26.
void mv_sata_model_link_cable(struct mv_sata_model *m, u32 channel, u32 present);
// The SStatus the link shows now.
u32 mv_sata_model_link_sstatus(struct mv_sata_model *m, u32 channel);

}

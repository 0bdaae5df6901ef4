// ata_sff_model.h: a parallel-ATA channel at register level, for the ATA
// library's host tests (and the test image): the command block, the
// alternate-status/device-control register, PIO data, a bus-master DMA
// engine that walks PRD tables, the interrupt line, and one or two devices
// (ATA disks or ATAPI drives) behind them.
//
// The devices answer IDENTIFY DEVICE / IDENTIFY PACKET DEVICE, READ and
// WRITE SECTORS / MULTIPLE / DMA (LBA28 and LBA48), READ VERIFY, SET
// FEATURES (transfer mode, caches), SET MULTIPLE MODE, FLUSH CACHE (EXT),
// INITIALIZE DEVICE PARAMETERS, EXECUTE DEVICE DIAGNOSTIC, the power
// commands, READ NATIVE MAX (EXT), DEVICE RESET and PACKET. Anything else
// is aborted (ERR, error ABRT). An ATAPI drive answers TEST UNIT READY,
// REQUEST SENSE, INQUIRY, READ CAPACITY, READ(10), START STOP UNIT and
// PREVENT ALLOW MEDIUM REMOVAL over 2048-byte blocks of its medium; other
// packets end with ILLEGAL REQUEST.
//
// Timing: after a command, a data block or a reset the device reports BSY
// for `bsy_reads` status reads (status or alternate status) before it
// settles; 0 settles at once. A device raises INTRQ as a real one does:
// before each PIO-in block, after each PIO-out block but the first, at the
// end of a non-data or DMA command, and for each ATAPI phase (for the CDB
// only with `cdb_intr`). Reading the status register drops INTRQ; the
// alternate status does not. The line is the selected device's INTRQ
// unless nIEN is set.
//
// DMA: a READ/WRITE DMA (or an ATAPI packet with the DMA feature bit) waits
// until the start bit is written to the BMDMA command register (or, when
// the engine was started while the device was still busy, until it is
// ready); the engine then moves the whole transfer through the PRD table
// at once and sets the interrupt bit. Bus addresses are 32 bits: the model finds memory through
// regions the test registers (ata_sff_model_dma_region) or its `dma_ptr`
// hook. A table that ends early, a direction bit that disagrees with the
// command or a bus address the model cannot find sets the BMDMA error bit.
//
// Addresses: ata_sff_model_cmd_base / ctl_addr / bmdma_base give addresses
// the driver uses as mapped I/O. On the host, tests/support/ata_sff_io.cpp
// routes ioread8 and friends for those addresses here (the program lists
// ATA_SFF_MODEL_WRAPS in its LINK_WRAP_ line, cmake/ata_tests.cmake);
// every other address goes to the real accessors. Without the routing
// (the test image), ata_sff_model_read/write and the data calls below are
// the registers, by register number.
//
// The file is kernel code (no standard library). It takes no lock: the
// library serialises a port's register accesses.
//
// Typical host-test use:
//	ata_sff_model *m = ata_sff_model_create();
//	ata_sff_model_disk(m, 0, 2048);                 // 1 MB disk as device 0
//	ap->io_regs.cmd_base = ata_sff_model_cmd_base(m); ... ata_sff_std_ports
//	m->dev[0].fault = ATA_SFF_MODEL_F_BSY_STUCK;    // the next command hangs
//	if (ata_sff_model_irq(m)) ata_sff_interrupt(irq, host);
//	ata_sff_model_destroy(m);
#pragma once
#ifndef ORVANE_TARGET
#include "kheaders_prep.h"
#endif
#include <orvane/types.h>

// Register numbers of ata_sff_model_read/write.
enum {
	ATA_SFF_MODEL_DATA = 0,
	ATA_SFF_MODEL_ERROR = 1, // read; features on write
	ATA_SFF_MODEL_NSECT = 2,
	ATA_SFF_MODEL_LBAL = 3,
	ATA_SFF_MODEL_LBAM = 4,
	ATA_SFF_MODEL_LBAH = 5,
	ATA_SFF_MODEL_DEVICE = 6,
	ATA_SFF_MODEL_STATUS = 7, // read; command on write
	ATA_SFF_MODEL_ALTSTATUS = 8, // read; device control on write
	ATA_SFF_MODEL_BM_CMD = 16,
	ATA_SFF_MODEL_BM_STATUS = 18,
	ATA_SFF_MODEL_BM_PRD = 20, // 32 bits
	ATA_SFF_MODEL_BM_OTHER = 24, // the second channel's block: reads 0, writes dropped
};

// Injectable faults of a device (bits of `fault`).
enum {
	ATA_SFF_MODEL_F_BSY_STUCK = 0x1, // from the next command on, BSY never drops (resets too)
	ATA_SFF_MODEL_F_DRQ_NODATA = 0x2, // non-data commands end with DRQ set
	ATA_SFF_MODEL_F_SHORT_PIO = 0x4, // a PIO data phase ends after `short_bytes` bytes
	ATA_SFF_MODEL_F_BAD_CSUM = 0x8, // IDENTIFY data with a wrong checksum
	ATA_SFF_MODEL_F_NO_IRQ = 0x10, // the device never raises INTRQ (lost interrupts)
	ATA_SFF_MODEL_F_DMA_ERROR = 0x20, // the DMA engine reports an error (BMDMA bit 0x02)
	ATA_SFF_MODEL_F_IREASON_COD = 0x40, // ATAPI data phase with the command/data bit set
	ATA_SFF_MODEL_F_IREASON_DIR = 0x80, // ATAPI data phase in the wrong direction
	ATA_SFF_MODEL_F_ZERO_BYTES = 0x100, // ATAPI data phase with a byte count of 0
	ATA_SFF_MODEL_F_EXTRA_DATA = 0x200, // ATAPI drive offers `extra_bytes` more than the command's
	ATA_SFF_MODEL_F_FAIL_CMD = 0x400, // command `fail_cmd` ends with ERR and `fail_error`
	ATA_SFF_MODEL_F_ERR_DRQ = 0x800, // PIO data blocks (and the CDB request) come with ERR set
	ATA_SFF_MODEL_F_STATUS = 0x1000, // every status read returns `forced_status`
};

#define ATA_SFF_MODEL_XFER_MAX 65536u
// The largest store the model allocates, so absurd capacities can be offered.
#define ATA_SFF_MODEL_STORE_MAX (16u << 20)
#define ATA_SFF_MODEL_LOG 64
#define ATA_SFF_MODEL_REGIONS 16

// One taskfile as a device holds it: current and previous ("HOB") bytes.
struct ata_sff_model_tf {
	u8 feature, nsect, lbal, lbam, lbah;
	u8 hob_feature, hob_nsect, hob_lbal, hob_lbam, hob_lbah;
	u8 device;
};

enum ata_sff_model_phase {
	ATA_SFF_MODEL_IDLE,
	ATA_SFF_MODEL_PIO_IN, // device to host, in blocks
	ATA_SFF_MODEL_PIO_OUT,
	ATA_SFF_MODEL_CDB, // waiting for the ATAPI packet
	ATA_SFF_MODEL_ATAPI_IN, // device to host, by byte count
	ATA_SFF_MODEL_DMA, // waiting for the BMDMA start bit
};

struct ata_sff_model_dev {
	// set up by the test
	bool present;
	bool atapi;
	bool cdb_intr; // ATAPI: interrupts when it wants the CDB (IDENTIFY word 0 follows)
	u16 id[256]; // IDENTIFY (PACKET) data; word 255 is recomputed on each IDENTIFY
	u8 *media; // store_bytes of the medium
	u64 store_bytes; // sectors past it read zeroes and drop their writes
	u64 sectors;
	unsigned sector_size; // 512 (ATA) or 2048 (ATAPI)
	u8 diag; // the error register after a reset or diagnostic (0x01: passed)
	unsigned fault;
	u8 fail_cmd, fail_error; // ATA_SFF_MODEL_F_FAIL_CMD
	u8 fail_status; // extra status bits with it (DF 0x20)
	unsigned short_bytes; // ATA_SFF_MODEL_F_SHORT_PIO
	unsigned extra_bytes; // ATA_SFF_MODEL_F_EXTRA_DATA
	u8 forced_status; // ATA_SFF_MODEL_F_STATUS
	bool old_inquiry; // ATAPI: INQUIRY data with version 0 and response format 1
	// state
	struct ata_sff_model_tf tf;
	u8 status, error;
	bool intrq;
	bool hung; // BSY_STUCK has struck
	unsigned busy_left; // status reads until the pending step
	int pending; // what happens when BSY drops (internal)
	enum ata_sff_model_phase phase;
	u8 cmd; // command in progress
	u64 lba; // next sector of the transfer
	unsigned left; // sectors (ATA) or bytes (ATAPI) still to move
	unsigned block; // bytes of the current PIO block / ATAPI chunk
	unsigned pos; // bytes of it moved
	unsigned moved; // bytes moved in this data phase
	bool dma_write; // direction of the command waiting for DMA
	u8 multi; // SET MULTIPLE count
	u8 xfer_mode; // last SET FEATURES transfer mode
	u8 cdb[16];
	u8 sense_key, asc; // ATAPI: the last check condition
	u8 *xfer; // ATA_SFF_MODEL_XFER_MAX bytes of staging
	unsigned xfer_len; // ATAPI: bytes of data for the host in xfer
	unsigned commands;
	bool media_owned;
};

struct ata_sff_model_cmd_rec {
	u8 dev, cmd, feature;
	u16 count;
	u64 lba;
};

struct ata_sff_model_region {
	u32 bus;
	u32 len;
	u8 *mem;
};

// ---- SATA link ----
// A channel behind a SATA PHY (off unless ata_sff_model_sata_phy is called):
// SStatus, SError and SControl by SCR number (0, 1, 2), for the port's
// scr_read/scr_write operations. The cable holds device 0 only.
//
// SControl DET 1 asserts COMRESET (the link drops), 4 takes the PHY
// offline (SStatus DET 4); writing DET 0 after either starts negotiation:
// the devices are reset as by SRST, DET reads 1 for `up_ms`, then
// alternates 3 and 0 every `flap_period_ms` for `flap_ms` (unless the
// speed is `stable_spd` or below), then stays 3 at the negotiated speed:
// the lower of `max_spd` and SControl's SPD limit (when non-zero) as
// written before the release. `max_spd` 0 is an empty
// cable (DET 0); `no_comm` a device that is seen but never talks (DET 1).
// While DET is not 3 the command block floats (reads 0xFF, writes are
// dropped). SControl IPM bits 8/9 forbid partial/slumber: a refused
// ata_sff_model_sata_pm request returns false, and a state forbidden later
// is left. SError is write-one-to-clear; every change of DET into or out
// of 3 sets PHYRdyChg (0x10000). `drop_writes` SControl writes are ignored
// (a PHY that does not take them). Times are in ticks of `jiffies`.
struct ata_sff_model_sata {
	bool enabled;
	unsigned max_spd;
	bool no_comm;
	unsigned up_ms, flap_ms, flap_period_ms;
	unsigned stable_spd; // no flapping at this speed or below (0: at every speed)
	unsigned drop_writes;
	// state
	u32 scontrol, serror;
	bool in_comreset, offline;
	unsigned long neg_start; // when negotiation began
	unsigned neg_spd; // speed of this negotiation
	unsigned ipm; // 1 active, 2 partial, 6 slumber
	unsigned last_det;
	unsigned comresets;
	unsigned scontrol_writes;
	u32 scontrol_log[16]; // the last SControl values written
};

struct ata_sff_model {
	// the addresses handed to the driver (their contents are not used)
	u8 cmd_win[8];
	u8 ctl_win[4];
	u8 bm_win[16]; // this channel's engine block, then a silent second one (BAR 4 is 16 bytes)
	struct ata_sff_model_dev dev[2];
	unsigned sel; // selected device
	u8 ctl; // last device-control value
	bool in_srst;
	unsigned bsy_reads; // status reads a device stays busy after a step
	// BMDMA
	u8 bm_cmd, bm_status;
	u32 bm_prd;
	bool simplex; // BMDMA status bit 0x80
	struct ata_sff_model_region regions[ATA_SFF_MODEL_REGIONS];
	// The memory at bus address `bus` for `len` bytes, or null; tried
	// before the regions.
	u8 *(*dma_ptr)(struct ata_sff_model *m, u32 bus, u32 len);
	// Called when the interrupt line goes up (inside a register access:
	// it may not take the host lock).
	void (*on_irq)(struct ata_sff_model *m);
	void *priv;
	// what happened
	struct ata_sff_model_cmd_rec log[ATA_SFF_MODEL_LOG];
	unsigned nlog; // commands logged (the log keeps the last ones)
	unsigned irqs; // times the line went up
	unsigned srsts;
	unsigned dma_runs;
	unsigned prd_entries; // entries walked by the last DMA
	unsigned prd_cross_64k; // entries that crossed a 64 KB boundary
	unsigned prd_bytes[256]; // byte count of each entry of the last DMA
	struct ata_sff_model_sata sata;
};

extern "C" {

// A channel with no device (a floating bus: every register reads 0xFF).
struct ata_sff_model *ata_sff_model_create(void);
void ata_sff_model_destroy(struct ata_sff_model *m);
// Device `devno` becomes an ATA disk of `sectors` 512-byte sectors (LBA48
// when it needs it) backed by a zeroed store the model owns, or an ATAPI
// CD drive with `blocks` 2048-byte blocks. The IDENTIFY data is filled
// (PIO 4, MWDMA 2, UDMA 5, multiple 16) and may be edited after. 0 or
// -ENOMEM.
int ata_sff_model_disk(struct ata_sff_model *m, unsigned devno, u64 sectors);
int ata_sff_model_cdrom(struct ata_sff_model *m, unsigned devno, u64 blocks);
// Uses the caller's store of sectors * sector size bytes instead (not freed by the model).
void ata_sff_model_set_media(struct ata_sff_model *m, unsigned devno, u8 *media, u64 sectors);
void ata_sff_model_remove(struct ata_sff_model *m, unsigned devno);
// The IDENTIFY strings (space padded, byte-swapped as devices give them).
void ata_sff_model_id_string(u16 *id, unsigned word, unsigned words, const char *s);

void *ata_sff_model_cmd_base(struct ata_sff_model *m);
void *ata_sff_model_ctl_addr(struct ata_sff_model *m);
void *ata_sff_model_bmdma_base(struct ata_sff_model *m);
// The model whose window holds addr, with the register number, or null.
struct ata_sff_model *ata_sff_model_find(const volatile void *addr, unsigned *reg);

u32 ata_sff_model_read(struct ata_sff_model *m, unsigned reg);
void ata_sff_model_write(struct ata_sff_model *m, unsigned reg, u32 val);
// `count` data-register accesses of `width` bytes (2 or 4), bytes in bus order.
void ata_sff_model_data_in(struct ata_sff_model *m, void *buf, unsigned count, unsigned width);
void ata_sff_model_data_out(struct ata_sff_model *m, const void *buf, unsigned count, unsigned width);

// Bus address `bus` (low 32 bits) is `len` bytes at mem. 0 or -ENOSPC.
int ata_sff_model_dma_region(struct ata_sff_model *m, u64 bus, void *mem, u32 len);
// The interrupt line as the controller sees it.
bool ata_sff_model_irq(const struct ata_sff_model *m);
// Times command `cmd` reached device `devno` (among the last ATA_SFF_MODEL_LOG).
unsigned ata_sff_model_count(const struct ata_sff_model *m, unsigned devno, u8 cmd);

// ---- SATA link (see struct ata_sff_model_sata) ----
// Puts a SATA PHY in front of the channel with a cable that negotiates up
// to `max_spd` (0: empty); negotiation starts now, with the timing fields
// as they are (set them first, or call ata_sff_model_sata_cable after).
void ata_sff_model_sata_phy(struct ata_sff_model *m, unsigned max_spd);
// Plugs (max_spd > 0) or unplugs the cable's device: negotiation starts
// again now, as after a COMRESET.
void ata_sff_model_sata_cable(struct ata_sff_model *m, unsigned max_spd);
// SCR `reg` (0 SStatus, 1 SError, 2 SControl): 0, or -EINVAL for another
// register or a channel without the PHY.
int ata_sff_model_scr_read(struct ata_sff_model *m, unsigned reg, u32 *val);
int ata_sff_model_scr_write(struct ata_sff_model *m, unsigned reg, u32 val);
// A power state request from the link's far end (2 partial, 6 slumber,
// 1 active): false when the link is down or SControl forbids it.
bool ata_sff_model_sata_pm(struct ata_sff_model *m, unsigned ipm);
// Whether the link is up now (SStatus DET 3); always true without the PHY.
bool ata_sff_model_sata_up(struct ata_sff_model *m);

}

// scsi_sim.h: a scripted SCSI target behind a host driver of our own, for
// the mid-layer's host tests and the test image.
//
// A sim is one host with up to SCSI_SIM_MAX_LUS logical units, each backed
// by RAM. Its queuecommand answers INQUIRY (standard data and the VPD pages
// 0x00, 0x80, 0xb0, 0xb1), REPORT LUNS, READ CAPACITY(10/16), READ and
// WRITE (6/10/16), MODE SENSE (6/10), REQUEST SENSE, TEST UNIT READY, START
// STOP UNIT, PREVENT ALLOW MEDIUM REMOVAL and SYNCHRONIZE CACHE (10/16);
// anything else is ILLEGAL REQUEST, invalid command operation code.
//
// Completion: by default a command completes inside queuecommand (the done
// callback runs before queuecommand returns). With `deferred` set, commands
// wait on a list until scsi_sim_complete (in arrival order). A command hit
// by a SCSI_SIM_TIMEOUT fault is held and never completed: only eh_abort
// or one of the resets drops it.
//
// The file is kernel code (no standard library): the test image links it
// too, as its host driver "scsi_sim".
//
// Typical host-test use:
//	scsi_sim *sim = scsi_sim_create(2, 1);          // ids 0-1, LUN 0 each
//	scsi_sim_lu *lu = scsi_sim_lu_add(sim, 0, 0, 0, 512, 2048);  // 1 MB disk
//	struct scsi_host *shost = scsi_sim_host_add(sim, nullptr);  // alloc + add
//	... scsi_scan_host(shost), or scsi_add_device(shost, 0, 0, 0) ...
//	scsi_sim_fault f = {.opcode = 0x28, .kind = SCSI_SIM_CHECK, .key = 3, .asc = 0x11};
//	scsi_sim_inject(lu, &f);                        // the next READ(10): medium error
//	EXPECT_EQ(scsi_sim_count(sim, 0x28), 1u);
//	scsi_sim_destroy(sim);                          // removes the host, frees
#pragma once
#ifndef ORVANE_TARGET
#include "kheaders_prep.h"
#endif
#include <orvane/types.h>
#include <orvane/spinlock.h>
#include <orvane/list.h>

struct scsi_host;
struct scsi_host_methods;
struct scsi_cmd;
struct device;

#define SCSI_SIM_MAX_LUS 16
#define SCSI_SIM_MAX_FAULTS 8
#define SCSI_SIM_MAX_REPORT 64
#define SCSI_SIM_CDB_LOG 64
#define SCSI_SIM_SENSE_MAX 96

// What a fault does to the commands it matches.
enum scsi_sim_fault_kind {
	SCSI_SIM_CHECK = 1, // CHECK CONDITION with the fault's key/ASC/ASCQ (or raw sense)
	SCSI_SIM_STATUS, // complete with `status` (0x08 BUSY, 0x28 TASK SET FULL, 0x18 ...), no data
	SCSI_SIM_HOST_ERROR, // complete with host byte `host_byte` (HOST_NO_CONNECT, HOST_ERROR, ...)
	SCSI_SIM_TIMEOUT, // held, never completed
	SCSI_SIM_REQUEUE, // queuecommand returns `requeue` (a requeue reason) without taking it
	SCSI_SIM_RESIDUE, // executes normally, then reports `residual` as the residue
	SCSI_SIM_SHORT, // executes, but moves at most `length` bytes; the rest is residue
	SCSI_SIM_UNPLUG, // the logical unit goes away; the command fails as for a missing unit
};

// A fault armed on one logical unit. Matching commands: byte 0 equal to
// `opcode` (0 with any_opcode set: every command). The first `skip`
// matches pass; then the fault acts `times` times (0: forever).
struct scsi_sim_fault {
	u8 opcode;
	bool any_opcode;
	enum scsi_sim_fault_kind kind;
	u8 key, asc, ascq; // SCSI_SIM_CHECK
	bool descriptor; // SCSI_SIM_CHECK: descriptor-format sense instead of fixed
	u8 sense[SCSI_SIM_SENSE_MAX]; // SCSI_SIM_CHECK with sense_len: these bytes as they are
	unsigned sense_len;
	u8 status; // SCSI_SIM_STATUS
	u8 host_byte; // SCSI_SIM_HOST_ERROR
	int requeue; // SCSI_SIM_REQUEUE
	int residual; // SCSI_SIM_RESIDUE (may be larger than the transfer, on purpose)
	unsigned length; // SCSI_SIM_SHORT
	unsigned skip;
	unsigned times;
	unsigned fired; // out: how often it acted
};

// One logical unit. Fields may be changed by a test at any time the host
// is idle; the backing store follows sector_size and blocks only through
// scsi_sim_lu_resize.
struct scsi_sim_lu {
	struct scsi_sim *sim;
	bool in_use;
	bool present; // false: unplugged (commands fail as for a missing unit)
	unsigned channel, id, lun;
	u8 inquiry[96]; // standard INQUIRY data
	unsigned inquiry_len; // bytes of it the unit returns (a short answer is allowed)
	u32 sector_size; // any value, also 0 or not a power of two
	u64 blocks; // capacity in sectors (0 allowed; far beyond the store allowed)
	u8 *store; // the backing store, min(blocks * sector_size, SCSI_SIM_STORE_MAX) bytes
	u64 store_bytes;
	u8 rc16_tail[4]; // READ CAPACITY(16) bytes 12-15 (protection, exponent, thin, alignment)
	bool no_rc16; // READ CAPACITY(16) is an invalid command
	bool write_protect; // mode header WP bit; writes fail DATA PROTECT
	bool write_cache; // caching page WCE
	bool read_cache_off; // caching page RCD
	bool dpofua; // mode header DPOFUA bit
	bool medium_absent; // TEST UNIT READY and media commands: NOT READY, 0x3a
	bool stopped; // NOT READY 0x04/0x02 until START STOP UNIT starts it
	bool desc_sense; // its own check conditions use descriptor format
	bool locked; // PREVENT ALLOW MEDIUM REMOVAL state
	bool ua_pending; // the next command (but INQUIRY, REPORT LUNS, REQUEST SENSE) gets a unit attention
	u8 ua_asc, ua_ascq;
	u8 last_sense[SCSI_SIM_SENSE_MAX]; // what REQUEST SENSE returns next
	unsigned last_sense_len;
	// REPORT LUNS answered by this unit (normally LUN 0): with report_set,
	// these entries; else one entry per present unit of the target.
	bool report_set;
	u64 report[SCSI_SIM_MAX_REPORT]; // LUN numbers (single-level addressing)
	unsigned report_count;
	u32 report_claim; // non-zero: the list length the header claims, however wrong
	struct scsi_sim_fault faults[SCSI_SIM_MAX_FAULTS];
	unsigned nfaults;
	const struct scsi_sim_kind *kind; // null: a disk
	void *kind_data; // the kind's own state, freed by its release
	unsigned commands; // commands it received
	unsigned resets; // device resets aimed at it
};

// The largest backing store per unit; sectors past it read zeroes and
// drop their writes, so absurd capacities can be answered.
#define SCSI_SIM_STORE_MAX (16u << 20)

struct scsi_sim_entry;
struct scsi_sim_reply;

// A unit that is not a plain disk (a tape, a CD-ROM drive) brings its own
// answers: `execute` sees every command after the unit-attention and medium
// checks and before the disk's table, and returns true when it answered.
// It runs under the sim's lock, in the queuecommand's context.
struct scsi_sim_kind {
	const char *name;
	u8 type; // peripheral device type of its INQUIRY data
	bool removable; // the RMB bit
	// Sets up a new unit: geometry, INQUIRY strings, `kind_data`. 0 or -errno.
	int (*setup)(struct scsi_sim_lu *lu);
	void (*release)(struct scsi_sim_lu *lu);
	bool (*execute)(struct scsi_sim_lu *lu, struct scsi_cmd *cmd, struct scsi_sim_reply *r);
};

// What one command came to, before it is written into the command.
struct scsi_sim_reply {
	u8 status;
	u8 host_byte;
	u8 sense[SCSI_SIM_SENSE_MAX];
	unsigned sense_len;
	unsigned moved; // bytes moved to or from the data buffer
	bool residual_set;
	int residual;
};

struct scsi_sim {
	spinlock_t lock; // guards the units, the lists and the counters
	struct scsi_host *host;
	unsigned max_id, max_lun; // the host's target_id_limit and lun_limit
	// Host limits given to the host at scsi_sim_host_add (0: the template's).
	int can_queue;
	short cmd_per_lun;
	u16 max_sectors, sg_tablesize;
	int queue_depth; // non-zero: lun_configure gives units that queue commands a tag map of this depth
	bool deferred;
	struct scsi_sim_lu lus[SCSI_SIM_MAX_LUS];
	struct list_head pending; // deferred commands
	struct list_head held; // timed-out commands
	unsigned by_opcode[256]; // commands seen, by opcode
	u8 cdb_log[SCSI_SIM_CDB_LOG][16]; // the last commands' bytes, a ring
	unsigned cdb_logged; // commands logged so far (the ring holds the last 64)
	unsigned queued; // queuecommand calls
	unsigned aborts, device_resets, target_resets, bus_resets, host_resets;
	int abort_answer, device_reset_answer, target_reset_answer, bus_reset_answer, host_reset_answer; // 0: success
	unsigned configured, destroyed; // lun_configure / lun_destroy calls
	// Block-layer tags of the commands queuecommand saw (-1: untagged).
	int last_tag; // of the last command taken
	int requeued_tag; // of the last command a SCSI_SIM_REQUEUE fault sent back
	unsigned tagged, untagged, requeued; // commands taken with and without a tag; sent back
};

extern "C" {

// The host template of every sim ("scsi_sim"); a host's private area
// holds its sim's address.
extern struct scsi_host_methods scsi_sim_template;

// A sim for ids [0, max_id) and LUNs [0, max_lun), without units or host.
struct scsi_sim *scsi_sim_create(unsigned max_id, unsigned max_lun);
// Adds a disk unit with standard INQUIRY data ("ORVANE  ", "SIMDISK         ",
// "0001", SPC-3, type 0) and a zeroed store; null when full or out of memory.
struct scsi_sim_lu *scsi_sim_lu_add(struct scsi_sim *sim, unsigned channel, unsigned id, unsigned lun,
				    u32 sector_size, u64 blocks);
// Adds a unit of another kind: a disk's defaults (sector size 512, no
// blocks), INQUIRY type and RMB from the kind, then the kind's setup.
struct scsi_sim_lu *scsi_sim_lu_add_kind(struct scsi_sim *sim, unsigned channel, unsigned id, unsigned lun,
					 const struct scsi_sim_kind *kind);
struct scsi_sim_lu *scsi_sim_lu_find(struct scsi_sim *sim, unsigned channel, unsigned id, unsigned lun);
// New geometry; the store is reallocated (zeroed). 0 or -ENOMEM.
int scsi_sim_lu_resize(struct scsi_sim_lu *lu, u32 sector_size, u64 blocks);
// Sets the INQUIRY answer: `len` bytes of `data` (at most 96).
void scsi_sim_lu_set_inquiry(struct scsi_sim_lu *lu, const u8 *data, unsigned len);
// Sets the REPORT LUNS answer; claim 0 keeps the header's length honest.
void scsi_sim_lu_set_report(struct scsi_sim_lu *lu, const u64 *luns, unsigned count, u32 claim);
// The unit disappears (present = false) or comes back.
void scsi_sim_unplug(struct scsi_sim_lu *lu);
void scsi_sim_replug(struct scsi_sim_lu *lu);
// Hot removal: the unit disappears and its device is taken off the host
// (scsi_remove_device); -ENODEV when the host has no device for it.
int scsi_sim_remove(struct scsi_sim_lu *lu);
// Arms a fault (copied); -ENOSPC when the unit has SCSI_SIM_MAX_FAULTS.
int scsi_sim_inject(struct scsi_sim_lu *lu, const struct scsi_sim_fault *fault);
void scsi_sim_clear_faults(struct scsi_sim_lu *lu);
// Queues a unit attention for the unit's next command.
void scsi_sim_unit_attention(struct scsi_sim_lu *lu, u8 asc, u8 ascq);

// scsi_host_alloc + scsi_add_host_with_dma with the sim's limits; no scan.
struct scsi_host *scsi_sim_host_add(struct scsi_sim *sim, struct device *parent);
// Removes the host (scsi_remove_host, scsi_host_put); held and pending
// commands are dropped first without completion.
void scsi_sim_host_remove(struct scsi_sim *sim);
void scsi_sim_destroy(struct scsi_sim *sim);
// The sim behind a host of its template.
struct scsi_sim *scsi_sim_of(struct scsi_host *shost);

// Completes up to `max` deferred commands (0: all); returns how many.
unsigned scsi_sim_complete(struct scsi_sim *sim, unsigned max);
unsigned scsi_sim_pending(struct scsi_sim *sim);
unsigned scsi_sim_held(struct scsi_sim *sim);
// Commands seen with this opcode.
unsigned scsi_sim_count(struct scsi_sim *sim, u8 opcode);
// The bytes of the n-th last command (0: the last), or null.
const u8 *scsi_sim_last_cdb(struct scsi_sim *sim, unsigned n);
void scsi_sim_reset_counts(struct scsi_sim *sim);

// For a kind's execute: a CHECK CONDITION in the unit's sense format
// (lu may be null); the data-in copy, cut to `alloc` and to the buffer;
// the data-out copy of at most `len` bytes into `buf` (bytes copied). Both
// count the bytes moved in the reply.
void scsi_sim_check(struct scsi_sim_lu *lu, struct scsi_sim_reply *r, u8 key, u8 asc, u8 ascq);
void scsi_sim_data_in(struct scsi_cmd *cmd, struct scsi_sim_reply *r, const void *buf, unsigned len, unsigned alloc);
unsigned scsi_sim_data_out(struct scsi_cmd *cmd, struct scsi_sim_reply *r, void *buf, unsigned len);

// Fixed-format sense bytes (18) for a key/ASC/ASCQ, as the sim sends them.
unsigned scsi_sim_build_sense(u8 *buf, bool descriptor, u8 key, u8 asc, u8 ascq);

// The CD-ROM drive kind (scsi_sim_cdrom.h).
extern const struct scsi_sim_kind scsi_sim_cdrom_kind;

}

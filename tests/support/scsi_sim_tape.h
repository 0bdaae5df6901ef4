// scsi_sim_tape.h: the sim's tape drive (kind scsi_sim_tape_kind).
//
// A tape is a sequence of objects per partition: data blocks, filemarks
// and setmarks. The position is an object index (the logical block
// address READ POSITION and LOCATE speak), 0 at the beginning of the
// partition and `nobjs` at end of data. Writing (data or marks) and
// erasing cut the partition at the position first, as tape does.
//
// The drive answers INQUIRY (type 1, removable), READ BLOCK LIMITS, MODE
// SENSE/SELECT (block descriptor: density, block size, buffered mode,
// write protect; pages 0x0f data compression and 0x11 medium partition),
// READ(6)/WRITE(6) in fixed and variable blocks, WRITE FILEMARKS (and
// setmarks), SPACE (blocks, filemarks, end of data, setmarks), REWIND,
// LOAD/UNLOAD, READ POSITION, LOCATE(10), ERASE, TEST UNIT READY and
// PREVENT ALLOW MEDIUM REMOVAL. Sense is fixed format (descriptor format
// with the unit's desc_sense, with the stream-commands descriptor), with
// the filemark, end-of-medium and incorrect-length bits and the residue
// in the information field, as SSC drives report them:
//   read or space forward into a filemark   NO SENSE, FM, 00/01 (past the mark)
//   space backward into a filemark          NO SENSE, FM, 00/01 (before the mark)
//   end of data                             BLANK CHECK, 00/05
//   beginning of partition (backward)       NO SENSE, EOM, 00/04
//   variable block of another length        NO SENSE, ILI (none with SILI on a short block)
//   write within early warning              NO SENSE, EOM, 00/02, residue 0
//   write past the end                      VOLUME OVERFLOW, EOM, 00/02
//   write on a protected medium             DATA PROTECT, 27/00
// An unloaded tape (lu->medium_absent) answers NOT READY, 3a/00.
#pragma once
#include "scsi_sim.h"

#define SCSI_SIM_TAPE_PARTS 4
// Default geometry of a new unit: 4 MB, early warning 64 KB before the end.
#define SCSI_SIM_TAPE_CAPACITY (4u << 20)
#define SCSI_SIM_TAPE_EARLY (64u << 10)

enum scsi_sim_tape_obj {
	SCSI_SIM_TAPE_DATA = 0,
	SCSI_SIM_TAPE_FILEMARK,
	SCSI_SIM_TAPE_SETMARK,
};

struct scsi_sim_tape_rec {
	u32 off; // data offset within the partition (marks: where they stand)
	u32 len;
	u8 type; // enum scsi_sim_tape_obj
};

struct scsi_sim_tape_part {
	u64 base, size, used; // bytes of the shared store
	struct scsi_sim_tape_rec *objs; // a slice of the shared object table
	unsigned max_objs, nobjs;
	unsigned pos;
};

struct scsi_sim_tape {
	u8 *store;
	u64 capacity, early_warning;
	struct scsi_sim_tape_rec *objs;
	unsigned max_objs;
	struct scsi_sim_tape_part parts[SCSI_SIM_TAPE_PARTS];
	unsigned nparts, part;
	unsigned max_add_parts; // page 0x11 byte 2 (0: no partitions)
	u32 min_block, max_block; // READ BLOCK LIMITS
	u32 block_size; // 0: variable
	u8 density;
	u8 buffer_mode;
	bool compression_capable, compression_on;
	u32 compression_algo;
	u8 load_code; // byte 3 of the last LOAD (medium identifier)
};

extern "C" {

struct scsi_sim_tape *scsi_sim_tape_of(struct scsi_sim_lu *lu);
// A new blank tape of `capacity` bytes (one partition), loaded at the
// beginning; the drive's settings stay. 0 or -ENOMEM / -EINVAL.
int scsi_sim_tape_format(struct scsi_sim_lu *lu, u64 capacity, u64 early_warning);
// Appends an object at the end of a partition's data, for fixtures; the
// position does not move. 0, -ENOSPC or -EINVAL.
int scsi_sim_tape_append(struct scsi_sim_lu *lu, unsigned part, enum scsi_sim_tape_obj type, const void *data,
			 u32 len);
// The tape is taken out / put in (a unit attention 28/00 follows).
void scsi_sim_tape_eject(struct scsi_sim_lu *lu);
void scsi_sim_tape_insert(struct scsi_sim_lu *lu);

}

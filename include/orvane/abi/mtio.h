// include/orvane/abi/mtio.h: the tape nodes' control requests, their
// records, operation codes, status bits and option bits.
#pragma once
#include <orvane/abi/types.h>

// The character major of the tape nodes.
#define SCSI_TAPE_MAJOR 9

// The operation request: one tape operation `count` times.
struct mtop {
	abi_s16 op; // an MTOP_ code (or MTSETDRVBUFFER)
	abi_u8 pad[2];
	abi_s32 count;
};
ABI_ASSERT(sizeof(struct mtop) == 8);
ABI_ASSERT(__builtin_offsetof(struct mtop, count) == 4);

// The status request's answer.
struct mtget {
	abi_s32 drive_type; // MTTYPE_
	abi_s32 residual; // the current partition
	abi_s32 dens_blk; // density << 24 | block size
	abi_s32 status; // MTSTAT_ bits
	abi_s32 error_reg; // recovered errors since the last status request
	abi_s32 file_number; // -1 unknown
	abi_s32 block_number; // -1 unknown
};
ABI_ASSERT(sizeof(struct mtget) == 28);
ABI_ASSERT(__builtin_offsetof(struct mtget, block_number) == 24);

// The position request's answer: the drive's block address.
struct mtpos {
	abi_u32 block;
};
ABI_ASSERT(sizeof(struct mtpos) == 4);

// Control requests ('m', sizes of the records above).
#define MTREQ_OP 0x80086d01u
#define MTREQ_GET 0x401c6d02u
#define MTREQ_POS 0x40046d03u

// Drive types in mtget.drive_type.
#define MTTYPE_SCSI_2 0x71 // SCSI level 2 or below
#define MTTYPE_SCSI_3 0x72

// Density and block size in mtget.dens_blk.
#define MT_DENSITY_SHIFT 24
#define MT_BLKSIZE_MASK 0xffffff

// Operation codes (mtop.op).
#define MTOP_FSF 1 // space forward over filemarks
#define MTOP_BSF 2 // space backward over filemarks
#define MTOP_FSR 3 // space forward over blocks
#define MTOP_BSR 4 // space backward over blocks
#define MTOP_WEOF 5 // write filemarks
#define MTOP_REW 6 // rewind
#define MTOP_OFFL 7 // rewind and unload
#define MTOP_NOP 8
#define MTOP_RETEN 9 // retension
#define MTOP_BSFM 10 // backward over filemarks, then forward over one
#define MTOP_FSFM 11 // forward over filemarks, then backward over one
#define MTOP_EOM 12 // space to end of data
#define MTOP_ERASE 13
#define MTOP_SETBLK 20 // block size (0: variable blocks)
#define MTOP_SETDENSITY 21
#define MTOP_SEEK 22 // locate a block
#define MTSETDRVBUFFER 24 // drive buffering, or an option code in bits 31-28
#define MTOP_FSS 25 // space forward over setmarks
#define MTOP_BSS 26 // space backward over setmarks
#define MTOP_WSM 27 // write setmarks
#define MTOP_LOCK 28 // lock the door
#define MTOP_UNLOCK 29
#define MTOP_LOAD 30
#define MTOP_UNLOAD 31
#define MTOP_COMPRESSION 32 // count bit 0: on
#define MTOP_SETPART 33 // select a partition (switched to at the next access)
#define MTOP_MKPART 34 // make partitions: count megabytes for partition 1

// Status bits (mtget.status).
#define MTSTAT_EOF 0x80000000u
#define MTSTAT_BOT 0x40000000u
#define MTSTAT_EOT 0x20000000u
#define MTSTAT_SM 0x10000000u
#define MTSTAT_EOD 0x08000000u
#define MTSTAT_WR_PROT 0x04000000u
#define MTSTAT_ONLINE 0x01000000u
#define MTSTAT_D_6250 0x00800000u
#define MTSTAT_D_1600 0x00400000u
#define MTSTAT_D_800 0x00200000u
#define MTSTAT_DR_OPEN 0x00040000u
#define MTSTAT_IM_REP_EN 0x00010000u
#define MTSTAT_CLN 0x00008000u

// Option codes of the MTSETDRVBUFFER count, bits 31-28 (0: drive buffering).
#define MTOPT_CODE_MASK 0xf0000000u
#define MTOPT_BOOLEANS 0x10000000u
#define MTOPT_WRITE_THRESHOLD 0x20000000u
#define MTOPT_SETBOOLEANS 0x30000000u
#define MTOPT_CLEARBOOLEANS 0x40000000u
#define MTOPT_DEF_BLKSIZE 0x50000000u
#define MTOPT_DEF_OPTIONS 0x60000000u
#define MTOPT_TIMEOUTS 0x70000000u
#define MTOPT_SET_CLN 0x80000000u

// MTOPT_DEF_OPTIONS: the selector in bits 27-20, the value below it.
#define MTOPT_DEF_SELECT_MASK 0x0ff00000u
#define MTOPT_DEF_DENSITY 0x00100000u
#define MTOPT_DEF_COMPRESSION 0x00200000u
#define MTOPT_DEF_DRVBUFFER 0x00300000u
#define MTOPT_DEF_NONE 0xfffff // the value that clears the default
// MTOPT_TIMEOUTS: bit 20 set gives the long time-out.
#define MTOPT_TIMEOUT_LONG 0x00100000u

// Option bits (with MTOPT_BOOLEANS, MTOPT_SETBOOLEANS, MTOPT_CLEARBOOLEANS).
#define MTOPT_BUFFER_WRITES 0x1
#define MTOPT_ASYNC_WRITES 0x2
#define MTOPT_READ_AHEAD 0x4
#define MTOPT_DEBUGGING 0x8 // accepted and ignored
#define MTOPT_TWO_FM 0x10
#define MTOPT_FAST_MTEOM 0x20
#define MTOPT_AUTO_LOCK 0x40
#define MTOPT_DEF_WRITES 0x80
#define MTOPT_CAN_BSR 0x100
#define MTOPT_NO_BLKLIMS 0x200
#define MTOPT_CAN_PARTITIONS 0x400
#define MTOPT_SCSI2LOGICAL 0x800
#define MTOPT_SYSV 0x1000
#define MTOPT_NOWAIT 0x2000
#define MTOPT_SILI 0x4000

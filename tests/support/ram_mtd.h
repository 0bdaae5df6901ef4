// ram_mtd.h: a NOR-flash-like MTD device in host memory, for the tests of
// the MTD core, the character and block devices and the filesystems on top.
//
//   ram_mtd *r = ram_mtd_new("flash", 0x100000, 0x10000); // size, erase size
//   add_mtd_device(&r->mtd);          // after ram_mtd_core_boot()
//   ... r->data[] is the medium; r->nr_writes etc. count the calls ...
//   del_mtd_device(&r->mtd); ram_mtd_free(r);
//
// Semantics, as a NOR chip behaves through its driver:
// - a new device reads all 0xFF (erased);
// - write programs bytes by AND: it only clears bits, an erase is the one
//   way back to 1; to and len must be multiples of the write size;
// - erase takes whole blocks (of the erase region holding each block when
//   mtd.eraseregions is set up by the test), sets them to 0xFF, sets the
//   request's state to ERASE_STATE_DONE and completes it through
//   mtd_erase_callback before returning 0;
// - requests past the end or misaligned are -EINVAL and touch nothing.
//
// Injected failures: each of read_fault, write_fault, erase_fault names a
// byte offset (RAM_MTD_NO_FAULT: none) and an error; a request whose range
// holds that offset fails there:
// - read: the bytes are delivered, then the error is returned; -EUCLEAN
//   and -EBADMSG also bump ecc_stats.corrected / failed, as a chip's ECC does;
// - write: the bytes before the offset are programmed (a cut write), retlen
//   says how many, then the error;
// - erase: the blocks before the failing one are erased, the failing block
//   is left as it was, state ERASE_STATE_FAILED and fail_addr = the failing
//   block's start (or MTD_FAIL_ADDR_UNKNOWN when erase_fail_addr_unknown).
//   By default the erase returns the error without calling the callback;
//   with erase_fail_async it returns 0 and reports the failure through
//   mtd_erase_callback, as a chip that fails after accepting the erase.
// A fault stays until the test clears it (fault.at = RAM_MTD_NO_FAULT).
#pragma once
#include "kheaders_prep.h"
#include <orvane/mtd/mtd.h>
#include <orvane/backing-dev.h>
#include "model_boot.h"

#define RAM_MTD_NO_FAULT (~0ULL)

struct ram_mtd_fault {
	u64 at = RAM_MTD_NO_FAULT;
	int err = -EIO;
};

struct ram_mtd {
	struct mtd_device mtd; // type MTD_NORFLASH, flags MTD_CAP_NORFLASH
	u8 *data;              // the medium, mtd.size bytes
	struct ram_mtd_fault read_fault, write_fault, erase_fault;
	bool erase_fail_addr_unknown = false;
	bool erase_fail_async = false;
	// Calls of each operation (refused ones included) and blocks erased.
	unsigned nr_reads = 0, nr_writes = 0, nr_erases = 0, nr_erased_blocks = 0;
};

// A new device named name (kept by pointer); writesize 1 unless given.
ram_mtd *ram_mtd_new(const char *name, u64 size, u32 erasesize, u32 writesize = 1);
// Frees it; it must not be registered any more.
void ram_mtd_free(ram_mtd *r);

static inline ram_mtd *to_ram_mtd(struct mtd_device *mtd)
{
	return container_of(mtd, struct ram_mtd, mtd);
}

// The VFS, the driver model, the "bdi" class and the MTD core, booted once
// per program: add_mtd_device needs the class "mtd". Programs link the
// bundle "mtd" of cmake/host.cmake (ram_mtd itself and the core's
// neighbours), with fs_namei/fixture.cpp among their sources when they
// call this.
inline void ram_mtd_core_boot()
{
	static bool booted;
	if (booted)
		return;
	booted = true;
	model_test_boot();
	if (!bdi_class)
		EXPECT_EQ(bdi_class_init(), 0);
	EXPECT_EQ(init_mtd(), 0);
}

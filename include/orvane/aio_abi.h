// include/orvane/aio_abi.h: the records of the asynchronous-I/O calls as
// user space lays them out.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/syscalls.h>

#define IOCB_CMD_PREAD 0
#define IOCB_CMD_PWRITE 1
#define IOCB_CMD_FSYNC 2
#define IOCB_CMD_FDSYNC 3
#define IOCB_CMD_PREADV 7
#define IOCB_CMD_PWRITEV 8

#define IOCB_FLAG_RESFD 1u // signal an eventfd at completion

extern "C" {
// The control block, 64 bytes, read once at submission.
struct iocb {
	u64 aio_data;
	u32 aio_reserved1;
	u32 aio_key; // written by the kernel
	u16 aio_lio_opcode;
	s16 aio_reqprio;
	u32 aio_fildes;
	u64 aio_buf;
	u64 aio_nbytes;
	s64 aio_offset;
	u64 aio_reserved2;
	u32 aio_flags;
	u32 aio_resfd;
};

// A completion event, 32 bytes.
struct io_event {
	u64 data;
	u64 obj; // the control block's user address
	s64 res;
	s64 res2;
};

struct timespec;
}

static_assert(sizeof(struct iocb) == 64 && __builtin_offsetof(struct iocb, aio_key) == 12 &&
		      __builtin_offsetof(struct iocb, aio_buf) == 24 && __builtin_offsetof(struct iocb, aio_resfd) == 60,
	      "the user's control block");
static_assert(sizeof(struct io_event) == 32, "the user's event record");

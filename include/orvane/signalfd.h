// include/orvane/signalfd.h: a file from which a task reads its own
// pending signals, chosen by a mask.
#pragma once
#include <orvane/types.h>
#include <orvane/io_buf.h>
#include <orvane/sched.h>
#include <orvane/syscalls.h>

#define SFD_CLOEXEC 0x80000
#define SFD_NONBLOCK 0x800

extern "C" {
struct siginfo;

// The complement of the signals asked for, so that the dequeue, which
// skips blocked signals, takes exactly those.
struct signalfd_state {
	struct sigset_words sigmask;
};

// The user record of one signal, 128 bytes.
struct signalfd_siginfo {
	u32 ssi_signo;
	s32 ssi_errno;
	s32 ssi_code;
	u32 ssi_pid;
	u32 ssi_uid;
	s32 ssi_fd;
	u32 ssi_tid;
	u32 ssi_band;
	u32 ssi_overrun;
	u32 ssi_trapno;
	s32 ssi_status;
	s32 ssi_int;
	u64 ssi_ptr;
	u64 ssi_utime;
	u64 ssi_stime;
	u64 ssi_addr;
	u8 __pad[48];
};
static_assert(sizeof(struct signalfd_siginfo) == 128);
static_assert(__builtin_offsetof(struct signalfd_siginfo, ssi_ptr) == 48);
static_assert(__builtin_offsetof(struct signalfd_siginfo, ssi_addr) == 72);

// Writes the reader's record of info; 0 or -EFAULT.
int signalfd_copyinfo(io_buf uinfo, const struct siginfo *info);

}

// include/orvane/eventfd.h: a 64-bit event counter as a readable, writable
// and pollable file, which kernel code can add to as well.
#pragma once
#include <orvane/types.h>
#include <orvane/kref.h>
#include <orvane/wait.h>
#include <orvane/syscalls.h>

#define EFD_SEMAPHORE 1
#define EFD_CLOEXEC 0x80000
#define EFD_NONBLOCK 0x800

extern "C" {
struct file;

struct eventfd_ctx {
	struct kref kref;          // the file's plus one per kernel user
	struct waitqueue_head wqh; // its lock guards count
	u64 count;
	u32 flags;
};

// Adds n (lowered so the counter stops at all ones); the amount added, or
// -EINVAL for a negative n. Safe in interrupt context.
int eventfd_signal(struct eventfd_ctx *ctx, int n);
struct file *eventfd_fget(int fd);
struct eventfd_ctx *eventfd_ctx_get(struct eventfd_ctx *ctx);
void eventfd_ctx_put(struct eventfd_ctx *ctx);
struct eventfd_ctx *eventfd_ctx_fileget(struct file *file);
struct eventfd_ctx *eventfd_ctx_fdget(int fd);

}

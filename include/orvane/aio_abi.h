// include/orvane/aio_abi.h: the records of the asynchronous-I/O calls as
// user space lays them out.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

#include <orvane/abi/aio.h>

extern "C" {

struct timespec;
long io_setup_syscall(unsigned int nr_events, u32 __user *ctxp);
long io_destroy_syscall(u32 ctx_id);
long io_getevents_syscall(u32 ctx_id, long min_nr, long nr, struct io_event __user *events,
			  const struct timespec __user *timeout);
long io_submit_syscall(u32 ctx_id, long nr, struct iocb __user *__user *iocbpp);
long io_cancel_syscall(u32 ctx_id, struct iocb __user *iocb, struct io_event __user *result);
}


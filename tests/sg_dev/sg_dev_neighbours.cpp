// Neighbours of the generic-device tests, which run without the crypto
// stand-ins that queue threads and with the block tests' page fake: a
// host's "scsi_eh_%d" thread is made but never runs; the bounce limit sees
// no high memory.
#include "kheaders_prep.h"
#include <orvane/kthread.h>
#include <orvane/swap.h>

static char held_thread_record;

extern "C" {
struct task_struct *kthread_create(int (*)(void *data), void *, const char *, ...)
{
	return (struct task_struct *)&held_thread_record;
}
unsigned long totalhigh_pages;
}

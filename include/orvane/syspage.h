// include/orvane/syspage.h: the system page, one kernel page every process
// sees read-only at SYSPAGE_UADDR: a layout magic, the time-base frequency,
// ticks since boot, values of sysctl entries and the times of up to 127
// tasks that asked to publish theirs. Multi-byte fields are big-endian.
#pragma once
#include <orvane/types.h>

#include <orvane/abi/syspage.h>

// Area flags of the mapping: read, may-read, always dumped.
#define SYSPAGE_AREA_FLAGS 0x04000011u

extern "C" {
struct task_struct;
struct page;
struct mutex;

// Null until the page is set up, and for ever when that failed.
extern u8 *syspage;
extern struct page *syspage_pages[1];
extern struct mutex syspage_mutex;
extern struct mutex syspage_exiting_bays_mutex;

void syspage_init(void);
void syspage_late_stub(void);
// Maps the page into the task's new address space; failures are dropped.
void syspage_install_mapping(struct task_struct *tsk);
// The caller's slot: a slot index (1 to 127), or -1 when the page is absent
// or every slot is taken; the slot it had, when interrupted.
int start_export_task_ustime(void);
void stop_export_task_ustime(struct task_struct *tsk);
// Bit 7 of value set: sets value's bits 0 and 1 in byte 7, else clears them.
// 0, or -ENODEV without a system page, or the interrupted lock's error.
int set_syspage_exiting_bays(u32 value);
// The task's system-page slot (0: none) and its user and system times in
// ticks, each with the thread group's exited threads' times added.
int task_syspage_times(struct task_struct *tsk, u64 *utime, u64 *stime);
}

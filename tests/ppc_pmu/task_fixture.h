// A running task with a kernel stack the frames' 32-bit words can point
// into, an address space, and the user memory model mapped.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include "neighbours.h"
#include <orvane/sched.h>
#include <orvane/mm_types.h>
#include <orvane/rwsem.h>
#include <asm/host-user.h>
#include <asm/ptrace.h>
#include <asm/processor.h>
#include <asm/reg.h>
#include <asm/vdso.h>

struct task_fixture : ::testing::Test {
	low_stack kstack;
	struct task_struct task = {};
	struct mm_struct mm;
	struct trap_frame regs = {};
	struct trap_frame user_regs = {};
	struct task_struct *saved = nullptr;
	unsigned long ubase = 0;

	void SetUp() override
	{
		neighbours_reset();
		memset(&mm, 0, sizeof(mm));
		__init_anon_rwsem(&mm.mmap_sem, "mm", nullptr);
		task.kernel_stack = kstack.base;
		task.thread_id = 42;
		task.thread.user_frame = &user_regs;
		user_regs.msr = MSR_USER;
		saved = host_current_task;
		host_current_task = &task;
		ubase = (unsigned long)host_user_map(4 * HOST_USER_PAGE);
	}
	void TearDown() override
	{
		host_user_unmap();
		host_current_task = saved;
	}
	u32 &uword(u32 addr) { return *(u32 *)(uintptr_t)addr; }
	// Kernel stack offsets as 32-bit addresses.
	u32 k(unsigned off) { return kstack.addr(off); }
	u32 &kword(u32 addr) { return *(u32 *)(uintptr_t)addr; }
};

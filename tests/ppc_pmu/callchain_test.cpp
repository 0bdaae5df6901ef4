// Call chains of samples over fake stacks: kernel frames across an
// exception frame, user frames across a signal frame, walks that run off
// their stack, and the entry's bound.
#include "task_fixture.h"
#include <vector>
#include <orvane/perf_event.h>
// The machine context keeps the return trampoline at 456 (abi/sigcontext.h,
// which the C library's headers here would clash with).
constexpr u32 MCTX_TRAMP = 456;

namespace {

constexpr u64 K = PERF_CONTEXT_KERNEL, U = PERF_CONTEXT_USER;

std::vector<u64> chain(struct trap_frame *r)
{
	struct perf_callchain_entry *e = perf_capture_callchain(r);
	return std::vector<u64>(e->ip, e->ip + e->nr);
}

using callchain = task_fixture;

} // namespace

TEST_F(callchain, kernel_frames_across_an_exception_frame)
{
	// f0 -> f1 -> f2 -> exception frame x -> f4 -> f5 -> f6 -> 0
	u32 f0 = k(0x1000), f1 = k(0x1040), f2 = k(0x1080), x = k(0x1100), f4 = x + INT_FRAME_SIZE,
	    f5 = k(0x1300), f6 = k(0x1400);
	kword(f0) = f1;
	kword(f1) = f2;
	kword(f1 + 4) = 0x11111111; // not kernel text: stored as 0
	kword(f2) = x;
	kword(f2 + 4) = 0xaaaa;
	kword(x) = f4;
	kword(x + 8) = STACK_FRAME_REGS_MARKER;
	auto *tf = (struct trap_frame *)(uintptr_t)(x + STACK_FRAME_OVERHEAD);
	tf->nip = 0xbbbb;
	tf->lr = 0xcccc;
	kword(f4) = f5;
	kword(f5) = f6;
	kword(f5 + 4) = 0xcccc;
	kword(f6) = 0;
	kword(f6 + 4) = 0xdddd;
	regs.nip = 0xc0001234;
	regs.lr = 0x2222;
	regs.gpr[1] = f0;
	// No address space: the kernel part only.
	EXPECT_EQ(chain(&regs), (std::vector<u64>{K, 0xc0001234, 0, 0, 0xaaaa, K, 0xbbbb, 0, 0, 0xdddd}));

	// A back chain that goes down the stack ends the walk.
	kword(f2) = f1;
	EXPECT_EQ(chain(&regs), (std::vector<u64>{K, 0xc0001234, 0, 0, 0xaaaa}));
	// So does one off the stack, or a first frame that is not on it.
	kword(f2) = 0x1000;
	EXPECT_EQ(chain(&regs), (std::vector<u64>{K, 0xc0001234, 0, 0, 0xaaaa}));
	regs.gpr[1] = k(0x100); // in the stack's lowest 512 bytes
	EXPECT_EQ(chain(&regs), (std::vector<u64>{K, 0xc0001234}));
}

TEST_F(callchain, nothing_for_the_idle_task)
{
	task.thread_id = 0;
	regs.gpr[1] = k(0x1000);
	EXPECT_TRUE(chain(&regs).empty());
}

TEST_F(callchain, user_frames_across_a_classic_signal_frame_until_off_the_mapping)
{
	task.addr_space = &mm;
	u32 a = ubase + 0x100, b = ubase + 0x200, s = ubase + 0x1000, d = ubase + 0x2000, e = ubase + 0x2100;
	uword(a) = b;
	uword(b) = s;
	uword(b + 4) = 0x200;
	// The handler's frame: its return address is the frame's own trampoline.
	uword(s) = ubase + 0x1800;
	uword(s + 4) = s + 96 + MCTX_TRAMP;
	uword(s + 92) = s + 96; // the signal context's machine-context pointer
	u32 *gregs = &uword(s + 96);
	gregs[1] = d;
	gregs[32] = 0x300;
	gregs[36] = 0x304;
	uword(d) = e;
	uword(e) = 0x10010000; // past the mapping
	uword(e + 4) = 0x400;
	regs.msr = MSR_USER;
	regs.nip = 0x100;
	regs.lr = 0x104;
	regs.gpr[1] = a;
	EXPECT_EQ(chain(&regs), (std::vector<u64>{U, 0x100, 0x104, 0x200, U, 0x300, 0x304, 0x400}));
	EXPECT_EQ(fake_pagefault_depth, 0);
	EXPECT_GT(fake_pagefault_sections, 0u);

	// A machine-context pointer that does not match: an ordinary frame.
	uword(s + 92) = 0;
	auto plain = chain(&regs);
	ASSERT_GE(plain.size(), 5u);
	EXPECT_EQ(plain[4], s + 96 + MCTX_TRAMP);
}

TEST_F(callchain, rt_signal_frame_through_the_vdso_trampoline)
{
	task.addr_space = &mm;
	mm.vdso_base = 0x100000;
	vdso32_rt_sigtramp = 0x420;
	u32 s = ubase + 0x1000, d = ubase + 0x2000;
	uword(s + 4) = 0x100420;
	uword(s + 256) = s + 400; // uc_regs
	u32 *gregs = &uword(s + 400);
	gregs[1] = d;
	gregs[32] = 0x500;
	gregs[36] = 0x504;
	uword(d) = 0;
	regs.msr = MSR_USER;
	regs.nip = 0x600;
	regs.lr = 0x604;
	regs.gpr[1] = ubase + 0x100;
	uword(ubase + 0x100) = s;
	// Address 0 is not mapped: the walk ends there.
	EXPECT_EQ(chain(&regs), (std::vector<u64>{U, 0x600, 0x604, U, 0x500, 0x504}));
	vdso32_rt_sigtramp = 0;
}

TEST_F(callchain, kernel_sample_of_a_user_task_adds_its_user_chain)
{
	task.addr_space = &mm;
	regs.nip = 0xc0000100;
	regs.gpr[1] = 0; // no kernel frames
	user_regs.nip = 0x700;
	user_regs.lr = 0x704;
	user_regs.gpr[1] = ubase + 0x10;
	uword(ubase + 0x10) = 3; // misaligned back chain: the walk ends
	EXPECT_EQ(chain(&regs), (std::vector<u64>{K, 0xc0000100, U, 0x700, 0x704}));
}

TEST_F(callchain, a_looping_user_stack_fills_the_entry_and_stops)
{
	task.addr_space = &mm;
	u32 a = ubase + 0x100;
	uword(a) = a;
	uword(a + 4) = 0x900;
	regs.msr = MSR_USER;
	regs.gpr[1] = a;
	struct perf_callchain_entry *e = perf_capture_callchain(&regs);
	EXPECT_EQ(e->nr, PERF_MAX_STACK_DEPTH);
	EXPECT_EQ(e->ip[PERF_MAX_STACK_DEPTH - 1], 0x900u);
}

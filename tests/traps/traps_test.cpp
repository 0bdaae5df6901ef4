// The trap handlers of the e500 on the host: the instruction emulation
// against the user-memory model, the FP exception codes, the call-trace
// walk over a synthetic stack, the register dump, the machine-check
// outcomes, the debug events and the oops path of die. Signals are
// recorded instead of queued; the end of a task is an exit of the process
// (death tests).
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "kernel_time_names.h"

#include "fake_printk.h"
#include "fake_fpu_state.h"
#include "kheaders_prep.h"
#include <orvane/signal.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/extable.h>
#include <orvane/kernel.h>
#include <orvane/hardirq.h>
#include <asm/debug_ctl.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <asm/processor.h>
#include <asm/machdep.h>
#include <asm/cputable.h>
#include <asm/reg.h>
#include <asm/pmc.h>
#include <asm/host-user.h>
#include <asm/trap-hw.h>

namespace {
struct sent_signal {
	int sig;
	struct siginfo info;
};
std::vector<sent_signal> sent;
int would_kill = 1;
unsigned long trace_sp;
int trace_calls;
int nest_limit; // die nests from the module list while below it
struct sighand_cache test_sighand;
}

// What the handlers call besides the code under test.
extern "C" {
// The end of an oops unblanks the terminals, which stay out of this program.
void vt_screen_unblank(void) {}
int signal_force_deliver(int sig, struct siginfo *info, struct task_struct *)
{
	sent.push_back({sig, *info});
	return 0;
}
int signal_would_kill_unhandled(struct task_struct *, int) { return would_kill; }
struct sighand_cache *task_sighand_lock(struct task_struct *, u32 *flags)
{
	*flags = 0;
	spin_lock(&test_sighand.siglock);
	return &test_sighand;
}
__attribute__((noreturn)) void do_exit(long code)
{
	fprintf(stderr, "do_exit(%ld)\n", code);
	fflush(stderr);
	std::_Exit(100 + (int)code);
}
void print_call_trace(struct task_struct *, unsigned long sp)
{
	trace_calls++;
	trace_sp = sp;
}
void oops_list_modules(void)
{
	static int depth;
	if (++depth < nest_limit) {
		static struct trap_frame inner{};
		die("nested oops", &inner, SIGSEGV);
	}
}
// One entry a test may set (insn 0: the table is empty).
struct exception_table_entry fake_extable_entry;
const struct exception_table_entry *exception_table_lookup(unsigned long a)
{
	return fake_extable_entry.insn && a == fake_extable_entry.insn ? &fake_extable_entry : nullptr;
}
int (*__debugger_fault_handler)(struct trap_frame *, unsigned long, unsigned long);
struct machdep_calls ppc_md;
// No kernel text at the board's addresses here: nothing can be read.
long probe_kernel_read(void *, const void *, size_t) { return -EFAULT; }
long probe_kernel_write(void *, const void *, size_t) { return -EFAULT; }
}

// The bug table of this program: one warning and one bug trap word.
__attribute__((section("__bug_table"), used)) static bug_entry test_bugs[] = {
	{0xc0001000, BUGFLAG_WARNING, 0},
	{0xc0002000, 0, 0},
};

namespace {

constexpr u32 UBASE = HOST_USER_BASE;

struct traps : ::testing::Test {
	u8 *user = nullptr; // two pages at UBASE
	struct trap_frame f{};

	void SetUp() override
	{
		user = (u8 *)host_user_map(2 * HOST_USER_PAGE);
		sent.clear();
		fake_printk_clear();
		test_sighand.siglock = __SPIN_LOCK_UNLOCKED(test_sighand.siglock);
		test_sighand.action = test_sighand.own_action;
		would_kill = 1;
		fake_dabr_loads = 0;
		trace_calls = 0;
		exception_trace_enabled = 0;
		host_trap_hw = host_trap_regs{};
		debug_ctl0_set(&init_task.thread, task_stack_info_of(&init_task), 0);
		init_task.thread.unaligned_mode = 0;
		init_task.thread.fp_status = 0;
		init_task.thread.spe_status = 0;
		init_task.thread.fp_exception_mode = 0;
		f = trap_frame{};
		f.msr = MSR_USER;
		f.nip = UBASE;
		f.trap = 0x700;
		ppc_md.machine_check_hook = nullptr;
		vesk_mchk = nullptr;
	}
	void TearDown() override { host_user_unmap(); }

	void put_word(u32 addr, u32 w) { std::memcpy(user + (addr - UBASE), &w, 4); }
	std::string raw_log() const { return std::string(fake_printk_log); }
	// The text without the level markers the log puts before each line.
	std::string log() const
	{
		std::string out, in = raw_log();
		for (size_t i = 0; i < in.size(); i++) {
			bool line_start = i == 0 || in[i - 1] == '\n';
			if (line_start && i + 2 < in.size() && in[i] == '<' && in[i + 1] >= '0' && in[i + 1] <= '7' &&
			    in[i + 2] == '>') {
				i += 2;
				continue;
			}
			out += in[i];
		}
		return out;
	}
};

// One instruction word at nip, registers before, what must hold after.
struct emu_case {
	const char *name;
	u32 word;
	int result;
	void (*setup)(trap_frame &, u8 *user);
	void (*check)(const trap_frame &, const u8 *user);
};

const emu_case emu_cases[] = {
	{"mfpvr r5", 0x7cbf42a6, 0, nullptr, [](const trap_frame &f, const u8 *) { EXPECT_EQ(f.gpr[5], 0x80210022u); }},
	{"dcba", 0x7c0005ec, 0, nullptr, [](const trap_frame &f, const u8 *) { EXPECT_EQ(f.gpr[0], 0u); }},
	{"mcrxr cr2", 0x7d000400, 0, [](trap_frame &f, u8 *) { f.xer = 0xa0000012; f.cr = 0x11111111; },
	 [](const trap_frame &f, const u8 *) {
		 EXPECT_EQ(f.cr, 0x11a11111u);
		 EXPECT_EQ(f.xer, 0x00000012u);
	 }},
	{"popcntb r4,r3", 0x7c6400f4, 0, [](trap_frame &f, u8 *) { f.gpr[3] = 0x01ff0f80; },
	 [](const trap_frame &f, const u8 *) { EXPECT_EQ(f.gpr[4], 0x01080401u); }},
	{"isel r3,r4,r5,2 (set)", 0x7c64289e, 0, [](trap_frame &f, u8 *) { f.cr = 0x20000000; f.gpr[4] = 44; f.gpr[5] = 55; },
	 [](const trap_frame &f, const u8 *) { EXPECT_EQ(f.gpr[3], 44u); }},
	{"isel r3,r4,r5,2 (clear)", 0x7c64289e, 0, [](trap_frame &f, u8 *) { f.cr = 0xdfffffff; f.gpr[4] = 44; f.gpr[5] = 55; },
	 [](const trap_frame &f, const u8 *) { EXPECT_EQ(f.gpr[3], 55u); }},
	{"isel r3,0,r5,2 (set)", 0x7c60289e, 0, [](trap_frame &f, u8 *) { f.cr = 0x20000000; f.gpr[0] = 7; f.gpr[5] = 55; },
	 [](const trap_frame &f, const u8 *) { EXPECT_EQ(f.gpr[3], 0u); }},
	// NB = 0 moves 32 bytes: r5..r12.
	{"lswi r5,r20,0", 0x7cb404aa,
	 0, [](trap_frame &f, u8 *user) {
		 f.gpr[20] = UBASE + 0x100;
		 for (int i = 0; i < 33; i++)
			 user[0x100 + i] = (u8)(i + 1);
		 f.gpr[13] = 0xdeadbeef;
	 },
	 [](const trap_frame &f, const u8 *) {
		 for (int r = 0; r < 8; r++) {
			 u32 b = 4 * r + 1;
			 EXPECT_EQ(f.gpr[5 + r], (b << 24) | ((b + 1) << 16) | ((b + 2) << 8) | (b + 3)) << r;
		 }
		 EXPECT_EQ(f.gpr[13], 0xdeadbeefu); // the 33rd byte is not moved
	 }},
	// Five bytes from XER: the second register holds one byte, cleared below it;
	// the register numbers wrap from 31 to 0.
	{"lswx r31,r9,r10", 0x7fe9542a,
	 0, [](trap_frame &f, u8 *user) {
		 f.gpr[9] = UBASE + 0x200;
		 f.gpr[10] = 3;
		 f.xer = 5;
		 f.gpr[0] = 0xffffffff;
		 std::memcpy(user + 0x203, "\x11\x22\x33\x44\x55", 5);
	 },
	 [](const trap_frame &f, const u8 *) {
		 EXPECT_EQ(f.gpr[31], 0x11223344u);
		 EXPECT_EQ(f.gpr[0], 0x55000000u);
	 }},
	{"stswi r6,r9,6", 0x7cc935aa,
	 0, [](trap_frame &f, u8 *user) {
		 f.gpr[9] = UBASE + 0x300;
		 f.gpr[6] = 0x01020304;
		 f.gpr[7] = 0x05060708;
		 std::memset(user + 0x300, 0xee, 8);
	 },
	 [](const trap_frame &, const u8 *user) {
		 EXPECT_EQ(0, std::memcmp(user + 0x300, "\x01\x02\x03\x04\x05\x06\xee\xee", 8));
	 }},
	// lswx whose target is its base register is not emulated.
	{"lswx r9,r9,r10", 0x7d29542a, -EINVAL, [](trap_frame &f, u8 *) { f.gpr[9] = UBASE; f.xer = 4; }, nullptr},
	{"lswx r10,r9,r10", 0x7d49542a, -EINVAL, [](trap_frame &f, u8 *) { f.gpr[9] = UBASE; f.xer = 4; }, nullptr},
	// An operand running into a faulting page: -EFAULT, registers as before.
	{"lswi r5,r9,8 over a fault", 0x7ca944aa, -EFAULT,
	 [](trap_frame &f, u8 *) {
		 f.gpr[9] = UBASE + HOST_USER_PAGE - 4;
		 f.gpr[5] = 0x5555;
		 f.gpr[6] = 0x6666;
		 host_user_set_fault(UBASE + HOST_USER_PAGE, HOST_USER_PAGE, 1);
	 },
	 [](const trap_frame &f, const u8 *) {
		 EXPECT_EQ(f.gpr[5], 0x5555u);
		 EXPECT_EQ(f.gpr[6], 0x6666u);
	 }},
	// A kernel address is past the user limit even though it can be read.
	{"stswi r6,r9,4 to a kernel address", 0x7cc925aa, -EFAULT, [](trap_frame &f, u8 *) { f.gpr[9] = 0xc0000000; },
	 nullptr},
	{"mfmsr is not emulated", 0x7c6000a6, -EINVAL, nullptr, nullptr},
};

TEST_F(traps, emulate_instruction_table)
{
	host_trap_hw.pvr = 0x80210022;
	for (const auto &c : emu_cases) {
		SCOPED_TRACE(c.name);
		f = trap_frame{};
		f.msr = MSR_USER;
		f.nip = UBASE;
		host_user_set_fault(UBASE, 2 * HOST_USER_PAGE, 0);
		put_word(UBASE, c.word);
		if (c.setup)
			c.setup(f, user);
		EXPECT_EQ(emulate_instruction(&f), c.result);
		EXPECT_EQ(f.nip, UBASE); // the caller advances it
		if (c.check)
			c.check(f, user);
	}
}

TEST_F(traps, emulate_instruction_unreadable_word)
{
	f.nip = UBASE + 2 * HOST_USER_PAGE; // not mapped
	EXPECT_EQ(emulate_instruction(&f), -EFAULT);
	f.nip = 0xbffffffe; // the word would cross the user limit
	EXPECT_EQ(emulate_instruction(&f), -EFAULT);
}

TEST_F(traps, program_check_outcomes)
{
	host_trap_hw.pvr = 0x80210022;
	struct tcase {
		const char *name;
		u32 esr, word;
		int sig, code;
		u32 nip_after;
	} cases[] = {
		{"mfpvr emulated", ESR_PPR, 0x7c7f42a6, 0, 0, UBASE + 4},
		{"mfmsr privileged", ESR_PPR, 0x7c6000a6, SIGILL, 0x30005, UBASE},
		{"illegal word", ESR_PIL, 0x00000000, SIGILL, 0x30001, UBASE},
		{"lswx rT == rA", ESR_PIL, 0x7d29542a, SIGILL, 0x30001, UBASE},
		{"string operand faults", ESR_PIL, 0x7ca944aa, SIGSEGV, 0x30001, UBASE},
		{"trap word", ESR_PTR, 0x7fe00008, SIGTRAP, 0x30001, UBASE},
		{"fadd emulated", ESR_PIL, 0xfc61102a, 0, 0, UBASE + 4},
		{"fadd inf - inf with VE", ESR_PIL, 0xfc63202a, SIGFPE, 0x30007, UBASE},
		{"lfd from unmapped memory", ESR_PIL, 0xc8290000, SIGSEGV, 0x30001, UBASE},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		sent.clear();
		f = trap_frame{};
		f.msr = MSR_USER;
		f.nip = UBASE;
		f.esr = c.esr;
		f.gpr[9] = 0x00001000; // unmapped
		init_task.thread.fp_regs[3] = 0x7ff0000000000000ull; // +inf and -inf for the FP words
		init_task.thread.fp_regs[4] = 0xfff0000000000000ull;
		init_task.thread.fp_status = 0x80; // VE
		put_word(UBASE, c.word);
		program_check_exception(&f);
		EXPECT_EQ(f.nip, c.nip_after);
		if (!c.sig) {
			EXPECT_TRUE(sent.empty());
			continue;
		}
		ASSERT_EQ(sent.size(), 1u);
		EXPECT_EQ(sent[0].sig, c.sig);
		EXPECT_EQ(sent[0].info.si_signo, c.sig);
		EXPECT_EQ(sent[0].info.si_code, c.code);
		EXPECT_EQ(sent[0].info.fields.fault.addr, UBASE);
	}
	EXPECT_EQ(f.gpr[3], 0u);
}

TEST_F(traps, kernel_illegal_instruction_with_a_fixup_continues_there)
{
	// A probe of registers the core may lack (the performance monitor's).
	fake_extable_entry = {0xc0001000, 0xc0001100};
	f = trap_frame{};
	f.msr = MSR_KERNEL;
	f.nip = 0xc0001000;
	f.esr = ESR_PIL;
	program_check_exception(&f);
	EXPECT_EQ(f.nip, 0xc0001100u);
	EXPECT_TRUE(sent.empty());
	// A user program's illegal word is never taken for the kernel's probe.
	fake_extable_entry = {UBASE, UBASE + 0x100};
	put_word(UBASE, 0);
	f.msr = MSR_USER;
	f.nip = UBASE;
	program_check_exception(&f);
	EXPECT_EQ(f.nip, UBASE);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].sig, SIGILL);
	fake_extable_entry = {};
}

TEST_F(traps, fp_unavailable_runs_user_fp_instructions_through_the_emulator)
{
	init_task.thread.fp_regs[1] = 0x3ff0000000000000ull; // 1.0
	init_task.thread.fp_regs[2] = 0x3ff0000000000000ull;
	put_word(UBASE, 0xfc61102a); // fadd f3,f1,f2
	fp_unavailable_exception(&f);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(f.nip, UBASE + 4);
	EXPECT_EQ(init_task.thread.fp_regs[3], 0x4000000000000000ull);

	put_word(UBASE + 4, 0xfc2017d0); // primary 63, extended opcode 1000: no instruction
	fp_unavailable_exception(&f);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].sig, SIGILL);
	EXPECT_EQ(sent[0].info.si_code, 0x30001);
	EXPECT_EQ(sent[0].info.fields.fault.addr, UBASE + 4);
}

TEST_F(traps, emulated_instruction_under_single_step_traps)
{
	init_task.thread.debug_ctl0 = DBCR0_IDM | DBCR0_IC;
	put_word(UBASE, 0x7c7f42a6); // mfpvr r3
	f.esr = ESR_PPR;
	program_check_exception(&f);
	EXPECT_EQ(f.nip, UBASE + 4);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].sig, SIGTRAP);
	EXPECT_EQ(sent[0].info.si_code, 0x30002);
	EXPECT_EQ(sent[0].info.fields.fault.addr, 0u);
	EXPECT_EQ(init_task.thread.debug_ctl0, (u32)DBCR0_IDM);
}

TEST_F(traps, fp_enabled_exception_code)
{
	struct tcase {
		u32 fpscr;
		int code;
	} cases[] = {
		{0x10000000 | 0x40 | 0x04000000 | 0x10, 0x30004}, // OX/OE wins over ZX/ZE
		{0x20000000 | 0x80 | 0x10000000 | 0x40, 0x30007}, // VX/VE first of all
		{0x08000000 | 0x20, 0x30005},
		{0x04000000 | 0x10, 0x30003},
		{0x02000000 | 0x08, 0x30006},
		{0x10000000 | 0x04000000 | 0x10 | 0x20, 0x30003}, // OX without OE
		{0x3e000000, 0},                                  // nothing enabled
	};
	for (const auto &c : cases)
		EXPECT_EQ(fp_status_signal_code(c.fpscr), c.code) << std::hex << c.fpscr;

	init_task.thread.fp_status = 0x10000000 | 0x40 | 0x04000000 | 0x10;
	f.esr = 0x01000000;
	program_check_exception(&f);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].sig, SIGFPE);
	EXPECT_EQ(sent[0].info.si_code, 0x30004);
}

TEST_F(traps, spe_exception_codes_and_results)
{
	EXPECT_EQ(spe_status_signal_code(0x100 | 0x400, PR_FP_EXC_OVF | PR_FP_EXC_DIV), 0x30004);
	EXPECT_EQ(spe_status_signal_code(0x100 | 0x400, PR_FP_EXC_DIV), 0x30003);
	EXPECT_EQ(spe_status_signal_code(0x2000, PR_FP_EXC_RES), 0x30006);
	EXPECT_EQ(spe_status_signal_code(0x800, PR_FP_EXC_INV), 0x30007);
	EXPECT_EQ(spe_status_signal_code(0xf00, 0), 0);

	// An SPE word the emulator does not support: SIGFPE with the chosen
	// code, never a silent success.
	init_task.thread.spe_status = 0x200;
	init_task.thread.fp_exception_mode = PR_FP_EXC_UND;
	put_word(UBASE + 8, 0x10a63a90); // evfscfui
	f.nip = UBASE + 8;
	spe_fp_data_exception(&f);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].sig, SIGFPE);
	EXPECT_EQ(sent[0].info.si_code, 0x30005);
	EXPECT_EQ(sent[0].info.fields.fault.addr, UBASE + 8);
	EXPECT_EQ(f.nip, UBASE + 8);

	// The round exception reports the next instruction; a compare has no
	// fix-up.
	sent.clear();
	put_word(UBASE + 4, 0x11863acc); // efscmpgt cr3,r6,r7
	spe_fp_round_exception(&f);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].info.si_code, 0);
	EXPECT_EQ(sent[0].info.fields.fault.addr, UBASE + 4);

	// An emulated one goes on at the next instruction.
	sent.clear();
	put_word(UBASE, 0x10a63ac0); // efsadd r5,r6,r7
	f.gpr[6] = 0x00000001;
	f.gpr[7] = 0x3f800000;
	f.nip = UBASE;
	spe_fp_data_exception(&f);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(f.nip, UBASE + 4);
	EXPECT_EQ(f.gpr[5], 0x3f800000u);

	// Not an SPE word: reported, no signal.
	put_word(UBASE + 4, 0x7c0004ac);
	f.nip = UBASE + 4;
	spe_fp_data_exception(&f);
	EXPECT_TRUE(sent.empty());
	EXPECT_NE(raw_log().find("unrecognized spe instruction in"), std::string::npos);
}

TEST_F(traps, alignment_without_fixup_is_sigbus)
{
	f.dear = UBASE + 3;
	f.trap = 0x600;
	alignment_exception(&f);
	init_task.thread.unaligned_mode = PR_UNALIGN_SIGBUS;
	alignment_exception(&f);
	ASSERT_EQ(sent.size(), 2u);
	for (const auto &s : sent) {
		EXPECT_EQ(s.sig, SIGBUS);
		EXPECT_EQ(s.info.si_code, 0x30001);
		EXPECT_EQ(s.info.fields.fault.addr, UBASE + 3);
	}
	EXPECT_EQ(f.nip, UBASE);
}

TEST_F(traps, alignment_fixup_outcomes)
{
	f.trap = 0x600;
	put_word(UBASE, 0x80640001); // lwz r3,1(r4)
	std::memcpy(user + 0x101, "\x12\x34\x56\x78", 4);
	f.dear = UBASE + 0x101;
	alignment_exception(&f);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(f.gpr[3], 0x12345678u);
	EXPECT_EQ(f.nip, UBASE + 4);

	// An unmapped address: SIGSEGV (access error) at it, nip kept.
	f.nip = UBASE;
	f.dear = 0x00010001;
	f.gpr[3] = 0;
	alignment_exception(&f);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].sig, SIGSEGV);
	EXPECT_EQ(sent[0].info.si_code, 0x30002);
	EXPECT_EQ(sent[0].info.fields.fault.addr, 0x00010001u);
	EXPECT_EQ(f.gpr[3], 0u);
	EXPECT_EQ(f.nip, UBASE);
}

TEST_F(traps, unhandled_signal_trace_line)
{
	memcpy(init_task.comm, "prog", 5);
	init_task.thread_id = 42;
	f.lr = 0x10000abc;
	trap_signal_deliver(SIGSEGV, &f, 0x30001, 0x1234);
	EXPECT_EQ(log(), "");
	exception_trace_enabled = 1;
	would_kill = 0;
	trap_signal_deliver(SIGSEGV, &f, 0x30001, 0x1234);
	EXPECT_EQ(log(), "");
	would_kill = 1;
	trap_signal_deliver(SIGSEGV, &f, 0x30001, 0x1234);
	EXPECT_EQ(raw_log(), "<6>prog[42]: unhandled signal 11 at 00001234 nip 10000000 lr 10000abc code 30001\n");
	ASSERT_EQ(sent.size(), 3u);
	EXPECT_EQ(sent[2].info.si_errno, 0);
	EXPECT_EQ(sent[2].info.fields.fault.addr, 0x1234u);
	init_task.thread_id = 0;
}

TEST_F(traps, init_without_handler_ends)
{
	init_task.thread_id = 1;
	test_sighand.own_action[SIGSEGV - 1].handler = 0x10000100; // handled: goes on
	trap_signal_deliver(SIGSEGV, &f, 0x30001, 0x1234);
	EXPECT_EQ(sent.size(), 1u);
	test_sighand.own_action[SIGSEGV - 1].handler = SIG_DFL;
	EXPECT_EXIT(trap_signal_deliver(SIGSEGV, &f, 0x30001, 0x1234), ::testing::ExitedWithCode(100 + SIGSEGV),
		    "init has generated signal 11 but has no handler for it");
	init_task.thread_id = 0;
}

TEST_F(traps, ptrace_step_info)
{
	struct siginfo info;
	memset(&info, 0x5a, sizeof(info));
	f.nip = 0x10000040;
	ptrace_step_siginfo_fill(&init_task, &f, &info);
	EXPECT_EQ(info.si_signo, SIGTRAP);
	EXPECT_EQ(info.si_code, 0x30002);
	EXPECT_EQ(info.si_errno, 0);
	EXPECT_EQ(info.fields.fault.addr, 0x10000040u);
	EXPECT_EQ(info.fields.words[5], 0);
}

TEST_F(traps, debug_events_from_user_mode)
{
	// Instruction complete: a trace trap at nip, the step switched off.
	f.msr |= MSR_DE;
	host_trap_hw.dbcr0 = DBCR0_IDM | DBCR0_IC;
	host_trap_hw.dbsr = 0x08000000;
	init_task.thread.debug_ctl0 = DBCR0_IDM | DBCR0_IC;
	debug_exception_handler(&f, 0x08000000);
	EXPECT_FALSE(f.msr & MSR_DE);
	EXPECT_EQ(host_trap_hw.dbcr0, (u32)DBCR0_IDM);
	EXPECT_EQ(host_trap_hw.dbsr, 0u);
	EXPECT_EQ(init_task.thread.debug_ctl0, (u32)DBCR0_IDM);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].sig, SIGTRAP);
	EXPECT_EQ(sent[0].info.si_code, 0x30002);
	EXPECT_EQ(sent[0].info.fields.fault.addr, UBASE);

	// Branch taken: turned into a step of the next instruction, no signal.
	sent.clear();
	init_task.thread.debug_ctl0 = DBCR0_IDM | DBCR0_BT;
	host_trap_hw.dbcr0 = DBCR0_IDM | DBCR0_BT;
	clear_tsk_thread_flag(&init_task, TIF_OWN_DBCR0);
	debug_exception_handler(&f, 0x04000000);
	EXPECT_TRUE(test_tsk_thread_flag(&init_task, TIF_OWN_DBCR0));
	EXPECT_TRUE(sent.empty());
	EXPECT_TRUE(f.msr & MSR_DE);
	EXPECT_EQ(init_task.thread.debug_ctl0, (u32)(DBCR0_IDM | DBCR0_IC));
	EXPECT_EQ(host_trap_hw.dbcr0, (u32)DBCR0_IDM);

	// Data address compare: a hardware-breakpoint trap at the DAC address,
	// the compare disarmed.
	debug_ctl0_set(&init_task.thread, task_stack_info_of(&init_task), DBCR0_IDM | DBCR0_DAC1W);
	init_task.thread.dabr = 0x10008000;
	host_trap_hw.dbcr0 = DBCR0_IDM | DBCR0_DAC1W;
	host_trap_hw.dac1 = 0x10008000;
	debug_exception_handler(&f, 0x00040000);
	EXPECT_EQ(init_task.thread.debug_ctl0, 0u);
	EXPECT_FALSE(test_tsk_thread_flag(&init_task, TIF_OWN_DBCR0)); // the system-call fast path may run again
	EXPECT_EQ(host_trap_hw.dbcr0, 0u);
	EXPECT_EQ(fake_dabr_loads, 1u);
	EXPECT_EQ(fake_last_dabr, 0u);
	EXPECT_EQ(init_task.thread.dabr, 0x10008000u);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].info.si_code, 0x30004);
	EXPECT_EQ(sent[0].info.fields.fault.addr, 0x10008000u);
}

// A stack of 8 KB at a made-up kernel address, read from a test buffer.
struct fake_stack {
	static constexpr u32 base = 0xc0800000;
	alignas(16) u8 mem[THREAD_SIZE] = {};
	void frame(u32 sp, u32 next, u32 ip)
	{
		std::memcpy(mem + (sp - base), &next, 4);
		std::memcpy(mem + (sp - base) + 4, &ip, 4);
	}
	void exception(u32 sp, u32 trap, u32 nip, u32 lr)
	{
		u32 marker = STACK_FRAME_REGS_MARKER;
		std::memcpy(mem + (sp - base) + 8, &marker, 4);
		trap_frame r{};
		r.trap = trap;
		r.nip = nip;
		r.lr = lr;
		std::memcpy(mem + (sp - base) + STACK_FRAME_OVERHEAD, &r, sizeof(r));
	}
};

TEST_F(traps, call_trace_through_an_exception_frame)
{
	auto *s = new fake_stack;
	const u32 b = fake_stack::base;
	s->frame(b + 0x1000, b + 0x1100, 0xc0000100); // first: unreliable
	s->frame(b + 0x1100, b + 0x1200, 0xc0000200);
	s->exception(b + 0x1100, 0x300, 0xc0000300, 0xc0000400);
	s->frame(b + 0x1200, b + 0x1300, 0xc0000400); // same as the frame's LR: skipped
	s->frame(b + 0x1300, b + 0x1400, 0xc0000500);
	s->frame(b + 0x1400, b + 0x1ff8, 0xc0000600); // next one lies above the limit
	call_trace_walk(b, s->mem, b + 0x1000);
	EXPECT_EQ(log(), "Call Trace:\n"
			 "[c0801000] [c0000100] 0xc0000100 (unreliable)\n"
			 "[c0801100] [c0000200] 0xc0000200\n"
			 "--- Exception: 300 at 0xc0000300\n    LR = 0xc0000400\n"
			 "[c0801300] [c0000500] 0xc0000500\n"
			 "[c0801400] [c0000600] 0xc0000600\n");

	// A frame after an exception that does not match its LR is unreliable.
	fake_printk_clear();
	s->frame(b + 0x1200, b + 0x1300, 0xc0000444);
	call_trace_walk(b, s->mem, b + 0x1100);
	EXPECT_NE(log().find("[c0801200] [c0000444] 0xc0000444 (unreliable)\n"), std::string::npos) << log();

	// Too close to the base, or outside the stack: nothing is walked.
	for (u32 sp : {b + 0x1f0, b - 16, b + 0x1ff4, 0u}) {
		fake_printk_clear();
		call_trace_walk(b, s->mem, sp);
		EXPECT_EQ(log(), "Call Trace:\n") << std::hex << sp;
	}
	delete s;
}

TEST_F(traps, call_trace_stops_after_65_frames)
{
	auto *s = new fake_stack;
	const u32 b = fake_stack::base;
	for (u32 i = 0; i < 100; i++)
		s->frame(b + 0x200 + 0x20 * i, b + 0x200 + 0x20 * (i + 1), 0xc0001000 + 4 * i);
	call_trace_walk(b, s->mem, b + 0x200);
	std::string out = log();
	size_t lines = 0;
	for (char c : out)
		lines += c == '\n';
	EXPECT_EQ(lines, 1u + 65u);
	EXPECT_NE(out.find("[c0800a00] [c0001100]"), std::string::npos); // frame 65
	EXPECT_EQ(out.find("[c0800a20] [c0001104]"), std::string::npos); // frame 66
	delete s;
}

TEST_F(traps, show_regs_lines)
{
	f.msr = 0x00029030; // EE, ME, CE, IR, DR
	f.nip = 0xc0001234;
	f.lr = 0xc0005678;
	f.ctr = 0x9abc;
	f.cr = 0x22000044;
	f.xer = 0x20000000;
	f.trap = 0x300;
	f.dear = 0x10000010;
	f.esr = 0x00800000;
	for (u32 i = 0; i < 32; i++)
		f.gpr[i] = 0x1000 + i;
	memcpy(init_task.comm, "oopser", 7);
	show_regs(&f);
	std::string out = log();
	const char *want[] = {
		"NIP: c0001234 LR: c0005678 CTR: 00009abc\n",
		" TRAP: 0300   Not tainted  (",
		"MSR: 00029030 <EE,ME,CE,IR,DR>  CR: 22000044  XER: 20000000\n",
		"DEAR: 10000010, ESR: 00800000\n",
		"[0] 'oopser' THREAD: ",
		"\nGPR00: 00001000 00001001 00001002 00001003 00001004 00001005 00001006 00001007 ",
		"\nGPR24: 00001018 00001019 0000101a 0000101b 0000101c 0000101d 0000101e 0000101f \n",
		"NIP [c0001234] 0xc0001234\n",
		"LR [c0005678] 0xc0005678\n",
		"Instruction dump:\nXXXXXXXX XXXXXXXX XXXXXXXX XXXXXXXX XXXXXXXX XXXXXXXX XXXXXXXX XXXXXXXX \n"
		"XXXXXXXX XXXXXXXX XXXXXXXX XXXXXXXX XXXXXXXX XXXXXXXX XXXXXXXX XXXXXXXX \n",
	};
	size_t at = 0;
	for (const char *w : want) {
		size_t p = out.find(w, at);
		EXPECT_NE(p, std::string::npos) << w << "\nin:\n" << out;
		if (p != std::string::npos)
			at = p;
	}
	EXPECT_EQ(trace_calls, 1);
	EXPECT_EQ(trace_sp, 0x1001u);

	// A partial user frame: registers up to r12, no DEAR, no instruction dump.
	fake_printk_clear();
	f.trap = 0x701;
	f.msr = MSR_USER;
	show_regs(&f);
	out = log();
	EXPECT_NE(out.find("<EE,PR,ME,CE,IR,DR>"), std::string::npos) << out;
	EXPECT_NE(out.find("\nGPR08: 00001008 00001009 0000100a 0000100b 0000100c \n"), std::string::npos) << out;
	EXPECT_EQ(out.find("GPR16"), std::string::npos);
	EXPECT_EQ(out.find("DEAR"), std::string::npos);
	EXPECT_EQ(out.find("Instruction dump"), std::string::npos);
}

int hook_result;
int hook_calls;
int fake_vesk_mchk(struct trap_frame *, int arg)
{
	hook_calls++;
	EXPECT_EQ(arg, 0);
	return hook_result;
}
int machdep_mchk_result;
int fake_machdep_mchk(struct pt_regs *) { return machdep_mchk_result; }

TEST_F(traps, machine_check_from_user_mode)
{
	struct tcase {
		bool hook;
		int result;
		int sig;
	} cases[] = {
		{false, 0, SIGBUS},
		{true, 0, SIGBUS},
		{true, VESK_MCHK_HANDLED, 0},
		{true, VESK_MCHK_HANDLED | VESK_MCHK_SIGUSR1, SIGUSR1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.result);
		sent.clear();
		f.msr = MSR_USER & ~MSR_RI;
		vesk_mchk = c.hook ? fake_vesk_mchk : nullptr;
		hook_result = c.result;
		machine_check_exception(&f);
		EXPECT_TRUE(f.msr & MSR_RI);
		if (!c.sig) {
			EXPECT_TRUE(sent.empty());
			continue;
		}
		ASSERT_EQ(sent.size(), 1u);
		EXPECT_EQ(sent[0].sig, c.sig);
		EXPECT_EQ(sent[0].info.si_code, 0x30002);
		EXPECT_EQ(sent[0].info.fields.fault.addr, UBASE);
	}
}

TEST_F(traps, machine_check_in_kernel_mode)
{
	f.msr = MSR_KERNEL & ~MSR_RI;
	f.nip = 0xc0001000;
	// The machine's hook handles it: nothing else runs.
	ppc_md.machine_check_hook = fake_machdep_mchk;
	machdep_mchk_result = 1;
	machine_check_exception(&f);
	EXPECT_EQ(log(), "");

	// The CPU's decoder reports; the board hook said handled.
	ppc_md.machine_check_hook = nullptr;
	struct cpu_spec spec{};
	spec.machine_check_report = mcsr_report_e500;
	struct cpu_spec *saved = cur_cpu_spec;
	cur_cpu_spec = &spec;
	host_trap_hw.mcsr = 0x80000008;
	vesk_mchk = fake_vesk_mchk;
	hook_result = VESK_MCHK_HANDLED;
	machine_check_exception(&f);
	EXPECT_EQ(log(), "Machine check in kernel mode.\nCaused by (from MCSR=80000008): Machine Check Signal\n"
			 "Bus - Read Data Bus Error\nvesk_mchk_ret 0x8\n");
	EXPECT_TRUE(f.msr & MSR_RI);

	// The hook asks to end the task.
	hook_result = VESK_MCHK_KILL;
	EXPECT_EXIT(machine_check_exception(&f), ::testing::ExitedWithCode(110), "vesk_mchk_ret 0x2");

	// Nothing handles it and MSR[RI] stays clear: an oops, then a panic.
	f.msr = MSR_KERNEL & ~MSR_RI;
	vesk_mchk = nullptr;
	host_trap_hw.mcar = 0x12345678;
	EXPECT_EXIT(machine_check_exception(&f), ::testing::ExitedWithCode(FAKE_REBOOT_EXIT),
		    "MCAR 0x0000000012345678 MCHKRET 0x0 MCSR 0x80000008 MSR 0x21000 \n(.|\n)*Oops: Machine check, sig: 7");
	cur_cpu_spec = saved;
}

TEST_F(traps, mcsr_decoders)
{
	host_trap_hw.mcsr = 0x10000000 | 0x40 | 0x1;
	EXPECT_EQ(mcsr_report_e500(&f), 0);
	EXPECT_EQ(log(), "Machine check in kernel mode.\nCaused by (from MCSR=10000041): Data Cache Parity Error\n"
			 "Bus - Read Address Error\nBus - Read Parity Error\n");

	// e500mc: an instruction-cache parity error flushes the cache and hides
	// the fetch error it causes; the address line names its kind; all
	// recoverable and cleared: handled.
	fake_printk_clear();
	host_trap_hw.mcsr = 0x40000000 | 0x00010000 | 0x00080000 | 0x00040000;
	host_trap_hw.mcar = 0xabc0;
	EXPECT_EQ(mcsr_report_e500mc(&f), 1);
	EXPECT_EQ(log(), "Machine check in kernel mode.\nCaused by (from MCSR=400d0000): Instruction Cache Parity Error\n"
			 "Machine Check Physical Address: 0xabc0\n");
	EXPECT_EQ(host_trap_hw.icache_flashes, 1u);
	EXPECT_EQ(host_trap_hw.mcsr, 0u);

	// An unrecoverable bit, or a syndrome that does not clear: not handled.
	host_trap_hw.mcsr = 0x1;
	EXPECT_EQ(mcsr_report_e500mc(&f), 0);
	host_trap_hw.mcsr = 0x8;
	host_trap_hw.mcsr_sticky = 0x8;
	EXPECT_EQ(mcsr_report_e500mc(&f), 0);
}

TEST_F(traps, kernel_warning_continues_and_bug_oopses)
{
	f.msr = MSR_KERNEL;
	f.esr = ESR_PTR;
	f.nip = 0xc0001000;
	program_check_exception(&f);
	EXPECT_EQ(f.nip, 0xc0001004u);
	EXPECT_NE(log().find("Badness at"), std::string::npos);
	EXPECT_TRUE(sent.empty());

	f.nip = 0xc0002000;
	EXPECT_EXIT(program_check_exception(&f), ::testing::ExitedWithCode(FAKE_REBOOT_EXIT),
		    "Kernel BUG at (.|\n)*Oops: Exception in kernel mode, sig: 5 (.|\n)*Brisal. panic on oops.\n"
		    "(.|\n)*Kernel panic - not syncing: Fatal exception");
}

int consume(struct trap_frame *) { return 1; }

TEST_F(traps, die_outcomes)
{
	f.msr = MSR_KERNEL;
	__debugger = consume;
	EXPECT_EQ(die("taken", &f, SIGSEGV), 1);
	EXPECT_EQ(log(), "");
	__debugger = nullptr;

	panic_on_oops = 0;
	EXPECT_EXIT(die("plain oops", &f, SIGSEGV), ::testing::ExitedWithCode(100 + SIGSEGV),
		    "Oops: plain oops, sig: 11 \\[#[0-9]+\\]\n(.|\n)*NIP: (.|\n)*---\\[ end trace");
	preempt_count_add(0x10000);
	EXPECT_EXIT(die("in irq", &f, SIGSEGV), ::testing::ExitedWithCode(FAKE_REBOOT_EXIT),
		    "Kernel panic - not syncing: Fatal exception in interrupt");
	preempt_count_add(-0x10000);
	panic_on_oops = 1;
	EXPECT_EXIT(die("default", &f, SIGBUS), ::testing::ExitedWithCode(FAKE_REBOOT_EXIT),
		    "Oops: default, sig: 7(.|\n)*Brisal. panic on oops.\n(.|\n)*Kernel panic - not syncing: Fatal exception\n");
}

TEST_F(traps, die_recursion_is_suppressed_on_the_third_level)
{
	nest_limit = 3;
	EXPECT_EXIT(die("outer", &f, SIGSEGV), ::testing::ExitedWithCode(FAKE_REBOOT_EXIT),
		    "Oops: outer, sig: 11(.|\n)*Oops: nested oops, sig: 11(.|\n)*"
		    "Recursive die\\(\\) failure, output suppressed\n(.|\n)*Kernel panic");
	nest_limit = 0;
}

TEST_F(traps, short_handlers)
{
	f.trap = 0x800;
	unknown_exception_report(&f);
	EXPECT_EQ(log(), "Bad trap at PC: 10000000, SR: 2d032, vector=800\n");
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].sig, SIGTRAP);
	EXPECT_EQ(sent[0].info.si_code, 0);
	EXPECT_EQ(sent[0].info.fields.fault.addr, 0u);

	sent.clear();
	cache_locking_exception(&f, 0, 0);
	EXPECT_TRUE(sent.empty());
	cache_locking_exception(&f, 0, ESR_DLK);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].sig, SIGILL);
	EXPECT_EQ(sent[0].info.si_code, 0x30005);

	sent.clear();
	f.msr |= 0x600;
	single_step_exception(&f);
	EXPECT_EQ(f.msr & 0x600, 0u);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].info.si_code, 0x30002);

	host_trap_hw.tcr = 0x0c000000;
	watchdog_interrupt_off();
	EXPECT_EQ(host_trap_hw.tcr, 0x04000000u);
	EXPECT_EQ(trap_hook_zero(&f), 0);

	fake_printk_clear();
	f.gpr[0] = 4;
	f.gpr[3] = 9;
	f.cr = CR0_SO;
	syscall_trace_print(&f);
	EXPECT_NE(log().find(", PC: 10000000/00000000, Syscall:   4, Result: Error=9    "), std::string::npos) << log();
}

} // namespace

// A signal delivered to user mode on the board: the handler runs on the
// frame built on the user stack, returns through the frame's trampoline and
// sigreturn, and the interrupted code resumes with its registers back. The
// handler leaves its evidence in memory (sigreturn restores the registers
// it changes); a privileged instruction then gets the boot task a SIGILL
// it has no handler for: with the exception trace on, it is reported, and
// the fatal signal's report (print-fatal-signals=1) shows the registers.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/string.h>
#include <orvane/signal.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <asm/reg.h>
#include <asm/traps.h>

extern "C" const u32 user_signal_code[], user_signal_handler[], user_signal_code_end[];
extern "C" const u32 user_rt_code[], user_rt_handler[], user_rt_code_end[];
__asm__(".pushsection .rodata\n"
	".balign 4\n"
	"user_signal_code:\n"
	"	li 25,0x1234\n"
	"	li 0,327\n"
	"	sc\n" // the signal is taken on the way out
	"	mr 21,3\n"
	"	mfcr 22\n"
	"	lis 5,0x1000\n"
	"	lwz 20,0x800(5)\n"
	"	lwz 23,0x804(5)\n"
	"	lwz 24,0x808(5)\n"
	"	mfmsr 3\n"
	"	b .\n"
	"user_signal_handler:\n"
	"	lis 5,0x1000\n"
	"	stw 3,0x800(5)\n"
	"	stw 4,0x804(5)\n"
	"	mflr 6\n"
	"	stw 6,0x808(5)\n"
	"	li 25,0\n"
	"	blr\n"
	"user_signal_code_end:\n"
	".popsection\n");

// The same with SA_SIGINFO and pause: the call ends with EINTR, and the
// handler also reads the record's number and code.
__asm__(".pushsection .rodata\n"
	".balign 4\n"
	"user_rt_code:\n"
	"	li 25,0x1234\n"
	"	li 0,29\n"
	"	sc\n"
	"	mr 21,3\n"
	"	mfcr 22\n"
	"	lis 5,0x1000\n"
	"	lwz 20,0x800(5)\n"
	"	lwz 23,0x804(5)\n"
	"	lwz 24,0x808(5)\n"
	"	lwz 26,0x80c(5)\n"
	"	lwz 27,0x810(5)\n"
	"	mfmsr 3\n"
	"	b .\n"
	"user_rt_handler:\n"
	"	lis 7,0x1000\n"
	"	stw 3,0x800(7)\n"
	"	stw 4,0x804(7)\n"
	"	stw 5,0x808(7)\n"
	"	lwz 6,0(4)\n"
	"	stw 6,0x80c(7)\n"
	"	lwz 6,8(4)\n"
	"	stw 6,0x810(7)\n"
	"	li 25,0\n"
	"	blr\n"
	"user_rt_code_end:\n"
	".popsection\n");

namespace {

constexpr unsigned long user_va = 0x10000000ul;
u8 signal_page[4096] __aligned(4096);

void tlb1_map(unsigned entry, u32 ts, u32 phys)
{
	mtspr(SPRN_MAS0, 0x10000000u | (entry << 16));
	mtspr(SPRN_MAS1, 0xc0000000u | ts | 0x100u); // V, IPROT, 4 KB
	mtspr(SPRN_MAS2, user_va);
	mtspr(SPRN_MAS3, phys | 0x3f);
	mtspr(SPRN_MAS7, 0);
	__asm__ __volatile__("isync; tlbwe; isync" ::: "memory");
}

__noreturn void run_with_signal(const u32 *code, const u32 *handler_sym, const u32 *end, u32 flags)
{
	size_t n = (size_t)((const char *)end - (const char *)code);
	memcpy(signal_page, code, n);
	for (size_t off = 0; off < n; off += 32)
		__asm__ __volatile__("dcbst 0,%0; sync; icbi 0,%0" ::"r"(signal_page + off) : "memory");
	__asm__ __volatile__("sync; isync" ::: "memory");
	u32 phys = (u32)(unsigned long)signal_page - 0xc0000000u;
	tlb1_map(13, 0x1000u, phys); // the program's view (address space 1)
	tlb1_map(14, 0, phys);       // the kernel's, for the frame it writes

	u32 handler = (u32)(user_va + ((const char *)handler_sym - (const char *)code));
	struct k_sigaction act = {handler, flags, 0, {0, 0}};
	if (sigaction_install(SIGUSR1, &act, nullptr) || send_sig(SIGUSR1, get_current(), 1))
		printk(KERN_INFO "user_signal_frame: no signal\n");
	printk(KERN_INFO "user_signal_frame: handler %08x stack %08lx\n", handler, user_va + 4000);
	exception_trace_enabled = 1;
	unsigned long msr = MSR_CE | MSR_ME | MSR_PR | MSR_IS | MSR_DS;
	__asm__ __volatile__("mtspr 26,%0\n\t"
			     "mtspr 27,%1\n\t"
			     "mr 1,%2\n\t"
			     "rfi" ::"r"(user_va), "r"(msr), "r"(user_va + 4000)
			     : "memory");
	__builtin_unreachable();
}

int user_signal_frame(void) { run_with_signal(user_signal_code, user_signal_handler, user_signal_code_end, 0); }
KTEST(user_signal_frame);

int user_rt_signal_frame(void) { run_with_signal(user_rt_code, user_rt_handler, user_rt_code_end, SA_SIGINFO); }
KTEST(user_rt_signal_frame);

} // namespace

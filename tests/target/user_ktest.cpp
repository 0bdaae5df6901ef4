// User-mode checks. A spare TLB1 entry maps one user page (address space 1,
// user read/write/execute) holding a copy of a code snippet, which keeps
// its results in r20..r23 and then executes a trap word. The boot task has
// no handler and no user stack for the SIGTRAP: with the
// exception trace on, the unhandled signal is reported, and the fatal
// signal's report (print-fatal-signals=1) shows the registers before the
// boot task's death ends the run.
#include <orvane/types.h>
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <asm/reg.h>
#include <asm/traps.h>

// Two system calls: results and CR in r20..r23.
extern "C" const u32 user_syscall_code[], user_syscall_code_end[];
__asm__(".pushsection .rodata\n"
	".balign 4\n"
	"user_syscall_code:\n"
	"	li 0,327\n"
	"	sc\n"
	"	mfcr 20\n"
	"	mr 21,3\n"
	"	li 0,17\n"
	"	sc\n"
	"	mr 22,3\n"
	"	mfcr 23\n"
	"	trap\n" // ends the run with a report
	"	b .\n"
	"user_syscall_code_end:\n"
	".popsection\n");

// An SPE instruction with no SPE owner yet: the unavailable exception loads
// the task's state lazily and retries; r22 then shows the upper half that
// the retried evmergelo wrote.
extern "C" const u32 user_spe_code[], user_spe_code_end[];
__asm__(".pushsection .rodata\n"
	".balign 4\n"
	"user_spe_code:\n"
	"	li 21,5\n"
	"	evmergelo 20,21,20\n"
	"	evmergehi 22,20,20\n"
	"	trap\n"
	"	b .\n"
	"user_spe_code_end:\n"
	".popsection\n");

static constexpr unsigned long user_va = 0x10000000ul;
static u8 user_page[4096] __aligned(4096);

static __noreturn void run_in_user_mode(const u32 *code, const u32 *end)
{
	size_t n = (size_t)((const char *)end - (const char *)code);
	memcpy(user_page, code, n);
	for (size_t off = 0; off < n; off += 32)
		__asm__ __volatile__("dcbst 0,%0; sync; icbi 0,%0" ::"r"(user_page + off) : "memory");
	__asm__ __volatile__("sync; isync" ::: "memory");

	u32 phys = (u32)(unsigned long)user_page - 0xc0000000u;
	mtspr(SPRN_MAS0, 0x10000000u | (13u << 16));
	mtspr(SPRN_MAS1, 0xc0000000u | 0x1000u | 0x100u); // V, IPROT, TS 1, 4 KB
	mtspr(SPRN_MAS2, user_va);
	mtspr(SPRN_MAS3, phys | 0x3f);
	mtspr(SPRN_MAS7, 0);
	__asm__ __volatile__("isync; tlbwe; isync" ::: "memory");

	exception_trace_enabled = 1;
	printk(KERN_INFO "entering user mode at %08lx\n", user_va);
	unsigned long msr = MSR_CE | MSR_ME | MSR_PR | MSR_IS | MSR_DS;
	__asm__ __volatile__("mtspr 26,%0\n\t"
			     "mtspr 27,%1\n\t"
			     "li 20,0\n\tli 21,0\n\tli 22,0\n\tli 23,0\n\t"
			     "rfi" ::"r"(user_va), "r"(msr)
			     : "r20", "r21", "r22", "r23", "memory");
	__builtin_unreachable();
}

static int user_syscall(void) { run_in_user_mode(user_syscall_code, user_syscall_code_end); }
KTEST(user_syscall);

static int user_spe_lazy(void) { run_in_user_mode(user_spe_code, user_spe_code_end); }
KTEST(user_spe_lazy);

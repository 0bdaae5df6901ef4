// Whether the core has the performance-monitor registers. The e500 cores
// do; the emulated board does not, and there mfpmr is an illegal
// instruction. One read of PMGC0 under an exception-table entry tells:
// the program check takes the fix-up (traps.cpp) instead of an oops.
#include <asm/pmr-hw.h>
#include <orvane/printk.h>

static int pmr_state = -1; // -1 not probed yet, then 0 or 1

static bool pmr_probe(void)
{
	u32 ok = 1, v = 0;
	__asm__ __volatile__("1: mfpmr %1,400\n"
			     "2:\n"
			     ".section .fixup,\"ax\"\n"
			     "3: li %0,0\n"
			     "   b 2b\n"
			     ".previous\n"
			     ".pushsection __ex_table,\"a\"\n"
			     ".balign 4\n"
			     ".long 1b,3b\n"
			     ".popsection\n"
			     : "+r"(ok), "+r"(v)
			     :
			     : "memory");
	return ok != 0;
}

extern "C" bool pmr_hw_present(void)
{
	if (pmr_state < 0) {
		pmr_state = pmr_probe();
		if (!pmr_state)
			printk(KERN_INFO "performance monitor: no monitor registers on this core\n");
	}
	return pmr_state != 0;
}

// Whether the core has the performance-monitor registers. The e500 cores
// do; the emulated board does not, and there mfpmr is an illegal
// instruction. Its board tree says so in the cpu node
// ("orvane,no-performance-monitor"), so the boot never executes one; on
// any other tree one read of PMGC0 under an exception-table entry tells,
// the program check taking the fix-up (traps.cpp) instead of an oops.
#include <asm/pmr-hw.h>
#include <orvane/of.h>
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

static bool tree_says_absent(void)
{
	struct of_node *cpu = of_find_node_by_type(nullptr, "cpu");
	if (!cpu)
		return false;
	bool absent = of_find_property(cpu, "orvane,no-performance-monitor", nullptr) != nullptr;
	of_node_put(cpu);
	return absent;
}

extern "C" bool pmr_hw_present(void)
{
	if (pmr_state < 0) {
		pmr_state = !tree_says_absent() && pmr_probe();
		if (!pmr_state)
			printk(KERN_INFO "performance monitor: no monitor registers on this core\n");
	}
	return pmr_state != 0;
}

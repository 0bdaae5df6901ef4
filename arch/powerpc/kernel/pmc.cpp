// orvane:host-build
// Ownership of the performance-monitor counters: one user at a time (the
// event driver or the profiler), and the handler of their interrupt. The
// default handler turns the interrupt off so a stray one is not taken
// again and again.
#include <asm/pmc.h>
#include <asm/pmr-hw.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>

static void pmc_default_handler(struct trap_frame *)
{
	if (!pmr_hw_present())
		return;
	pmr_hw_write(PMRN_PMGC0, pmr_hw_read(PMRN_PMGC0) & ~PMGC0_PMIE);
	pmr_hw_sync();
}

extern "C" {
static DEFINE_MUTEX(pmc_mutex);
perf_irq_handler_t pmc_irq_handler = pmc_default_handler;
static void *pmc_owner GUARDED_BY(pmc_mutex);

int reserve_pmc_hardware(perf_irq_handler_t handler)
{
	mutex_guard guard(&pmc_mutex);
	if (pmc_owner) {
		printk(KERN_WARNING "reserve_pmc_hardware: PMC hardware busy (reserved by caller %p)\n", pmc_owner);
		return -EBUSY;
	}
	pmc_owner = __builtin_return_address(0);
	pmc_irq_handler = handler ? handler : pmc_default_handler;
	return 0;
}
EXPORT_SYMBOL(reserve_pmc_hardware);

void release_pmc_hardware(void)
{
	mutex_guard guard(&pmc_mutex);
	BUG_ON(!pmc_owner);
	pmc_owner = nullptr;
	pmc_irq_handler = pmc_default_handler;
}
EXPORT_SYMBOL(release_pmc_hardware);
}

// The counter reservation before the performance-monitor code: one owner
// at a time, and a default handler that turns the counter interrupt off
// so that a stray one is not taken again.
#include <asm/pmc.h>
#include <orvane/errno.h>
#include <orvane/mutex.h>
#include <orvane/printk.h>

static void pmc_default_handler(struct trap_frame *)
{
	u32 v;
	__asm__ __volatile__("mfpmr %0,400" : "=r"(v)); // PMGC0
	v &= ~0x40000000u; // PMIE
	__asm__ __volatile__("mtpmr 400,%0; isync" ::"r"(v) : "memory");
}

extern "C" {
perf_irq_handler_t pmc_irq_handler = pmc_default_handler;
static void *pmc_owner;
static DEFINE_MUTEX(pmc_mutex);

int reserve_pmc_hardware(perf_irq_handler_t handler)
{
	int err = 0;
	mutex_lock(&pmc_mutex);
	if (pmc_owner) {
		printk(KERN_WARNING "reserve_pmc_hardware: PMC hardware busy (reserved by caller %p)\n", pmc_owner);
		err = -EBUSY;
	} else {
		pmc_owner = __builtin_return_address(0);
		pmc_irq_handler = handler ? handler : pmc_default_handler;
	}
	mutex_unlock(&pmc_mutex);
	return err;
}

void release_pmc_hardware(void)
{
	mutex_lock(&pmc_mutex);
	pmc_owner = nullptr;
	pmc_irq_handler = pmc_default_handler;
	mutex_unlock(&pmc_mutex);
}
}

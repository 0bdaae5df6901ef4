// orvane:host-build
// The sampling profiler's model of the embedded performance monitor: each
// enabled counter is loaded so that it overflows after its count of
// events, and counts only while MSR[PMM] is clear, so the profiler's own
// interrupt handling is not counted.
#include <asm/profiler_model.h>
#include <asm/pmr-hw.h>
#include <orvane/atomic.h>
#include <orvane/errno.h>
#include <orvane/irqflags.h>
#include <orvane/printk.h>
#include <orvane/profiler.h>
#include <asm/ptrace.h>

namespace {

int emb_num_counters;

// Kernel addresses start here on this port.
constexpr unsigned long KERNEL_TEXT_START = 0xc0000000ul;

void check_ctr(int ctr, const char *msg)
{
	if (ctr < 0 || ctr >= PMC_MAX_COUNTERS)
		panic("%s", msg);
}

u32 pmlca(int ctr) { return pmr_hw_read(PMRN_PMLCA0 + ctr); }
void set_pmlca(int ctr, u32 v) { pmr_hw_write(PMRN_PMLCA0 + ctr, v); }
u32 read_pmc(int ctr) { return pmr_hw_read(PMRN_PMC0 + ctr); }
void write_pmc(int ctr, u32 v) { pmr_hw_write(PMRN_PMC0 + ctr, v); }

void pmc_stop_ctr(int ctr)
{
	check_ctr(ctr, "Bad ctr number!\n");
	set_pmlca(ctr, PMLCA_FC | PMLCA_FCS | PMLCA_FCU | PMLCA_FCM1 | PMLCA_FCM0);
	pmr_hw_write(PMRN_PMLCB0 + ctr, 0);
}

void pmc_set_event(int ctr, u32 event)
{
	check_ctr(ctr, "Bad ctr number\n");
	u32 a = pmlca(ctr) & ~PMLCA_EVENT_MASK;
	set_pmlca(ctr, a | ((event << PMLCA_EVENT_SHIFT) & PMLCA_EVENT_MASK));
}

void pmc_set_user_kernel(int ctr, unsigned long user, unsigned long kernel)
{
	check_ctr(ctr, "Bad ctr number\n");
	u32 a = pmlca(ctr);
	a = user ? a & ~PMLCA_FCU : a | PMLCA_FCU;
	a = kernel ? a & ~PMLCA_FCS : a | PMLCA_FCS;
	set_pmlca(ctr, a);
}

// Counts only while the mark bit is 0, i.e. outside the handler.
void pmc_start_ctr(int ctr, bool enable)
{
	check_ctr(ctr, "Bad ctr number\n");
	u32 a = pmlca(ctr);
	a &= ~PMLCA_FC;
	if (enable)
		a = (a & ~PMLCA_FCM0) | PMLCA_FCM1 | PMLCA_CE;
	else
		a &= ~PMLCA_CE;
	set_pmlca(ctr, a);
}

void pmc_freeze_all(void)
{
	u32 g = pmr_hw_read(PMRN_PMGC0);
	g &= ~(PMGC0_PMIE | PMGC0_FCECE);
	pmr_hw_write(PMRN_PMGC0, g | PMGC0_FAC);
	pmr_hw_sync();
}

void pmc_unfreeze_all(void)
{
	u32 g = pmr_hw_read(PMRN_PMGC0);
	pmr_hw_write(PMRN_PMGC0, (g & ~PMGC0_FAC) | PMGC0_PMIE | PMGC0_FCECE);
	pmr_hw_sync();
}

} // namespace

extern "C" {

u32 emb_pm_reset_value[PMC_MAX_COUNTERS];
u32 emb_pm_running;

int emb_pm_reg_setup(struct counter_config *ctr, struct profiler_sys_config *, int num_counters)
{
	if (num_counters < 0 || num_counters > PMC_MAX_COUNTERS)
		return -EINVAL;
	emb_num_counters = num_counters;
	for (int i = 0; i < num_counters; i++)
		emb_pm_reset_value[i] = PMC_OVERFLOW - (u32)ctr[i].count;
	return 0;
}

int emb_pm_cpu_setup(struct counter_config *ctr)
{
	pmc_freeze_all();
	for (int i = 0; i < emb_num_counters; i++) {
		pmc_stop_ctr(i);
		pmc_set_event(i, (u32)ctr[i].event);
		pmc_set_user_kernel(i, ctr[i].user, ctr[i].kernel);
	}
	return 0;
}

int emb_pm_start(struct counter_config *ctr)
{
	pmr_hw_mark_set();
	for (int i = 0; i < emb_num_counters; i++) {
		write_pmc(i, ctr[i].enabled ? emb_pm_reset_value[i] : 0);
		pmc_start_ctr(i, ctr[i].enabled != 0);
	}
	pmc_unfreeze_all();
	emb_pm_running = 1;
	// The counters start when the return from this exception clears the mark.
	return 0;
}

void emb_pm_stop(void)
{
	pmc_freeze_all();
	emb_pm_running = 0;
	mb();
}

void emb_pm_interrupt(struct trap_frame *regs, struct counter_config *ctr)
{
	pmc_freeze_all();
	// Logging may take a while: other interrupts are not held up by it.
	local_irq_enable();
	unsigned long pc = regs->nip;
	int is_kernel = pc >= KERNEL_TEXT_START;
	for (int i = 0; i < emb_num_counters; i++) {
		if (!(read_pmc(i) & PMC_OVERFLOW))
			continue;
		if (emb_pm_running && ctr[i].enabled) {
			profiler_add_ext_sample(pc, regs, (unsigned long)i, is_kernel);
			write_pmc(i, emb_pm_reset_value[i]);
		} else {
			write_pmc(i, 0);
		}
	}
	local_irq_disable();
	pmr_hw_mark_set();
	pmc_unfreeze_all();
}

struct pmc_model emb_pmc_model = {
	.reg_setup = emb_pm_reg_setup,
	.cpu_setup = emb_pm_cpu_setup,
	.start = emb_pm_start,
	.stop = emb_pm_stop,
	.handle_interrupt = emb_pm_interrupt,
};
}

// The machine half of kexec: each step defers to the machine description's
// hook and otherwise runs the default here; the crash shutdown with the
// handlers drivers add; the crash region test.
#include <asm/kexec.h>
#include <asm/machdep.h>
#include <asm/prom.h>
#include <asm/traps.h>
#include <asm/cacheflush.h>
#include <asm/page.h>
#include <asm/ptrace.h>
#include <orvane/kexec.h>
#include <orvane/irqdesc.h>
#include <orvane/irq_chip.h>
#include <orvane/irqflags.h>
#include <orvane/spinlock.h>
#include <orvane/mm.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/export.h>

namespace {
DEFINE_SPINLOCK(crash_handlers_lock);
// The last slot stays null: it ends the table.
crash_shutdown_t crash_handlers[CRASH_HANDLER_MAX + 1] GUARDED_BY(crash_handlers_lock);
long crash_jump_buffer[CRASH_JMP_WORDS];
volatile int crash_running_cpu = -1;
u32 crashed_cpus;

inline void full_barrier() { asm volatile("sync; isync" ::: "memory"); }

// A fault inside a crash handler lands here: back to the loop, which goes
// on with the next handler.
int crash_fault_escape(struct trap_frame *, unsigned long, unsigned long)
{
	if (crash_running_cpu == 0)
		longjmp(crash_jump_buffer, 1);
	return 0;
}
} // namespace

extern "C" {

int crash_shutdown_register(crash_shutdown_t handler)
{
	spin_irqsave_guard guard(&crash_handlers_lock);
	for (int i = 0; i < CRASH_HANDLER_MAX; i++) {
		if (!crash_handlers[i]) {
			crash_handlers[i] = handler;
			return 0;
		}
	}
	printk(KERN_ERR "Crash shutdown handles full, not registered.\n");
	return 1;
}
EXPORT_SYMBOL(crash_shutdown_register);

int crash_shutdown_unregister(crash_shutdown_t handler)
{
	spin_irqsave_guard guard(&crash_handlers_lock);
	int i = 0;
	while (i < CRASH_HANDLER_MAX && crash_handlers[i] != handler)
		i++;
	if (i == CRASH_HANDLER_MAX) {
		printk(KERN_ERR "Crash shutdown handle not found\n");
		return 1;
	}
	for (; crash_handlers[i]; i++)
		crash_handlers[i] = crash_handlers[i + 1];
	return 0;
}
EXPORT_SYMBOL(crash_shutdown_unregister);

bool crashk_overlaps(u64 start, u64 size)
{
	if (crashk_res.start >= crashk_res.end || !size)
		return false;
	return start <= crashk_res.end && start + size - 1 >= crashk_res.start;
}

void kexec_mask_irqs(void)
{
	for (unsigned int irq = 0; irq < NR_IRQS; irq++) {
		struct irq_desc *desc = irq_to_desc(irq);
		if (!desc || !desc->chip)
			continue;
		struct irq_chip *chip = desc->chip;
		if (chip->eoi && (desc->status & IRQ_INPROGRESS))
			chip->eoi(irq);
		if (chip->mask)
			chip->mask(irq);
		if (chip->disable && !(desc->status & IRQ_DISABLED))
			chip->disable(irq);
	}
}

void default_crash_shutdown(struct trap_frame *regs) NO_THREAD_SAFETY_ANALYSIS // the crash takes no lock
{
	local_irq_disable();
	kexec_mask_irqs();

	crash_running_cpu = 0;
	auto saved = __debugger_fault_handler;
	__debugger_fault_handler = crash_fault_escape;
	// i lives in memory: a longjmp back into the loop must see its value.
	for (volatile int i = 0; i < CRASH_HANDLER_MAX && crash_handlers[i]; i = i + 1) {
		if (setjmp(crash_jump_buffer) == 0) {
			full_barrier();
			crash_handlers[i]();
			full_barrier();
		}
	}
	__debugger_fault_handler = saved;
	crash_running_cpu = -1;

	crash_note_save_cpu(regs, 0);
	__atomic_fetch_or(&crashed_cpus, 1u, __ATOMIC_SEQ_CST);
	if (ppc_md.kexec_cpu_stop)
		ppc_md.kexec_cpu_stop(1, 0);
}

void default_kexec_jump(struct kexec_image *image)
{
	local_irq_disable();
	kexec_mask_irqs();
	void *control = page_address(image->control_code_page);
	memcpy(control, kexec_relocation_stub, kexec_relocation_stub_size);
	flush_icache_range((unsigned long)control, (unsigned long)control + PAGE_SIZE);
	printk(KERN_INFO "Bye!\n");
	unsigned long control_phys = (unsigned long)page_to_pfn(image->control_code_page) << PAGE_SHIFT;
	auto relocate = (void (*)(unsigned long, unsigned long, unsigned long))control;
	relocate(image->entry_head, control_phys, image->entry_point);
	__builtin_unreachable();
}

int kexec_arch_prepare(struct kexec_image *image)
{
	return ppc_md.kexec_prepare_hook ? ppc_md.kexec_prepare_hook(image) : 0;
}

void kexec_arch_cleanup(struct kexec_image *image)
{
	if (ppc_md.kexec_cleanup_hook)
		ppc_md.kexec_cleanup_hook(image);
}

void kexec_arch_crash_shutdown(struct trap_frame *regs)
{
	if (ppc_md.crash_shutdown_hook)
		ppc_md.crash_shutdown_hook((struct pt_regs *)regs);
	else
		default_crash_shutdown(regs);
}

void kexec_arch_jump(struct kexec_image *image)
{
	if (ppc_md.kexec_run_hook)
		ppc_md.kexec_run_hook(image);
	else
		default_kexec_jump(image);
	// Neither comes back; should one, the machine starts over.
	machine_reboot(nullptr);
}
}

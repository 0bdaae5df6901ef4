// Starting a loaded kernel: the reboot into the normal image and the
// hand-over to the crash kernel when this one dies. Apart from the loader,
// so that the reboot call and the oops path need nothing of it.
#include <orvane/kexec.h>
#include <orvane/mutex.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/reboot.h>
#include <orvane/hardirq.h>
#include <orvane/kernel.h>
#include <orvane/sched.h>
#include <orvane/export.h>
#include <orvane/time.h>
#include <asm/ptrace.h>
#include <asm/machdep.h>

extern "C" {
void vmcoreinfo_note_finish(void)
{
	if (!vmcoreinfo_text_size)
		return;
	vmcoreinfo_add_line("CRASHTIME=%ld", (long)get_seconds());
	// The empty note after it ends the list.
	memset(elf_note_append(vmcoreinfo_elf_note, VMCOREINFO_NOTE_NAME, 0, vmcoreinfo_text, vmcoreinfo_text_size), 0, 12);
}

int kexec_reboot_into_image(void)
{
	if (!mutex_trylock(&kexec_lock))
		return -EBUSY;
	struct kexec_image *image = __atomic_load_n(&kexec_loaded_image, __ATOMIC_SEQ_CST);
	if (!image) {
		mutex_unlock(&kexec_lock);
		return -EINVAL;
	}
	restart_prepare_notify(nullptr);
	printk(KERN_EMERG "Starting new kernel\n");
	machine_shutdown_hook();
	kexec_arch_jump(image);
}

void crash_kexec(struct trap_frame *regs)
{
	// A load in progress, or a crash inside the crash path: carry on
	// with the panic.
	if (!mutex_trylock(&kexec_lock))
		return;
	struct kexec_image *image = __atomic_load_n(&kexec_crash_loaded_image, __ATOMIC_SEQ_CST);
	if (image) {
		struct trap_frame fixed;
		if (regs)
			memcpy(&fixed, regs, sizeof(fixed));
		else
			crash_capture_regs(&fixed);
		vmcoreinfo_note_finish();
		kexec_arch_crash_shutdown(&fixed);
		kexec_arch_jump(image);
	}
	mutex_unlock(&kexec_lock);
}
EXPORT_SYMBOL(crash_kexec);

int crash_kexec_wanted(struct task_struct *tsk)
{
	return in_interrupt() || task_pid_nr(tsk) == 0 || task_pid_nr(tsk) == 1 || panic_on_oops;
}
}

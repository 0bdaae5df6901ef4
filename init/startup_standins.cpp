// Stand-ins for the subsystems the start-up sequence and read-copy-update
// call but that are not built yet (see docs/status.md). All weak: the real
// code replaces them as it lands. Target image only; the host tests have
// their own fakes.
#ifdef ORVANE_TARGET
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/init.h>
#include <orvane/sched.h>
#include "startup_services.h"

extern "C" {

// Immediate values: nothing is patched yet.
__weak void core_imv_update(void) {}
__weak void imv_mark_boot_complete(void) {}
__weak void imv_drop_init_text_refs(void *, void *) {}


// Credential and signal-queue caches and the unkillable init task are
// still to come.
__weak void cred_cache_init(void) {}
__weak void sigqueue_cache_init(void) {}
__weak struct pid *cad_pid;
__weak void current_signal_unkillable_set(void) {}

// Memory management still to come.
__weak void vmalloc_boot_init(void) {}
__weak void anon_vma_cache_init(void) {}
__weak void writeback_accounting_init(void) {}
__weak void syspage_init(void) {}
__weak void tmpfs_boot_init(void) {}

// No file systems or device model: nothing to open or execute.
__weak void buffer_heads_init(void) {}
__weak void proc_tree_boot_init(void) {}
__weak void driver_model_boot_init(void) {}
__weak void root_prepare(void) {}
__weak long open_syscall(const char *, int, int) { return -ENOENT; }
__weak long dup_syscall(unsigned int) { return -EBADF; }
__weak long access_syscall(const char *, int) { return -ENOENT; }
__weak int kernel_exec_program(const char *, const char *const[], const char *const[]) { return -ENOENT; }

// Kernel services still to come.
__weak void (*late_time_init)(void);
__weak int profile_buffer_setup(void) { return 0; }
__weak void irq_proc_setup(void) {}
__weak void async_synchronize_full(void) {}

// The console start-up calls, without a line discipline yet.
extern initcall_t __con_initcall_start[], __con_initcall_end[];
__weak void console_initcalls_run(void)
{
	for (initcall_t *call = __con_initcall_start; call < __con_initcall_end; call++)
		(*call)();
}

}
#endif

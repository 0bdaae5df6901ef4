// orvane:host-build
// The data and instruction storage exceptions: is the access legal for
// the current address space (growing the stack when it may)? Then the
// memory layer brings the page in; otherwise a user task gets a signal and
// a kernel fault goes back to the entry, which looks for a fix-up.
#include <orvane/types.h>
#include <orvane/export.h>
#include <orvane/hardirq.h>
#include <orvane/memory.h>
#include <orvane/mman.h>
#include <orvane/mm_types.h>
#include <orvane/oom.h>
#include <orvane/perf_event.h>
#include <orvane/printk.h>
#include <orvane/ratelimit.h>
#include <orvane/rwsem.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/cred.h>
#include <orvane/extable.h>
#include <orvane/uaccess.h>
#include <orvane/kernel.h>
#include <orvane/bug.h>
#include <orvane/list.h>
#include <asm/cputable.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <asm/reg.h>

extern "C" {
int (*__debugger_fault_handler)(struct trap_frame *f, unsigned long address, unsigned long error);
EXPORT_SYMBOL(__debugger_fault_handler);
}

#define USER_SPACE_TOP 0xc0000000ul
#define ESR_PROTECTION 0x08000000ul
#define CPU_FTR_NOEXECUTE_CORE 0x10000000u
#define PREEMPT_ACTIVE_BIT 0x10000000u

// Instructions that store with update of rA = r1: only they may touch the
// stack far below the stack pointer (the frame push of a big function).
static bool store_updates_sp(struct trap_frame *f)
{
	u32 inst;
	if (f->nip + 3 > uaccess_user_limit())
		return false;
	if (get_user(inst, (const u32 __user *)(unsigned long)f->nip))
		return false;
	if (((inst >> 16) & 0x1f) != 1)
		return false;
	switch (inst >> 26) {
	case 37: // stwu
	case 39: // stbu
	case 45: // sthu
	case 53: // stfsu
	case 55: // stfdu
		return true;
	case 62: // stdu
		return (inst & 3) == 1;
	case 31:
		switch ((inst >> 1) & 0x3ff) {
		case 181: // stdux
		case 183: // stwux
		case 247: // stbux
		case 439: // sthux
		case 695: // stfsux
		case 759: // stfdux
			return true;
		}
	}
	return false;
}

// A user task with no right to the access gets the signal with its code
// and the faulting address, through the trap path: the exception-trace
// report, and init without a handler ends instead of faulting for ever.
static void user_fault_signal(struct trap_frame *f, int sig, int code, unsigned long address)
{
	trap_signal_deliver(sig, f, code, address);
}

static DEFINE_RATELIMIT_WINDOW(nx_ratelimit, 5000, 10);

// A kernel access refused: a fix-up or an oops follows in the entry.
static int kernel_fault_refused(struct trap_frame *f, unsigned long address, unsigned long error)
{
	if ((f->trap & ~0xfu) == 0x400 && (error & ESR_PROTECTION) && __ratelimit(&nx_ratelimit))
		printk(KERN_CRIT "kernel tried to execute NX-protected page (%lx) - exploit attempt? (uid: %d)\n",
		       address, (int)current_euid());
	return SIGSEGV;
}

// What the fault layer's answer means, with mmap_sem held for reading:
// the out-of-memory killer or a retry, a bus error, or the fault counted.
// mmap_sem is released on every path (the out-of-memory retry takes it
// again).
static noinline int page_fault_outcome(struct trap_frame *f, unsigned long address, unsigned long error,
				       unsigned ret)
	// releases the mmap_sem its caller took, and retakes it on one path
	NO_THREAD_SAFETY_ANALYSIS
{
	bool user = user_mode(f);
	struct task_struct *tsk = current;
	struct mm_struct *mm = tsk->addr_space;
	for (;;) {
		if (ret & FAULT_OOM) {
			anon_up_read(&mm->mmap_sem);
			// A user fault asks the out-of-memory killer, which picks its
			// victim by badness (perhaps this task, perhaps another), and
			// then runs the access again; a kill already queued here ends
			// the task on the way out.
			if (user) {
				pagefault_oom();
				return 0;
			}
			if (tsk->thread_id == 1) {
				yield();
				anon_down_read(&mm->mmap_sem);
				struct vm_area_struct *vma = find_vma(mm, address);
				if (!vma || vma->vm_start > address) {
					anon_up_read(&mm->mmap_sem);
					return kernel_fault_refused(f, address, error);
				}
				ret = mm_fault_dispatch(mm, vma, address, (error & ESR_ST) ? FREQ_WRITE : 0);
				continue;
			}
			printk("VM: killing process %s\n", tsk->comm);
			return SIGKILL;
		}
		if (ret & FAULT_SIGBUS) {
			anon_up_read(&mm->mmap_sem);
			if (!user)
				return SIGBUS;
			user_fault_signal(f, SIGBUS, SI_CLASS_FAULT | 2 /* BUS_ADRERR */, address);
			return 0;
		}
		BUG_ON(ret & FAULT_ERROR);
		if (ret & FAULT_MAJOR) {
			tsk->acct.maj_flt++;
			if (unlikely(perf_sw_event_wanted(PERF_COUNT_SW_PAGE_FAULTS_MAJ)))
				perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS_MAJ, 1, 0, f, address);
		} else {
			tsk->acct.min_flt++;
			if (unlikely(perf_sw_event_wanted(PERF_COUNT_SW_PAGE_FAULTS_MIN)))
				perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS_MIN, 1, 0, f, address);
		}
		anon_up_read(&mm->mmap_sem);
		return 0;
	}
}

// Every fault the short road below does not take: each check in its order.
static noinline int page_fault_general(struct trap_frame *f, unsigned long address, unsigned long error)
	// mmap_sem is taken on some paths only (locked says which)
	NO_THREAD_SAFETY_ANALYSIS
{
	bool user = user_mode(f);
	bool is_exec = (f->trap & ~0xfu) == 0x400;
	bool is_write = error & ESR_ST;
	int code = KSI_SEGV_MAPERR;
	struct task_struct *tsk = current;
	struct mm_struct *mm = tsk->addr_space;
	struct vm_area_struct *vma;
	bool locked = false;

	if (__debugger_fault_handler && __debugger_fault_handler(f, address, error))
		return 0;
	if (!user && address >= USER_SPACE_TOP)
		return SIGSEGV;
	if (unlikely(perf_sw_event_wanted(PERF_COUNT_SW_PAGE_FAULTS)))
		perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS, 1, 0, f, address);
	if ((preempt_count() & ~PREEMPT_ACTIVE_BIT) || !mm || tsk->transient.pagefault_disabled) {
		if (!user)
			return SIGSEGV;
		printk(KERN_EMERG "Page fault in user mode with in_atomic() = %d mm = %p\n",
		       (preempt_count() & ~PREEMPT_ACTIVE_BIT) != 0, (void *)mm);
		printk(KERN_EMERG "NIP = %lx  MSR = %lx\n", (unsigned long)f->nip, (unsigned long)f->msr);
		die("Weird page fault", f, SIGSEGV);
		return 0;
	}

	if (!anon_down_read_trylock(&mm->mmap_sem)) {
		if (!user && !exception_table_lookup(f->nip))
			goto bad_area;
		anon_down_read(&mm->mmap_sem);
	}
	locked = true;

	vma = find_vma(mm, address);
	if (!vma)
		goto bad_area;
	if (vma->vm_start <= address)
		goto good_area;
	if (!(vma->vm_flags & AREA_GROWSDOWN))
		goto bad_area;
	if (address + 0x100000 < vma->vm_end) {
		struct trap_frame *uregs = tsk->thread.user_frame;
		if (!uregs)
			goto bad_area;
		if (address + 2048 < uregs->gpr[1] && (!user || !store_updates_sp(f)))
			goto bad_area;
	}
	if (stack_vma_grow(vma, address))
		goto bad_area;

good_area:
	code = KSI_SEGV_ACCERR;
	if (is_exec) {
		if (!(vma->vm_flags & AREA_EXEC) &&
		    (cpu_has_feature(CPU_FTR_NOEXECUTE_CORE) || !(vma->vm_flags & (AREA_READ | AREA_WRITE))))
			goto bad_area;
	} else if (is_write) {
		if (!(vma->vm_flags & AREA_WRITE))
			goto bad_area;
	} else {
		if (error & ESR_PROTECTION)
			goto bad_area;
		if (!(vma->vm_flags & (AREA_READ | AREA_WRITE | AREA_EXEC)))
			goto bad_area;
	}
	return page_fault_outcome(f, address, error, mm_fault_dispatch(mm, vma, address, is_write ? FREQ_WRITE : 0));

bad_area:
	if (locked)
		anon_up_read(&mm->mmap_sem);
	if (user) {
		user_fault_signal(f, SIGSEGV, code, address);
		return 0;
	}
	return kernel_fault_refused(f, address, error);
}

// The short road of the common fault: a user task's access inside an area
// that allows it, with no debugger hook or fault listener, outside
// atomic sections, and mmap_sem free of writers and waiters. It takes the
// same steps as the general way, so the general way serves every other
// case (from the start, with nothing done yet, or after the semaphore went
// back when the area needs more than the look-up).
extern "C" int page_fault_resolve(struct trap_frame *f, unsigned long address, unsigned long error)
	// mmap_sem is taken here and released here or in page_fault_outcome
	NO_THREAD_SAFETY_ANALYSIS
{
	struct task_struct *tsk = current;
	struct mm_struct *mm = tsk->addr_space;
	if (unlikely(!user_mode(f) || __debugger_fault_handler ||
		     perf_sw_event_wanted(PERF_COUNT_SW_PAGE_FAULTS) || (preempt_count() & ~PREEMPT_ACTIVE_BIT) || !mm ||
		     tsk->transient.pagefault_disabled || !rwsem_read_enter_quick(&mm->mmap_sem)))
		return page_fault_general(f, address, error);
	// The area the last look-up found usually holds the address: that
	// test in line, the look-up's own (which starts with it) otherwise.
	struct vm_area_struct *vma = mm->mmap_cache;
	if (!vma || vma->vm_end <= address || vma->vm_start > address)
		vma = find_vma(mm, address);
	bool is_exec = (f->trap & ~0xfu) == 0x400;
	bool is_write = error & ESR_ST;
	// An area that does not name the access outright (an instruction
	// fetch from a readable area on a core without no-execute, say) is
	// left to the general way's tests.
	u32 allow = is_exec ? AREA_EXEC : is_write ? AREA_WRITE : AREA_READ | AREA_WRITE | AREA_EXEC;
	if (unlikely(!vma || vma->vm_start > address || !(vma->vm_flags & allow) ||
		     (!is_exec && !is_write && (error & ESR_PROTECTION)))) {
		rwsem_read_leave_quick(&mm->mmap_sem);
		return page_fault_general(f, address, error);
	}
	unsigned ret = mm_fault_dispatch(mm, vma, address, is_write ? FREQ_WRITE : 0);
	if (unlikely(ret & (FAULT_OOM | FAULT_SIGBUS | FAULT_ERROR | FAULT_MAJOR)))
		return page_fault_outcome(f, address, error, ret);
	tsk->acct.min_flt++;
	if (unlikely(perf_sw_event_wanted(PERF_COUNT_SW_PAGE_FAULTS_MIN)))
		perf_count_sw_event(PERF_COUNT_SW_PAGE_FAULTS_MIN, 1, 0, f, address);
	rwsem_read_leave_quick(&mm->mmap_sem);
	return 0;
}

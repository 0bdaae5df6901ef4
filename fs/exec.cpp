// Program execution: the loading state of one exec, the registered formats,
// the argument area of the new stack, and the steps every loader takes at
// the point of no return.
#include <orvane/binfmts.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fcntl.h>
#include <orvane/fs_struct.h>
#include <orvane/fsnotify.h>
#include <orvane/namei.h>
#include <orvane/mount.h>
#include <orvane/dcache.h>
#include <orvane/mm.h>
#include <orvane/mman.h>
#include <orvane/memory.h>
#include <asm/tlb.h>
#include <orvane/mm_types.h>
#include <orvane/mm_lifetime.h>
#include <orvane/highmem.h>
#include <orvane/slab.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/cred.h>
#include <orvane/security.h>
#include <orvane/fork.h>
#include <orvane/kmod.h>
#include <orvane/module.h>
#include <orvane/mutex.h>
#include <orvane/rwsem.h>
#include <orvane/syspage.h>
#include <orvane/personality.h>
#include <orvane/uaccess.h>
#include <orvane/uio.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/pagemap.h>
#include <orvane/cacheflush.h>
#include <orvane/posix-timers.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/perf_event.h>
#include <orvane/pid.h>
#include <orvane/irqflags.h>
#include <orvane/bug.h>
#include "exec_internal.h"
#include <asm/processor.h>
#include <asm/mmu_context.h>


namespace {

// Kernel threads may run without a credential set of their own: they act
// as root.
const struct cred *caller_cred(struct task_struct *t)
{
	static const struct cred root_ids = {};
	return t->cred ? t->cred : &root_ids;
}

} // namespace

extern "C" int kernel_read(struct file *file, loff_t offset, char *addr, unsigned long count)
{
	struct iovec iov = {(void __user *)addr, count};
	loff_t pos = offset;
	return (int)kernel_readv(file, &iov, 1, &pos);
}
EXPORT_SYMBOL(kernel_read);

extern "C" struct file *open_exec(const char *name)
{
	struct file *file = open_path_to_file(AT_FDCWD, name, O_RDONLY | O_LARGEFILE, 0, ACCESS_EXEC | ACCESS_OPEN);
	if (IS_ERR(file))
		return file;
	int err = -EACCES;
	if (!S_ISREG(file->f_path.dentry->d_inode->i_mode) || (file->f_path.mnt->mnt_flags & MNTF_NOEXEC))
		goto fail;
	file_event_notify(file->f_path.dentry, FSN_OPEN, file);
	err = file_deny_write(file);
	if (err)
		goto fail;
	return file;
fail:
	fput(file);
	return (struct file *)ERR_PTR(err);
}
EXPORT_SYMBOL(open_exec);

extern "C" void set_binfmt(const struct binfmt *new_fmt)
{
	struct mm_struct *mm = current->addr_space;
	if (mm->binfmt)
		module_put(mm->binfmt->module);
	mm->binfmt = new_fmt;
	if (new_fmt)
		(void)try_module_get(new_fmt->module);
}

extern "C" int bprm_change_interp(const char *interp, struct binprm *bprm)
{
	size_t n = strlen(interp) + 1;
	char *copy = (char *)kmalloc(n, GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	memcpy(copy, interp, n);
	if (bprm->interp != bprm->filename)
		kfree(bprm->interp);
	bprm->interp = copy;
	return 0;
}
EXPORT_SYMBOL(bprm_change_interp);

// ---- credentials and the header of the file ----

extern "C" int prepare_binprm(struct binprm *bprm)
{
	struct inode *inode = bprm->file->f_path.dentry->d_inode;
	if (!bprm->file->f_op)
		return -EACCES;
	const struct cred *old = caller_cred(current);
	bprm->cred->euid = old->euid;
	bprm->cred->egid = old->egid;
	if (!(bprm->file->f_path.mnt->mnt_flags & MNTF_NOSUID)) {
		u32 mode = inode->i_mode;
		if (mode & S_ISUID) {
			bprm->personality_clear |= PER_CLEAR_ON_SETID;
			bprm->cred->euid = inode->i_uid;
		}
		if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) {
			bprm->personality_clear |= PER_CLEAR_ON_SETID;
			bprm->cred->egid = inode->i_gid;
		}
	}
	int ret = capability_exec_creds_compute(bprm);
	if (ret)
		return ret;
	bprm->flags |= BINPRM_CREDS_COMPUTED;
	memset(bprm->buf, 0, BINPRM_BUF_SIZE);
	ret = kernel_read(bprm->file, 0, bprm->buf, BINPRM_HEAD_SIZE);
	bprm->head_len = ret > 0 ? (unsigned int)ret : 0;
	return ret > BINPRM_BUF_SIZE ? BINPRM_BUF_SIZE : ret;
}
EXPORT_SYMBOL(prepare_binprm);

// ---- the point of no return ----

namespace {

// A thread other than the leader takes over the leader's identity once the
// leader has become a zombie.
void take_over_leader(struct task_struct *tsk)
{
	struct task_struct *leader = tsk->thread_group_leader;
	for (;;) {
		write_lock_irq(&tasklist_lock);
		if (leader->exit_phase == EXIT_ZOMBIE)
			break;
		set_current_state(TASK_UNINTERRUPTIBLE);
		write_unlock_irq(&tasklist_lock);
		schedule();
	}
	tsk->start_monotonic = leader->start_monotonic;
	tsk->start_boottime = leader->start_boottime;
	pid_link_change(tsk, PIDTYPE_PID, task_pid(leader));
	pid_link_transfer(leader, tsk, PIDTYPE_PGID);
	pid_link_transfer(leader, tsk, PIDTYPE_SID);
	tsk->thread_id = leader->thread_id;
	list_replace(&leader->all_tasks_link, &tsk->all_tasks_link);
	INIT_LIST_HEAD(&leader->all_tasks_link);
	list_replace(&leader->sibling_link, &tsk->sibling_link);
	INIT_LIST_HEAD(&leader->sibling_link);
	tsk->thread_group_leader = tsk;
	leader->thread_group_leader = tsk;
	tsk->death_signal = SIGCHLD;
	leader->death_signal = -1;
	leader->exit_phase = EXIT_DEAD;
	write_unlock_irq(&tasklist_lock);
	release_exited_task(leader);
}

// Ends the other threads of the group; the caller then runs alone.
int de_thread(struct task_struct *tsk)
{
	struct signal_cache *sig = tsk->group_signals;
	struct sighand_cache *sighand = tsk->handlers;
	if (list_empty(&tsk->thread_link))
		return 0;

	spin_lock_irq(&sighand->siglock);
	if ((sig->group_flags & SIGNAL_GROUP_EXIT) || sig->group_exit_waiter) {
		spin_unlock_irq(&sighand->siglock);
		return -EAGAIN;
	}
	sig->group_exit_waiter = tsk;
	thread_group_kill_others(tsk);
	u32 count = thread_group_leader(tsk) ? 1 : 2;
	sig->exit_notify_count = count;
	while ((u32)atomic_read(&sig->live_threads) > count) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		spin_unlock_irq(&sighand->siglock);
		schedule();
		spin_lock_irq(&sighand->siglock);
	}
	spin_unlock_irq(&sighand->siglock);

	if (!thread_group_leader(tsk)) {
		sig->exit_notify_count = (u32)-1;
		take_over_leader(tsk);
	}

	sig->group_exit_waiter = nullptr;
	sig->exit_notify_count = 0;
	return 0;
}

// A private signal-action table when other processes share this one.
static int unshare_sighand(struct task_struct *tsk)
{
	struct sighand_cache *old = tsk->handlers;
	if (atomic_read(&old->ref_count) == 1)
		return 0;
	auto *fresh = (struct sighand_cache *)kmem_cache_alloc(sighand_cachep, GFP_KERNEL);
	if (!fresh)
		return -ENOMEM;
	atomic_set(&fresh->ref_count, 1);
	sighand_share_actions(fresh, old);
	write_lock_irq(&tasklist_lock);
	spin_lock(&old->siglock);
	tsk->handlers = fresh;
	spin_unlock(&old->siglock);
	write_unlock_irq(&tasklist_lock);
	sighand_put(old);
	return 0;
}

// The old space stays read-locked only while it may still be dumping.
int exec_mmap(struct mm_struct *mm)
	// takes the old space's mmap_sem only when there is an old space
	NO_THREAD_SAFETY_ANALYSIS
{
	struct task_struct *tsk = current;
	struct mm_struct *old_mm = tsk->addr_space;
	mm_release_for_task(tsk, old_mm);
	if (old_mm) {
		anon_down_read(&old_mm->mmap_sem);
		if (old_mm->core_state) {
			anon_up_read(&old_mm->mmap_sem);
			return -EINTR;
		}
	}
	struct mm_struct *active = tsk->active_addr_space;
	spin_lock(&tsk->alloc_lock);
	{
		irqsave_scope irq;
		tsk->addr_space = mm;
		tsk->active_addr_space = mm;
		sched_mm_activate(active, tsk);
	}
	spin_unlock(&tsk->alloc_lock);
	mmap_layout_choose(mm);
	if (old_mm) {
		anon_up_read(&old_mm->mmap_sem);
		mmput(old_mm);
		return 0;
	}
	// A kernel thread gives back the address space it borrowed.
	if (active && active != mm)
		mmdrop(active);
	return 0;
}

} // namespace

extern "C" int flush_old_exec(struct binprm *bprm)
{
	struct task_struct *tsk = current;
	int ret = de_thread(tsk);
	if (ret)
		return ret;

	struct signal_cache *sig = tsk->group_signals;
	if (tsk->addr_space && tsk->addr_space->hiwater_rss > sig->maxrss)
		sig->maxrss = (u32)tsk->addr_space->hiwater_rss;
	posix_timers_delete_all(sig);
	exec_flush_timer_signals();

	ret = unshare_sighand(tsk);
	if (ret)
		return ret;

	mm_exe_file_replace(bprm->mm, bprm->file);
	exec_arg_pages_account(bprm, 0);

	ret = exec_mmap(bprm->mm);
	if (ret)
		return ret;
	bprm->mm = nullptr;

	tsk->process_flags &= ~PF_RANDOMIZE;
	arch_thread_flush_on_exec();
	tsk->inherited.personality_word &= ~bprm->personality_clear;
	return 0;
}
EXPORT_SYMBOL(flush_old_exec);

extern "C" void setup_new_exec(struct binprm *bprm)
{
	struct task_struct *tsk = current;
	struct mm_struct *mm = tsk->addr_space;
	mmap_layout_choose(mm);
	tsk->inherited.altstack_base = 0;
	tsk->inherited.altstack_size = 0;

	const struct cred *cur = caller_cred(tsk);
	if (cur->euid == cur->uid && cur->egid == cur->gid)
		mm_dumpable_set(mm, SUID_DUMP_USER);
	else
		mm_dumpable_set(mm, suid_dumpable);

	const char *name = bprm->filename;
	const char *last = name;
	for (const char *p = name; *p; p++)
		if (*p == '/')
			last = p + 1;
	task_comm_set(tsk, last);

	if (bprm->cred->uid != cur->euid || bprm->cred->gid != cur->egid) {
		tsk->parent_death_signal = 0;
	} else if (file_permission(bprm->file, ACCESS_READ) || (bprm->interp_flags & BINPRM_INTERP_NOT_DUMPABLE)) {
		mm_dumpable_set(mm, suid_dumpable);
	}

	tsk->exec_ids[1]++;
	signal_handlers_reset(tsk, 0);
	// An image that may not be dumped may not be watched either: the
	// events of the old image end here as at an exit.
	if (!mm_dumpable_get(mm))
		perf_task_exit_events(tsk);

	// Close-on-exec descriptors, one bitmap word at a time.
	struct files_struct *files = tsk->files;
	spin_lock(&files->file_lock);
	for (u32 i = 0;; i++) {
		struct fd_table *fdt = files->table;
		u32 base = i * 32;
		if (base >= fdt->size)
			break;
		u32 set = fdt->cloexec_bits[i];
		if (!set)
			continue;
		fdt->cloexec_bits[i] = 0;
		spin_unlock(&files->file_lock);
		for (u32 fd = base; set; fd++, set >>= 1)
			if (set & 1)
				(void)sys_close(fd);
		spin_lock(&files->file_lock);
	}
	spin_unlock(&files->file_lock);
}
EXPORT_SYMBOL(setup_new_exec);

extern "C" int setup_arg_pages(struct binprm *bprm, unsigned long stack_top, int executable_stack)
{
	struct task_struct *tsk = current;
	struct mm_struct *mm = tsk->addr_space;
	struct vm_area_struct *vma = bprm->vma;
	struct vm_area_struct *prev = nullptr;
	int ret = 0;

	// Drawn even for a top on a page boundary: a draw within 15 bytes of a
	// page puts the stack a page lower.
	stack_top = PAGE_ALIGN(stack_pointer_randomize_align(stack_top));
	if (stack_top < mmap_min_addr || vma->vm_end - vma->vm_start >= stack_top - mmap_min_addr)
		return -ENOMEM;

	unsigned long stack_shift = vma->vm_end - stack_top;
	bprm->arg_pos -= (u32)stack_shift;
	mm->arg_start = bprm->arg_pos;
	if (bprm->loader_pos)
		bprm->loader_pos -= (u32)stack_shift;
	bprm->exec_pos -= (u32)stack_shift;

	anon_down_write(&mm->mmap_sem);
	u32 vm_flags = (executable_stack == exec_stack_noexec ? EXEC_STACK_FLAGS_NOEXEC : EXEC_STACK_FLAGS) |
		       mm->def_flags;
	if (vm_flags != vma->vm_flags) {
		// The area holds only the argument pages, this exec's own, made for
		// it in an address space nobody else has seen or forked. Whether
		// the stack may run code changes in place; its entries keep their
		// write permission, which spares the stack tables' first write a
		// write-protect fault that would only find the page its own.
		if (!((vm_flags ^ vma->vm_flags) & ~AREA_EXEC)) {
			vma->vm_flags = vm_flags;
			vma->vm_page_prot = vm_get_page_prot(vm_flags);
		} else {
			ret = vma_protection_fixup(vma, &prev, vma->vm_start, vma->vm_end, vm_flags);
			if (ret)
				goto out_unlock;
			BUG_ON(prev != vma);
		}
		area_own_pages_reprotect(vma);
	}

	if (stack_shift) {
		unsigned long old_start = vma->vm_start, old_end = vma->vm_end;
		unsigned long length = old_end - old_start;
		unsigned long new_start = old_start - stack_shift, new_end = old_end - stack_shift;
		if (vma != find_vma(mm, new_start)) {
			ret = -EFAULT;
			goto out_unlock;
		}
		vma_bounds_adjust(vma, new_start, old_end, vma->vm_pgoff, nullptr);
		if (page_tables_relocate(vma, old_start, vma, new_start, length) != length) {
			ret = -ENOMEM;
			goto out_unlock;
		}
		// The entries moved down; the tables of the part left behind go,
		// up to the next area (none above the stack: the top).
		struct mmu_gather tlb;
		unsigned long ceiling = vma->vm_next ? vma->vm_next->vm_start : 0;
		tlb_gather_mmu(&tlb, mm, 0);
		if (new_end > old_start)
			page_tables_free_range(&tlb, new_end, old_end, new_end, ceiling);
		else
			page_tables_free_range(&tlb, old_start, old_end, new_end, ceiling);
		tlb_finish_mmu(&tlb, new_end, old_end);
		vma_bounds_adjust(vma, new_start, new_end, vma->vm_pgoff, nullptr);
	}

	{
		unsigned long stack_base;
		unsigned long limit = tsk->group_signals->rlimits[RLIMIT_STACK].rlim_cur & PAGE_MASK;
		if (vma->vm_end - vma->vm_start + EXEC_STACK_EXPAND > limit)
			stack_base = vma->vm_end - limit;
		else
			stack_base = vma->vm_start - EXEC_STACK_EXPAND;
		if (stack_vma_grow(vma, stack_base))
			ret = -EFAULT;
	}

out_unlock:
	anon_up_write(&mm->mmap_sem);
	if (!ret && thread_group_leader(tsk))
		syspage_install_mapping(tsk);
	return ret;
}
EXPORT_SYMBOL(setup_arg_pages);

// ---- execve ----

namespace {

// A fresh address space with a one-page stack just below the system page.
int exec_stack_mm_init(struct binprm *bprm)
{
	struct mm_struct *mm = mm_struct_alloc_new();
	if (!mm)
		return -ENOMEM;
	bprm->mm = mm;
	auto *vma = (struct vm_area_struct *)kmem_cache_zalloc(vm_area_cachep, GFP_KERNEL);
	if (!vma)
		return -ENOMEM;
	anon_down_write(&mm->mmap_sem);
	vma->vm_mm = mm;
	vma->vm_start = EXEC_STACK_START;
	vma->vm_end = EXEC_STACK_END;
	// Without exec, as most programs keep their stack.
	vma->vm_flags = EXEC_STACK_FLAGS_NOEXEC;
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	int err = 0;
	if (vma->vm_start < mmap_min_addr && !capable(CAP_SYS_RAWIO))
		err = -EPERM;
	else
		err = mm_vma_insert(mm, vma);
	if (err) {
		anon_up_write(&mm->mmap_sem);
		kmem_cache_free(vm_area_cachep, vma);
		return err;
	}
	mm->stack_vm = mm->total_vm = 1;
	anon_up_write(&mm->mmap_sem);
	bprm->vma = vma;
	bprm->arg_pos = EXEC_STACK_END - 4;
	return 0;
}

// The credential guard is held from preparing cred until it is installed.
void free_bprm(struct binprm *bprm)
	// releases the cred_guard_mutex of current only while a prepared set is still held
	NO_THREAD_SAFETY_ANALYSIS
{
	if (bprm->cred) {
		mutex_unlock(&current->cred_guard_mutex);
		abort_creds(bprm->cred);
	}
	if (bprm->interp != bprm->filename)
		kfree(bprm->interp);
	kfree(bprm);
}

} // namespace

namespace {

int exec_common(const char *filename, struct exec_strv argv, struct exec_strv envp,
		struct trap_frame *regs)
	// cred_guard_mutex is taken by an interruptible lock and released on the paths that got it
	NO_THREAD_SAFETY_ANALYSIS
{
	struct task_struct *tsk = current;
	struct files_struct *displaced;
	bool clear_in_exec = false;
	int retval = files_unshare_current(&displaced);
	if (retval)
		return retval;

	retval = -ENOMEM;
	struct binprm *bprm = (struct binprm *)kzalloc(sizeof(*bprm), GFP_KERNEL);
	if (!bprm)
		goto out_files;

	if (mutex_lock_interruptible(&tsk->cred_guard_mutex)) {
		retval = -ERESTARTNOINTR;
		kfree(bprm);
		goto out_files;
	}
	bprm->cred = creds_prepare_for_exec();
	if (!bprm->cred) {
		mutex_unlock(&tsk->cred_guard_mutex);
		kfree(bprm);
		goto out_files;
	}

	// The trace state and who else shares the file-system context.
	if (task_traced(tsk))
		bprm->unsafe |= (tsk->trace_flags & 0x8u) ? LSM_UNSAFE_PTRACE_CAP : LSM_UNSAFE_PTRACE;
	{
		struct fs_struct *fs = tsk->fs;
		s32 n_fs = 1;
		write_lock(&fs->lock);
		read_lock(&tasklist_lock);
		struct task_struct *t;
		list_for_each_entry(t, &tsk->thread_link, thread_link)
			if (t->fs == fs)
				n_fs++;
		read_unlock(&tasklist_lock);
		if (fs->users > n_fs) {
			bprm->unsafe |= LSM_UNSAFE_SHARE;
		} else if (fs->exec_pending) {
			write_unlock(&fs->lock);
			retval = -EAGAIN;
			goto out_free;
		} else {
			fs->exec_pending = 1;
			clear_in_exec = true;
		}
		write_unlock(&fs->lock);
	}

	tsk->bit_flags |= TBIT_IN_EXECVE;
	{
		struct file *file = open_exec(filename);
		retval = PTR_ERR(file);
		if (IS_ERR(file))
			goto out_unmark;
		bprm->file = file;
	}
	bprm->filename = filename;
	bprm->interp = filename;

	retval = exec_stack_mm_init(bprm);
	if (retval)
		goto out;

	retval = exec_strv_count(argv, MAX_ARG_STRINGS);
	if (retval < 0)
		goto out;
	bprm->argc = retval;
	retval = exec_strv_count(envp, MAX_ARG_STRINGS);
	if (retval < 0)
		goto out;
	bprm->envc = retval;

	retval = prepare_binprm(bprm);
	if (retval < 0)
		goto out;

	{
		struct exec_arg_cursor args = {nullptr, nullptr, 0};
		retval = exec_strv_copy_at(&args, 1, exec_strv_kernel(&bprm->filename), bprm);
		if (retval >= 0) {
			bprm->exec_pos = bprm->arg_pos;
			retval = exec_strv_copy_at(&args, bprm->envc, envp, bprm);
		}
		if (retval >= 0)
			retval = exec_strv_copy_at(&args, bprm->argc, argv, bprm);
		exec_arg_cursor_release(&args);
		if (retval < 0)
			goto out;
	}

	tsk->process_flags &= ~PF_KTHREAD;
	retval = search_binary_handler(bprm, regs);
	if (retval < 0)
		goto out;

	if (clear_in_exec)
		tsk->fs->exec_pending = 0;
	tsk->bit_flags &= ~TBIT_IN_EXECVE;
	free_bprm(bprm);
	if (displaced)
		put_files_struct(displaced);
	return retval;

out:
	if (bprm->mm) {
		exec_arg_pages_account(bprm, 0);
		mmput(bprm->mm);
	}
	release_bprm_file(bprm);
out_unmark:
	if (clear_in_exec)
		tsk->fs->exec_pending = 0;
	tsk->bit_flags &= ~TBIT_IN_EXECVE;
out_free:
	free_bprm(bprm);
out_files:
	if (displaced) {
		struct files_struct *priv = tsk->files;
		spin_lock(&tsk->alloc_lock);
		tsk->files = displaced;
		spin_unlock(&tsk->alloc_lock);
		put_files_struct(priv);
	}
	return retval;
}

} // namespace

extern "C" int exec_binary_file(char *filename, char __user *__user *argv, char __user *__user *envp,
				struct trap_frame *regs)
{
	return exec_common(filename, exec_strv_user(argv), exec_strv_user(envp), regs);
}

extern "C" int exec_binary_kernel(const char *filename, const char *const argv[], const char *const envp[],
				  struct trap_frame *regs)
{
	return exec_common(filename, exec_strv_kernel(argv), exec_strv_kernel(envp), regs);
}

// ---- uselib ----

extern "C" long sys_uselib(const char __user *library)
{
	char *tmp = getname(library);
	if (IS_ERR(tmp))
		return PTR_ERR(tmp);
	struct file *file = open_path_to_file(AT_FDCWD, tmp, O_RDONLY | O_LARGEFILE, 0,
					      ACCESS_READ | ACCESS_EXEC | ACCESS_OPEN);
	putname(tmp);
	if (IS_ERR(file))
		return PTR_ERR(file);

	long error = -EINVAL;
	if (!S_ISREG(file->f_path.dentry->d_inode->i_mode))
		goto out;
	error = -EACCES;
	if (file->f_path.mnt->mnt_flags & MNTF_NOEXEC)
		goto out;
	file_event_notify(file->f_path.dentry, FSN_OPEN, file);
	error = -ENOEXEC;
	if (file->f_op) {
		read_lock(&formats_lock);
		struct binfmt *fmt;
		list_for_each_entry(fmt, &formats, list) {
			if (!fmt->load_library)
				continue;
			if (!try_module_get(fmt->module))
				continue;
			read_unlock(&formats_lock);
			error = fmt->load_library(file);
			read_lock(&formats_lock);
			module_put(fmt->module);
			if (error != -ENOEXEC)
				break;
		}
		read_unlock(&formats_lock);
	}
out:
	fput(file);
	return error;
}

// The script format goes first: it is tried before ELF for every exec.
static int exec_formats_init(void)
{
	binfmt_script_init();
	binfmt_elf_init();
	return 0;
}
core_initcall(exec_formats_init);

// The prepared set becomes the caller's; exec took cred_guard_mutex when
// it prepared it.
extern "C" void install_exec_creds(struct binprm *bprm)
	// releases the cred_guard_mutex of current, which the preparation took in another call
	NO_THREAD_SAFETY_ANALYSIS
{
	commit_creds(bprm->cred);
	bprm->cred = nullptr;
	mutex_unlock(&current->cred_guard_mutex);
}
EXPORT_SYMBOL(install_exec_creds);

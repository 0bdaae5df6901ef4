// Core dumps: park every other user of the address space, name the file
// from the pattern (or start the helper that reads the dump from a pipe),
// create it under a temporary name, let the format write it and rename it.
#include <orvane/coredump.h>
#include <orvane/namei.h>
#include <orvane/attr.h>
#include <orvane/binfmts.h>
#include <orvane/cred.h>
#include <orvane/dcache.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/fcntl.h>
#include <orvane/file.h>
#include <orvane/kernel.h>
#include <orvane/kmod.h>
#include <orvane/mm_types.h>
#include <orvane/pid.h>
#include <orvane/pipe.h>
#include <orvane/printk.h>
#include <orvane/rwsem.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/init.h>
#include <orvane/stat.h>
#include <orvane/string.h>
#include <orvane/sysctl.h>
#include <orvane/time.h>
#include <orvane/uaccess.h>
#include <orvane/utsname.h>
#include <orvane/vsprintf.h>
#include <orvane/resource.h>
#include <orvane/wait.h>
#include <asm/thread_info.h>

namespace {

// Marks every thread of p's group but skip for death; the count of those
// with an address space. Called with the group's signal lock held.
int coredump_zap_group(struct task_struct *p, struct task_struct *skip, long exit_code)
{
	struct signal_cache *sig = p->group_signals;
	sig->group_exit_status = (u32)exit_code;
	sig->group_flags = SIGNAL_GROUP_EXIT;
	sig->group_stop_remaining = 0;
	int n = 0;
	struct task_struct *t = p;
	do {
		// A thread without an address space would not park, and counting it would leave the dumper
		// waiting for ever. In a group of four with one such thread, the dumper's own call returns
		// 2.
		if (t != skip && t->addr_space) {
			t->private_pending.signal[sigmask_word(SIGKILL)] |= sigmask_bit(SIGKILL);
			task_signal_wakeup(t, 1);
			n++;
		}
		t = list_entry(t->thread_link.next, struct task_struct, thread_link);
	} while (t != p);
	return n;
}

// Kills the other users of mm and returns how many are to park, or -EAGAIN if the group is already
// exiting. The caller holds mmap_sem for writing.
int coredump_stop_threads(struct mm_struct *mm, long exit_code, struct coredump_state *cs)
{
	struct task_struct *me = current;
	struct signal_cache *sig = me->group_signals;
	cs->dumper.task = me;
	cs->dumper.next = nullptr;
	init_completion(&cs->all_parked);

	spin_lock_irq(&me->handlers->siglock);
	if ((sig->group_flags & SIGNAL_GROUP_EXIT) || sig->group_exit_waiter) {
		spin_unlock_irq(&me->handlers->siglock);
		return -EAGAIN;
	}
	// Set before any thread is killed, so that each finds the dump to join on its way out.
	mm->core_state = cs;
	int n = coredump_zap_group(me, me, exit_code);
	spin_unlock_irq(&me->handlers->siglock);

	// n others plus the dumper: with three threads n is 2, and a count of 3 needs no search.
	if (atomic_read(&mm->mm_user_count) != n + 1) {
		// Another process shares the space (a clone without a thread group).
		read_lock(&tasklist_lock);
		struct list_head *procs = &init_task.all_tasks_link;
		for (struct list_head *pl = procs->next; pl != procs; pl = pl->next) {
			struct task_struct *g = list_entry(pl, struct task_struct, all_tasks_link);
			if (g->group_signals == sig || (g->process_flags & PF_KTHREAD))
				continue;
			struct task_struct *t = g;
			// The group's leader may have exited and lost its address space, so the first thread
			// that still has one speaks for the group. With none, t ends at g again, whose null
			// does not match mm.
			do {
				if (t->addr_space)
					break;
				t = list_entry(t->thread_link.next, struct task_struct, thread_link);
			} while (t != g);
			if (t->addr_space != mm)
				continue;
			spin_lock_irq(&g->handlers->siglock);
			n += coredump_zap_group(g, nullptr, exit_code);
			spin_unlock_irq(&g->handlers->siglock);
		}
		read_unlock(&tasklist_lock);
	}
	cs->waiter_count = n;
	return n;
}

// No lock guards the list: do_coredump has waited for all_parked, so every waiter has linked
// itself by now.
void coredump_release_waiters(struct mm_struct *mm, struct coredump_state *cs)
{
	struct coredump_waiter *w = cs->dumper.next;
	while (w) {
		// The waiter lives on its task's stack: read it all before the release.
		struct coredump_waiter *next = w->next;
		struct task_struct *t = w->task;
		__atomic_store_n(&w->task, nullptr, __ATOMIC_RELEASE);
		wake_up_process(t);
		w = next;
	}
	mm->core_state = nullptr;
}

// The dumper waits for the helper to read everything: it counts as one more
// reader and one less writer meanwhile.
void coredump_wait_helpers(struct file *file)
{
	struct pipe *pipe = file->f_path.dentry->d_inode->i_pipe;
	pipe_lock(pipe);
	pipe->readers++;
	pipe->writers--;
	// The 1 is the dumper's own count. With no writer left, the helper sees end of file once it
	// has drained the pipe; when it closes its end, readers falls from 2 to 1 and the loop ends. A
	// signal ends it too.
	while (pipe->readers > 1 && !signal_pending(current)) {
		wake_up_interruptible(&pipe->wait);
		kill_fasync(&pipe->async_readers, SIGIO, KSI_POLL_IN);
		pipe_wait(pipe);
	}
	pipe->readers--;
	pipe->writers++;
	pipe_unlock(pipe);
}

// A regular file of the dumper's own, linked once, that can be written.
bool core_file_usable(struct file *file, u32 fsuid)
{
	struct dentry *d = file->f_path.dentry;
	struct inode *inode = d->d_inode;
	if (inode->i_nlink > 1 || hlist_unhashed(&d->d_hash) || !S_ISREG(inode->i_mode) || inode->i_uid != fsuid)
		return false;
	if (!file->f_op || !file->f_op->write)
		return false;
	// Comes last because it empties the file: one that fails a check above keeps its contents.
	return truncate_common(d, 0, 0, file) == 0;
}

} // namespace

extern "C" {

// Returns the format's result, 0 when no dump was attempted, or a negative error when it could not
// start.
int do_coredump(long signr, int exit_code, struct trap_frame *regs)
{
	struct task_struct *me = current;
	struct mm_struct *mm = me->addr_space;
	if (!mm)
		return 0;
	const struct binfmt *fmt = mm->binfmt;
	if (!fmt || !fmt->core_dump)
		return 0;

	struct cred *cred = prepare_creds();
	if (!cred)
		return -ENOMEM;
	// Held for writing, so that of two dumpers on one mm the second sees core_state and backs off.
	anon_down_write(&mm->mmap_sem);
	int mode = mm_dumpable_get(mm);
	if (mm->core_state || !mode) {
		anon_up_write(&mm->mmap_sem);
		put_cred(cred);
		return 0;
	}
	int excl = 0;
	if (mode == 2) {
		// A set-id image dumps as root, and never over an existing file.
		excl = O_EXCL;
		cred->fsuid = 0;
	}

	struct coredump_state cs;
	int parked = coredump_stop_threads(mm, exit_code, &cs);
	if (parked < 0) {
		anon_up_write(&mm->mmap_sem);
		put_cred(cred);
		return -EAGAIN;
	}
	anon_up_write(&mm->mmap_sem);
	// A vfork parent shares mm and sleeps until this completion; it has to wake before it can
	// park, or the two would wait for each other.
	if (struct completion *vfork = me->transient.vfork_completion) {
		me->transient.vfork_completion = nullptr;
		complete(vfork);
	}
	// With no thread to park, nobody would complete all_parked.
	if (parked)
		wait_for_completion(&cs.all_parked);

	const struct cred *old = override_creds(cred);
	// A leftover pending flag would cut short interruptible waits during the dump, such as the one
	// in coredump_wait_helpers.
	clear_tsk_thread_flag(me, TIF_SIGPENDING);

	unsigned long limit = me->group_signals->rlimits[RLIMIT_CORE].rlim_cur;
	// core_name_format may fill CORENAME_MAX_SIZE characters and puts the NUL after them.
	char name[CORENAME_MAX_SIZE + 1];
	char host[sizeof(((struct new_utsname *)nullptr)->nodename)];
	anon_down_read(&uts_rwsem);
	memcpy(host, uts_name_record()->nodename, sizeof(host));
	anon_up_read(&uts_rwsem);
	host[sizeof(host) - 1] = 0;
	char comm[sizeof(me->comm) + 1];
	memcpy(comm, me->comm, sizeof(me->comm));
	comm[sizeof(me->comm)] = 0;
	struct core_name_values v = {
		.tgid = task_pid_vnr(me->thread_group_leader),
		.uid = cred->uid,
		.gid = cred->gid,
		.signr = signr,
		.time = get_seconds(),
		.hostname = host,
		.comm = comm,
		.limit = limit,
		.uses_pid = core_uses_pid,
		.gzip = core_dump_gzip,
	};
	char pattern[CORENAME_MAX_SIZE];
	memcpy(pattern, core_pattern, sizeof(pattern));
	pattern[sizeof(pattern) - 1] = 0;
	core_name_format(name, pattern, &v);

	int retval = 0;
	if (name[0] != '|') {
		if (limit < fmt->min_core_limit)
			goto finish;
		char tmp[CORENAME_MAX_SIZE + sizeof(CORE_TEMP_SUFFIX)];
		snprintf(tmp, sizeof(tmp), "%s%s", name, CORE_TEMP_SUFFIX);
		struct file *file = filp_open(tmp, O_CREAT | O_RDWR | O_NOFOLLOW | O_LARGEFILE | excl, 0600);
		if (IS_ERR(file)) {
			printk("<7>Failed to create core file %s\n", tmp);
			goto finish;
		}
		bool ours = core_file_usable(file, cred->fsuid);
		if (ours) {
			retval = fmt->core_dump(signr, regs, file, limit);
			// The 0x80 bit in the exit status tells the waiting parent that a core was dumped.
			if (retval)
				me->group_signals->group_exit_status |= 0x80;
		}
		filp_close(file, nullptr);
		// A file that failed the checks is someone else's: it keeps its name.
		if (ours) {
			if (kernel_renameat(AT_FDCWD, tmp, AT_FDCWD, name) < 0)
				printk("Error while renaming file %s as %s\n", tmp, name);
		}
	} else {
		// Here the limit is only a switch: 0 stops the dump, any other value lets it run with no
		// size limit.
		if (limit == 0) {
			printk("<4>Process %d(%s) has RLIMIT_CORE set to 0\n", v.tgid, comm);
			printk("<4>Aborting core\n");
			goto finish;
		}
		// Counted before the check, so dumps that start together see each other; pipe_done undoes
		// it on every path. With core_pipe_limit at 4, a fifth dump gets 5 and is skipped; 0 means
		// no limit.
		int count = atomic_inc_return(&core_pipe_count);
		char **argv = nullptr;
		struct file *file = nullptr;
		int argc = 0, err;
		static char *no_env[] = {nullptr};
		if (core_pipe_limit && core_pipe_limit < count) {
			printk("<4>Pid %d(%s) over core_pipe_limit\n", v.tgid, comm);
			printk("<4>Skipping core dump\n");
			goto pipe_done;
		}
		argv = argv_split(GFP_KERNEL, name + 1, &argc);
		if (!argv || !argc) {
			printk("<4>%s failed to allocate memory\n", "do_coredump");
			goto pipe_done;
		}
		err = call_usermodehelper_pipe(argv[0], argv, no_env, &file);
		if (err || !file) {
			printk("<6>Core dump to %s pipe failed\n", name);
			if (file)
				filp_close(file, nullptr); // the helper never started
			goto pipe_done;
		}
		{
			// In its own braces, since C++ does not let goto pipe_done jump over an initialised
			// variable into its scope.
			struct inode *inode = file->f_path.dentry->d_inode;
			if (inode->i_nlink <= 1 && file->f_op && file->f_op->write) {
				retval = fmt->core_dump(signr, regs, file, RLIM_INFINITY);
				if (retval)
					me->group_signals->group_exit_status |= 0x80;
			}
		}
		// Without a limit the dumper does not wait, so the process may be gone while the helper
		// still reads.
		if (core_pipe_limit)
			coredump_wait_helpers(file);
		filp_close(file, nullptr);
	pipe_done:
		atomic_dec(&core_pipe_count);
		if (argv)
			argv_free(argv);
	}
finish:
	// The override ends before the reference to cred goes. The waiters come last, as mm is in use
	// until the dump is done; core_state points to cs on this stack and must be cleared before the
	// return.
	revert_creds(old);
	put_cred(cred);
	coredump_release_waiters(mm, &cs);
	return retval;
}

}

namespace {

// The empty last entry ends the table.
struct sysctl_table coredump_kernel_table[] = {
	{.name = "core_uses_pid", .data = &core_uses_pid, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec},
	{.name = "core_pattern", .data = core_pattern, .maxlen = CORENAME_MAX_SIZE, .mode = 0644,
	 .handler = proc_dostring},
	{.name = "core_pipe_limit", .data = &core_pipe_limit, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec},
	{.name = "core_dump_gzip", .data = &core_dump_gzip, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec},
	{.name = "core_dump_shm", .data = &core_dump_shm, .maxlen = sizeof(int), .mode = 0644,
	 .handler = proc_dointvec},
	{},
};
const struct sysctl_path_entry coredump_kernel_path[] = {{"kernel", 1}, {nullptr, 0}};

int coredump_sysctl_init(void)
{
	return register_sysctl_paths(coredump_kernel_path, coredump_kernel_table) ? 0 : -ENOMEM;
}

} // namespace

late_initcall(coredump_sysctl_init);

// The exit path of a thread whose address space is being dumped: it joins
// the dump's waiter list and sleeps until the dumper lets it go.
extern "C" void coredump_exit_park(struct mm_struct *mm)
{
	struct coredump_state *cs = mm->core_state;
	struct coredump_waiter self = {current, nullptr};
	// Pushes self at the head. self.next is filled only after self is visible, so the list may be
	// walked only once the count below has reached 0.
	self.next = __atomic_exchange_n(&cs->dumper.next, &self, __ATOMIC_ACQ_REL);
	if (__atomic_sub_fetch(&cs->waiter_count, 1, __ATOMIC_ACQ_REL) == 0)
		complete(&cs->all_parked);
	for (;;) {
		// The state is set before the test, so a wake-up between the test and schedule() is not
		// lost. Uninterruptible, because a pending SIGKILL would end an interruptible sleep at
		// once.
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!__atomic_load_n(&self.task, __ATOMIC_ACQUIRE))
			break;
		schedule();
	}
	set_current_state(TASK_RUNNING);
}

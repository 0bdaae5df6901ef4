// Descriptor tables on the board: a set of the check's own grows past a
// page of slots (its arrays then come from virtually contiguous memory),
// is copied as a new process's would be, and is given up; the replaced and
// final tables go after a grace period and through the work queue.
#include <orvane/printk.h>
#include <orvane/ktest.h>
#include <orvane/fdtable.h>
#include <orvane/file.h>
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/sched_signal.h>
#include <orvane/sched.h>
#include <orvane/rcupdate.h>
#include <orvane/workqueue.h>
#include <orvane/errno.h>

namespace {

int files_tables(void)
{
	if (!filp_cachep)
		open_files_init(0);
	struct task_struct *t = current;
	struct files_struct *saved = t->files;
	int err = 0;
	struct files_struct *mine = files_table_copy(&init_files, &err);
	if (!mine)
		return err;
	t->files = mine;
	u32 saved_limit = t->group_signals->rlimits[RLIMIT_NOFILE].rlim_cur;
	t->group_signals->rlimits[RLIMIT_NOFILE].rlim_cur = 4096;

	int result = 0;
	struct file *f = get_empty_filp();
	struct files_struct *child = nullptr;
	if (!f) {
		result = -ENFILE;
		goto out;
	}
	for (int i = 0; i <= 2100; i++) {
		int fd = alloc_fd(0, i == 2050 ? O_CLOEXEC : 0);
		if (fd != i) {
			printk(KERN_ERR "files_tables: reserved %d, wanted %d\n", fd, i);
			result = fd < 0 ? fd : -EINVAL;
			fput(f);
			goto out;
		}
	}
	fd_install(2050, f);
	if (fget(2050) != f || atomic_read(&f->f_count) != 2) {
		result = -EINVAL;
		goto out;
	}
	fput(f);
	child = files_table_copy(mine, &err);
	if (!child) {
		result = err;
		goto out;
	}
	printk(KERN_INFO "files_tables: size %u copy %u slot %d cloexec %d\n", mine->table->size,
	       child->table->size, child->table->slots[2050] == f,
	       (int)fd_bit_test(child->table->cloexec_bits, 2050));
	if (child->table->size != 4096 || child->table->slots[2050] != f)
		result = -EINVAL;
	put_files_struct(child);
out:
	t->files = saved;
	put_files_struct(mine);
	t->group_signals->rlimits[RLIMIT_NOFILE].rlim_cur = saved_limit;
	rcu_barrier();
	flush_scheduled_work();
	if (!result && fd_table_defer_list.head)
		result = -EBUSY; // a large table was left behind
	return result;
}
KTEST_LATE(files_tables);

} // namespace

#include "poll_fixture.h"
#include <orvane/fork.h>
#include <orvane/rcupdate.h>
#include <cstdlib>

static unsigned int pollable_poll(struct file *file, struct poll_hook *hook)
{
	auto *p = (struct pollable *)file->private_data;
	p->calls++;
	p->last_interest = hook ? hook->interest : 0;
	p->blocked_seen = get_current()->blocked_set;
	poll_wait(file, &p->wq, hook);
	return p->mask;
}

static const struct file_operations pollable_fops = {
	.poll = pollable_poll,
};
static const struct file_operations plain_fops = {};

void PollTest::SetUp()
{
	static bool booted;
	if (!booted) {
		booted = true;
		process_caches_init();
		open_files_init(0);
	}
	host_sched_boot();
	host_user_map(64 * 1024);
	struct task_struct *me = get_current();
	sig = (struct signal_cache *)calloc(1, sizeof(struct signal_cache));
	sig->rlimits[RLIMIT_NOFILE] = {1024, 1024};
	int err;
	files = files_table_copy(&init_files, &err);
	ASSERT_NE(files, nullptr);
	saved_files = me->files;
	saved_sig = me->group_signals;
	adopt(me);
}

void PollTest::TearDown()
{
	struct task_struct *me = get_current();
	host_sched_release();
	host_user_unmap();
	me->files = saved_files;
	me->group_signals = saved_sig;
	me->blocked_set = {};
	put_files_struct(files);
	rcu_barrier();
	free(sig);
}

int PollTest::open_pollable(struct pollable *p, bool with_poll)
{
	return test_fd_install(with_poll ? &pollable_fops : &plain_fops, p);
}

void PollTest::close_fd(int fd) { test_fd_close(files, fd); }

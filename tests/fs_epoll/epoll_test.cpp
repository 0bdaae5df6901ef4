// Epoll over pipes and test files: creation, the control calls' errors,
// level, edge and one-shot readiness, loops and nesting, the per-user
// limit, watches that outlive a descriptor, and sleeping waits.
#include "epoll_fixture.h"
#include <orvane/anon_inodes.h>
#include <orvane/dcache.h>
#include <orvane/fcntl.h>
#include <orvane/cred.h>
#include <orvane/rbtree.h>
#include <orvane/err.h>
#include <orvane/eventfd.h>
#include <orvane/timerfd.h>
#include <orvane/signalfd.h>
#include <asm/thread_info.h>
#include <cstring>

namespace {

// Calls the epoll entry points directly and checks both their return values and the kernel
// structures behind them. Descriptors are turned into open files with file_of, and this helper
// goes one step further to the instance in private_data, so its argument must be an epoll file.
// Event records live in memory from user<>(), since the calls copy through user addresses. Waits
// that have to sleep run in separate host tasks; settle() comes between starting or waking a task
// and looking at whether it has exited. Tests that change a global or a resource limit save the
// value first and put it back.
struct eventpoll *ep_of(struct file *f) { return (struct eventpoll *)f->private_data; }

} // namespace

TEST_F(EventFiles, EpollCreateChecksAndTheSharedInode)
{
	EXPECT_EQ(sys_epoll_create(0), -EINVAL);
	EXPECT_EQ(sys_epoll_create(-1), -EINVAL);
	EXPECT_EQ(sys_epoll_create1(1), -EINVAL);
	EXPECT_EQ(sys_epoll_create1(O_NONBLOCK), -EINVAL);
	int a = (int)sys_epoll_create(1);
	int b = (int)sys_epoll_create1(EPOLL_CLOEXEC);
	ASSERT_GE(a, 0);
	ASSERT_GE(b, 0);
	// Both instances were made with the same access, so the bit in the descriptor table is the one
	// visible trace of EPOLL_CLOEXEC: clear for a, set for b.
	EXPECT_FALSE(fd_bit_test(files->table->cloexec_bits, (u32)a));
	EXPECT_TRUE(fd_bit_test(files->table->cloexec_bits, (u32)b));
	struct file *fa = file_of(a), *fb = file_of(b);
	EXPECT_EQ(fa->f_flags, (u32)O_RDWR) << "close-on-exec marks only the descriptor";
	EXPECT_EQ(fa->f_mode, FM_READ | FM_WRITE);
	struct inode *shared = fa->f_path.dentry->d_inode;
	EXPECT_EQ(shared, anon_inode_inode);
	EXPECT_EQ(shared, fb->f_path.dentry->d_inode);
	// The inode is shared, but dentry and instance belong to one file. That is why the name
	// checked below comes from the dentry, and why two instances never mix their watches.
	EXPECT_NE(fa->f_path.dentry, fb->f_path.dentry);
	EXPECT_NE(fa->private_data, fb->private_data);
	EXPECT_EQ(shared->i_mode, 0600u);
	EXPECT_EQ(shared->i_sb->s_magic, ANON_INODE_FS_MAGIC);
	char buf[64];
	char *p = d_path(&fa->f_path, buf, sizeof(buf));
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_STREQ(p, "anon_inode:[eventpoll]");

	// Read while both files are still open, so the difference after the two closes is exactly what
	// the files held: one reference per file, two in all.
	int before = atomic_read(&shared->i_count);
	close_fd(a);
	close_fd(b);
	EXPECT_EQ(atomic_read(&shared->i_count), before - 2) << "each file held the inode once";
	EXPECT_GT(atomic_read(&shared->i_count), 0) << "the shared inode stays";
}

TEST_F(EventFiles, EpollCtlErrors)
{
	pollable &p = new_pollable();
	int ep = (int)sys_epoll_create1(0);
	int other = (int)sys_epoll_create1(0);
	int fd = open_pollable(&p);
	int plain = open_pollable(&p, false);
	int gone = open_pollable(&p);
	close_fd(gone);
	auto *ev = user<struct epoll_event>(1);
	*ev = {POLLIN, 0, 0};
	// The order of the rows matters, because they act on the same instance. DEL and MOD find
	// nothing only because no ADD has succeeded yet; the last row gets -EEXIST only because the
	// row before it added fd. DEL is given a null record and still answers -ENOENT, so it does not
	// read the record. Operation 4 lies just past ADD, DEL and MOD, which are 1 to 3.
	struct {
		int epfd, op, fd;
		struct epoll_event *ev;
		int want;
	} cases[] = {
		{ep, EPOLL_CTL_ADD, fd, (struct epoll_event *)(HOST_USER_BASE + 64 * 1024), -EFAULT},
		{gone, EPOLL_CTL_ADD, fd, ev, -EBADF},
		{ep, EPOLL_CTL_ADD, gone, ev, -EBADF},
		{ep, EPOLL_CTL_ADD, plain, ev, -EPERM},
		{ep, EPOLL_CTL_ADD, ep, ev, -EINVAL},
		{fd, EPOLL_CTL_ADD, other, ev, -EINVAL},
		{ep, EPOLL_CTL_DEL, fd, nullptr, -ENOENT},
		{ep, EPOLL_CTL_MOD, fd, ev, -ENOENT},
		{ep, 4, fd, ev, -EINVAL},
		{ep, EPOLL_CTL_ADD, fd, ev, 0},
		{ep, EPOLL_CTL_ADD, fd, ev, -EEXIST},
	};
	for (auto &c : cases)
		EXPECT_EQ(sys_epoll_ctl(c.epfd, c.op, c.fd, c.ev), c.want) << c.op << " " << c.fd;
	// A watch is identified by the file together with the descriptor number. The copy therefore
	// gets a watch of its own, and deleting the one for fd leaves it in place, so the two deletes
	// by number both succeed once.
	int copy = (int)sys_dup((u32)fd);
	EXPECT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, copy, POLLIN), 0) << "another number of the same file";
	EXPECT_EQ(epoll_ctl(ep, EPOLL_CTL_DEL, fd, 0), 0);
	EXPECT_EQ(epoll_ctl(ep, EPOLL_CTL_DEL, fd, 0), -ENOENT);
	EXPECT_EQ(epoll_ctl(ep, EPOLL_CTL_DEL, copy, 0), 0);

	auto *out = user<struct epoll_event>(1);
	// The accepted range for the record count is 1 to EPOLL_MAX_EVENTS, and these two calls sit
	// just outside either end.
	EXPECT_EQ(epoll_wait(ep, out, 0), -EINVAL);
	EXPECT_EQ(epoll_wait(ep, out, EPOLL_MAX_EVENTS + 1), -EINVAL);
	EXPECT_EQ(epoll_wait(gone, out, 1), -EBADF);
	// This descriptor is open but is no epoll file, which gives -EINVAL and not the -EBADF of a
	// closed number.
	EXPECT_EQ(epoll_wait(fd, out, 1), -EINVAL);
	EXPECT_EQ(epoll_wait(ep, out, 1, 0), 0) << "nothing ready, no time: at once";
}

TEST_F(EventFiles, LevelTriggeredPipeUntilDrainedAndTheRecordLayout)
{
	int fds[2];
	ASSERT_EQ(pipe(fds, O_NONBLOCK), 0);
	int ep = (int)sys_epoll_create1(0);
	ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, fds[0], POLLIN, 0x1122334455667788ull), 0);
	auto *out = user<struct epoll_event>(2);
	// The fill pattern makes bytes the kernel skips recognisable afterwards: an untouched gap word
	// still reads 0xabababab.
	memset(out, 0xab, 2 * sizeof(*out));
	EXPECT_EQ(epoll_wait(ep, out, 2), 0);

	// Nothing reads the pipe inside the loop, so the same eight bytes make the watch ready three
	// times. Only the read further down ends the reports.
	ASSERT_EQ(write_u64(fds[1], 7), 8);
	for (int i = 0; i < 3; i++) {
		ASSERT_EQ(epoll_wait(ep, out, 2), 1) << i;
		EXPECT_EQ(out[0].events, POLLIN);
		EXPECT_EQ(out[0].gap, 0xababababu) << "the gap word is never written";
		EXPECT_EQ(out[0].data, 0x1122334455667788ull);
	}
	// Looks at the bytes without going through the struct's field names, so a changed declaration
	// cannot hide a changed layout. Events take bytes 0 to 3, the gap 4 to 7 and the data 8 to 15.
	const unsigned char *raw = (const unsigned char *)out;
	u64 data;
	memcpy(&data, raw + 8, 8);
	EXPECT_EQ(data, 0x1122334455667788ull) << "user data at byte offset 8";
	u64 v;
	ASSERT_EQ(read_u64(fds[0], &v), 8);
	EXPECT_EQ(epoll_wait(ep, out, 2), 0) << "drained";
}

TEST_F(EventFiles, EdgeTriggeredOnlyAfterNewData)
{
	int fds[2];
	ASSERT_EQ(pipe(fds, O_NONBLOCK), 0);
	int ep = (int)sys_epoll_create1(0);
	ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, fds[0], POLLIN | EPOLLET, 5), 0);
	auto *out = user<struct epoll_event>(1);
	// The pipe is never read in this test, so it stays readable from here on. The results 1, 0, 1,
	// 0 therefore follow the two writes and not the amount of data waiting.
	ASSERT_EQ(write_u64(fds[1], 1), 8);
	EXPECT_EQ(epoll_wait(ep, out, 1), 1);
	EXPECT_EQ(epoll_wait(ep, out, 1), 0) << "still readable, but no new edge";
	ASSERT_EQ(write_u64(fds[1], 2), 8);
	EXPECT_EQ(epoll_wait(ep, out, 1), 1);
	EXPECT_EQ(out[0].data, 5u);
	EXPECT_EQ(epoll_wait(ep, out, 1), 0);
}

TEST_F(EventFiles, OneShotUntilModified)
{
	pollable &p = new_pollable();
	int fd = open_pollable(&p);
	int ep = (int)sys_epoll_create1(0);
	ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, fd, POLLIN | EPOLLONESHOT, 9), 0);
	auto *out = user<struct epoll_event>(1);
	p.set(POLLIN);
	EXPECT_EQ(epoll_wait(ep, out, 1), 1);
	p.set(POLLIN);
	EXPECT_EQ(epoll_wait(ep, out, 1), 0) << "disabled after one event";
	// MOD replaces the events and the user data and arms the watch again. The file still shows
	// POLLIN, so the next wait reports it without another set(), and data 10 instead of 9 proves
	// the new values are in use.
	ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_MOD, fd, POLLIN | EPOLLONESHOT, 10), 0);
	ASSERT_EQ(epoll_wait(ep, out, 1), 1) << "modify asks the file again";
	EXPECT_EQ(out[0].data, 10u);
	// Events the watch did not ask for wake nothing; errors always count.
	ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_MOD, fd, POLLOUT, 11), 0);
	EXPECT_EQ(epoll_wait(ep, out, 1), 0);
	p.set(POLLIN);
	EXPECT_EQ(epoll_wait(ep, out, 1), 0);
	p.set(POLLERR);
	ASSERT_EQ(epoll_wait(ep, out, 1), 1);
	EXPECT_EQ(out[0].events, POLLERR);
}

TEST_F(EventFiles, LoopsAndNestingDepth)
{
	int a = (int)sys_epoll_create1(0), b = (int)sys_epoll_create1(0);
	// b watches a from here on, so letting a watch b would close a ring in which a wakeup could
	// run round without end.
	ASSERT_EQ(epoll_ctl(b, EPOLL_CTL_ADD, a, POLLIN), 0);
	EXPECT_EQ(epoll_ctl(a, EPOLL_CTL_ADD, b, POLLIN), -ELOOP);
	EXPECT_EQ(epoll_ctl(a, EPOLL_CTL_DEL, b, 0), -ENOENT) << "no trace of the refused watch";

	// t watches u1 watching u2 ... watching u5: one level too many.
	int u[6];
	for (int &x : u)
		x = (int)sys_epoll_create1(0);
	// Builds from the bottom up: u4 watches u5, then u3 watches u4, down to u1 watching u2. Each
	// ADD thus hangs a finished chain below a new instance.
	for (int i = 4; i >= 1; i--)
		ASSERT_EQ(epoll_ctl(u[i], EPOLL_CTL_ADD, u[i + 1], POLLIN), 0) << i;
	int t = (int)sys_epoll_create1(0), e = (int)sys_epoll_create1(0);
	// Below u1 there are four more instances, u2 to u5, which is the deepest chain an ADD takes.
	ASSERT_EQ(epoll_ctl(t, EPOLL_CTL_ADD, u[1], POLLIN), 0);
	// Now the added file t has five instances below it, u1 to u5, and the check refuses it.
	// Removing u5 leaves u1 to u4, so the same ADD passes afterwards.
	EXPECT_EQ(epoll_ctl(e, EPOLL_CTL_ADD, t, POLLIN), -ELOOP);
	ASSERT_EQ(epoll_ctl(u[4], EPOLL_CTL_DEL, u[5], 0), 0);
	EXPECT_EQ(epoll_ctl(e, EPOLL_CTL_ADD, t, POLLIN), 0) << "four further levels are accepted";
}

TEST_F(EventFiles, TooManyWakeupPathsIntoOneFile)
{
	// Chains of five instances above one pipe: a wakeup of the pipe
	// climbs to the top through four nested instances, and ten such
	// paths are allowed.
	int fds[2];
	ASSERT_EQ(pipe(fds, O_NONBLOCK), 0);
	int chain[11][5];
	// Index 0 is the bottom of a chain and index 4 the top: c[4] watches c[3], and so on down to
	// c[0]. The pipe is added last, so every ADD on it brings in one complete path at once.
	for (auto &c : chain) {
		for (int &x : c)
			x = (int)sys_epoll_create1(0);
		for (int k = 4; k > 0; k--)
			ASSERT_EQ(epoll_ctl(c[k], EPOLL_CTL_ADD, c[k - 1], POLLIN), 0);
	}
	for (int i = 0; i < 10; i++)
		ASSERT_EQ(epoll_ctl(chain[i][0], EPOLL_CTL_ADD, fds[0], POLLIN), 0) << i;
	// Ten paths of full length already lead out of the pipe, and the new one would make eleven.
	// The check looks at the whole set of paths, so chain[10] is refused although it is built just
	// like the others.
	EXPECT_EQ(epoll_ctl(chain[10][0], EPOLL_CTL_ADD, fds[0], POLLIN), -EINVAL) << "an 11th path";
	// The ADD links the file into a temporary list for the path check. A link left behind after
	// the refusal would still be there for a later check to trip over.
	EXPECT_TRUE(list_empty(&file_of(fds[0])->f_tfile_llink)) << "the check list is emptied";
	EXPECT_EQ(epoll_ctl(chain[10][0], EPOLL_CTL_DEL, fds[0], 0), -ENOENT) << "no trace of the refused watch";
	// One level lower the limit is 50.
	EXPECT_EQ(epoll_ctl(chain[10][1], EPOLL_CTL_ADD, fds[0], POLLIN), 0);
}

TEST_F(EventFiles, WatchLivesUntilTheFileIsReleased)
{
	int fds[2];
	ASSERT_EQ(pipe(fds, O_NONBLOCK), 0);
	int copy = (int)sys_dup((u32)fds[0]);
	int ep = (int)sys_epoll_create1(0);
	ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, fds[0], POLLIN, 3), 0);
	// Kept so the tree of watches can be examined directly; no system call lists what an instance
	// holds.
	struct eventpoll *e = ep_of(file_of(ep));
	// Closing the watched number is not a delete. The copy still refers to the same open file, so
	// the watch stays and goes on reporting data 3.
	close_fd(fds[0]);
	ASSERT_EQ(write_u64(fds[1], 1), 8);
	auto *out = user<struct epoll_event>(1);
	ASSERT_EQ(epoll_wait(ep, out, 1), 1) << "the file is still open through the copy";
	EXPECT_EQ(out[0].data, 3u);
	EXPECT_FALSE(RB_EMPTY_ROOT(&e->rbr));
	// This drops the last reference to the file. The tree becomes empty without an EPOLL_CTL_DEL,
	// and the eight unread bytes in the pipe no longer produce an event.
	close_fd(copy);
	EXPECT_TRUE(RB_EMPTY_ROOT(&e->rbr)) << "the last release removed the watch";
	EXPECT_EQ(epoll_wait(ep, out, 1), 0);
}

TEST_F(EventFiles, PerUserWatchLimit)
{
	struct user_struct *u = get_current_user();
	// The user may already have watches, so limit and expectations are counted from this base and
	// not from zero.
	int base = atomic_read(&u->epoll_watches);
	int saved = max_user_watches;
	pollable *p[3] = {&new_pollable(), &new_pollable(), &new_pollable()};
	int ep = (int)sys_epoll_create1(0);
	// Leaves room for exactly two more watches: the first two ADDs bring the count to base + 2 and
	// the third is refused. This is a global, and the checks up to its restoration are EXPECTs, so
	// a failing one does not return before the old value is back.
	max_user_watches = base + 2;
	EXPECT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, open_pollable(p[0]), POLLIN), 0);
	EXPECT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, open_pollable(p[1]), POLLIN), 0);
	EXPECT_EQ(atomic_read(&u->epoll_watches), base + 2);
	int third = open_pollable(p[2]);
	EXPECT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, third, POLLIN), -ENOSPC);
	close_fd(ep);
	EXPECT_EQ(atomic_read(&u->epoll_watches), base) << "freeing the instance gives the watches back";
	max_user_watches = saved;
	// Gives back the reference from get_current_user, which had to last until the final read of
	// the counter.
	user_struct_put(u);
	// The divisions truncate in this order: 131072 / 25 is 5242, times 4096 is 21471232, and over
	// 108 that gives 198807. Multiplying first would give another result.
	EXPECT_EQ(saved, 131072 / 25 * 4096 / 108) << "four per cent of low memory";
}

TEST_F(EventFiles, WaitSleepsUntilDataAndWakesOneWaiter)
{
	int fds[2];
	ASSERT_EQ(pipe(fds, O_NONBLOCK), 0);
	int ep = (int)sys_epoll_create1(0);
	ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, fds[0], POLLIN, 1), 0);
	auto *out = user<struct epoll_event>(2);
	// 99 cannot come from a wait for one record, so a slot still holding it means that the waiter
	// never returned.
	int results[2] = {99, 99};
	struct task_struct *t[2];
	for (int i = 0; i < 2; i++) {
		// The index is captured by value because the loop goes on changing it; results and out are
		// captured by reference and have to stay alive until both tasks have ended.
		t[i] = host_task_create("waiter", [&, i] {
			adopt(get_current());
			results[i] = epoll_wait(ep, &out[i], 1, -1);
		});
		adopt(t[i]);
	}
	settle();
	// Both tasks must be asleep before the write. Otherwise a waiter that started late would
	// simply find the data, and the handing on of the wakeup would go untested.
	ASSERT_FALSE(host_task_exited(t[0]));
	ASSERT_FALSE(host_task_exited(t[1]));
	ASSERT_EQ(write_u64(fds[1], 1), 8);
	settle();
	// Level-triggered: the first waiter's scan puts the watch back and
	// wakes the next one.
	EXPECT_TRUE(host_task_exited(t[0]));
	EXPECT_TRUE(host_task_exited(t[1]));
	EXPECT_EQ(results[0], 1);
	EXPECT_EQ(results[1], 1);
}

TEST_F(EventFiles, WaitTimesOutAndSignalsInterrupt)
{
	int ep = (int)sys_epoll_create1(0);
	auto *out = user<struct epoll_event>(1);
	auto *mask = user<struct sigset_words>(1);
	*mask = {{0x4, 0}};
	// The mask size must be 8; 4 is refused. The timeout of 0 keeps these two calls from sleeping
	// should the check fail.
	EXPECT_EQ(sys_epoll_pwait(ep, out, 1, 0, mask, 4), -EINVAL);
	EXPECT_EQ(sys_epoll_pwait(ep, out, 1, 0, (struct sigset_words *)(HOST_USER_BASE + 64 * 1024), 8), -EFAULT);
	int timed = 99, pwaited = 99;
	u32 flags = 0;
	struct sigset_words saved{}, during{};
	// One task makes two waits in a row: the first ends by its 5 ms timeout, the second has no
	// timeout and can end only by the signal.
	struct task_struct *t = host_task_create("sleeper", [&] {
		struct task_struct *me = get_current();
		adopt(me);
		timed = epoll_wait(ep, out, 1, 5);
		// The task's own mask is 0x1 and the temporary one 0x4, so the values copied after the
		// call show which mask is in force and which was set aside.
		me->blocked_set = {{0x1, 0}};
		pwaited = (int)sys_epoll_pwait(ep, out, 1, -1, mask, 8);
		during = me->blocked_set;
		flags = task_stack_info_of(me)->local_flags;
		saved = me->inherited.saved_sigmask;
	});
	adopt(t);
	settle();
	advance_ms(3);
	settle();
	ASSERT_FALSE(host_task_exited(t)) << "5 ms are not over";
	// Brings the total to 6 ms, past the 5 ms timeout. The task is still not finished then,
	// because it has gone on into the second wait.
	advance_ms(3);
	settle();
	EXPECT_EQ(timed, 0);
	ASSERT_FALSE(host_task_exited(t));
	// The signal is made pending before the wakeup, so the woken task finds a reason to leave its
	// wait instead of going back to sleep.
	host_signal_pending(t);
	wake_up_process(t);
	settle();
	ASSERT_TRUE(host_task_exited(t));
	EXPECT_EQ(pwaited, -EINTR);
	EXPECT_EQ(during.sig[0], 0x4u) << "the temporary mask stays until the signal is delivered";
	EXPECT_TRUE(flags & TLF_RESTORE_SIGMASK);
	EXPECT_EQ(saved.sig[0], 0x1u);
}

TEST_F(EventFiles, EpollFileIsPollableAndNestedWakeupsReachTheTop)
{
	int fds[2];
	ASSERT_EQ(pipe(fds, O_NONBLOCK), 0);
	int inner = (int)sys_epoll_create1(0), outer = (int)sys_epoll_create1(0);
	ASSERT_EQ(epoll_ctl(inner, EPOLL_CTL_ADD, fds[0], POLLIN), 0);
	ASSERT_EQ(epoll_ctl(outer, EPOLL_CTL_ADD, inner, POLLIN, 42), 0);
	auto *rec = user<struct pollfd>(1);
	*rec = {inner, (s16)POLLIN, 0};
	struct timespec now = {0, 0};
	// The zero time makes this a plain question to the inner file's own poll method: the pipe is
	// empty, so the instance is not readable.
	EXPECT_EQ(poll_syscall_core(rec, 1, &now), 0);

	auto *out = user<struct epoll_event>(1);
	int result = 99;
	// The outer instance knows nothing of the pipe. The write can reach this sleeper only by way
	// of the inner instance, and the data 42 shows that the outer watch was reported.
	struct task_struct *t = host_task_create("outer", [&] {
		adopt(get_current());
		result = epoll_wait(outer, out, 1, -1);
	});
	adopt(t);
	settle();
	ASSERT_FALSE(host_task_exited(t));
	ASSERT_EQ(write_u64(fds[1], 1), 8);
	settle();
	ASSERT_TRUE(host_task_exited(t));
	EXPECT_EQ(result, 1);
	EXPECT_EQ(out[0].data, 42u);
	EXPECT_EQ(out[0].events, POLLIN);
	// The outer wait consumed nothing: the pipe still holds its eight bytes, so the inner instance
	// stays readable.
	EXPECT_EQ(poll_syscall_core(rec, 1, &now), 1);
	EXPECT_EQ((u16)rec->revents, POLLIN);
}

TEST_F(EventFiles, FaultWhileWritingEventsKeepsTheWatchReady)
{
	pollable *p[2] = {&new_pollable(), &new_pollable()};
	int ep = (int)sys_epoll_create1(0);
	int a = open_pollable(p[0]), b = open_pollable(p[1]);
	ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, a, POLLIN, 1), 0);
	ASSERT_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, b, POLLIN, 2), 0);
	p[0]->set(POLLIN);
	p[1]->set(POLLIN);
	// The second record's page faults.
	unsigned long page = HOST_USER_BASE + 32 * 1024;
	// Places the first record directly before the faulting page, so that record 0 can be written
	// and record 1 starts on the page.
	auto *out = (struct epoll_event *)(page - sizeof(struct epoll_event));
	host_user_set_fault(page, 4096, 1);
	// One record was delivered before the fault, so the count wins over the error. The next call
	// faults on its very first record and has only -EFAULT to return.
	EXPECT_EQ(epoll_wait(ep, out, 2), 1);
	EXPECT_EQ(epoll_wait(ep, (struct epoll_event *)page, 2), -EFAULT);
	host_user_set_fault(page, 4096, 0);
	// The delivered event is level-triggered and the failed ones were put back, so with good
	// memory both watches report again.
	auto *ok = user<struct epoll_event>(2);
	EXPECT_EQ(epoll_wait(ep, ok, 2), 2) << "both still ready";
}

TEST_F(EventFiles, FullDescriptorTableLeavesNothingBehind)
{
	// Opening and closing one descriptor finds the lowest free number. With that number as the
	// limit, every lower one is in use and the next one is out of bounds, so no descriptor can be
	// had.
	int next = (int)sys_eventfd2(0, 0);
	ASSERT_GE(next, 0);
	close_fd(next);
	struct rlimit &limit = get_current()->group_signals->rlimits[RLIMIT_NOFILE];
	// saved is a copy while limit is a reference into the task's signal state. The assignments
	// below therefore change the real limit, and the last one undoes that.
	struct rlimit saved = limit;
	limit = {(u32)next, (u32)next};
	struct user_struct *u = get_current_user();
	// Taken after get_current_user, so the reference this test holds is part of the baseline.
	int users = atomic_read(&u->__count);
	int inode_refs = atomic_read(&anon_inode_inode->i_count);
	auto *mask = user<struct sigset_words>(1);
	// The arguments of these four calls are valid, so they get as far as needing a descriptor and
	// fail there. Whatever they had taken by then must be returned, which the two counters below
	// verify.
	EXPECT_EQ(sys_epoll_create1(0), -EMFILE);
	EXPECT_EQ(sys_eventfd2(0, 0), -EMFILE);
	EXPECT_EQ(sys_timerfd_create(1, 0), -EMFILE);
	EXPECT_EQ(sys_signalfd4(-1, mask, 8, 0), -EMFILE);
	EXPECT_EQ(atomic_read(&u->__count), users) << "the instance gave its user reference back";
	EXPECT_EQ(atomic_read(&anon_inode_inode->i_count), inode_refs);
	limit = saved;
	user_struct_put(u);
}

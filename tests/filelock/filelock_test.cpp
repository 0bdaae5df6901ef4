// File locks over a ramfs file: how POSIX requests of one owner merge,
// split and replace each other's ranges, conflicts between owners and the
// waiting they lead to, the deadlock check, the fcntl records, release at
// close, and flock locks between open files.
#include "../fs_fcntl/fixture.h"
#include <vector>
#include "kheaders_prep.h"
#include <orvane/filelock.h>
#include <orvane/uaccess.h>
#include <orvane/stat.h>
#include <asm/host-user.h>

namespace {

// Checks the lock list hanging off one inode by sending requests and then reading the list itself.
// The helpers req and apply build and submit POSIX requests for made-up owners, while held and
// runs_sorted turn the list into values to compare. Later tests go through the fcntl and flock
// calls, where the owner is the current task's descriptor table or the open file. Ranges include
// both ends, and EOF_ is the end of a range without limit. The list must be empty again when a
// test is torn down.
constexpr loff_t EOF_ = LOCK_OFFSET_MAX;

// Both ends are inclusive, so 0-9 is ten bytes and touches 10-19.
struct Range {
	int type;
	loff_t start, end;
	bool operator==(const Range &o) const { return type == o.type && start == o.start && end == o.end; }
};

// Lets a failed comparison print the ranges in readable form.
std::ostream &operator<<(std::ostream &os, const Range &r)
{
	return os << "{" << r.type << " " << r.start << "-" << r.end << "}";
}

class Locks : public OpenFile {
protected:
	// Stand-in owners: any distinct pointers will do.
	struct files_struct *const A = (struct files_struct *)0x1000;
	struct files_struct *const B = (struct files_struct *)0x2000;
	struct files_struct *const C = (struct files_struct *)0x3000;

	void SetUp() override { OpenFile::SetUp(); }
	// Drops the POSIX locks of the made-up owners and of the current task, then insists that the
	// list is empty. This must come before the base class tears down, since f and inode are still
	// used. flock locks are not covered, so a test that takes them has to release them itself.
	void TearDown() override
	{
		for (struct files_struct *o : {A, B, C})
			locks_remove_posix(f, o);
		locks_remove_posix(f, current->files);
		EXPECT_EQ(inode->i_flock, nullptr);
		OpenFile::TearDown();
	}

	// extra adds flags such as FILE_LOCK_SLEEP (wait on conflict) or FILE_LOCK_EXISTS (report an
	// unlock that finds nothing).
	struct file_lock req(struct files_struct *owner, int type, loff_t start, loff_t end, u8 extra = 0)
	{
		struct file_lock fl;
		locks_init_lock(&fl);
		fl.fl_owner = owner;
		// An arbitrary number. The F_GETLK test expects the current task's pid for a lock made
		// this way, not this value.
		fl.fl_pid = 4242;
		fl.fl_file = f;
		fl.fl_flags = FILE_LOCK_POSIX | extra;
		fl.fl_type = (u8)type;
		fl.fl_start = start;
		fl.fl_end = end;
		return fl;
	}

	// The request lives only for this call, so do not pass FILE_LOCK_SLEEP here. A deferred
	// request stays linked into the lock lists and would point at a dead stack frame; the tests
	// that wait keep their own file_lock.
	int apply(struct files_struct *owner, int type, loff_t start, loff_t end, u8 extra = 0)
	{
		struct file_lock fl = req(owner, type, start, end, extra);
		return posix_lock_file(f, &fl, nullptr);
	}

	// Keeps the list's own order instead of sorting, so comparing the result also tests where
	// locks were inserted.
	std::vector<Range> held(struct files_struct *owner)
	{
		std::vector<Range> v;
		for (struct file_lock *fl = inode->i_flock; fl; fl = fl->fl_next)
			if (fl->fl_owner == owner)
				v.push_back({fl->fl_type, fl->fl_start, fl->fl_end});
		return v;
	}

	// Every owner's locks form one run sorted by start.
	bool runs_sorted()
	{
		// Owners whose run has already begun. Meeting one again after another owner's locks means
		// its run was broken in two.
		std::vector<struct files_struct *> seen;
		struct file_lock *prev = nullptr;
		for (struct file_lock *fl = inode->i_flock; fl; prev = fl, fl = fl->fl_next) {
			if (prev && prev->fl_owner == fl->fl_owner) {
				// Ends are inclusive, so an end equal to the next start is already an overlap: 0-9
				// then 10-19 passes, 0-10 then 10-19 does not.
				if (prev->fl_end >= fl->fl_start)
					return false;
				continue;
			}
			for (auto *o : seen)
				if (o == fl->fl_owner)
					return false;
			seen.push_back(fl->fl_owner);
		}
		return true;
	}
};

TEST_F(Locks, requests_of_one_owner_merge_split_and_replace)
{
	struct Op {
		int type;
		loff_t start, end;
	};
	// ops are applied in order and want is what the owner holds at the end. A request reaching
	// EOF_ has to be a read lock or an unlock, because the other owner's read lock at 1000-1009
	// would make a write lock fail with -EAGAIN.
	struct Case {
		const char *name;
		std::vector<Op> ops;
		std::vector<Range> want;
	} cases[] = {
		{"adjacent same type merge", {{F_WRLCK, 0, 9}, {F_WRLCK, 10, 19}}, {{F_WRLCK, 0, 19}}},
		{"unlock in the middle splits", {{F_WRLCK, 0, 9}, {F_WRLCK, 10, 19}, {F_UNLCK, 5, 14}},
		 {{F_WRLCK, 0, 4}, {F_WRLCK, 15, 19}}},
		{"downgrade in the middle", {{F_WRLCK, 0, 99}, {F_RDLCK, 20, 29}},
		 {{F_WRLCK, 0, 19}, {F_RDLCK, 20, 29}, {F_WRLCK, 30, 99}}},
		{"upgrade in place", {{F_RDLCK, 0, 9}, {F_WRLCK, 0, 9}}, {{F_WRLCK, 0, 9}}},
		{"upgrade across two locks and a gap", {{F_RDLCK, 0, 9}, {F_RDLCK, 20, 29}, {F_WRLCK, 5, 24}},
		 {{F_RDLCK, 0, 4}, {F_WRLCK, 5, 24}, {F_RDLCK, 25, 29}}},
		{"a bridging lock swallows its neighbours", {{F_RDLCK, 0, 4}, {F_RDLCK, 10, 14}, {F_RDLCK, 20, 24}, {F_RDLCK, 3, 21}},
		 {{F_RDLCK, 0, 24}}},
		{"a covering lock of another type replaces several",
		 {{F_RDLCK, 2, 3}, {F_RDLCK, 6, 7}, {F_WRLCK, 0, 9}}, {{F_WRLCK, 0, 9}}},
		{"lock to the end merges with one before it", {{F_RDLCK, 100, EOF_}, {F_RDLCK, 0, 99}}, {{F_RDLCK, 0, EOF_}}},
		{"unlock the tail of an endless lock", {{F_RDLCK, 0, EOF_}, {F_UNLCK, 10, EOF_}}, {{F_RDLCK, 0, 9}}},
		{"unlock the head of an endless lock", {{F_RDLCK, 0, EOF_}, {F_UNLCK, 0, 9}}, {{F_RDLCK, 10, EOF_}}},
		{"unlock of nothing changes nothing", {{F_RDLCK, 0, 9}, {F_UNLCK, 20, 29}}, {{F_RDLCK, 0, 9}}},
		{"gap of one byte is kept", {{F_RDLCK, 0, 9}, {F_RDLCK, 11, 19}}, {{F_RDLCK, 0, 9}, {F_RDLCK, 11, 19}}},
		{"whole unlock empties", {{F_RDLCK, 0, 9}, {F_WRLCK, 20, 29}, {F_UNLCK, 0, EOF_}}, {}},
	};
	for (const auto &c : cases) {
		// Another owner's read lock far away must be left alone.
		ASSERT_EQ(apply(B, F_RDLCK, 1000, 1009), 0);
		for (const auto &op : c.ops)
			ASSERT_EQ(apply(A, op.type, op.start, op.end), 0) << c.name;
		EXPECT_EQ(held(A), c.want) << c.name;
		// The case that unlocks 0 to EOF_ passes right over 1000-1009, so this shows that an
		// unlock touches only its own owner's locks.
		EXPECT_EQ(held(B), (std::vector<Range>{{F_RDLCK, 1000, 1009}})) << c.name;
		EXPECT_TRUE(runs_sorted()) << c.name;
		// Nothing may carry over, or the next case would merge with it; the assertion on the empty
		// list covers both unlocks.
		apply(A, F_UNLCK, 0, EOF_);
		apply(B, F_UNLCK, 0, EOF_);
		ASSERT_EQ(inode->i_flock, nullptr) << c.name;
	}
}

TEST_F(Locks, unlock_reports_nothing_found_only_when_asked)
{
	EXPECT_EQ(apply(A, F_UNLCK, 0, 9), 0);
	EXPECT_EQ(apply(A, F_UNLCK, 0, 9, FILE_LOCK_EXISTS), -ENOENT);
	ASSERT_EQ(apply(A, F_RDLCK, 0, 9), 0);
	// Any overlap counts as found: only 5-9 of the requested 5-20 was locked, and 0-4 remains.
	EXPECT_EQ(apply(A, F_UNLCK, 5, 20, FILE_LOCK_EXISTS), 0);
	EXPECT_EQ(held(A), (std::vector<Range>{{F_RDLCK, 0, 4}}));
}

TEST_F(Locks, conflicts_between_owners)
{
	ASSERT_EQ(apply(B, F_WRLCK, 10, 19), 0);
	ASSERT_EQ(apply(C, F_RDLCK, 30, 39), 0);
	// Locks that succeed stay in place for the later rows. The edges are exact: 0-10 fails on byte
	// 10 and 19-25 on byte 19, while 20-29 fits between the two holders. The last row unlocks
	// everything, so the checks that follow start with this owner holding nothing.
	struct {
		int type;
		loff_t start, end;
		int want;
	} cases[] = {
		{F_RDLCK, 0, 9, 0},       {F_RDLCK, 0, 10, -EAGAIN}, {F_WRLCK, 19, 25, -EAGAIN},
		{F_RDLCK, 30, 39, 0},     {F_WRLCK, 35, 35, -EAGAIN}, {F_WRLCK, 20, 29, 0},
		{F_UNLCK, 0, EOF_, 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(apply(A, c.type, c.start, c.end), c.want) << c.type << " " << c.start << "-" << c.end;

	// The conflict is reported with the holder's range; a test records nothing.
	struct file_lock r = req(A, F_RDLCK, 0, EOF_), conf;
	locks_init_lock(&conf);
	// The read request covers both holders but clashes only with the write lock at 10-19, which is
	// therefore the one copied to conf.
	EXPECT_EQ(posix_lock_file(f, &r, &conf), -EAGAIN);
	EXPECT_EQ(conf.fl_owner, B);
	EXPECT_EQ(conf.fl_start, 10);
	EXPECT_EQ(conf.fl_end, 19);
	struct file_lock t = req(A, F_WRLCK, 36, 40);
	// The request is overwritten with the answer: the conflicting lock if there is one, otherwise
	// its type becomes F_UNLCK.
	posix_test_lock(f, &t);
	EXPECT_EQ(t.fl_owner, C);
	EXPECT_EQ(t.fl_type, F_RDLCK);
	struct file_lock t2 = req(A, F_RDLCK, 30, 40);
	posix_test_lock(f, &t2);
	EXPECT_EQ(t2.fl_type, F_UNLCK);
	EXPECT_EQ(held(A), std::vector<Range>{});

	// These take a start and a length and return 1 if the access is allowed. Bytes 30-34 lie under
	// a read lock, so reading passes and writing does not; 20-24 is free.
	EXPECT_EQ(lock_may_read(inode, 12, 1), 0);
	EXPECT_EQ(lock_may_read(inode, 30, 5), 1);
	EXPECT_EQ(lock_may_write(inode, 30, 5), 0);
	EXPECT_EQ(lock_may_write(inode, 20, 5), 1);
}

TEST_F(Locks, a_waiter_is_queued_woken_by_the_unlock_and_then_succeeds)
{
	ASSERT_EQ(apply(B, F_WRLCK, 0, 99), 0);
	struct file_lock w = req(A, F_RDLCK, 50, 59, FILE_LOCK_SLEEP);
	ASSERT_EQ(posix_lock_file(f, &w, nullptr), LOCK_DEFERRED);
	// While a request waits, fl_next points at the lock that blocks it, not at a list neighbour.
	EXPECT_EQ(w.fl_next, inode->i_flock);
	EXPECT_FALSE(list_empty(&w.fl_link)); // on the blocked list
	// B's downgrade of a part of its lock wakes its waiters.
	ASSERT_EQ(apply(B, F_RDLCK, 40, 69), 0);
	// Waking only unhooks the waiter and grants nothing. The caller must submit the request again,
	// which now works because 50-59 lies inside the downgraded 40-69.
	EXPECT_EQ(w.fl_next, nullptr);
	EXPECT_TRUE(list_empty(&w.fl_link));
	EXPECT_EQ(posix_lock_file(f, &w, nullptr), 0);
	EXPECT_EQ(held(A), (std::vector<Range>{{F_RDLCK, 50, 59}}));

	// A waiter taken off before it is woken.
	struct file_lock w2 = req(C, F_WRLCK, 0, 9, FILE_LOCK_SLEEP);
	ASSERT_EQ(posix_lock_file(f, &w2, nullptr), LOCK_DEFERRED);
	// Returns 0 if the request was still waiting and -ENOENT if it was not, so a caller can tell
	// whether a wakeup came first.
	EXPECT_EQ(posix_unblock_lock(f, &w2), 0);
	EXPECT_EQ(posix_unblock_lock(f, &w2), -ENOENT);
	EXPECT_TRUE(list_empty(&w2.fl_link));
}

TEST_F(Locks, two_owners_waiting_on_each_other_is_a_deadlock)
{
	ASSERT_EQ(apply(A, F_WRLCK, 0, 9), 0);
	ASSERT_EQ(apply(B, F_WRLCK, 10, 19), 0);
	struct file_lock wa = req(A, F_WRLCK, 10, 19, FILE_LOCK_SLEEP);
	ASSERT_EQ(posix_lock_file(f, &wa, nullptr), LOCK_DEFERRED);
	struct file_lock wb = req(B, F_WRLCK, 0, 9, FILE_LOCK_SLEEP);
	// The first waiter already waits for this owner's 10-19, so waiting for its 0-9 would close
	// the circle. The request is refused and not queued.
	EXPECT_EQ(posix_lock_file(f, &wb, nullptr), -EDEADLK);
	EXPECT_EQ(wb.fl_next, nullptr);
	// Three owners in a ring.
	ASSERT_EQ(apply(C, F_WRLCK, 20, 29), 0);
	struct file_lock wb2 = req(B, F_WRLCK, 20, 29, FILE_LOCK_SLEEP);
	ASSERT_EQ(posix_lock_file(f, &wb2, nullptr), LOCK_DEFERRED);
	// Byte 5 belongs to the first owner, who waits for the second, who waits for this one, so the
	// check has to follow more than one step.
	struct file_lock wc = req(C, F_RDLCK, 5, 5, FILE_LOCK_SLEEP);
	EXPECT_EQ(posix_lock_file(f, &wc, nullptr), -EDEADLK);
	// Without the wait flag the conflict comes first.
	struct file_lock nb = req(B, F_WRLCK, 0, 9);
	EXPECT_EQ(posix_lock_file(f, &nb, nullptr), -EAGAIN);
	// Both requests are local variables still linked as waiters, so they must come off before the
	// function returns and TearDown unlocks what they wait for.
	posix_unblock_lock(f, &wa);
	posix_unblock_lock(f, &wb2);
}

// Tasks sharing one descriptor table can wait in a ring that does not
// reach the requester; the check must still end.
TEST_F(Locks, the_deadlock_check_ends_on_a_ring_of_other_owners)
{
	ASSERT_EQ(apply(A, F_WRLCK, 0, 9), 0);
	ASSERT_EQ(apply(B, F_WRLCK, 10, 19), 0);
	// Finds each owner's lock without relying on which of the two comes first in the list.
	struct file_lock *la = inode->i_flock->fl_owner == A ? inode->i_flock : inode->i_flock->fl_next;
	struct file_lock *lb = la == inode->i_flock ? la->fl_next : inode->i_flock;
	struct file_lock wa = req(A, F_WRLCK, 10, 19), wb = req(B, F_WRLCK, 0, 9);
	// The ring is linked by hand because posix_lock_file would refuse the request that closes it
	// with -EDEADLK.
	wa.fl_next = lb;
	wb.fl_next = la;
	list_add(&wa.fl_link, &lock_blocked_list);
	list_add(&wb.fl_link, &lock_blocked_list);
	struct file_lock rc = req(C, F_WRLCK, 0, 9, FILE_LOCK_SLEEP);
	// The walk goes from the first owner to the second and back without meeting the requester, so
	// it has to give up and report no deadlock. In the next check the requester is part of the
	// ring, and the answer is 1.
	EXPECT_EQ(posix_deadlock(&rc, la), 0);
	struct file_lock ra = req(A, F_WRLCK, 0, 9);
	EXPECT_EQ(posix_deadlock(&ra, lb), 1);
	list_del_init(&wa.fl_link);
	list_del_init(&wb.fl_link);
}

TEST_F(Locks, mandatory_locking_tests_the_ranges_of_other_owners)
{
	ASSERT_EQ(apply(B, F_WRLCK, 0, 9), 0);
	ASSERT_EQ(apply(C, F_RDLCK, 20, 29), 0);
	// The callers decide whether the inode is under mandatory locking.
	EXPECT_EQ(locks_mandatory_area(FM_WRITE, inode, nullptr, 5, 2), -EAGAIN);
	// The superblock flags and mode are changed in place, so both are saved here and put back at
	// the end of the test.
	u32 sflags = inode->i_sb->s_flags;
	umode_t mode = inode->i_mode;
	inode->i_sb->s_flags |= MS_MANDLOCK;
	// A file is marked for mandatory locking by setgid without group execute, and this takes
	// effect only together with MS_MANDLOCK on the superblock.
	inode->i_mode = (umode_t)((mode & ~S_IXGRP) | S_ISGID);
	// Each access covers off to off + count - 1. The write of 2 bytes at 9 still touches the write
	// lock's last byte, while the read of 10 at 10 ends at 19, just before the read lock.
	struct {
		int rw;
		loff_t off;
		size_t count;
		int want;
	} cases[] = {
		{FM_READ, 5, 1, -EAGAIN}, {FM_WRITE, 9, 2, -EAGAIN}, {FM_READ, 10, 10, 0},
		{FM_READ, 25, 1, 0},      {FM_WRITE, 25, 1, -EAGAIN}, {FM_WRITE, 30, 100, 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(locks_mandatory_area(c.rw, inode, nullptr, c.off, c.count), c.want) << c.rw << " " << c.off;
	// An access test records nothing and queues nothing.
	EXPECT_EQ(held(current->files), std::vector<Range>{});
	EXPECT_TRUE(list_empty(&lock_blocked_list));
	EXPECT_EQ(mandatory_lock_conflict_check(inode), -EAGAIN);
	// Reads and writes test only their own bytes (non-blocking: no wait).
	f->f_flags |= O_NONBLOCK;
	loff_t pos = 12;
	// The first argument is 0 for a read and 1 for a write, and a passing check returns the count.
	// From 12, eight bytes end at 19 and are free, but ten reach 21 and run into the read lock at
	// 20.
	EXPECT_EQ(rw_range_check(0, f, &pos, 8), 8);
	EXPECT_EQ(rw_range_check(1, f, &pos, 10), -EAGAIN);
	pos = 8;
	EXPECT_EQ(rw_range_check(0, f, &pos, 1), -EAGAIN);
	f->f_flags &= ~(u32)O_NONBLOCK;
	inode->i_sb->s_flags = sflags;
	inode->i_mode = mode;
}

// Goes through the system calls, with the lock record in a mapped user page. rec and rec64 view
// the same memory, so filling one overwrites the other. Locks taken this way belong to
// current->files.
class LockCalls : public Locks {
protected:
	char *u = nullptr;
	void SetUp() override
	{
		Locks::SetUp();
		u = (char *)host_user_map(HOST_USER_PAGE);
	}
	struct flock *rec() { return (struct flock *)u; }
	struct flock64 *rec64() { return (struct flock64 *)u; }
};

TEST_F(LockCalls, records_become_ranges)
{
	// A position and a size that differ let each whence value give its own range.
	f->f_pos = 50;
	inode->i_size = 200;
	// A negative length covers the bytes before start: 100 and -10 give 90-99. Length 0 runs to
	// EOF_. Whence 1 adds the position, 50 + 5 = 55, and whence 2 the size, 200 - 20 = 180. In the
	// last row the end would be 0x8000000f, too large for a signed 32-bit offset.
	struct {
		s16 whence;
		s32 start, len;
		long want;
		Range held;
	} cases[] = {
		{0, 100, -10, 0, {F_WRLCK, 90, 99}},
		{0, 10, 0, 0, {F_WRLCK, 10, EOF_}},
		{1, 5, 10, 0, {F_WRLCK, 55, 64}},
		{2, -20, 20, 0, {F_WRLCK, 180, 199}},
		{0, -1, 5, -EINVAL, {}},
		{0, 5, -10, -EINVAL, {}},
		{3, 0, 1, -EINVAL, {}},
		{0, 0x7ffffff0, 0x20, -EOVERFLOW, {}},
	};
	for (const auto &c : cases) {
		*rec() = {F_WRLCK, c.whence, c.start, c.len, 0};
		EXPECT_EQ(sys_fcntl(fd, F_SETLK, (unsigned long)u), c.want) << c.whence << " " << c.start << " " << c.len;
		if (!c.want) {
			EXPECT_EQ(held(current->files), std::vector<Range>{c.held}) << c.start;
		}
		locks_remove_posix(f, current->files);
	}
	// The 64-bit record reaches past 2^31.
	*rec64() = {};
	rec64()->l_type = F_RDLCK;
	rec64()->l_start = 0x100000000LL;
	rec64()->l_len = 16;
	EXPECT_EQ(sys_fcntl64(fd, F_SETLK64, (unsigned long)u), 0);
	// The end is start + length - 1, so 16 bytes finish at 0x10000000f.
	EXPECT_EQ(held(current->files), (std::vector<Range>{{F_RDLCK, 0x100000000LL, 0x10000000fLL}}));
	*rec() = {7, 0, 0, 0, 0};
	EXPECT_EQ(sys_fcntl(fd, F_SETLK, (unsigned long)u), -EINVAL);
}

TEST_F(LockCalls, getlk_reports_the_holder)
{
	*rec() = {F_UNLCK, 0, 0, 0, 0};
	EXPECT_EQ(sys_fcntl(fd, F_GETLK, (unsigned long)u), -EINVAL);
	// Nothing conflicts: only the type changes.
	*rec() = {F_WRLCK, 1, 3, 4, 77};
	EXPECT_EQ(sys_fcntl(fd, F_GETLK, (unsigned long)u), 0);
	EXPECT_EQ(rec()->l_type, F_UNLCK);
	EXPECT_EQ(rec()->l_whence, 1);
	EXPECT_EQ(rec()->l_start, 3);
	EXPECT_EQ(rec()->l_len, 4);
	EXPECT_EQ(rec()->l_pid, 77);

	ASSERT_EQ(apply(B, F_RDLCK, 40, EOF_), 0);
	*rec() = {F_WRLCK, 0, 0, 0, 0};
	EXPECT_EQ(sys_fcntl(fd, F_GETLK, (unsigned long)u), 0);
	EXPECT_EQ(rec()->l_type, F_RDLCK);
	EXPECT_EQ(rec()->l_start, 40);
	// A lock up to EOF_ is reported with length 0, the same form a caller uses to ask for one.
	EXPECT_EQ(rec()->l_len, 0);
	// The pid of whoever recorded the lock, as this reader sees it.
	EXPECT_EQ(rec()->l_pid, pid_vnr(task_pid(current)));
	apply(B, F_UNLCK, 0, EOF_);

	// A holder beyond what the 32-bit record can say.
	ASSERT_EQ(apply(B, F_WRLCK, 0x80000000LL, 0x80000010LL), 0);
	*rec() = {F_RDLCK, 0, 0, 0, 5};
	// The start 0x80000000 does not fit a signed 32-bit field. The same query through the 64-bit
	// record succeeds and gives length 17, since both ends count.
	EXPECT_EQ(sys_fcntl(fd, F_GETLK, (unsigned long)u), -EOVERFLOW);
	EXPECT_EQ(rec()->l_pid, 5); // nothing written
	*rec64() = {};
	rec64()->l_type = F_RDLCK;
	EXPECT_EQ(sys_fcntl64(fd, F_GETLK64, (unsigned long)u), 0);
	EXPECT_EQ(rec64()->l_type, F_WRLCK);
	EXPECT_EQ(rec64()->l_start, 0x80000000LL);
	EXPECT_EQ(rec64()->l_len, 17);
}

TEST_F(LockCalls, closing_any_descriptor_drops_the_owners_locks)
{
	*rec() = {F_WRLCK, 0, 0, 10, 0};
	ASSERT_EQ(sys_fcntl(fd, F_SETLK, (unsigned long)u), 0);
	ASSERT_EQ(apply(B, F_RDLCK, 20, 29), 0);
	int fd2 = open_fd("f", O_RDONLY);
	ASSERT_GE(fd2, 0);
	*rec() = {F_RDLCK, 0, 50, 10, 0};
	ASSERT_EQ(sys_fcntl(fd2, F_SETLK, (unsigned long)u), 0);
	EXPECT_EQ(held(current->files).size(), 2u);
	// A read-only descriptor cannot take a write lock.
	*rec() = {F_WRLCK, 0, 70, 10, 0};
	EXPECT_EQ(sys_fcntl(fd2, F_SETLK, (unsigned long)u), -EBADF);
	// The first lock was taken through fd, which stays open, yet it goes as well: both locks
	// belong to the descriptor table and not to the descriptor. The other owner's lock stays.
	EXPECT_EQ(sys_close(fd2), 0);
	EXPECT_EQ(held(current->files), std::vector<Range>{});
	EXPECT_EQ(held(B), (std::vector<Range>{{F_RDLCK, 20, 29}}));
}

TEST_F(Locks, flock_locks_between_open_files)
{
	int fd2 = open_fd("f", O_RDONLY);
	ASSERT_GE(fd2, 0);
	struct file *g = file_of(fd2);
	// Gives the type of the flock lock held by an open file, or -1 if it has none. flock locks are
	// told apart by fl_file, not by owner.
	auto kind = [&](struct file *file) {
		for (struct file_lock *fl = inode->i_flock; fl; fl = fl->fl_next)
			if (fl->fl_file == file && (fl->fl_flags & FILE_LOCK_FLOCK))
				return (int)fl->fl_type;
		return -1;
	};
	EXPECT_EQ(sys_flock(fd, LOCK_SH), 0);
	EXPECT_EQ(sys_flock(fd2, LOCK_EX | LOCK_NB), -EAGAIN);
	EXPECT_EQ(sys_flock(fd2, LOCK_SH | LOCK_NB), 0);
	// The conversion gives the shared lock up before it meets the conflict.
	EXPECT_EQ(sys_flock(fd, LOCK_EX | LOCK_NB), -EAGAIN);
	EXPECT_EQ(kind(f), -1);
	EXPECT_EQ(kind(g), F_RDLCK);
	// After the failed conversion fd holds nothing, so fd2 is the only holder and can upgrade.
	EXPECT_EQ(sys_flock(fd2, LOCK_EX | LOCK_NB), 0);
	EXPECT_EQ(kind(g), F_WRLCK);
	EXPECT_EQ(sys_flock(fd2, LOCK_UN), 0);
	EXPECT_EQ(sys_flock(fd, LOCK_EX | LOCK_NB), 0);

	// 3 is LOCK_SH and LOCK_EX together, and LOCK_NB alone names no operation; both are refused.
	EXPECT_EQ(sys_flock(fd, 3), -EINVAL);
	EXPECT_EQ(sys_flock(fd, LOCK_NB), -EINVAL);
	EXPECT_EQ(sys_flock(99, LOCK_SH), -EBADF);
	// With no access rights only the unlock is allowed.
	u32 mode = g->f_mode;
	g->f_mode &= ~(FM_READ | FM_WRITE);
	EXPECT_EQ(sys_flock(fd2, LOCK_SH), -EBADF);
	EXPECT_EQ(sys_flock(fd2, LOCK_UN), 0);
	g->f_mode = mode;

	// flock locks come before POSIX locks on the inode's list.
	ASSERT_EQ(apply(A, F_RDLCK, 0, 9), 0);
	// The refusal comes from the exclusive flock still held through fd. Once that is gone the same
	// call succeeds, although the POSIX read lock is still on the list, so the two kinds do not
	// conflict.
	EXPECT_EQ(sys_flock(fd2, LOCK_SH | LOCK_NB), -EAGAIN);
	EXPECT_EQ(sys_flock(fd, LOCK_UN), 0);
	EXPECT_EQ(sys_flock(fd2, LOCK_SH | LOCK_NB), 0);
	EXPECT_TRUE(inode->i_flock->fl_flags & FILE_LOCK_FLOCK);
	// The final release of the open file drops its flock lock.
	EXPECT_EQ(sys_close(fd2), 0);
	// The open file has been released by now; kind only compares g as a pointer and does not
	// follow it.
	EXPECT_EQ(kind(g), -1);
}

} // namespace

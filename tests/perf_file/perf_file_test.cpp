// The open call and the event file over the real perf core, VFS and
// scheduler: the attribute's size rules and checks, the privilege limits,
// group rules, read formats, the ioctl requests and the mapping set-up.
#include "../fs_epoll/epoll_fixture.h"
#include <orvane/perf_event.h>
#include <orvane/anon_inodes.h>
#include <orvane/capability.h>
#include <orvane/cpumask.h>
#include <orvane/cred.h>
#include <orvane/dcache.h>
#include <orvane/fcntl.h>
#include <orvane/mm_types.h>
#include <orvane/sched_signal.h>
#include <orvane/syscalls.h>
#include "../../kernel/perf/perf_file.h"

namespace {

// Each test charges mapped pages to a user of its own; buffers keep a
// reference on it past the test, so the records stay for the program.
static std::deque<struct user_struct> test_users;

// Fixture for the tests below: SetUp builds two credentials, and a test picks its privileges by
// pointing current->cred at one of them. The helpers call the open, ioctl and read entry points
// directly and return their raw result, a descriptor or byte count or else a negative error
// number.
struct PerfFile : EventFiles {
	// Both share the one user record of the test, so pages mapped under either are charged to the
	// same count. They differ in their effective capabilities.
	struct cred admin {}, plain {};
	const struct cred *saved_cred = nullptr;

	void SetUp() override
	{
		EventFiles::SetUp();
		// SetUp runs before each test but the boot steps may run just once per process. The flag
		// is set before the assertion, so a failed first attempt is not repeated by later tests.
		static bool booted;
		if (!booted) {
			booted = true;
			// Processor 0 is the one marked online here; ParanoiaLimits relies on processor 1
			// being refused.
			cpumask_online_update(0, 1);
			ASSERT_EQ(fasync_cache_init(), 0);
			perf_boot_init();
		}
		// Descriptor 0 means "none" to the set-output request: keep it taken.
		ASSERT_EQ(open_pollable(&new_pollable()), 0);
		saved_cred = current->cred;
		// Each credential starts as a copy of the current one, so fields the test does not care
		// about keep usable values; usage, user and capabilities are then replaced.
		for (struct cred *c : {&admin, &plain}) {
			*c = *saved_cred;
			// The credentials are members of the fixture and not heap objects. The large count
			// keeps the puts of the code under test from reaching zero and trying to free them.
			atomic_set(&c->usage, 1 << 20);
		}
		// Growing a deque at its end leaves references to older elements valid, so buffers still
		// pointing at an earlier test's user are not left dangling.
		struct user_struct &user = test_users.emplace_back();
		atomic_set(&user.__count, 1 << 20);
		user.uid = 1000;
		admin.user = plain.user = &user;
		admin.cap_effective = CAP_FULL_SET;
		plain.cap_effective = CAP_EMPTY_SET;
		current->cred = &admin;
		// Set again for each test because some tests change this global and leave it changed.
		sysctl_perf_event_paranoid = 1;
	}
	void TearDown() override
	{
		// The fixture's credentials go away with the test object, so the task must be back on its
		// own one before the base class tears down.
		current->cred = saved_cred;
		EventFiles::TearDown();
	}

	// A software counting attribute in user memory.
	struct perf_event_attr *attr(u64 config = PERF_COUNT_SW_PAGE_FAULTS, u64 flags = 0)
	{
		auto *a = user<struct perf_event_attr>(1);
		// Zero in the remaining fields means no sample period, no read format and no reserved
		// bits; a test sets only what it is about.
		memset(a, 0, sizeof(*a));
		a->type = PERF_TYPE_SOFTWARE;
		a->size = sizeof(*a);
		a->config = config;
		a->flags = flags;
		return a;
	}
	// The defaults ask for the calling task (pid 0) on whichever processor it runs (-1) and
	// without a group (-1). For a processor-wide event tests pass pid -1 and a processor number.
	long open(struct perf_event_attr *a, int pid = 0, int cpu = -1, int group = -1, u32 flags = 0)
	{
		return sys_perf_event_open(a, pid, cpu, group, flags);
	}
	struct perf_event *event_of(int fd) { return perf_file_event(file_of(fd)); }
	long ioctl(int fd, unsigned cmd, unsigned long arg) { return perf_event_ioctl(file_of(fd), cmd, arg); }
	ssize_t read_fd(int fd, void *buf, size_t n)
	{
		struct file *f = file_of(fd);
		// Goes through the file's own read operation with a user buffer, so size checks and copy
		// faults come back as they would to a caller.
		return f->f_op->read(f, io_buf::user((char *)buf), n, &f->f_pos);
	}
};

TEST_F(PerfFile, AttrSizeZeroIsTheFirstRecord)
{
	// A 64-byte caller: the word at 64 is none of its record.
	auto *a = attr();
	// Size 0 stands for the first published record of 64 bytes, so only offsets 0 to 63 count as
	// given by the caller.
	a->size = 0;
	a->reserved_56 = 7;
	a->reserved_64 = ~0ull;
	struct perf_event_attr k;
	ASSERT_EQ(perf_copy_attr(a, &k), 0);
	EXPECT_EQ(k.reserved_56, 7u) << "bytes below 64 are copied";
	EXPECT_EQ(k.reserved_64, 0u) << "bytes from 64 on are the zeros of the prepared record";
	// The same record again through the whole open call: the stray word at 64 must neither cause a
	// refusal nor reach the event.
	long fd = open(a);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(event_of((int)fd)->attr.reserved_64, 0u);
}

// The known record is 72 bytes. A stated size from 64 to 4096 is accepted provided that every byte
// past 72 is zero; other sizes give -E2BIG and the known size is written back into the caller's
// record.
TEST_F(PerfFile, AttrSizesBeyondOurs)
{
	// 80 bytes of which 72..79 are the caller's newer fields.
	auto *buf = user<unsigned char>(96);
	auto *a = (struct perf_event_attr *)buf;
	a->type = PERF_TYPE_SOFTWARE;
	a->config = PERF_COUNT_SW_PAGE_FAULTS;
	a->size = 80;
	struct perf_event_attr k;
	EXPECT_EQ(perf_copy_attr(a, &k), 0) << "a zero tail is accepted";
	// Offset 75 is the fourth byte past the known 72, so a single nonzero byte in the middle of
	// the tail is enough for a refusal.
	buf[75] = 1;
	EXPECT_EQ(perf_copy_attr(a, &k), -E2BIG);
	EXPECT_EQ(a->size, 72u) << "the caller learns the size we know";
	buf[75] = 0;
	struct {
		u32 size;
		int err;
	} cases[] = {{32, -E2BIG}, {63, -E2BIG}, {64, 0}, {72, 0}, {4096, 0}, {4097, -E2BIG}};
	for (auto &c : cases) {
		// The size has to be stored anew for each case, as a refused copy has just overwritten it
		// with 72.
		a->size = c.size;
		EXPECT_EQ(perf_copy_attr(a, &k), c.err) << c.size;
		if (c.err)
			EXPECT_EQ(a->size, 72u) << c.size;
	}
	// The tail is read from user memory: a fault while checking it, with
	// the record's first 104 bytes on an accessible page.
	unsigned long area = (unsigned long)user<unsigned char>(3 * 4096);
	// Rounding up and adding a page leaves a whole page on either side of the boundary. With area
	// at 0x1010, the rounded address is 0x2000 and next_page is 0x3000; the page there ends at
	// 0x4000, inside the three pages that end at 0x4010.
	unsigned long next_page = ((area + 4095) & ~4095ul) + 4096;
	auto *edge = (struct perf_event_attr *)(next_page - 104);
	memset(edge, 0, 104);
	// 72 known bytes and 32 tail bytes lie before the boundary. A size of 4096 makes the zero
	// check run on into the page that is about to fault, which must give -EFAULT and not -E2BIG.
	edge->size = 4096;
	host_user_set_fault(next_page, 4096, 1);
	EXPECT_EQ(perf_copy_attr(edge, &k), -EFAULT);
	edge->size = 104;
	EXPECT_EQ(perf_copy_attr(edge, &k), 0) << "the tail it reads is on the good page";
	host_user_set_fault(next_page, 4096, 0);
	// An address outside the user range is refused before any field is used.
	EXPECT_EQ(perf_copy_attr((struct perf_event_attr *)0xc0000000ul, &k), -EFAULT);
}

// Each refused row breaks one rule while its other fields would pass, so a failure points at the
// check concerned. Rows with config 2 use a valid software event number.
TEST_F(PerfFile, AttrFieldChecks)
{
	struct {
		const char *what;
		u32 type;
		u64 config, flags, sample_type, read_format;
		u32 reserved_52;
		int err;
	} cases[] = {
		{"type above raw", 5, 0, 0, 0, 0, 0, -EINVAL},
		{"tracepoint", PERF_TYPE_TRACEPOINT, 0, 0, 0, 0, 0, -EINVAL},
		{"software 9", PERF_TYPE_SOFTWARE, 9, 0, 0, 0, 0, -EINVAL},
		{"reserved flag bit 0", PERF_TYPE_SOFTWARE, 2, 1, 0, 0, 0, -EINVAL},
		{"reserved flag bit 47", PERF_TYPE_SOFTWARE, 2, 1ull << 47, 0, 0, 0, -EINVAL},
		{"word at 52", PERF_TYPE_SOFTWARE, 2, 0, 0, 0, 1, -EINVAL},
		{"sample bit 0x800", PERF_TYPE_SOFTWARE, 2, 0, PERF_SAMPLE_MAX, 0, 0, -EINVAL},
		{"read format 0x10", PERF_TYPE_SOFTWARE, 2, 0, 0, PERF_FORMAT_MAX, 0, -EINVAL},
		{"inherit with group read", PERF_TYPE_SOFTWARE, 2, PERF_ATTR_INHERIT, 0, PERF_FORMAT_GROUP, 0, -EINVAL},
		{"watermark flag (bit 49) is known", PERF_TYPE_SOFTWARE, 2, PERF_ATTR_WATERMARK, 0, 0, 0, 0},
		{"every sample bit", PERF_TYPE_SOFTWARE, 2, 0, PERF_SAMPLE_MAX - 1, 0, 0, 0},
	};
	// Taking the lowest free descriptor and giving it straight back tells which number comes next.
	// If a refused open kept its descriptor, the later alloc_fd would return a higher one.
	int before = (int)alloc_fd(0, 0);
	put_unused_fd((u32)before);
	for (auto &c : cases) {
		auto *a = attr(c.config, c.flags);
		a->type = c.type;
		a->sample_type = c.sample_type;
		a->read_format = c.read_format;
		a->reserved_52 = c.reserved_52;
		long fd = open(a);
		if (c.err) {
			EXPECT_EQ(fd, c.err) << c.what;
			int next = (int)alloc_fd(0, 0);
			EXPECT_EQ(next, before) << c.what << ": the descriptor was given back";
			put_unused_fd((u32)next);
		} else {
			EXPECT_GE(fd, 0) << c.what;
			// Closing the accepted event makes the remembered number the lowest free one again for
			// the rows that follow.
			close_fd((int)fd);
		}
	}
	EXPECT_EQ(open(attr(), 0, -1, -1, 0x4), -EINVAL) << "unknown call flag";
}

TEST_F(PerfFile, ParanoiaLimits)
{
	current->cred = &plain;
	long own = open(attr(PERF_COUNT_SW_TASK_CLOCK));
	EXPECT_GE(own, 0) << "own task, kernel and user, at paranoia 1";
	// Pid -1 with processor 0 counts whatever runs there, other users' tasks included, hence the
	// stricter level than for the caller's own task.
	EXPECT_EQ(open(attr(PERF_COUNT_SW_CPU_CLOCK), -1, 0), -EACCES) << "the processor needs the administrator";
	sysctl_perf_event_paranoid = 2;
	EXPECT_EQ(open(attr(PERF_COUNT_SW_TASK_CLOCK)), -EACCES) << "kernel counting above 1";
	// At level 2 the same event is accepted once it leaves kernel mode out, so the refusal above
	// was about kernel counting alone.
	EXPECT_GE(open(attr(PERF_COUNT_SW_TASK_CLOCK, PERF_ATTR_EXCLUDE_KERNEL)), 0);
	sysctl_perf_event_paranoid = 0;
	long cpu = open(attr(PERF_COUNT_SW_CPU_CLOCK), -1, 0);
	EXPECT_GE(cpu, 0) << "paranoia 0 lets anyone count the processor";
	// With full capabilities the next two errors can only come from checking the arguments: a
	// processor that is not online and a pid that no task has.
	current->cred = &admin;
	sysctl_perf_event_paranoid = 1;
	EXPECT_EQ(open(attr(PERF_COUNT_SW_CPU_CLOCK), -1, 1), -EINVAL);
	EXPECT_EQ(open(attr(PERF_COUNT_SW_CPU_CLOCK), 424242), -ESRCH);
	long root_cpu = open(attr(PERF_COUNT_SW_CPU_CLOCK), -1, 0);
	ASSERT_GE(root_cpu, 0);
	// Processor-wide events live in the processor's own context, while the event on the own task,
	// checked at the end, lives in the task's context.
	EXPECT_EQ(event_of((int)root_cpu)->context, &perf_cpu_state.ctx);
	// A task clock counted on the processor is the processor clock.
	long tc = open(attr(PERF_COUNT_SW_TASK_CLOCK), -1, 0);
	ASSERT_GE(tc, 0);
	EXPECT_EQ(event_of((int)tc)->ops, &perf_cpu_clock_ops);
	EXPECT_EQ(event_of((int)own)->ops, &perf_task_clock_ops);
	EXPECT_EQ(event_of((int)own)->context, current->perf_event_ctxp);
}

TEST_F(PerfFile, GroupRules)
{
	long leader = open(attr());
	ASSERT_GE(leader, 0);
	long member = open(attr(PERF_COUNT_SW_PAGE_FAULTS_MIN), 0, -1, (int)leader);
	ASSERT_GE(member, 0);
	EXPECT_EQ(event_of((int)member)->leader, event_of((int)leader));
	// The count covers the siblings only; the leader is not included, so a group of two shows 1.
	EXPECT_EQ(event_of((int)leader)->member_count, 1);
	// Pinned and exclusive describe how a whole group is scheduled, so only a leader may carry
	// them.
	EXPECT_EQ(open(attr(2, PERF_ATTR_PINNED), 0, -1, (int)leader), -EINVAL) << "pinned sibling";
	EXPECT_EQ(open(attr(2, PERF_ATTR_EXCLUSIVE), 0, -1, (int)leader), -EINVAL) << "exclusive sibling";
	EXPECT_EQ(open(attr(), 0, -1, (int)member), -EINVAL) << "a member leads no group";
	EXPECT_EQ(open(attr(), 0, -1, 900), -EINVAL) << "a descriptor that is not open";
	int other = open_pollable(&new_pollable());
	EXPECT_EQ(open(attr(), 0, -1, other), -EINVAL) << "a file that is no event";
	// Two rules broken above pass here, a pinned attribute and a descriptor that is itself a
	// member, because the flag keeps the descriptor from being used as a leader.
	long lone = open(attr(2, PERF_ATTR_PINNED), 0, -1, (int)member, PERF_FLAG_FD_NO_GROUP);
	ASSERT_GE(lone, 0) << "flag 0x1: the descriptor is not a leader";
	EXPECT_EQ(event_of((int)lone)->leader, event_of((int)lone));

	// A leader in the processor's context leads no event of this task.
	long cpu_leader = open(attr(PERF_COUNT_SW_CPU_CLOCK), -1, 0);
	ASSERT_GE(cpu_leader, 0);
	EXPECT_EQ(open(attr(), 0, -1, (int)cpu_leader), -EINVAL);
	// An event counted on the same processor shares the leader's context and may join, so the
	// refusal above is due to the differing contexts.
	EXPECT_GE(open(attr(PERF_COUNT_SW_CPU_CLOCK), -1, 0, (int)cpu_leader), 0);
}

TEST_F(PerfFile, ReadFormats)
{
	auto *a = attr(PERF_COUNT_SW_PAGE_FAULTS);
	// Four words result: the count, the time enabled, the time running and the id, 4 x 8 = 32
	// bytes. A buffer of 31 is refused as a whole instead of being filled in part.
	a->read_format = PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING | PERF_FORMAT_ID;
	long fd = open(a);
	ASSERT_GE(fd, 0);
	struct perf_event *ev = event_of((int)fd);
	atomic64_set(&ev->count, 5);
	u64 *v = user<u64>(16);
	EXPECT_EQ(read_fd((int)fd, v, 31), -ENOSPC) << "one byte short";
	ASSERT_EQ(read_fd((int)fd, v, 32), 32);
	EXPECT_EQ(v[0], 5u);
	EXPECT_GE(v[1], v[2]) << "enabled covers running";
	EXPECT_EQ(v[3], ev->id);
	EXPECT_EQ(read_fd((int)fd, (void *)0xc0000000ul, 32), -EFAULT);
	ev->state = PERF_EVENT_STATE_ERROR;
	EXPECT_EQ(read_fd((int)fd, v, 32), 0) << "an event in error reads as the end";
	ev->state = PERF_EVENT_STATE_INACTIVE;

	// A group: nr, the leader's time enabled, then count and id of each.
	auto *g = attr(PERF_COUNT_SW_PAGE_FAULTS, PERF_ATTR_DISABLED);
	g->read_format = PERF_FORMAT_GROUP | PERF_FORMAT_ID | PERF_FORMAT_TOTAL_TIME_ENABLED;
	long leader = open(g);
	auto *m = attr(PERF_COUNT_SW_PAGE_FAULTS_MIN, PERF_ATTR_DISABLED);
	m->read_format = PERF_FORMAT_ID;
	long s1 = open(m, 0, -1, (int)leader);
	long s2 = open(m, 0, -1, (int)leader);
	ASSERT_GE(s2, 0);
	atomic64_set(&event_of((int)leader)->count, 10);
	atomic64_set(&event_of((int)s1)->count, 20);
	atomic64_set(&event_of((int)s2)->count, 30);
	EXPECT_EQ(read_fd((int)leader, v, 63), -ENOSPC);
	// The buffer offers 128 bytes and the result is the size of the record, not of the buffer.
	// Word 1, the time enabled, has no fixed value and is left unchecked.
	ASSERT_EQ(read_fd((int)leader, v, 128), 64) << "8 + 8 + 3 x (8 + 8)";
	// nr includes the leader, unlike member_count: one leader and two members make 3. The entries
	// follow with the leader first and the members in the order they were opened.
	EXPECT_EQ(v[0], 3u);
	EXPECT_EQ(v[2], 10u);
	EXPECT_EQ(v[3], event_of((int)leader)->id);
	EXPECT_EQ(v[4], 20u);
	EXPECT_EQ(v[5], event_of((int)s1)->id);
	EXPECT_EQ(v[6], 30u);
	EXPECT_EQ(v[7], event_of((int)s2)->id);
	// A member reading with its own format sees itself only.
	ASSERT_EQ(read_fd((int)s1, v, 16), 16);
	EXPECT_EQ(v[0], 20u);
	EXPECT_EQ(v[1], event_of((int)s1)->id);
}

// One disabled counting event, then a sampling one, a frequency one and an inherited one, because
// which requests are valid depends on the kind of event.
TEST_F(PerfFile, IoctlRequests)
{
	long fd = open(attr(PERF_COUNT_SW_PAGE_FAULTS, PERF_ATTR_DISABLED));
	ASSERT_GE(fd, 0);
	struct perf_event *ev = event_of((int)fd);
	EXPECT_EQ(ioctl((int)fd, 0x20002499u, 0), -ENOTTY);
	EXPECT_EQ(ioctl((int)fd, 0, 0), -ENOTTY);
	// The two unknown requests above must not have changed the state as a side effect.
	EXPECT_EQ(ev->state, PERF_EVENT_STATE_OFF);
	EXPECT_EQ(ioctl((int)fd, PERF_EVENT_IOC_ENABLE, 0), 0);
	// Whether an enabled event is on the processor at this moment is up to the scheduler, so the
	// test accepts INACTIVE and any higher state.
	EXPECT_GE(ev->state, PERF_EVENT_STATE_INACTIVE);
	atomic64_set(&ev->count, 9);
	EXPECT_EQ(ioctl((int)fd, PERF_EVENT_IOC_RESET, 0), 0);
	EXPECT_EQ(atomic64_read(&ev->count), 0);
	EXPECT_EQ(ioctl((int)fd, PERF_EVENT_IOC_DISABLE, 0), 0);
	EXPECT_EQ(ev->state, PERF_EVENT_STATE_OFF);

	u64 *val = user<u64>(1);
	*val = 100;
	// This event was opened without a sample period, so there is no period to change, whatever the
	// value.
	EXPECT_EQ(ioctl((int)fd, PERF_EVENT_IOC_PERIOD, (unsigned long)val), -EINVAL) << "a counting event";

	auto *s = attr(PERF_COUNT_SW_PAGE_FAULTS);
	s->sample_period = 1000;
	long sfd = open(s);
	ASSERT_GE(sfd, 0);
	struct perf_event *sev = event_of((int)sfd);
	*val = 0;
	EXPECT_EQ(ioctl((int)sfd, PERF_EVENT_IOC_PERIOD, (unsigned long)val), -EINVAL) << "period 0";
	EXPECT_EQ(ioctl((int)sfd, PERF_EVENT_IOC_PERIOD, 0xc0000000ul), -EFAULT);
	*val = 250;
	EXPECT_EQ(ioctl((int)sfd, PERF_EVENT_IOC_PERIOD, (unsigned long)val), 0);
	// The new period shows up at once in the attribute and in the running hardware state; both
	// must agree.
	EXPECT_EQ(sev->attr.sample_period, 250u);
	EXPECT_EQ(sev->hw.period, 250u);
	// Lets three more overflows through: the budget goes from 0 to 3 and is used up by overflows.
	EXPECT_EQ(ioctl((int)sfd, PERF_EVENT_IOC_REFRESH, 3), 0);
	EXPECT_EQ(atomic_read(&sev->overflow_budget), 3);

	// With the frequency flag, sample_period holds samples per second instead of events per
	// sample. The limit is 100000, so 100001 is the first refused value and 100000 the last
	// accepted one, at open as well as through the ioctl.
	auto *f = attr(PERF_COUNT_SW_PAGE_FAULTS, PERF_ATTR_FREQ);
	f->sample_period = 100001;
	EXPECT_EQ(open(f), -EINVAL) << "a frequency above the limit";
	f->sample_period = 1000;
	long ffd = open(f);
	ASSERT_GE(ffd, 0);
	EXPECT_EQ(event_of((int)ffd)->hw.period, 1u) << "frequency mode starts at period 1";
	*val = 100001;
	EXPECT_EQ(ioctl((int)ffd, PERF_EVENT_IOC_PERIOD, (unsigned long)val), -EINVAL);
	*val = 100000;
	EXPECT_EQ(ioctl((int)ffd, PERF_EVENT_IOC_PERIOD, (unsigned long)val), 0);
	EXPECT_EQ(event_of((int)ffd)->attr.sample_period, 100000u);
	// Only the wanted frequency is replaced. The working period is left for the periodic
	// adjustment to move, so it still has its starting value of 1.
	EXPECT_EQ(event_of((int)ffd)->hw.period, 1u) << "the adjustment finds the period";

	long inh = open(attr(PERF_COUNT_SW_PAGE_FAULTS, PERF_ATTR_INHERIT));
	// An inherited event has copies in child tasks, and the request is refused for it.
	EXPECT_EQ(ioctl((int)inh, PERF_EVENT_IOC_REFRESH, 1), -EINVAL);
}

TEST_F(PerfFile, GroupIoctlReachesEveryMember)
{
	long leader = open(attr(PERF_COUNT_SW_PAGE_FAULTS, PERF_ATTR_DISABLED));
	long m1 = open(attr(PERF_COUNT_SW_PAGE_FAULTS_MIN, PERF_ATTR_DISABLED), 0, -1, (int)leader);
	long m2 = open(attr(PERF_COUNT_SW_PAGE_FAULTS_MAJ, PERF_ATTR_DISABLED), 0, -1, (int)leader);
	ASSERT_GE(m2, 0);
	EXPECT_EQ(ioctl((int)m1, PERF_EVENT_IOC_ENABLE, 0), 0);
	EXPECT_GE(event_of((int)m1)->state, PERF_EVENT_STATE_INACTIVE);
	EXPECT_EQ(event_of((int)m2)->state, PERF_EVENT_STATE_OFF) << "the plain form touches one event";
	// The request is made on a member, yet it has to reach the leader and the other sibling too.
	// m1 is already enabled and must simply stay so.
	EXPECT_EQ(ioctl((int)m1, PERF_EVENT_IOC_ENABLE, PERF_IOC_FLAG_GROUP), 0);
	for (long fd : {leader, m1, m2})
		EXPECT_GE(event_of((int)fd)->state, PERF_EVENT_STATE_INACTIVE) << fd;
	EXPECT_EQ(ioctl((int)leader, PERF_EVENT_IOC_DISABLE, PERF_IOC_FLAG_GROUP), 0);
	for (long fd : {leader, m1, m2})
		EXPECT_EQ(event_of((int)fd)->state, PERF_EVENT_STATE_OFF) << fd;
}

// One mapping attempt and its expected result. pages counts the control page as well, so 3 stands
// for 1 + 2; flags and pgoff go into the area unchanged.
struct MapCase {
	const char *what;
	unsigned pages;
	u32 flags;
	unsigned long pgoff;
	int err;
};

TEST_F(PerfFile, MmapShapes)
{
	struct mm_struct mm {};
	auto *s = attr(PERF_COUNT_SW_PAGE_FAULTS);
	s->sample_period = 1;
	long fd = open(s);
	ASSERT_GE(fd, 0);
	struct file *file = file_of((int)fd);
	struct perf_event *ev = event_of((int)fd);
	// The rows act on one event in turn, so their order matters. The first four fail before a
	// buffer exists: 3 and 6 data pages are no powers of two, one area is not shared and one
	// starts at an offset. The fifth creates a buffer of 2 data pages, the sixth joins it, and the
	// seventh, a valid shape by itself, does not match it.
	const MapCase cases[] = {
		{"1 + 3", 4, AREA_SHARED | AREA_READ, 0, -EINVAL},
		{"private", 3, AREA_READ, 0, -EINVAL},
		{"offset", 3, AREA_SHARED | AREA_READ, 1, -EINVAL},
		{"1 + 6", 7, AREA_SHARED | AREA_READ, 0, -EINVAL},
		{"1 + 2", 3, AREA_SHARED | AREA_READ | AREA_WRITE, 0, 0},
		{"1 + 2 again shares", 3, AREA_SHARED | AREA_READ, 0, 0},
		{"1 + 4 beside a 1 + 2 buffer", 5, AREA_SHARED | AREA_READ, 0, -EINVAL},
	};
	int maps = 0;
	for (auto &c : cases) {
		struct vm_area_struct vma {};
		vma.vm_mm = &mm;
		// The address is made up, since the mmap operation is called directly; the number of pages
		// comes from the distance between start and end.
		vma.vm_start = 0x20000000;
		vma.vm_end = vma.vm_start + c.pages * 4096ul;
		vma.vm_flags = c.flags;
		vma.vm_pgoff = c.pgoff;
		EXPECT_EQ(file->f_op->mmap(file, &vma), c.err) << c.what;
		if (!c.err) {
			maps++;
			EXPECT_EQ(vma.vm_ops, &perf_mmap_vmops) << c.what;
			EXPECT_TRUE(vma.vm_flags & AREA_RESERVED) << c.what;
		}
	}
	ASSERT_NE(ev->buffer, nullptr);
	EXPECT_EQ(ev->buffer->nr_pages, 2);
	// The second mapping is read-only and must not change what the first one settled.
	EXPECT_EQ(ev->buffer->writable, 1) << "the first, writable, mapping made it";
	EXPECT_EQ(atomic_read(&ev->map_count), maps);
	EXPECT_EQ(ev->buffer->watermark, 4096) << "max(4096, half of 8 KB)";
	EXPECT_EQ(atomic_read(&ev->buffer->lock), -1);
	// One control page and two data pages, charged once although two mappings now share them.
	EXPECT_EQ(atomic_read(&current->cred->user->perf_locked_pages), 3);
	EXPECT_EQ(mm.locked_vm, 0ul) << "within the 516 KB allowance";

	// A mapped event takes no redirection and gives none to a mapped one.
	long other = open(s);
	// Output of an event that is already mapped cannot be sent elsewhere, since a reader is
	// attached to its own buffer. The next line shows the permitted direction, an unmapped event
	// sent to a mapped one.
	EXPECT_EQ(ioctl((int)fd, PERF_EVENT_IOC_SET_OUTPUT, (unsigned long)other), -EINVAL);
	EXPECT_EQ(ioctl((int)other, PERF_EVENT_IOC_SET_OUTPUT, (unsigned long)fd), 0);
	EXPECT_EQ(event_of((int)other)->redirect, ev);
	struct vm_area_struct vma {};
	vma.vm_mm = &mm;
	vma.vm_start = 0x20000000;
	vma.vm_end = vma.vm_start + 3 * 4096ul;
	vma.vm_flags = AREA_SHARED | AREA_READ;
	EXPECT_EQ(file_of((int)other)->f_op->mmap(file_of((int)other), &vma), -EINVAL) << "redirected";
}

TEST_F(PerfFile, MmapLockedPageAccounting)
{
	struct mm_struct mm {};
	auto *s = attr(PERF_COUNT_SW_PAGE_FAULTS);
	s->sample_period = 1;
	// Opens a fresh event for each attempt, as a second mapping of the same one would share its
	// buffer and charge nothing. The descriptors stay open, so successful attempts add up in the
	// user's count.
	auto try_map = [&](unsigned data_pages) {
		long fd = open(s);
		struct file *file = file_of((int)fd);
		struct vm_area_struct vma {};
		vma.vm_mm = &mm;
		vma.vm_start = 0x20000000;
		vma.vm_end = vma.vm_start + (1 + data_pages) * 4096ul;
		vma.vm_flags = AREA_SHARED | AREA_READ;
		return file->f_op->mmap(file, &vma);
	};
	struct user_struct *user = current->cred->user;
	// The limits belong to the running task and outlive the test, so the old value is kept and put
	// back at the end.
	struct rlimit saved = current->group_signals->rlimits[RLIMIT_MEMLOCK];
	current->group_signals->rlimits[RLIMIT_MEMLOCK].rlim_cur = 16 * 4096;
	// The limit applies only without the capability to lock memory, which the administrator's
	// credential has.
	current->cred = &plain;
	// The allowance is 516 / 4 = 129 pages: 1 + 128 fits whole.
	ASSERT_EQ(try_map(128), 0);
	EXPECT_EQ(mm.locked_vm, 0ul) << "nothing beyond the allowance";
	// 17 more pages, all beyond it, exceed the 16-page limit.
	EXPECT_EQ(try_map(16), -EPERM);
	EXPECT_EQ(atomic_read(&user->perf_locked_pages), 129) << "a refusal charges nothing";
	EXPECT_EQ(mm.locked_vm, 0ul);
	// 1 + 8 = 9 pages against a limit of 16. They go to the address space as locked memory as well
	// as to the user's total, 129 + 9 = 138.
	ASSERT_EQ(try_map(8), 0) << "9 beyond the allowance fit 16";
	EXPECT_EQ(mm.locked_vm, 9ul);
	EXPECT_EQ(atomic_read(&user->perf_locked_pages), 138);
	sysctl_perf_event_paranoid = -1;
	// Another 17 pages would make 26 beyond the allowance, which the limit of 16 does not permit;
	// the level alone lets them through.
	EXPECT_EQ(try_map(16), 0) << "no restriction at -1";
	sysctl_perf_event_paranoid = 1;
	// The level is back at 1 by now, so this success is owed to the capability and not to the
	// setting.
	current->cred = &admin;
	EXPECT_EQ(try_map(16), 0) << "the lock-memory capability";
	current->group_signals->rlimits[RLIMIT_MEMLOCK] = saved;
}

TEST_F(PerfFile, SetOutputChecks)
{
	auto *s = attr(PERF_COUNT_SW_PAGE_FAULTS);
	s->sample_period = 1;
	long a = open(s), b = open(s), c = open(s);
	ASSERT_GE(c, 0);
	int plain_file = open_pollable(&new_pollable());
	// A descriptor that is not open gives -EBADF here, while the same number used as a group
	// leader at open gives -EINVAL.
	EXPECT_EQ(ioctl((int)a, PERF_EVENT_IOC_SET_OUTPUT, 900), -EBADF);
	EXPECT_EQ(ioctl((int)a, PERF_EVENT_IOC_SET_OUTPUT, (unsigned long)plain_file), -EINVAL);
	EXPECT_EQ(ioctl((int)a, PERF_EVENT_IOC_SET_OUTPUT, (unsigned long)a), -EINVAL) << "to itself";
	ASSERT_EQ(ioctl((int)a, PERF_EVENT_IOC_SET_OUTPUT, (unsigned long)b), 0);
	// Taken while a sends to b, so the count includes the reference that the redirection holds on
	// b's file.
	int count = atomic_read(&file_of((int)b)->f_count);
	// Redirections do not chain: a already sends to b, so it cannot be a target itself. The
	// refused request must leave b's count alone.
	EXPECT_EQ(ioctl((int)c, PERF_EVENT_IOC_SET_OUTPUT, (unsigned long)a), -EINVAL) << "a is sent on itself";
	EXPECT_EQ(atomic_read(&file_of((int)b)->f_count), count);
	ASSERT_EQ(ioctl((int)a, PERF_EVENT_IOC_SET_OUTPUT, (unsigned long)c), 0);
	EXPECT_EQ(atomic_read(&file_of((int)b)->f_count), count - 1) << "the old target's reference dropped";
	// Descriptor 0 ends the redirection, which is why SetUp occupies that number.
	EXPECT_EQ(ioctl((int)a, PERF_EVENT_IOC_SET_OUTPUT, 0), 0);
	EXPECT_EQ(event_of((int)a)->redirect, nullptr);
	// At open: flag 0x2 sends to the group descriptor's event.
	long d = open(s, 0, -1, (int)b, PERF_FLAG_FD_OUTPUT | PERF_FLAG_FD_NO_GROUP);
	ASSERT_GE(d, 0);
	EXPECT_EQ(event_of((int)d)->redirect, event_of((int)b));
	EXPECT_EQ(event_of((int)d)->leader, event_of((int)d));
}

TEST_F(PerfFile, FileNameAndRelease)
{
	long fd = open(attr());
	ASSERT_GE(fd, 0);
	struct file *f = file_of((int)fd);
	EXPECT_STREQ((const char *)f->f_path.dentry->d_name.name, "[perf_event]");
	EXPECT_EQ(f->f_op, &perf_event_fops);
	EXPECT_EQ(f->f_op->llseek, nullptr);
	struct perf_event *ev = event_of((int)fd);
	// The last argument switches notification on and then off; the second call must take the entry
	// away so the list is empty again before the file closes.
	ASSERT_EQ(f->f_op->fasync((int)fd, f, 1), 0);
	EXPECT_NE(ev->fasync, nullptr) << "on the notification list";
	ASSERT_EQ(f->f_op->fasync((int)fd, f, 0), 0);
	EXPECT_EQ(ev->fasync, nullptr);
	EXPECT_EQ(ev->owner, current);
	EXPECT_FALSE(list_empty(&current->perf_event_list));
	int events = atomic_read(&nr_perf_events);
	close_fd((int)fd);
	// Lets the RCU callbacks queued by the close finish before the counters are read.
	rcu_barrier();
	EXPECT_EQ(atomic_read(&nr_perf_events), events - 1);
	// Holds only if the closed event was the last one this task owned, so events of earlier tests
	// must be off the list by now.
	EXPECT_TRUE(list_empty(&current->perf_event_list));
}

} // namespace

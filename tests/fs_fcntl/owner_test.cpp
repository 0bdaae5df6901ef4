// File owners and asynchronous signals: F_SETOWN and its extended form,
// F_SETSIG, and who kill_fasync signals with what.
#include "fixture.h"
#include <algorithm>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/signal.h>
#include <orvane/printk.h>
#include <asm/host-user.h>
#include "fake_signal_send.h"
#include "fake_timekeeping.h"
#include "fake_printk.h"

namespace {

// Starts each test with an empty record of sent signals and no forced failure, since both are
// globals that outlive a test.
class Owner : public OpenFile {
protected:
	struct fasync_struct *list = nullptr;
	void SetUp() override
	{
		OpenFile::SetUp();
		fake_signal_sends.clear();
		fake_signal_send_fail_sig = 0;
	}
	void TearDown() override
	{
		// A list entry points at f, so it is taken off while the file is still open and before
		// list itself goes away.
		if (list)
			(void)fasync_helper(fd, f, 0, &list);
		OpenFile::TearDown();
	}
	long setown_ex(int type, s32 pid)
	{
		auto *ex = (struct f_owner_ex *)host_user_map(HOST_USER_PAGE);
		*ex = {type, pid};
		return sys_fcntl(fd, F_SETOWN_EX, (unsigned long)ex);
	}
	struct f_owner_ex getown_ex()
	{
		auto *ex = (struct f_owner_ex *)host_user_map(HOST_USER_PAGE);
		*ex = {-1, -1};
		EXPECT_EQ(sys_fcntl(fd, F_GETOWN_EX, (unsigned long)ex), 0);
		return *ex;
	}
};

TEST_F(Owner, setown_getown_and_the_extended_forms)
{
	TestTask leader(0);
	TestTask member(0, leader.pid());
	EXPECT_EQ(sys_fcntl(fd, F_SETOWN, leader.nr()), 0);
	EXPECT_EQ(sys_fcntl(fd, F_GETOWN, 0), leader.nr());
	EXPECT_EQ(getown_ex().type, F_OWNER_PID);

	// A process group comes back negative, as a successful result.
	int marks = fake_tk.never_error_marks;
	// A negative number names a process group.
	EXPECT_EQ(sys_fcntl(fd, F_SETOWN, (unsigned long)-leader.nr()), 0);
	EXPECT_EQ(sys_fcntl(fd, F_GETOWN, 0), -leader.nr());
	// A small negative result looks like an error code on return from a system call, so F_GETOWN
	// has to mark it as a success, once per such call.
	EXPECT_EQ(fake_tk.never_error_marks, marks + 1);
	struct f_owner_ex ex = getown_ex();
	EXPECT_EQ(ex.type, F_OWNER_PGRP);
	EXPECT_EQ(ex.pid, leader.nr());

	// A number that names nothing clears the owner.
	EXPECT_EQ(sys_fcntl(fd, F_SETOWN, 30000), 0);
	EXPECT_EQ(sys_fcntl(fd, F_GETOWN, 0), 0);
	EXPECT_EQ(f->f_owner.owner_pid, nullptr);

	EXPECT_EQ(setown_ex(F_OWNER_TID, member.nr()), 0);
	ex = getown_ex();
	EXPECT_EQ(ex.type, F_OWNER_TID);
	EXPECT_EQ(ex.pid, member.nr());
	EXPECT_EQ(f->f_owner.owner_kind, OWNER_KIND_THREAD);
	EXPECT_EQ(setown_ex(3, member.nr()), -EINVAL);
	// Unlike F_SETOWN, the extended form reports an unknown number and keeps the old owner.
	EXPECT_EQ(setown_ex(F_OWNER_PID, 30000), -ESRCH);
	EXPECT_EQ(getown_ex().pid, member.nr()); // unchanged by the refusals
	EXPECT_EQ(setown_ex(F_OWNER_PID, 0), 0);  // 0 clears
	EXPECT_EQ(sys_fcntl(fd, F_GETOWN, 0), 0);
	EXPECT_EQ(sys_fcntl(fd, F_SETOWN_EX, 0x1000), -EFAULT);

	// Only the first owner sticks without force.
	f_owner_set(f, leader.pid(), PIDTYPE_PID, 0);
	// The last argument is the force flag. With 0 the second call changes nothing, because leader
	// is already the owner.
	f_owner_set(f, member.pid(), PIDTYPE_PID, 0);
	EXPECT_EQ(sys_fcntl(fd, F_GETOWN, 0), leader.nr());
	f_owner_clear(f);
	EXPECT_EQ(sys_fcntl(fd, F_GETOWN, 0), 0);

	EXPECT_EQ(sys_fcntl(fd, F_SETSIG, 64), 0);
	EXPECT_EQ(sys_fcntl(fd, F_GETSIG, 0), 64);
	EXPECT_EQ(sys_fcntl(fd, F_SETSIG, 65), -EINVAL);
	EXPECT_EQ(sys_fcntl(fd, F_GETSIG, 0), 64);
}

// The real and effective uids differ, so mixing them up would show. They are checked after the
// credentials are gone, because the file must hold its own copy from the time of F_SETOWN.
TEST_F(Owner, setown_records_the_setters_uids)
{
	TestTask p(0);
	{
		TestCred c(1000, 1000);
		c.c.euid = 1001;
		EXPECT_EQ(sys_fcntl(fd, F_SETOWN, p.nr()), 0);
	}
	EXPECT_EQ(f->f_owner.owner_uid, 1000u);
	EXPECT_EQ(f->f_owner.owner_euid, 1001u);
}

TEST_F(Owner, kill_fasync_sends_sigio_or_the_chosen_signal_with_its_band)
{
	TestTask p(0);
	ASSERT_EQ(fasync_helper(fd, f, 1, &list), 1);
	EXPECT_EQ(sys_fcntl(fd, F_SETOWN, p.nr()), 0);

	kill_fasync(&list, SIGIO, KSI_POLL_IN);
	ASSERT_EQ(fake_signal_sends.size(), 1u);
	EXPECT_EQ(fake_signal_sends[0].sig, SIGIO);
	EXPECT_EQ(fake_signal_sends[0].task, p.t);
	EXPECT_EQ(fake_signal_sends[0].group, 1);
	EXPECT_EQ(fake_signal_sends[0].marker, 1); // kernel-private

	EXPECT_EQ(sys_fcntl(fd, F_SETSIG, 40), 0);
	// The band holds the poll events that belong to the reason: input is POLLIN | POLLRDNORM = 0x1
	// | 0x40 = 0x41, hang-up is POLLHUP | POLLERR = 0x10 | 0x8 = 0x18. A reason beyond the known
	// ones gives -1.
	struct {
		int reason;
		s32 band;
	} bands[] = {{KSI_POLL_IN, 0x41},  {KSI_POLL_OUT, 0x304}, {KSI_POLL_MSG, 0x441},      {KSI_POLL_ERR, 0x8},
		     {KSI_POLL_PRI, 0x82}, {KSI_POLL_HUP, 0x18},  {SI_CLASS_POLL | 9, -1}};
	for (const auto &b : bands) {
		fake_signal_sends.clear();
		kill_fasync(&list, SIGIO, b.reason);
		ASSERT_EQ(fake_signal_sends.size(), 1u);
		const FakeSignalSend &s = fake_signal_sends[0];
		EXPECT_EQ(s.sig, 40);
		EXPECT_EQ(s.marker, -1);
		EXPECT_EQ(s.info.si_signo, 40);
		EXPECT_EQ(s.info.si_errno, 0);
		EXPECT_EQ(s.info.si_code, b.reason);
		EXPECT_EQ(s.info.fields.poll.band, b.band) << std::hex << b.reason;
		EXPECT_EQ(s.info.fields.poll.fd, fd);
	}

	// A signal that cannot be queued falls back to plain SIGIO.
	fake_signal_sends.clear();
	fake_signal_send_fail_sig = 40;
	fake_signal_send_fail_error = -EAGAIN;
	kill_fasync(&list, SIGIO, KSI_POLL_IN);
	// The failed attempt with signal 40 is recorded too, so the fallback is the second entry.
	ASSERT_EQ(fake_signal_sends.size(), 2u);
	EXPECT_EQ(fake_signal_sends[1].sig, SIGIO);
	EXPECT_EQ(fake_signal_sends[1].marker, 1);

	// An empty list sends nothing.
	fake_signal_sends.clear();
	struct fasync_struct *empty = nullptr;
	kill_fasync(&empty, SIGIO, KSI_POLL_IN);
	EXPECT_TRUE(fake_signal_sends.empty());
}

TEST_F(Owner, who_receives_by_owner_kind)
{
	TestTask leader(0);
	TestTask a(0, leader.pid()), b(0, leader.pid());
	ASSERT_EQ(fasync_helper(fd, f, 1, &list), 1);
	// Sends one SIGIO through the list and returns each receiving task with its group flag, 1 for
	// the whole thread group and 0 for a single thread.
	auto receivers = [&]() {
		fake_signal_sends.clear();
		kill_fasync(&list, SIGIO, KSI_POLL_IN);
		std::vector<std::pair<struct task_struct *, int>> r;
		for (const auto &s : fake_signal_sends)
			r.push_back({s.task, s.group});
		return r;
	};
	using V = std::vector<std::pair<struct task_struct *, int>>;
	EXPECT_EQ(receivers(), V{}); // no owner yet

	// A process group: every member, as a group signal.
	EXPECT_EQ(sys_fcntl(fd, F_SETOWN, (unsigned long)-leader.nr()), 0);
	V got = receivers();
	// Both sides are sorted, so the test does not depend on the order in which the group's members
	// are visited.
	std::sort(got.begin(), got.end());
	V want = {{leader.t, 1}, {a.t, 1}, {b.t, 1}};
	std::sort(want.begin(), want.end());
	EXPECT_EQ(got, want);

	// A thread: that thread only, not its group.
	EXPECT_EQ(setown_ex(F_OWNER_TID, a.nr()), 0);
	EXPECT_EQ(receivers(), (V{{a.t, 0}}));
	EXPECT_EQ(setown_ex(F_OWNER_PID, b.nr()), 0);
	EXPECT_EQ(receivers(), (V{{b.t, 1}}));
}

// The owner is signalled if the setter's effective uid was 0, or if its real or effective uid
// equals the target's real uid 2000 or saved uid 2001. A real uid of 0 alone is not enough, as the
// last case shows.
TEST_F(Owner, permission_rule)
{
	TestTask target(2000);
	target.c.suid = 2001;
	ASSERT_EQ(fasync_helper(fd, f, 1, &list), 1);
	struct {
		u32 uid, euid;
		bool signalled;
	} cases[] = {
		{1000, 1000, false}, {2000, 1000, true}, {1000, 2000, true}, {2001, 1000, true},
		{1000, 2001, true},  {1000, 0, true},    {0, 1000, false},
	};
	for (const auto &c : cases) {
		{
			// The setter's credentials end with this block, before any signal is sent, so the
			// outcome rests on the uids stored by F_SETOWN.
			TestCred setter(c.uid, 0);
			setter.c.euid = c.euid;
			EXPECT_EQ(sys_fcntl(fd, F_SETOWN, target.nr()), 0);
		}
		fake_signal_sends.clear();
		kill_fasync(&list, SIGIO, KSI_POLL_IN);
		EXPECT_EQ(fake_signal_sends.size(), c.signalled ? 1u : 0u) << c.uid << " " << c.euid;
		// The result 1 says that an owner is set, not that a signal went out: it is 1 in the
		// refused cases too.
		EXPECT_EQ(fown_send_sigurg(&f->f_owner), 1);
		// The record is not cleared between the two sends, so an allowed setter has 2 entries by
		// now.
		EXPECT_EQ(fake_signal_sends.size(), c.signalled ? 2u : 0u) << c.uid << " " << c.euid;
	}
}

TEST_F(Owner, sigurg_and_a_corrupted_list)
{
	TestTask p(0);
	EXPECT_EQ(fown_send_sigurg(&f->f_owner), 0); // no owner
	EXPECT_TRUE(fake_signal_sends.empty());
	EXPECT_EQ(sys_fcntl(fd, F_SETOWN, p.nr()), 0);
	EXPECT_EQ(fown_send_sigurg(&f->f_owner), 1);
	ASSERT_EQ(fake_signal_sends.size(), 1u);
	EXPECT_EQ(fake_signal_sends[0].sig, SIGURG);
	EXPECT_EQ(fake_signal_sends[0].marker, 1);

	// SIGURG through a list reaches only owners with a signal of their own.
	ASSERT_EQ(fasync_helper(fd, f, 1, &list), 1);
	fake_signal_sends.clear();
	// No signal was chosen with F_SETSIG yet, so the list walk skips this owner for SIGURG.
	kill_fasync(&list, SIGURG, KSI_POLL_PRI);
	EXPECT_TRUE(fake_signal_sends.empty());
	EXPECT_EQ(sys_fcntl(fd, F_SETSIG, SIGURG), 0);
	kill_fasync(&list, SIGURG, KSI_POLL_PRI);
	ASSERT_EQ(fake_signal_sends.size(), 1u);
	EXPECT_EQ(fake_signal_sends[0].info.fields.poll.band, 0x82);

	// A bad entry ends the walk with one message.
	struct fasync_struct bad = {0x1234, 3, list, f};
	struct fasync_struct *head = &bad;
	fake_signal_sends.clear();
	fake_printk_clear();
	kill_fasync(&head, SIGIO, KSI_POLL_IN);
	EXPECT_TRUE(fake_signal_sends.empty());
	std::string log(fake_printk_log, fake_printk_len);
	EXPECT_NE(log.find("kill_fasync: bad magic number in fasync_struct!\n"), std::string::npos) << log;
}

} // namespace

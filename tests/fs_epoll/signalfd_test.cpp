// Signal files: mask and size checks, records per signal kind, reads that
// drain several signals, mask changes, polls of the reading task's own
// signals, and a read that waits for a signal.
#include "epoll_fixture.h"
#include <orvane/signalfd.h>
#include <orvane/signal.h>
#include <orvane/eventfd.h>
#include <orvane/timerfd.h>
#include <orvane/fcntl.h>
#include <cstring>

namespace {

// Checks signal files by setting pending bits by hand and reading the records that come out.
// Signal n is bit (n - 1) % 32 of word (n - 1) / 32, both in masks and in pending sets. The helper
// here sets only the bit in a task's private set: it queues no sender information and wakes
// nobody, so a test with a sleeping reader has to wake the queue itself. Reads consult the calling
// task's pending signals, private before shared, and clear what they take, so later checks depend
// on earlier reads.
void mark_pending(struct task_struct *t, int sig) { t->private_pending.signal[(sig - 1) / 32] |= 1u << ((sig - 1) % 32); }

} // namespace

struct SignalFiles : EventFiles {
	// Builds a user mask from signal numbers, and relies on user<>() handing out zeroed memory
	// because it only sets bits. Signal 10 becomes bit 9 of word 0, signal 40 bit 7 of word 1.
	struct sigset_words *mask_of(std::initializer_list<int> sigs)
	{
		auto *m = user<struct sigset_words>(1);
		for (int s : sigs)
			m->sig[(s - 1) / 32] |= 1u << ((s - 1) % 32);
		return m;
	}
	// Reads through the file operation into a fresh user buffer and hands that buffer back in out,
	// also when the read fails. The byte count goes through unrounded, so callers can try sizes
	// that are no multiple of a record.
	ssize_t read_records(int fd, size_t bytes, struct signalfd_siginfo **out)
	{
		struct file *f = file_of(fd);
		*out = (struct signalfd_siginfo *)user<char>(bytes);
		return f->f_op->read(f, io_buf::user((char *)*out), bytes, &f->f_pos);
	}
};

TEST_F(SignalFiles, MaskAndFlagChecks)
{
	auto *m = mask_of({10});
	EXPECT_EQ(sys_signalfd4(-1, m, 4, 0), -EINVAL);
	EXPECT_EQ(sys_signalfd4(-1, (struct sigset_words *)(HOST_USER_BASE + 64 * 1024), 8, 0), -EINVAL)
		<< "a fault on the mask is -EINVAL too";
	EXPECT_EQ(sys_signalfd4(-1, m, 8, 1), -EINVAL);
	EXPECT_EQ(sys_signalfd(1000, m, 8), -EBADF);
	int fd = (int)sys_signalfd4(-1, m, 8, SFD_NONBLOCK | SFD_CLOEXEC);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(file_of(fd)->f_flags, (u32)(O_RDWR | O_NONBLOCK));
	EXPECT_TRUE(fd_bit_test(files->table->cloexec_bits, (u32)fd));
	auto *ctx = (struct signalfd_state *)file_of(fd)->private_data;
	EXPECT_EQ(ctx->sigmask.sig[0], ~(1u << 9)) << "the complement of what was asked";
	EXPECT_EQ(ctx->sigmask.sig[1], ~0u);

	// Passing an existing signal file replaces its mask in place. The ctx fetched earlier stays
	// valid and shows the change: signal 12 is bit 11, and the bits for SIGKILL and SIGSTOP stay
	// set in the complement.
	EXPECT_EQ(sys_signalfd(fd, mask_of({12, SIGKILL, SIGSTOP}), 8), fd) << "the same descriptor";
	EXPECT_EQ(ctx->sigmask.sig[0], ~(1u << 11)) << "SIGKILL and SIGSTOP are never asked for";
	// Event and timer files are open files of the wrong kind, so their descriptors are refused
	// rather than given a mask.
	int efd = (int)sys_eventfd2(0, 0);
	EXPECT_EQ(sys_signalfd(efd, m, 8), -EINVAL);
	int tfd = (int)sys_timerfd_create(1, 0);
	EXPECT_EQ(sys_signalfd4(tfd, m, 8, 0), -EINVAL);
}

TEST_F(SignalFiles, ReadsDrainRecordsOfTheReader)
{
	struct task_struct *me = get_current();
	int fd = (int)sys_signalfd4(-1, mask_of({10, 12, 40}), 8, SFD_NONBLOCK);
	struct signalfd_siginfo *r;
	// A record is 128 bytes, so 100 bytes cannot hold one. That is an error even before anything
	// is pending.
	EXPECT_EQ(read_records(fd, 100, &r), -EINVAL) << "no whole record";
	EXPECT_EQ(read_records(fd, 128, &r), -EAGAIN);
	mark_pending(me, 10);
	mark_pending(me, 40);
	mark_pending(me, 11); // not asked for
	me->group_signals->group_pending.signal[0] |= 1u << 11; // 12, shared
	struct file *f = file_of(fd);
	EXPECT_EQ(f->f_op->poll(f, nullptr), POLLIN);
	// 300 / 128 is 2, so 256 bytes come back and the remaining 44 stay unused. Signal 12 has to
	// wait although its number is lower than 40, since it sits in the shared set.
	ASSERT_EQ(read_records(fd, 300, &r), 256) << "at most two records fit";
	EXPECT_EQ(r[0].ssi_signo, 10u);
	EXPECT_EQ(r[1].ssi_signo, 40u) << "the private set first";
	// There is room for three records, but only signal 12 is left. Once something has been read,
	// the call returns instead of failing with -EAGAIN.
	ASSERT_EQ(read_records(fd, 384, &r), 128);
	EXPECT_EQ(r[0].ssi_signo, 12u);
	EXPECT_EQ(f->f_op->poll(f, nullptr), 0u) << "signal 11 is not asked for";
	EXPECT_EQ(me->private_pending.signal[0], 1u << 10) << "and stays pending";

	int killonly = (int)sys_signalfd4(-1, mask_of({SIGKILL}), 8, SFD_NONBLOCK);
	mark_pending(me, SIGKILL);
	EXPECT_EQ(read_records(killonly, 128, &r), -EAGAIN) << "a mask of only SIGKILL reads nothing";
	// Clears signal 11 and SIGKILL, which no read has taken, so the later check for an empty set
	// sees only its own signals.
	me->private_pending.signal[0] = 0;

	// A fault after the first record returns what was written.
	mark_pending(me, 10);
	mark_pending(me, 12);
	unsigned long page = HOST_USER_BASE + 32 * 1024;
	host_user_set_fault(page, 4096, 1);
	// The buffer begins one record before the faulting page: the first record fits exactly and the
	// second hits the fault.
	EXPECT_EQ(f->f_op->read(f, io_buf::user((char *)(page - 128)), 256, &f->f_pos), 128);
	EXPECT_EQ(me->private_pending.signal[0], 0u) << "the faulting record's signal was taken";
	mark_pending(me, 10);
	// Here the first record already faults, so there are no written bytes to report and the error
	// comes through.
	EXPECT_EQ(f->f_op->read(f, io_buf::user((char *)page), 128, &f->f_pos), -EFAULT);
	host_user_set_fault(page, 4096, 0);
}

TEST_F(SignalFiles, RecordFieldsByKind)
{
	auto *out = user<struct signalfd_siginfo>(1);
	struct siginfo info;
	// Converts one siginfo with the given code and checks what is common to the kinds. The five
	// words get different negative values, so a field shows which word it came from and whether it
	// was sign-extended. Filling the output with 0x5a first means that a zero found later was
	// really written.
	auto fill = [&](s32 code) {
		memset(&info, 0, sizeof(info));
		info.si_signo = 10;
		info.si_errno = -3;
		info.si_code = code;
		for (int i = 0; i < 5; i++)
			info.fields.words[i] = -(i + 1); // -1, -2, -3, -4, -5
		memset(out, 0x5a, sizeof(*out));
		ASSERT_EQ(signalfd_copyinfo(io_buf::user(out), &info), 0);
		EXPECT_EQ(out->ssi_signo, 10u);
		EXPECT_EQ(out->ssi_errno, -3);
		// The class sits above bit 15 and is not passed on: SI_CLASS_TIMER | 2 arrives as 2, while
		// -1 remains -1.
		EXPECT_EQ(out->ssi_code, (s32)(s16)code) << "low 16 bits, sign-extended";
		EXPECT_EQ(out->ssi_trapno, 0u);
		for (u8 b : out->__pad)
			ASSERT_EQ(b, 0);
	};
	fill(SI_USER);
	EXPECT_EQ(out->ssi_pid, (u32)-1);
	EXPECT_EQ(out->ssi_uid, (u32)-2);
	EXPECT_EQ(out->ssi_ptr, 0u);
	fill(SI_CLASS_TIMER | 2);
	EXPECT_EQ(out->ssi_tid, (u32)-1);
	EXPECT_EQ(out->ssi_overrun, (u32)-2);
	EXPECT_EQ(out->ssi_int, -3);
	EXPECT_EQ(out->ssi_ptr, (u64)-3) << "the value sign-extended";
	EXPECT_EQ(out->ssi_pid, 0u);
	fill(SI_CLASS_POLL | 1);
	EXPECT_EQ(out->ssi_band, (u32)-1);
	EXPECT_EQ(out->ssi_fd, -2);
	fill(SI_CLASS_FAULT | 1);
	// The address is widened with its sign, so -1 fills all 64 bits.
	EXPECT_EQ(out->ssi_addr, (u64)-1);
	EXPECT_EQ(out->ssi_pid, 0u);
	fill(SI_CLASS_CHLD | 1);
	EXPECT_EQ(out->ssi_pid, (u32)-1);
	EXPECT_EQ(out->ssi_uid, (u32)-2);
	EXPECT_EQ(out->ssi_status, -3);
	EXPECT_EQ(out->ssi_utime, (u64)-4);
	EXPECT_EQ(out->ssi_stime, (u64)-5);
	// These codes share one layout: sender in the first two words, value in the third. The last
	// one, 9 << 16, has low bits of 0, so its reported code is 0.
	for (s32 code : {(s32)(SI_CLASS_RT | 1), (s32)(SI_CLASS_MESGQ | 1), -1, (s32)(9 << 16)}) {
		fill(code);
		EXPECT_EQ(out->ssi_pid, (u32)-1) << code;
		EXPECT_EQ(out->ssi_uid, (u32)-2);
		EXPECT_EQ(out->ssi_int, -3);
		EXPECT_EQ(out->ssi_ptr, (u64)-3);
	}
	EXPECT_EQ(signalfd_copyinfo(io_buf::user((struct signalfd_siginfo *)(HOST_USER_BASE + 64 * 1024)), &info), -EFAULT);
}

TEST_F(SignalFiles, BlockingReadWaitsForASignal)
{
	int fd = (int)sys_signalfd4(-1, mask_of({10}), 8, 0);
	struct signalfd_siginfo *r = nullptr;
	ssize_t got = 0;
	struct task_struct *t = host_task_create("reader", [&] {
		struct task_struct *me = get_current();
		adopt(me);
		me->blocked_set = {{1u << 9, 0}};
		got = read_records(fd, 256, &r);
	});
	adopt(t);
	settle();
	ASSERT_FALSE(host_task_exited(t));
	// Shows that the reader is asleep on this queue, and not merely slow to start, before the
	// signal is set.
	EXPECT_TRUE(waitqueue_active(&sighand.signalfd_wqh));
	// The bit must be set before the wakeup; a reader woken with nothing pending would find no
	// record and wait on.
	mark_pending(t, 10);
	wake_up(&sighand.signalfd_wqh); // as queueing a signal does
	settle();
	ASSERT_TRUE(host_task_exited(t));
	// The buffer has room for two records. After the first, the read looks for more without
	// sleeping and returns 128.
	EXPECT_EQ(got, 128) << "only the first record waits";
	EXPECT_EQ(r[0].ssi_signo, 10u);
	EXPECT_EQ(r[0].ssi_code, SI_USER) << "pending without a record: no sender known";
	// The reader must have taken itself off the queue, because its wait entry would not outlive
	// the finished task.
	EXPECT_FALSE(waitqueue_active(&sighand.signalfd_wqh));
}

// The entropy pools: mixing, crediting and its clamp, the debit and refill
// arithmetic of reads and get_random_bytes, timing events, the devices'
// ioctls and poll, and the kernel/random entries.
#include <gtest/gtest.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <asm/host-user.h>
#include "kheaders_prep.h"
#include "../../drivers/char/random_pool.h"
#include <orvane/bitops.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/fcntl.h>
#include <orvane/fs.h>
#include <orvane/irqdesc.h>
#include <orvane/jiffies.h>
#include <orvane/poll.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/sysctl.h>
#include <orvane/errno.h>

namespace {

// SetUp gives the first every capability and the second none. A test changes its privileges by
// pointing current->cred at one or the other, and TearDown puts the task's own credentials back.
struct cred admin_cred, plain_cred;

// The pools, thresholds and wait queues are globals shared by the whole program, so each test
// starts by resetting the pools and thresholds. The fixture adds a mapped user area for buffers, a
// file to pass to the device calls and admin credentials as the default.
struct RandomTest : ::testing::Test {
	char *user = nullptr;
	struct file file {};
	const struct cred *saved_cred = nullptr;

	// Puts the pools in a state where results can be worked out by hand: zero words, zero credit,
	// mixing position and rotation at 0. It is static and touches only globals, so a test can also
	// call it halfway through to start a second scenario.
	static void reset_pools()
	{
		for (entropy_pool *p : {&input_pool, &blocking_pool, &nonblocking_pool}) {
			std::memset(p->words, 0, p->geometry->words * 4);
			p->entropy_count = 0;
			p->add_position = 0;
			p->input_rotation = 0;
		}
		random_read_wakeup_thresh = 64;
		random_write_wakeup_thresh = 128;
		trickle_count = 0;
		std::memset(&input_timing_state, 0, sizeof(input_timing_state));
	}
	void SetUp() override
	{
		reset_pools();
		// Sixteen pages leave room to turn the second page into a faulting one while the first
		// stays usable. The address just past the last page serves as a bad pointer.
		user = (char *)host_user_map(16 * HOST_USER_PAGE);
		admin_cred.cap_effective = CAP_FULL_SET;
		plain_cred.cap_effective = CAP_EMPTY_SET;
		saved_cred = current->cred;
		current->cred = &admin_cred;
		// Without this flag a read that finds too little entropy could sleep, and nothing here
		// would wake it. With it the read returns -EAGAIN.
		file.f_flags = O_NONBLOCK;
	}
	void TearDown() override
	{
		current->cred = saved_cred;
		host_user_unmap();
	}
	// Copies the words out as raw bytes, so a snapshot taken before a call stays unchanged while
	// the pool is mixed and can be compared with the pool afterwards.
	static std::string words_of(const entropy_pool &p)
	{
		return std::string((const char *)p.words, p.geometry->words * 4);
	}
};

TEST_F(RandomTest, MixingStepsBackwardsThroughTheTapsWithTheTwist)
{
	u8 first = 0x85;
	pool_mix_bytes(&blocking_pool, &first, 1, nullptr);
	// Into an empty pool: word 31 = (b >> 3) ^ twist[b & 7].
	EXPECT_EQ(blocking_pool.add_position, 31u);
	// 0x85 >> 3 is 0x10 and its low three bits are 5, which pick twist entry 5. The rotation is
	// still 0 for the first byte, and the position steps from 0 back to 31 before the word is
	// written.
	EXPECT_EQ(blocking_pool.words[31], 0x10u ^ 0xd6d6a3e8u);
	EXPECT_EQ(blocking_pool.input_rotation, 7);

	u8 second = 1;
	u32 out[16];
	pool_mix_bytes(&blocking_pool, &second, 1, out);
	// 1 rotated by 7, with word 31 reached through the last tap (30 + 1).
	u32 w = 0x80u ^ 0xd6d6a3f8u;
	// w comes to 0xd6d6a378, whose low three bits are 0. Twist entry 0 is zero, hence the xor with
	// 0.
	EXPECT_EQ(blocking_pool.words[30], (w >> 3) ^ 0u);
	EXPECT_EQ(out[0], blocking_pool.words[30]);
	EXPECT_EQ(out[1], blocking_pool.words[29]);
	EXPECT_EQ(out[15], blocking_pool.words[15]);

	// Passing index 0 adds 14 to the rotation instead of 7.
	u8 more[30] = {};
	// The position goes from 30 down to 0. Of the 32 bytes mixed so far, 31 landed on a nonzero
	// index and added 7 each, and the last landed on 0 and added 14. The stored rotation is the
	// plain sum, 231, not reduced modulo 32.
	pool_mix_bytes(&blocking_pool, more, 30, nullptr);
	EXPECT_EQ(blocking_pool.add_position, 0u);
	EXPECT_EQ(blocking_pool.input_rotation, 31 * 7 + 14);
}

TEST_F(RandomTest, CreditIsClampedToThePool)
{
	// A debit on an empty pool stops at 0, and a credit stops at the pool's size in bits: 128
	// words hold 4096, 32 words hold 1024. Neither bound is an error; the excess is dropped.
	pool_credit_bits(&input_pool, -5000);
	EXPECT_EQ(input_pool.entropy_count, 0);
	pool_credit_bits(&input_pool, 5000);
	EXPECT_EQ(input_pool.entropy_count, 4096);
	pool_credit_bits(&blocking_pool, 5000);
	EXPECT_EQ(blocking_pool.entropy_count, 1024);
	pool_credit_bits(&input_pool, -100);
	EXPECT_EQ(input_pool.entropy_count, 3996);
}

int wakeups;
// Used as the wake function of a wait entry, so a wakeup shows up as a number and no task has to
// sleep. It does not unlink the entry, which therefore counts again on each later wakeup.
int count_wake(struct wait_queue_entry *, unsigned, int, void *)
{
	wakeups++;
	return 0;
}

TEST_F(RandomTest, ReadersWakeWhenTheInputPoolCrossesTheReadThreshold)
{
	// Both entries live on this stack frame, so each must leave its queue before the test returns.
	// They share one counter, which is why only one is queued at a time.
	DEFINE_WAIT_FUNC(reader, count_wake);
	DEFINE_WAIT_FUNC(writer, count_wake);
	add_wait_queue(&random_read_wait, &reader);
	wakeups = 0;
	// The read threshold is 64 bits and is inclusive: 63 wakes nobody, and one more bit does.
	pool_credit_bits(&input_pool, 63);
	EXPECT_EQ(wakeups, 0);
	pool_credit_bits(&input_pool, 1);
	EXPECT_EQ(wakeups, 1);
	pool_credit_bits(&blocking_pool, 200); // only the input pool wakes readers
	EXPECT_EQ(wakeups, 1);
	remove_wait_queue(&random_read_wait, &reader);

	// Debiting below the write threshold wakes the writers.
	add_wait_queue(&random_write_wait, &writer);
	pool_credit_bits(&input_pool, 200); // 264
	wakeups = 0;
	// Ten bytes cost 80 bits. The first debit leaves 184, still above the write threshold of 128;
	// the second leaves 104 and wakes the writer.
	EXPECT_EQ(pool_debit(&input_pool, 10, 0, 0), 10u); // 184
	EXPECT_EQ(wakeups, 0);
	EXPECT_EQ(pool_debit(&input_pool, 10, 0, 0), 10u); // 104
	EXPECT_EQ(wakeups, 1);
	remove_wait_queue(&random_write_wait, &writer);

	// With 104 bits the pool is both readable (at least 64) and writable (below 128). The next two
	// cases sit on the edges: 63 is too little to read, and 128 is already too full to ask for
	// writes.
	EXPECT_EQ(random_fops.poll(&file, nullptr), POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM);
	input_pool.entropy_count = 63;
	EXPECT_EQ(random_fops.poll(&file, nullptr), POLLOUT | POLLWRNORM);
	input_pool.entropy_count = 128;
	EXPECT_EQ(random_fops.poll(&file, nullptr), POLLIN | POLLRDNORM);
}

TEST_F(RandomTest, RandomReadsTakeOnlyWhatTheInputPoolCovers)
{
	// 100 bits: the blocking pool gets 12 whole bytes, leaving 4 bits.
	input_pool.entropy_count = 100;
	// The read asks for 20 bytes and gets a short count. The 96 bits moved into the blocking pool
	// are spent at once by the same read, so that pool ends at 0.
	EXPECT_EQ(random_dev_read(&file, io_buf::user(user), 20, nullptr), 12);
	EXPECT_EQ(input_pool.entropy_count, 4);
	EXPECT_EQ(blocking_pool.entropy_count, 0);

	// 60 bits: below the refill's minimum of 8 bytes, nothing moves.
	reset_pools();
	input_pool.entropy_count = 60;
	// 60 bits make only 7 whole bytes. A failed refill must leave the input pool's credit as it
	// was.
	EXPECT_EQ(random_dev_read(&file, io_buf::user(user), 20, nullptr), -EAGAIN);
	EXPECT_EQ(input_pool.entropy_count, 60);

	// A zero-byte read touches nothing.
	EXPECT_EQ(random_dev_read(&file, io_buf::user(user), 0, nullptr), 0);
	EXPECT_EQ(input_pool.entropy_count, 60);

	// A large read is capped at 512 and by what the pools hold.
	input_pool.entropy_count = 4096;
	ssize_t got = random_dev_read(&file, io_buf::user(user), 10000, nullptr);
	EXPECT_GT(got, 0);
	EXPECT_LE(got, 512);
}

TEST_F(RandomTest, GetRandomBytesKeepsAReserveInTheInputPool)
{
	input_pool.entropy_count = 300;
	u8 buf[64];
	std::memset(buf, 0, sizeof(buf));
	// The 21 bytes are worth 168 bits, and 300 - 168 leaves 132. The request for 64 bytes exceeds
	// that, so the nonblocking pool's count ends at 0 while the output is still filled completely.
	get_random_bytes(buf, sizeof(buf));
	// 37 whole bytes less the 16 kept back: 21 bytes taken.
	EXPECT_EQ(input_pool.entropy_count, 132);
	EXPECT_EQ(nonblocking_pool.entropy_count, 0);
	// The buffer was zeroed first, so bytes that were not written show as zeros. Random data has
	// about one zero in 256 bytes, while a single skipped 10-byte block would already break the
	// limit.
	int zeros = 0;
	for (u8 b : buf)
		zeros += b == 0;
	EXPECT_LT(zeros, 8) << "all 64 bytes are produced";

	// Below the minimum plus the reserve it takes nothing, but still answers.
	input_pool.entropy_count = 150;
	u8 before[64];
	std::memcpy(before, buf, sizeof(buf));
	// 150 bits are 18 whole bytes, short of the 8-byte minimum plus the 16 kept back, which needs
	// 24.
	get_random_bytes(buf, sizeof(buf));
	EXPECT_EQ(input_pool.entropy_count, 150);
	EXPECT_NE(std::memcmp(before, buf, sizeof(buf)), 0);
}

TEST_F(RandomTest, UrandomNeverWaitsAndSuccessiveReadsDiffer)
{
	EXPECT_EQ(urandom_fops.read(&file, io_buf::user(user), 1000, nullptr), 1000);
	EXPECT_EQ(urandom_fops.read(&file, io_buf::user(user + 1000), 1000, nullptr), 1000);
	EXPECT_NE(std::memcmp(user, user + 1000, 1000), 0);
	host_user_set_fault((unsigned long)user + HOST_USER_PAGE, HOST_USER_PAGE, 1);
	// Only 5 of the 20 bytes fit before the faulting page. The result is an error, not a short
	// count of 5.
	EXPECT_EQ(urandom_fops.read(&file, io_buf::user(user + HOST_USER_PAGE - 5), 20, nullptr), -EFAULT);
}

TEST_F(RandomTest, WritesStirTheOutputPoolsButCreditNothing)
{
	std::string in_before = words_of(input_pool), blk_before = words_of(blocking_pool);
	std::memset(user, 0x5a, 200);
	EXPECT_EQ(random_fops.write(&file, const_io_buf::user(user), 200, nullptr), 200);
	EXPECT_EQ(input_pool.entropy_count, 0);
	EXPECT_EQ(words_of(input_pool), in_before);
	EXPECT_NE(words_of(blocking_pool), blk_before);
	// reset_pools left this pool all zero, so a zero string of its size, 32 words, serves as the
	// earlier snapshot.
	EXPECT_NE(words_of(nonblocking_pool), std::string(32 * 4, '\0'));
	host_user_set_fault((unsigned long)user + HOST_USER_PAGE, HOST_USER_PAGE, 1);
	EXPECT_EQ(random_fops.write(&file, const_io_buf::user(user), HOST_USER_PAGE + 10, nullptr), -EFAULT);
}

TEST_F(RandomTest, TimingEventsCreditTheSmallestDeltaAndTrickleWhenFull)
{
	timing_entropy_state st{};
	// jiffies is global. The test sets it by hand to get exact deltas and restores it at the end,
	// so later tests don't see the invented time.
	u32 saved = jiffies;
	jiffies = 1000;
	timing_entropy_event(&st, 0x105);
	// Deltas 1000, 1000, 1000: half is 500, nine bits.
	EXPECT_EQ(input_pool.entropy_count, 9);
	timing_entropy_event(&st, 0x105); // same tick: a zero delta
	EXPECT_EQ(input_pool.entropy_count, 9);
	// The second event left a last delta of 0 and a last second-order delta of -1000, which gives
	// 8000, 8000 - 0 and 8000 + 1000. Half the smallest is 4000, twelve bits, cut to 11; 9 + 11
	// makes 20.
	jiffies = 1000 + 8000;
	timing_entropy_event(&st, 0x105); // deltas 8000, 8000, 9000: capped at 11
	EXPECT_EQ(input_pool.entropy_count, 20);

	st.flags = TIMING_DONT_COUNT;
	std::string before = words_of(input_pool);
	jiffies = jiffies + 5000;
	timing_entropy_event(&st, 0x105);
	EXPECT_EQ(input_pool.entropy_count, 20);
	EXPECT_NE(words_of(input_pool), before) << "mixed but not counted";

	// Above the trickle threshold one event in 4096 is used.
	input_pool.entropy_count = 3600;
	// Starting the counter at 0 fixes the phase: the first event is used, the next 4095 are
	// skipped and the one after that is used again.
	trickle_count = 0;
	st.flags = 0;
	before = words_of(input_pool);
	timing_entropy_event(&st, 1);
	EXPECT_NE(words_of(input_pool), before);
	before = words_of(input_pool);
	for (int i = 0; i < 4095; i++)
		timing_entropy_event(&st, 1);
	EXPECT_EQ(words_of(input_pool), before);
	timing_entropy_event(&st, 1);
	EXPECT_NE(words_of(input_pool), before);
	jiffies = saved;
}

TEST_F(RandomTest, RepeatedInputValuesContributeOnce)
{
	add_input_randomness(1, 30, 1);
	// The snapshot is taken after the first call, so the check holds whatever value an earlier
	// test left as the last one seen.
	std::string before = words_of(input_pool);
	add_input_randomness(1, 30, 1);
	EXPECT_EQ(words_of(input_pool), before);
	add_input_randomness(1, 30, 300);
	before = words_of(input_pool);
	add_input_randomness(1, 30, 300); // 300 never equals the stored byte
	EXPECT_NE(words_of(input_pool), before);
}

TEST_F(RandomTest, IoctlsCountCreditAndResetWithTheirPrivileges)
{
	int *arg = (int *)user;
	input_pool.entropy_count = 77;
	EXPECT_EQ(random_dev_ioctl(&file, RNDGETENTCNT, (unsigned long)arg), 0);
	EXPECT_EQ(*arg, 77);

	*arg = 100;
	EXPECT_EQ(random_dev_ioctl(&file, RNDADDTOENTCNT, (unsigned long)arg), 0);
	EXPECT_EQ(input_pool.entropy_count, 177);
	*arg = -1000;
	// 177 - 1000 is clamped to 0, and the call still reports success.
	EXPECT_EQ(random_dev_ioctl(&file, RNDADDTOENTCNT, (unsigned long)arg), 0);
	EXPECT_EQ(input_pool.entropy_count, 0);

	// RNDADDENTROPY: bit count, byte count, bytes, into the input pool.
	std::string before = words_of(input_pool);
	arg[0] = 64;
	arg[1] = 16;
	std::memset(arg + 2, 0x33, 16);
	// The credit is the caller's own figure: 64 bits are added although the 16 bytes could hold
	// 128.
	EXPECT_EQ(random_dev_ioctl(&file, RNDADDENTROPY, (unsigned long)arg), 0);
	EXPECT_EQ(input_pool.entropy_count, 64);
	EXPECT_NE(words_of(input_pool), before);
	arg[0] = -8;
	EXPECT_EQ(random_dev_ioctl(&file, RNDADDENTROPY, (unsigned long)arg), -EINVAL);
	arg[0] = 8;
	arg[1] = -1;
	EXPECT_EQ(random_dev_ioctl(&file, RNDADDENTROPY, (unsigned long)arg), -EINVAL);
	// The data runs into a faulting page: nothing is credited.
	int *edge = (int *)(user + HOST_USER_PAGE - 8);
	// The two header words end exactly at the page boundary, so the header can be read and the
	// fault strikes in the data.
	edge[0] = 800;
	edge[1] = 100;
	host_user_set_fault((unsigned long)user + HOST_USER_PAGE, HOST_USER_PAGE, 1);
	EXPECT_EQ(random_dev_ioctl(&file, RNDADDENTROPY, (unsigned long)edge), -EFAULT);
	EXPECT_EQ(input_pool.entropy_count, 64);
	EXPECT_EQ(random_dev_ioctl(&file, RNDGETENTCNT, (unsigned long)(user + HOST_USER_PAGE)), -EFAULT);

	blocking_pool.entropy_count = 40;
	EXPECT_EQ(random_dev_ioctl(&file, RNDZAPENTCNT, 0), 0);
	EXPECT_EQ(input_pool.entropy_count, 0);
	EXPECT_EQ(blocking_pool.entropy_count, 0);
	input_pool.entropy_count = 50;
	EXPECT_EQ(random_dev_ioctl(&file, RNDCLEARPOOL, 0), 0);
	EXPECT_EQ(input_pool.entropy_count, 0);
	EXPECT_EQ(random_dev_ioctl(&file, 0x5200, 0), -EINVAL);

	// Without CAP_SYS_ADMIN only the count may be read.
	current->cred = &plain_cred;
	input_pool.entropy_count = 20;
	*arg = 100;
	EXPECT_EQ(random_dev_ioctl(&file, RNDGETENTCNT, (unsigned long)arg), 0);
	EXPECT_EQ(*arg, 20);
	*arg = 100;
	// The unchanged count below shows that the privilege check comes before anything is credited
	// or cleared.
	for (unsigned cmd : {RNDADDTOENTCNT, RNDADDENTROPY, RNDZAPENTCNT, RNDCLEARPOOL})
		EXPECT_EQ(random_dev_ioctl(&file, cmd, (unsigned long)arg), -EPERM) << std::hex << cmd;
	EXPECT_EQ(input_pool.entropy_count, 20);
}

// Walks the table up to the entry without a name. The helpers below use the result directly, so
// they must be given names that exist in the table.
struct sysctl_table *entry(const char *name)
{
	for (struct sysctl_table *t = random_sysctl_table; t->name; t++)
		if (!strcmp(t->name, name))
			return t;
	return nullptr;
}

// The text a handler produces on a read.
std::string read_entry(char *user, const char *name)
{
	struct sysctl_table *t = entry(name);
	// On the way in this is the room in the buffer; the handler stores the number of bytes it
	// produced, which then sets the string's length.
	size_t len = 256;
	loff_t pos = 0;
	EXPECT_EQ(t->handler(t, 0, io_buf::user(user), &len, &pos), 0) << name;
	return std::string(user, len);
}

int write_entry(char *user, const char *name, const char *text)
{
	struct sysctl_table *t = entry(name);
	size_t len = strlen(text);
	std::memcpy(user, text, len);
	loff_t pos = 0;
	// The status is handed back unchecked because some callers write values meant to be refused;
	// they look at the variable instead.
	return t->handler(t, 1, io_buf::user(user), &len, &pos);
}

TEST_F(RandomTest, SysctlEntriesShowThePoolAndCheckThresholdRanges)
{
	EXPECT_EQ(read_entry(user, "poolsize"), "4096\n");
	input_pool.entropy_count = 321;
	EXPECT_EQ(read_entry(user, "entropy_avail"), "321\n");

	// The read threshold accepts 8 to 4096 inclusive, and these two values lie just outside. The
	// write threshold has the same upper limit but may be 0.
	for (const char *bad : {"4097", "7"}) {
		write_entry(user, "read_wakeup_threshold", bad);
		EXPECT_EQ(random_read_wakeup_thresh, 64) << bad;
	}
	for (const char *good : {"8", "4096"}) {
		write_entry(user, "read_wakeup_threshold", good);
		EXPECT_EQ(random_read_wakeup_thresh, atoi(good));
	}
	write_entry(user, "write_wakeup_threshold", "4097");
	EXPECT_EQ(random_write_wakeup_thresh, 128);
	write_entry(user, "write_wakeup_threshold", "0");
	EXPECT_EQ(random_write_wakeup_thresh, 0);
}

bool uuid_shape(const std::string &s)
{
	if (s.size() != 37 || s[36] != '\n')
		return false;
	for (int i = 0; i < 36; i++) {
		bool dash = i == 8 || i == 13 || i == 18 || i == 23;
		if (dash != (s[i] == '-'))
			return false;
		if (!dash && !isxdigit((unsigned char)s[i]))
			return false;
	}
	// Character 14 is the version digit and character 19 holds the variant bits. The loop has
	// already shown that s[19] is a hex digit, so strchr cannot match on the terminating null.
	return s[14] == '4' && strchr("89ab", s[19]);
}

TEST_F(RandomTest, BootIdStaysAndUuidChangesOnEveryRead)
{
	std::string b1 = read_entry(user, "boot_id"), b2 = read_entry(user, "boot_id");
	std::string u1 = read_entry(user, "uuid"), u2 = read_entry(user, "uuid");
	EXPECT_TRUE(uuid_shape(b1)) << b1;
	EXPECT_TRUE(uuid_shape(u1)) << u1;
	EXPECT_EQ(b1, b2);
	EXPECT_NE(u1, u2);
	// A write reaches only the handler's local copy.
	write_entry(user, "boot_id", "00000000-0000-0000-0000-000000000000");
	EXPECT_EQ(read_entry(user, "boot_id"), b1);

	// The binary form copies at most 16 bytes and stores the length.
	struct sysctl_table *t = entry("boot_id");
	// The length word sits 256 bytes into the buffer, clear of the 16 bytes the strategy call
	// copies to its start.
	u32 *lenp = (u32 *)(user + 256);
	*lenp = 40;
	EXPECT_EQ(t->strategy(t, user, lenp, nullptr, 0), 1);
	EXPECT_EQ(*lenp, 16u);
	EXPECT_EQ(std::memcmp(user, t->data, 16), 0);
	*lenp = 0;
	EXPECT_EQ(t->strategy(t, user, lenp, nullptr, 0), 1);
	EXPECT_EQ(t->strategy(t, nullptr, lenp, nullptr, 0), 1);
	EXPECT_EQ(t->strategy(t, user, (u32 *)(user + 16 * HOST_USER_PAGE), nullptr, 0), -EFAULT);
}

TEST_F(RandomTest, PagesInRangeArePageAlignedAndInside)
{
	// In the first range the length fills the space exactly and in the second it does not fit.
	// Both give 0, so 0 means no room for a random placement.
	EXPECT_EQ(random_page_in_range(0x10000, 0x20000, 0x10000), 0u);
	EXPECT_EQ(random_page_in_range(0x10000, 0x18000, 0x10000), 0u);
	for (int i = 0; i < 50; i++) {
		u32 a = random_page_in_range(0x10000, 0x80000, 0x1000);
		EXPECT_EQ(a % 4096, 0u);
		EXPECT_GE(a, 0x10000u);
		EXPECT_LE(a, 0x80000u);
	}
	u8 uuid[16];
	generate_random_uuid(uuid);
	EXPECT_EQ(uuid[6] >> 4, 4);
	EXPECT_EQ(uuid[8] & 0xc0, 0x80);
}

} // namespace

namespace {

TEST_F(RandomTest, InterruptLinesContributeOnceTheyHaveATimingRecord)
{
	// The descriptor table is global, so it is set up only when nothing has done so already in
	// this process.
	if (!irq_to_desc(7))
		irq_desc_boot_init();
	struct irq_desc *desc = irq_to_desc(7);
	ASSERT_NE(desc, nullptr);
	void *saved = desc->entropy_state;
	desc->entropy_state = nullptr;
	std::string before = words_of(input_pool);
	irq_entropy_event(7);
	EXPECT_EQ(words_of(input_pool), before) << "no record, no sample";
	irq_entropy_state_alloc(7);
	ASSERT_NE(desc->entropy_state, nullptr);
	void *record = desc->entropy_state;
	irq_entropy_state_alloc(7);
	EXPECT_EQ(desc->entropy_state, record) << "an existing record is kept";
	u32 saved_jiffies = jiffies;
	// A fresh record has no earlier time, so the deltas are all 5000. Half is 2500, twelve bits,
	// capped at 11.
	jiffies = 5000;
	irq_entropy_event(7);
	EXPECT_NE(words_of(input_pool), before);
	EXPECT_EQ(input_pool.entropy_count, 11);
	jiffies = saved_jiffies;
	// The record belongs to this test, so it is freed before the descriptor gets back the pointer
	// it held at the start.
	kfree(record);
	desc->entropy_state = saved;
}

} // namespace

// A fixed pool gives fixed output: the extraction's hashing and its
// feedback into the pool must not drift when their code is reworked.
TEST_F(RandomTest, ExtractionFromAFixedPoolGivesKnownBytes)
{
	for (int i = 0; i < 32; i++)
		nonblocking_pool.words[i] = (u32)(i + 1) * 0x9e3779b9u;
	nonblocking_pool.add_position = 5;
	nonblocking_pool.input_rotation = 3;
	u8 out[20];
	pool_extract_block(&nonblocking_pool, out);
	pool_extract_block(&nonblocking_pool, out + 10);
	// Folds the whole pool into one word, with a rotation so that the order of the words counts.
	// This catches a change in the feedback that the 20 output bytes alone might not show.
	u32 sum = 0;
	for (int i = 0; i < 32; i++)
		sum = rol32(sum, 5) ^ nonblocking_pool.words[i];
	char got[64];
	char *p = got;
	for (u8 b : out)
		p += std::sprintf(p, "%02x", b);
	std::sprintf(p, " %08x", sum);
	EXPECT_STREQ(got, "8e6a470e50383766084aa6db47f4f55a3c834fb4 ef16f9de");
	// The position moves backwards modulo 32: from 5 to 29 is eight steps down, apart from whole
	// laps of the pool.
	EXPECT_EQ(nonblocking_pool.add_position, 29u);
}

// Mixing in runs between wraps gives what the byte-at-a-time definition
// gives, for both pool sizes, any start and lengths across several wraps.
TEST_F(RandomTest, MixingMatchesTheByteAtATimeDefinition)
{
	// The reference keeps its own copy of the table, so a changed entry in the pool code shows up
	// as a mismatch.
	static const u32 twist[8] = {0x00000000, 0x3b6e20c8, 0x76dc4190, 0x4db26158,
				     0xedb88320, 0xd6d6a3e8, 0x9b64c2b0, 0xa00ae278};
	// The fixed seed makes every run use the same inputs, so a failing round can be repeated.
	u32 seed = 1;
	auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
	for (entropy_pool *pool : {&input_pool, &blocking_pool}) {
		const pool_geometry *g = pool->geometry;
		// Wrapping by mask works because both pool sizes, 128 and 32 words, are powers of two.
		const u32 mask = (u32)g->words - 1;
		const u32 taps[5] = {(u32)g->tap1, (u32)g->tap2, (u32)g->tap3, (u32)g->tap4, (u32)g->tap5};
		for (int round = 0; round < 40; round++) {
			u32 ref[128];
			for (u32 k = 0; k <= mask; k++)
				pool->words[k] = ref[k] = next();
			u32 i = next() & mask;
			s32 r = (s32)(next() & 0xffff);
			pool->add_position = i;
			pool->input_rotation = r;
			// Up to 599 bytes wrap the 128-word pool more than four times and the 32-word pool
			// more than eighteen. A length of 0 is possible too: it changes no word, but out must
			// still be filled.
			int n = (int)(next() % 600);
			u8 in[600];
			for (int k = 0; k < n; k++)
				in[k] = (u8)(next() >> 16);
			// The order matters: the index steps back first, then the old word and the five tapped
			// words are folded in, and only then is the word replaced. Later bytes may read words
			// that earlier ones have just written.
			for (int k = 0; k < n; k++) {
				u32 v = rol32(in[k], (u32)r & 31);
				i = (i - 1) & mask;
				v ^= ref[i];
				for (u32 t : taps)
					v ^= ref[(i + t) & mask];
				ref[i] = (v >> 3) ^ twist[v & 7];
				r += i ? 7 : 14;
			}
			u32 out[16];
			pool_mix_bytes(pool, in, n, out);
			ASSERT_EQ(std::memcmp(pool->words, ref, (mask + 1) * 4), 0) << pool->name << " " << round;
			ASSERT_EQ(pool->add_position, i);
			ASSERT_EQ(pool->input_rotation, r);
			for (u32 j = 0; j < 16; j++)
				ASSERT_EQ(out[j], ref[(i - j) & mask]) << j;
		}
	}
}

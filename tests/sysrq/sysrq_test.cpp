// The system-request key: the table and its registration, the enable
// value and mask, the dispatch's header, help line and console level, the
// console keys, and the /proc files' writes.
#include "fake_workqueue.h"
#include <gtest/gtest.h>
#include <orvane/sysrq.h>
#include <orvane/console.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/blkdev.h>
#include <orvane/dcache.h>
#include <orvane/spinlock.h>
#include <orvane/kbd_kern.h>
#include <orvane/vgacon.h>
#include <orvane/vt_kern.h>
#include <asm/host-user.h>
#include <cstring>
#include <string>
#include "fake_printk.h"
#include "../../drivers/char/sysrq_ops.h"

namespace {
int rt_reset_calls, mem_summary_calls;
}
extern int fake_oom_calls;

// The scheduler core and the page allocator are not linked here: 'n' and
// 'm' are seen arriving.
extern "C" void rt_tasks_reset_to_normal(void) { rt_reset_calls++; }
extern "C" void mem_summary_print(void) { mem_summary_calls++; }

namespace {

int seen_key;
struct tty *seen_tty;
int seen_calls;
void record_key(int key, struct tty *tty)
{
	seen_key = key;
	seen_tty = tty;
	seen_calls++;
}
struct sysrq_op record_op = {record_key, "record(A)", "Recording", SYSRQ_ENABLE_DUMP};
struct sysrq_op other_op = {record_key, "other", "Other", 0};

struct sysrq : ::testing::Test {
	char *user = nullptr;
	void SetUp() override
	{
		sysrq_enabled = 1;
		sysrq_always_enabled = 0;
		console_loglevel = 4;
		seen_calls = 0;
		seen_key = 0;
		rt_reset_calls = 0;
		mem_summary_calls = 0;
		fake_printk_clear();
		user = (char *)host_user_map(2 * HOST_USER_PAGE);
	}
	void TearDown() override
	{
		host_user_unmap();
		console_loglevel = 7;
		sysrq_enabled = 1;
		sysrq_always_enabled = 0;
	}
	static std::string log() { return std::string(fake_printk_log, fake_printk_len); }
};

TEST_F(sysrq, key_slots)
{
	const struct {
		int key, slot;
	} cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'z', 35}, {'A', -1}, {'/', -1}, {':', -1}, {'{', -1}, {0, -1}, {300, -1}};
	for (auto c : cases)
		EXPECT_EQ(sysrq_key_slot(c.key), c.slot) << c.key;
}

TEST_F(sysrq, register_and_unregister)
{
	// 'c' is taken by the crash, and holds only it
	EXPECT_EQ(register_sysrq_key('c', &record_op), -1);
	EXPECT_EQ(unregister_sysrq_key('c', &record_op), -1);
	// a free key takes one operation, and gives it back only to its owner
	ASSERT_EQ(register_sysrq_key('a', &record_op), 0);
	EXPECT_EQ(register_sysrq_key('a', &other_op), -1);
	EXPECT_EQ(unregister_sysrq_key('a', &other_op), -1);
	handle_sysrq('a', (struct tty *)0x1234);
	EXPECT_EQ(seen_calls, 1);
	EXPECT_EQ(seen_key, 'a');
	EXPECT_EQ(seen_tty, (struct tty *)0x1234);
	EXPECT_EQ(unregister_sysrq_key('a', &record_op), 0);
	EXPECT_EQ(unregister_sysrq_key('a', &record_op), -1);
	// a character without a slot is a quiet no-op
	EXPECT_EQ(register_sysrq_key('A', &record_op), 0);
	EXPECT_EQ(unregister_sysrq_key('A', &record_op), 0);
	fake_printk_clear();
	handle_sysrq('a', nullptr);
	EXPECT_EQ(seen_calls, 1);
	EXPECT_NE(log().find("HELP : "), std::string::npos);
}

// Each operation once, in slot order, the digits sharing one record; an
// added operation appears in its slot.
TEST_F(sysrq, help_line)
{
	const std::string builtin = "loglevel(0-9) reBoot Crash terminate-all-tasks(E) memory-full-oom-kill(F) "
				    "kill-all-tasks(I) thaw-filesystems(J) saK show-memory-usage(M) nice-all-RT-tasks(N) "
				    "show-registers(P) show-all-timers(Q) unRaw Sync show-task-states(T) Unmount "
				    "show-blocked-tasks(W) \n";
	for (int key : {'x', 'h', 'A', '!'}) {
		fake_printk_clear();
		handle_sysrq(key, nullptr);
		EXPECT_EQ(log(), "<6>SysRq : HELP : " + builtin) << (char)key;
	}
	ASSERT_EQ(register_sysrq_key('a', &record_op), 0);
	fake_printk_clear();
	handle_sysrq('x', nullptr);
	EXPECT_EQ(log(), "<6>SysRq : HELP : loglevel(0-9) record(A) reBoot" + builtin.substr(strlen("loglevel(0-9) reBoot")));
	EXPECT_EQ(unregister_sysrq_key('a', &record_op), 0);
}

// Which operations the enable value lets through the keyboard and serial
// path; the console level is the same before and after a refusal.
TEST_F(sysrq, enable_value_and_mask)
{
	ASSERT_EQ(register_sysrq_key('a', &record_op), 0); // mask 0x8
	ASSERT_EQ(register_sysrq_key('d', &other_op), 0);  // mask 0
	const struct {
		int value, always;
		int key;
		bool runs;
	} cases[] = {
		{1, 0, 'a', true},     {1, 0, 'd', true},     {0x8, 0, 'a', true},  {0x10, 0, 'a', false},
		{0x18, 0, 'a', true},  {0x1fe, 0, 'd', false}, {2, 0, 'a', false},   {0, 0, 'a', false},
		{0, 1, 'a', true},     {0x10, 1, 'd', true},  {-1, 0, 'a', true},   {-1, 0, 'd', false},
	};
	for (auto c : cases) {
		sysrq_enabled = c.value;
		sysrq_always_enabled = c.always;
		seen_calls = 0;
		console_loglevel = 4;
		fake_printk_clear();
		handle_sysrq(c.key, nullptr);
		SCOPED_TRACE(testing::Message() << "value " << c.value << " always " << c.always << " key " << (char)c.key);
		EXPECT_EQ(seen_calls, c.runs ? 1 : 0);
		EXPECT_EQ(console_loglevel, 4);
		if (c.runs)
			EXPECT_EQ(log(), std::string("<6>SysRq : ") + (c.key == 'a' ? "Recording\n" : "Other\n"));
		else if (c.value == 0 && !c.always)
			EXPECT_EQ(log(), "");
		else
			EXPECT_EQ(log(), "<6>SysRq : This sysrq operation is disabled.\n");
	}
	EXPECT_EQ(unregister_sysrq_key('a', &record_op), 0);
	EXPECT_EQ(unregister_sysrq_key('d', &other_op), 0);
}

// The header is shown whatever the console level; a digit leaves its own.
TEST_F(sysrq, loglevel_keys)
{
	console_loglevel = 1;
	handle_sysrq('3', nullptr);
	EXPECT_EQ(console_loglevel, 3);
	EXPECT_EQ(log(), "<6>SysRq : Changing Loglevel\n<4>Loglevel set to 3\n");
	sysrq_enabled = 0x10;
	fake_printk_clear();
	handle_sysrq('9', nullptr);
	EXPECT_EQ(console_loglevel, 3);
	EXPECT_EQ(log(), "<6>SysRq : This sysrq operation is disabled.\n");
}

// 'n' and 'm' reach their subsystems under their own bits; 's' runs with
// only the sync bit, 'b' not.
TEST_F(sysrq, masks_of_the_builtin_keys)
{
	sysrq_enabled = 0x100;
	handle_sysrq('n', nullptr);
	EXPECT_EQ(rt_reset_calls, 1);
	handle_sysrq('m', nullptr);
	EXPECT_EQ(mem_summary_calls, 0);
	sysrq_enabled = 0x8;
	handle_sysrq('m', nullptr);
	EXPECT_EQ(mem_summary_calls, 1);
	sysrq_enabled = 0x10;
	fake_printk_clear();
	handle_sysrq('s', nullptr);
	EXPECT_EQ(log(), "<6>SysRq : Emergency Sync\n");
	// The sync itself runs from the shared work queue; its closing line
	// has the default level.
	int saved_level = console_loglevel;
	console_loglevel = 7;
	fake_printk_clear();
	EXPECT_EQ(fake_workqueue_run(), 1u);
	EXPECT_EQ(log(), "<4>Emergency Sync complete\n");
	// So does the thaw, under its own bit; nothing is frozen here.
	sysrq_enabled = 0x40;
	handle_sysrq('j', nullptr);
	fake_printk_clear();
	EXPECT_EQ(fake_workqueue_run(), 1u);
	EXPECT_EQ(log(), "<4>Emergency Thaw complete\n");
	sysrq_enabled = 0x10;
	console_loglevel = saved_level;
	fake_printk_clear();
	handle_sysrq('b', nullptr);
	EXPECT_EQ(log(), "<6>SysRq : This sysrq operation is disabled.\n");
	handle_sysrq('n', nullptr);
	EXPECT_EQ(rt_reset_calls, 1);
}

// 'f' runs the out-of-memory handling from the shared queue, where it may
// sleep, as a sleeping one-page kernel allocation would (the killer is
// tests/support/fake_reclaim.cpp's, which counts its calls).
TEST_F(sysrq, f_runs_the_out_of_memory_killer_from_a_work_item)
{
	fake_oom_calls = 0;
	console_loglevel = 7;
	handle_sysrq('f', nullptr);
	EXPECT_EQ(log(), "<6>SysRq : Manual OOM execution\n");
	EXPECT_EQ(fake_oom_calls, 0) << "not from the key's own context";
	EXPECT_EQ(fake_workqueue_run(), 1u);
	EXPECT_EQ(fake_oom_calls, 1);
}

// 'r' puts the foreground console's keyboard back to the boot default,
// Unicode or translate by "vt.default_utf8", and leaves the others alone.
TEST_F(sysrq, r_resets_the_foreground_keyboard_mode)
{
	const int saved_utf8 = default_utf8;
	for (int utf8 : {0, 1}) {
		default_utf8 = utf8;
		fg_console = 2;
		kbd_table[1].kbdmode = KBD_MODE_RAW;
		kbd_table[2].kbdmode = KBD_MODE_RAW;
		console_loglevel = 7;
		fake_printk_clear();
		sysrq_enabled = 0x4;
		handle_sysrq('r', nullptr);
		EXPECT_EQ(log(), "<6>SysRq : Keyboard mode set to system default\n") << utf8;
		EXPECT_EQ(kbd_table[2].kbdmode, utf8 ? KBD_MODE_UNICODE : KBD_MODE_XLATE) << utf8;
		EXPECT_EQ(kbd_table[1].kbdmode, KBD_MODE_RAW) << utf8;
	}
	default_utf8 = saved_utf8;
	kbd_table[1].kbdmode = kbd_table[2].kbdmode = KBD_MODE_XLATE;
	fg_console = 0;
}

// 'k' queues the foreground console's secure-attention work, as the
// keyboard's SAK key does: from the queue it resets the console's switch
// and keyboard modes. Without a console record there is nothing to queue.
TEST_F(sysrq, k_queues_the_foreground_consoles_secure_attention_work)
{
	console_loglevel = 7;
	handle_sysrq('k', nullptr);
	EXPECT_EQ(log(), "<6>SysRq : SAK\n");
	EXPECT_EQ(fake_workqueue_run(), 0u);

	const unsigned n = 3;
	vt_driver_map[n] = &dummy_con;
	acquire_console_mutex();
	ASSERT_EQ(vt_allocate(n), 0);
	release_console_mutex();
	struct vc_record *vc = vc_cons[n].d;
	vc->swmode.mode = VT_SW_PROCESS;
	kbd_table[n].kbdmode = KBD_MODE_RAW;
	fg_console = n;
	fake_printk_clear();
	handle_sysrq('k', nullptr);
	EXPECT_EQ(log(), "<6>SysRq : SAK\n");
	EXPECT_EQ(vc->swmode.mode, VT_SW_PROCESS) << "not from the key's own context";
	EXPECT_EQ(fake_workqueue_run(), 1u);
	EXPECT_EQ(vc->swmode.mode, VT_SW_AUTO);
	EXPECT_EQ(kbd_table[n].kbdmode, default_utf8 ? KBD_MODE_UNICODE : KBD_MODE_XLATE);

	fg_console = 0;
	acquire_console_mutex();
	vt_deallocate(n);
	release_console_mutex();
	vt_driver_map[n] = nullptr;
}

// The thaw undoes every freeze of a mounted file system's device, and
// stops there.
static int unfreezes;
static int count_unfreeze(struct superblock *) { return ++unfreezes, 0; }

TEST_F(sysrq, emergency_thaw_undoes_every_freeze)
{
	static const struct sb_operations ops = {.unfreeze_fs = count_unfreeze};
	struct bdev bdev {};
	mutex_init(&bdev.bd_fsfreeze_mutex, "freeze");
	bdev.bd_fsfreeze_count = 2;
	struct dentry root {};
	struct superblock sb {};
	sb.s_op = &ops;
	sb.s_bdev = &bdev;
	sb.s_root = &root; // mounted
	sb.s_count = 1;
	init_anon_rwsem(&sb.s_umount);
	init_waitqueue_head(&sb.s_wait_unfrozen); // as every mounted instance has it
	spin_lock(&sb_lock);
	list_add(&sb.s_list, &super_blocks);
	spin_unlock(&sb_lock);
	sysrq_enabled = 1;
	handle_sysrq('j', nullptr);
	console_loglevel = 7;
	fake_printk_clear();
	EXPECT_EQ(fake_workqueue_run(), 1u);
	char name[BDEVNAME_SIZE];
	std::string on = std::string("<4>Emergency Thaw on ") + bdevname(&bdev, name) + "\n";
	EXPECT_EQ(log(), on + on + "<4>Emergency Thaw complete\n");
	EXPECT_EQ(bdev.bd_fsfreeze_count, 0);
	EXPECT_EQ(unfreezes, 1);
	EXPECT_EQ(sb.s_count, 1);
	// Nothing frozen any more: nothing to say but the end.
	handle_sysrq('j', nullptr);
	fake_printk_clear();
	EXPECT_EQ(fake_workqueue_run(), 1u);
	EXPECT_EQ(log(), "<4>Emergency Thaw complete\n");
	EXPECT_EQ(unfreezes, 1);
	spin_lock(&sb_lock);
	list_del(&sb.s_list);
	spin_unlock(&sb_lock);
}

using sysrq_proc = sysrq;

// The trigger takes the first byte, reports the whole count, and ignores
// the enable value and mask.
TEST_F(sysrq_proc, trigger_write)
{
	auto write = sysrq_trigger_write;
	loff_t pos = 0;
	const_io_buf u = const_io_buf::user(user);
	EXPECT_EQ(write(nullptr, u, 0, &pos), 0);
	EXPECT_EQ(log(), "");
	sysrq_enabled = 0;
	memcpy(user, "5xyz", 4);
	EXPECT_EQ(write(nullptr, u, 4, &pos), 4);
	EXPECT_EQ(console_loglevel, 5);
	sysrq_enabled = 0x10;
	memcpy(user, "2", 1);
	EXPECT_EQ(write(nullptr, u, 1, &pos), 1);
	EXPECT_EQ(console_loglevel, 2);
	// an unreadable first byte
	fake_printk_clear();
	EXPECT_EQ(write(nullptr, const_io_buf::user((const char __user *)(HOST_USER_BASE + 16 * HOST_USER_PAGE)), 1, &pos),
		  -EFAULT);
	EXPECT_EQ(log(), "");
}

TEST_F(sysrq_proc, trigger_reboots_with_sysrq_off)
{
	auto write = sysrq_trigger_write;
	sysrq_enabled = 0;
	user[0] = 'b';
	loff_t pos = 0;
	EXPECT_EXIT(write(nullptr, const_io_buf::user(user), 1, &pos), ::testing::ExitedWithCode(FAKE_REBOOT_EXIT), "");
}

// The reason kept for a crash request: at most 1023 characters, the fixed
// texts for an empty or unreadable request, nothing of an earlier one.
TEST_F(sysrq_proc, crash_reason)
{
	memset(user, 'r', 2000);
	memcpy(user, "operator", 8);
	sysrq_crash_reason_store(const_io_buf::user(user), 2000);
	EXPECT_EQ(strlen(sysrq_crash_reason), 1023u);
	EXPECT_EQ(std::string(sysrq_crash_reason, 8), "operator");
	sysrq_crash_reason_store(const_io_buf::user(user), 1024);
	EXPECT_EQ(strlen(sysrq_crash_reason), 1023u);
	memcpy(user, "short", 5);
	sysrq_crash_reason_store(const_io_buf::user(user), 5);
	EXPECT_STREQ(sysrq_crash_reason, "short");
	sysrq_crash_reason_store(const_io_buf::user(user), 0);
	EXPECT_STREQ(sysrq_crash_reason, "Unknown Crash Request");
	// crossing into memory that is not there
	char *end = user + 2 * HOST_USER_PAGE - 10;
	memset(end, 'q', 10);
	sysrq_crash_reason_store(const_io_buf::user(end), 100);
	EXPECT_STREQ(sysrq_crash_reason, "Unable to copy data from user");
}

// The request crashes: the write never comes back.
TEST_F(sysrq_proc, crash_write_does_not_return)
{
	auto write = sysrq_crash_write;
	memcpy(user, "why", 3);
	loff_t pos = 0;
	EXPECT_DEATH(write(nullptr, const_io_buf::user(user), 3, &pos), "");
}

} // namespace

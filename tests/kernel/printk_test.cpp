// The log buffer: level prefixes and continuation lines, time stamps,
// overflow, recursion, level filtering on the way to the consoles, the
// syslog actions and their bounds, and the boot options of the log.
#include <orvane/jiffies.h>
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "fake_printk.h"
#include "fake_sched.h"
#include "ktypes.h"
#include <orvane/printk.h>
#include <orvane/printk_lines.h>
#include <orvane/console.h>
#include <orvane/errno.h>
#include <orvane/memblock.h>
#include <asm/host-user.h>

// The security check syslog asks first; the tests choose its answer.
static int syslog_check_result;
extern "C" int capability_syslog_check(int) { return syslog_check_result; }

namespace {

std::string log_since(u32 mark)
{
	std::string s;
	for (u32 i = mark; i != log_end; i++)
		s.push_back(log_buf[i & (log_buf_len - 1)]);
	return s;
}

struct sink {
	struct console con;
	std::string got;
};
void sink_write(struct console *c, const char *t, unsigned n)
{
	// con is the first member: the console is the sink.
	reinterpret_cast<sink *>(c)->got.append(t, n);
}
void sink_init(sink &s, const char *name, short flags = 0)
{
	s.con = {};
	strcpy(s.con.name, name);
	s.con.write = sink_write;
	s.con.flags = flags;
	s.con.index = -1;
	s.got.clear();
}

// Console state is global: each test gets it back as it found it.
class printk_log : public ::testing::Test {
protected:
	int saved_levels[4];
	struct console *saved_head;
	std::vector<std::pair<struct console *, short>> saved_flags;

	void SetUp() override
	{
		memcpy(saved_levels, console_printk, sizeof(saved_levels));
		saved_head = console_drivers;
		for (struct console *c = console_drivers; c; c = c->next)
			saved_flags.push_back({c, c->flags});
		if (!new_text_line)
			printk("\n");
		syslog_check_result = 0;
	}
	void TearDown() override
	{
		memcpy(console_printk, saved_levels, sizeof(saved_levels));
		ignore_loglevel = 0;
		printk_time = 0;
		saved_console_loglevel = -1;
		oops_in_progress = 0;
		emergency_console = nullptr;
		console_drivers = saved_head;
		for (auto &f : saved_flags)
			f.first->flags = f.second;
		memset(console_cmdline, 0, sizeof(console_cmdline));
		selected_console = preferred_console = -1;
	}
};

} // namespace

TEST_F(printk_log, prefixes_levels_and_continuations)
{
	struct log_case {
		std::vector<const char *> calls;
		const char *stored;
	};
	const log_case cases[] = {
		{{"abc", KERN_CONT "def\n"}, "<4>abcdef\n"},
		{{KERN_INFO "half", KERN_ERR "err\n"}, "<6>half\n<3>err\n"},
		{{KERN_DEFAULT "plain\n"}, "<4>plain\n"},
		{{"<x>odd\n"}, "<4><x>odd\n"},
		{{KERN_DEBUG "two\nlines\n"}, "<7>two\n<7>lines\n"},
		{{KERN_INFO "", "rest\n"}, "<4>rest\n"},
	};
	// Text handed over whole (printk_text) is stored as the same text
	// formatted.
	for (int whole = 0; whole < 2; whole++)
		for (const auto &c : cases) {
			u32 mark = log_end;
			for (const char *m : c.calls)
				if (whole)
					printk_text(m, strlen(m));
				else
					printk("%s", m);
			EXPECT_EQ(log_since(mark), c.stored) << c.calls[0] << (whole ? " whole" : "");
		}
	// The count covers the formatted text and every prefix stored.
	EXPECT_EQ(printk(KERN_INFO "ab\ncd\n"), 9 + 6);
	EXPECT_EQ(printk_text(KERN_INFO "ab\ncd\n", 9), 9 + 6);
	// Text longer than the message buffer is cut where the formatter cuts
	// it; only the given length is taken.
	std::string big = KERN_INFO + std::string(1500, 'x') + "\n";
	std::string stored[2];
	int counts[2];
	for (int whole = 0; whole < 2; whole++) {
		u32 mark = log_end;
		counts[whole] = whole ? printk_text(big.data(), big.size()) : printk("%s", big.c_str());
		printk("\n");
		stored[whole] = log_since(mark);
	}
	EXPECT_EQ(stored[1], stored[0]);
	EXPECT_EQ(stored[0].size(), 1023u + 1); // and the newline after it
	EXPECT_EQ(counts[0], 1023 + 3); // the text kept and its prefix
	EXPECT_EQ(counts[1], counts[0]);
	u32 mark = log_end;
	printk_text(KERN_INFO "kept\ncut off\n", 8);
	EXPECT_EQ(log_since(mark), "<6>kept\n");
}

// Gathered lines are stored and sent as a printk per line stores and
// sends them: after a line left open, at the default level, a line without
// its newline in the middle, and more lines than the gathering buffer holds.
TEST_F(printk_log, gathered_lines_store_what_a_printk_per_line_stores)
{
	struct lines_case {
		const char *before; // printed first, may leave a line open
		const char *level;
		std::vector<std::string> lines;
	};
	std::vector<std::string> many;
	for (int i = 0; i < 60; i++)
		many.push_back("  line " + std::to_string(i) + " of the gathered table\n");
	const lines_case cases[] = {
		{KERN_INFO "open", KERN_INFO, {"a: 1\n", "b: 2\n"}},
		{"", "", {"Zone:\n", "  DMA 0x0\n"}},
		{"", KERN_DEBUG, {"one\n", "cut", "two\n", "three\n"}},
		{KERN_ERR "x\n", KERN_WARNING, many},
	};
	sink s;
	sink_init(s, "gather");
	register_console(&s.con);
	console_loglevel = 8;
	for (const auto &c : cases) {
		std::string stored[2], sent[2];
		for (int gathered = 0; gathered < 2; gathered++) {
			printk("\n");
			s.got.clear();
			u32 mark = log_end;
			printk("%s", c.before);
			if (gathered) {
				struct printk_lines pl;
				printk_lines_start(&pl, c.level);
				for (const auto &l : c.lines)
					printk_lines_add(&pl, "%s", l.c_str());
				printk_lines_end(&pl);
			} else {
				for (const auto &l : c.lines)
					printk("%s%s", c.level, l.c_str());
			}
			stored[gathered] = log_since(mark);
			sent[gathered] = s.got;
		}
		EXPECT_EQ(stored[1], stored[0]) << c.lines[0];
		EXPECT_EQ(sent[1], sent[0]) << c.lines[0];
	}
	unregister_console(&s.con);
}

TEST_F(printk_log, time_stamps_follow_each_prefix)
{
	printk_time = 1;
	fake_cpu_clock_ns = 12345678901ULL;
	u32 mark = log_end;
	printk(KERN_INFO "one\ntwo\n");
	EXPECT_EQ(log_since(mark), "<6>[   12.345678] one\n<6>[   12.345678] two\n");
	printk_time = 0;
}

TEST_F(printk_log, overflow_keeps_the_newest_bytes)
{
	// Suspended consoles hold the text back, so con_start is pulled too.
	suspend_console();
	std::string chunk(999, 'x');
	for (int i = 0; i < 70; i++)
		printk("%s\n", chunk.c_str());
	EXPECT_EQ(log_end - log_start, log_buf_len);
	EXPECT_EQ(log_end - con_start, log_buf_len);
	EXPECT_EQ(logged_chars, log_buf_len);
	EXPECT_EQ(log_buf_len, 65536u);
	EXPECT_EQ(log_since(log_end - 4), "xxx\n");
	// The whole ring, which crosses its end somewhere, holds the newest bytes.
	std::string all;
	for (int i = 0; i < 70; i++)
		all += "<4>" + chunk + "\n";
	EXPECT_EQ(log_since(log_start), all.substr(all.size() - log_buf_len));
	sink s;
	sink_init(s, "late");
	register_console(&s.con);
	EXPECT_EQ(s.got, "") << "nothing reaches a console while they are suspended";
	resume_console();
	EXPECT_GT(s.got.size(), 60000u) << "resuming flushes what was held back";
	unregister_console(&s.con);
}

TEST_F(printk_log, a_printk_from_a_console_is_dropped_and_reported)
{
	static sink s;
	sink_init(s, "loud");
	s.con.write = [](struct console *c, const char *t, unsigned n) {
		sink_write(c, t, n);
		printk_cpu = 0; // as if the console's write had come from inside printk
		printk(KERN_ERR "from the console\n");
		printk_cpu = -1;
	};
	register_console(&s.con);
	unregister_console(&s.con);
	EXPECT_EQ(printk_recursion_bug, 1);
	u32 mark = log_end;
	printk(KERN_INFO "next\n");
	EXPECT_EQ(log_since(mark), "<2>BUG: recent printk recursion!\n<6>next\n")
		<< "the message keeps its own level after the report";
	EXPECT_EQ(printk_recursion_bug, 0);
}

TEST_F(printk_log, consoles_get_lines_by_level)
{
	struct filter_case {
		int level;
		int ignore;
		const char *got;
	};
	const filter_case cases[] = {
		{7, 0, "emerg\nerr\ninfo\n"},
		{8, 0, "emerg\nerr\ninfo\ndebug\n"},
		{7, 1, "emerg\nerr\ninfo\ndebug\n"},
		{1, 0, "emerg\n"},
		{4, 0, "emerg\nerr\n"},
	};
	sink s;
	sink_init(s, "lvl");
	register_console(&s.con);
	for (const auto &c : cases) {
		console_loglevel = c.level;
		ignore_loglevel = c.ignore;
		s.got.clear();
		printk(KERN_EMERG "emerg\n");
		printk(KERN_ERR "err\n");
		printk(KERN_INFO "info\n");
		printk(KERN_DEBUG "debug\n");
		EXPECT_EQ(s.got, c.got) << "level " << c.level << " ignore " << c.ignore;
	}
	unregister_console(&s.con);
}

// Lines held back and sent together are split and filtered as one by one:
// more of them than the store keeps line ends for, continuations, a line
// left open, and a console that replays the log from its start.
TEST_F(printk_log, held_back_lines_reach_consoles_split_by_level)
{
	sink s;
	sink_init(s, "held");
	register_console(&s.con);
	console_loglevel = 5;
	for (int count : {3, 255, 256, 257, 700}) {
		s.got.clear();
		std::string want;
		acquire_console_mutex();
		for (int i = 0; i < count; i++) {
			if (i % 3 == 0) {
				printk(KERN_ERR "err %d", i);
				printk(" more\n");
				want += "err " + std::to_string(i) + " more\n";
			} else if (i % 3 == 1) {
				printk(KERN_INFO "info %d\n", i);
			} else {
				printk(KERN_WARNING "warn %d\n", i);
				want += "warn " + std::to_string(i) + "\n";
			}
		}
		printk(KERN_ERR "open");
		release_console_mutex();
		want += "open";
		EXPECT_EQ(s.got, want) << count << " lines";
		printk("\n");
	}
	unregister_console(&s.con);

	// A console that replays the log gets the same lines as one that saw
	// them come.
	sink live, replay;
	sink_init(live, "live");
	register_console(&live.con);
	// A whole ring of lines sent as they come first: the replay starts
	// after every line end held back above.
	for (int i = 0; i < 70; i++)
		printk(KERN_DEBUG "%s\n", std::string(999, 'd').c_str());
	for (int i = 0; i < 40; i++)
		printk("%s%d\n", i % 2 ? KERN_INFO : KERN_ERR, i);
	unregister_console(&live.con);
	sink_init(replay, "replay", CON_PRINTBUFFER);
	register_console(&replay.con);
	unregister_console(&replay.con);
	ASSERT_GE(replay.got.size(), live.got.size());
	EXPECT_EQ(replay.got.substr(replay.got.size() - live.got.size()), live.got);
}

// A line that crosses the ring's end, at every place of the crossing (in
// its prefix, at each alignment of its text), reaches a console whole and
// alone; the filtered lines that move it there do not.
TEST_F(printk_log, lines_across_the_ring_end_reach_consoles_whole)
{
	sink s;
	sink_init(s, "wrap");
	register_console(&s.con);
	console_loglevel = 7;
	default_message_loglevel = 7; // a piece sent without the line's level is left out
	const std::string line = "0123456789abcdefghij\n";
	for (u32 room = 1; room <= 14; room++) {
		// Debug lines (at most 900 characters of text, 4 of prefix and
		// newline) until exactly `room` characters are left before the end.
		for (;;) {
			u32 left = log_buf_len - (log_end & (log_buf_len - 1));
			u32 need = (left - room) & (log_buf_len - 1);
			if (need == 0)
				break;
			u32 k = need < 4 ? 900 : (need - 4 < 900 ? need - 4 : 900);
			printk(KERN_DEBUG "%s\n", std::string(k, 'y').c_str());
		}
		s.got.clear();
		printk(KERN_INFO "%s", line.c_str());
		EXPECT_EQ(s.got, line) << "room " << room;
	}
	unregister_console(&s.con);
}

TEST_F(printk_log, level_options)
{
	char one[] = "1", bad[] = "x";
	EXPECT_EQ(loglevel_setup(one), 0);
	EXPECT_EQ(console_loglevel, 1);
	EXPECT_NE(loglevel_setup(bad), 0);
	EXPECT_NE(loglevel_setup(nullptr), 0);
	// Below the minimum even a panic would go unseen: raised, and said so.
	char below[] = "-1", zero[] = "0";
	u32 at = log_end;
	EXPECT_EQ(loglevel_setup(below), 0);
	EXPECT_EQ(console_loglevel, 1);
	EXPECT_EQ(log_since(at), "<4>loglevel=-1 is below 1: using 1\n");
	EXPECT_EQ(loglevel_setup(zero), 0);
	EXPECT_EQ(console_loglevel, 1);
	EXPECT_EQ(quiet_kernel(nullptr), 0);
	EXPECT_EQ(console_loglevel, 4);
	u32 mark = log_end;
	EXPECT_EQ(ignore_loglevel_setup(nullptr), 0);
	EXPECT_EQ(ignore_loglevel, 1);
	EXPECT_EQ(log_since(mark), "<6>debug: ignoring loglevel setting.\n");

	struct time_case {
		const char *text;
		int ret, value;
	};
	const time_case times[] = {{"", 1, 1}, {"=0", 1, 0}, {"=y", 1, 1}, {"=N", 1, 0}, {"=maybe", 0, 0}, {"x=1", 0, 0}};
	for (const auto &t : times) {
		printk_time = 0;
		char buf[16];
		strcpy(buf, t.text);
		EXPECT_EQ(printk_time_setup(buf), t.ret) << t.text;
		EXPECT_EQ(printk_time, t.value) << t.text;
	}
	printk_time = 0;
}

TEST_F(printk_log, emergency_console_sees_everything_during_an_oops)
{
	sink a, emerg;
	sink_init(a, "a");
	sink_init(emerg, "ttyS");
	register_console(&a.con);
	register_console(&emerg.con);
	emergency_console = &emerg.con;
	console_loglevel = 7;
	printk(KERN_DEBUG "quiet\n");
	EXPECT_EQ(a.got.find("quiet"), std::string::npos);
	oops_in_progress = 1;
	a.got.clear();
	emerg.got.clear();
	printk(KERN_DEBUG "loud\n");
	EXPECT_EQ(a.got, "loud\n");
	EXPECT_EQ(emerg.got, "loud\n") << "a registered emergency console prints each line once";
	oops_in_progress = 0;
	dump_stack_in_progress = 1;
	emerg.got.clear();
	printk(KERN_DEBUG "stack\n");
	EXPECT_EQ(emerg.got, "stack\n");
	dump_stack_in_progress = 0;

	// A second record of the same port (same write, name and line) is the
	// same device; one that is not registered gets the line directly.
	sink other;
	sink_init(other, "ttyS");
	other.con.write = emerg.con.write;
	other.con.index = emerg.con.index;
	emergency_console = &other.con;
	oops_in_progress = 1;
	emerg.got.clear();
	other.got.clear();
	printk(KERN_DEBUG "twin\n");
	EXPECT_EQ(emerg.got + other.got, "twin\n");
	unregister_console(&emerg.con);
	a.got.clear();
	printk(KERN_DEBUG "direct\n");
	EXPECT_EQ(a.got, "direct\n");
	EXPECT_EQ(other.got, "direct\n");
	oops_in_progress = 0;
	emergency_console = nullptr;
	unregister_console(&a.con);
}

// The board's dump console is a record of its own for the line the tty
// console may already write to: only a line nobody serves gets it.
TEST_F(printk_log, emergency_console_writes_only_to_a_line_nobody_serves)
{
	sink tty, dump;
	sink_init(tty, "ttyS");
	sink_init(dump, "ttyS");
	tty.con.index = dump.con.index = 0;
	register_console(&tty.con);
	ASSERT_TRUE(tty.con.flags & CON_ENABLED);
	emergency_console = &dump.con;
	oops_in_progress = 1;
	printk(KERN_DEBUG "once\n");
	EXPECT_EQ(tty.got.substr(tty.got.size() - 5), "once\n");
	EXPECT_EQ(tty.got.find("once"), tty.got.rfind("once")) << "the line written twice";
	EXPECT_EQ(dump.got, "");
	tty.con.flags &= ~CON_ENABLED;
	printk(KERN_DEBUG "alone\n");
	EXPECT_EQ(dump.got, "alone\n") << "no console on the line: the dump console writes it";
	oops_in_progress = 0;
	emergency_console = nullptr;
	unregister_console(&tty.con);
}

TEST_F(printk_log, syslog_bounds_and_actions)
{
	char *u = (char *)host_user_map(2 * HOST_USER_PAGE);
	char *kernel_buf = log_buf; // above the user limit
	struct bound_case {
		int type;
		char *buf;
		int len;
		int result;
	};
	const bound_case cases[] = {
		{SYSLOG_ACTION_READ, nullptr, 10, -EINVAL},
		{SYSLOG_ACTION_READ, u, -1, -EINVAL},
		{SYSLOG_ACTION_READ, u, 0, 0},
		{SYSLOG_ACTION_READ, kernel_buf, 10, -EFAULT},
		{SYSLOG_ACTION_READ_ALL, nullptr, 10, -EINVAL},
		{SYSLOG_ACTION_READ_ALL, u, -5, -EINVAL},
		{SYSLOG_ACTION_READ_ALL, u, 0, 0},
		{SYSLOG_ACTION_READ_ALL, kernel_buf, 10, -EFAULT},
		{SYSLOG_ACTION_READ_ALL, u + HOST_USER_PAGE * 2 - 4, 10, -EFAULT},
		{SYSLOG_ACTION_READ_CLEAR, nullptr, 1, -EINVAL},
		{SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 0, -EINVAL},
		{SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 9, -EINVAL},
		{SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, -1, -EINVAL},
		{11, nullptr, 0, -EINVAL},
		{-1, nullptr, 0, -EINVAL},
		{SYSLOG_ACTION_OPEN, nullptr, 0, 0},
		{SYSLOG_ACTION_CLOSE, nullptr, 0, 0},
		{SYSLOG_ACTION_SIZE_BUFFER, nullptr, 0, 65536},
	};
	printk(KERN_INFO "something to read\n");
	for (const auto &c : cases)
		EXPECT_EQ(sys_syslog(c.type, c.buf, c.len), c.result) << c.type << " " << c.len;

	syslog_check_result = -EPERM;
	EXPECT_EQ(sys_syslog(SYSLOG_ACTION_CLEAR, nullptr, 0), -EPERM) << "the security check comes first";
	syslog_check_result = 0;

	// Read all: the newest characters, oldest first; read-clear forgets them.
	printk(KERN_INFO "newest line\n");
	EXPECT_EQ(sys_syslog(SYSLOG_ACTION_READ_ALL, u, 12), 12);
	EXPECT_EQ(std::string(u, 12), "newest line\n");
	EXPECT_EQ(sys_syslog(SYSLOG_ACTION_READ_CLEAR, u, 3), 3);
	EXPECT_EQ(std::string(u, 3), "ne\n");
	EXPECT_EQ(sys_syslog(SYSLOG_ACTION_READ_ALL, u, 100), 0) << "cleared";
	printk(KERN_INFO "ab\n");
	EXPECT_EQ(sys_syslog(SYSLOG_ACTION_READ_ALL, u, 100), 6) << "only what came since the clear";
	EXPECT_EQ(std::string(u, 6), "<6>ab\n");

	// Read: consumes from log_start; the unread count follows.
	log_start = log_end - 6;
	EXPECT_EQ(sys_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0), 6);
	EXPECT_EQ(sys_syslog(SYSLOG_ACTION_READ, u, 4), 4);
	EXPECT_EQ(std::string(u, 4), "<6>a");
	EXPECT_EQ(sys_syslog(SYSLOG_ACTION_SIZE_UNREAD, nullptr, 0), 2);
	// A store that faults ends the read with -EFAULT.
	host_user_set_fault((unsigned long)u, HOST_USER_PAGE, 1);
	EXPECT_EQ(sys_syslog(SYSLOG_ACTION_READ, u, 2), -EFAULT);
	host_user_set_fault((unsigned long)u, HOST_USER_PAGE, 0);

	// Console level: off saves, on restores, set clamps to the minimum.
	console_loglevel = 7;
	EXPECT_EQ(sys_syslog(SYSLOG_ACTION_CONSOLE_OFF, nullptr, 0), 0);
	EXPECT_EQ(console_loglevel, minimum_console_loglevel);
	EXPECT_EQ(sys_syslog(SYSLOG_ACTION_CONSOLE_OFF, nullptr, 0), 0);
	EXPECT_EQ(sys_syslog(SYSLOG_ACTION_CONSOLE_ON, nullptr, 0), 0);
	EXPECT_EQ(console_loglevel, 7) << "the first saved level comes back";
	minimum_console_loglevel = 3;
	EXPECT_EQ(sys_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 1), 0);
	EXPECT_EQ(console_loglevel, 3);
	minimum_console_loglevel = 1;
	EXPECT_EQ(sys_syslog(SYSLOG_ACTION_CONSOLE_LEVEL, nullptr, 1), 0);
	EXPECT_EQ(console_loglevel, 1);
	host_user_unmap();
}

TEST_F(printk_log, syslog_read_sleeps_until_text_arrives)
{
	char *u = (char *)host_user_map(HOST_USER_PAGE);
	log_start = log_end;
	fake_sched_reset();
	fake_schedule_hook = [] { printk(KERN_INFO "woke\n"); };
	EXPECT_EQ(sys_syslog(SYSLOG_ACTION_READ, u, 100), 8);
	EXPECT_EQ(std::string(u, 8), "<6>woke\n");
	fake_schedule_hook = nullptr;
	host_user_unmap();
}

TEST_F(printk_log, log_buf_len_rounds_up_and_keeps_the_log)
{
	printk(KERN_INFO "boot message\n");
	struct len_case {
		const char *text;
		u32 len;
		const char *printed;
	};
	const len_case cases[] = {
		{"32k", 65536, ""},
		{"64k", 65536, ""},
		{"3G", 65536, "<4>log_buf_len: allocation failed\n"},
		{"100k", 131072, "<5>log_buf_len: 131072\n"},
		{"4M", 131072, "<4>log_buf_len: allocation failed\n"}, // more than the boot memory holds
		{"128k", 131072, ""},
	};
	static char memory[1 << 19] __attribute__((aligned(4096)));
	memblock_setup();
	memblock_add_memory((u64)(uintptr_t)memory, sizeof(memory));
	memblock_set_alloc_limit(~0ULL);
	void *(*saved_virt)(u64) = memblock_virt_of;
	memblock_virt_of = [](u64 phys) { return (void *)(uintptr_t)phys; };
	char *static_buf = log_buf;
	for (const auto &c : cases) {
		u32 mark = log_end;
		char buf[16];
		strcpy(buf, c.text);
		EXPECT_EQ(log_buf_len_setup(buf), 1) << c.text;
		EXPECT_EQ(log_buf_len, c.len) << c.text;
		// The switch moves the indices: read the message back from the end.
		if (*c.printed)
			EXPECT_EQ(log_since(log_end - strlen(c.printed)), c.printed) << c.text;
		else
			EXPECT_EQ(log_end, mark) << c.text;
	}
	EXPECT_NE(log_buf, static_buf);
	EXPECT_NE(log_since(log_start).find("<6>boot message\n"), std::string::npos);
	memblock_virt_of = saved_virt;
}

TEST(printk_ratelimit, ten_per_window_and_timed)
{
	jiffies = 100000;
	int allowed = 0;
	for (int i = 0; i < 15; i++)
		allowed += printk_ratelimit();
	EXPECT_EQ(allowed, 10);
	jiffies = jiffies + 5001;
	EXPECT_EQ(printk_ratelimit(), 1);

	unsigned long last = 0;
	EXPECT_EQ(printk_timed_ratelimit(&last, 100), 1) << "never printed";
	EXPECT_EQ(last, jiffies);
	EXPECT_EQ(printk_timed_ratelimit(&last, 100), 0);
	jiffies = jiffies + 101;
	EXPECT_EQ(printk_timed_ratelimit(&last, 100), 1);
	last = jiffies + 50;
	EXPECT_EQ(printk_timed_ratelimit(&last, 100), 1) << "a stamp in the future";
}

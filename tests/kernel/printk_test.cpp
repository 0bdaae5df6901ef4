// The printk stand-in: level prefixes in the log, their removal on the way
// to the consoles, and the replay of early text to a console that asks.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include "ktypes.h"
#undef __always_inline // the C library's; the kernel headers define their own
#include <orvane/printk.h>
#include <orvane/console.h>

extern "C" {
extern char *log_buf;
extern u32 log_buf_len, log_end, log_start, con_start;
}

namespace {

std::string got_a, got_b;
void write_a(struct console *, const char *t, unsigned n) { got_a.append(t, n); }
void write_b(struct console *, const char *t, unsigned n) { got_b.append(t, n); }

std::string log_text()
{
	std::string s;
	for (u32 i = log_start; i != log_end; i++)
		s.push_back(log_buf[i & (log_buf_len - 1)]);
	return s;
}

} // namespace

TEST(printk, replays_early_text_to_a_console_that_asks_and_strips_prefixes)
{
	u32 mark = log_end;
	printk(KERN_INFO "early %d\n", 1);
	printk("no level\n");
	printk(KERN_DEBUG "too quiet\n");
	printk(KERN_ERR "half ");
	printk("line\n");
	std::string logged = log_text().substr(log_text().size() - (log_end - mark));
	EXPECT_EQ(logged, "<6>early 1\n<4>no level\n<7>too quiet\n<3>half line\n");

	struct console a = {};
	strcpy(a.name, "a");
	a.write = write_a;
	a.flags = CON_PRINTBUFFER;
	a.index = -1;
	struct console b = {};
	strcpy(b.name, "b");
	b.write = write_b;
	b.index = 0;
	got_a.clear();
	got_b.clear();
	register_console(&a);
	register_console(&b);
	EXPECT_NE(got_a.find("early 1\nno level\nhalf line\n"), std::string::npos) << got_a;
	EXPECT_EQ(got_a.find("too quiet"), std::string::npos) << "debug is below the console level";
	EXPECT_EQ(got_a.find("<"), std::string::npos) << got_a;
	EXPECT_EQ(got_b.find("early 1"), std::string::npos) << "no replay without the flag";
	EXPECT_EQ(a.index, 0) << "an unchosen index becomes 0";

	got_a.clear();
	got_b.clear();
	printk(KERN_WARNING "both\n");
	EXPECT_EQ(got_a, "both\n");
	EXPECT_EQ(got_b, "both\n");
	EXPECT_EQ(unregister_console(&a), 0);
	EXPECT_EQ(unregister_console(&a), 1);
	EXPECT_EQ(unregister_console(&b), 0);
}

TEST(printk, ring_keeps_the_newest_64k)
{
	std::string line(99, 'x');
	for (int i = 0; i < 1000; i++)
		printk("%s\n", line.c_str());
	EXPECT_EQ(log_end - log_start, log_buf_len);
	EXPECT_EQ(log_buf_len, 65536u);
	EXPECT_EQ(log_buf[(log_end - 1) & (log_buf_len - 1)], '\n');
}

TEST(panic, prints_the_message_and_stops)
{
	static struct console err = {};
	strcpy(err.name, "err");
	err.write = [](struct console *, const char *t, unsigned n) { fwrite(t, 1, n, stderr); };
	EXPECT_DEATH(
		{
			register_console(&err);
			panic("no %s", "memory");
		},
		"Kernel panic - not syncing: no memory\n");
}

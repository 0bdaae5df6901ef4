// The timer report on the console: the queued timers of each clock in
// expiry order, the base and tick fields, and the tick device.
#include "../time/hrtimer_fixture.h"
#include <orvane/timer_list.h>
#include <string>

class timer_list : public hrtimer_env {};

TEST_F(timer_list, report_lists_queued_timers_in_order)
{
	ftd.now_ns = 5000;
	probe_timer a, b;
	probe_init(&a, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	probe_init(&b, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_start_range_ns(&b.t, ns(9000), 500, HRTIMER_MODE_ABS);
	hrtimer_start(&a.t, ns(7000), HRTIMER_MODE_ABS);
	fake_printk_clear();
	timer_list_dump_console();
	std::string log;
	// Each line is logged at the default level.
	for (std::string raw(fake_printk_log, fake_printk_len); !raw.empty();) {
		size_t nl = raw.find('\n');
		std::string line = raw.substr(0, nl == std::string::npos ? raw.size() : nl + 1);
		raw.erase(0, line.size());
		log += line.compare(0, 3, "<4>") == 0 ? line.substr(3) : line;
	}

	const char *in_order[] = {
		"Timer List Version: v0.5\n", "HRTIMER_MAX_CLOCK_BASES: 2\n", "now at 5000 nsecs\n", "\ncpu: 0\n",
		" clock 0:\n", "  .index:      0\n", "  .resolution: 1000000 nsecs\n", "active timers:\n clock 1:\n",
		"  .index:      1\n", "active timers:\n #0: <", ", S:01\n",
		" # expires at 7000-7000 nsecs [in 2000 to 2000 nsecs]\n #1: <",
		" # expires at 9000-9500 nsecs [in 4000 to 4500 nsecs]\n  .expires_next   : ",
		"  .hres_active    : 0\n", "  .nr_events      : 0\n", "  .idle_expires   : 0 nsecs\njiffies: ",
		"\n\n\nTick Device: mode:     0\n", "Per CPU device: 0\n", "Clock Event Device: <NULL>\n\n",
	};
	size_t at = 0;
	for (const char *want : in_order) {
		size_t pos = log.find(want, at);
		ASSERT_NE(pos, std::string::npos) << "missing after " << at << ": " << want << "\n" << log;
		at = pos + std::strlen(want);
	}
	// The timers' addresses are printed as there is no symbol table here.
	char addr[32];
	std::snprintf(addr, sizeof(addr), "#0: <%016lx>", (unsigned long)&a.t);
	EXPECT_NE(log.find(addr), std::string::npos) << log;
	EXPECT_TRUE(log.size() >= 2 && log.compare(log.size() - 2, 2, "\n\n") == 0);
	hrtimer_cancel(&a.t);
	hrtimer_cancel(&b.t);
}

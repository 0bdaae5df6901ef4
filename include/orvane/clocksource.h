// include/orvane/clocksource.h: free-running counters the time keeping
// reads, their registration and selection, and the driver timecounter.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>

#define CLOCK_SOURCE_IS_CONTINUOUS 0x01u
#define CLOCK_SOURCE_VALID_FOR_HRES 0x20u

#define CLOCKSOURCE_NAME_LEN 32

extern "C" {

struct clocksource {
	const char *name;
	struct list_head list;
	s32 rating;
	u64 (*read)(struct clocksource *cs);
	int (*enable)(struct clocksource *cs);
	void (*disable)(struct clocksource *cs);
	u64 mask;
	u32 mult;
	u32 shift;
	u64 max_idle_ns;
	u32 flags;
	void (*resume)(struct clocksource *cs);
	u64 cycle_last; // written by the time keeping only
};

struct cycle_counter {
	u64 (*read)(const struct cycle_counter *cc);
	u64 mask;
	u32 mult;
	u32 shift;
};

struct timecounter {
	const struct cycle_counter *cc;
	u64 cycle_last;
	u64 nsec;
};

extern struct clocksource jiffies_clocksource;
extern char clocksource_override_name[CLOCKSOURCE_NAME_LEN];

// 0, or -EBUSY when a source of that name (or the record itself) is registered.
[[nodiscard]] int clocksource_register(struct clocksource *cs);
[[nodiscard]] int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq);
void __clocksource_updatefreq_scale(struct clocksource *cs, u32 scale, u32 freq);
void clocksource_unregister(struct clocksource *cs);
void clocksource_change_rating(struct clocksource *cs, int rating);
void clocksource_resume_all(void);
void clocksource_watchdog_touch(void);
struct clocksource *clocksource_default_get(void);
void clock_mult_shift_calc(u32 *mult, u32 *shift, u32 from, u32 to, u32 minsec);

void timecounter_init(struct timecounter *tc, const struct cycle_counter *cc, u64 start_ns);
u64 timecounter_read(struct timecounter *tc);
u64 timecounter_cyc2time(struct timecounter *tc, u64 stamp);

// Boot options; both return 1 (handled).
int clocksource_option(char *str);
int clock_option_deprecated(char *str);

// The "clocksource" system-device attributes; buf is a 4096-byte page.
ssize_t current_clocksource_show(char *buf);
ssize_t current_clocksource_store(const char *buf, size_t count);
ssize_t available_clocksource_show(char *buf);

int jiffies_clocksource_init(void);
int clocksource_boot_done(void);
int clocksource_sysfs_init(void);
}

static inline s64 clocksource_cyc2ns(u64 cycles, u32 mult, u32 shift)
{
	return (s64)((cycles * mult) >> shift);
}
[[nodiscard]] static inline int clocksource_register_hz(struct clocksource *cs, u32 hz)
{
	return __clocksource_register_scale(cs, 1, hz);
}
[[nodiscard]] static inline int clocksource_register_khz(struct clocksource *cs, u32 khz)
{
	return __clocksource_register_scale(cs, 1000, khz);
}

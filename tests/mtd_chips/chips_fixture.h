// chips_fixture.h: a chip model probed into an MTD device by "cfi_probe".
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <cstdio>
#include <cstdlib>
#include "flash_chip_model.h"
#include "fake_printk.h"
#include "fake_sched.h"
#include <orvane/jiffies.h>
#include <orvane/mtd/cfi.h>
#include <orvane/mtd/map.h>
#include <orvane/mtd/mtd.h>

// Waits of a millisecond or more sleep: the sleep passes a second at once.
// A sleeper nobody wakes comes back too, so a bound catches a waiter that
// loops for ever.
// What runs while an operation sleeps with its chip lock dropped: another
// task taking the chip.
inline std::function<void()> chips_on_sleep;

inline void chips_sleeps_pass()
{
	static long budget;
	budget = 100000;
	chips_on_sleep = nullptr;
	fake_schedule_hook = [] {
		if (chips_on_sleep)
			chips_on_sleep();
		fake_schedules = 0;
		if (--budget < 0) {
			std::fprintf(stderr, "chips: a sleeper is never woken\n");
			std::abort();
		}
		jiffies += 1000;
	};
}

inline void chips_boot()
{
	chips_sleeps_pass();
	static bool done;
	if (!done) {
		cfi_probe_init();
		done = true;
	}
}

struct probed {
	flash_chip_model model;
	struct mtd_device *mtd = nullptr;
	explicit probed(const flash_chip_model_config &c) : model(c)
	{
		chips_boot();
		fake_printk_clear();
		mtd = do_map_probe("cfi_probe", &model.map);
	}
	~probed()
	{
		if (mtd)
			map_destroy(mtd);
	}
	struct cfi_info *cfi() { return (struct cfi_info *)model.map.fldrv_priv; }
};

inline bool logged(const char *text) { return strstr(fake_printk_log, text) != nullptr; }

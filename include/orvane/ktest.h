// include/orvane/ktest.h: in-kernel checks of the test image. Each record
// lands in the .ktest section; the boot option "ktest=NAME" runs the one of
// that name once memory, slab, interrupts and timers are up (on the boot
// task, interrupts off), or for a late check in the init thread once the
// start-up calls have run (threads, work queues, the time base's clock). A
// check returns 0 on success.
#pragma once
#include <orvane/compiler.h>
#include <asm/sections.h>

extern "C" {
struct ktest_case {
	const char *name;
	int (*run)(void);
	int late;
};
extern const struct ktest_case __ktest_start[], __ktest_end[];

// Runs the check named by "ktest=" in the command line, if it belongs to
// this phase; the early phase reports a name no check has.
void ktest_run_selected(const char *command_line, int late);
}

#define KTEST(fn) static const struct ktest_case __ktest_##fn __link_table(".ktest") = { #fn, fn, 0 }
#define KTEST_LATE(fn) static const struct ktest_case __ktest_##fn __link_table(".ktest") = { #fn, fn, 1 }

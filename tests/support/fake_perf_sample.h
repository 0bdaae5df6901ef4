// fake_perf_sample.h: the sampling side of performance events for the
// core's own program: what the core reported to it.
#pragma once
#include <vector>

struct perf_event;
struct perf_context;
struct task_struct;

struct fake_perf_sample_calls {
	unsigned sw_context_switches; // perf_count_sw_event(3, ...)
	unsigned adjust_freq;
	unsigned task_exit_records;
	std::vector<struct perf_event *> read_records; // copies reported at exit
	unsigned page_refreshes;
	unsigned sw_put_disable;
};
extern fake_perf_sample_calls fake_perf_sample;
void fake_perf_sample_reset(void);

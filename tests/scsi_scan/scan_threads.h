// The scan tests' kernel threads (scan_threads.cpp).
#pragma once
#include <deque>
#include <string>
#include <vector>

struct scan_thread {
	int (*fn)(void *);
	void *data;
};
// "scsi_scan_%d" threads made and not yet run, oldest first.
extern std::deque<scan_thread> scan_threads_queued;
// The name of every thread made.
extern std::vector<std::string> scan_thread_names;
// The next scan-thread creations fail while above 0.
extern int scan_thread_fail;
// Runs the oldest queued thread to its end; false when none is queued.
bool scan_threads_run_one();

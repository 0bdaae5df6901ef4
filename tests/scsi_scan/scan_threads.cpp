// Kernel-thread creation for the scan tests, which run without the crypto
// stand-ins that queue threads: "scsi_scan_%d" threads wait in a queue the
// tests run (directly, or from a sleeper's schedule), other threads (the
// hosts' "scsi_eh_%d") are made but never run.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "scan_threads.h"
#include "kheaders_prep.h"
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/kthread.h>

std::deque<scan_thread> scan_threads_queued;
std::vector<std::string> scan_thread_names;
int scan_thread_fail;

static char held_thread_record;

bool scan_threads_run_one()
{
	if (scan_threads_queued.empty())
		return false;
	scan_thread t = scan_threads_queued.front();
	scan_threads_queued.pop_front();
	t.fn(t.data);
	return true;
}

extern "C" {
struct task_struct *kthread_create(int (*threadfn)(void *data), void *data, const char *namefmt, ...)
{
	char name[32];
	va_list ap;
	va_start(ap, namefmt);
	vsnprintf(name, sizeof(name), namefmt, ap);
	va_end(ap);
	bool scan = strncmp(name, "scsi_scan_", 10) == 0;
	if (scan && scan_thread_fail > 0) {
		scan_thread_fail--;
		return (struct task_struct *)ERR_PTR(-EAGAIN);
	}
	scan_thread_names.push_back(name);
	if (scan)
		scan_threads_queued.push_back({threadfn, data});
	return (struct task_struct *)&held_thread_record;
}
}

// Host stand-in for kernel-thread creation: the thread is queued and runs
// when a wait runs the pending threads (fake_kthreads_run).
#include "fake_crypto_deps.h"
#include <cstdarg>
#include <cstdio>
#include "kheaders_prep.h"
#include <orvane/err.h>

static char fake_task_record;

extern "C" {
struct task_struct *kthread_create(int (*threadfn)(void *data), void *data, const char *namefmt,
							 ...)
{
	char name[64];
	va_list ap;
	va_start(ap, namefmt);
	vsnprintf(name, sizeof(name), namefmt, ap);
	va_end(ap);
	if (fake_kthread_fail > 0) {
		fake_kthread_fail--;
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	}
	fake_kthread_names.push_back(name);
	fake_kthreads_pending.push_back({threadfn, data, name});
	return (struct task_struct *)&fake_task_record;
}
}

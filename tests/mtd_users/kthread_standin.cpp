// See kthread_standin.h.
#include <cstdarg>
#include <cstdio>
#include "kthread_standin.h"
#include "kheaders_prep.h"
#include <orvane/err.h>
#include <orvane/errno.h>

// Creation records the formatted name unless a counted failure is due, and one stop flag serves
// every thread; nothing here clears it.
std::vector<std::string> standin_thread_names;
int standin_thread_fail;
bool standin_stop_asked;
int standin_stops;

// All created threads share this one byte's address, so task pointers cannot tell them apart and
// must not be read through.
static char standin_task_record;

extern "C" {
struct task_struct;
struct task_struct *kthread_create(int (*)(void *data), void *, const char *namefmt, ...)
{
	char name[64];
	va_list ap;
	va_start(ap, namefmt);
	vsnprintf(name, sizeof(name), namefmt, ap);
	va_end(ap);
	if (standin_thread_fail > 0) {
		standin_thread_fail--;
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	}
	standin_thread_names.push_back(name);
	return (struct task_struct *)&standin_task_record;
}
int kthread_should_stop(void) { return standin_stop_asked; }
int kthread_stop(struct task_struct *)
{
	standin_stops++;
	standin_stop_asked = true;
	return 0;
}
}

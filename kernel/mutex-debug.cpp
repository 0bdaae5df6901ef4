// Checks on mutex wait records and on the unlocking task. A record is
// filled with 0x11 while in use and with 0x22 once finished, so a stale one
// on a reused stack stands out.
#include "mutex-debug.h"
#include <orvane/sched.h>
#include <orvane/string.h>

void mutex_wait_record_prepare(struct mutex_wait_record *w)
{
	memset(w, 0x11, sizeof(*w));
	w->magic = w;
	INIT_LIST_HEAD(&w->link);
	current->transient.mutex_waiting_on = w;
}

void mutex_wait_record_remove(struct mutex *, struct mutex_wait_record *w)
{
	mutex_debug_warn(list_empty(&w->link));
	mutex_debug_warn(w->task != current);
	if (w->task)
		w->task->transient.mutex_waiting_on = nullptr;
	list_del_init(&w->link);
	w->task = nullptr;
}

void mutex_wait_record_finish(struct mutex_wait_record *w)
{
	mutex_debug_warn(!list_empty(&w->link));
	memset(w, 0x22, sizeof(*w));
}

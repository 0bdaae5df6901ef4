// drivers/scsi/scsi_error_min.cpp: until error recovery lands, a host's
// thread only sleeps until it is stopped; the change that brings recovery
// deletes this file.
#include <orvane/sched.h>
#include <orvane/kthread.h>
#include "scsi_priv.h"

int scsi_eh_thread(void *data)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	set_current_state(TASK_RUNNING);
	return 0;
}

// wake_counter.h: counts the wake-ups of a wait queue it sits on, as a
// sleeper would see them, without sleeping.
#pragma once
#include "kheaders_prep.h"
#include <orvane/kernel.h>
#include <orvane/wait.h>

struct wake_counter {
	struct wait_queue_entry entry {};
	struct waitqueue_head *queue = nullptr;
	int wakeups = 0;

	static int count(struct wait_queue_entry *e, unsigned int, int, void *)
	{
		container_of(e, wake_counter, entry)->wakeups++;
		return 0;
	}
	void watch(struct waitqueue_head *q)
	{
		stop();
		entry.wake_fn = count;
		INIT_LIST_HEAD(&entry.link);
		queue = q;
		wakeups = 0;
		add_wait_queue(q, &entry);
	}
	void stop()
	{
		if (queue)
			remove_wait_queue(queue, &entry);
		queue = nullptr;
	}
	~wake_counter() { stop(); }
};

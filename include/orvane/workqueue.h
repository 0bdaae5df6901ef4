// include/orvane/workqueue.h: deferred work run by kernel threads.
// Declarations only, until the kernel services provide work queues.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>

extern "C" {
struct work_struct;
typedef void (*work_func_t)(struct work_struct *work);

struct work_struct {
	unsigned long data; // bit 0: pending
	struct list_head entry;
	work_func_t func;
};

struct workqueue_struct;
struct lock_class_key;

struct workqueue_struct *__create_workqueue_key(const char *name, int singlethread, int freezeable, int rt,
						struct lock_class_key *key, const char *lock_name);
void destroy_workqueue(struct workqueue_struct *wq);
// 1 when queued, 0 when the item was already pending.
int queue_work(struct workqueue_struct *wq, struct work_struct *work);
int schedule_work(struct work_struct *work);
bool flush_work(struct work_struct *work);
}

#define WORK_STRUCT_PENDING 0

#define create_workqueue(name) __create_workqueue_key((name), 0, 0, 0, nullptr, (name))

static inline void INIT_WORK(struct work_struct *work, work_func_t func)
{
	work->data = 0;
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}

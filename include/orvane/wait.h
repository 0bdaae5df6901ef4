// include/orvane/wait.h: wait queues. Declarations only, until the
// scheduler's wait queues are built.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>

extern "C" {
struct lock_class_key;

struct waitqueue_head {
	spinlock_t lock;
	struct list_head task_list;
};

void __init_waitqueue_head(struct waitqueue_head *q, struct lock_class_key *key);
}

#define __WAITQUEUE_HEAD_INITIALIZER(name) { __SPIN_LOCK_UNLOCKED(name.lock), LIST_HEAD_INIT((name).task_list) }

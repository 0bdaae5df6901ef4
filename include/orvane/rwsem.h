// include/orvane/rwsem.h: sleeping reader/writer semaphores. Declarations
// only, until the semaphore code is built.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>

extern "C" {
struct lock_class_key;

struct anon_rwsem {
	s32 holders; // readers holding it, -1 while a writer does
	spinlock_t wait_lock;
	struct list_head waiters;
};

void __init_anon_rwsem(struct anon_rwsem *sem, const char *name, struct lock_class_key *key);
void anon_down_read(struct anon_rwsem *sem);
void anon_up_read(struct anon_rwsem *sem);
void anon_down_write(struct anon_rwsem *sem);
void anon_up_write(struct anon_rwsem *sem);
}

#define __ANON_RWSEM_INITIALIZER(name) { 0, __SPIN_LOCK_UNLOCKED(name.wait_lock), LIST_HEAD_INIT((name).waiters) }
#define DECLARE_ANON_RWSEM(name) struct anon_rwsem name = __ANON_RWSEM_INITIALIZER(name)
#define init_anon_rwsem(sem) __init_anon_rwsem((sem), #sem, nullptr)

// Scoped forms of the two sides.
struct rwsem_read_guard {
	struct anon_rwsem *sem;
	explicit rwsem_read_guard(struct anon_rwsem *s) : sem(s) { anon_down_read(s); }
	~rwsem_read_guard() { anon_up_read(sem); }
	rwsem_read_guard(const rwsem_read_guard &) = delete;
	rwsem_read_guard &operator=(const rwsem_read_guard &) = delete;
};
struct rwsem_write_guard {
	struct anon_rwsem *sem;
	explicit rwsem_write_guard(struct anon_rwsem *s) : sem(s) { anon_down_write(s); }
	~rwsem_write_guard() { anon_up_write(sem); }
	rwsem_write_guard(const rwsem_write_guard &) = delete;
	rwsem_write_guard &operator=(const rwsem_write_guard &) = delete;
};

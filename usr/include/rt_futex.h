/* Futex calls for the guest programs; the constants and records are
 * <orvane/abi/futex.h>'s. */
#ifndef RT_FUTEX_H
#define RT_FUTEX_H
#include "rt.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/futex.h>

static inline int futex_(volatile uint32_t *w, int op, uint32_t val, const void *t, volatile uint32_t *w2, uint32_t v3)
{
	return (int)SC6(SYS_futex, w, op, val, t, w2, v3);
}
static inline int set_robust_list_(void *head, uint32_t len) { return (int)SC2(SYS_set_robust_list, head, len); }
static inline int get_robust_list_(int pid, void **head, uint32_t *len)
{
	return (int)SC3(SYS_get_robust_list, pid, head, len);
}
/* A robust list of one lock: the head, its one entry and the lock's word,
 * registered for the calling thread. */
static inline int robust_list_one(struct robust_list_head *head, uint32_t *entry, volatile uint32_t *word)
{
	head->next = (uint32_t)(uintptr_t)entry;
	head->futex_offset = (int32_t)((uintptr_t)word - (uintptr_t)entry);
	head->pending = 0;
	*entry = (uint32_t)(uintptr_t)head;
	return set_robust_list_(head, sizeof(*head));
}
static inline int sched_fifo_(int pid, int prio) { return (int)SC3(SYS_sched_setscheduler, pid, 1, &prio); }
static inline uint32_t cas_(volatile uint32_t *w, uint32_t old, uint32_t n)
{
	return __sync_val_compare_and_swap(w, old, n);
}
#endif

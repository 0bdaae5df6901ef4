// kernel/perf/pending.cpp: work that interrupt context leaves for later
// (wake-ups, disables): a lock-free list, drained at the next chance.
#include <orvane/perf_event.h>
#include <orvane/compiler.h>
#include <asm/time.h>

// The end of the list: an entry's next is never null while it is
// queued, so a null next tells that the entry is free to queue again.
#define PERF_PENDING_TAIL ((struct perf_pending_entry *)-1L)

static struct perf_pending_entry *perf_pending_head = PERF_PENDING_TAIL;

extern "C" void perf_pending_queue(struct perf_pending_entry *entry, void (*func)(struct perf_pending_entry *entry))
{
	struct perf_pending_entry *none = nullptr;
	// Queued already: it runs once for every reason it was queued for.
	if (!__atomic_compare_exchange_n(&entry->next, &none, PERF_PENDING_TAIL, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_SEQ_CST))
		return;
	entry->func = func;
	struct perf_pending_entry *head = __atomic_load_n(&perf_pending_head, __ATOMIC_RELAXED);
	do {
		entry->next = head;
	} while (!__atomic_compare_exchange_n(&perf_pending_head, &head, entry, true, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	perf_pending_kick_decrementer();
}

extern "C" void perf_run_pending_work(void)
{
	struct perf_pending_entry *list = __atomic_exchange_n(&perf_pending_head, PERF_PENDING_TAIL, __ATOMIC_SEQ_CST);
	while (list != PERF_PENDING_TAIL) {
		struct perf_pending_entry *entry = list;
		list = entry->next;
		void (*func)(struct perf_pending_entry *) = entry->func;
		// Free before it runs: the function may queue it again, and an
		// event being freed waits for this store.
		__atomic_store_n(&entry->next, nullptr, __ATOMIC_SEQ_CST);
		func(entry);
	}
}

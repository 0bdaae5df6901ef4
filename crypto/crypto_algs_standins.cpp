// crypto/crypto_algs_standins.cpp: weak stand-ins so the image links while
// neighbours of the built-in algorithms are not on main yet. Any real
// definition overrides these; delete each one when its owner lands.
#ifdef ORVANE_TARGET
#include <orvane/kernel.h>
#include <orvane/random.h>
#include <orvane/workqueue.h>
#include <orvane/bottom_half.h>
#include <orvane/page-flags.h>
#include <orvane/list.h>

extern "C" {
// Entropy pool: until it exists, the system's non-cryptographic generator.
__weak void get_random_bytes(void *buf, int nbytes)
{
	u8 *p = (u8 *)buf;
	while (nbytes > 0) {
		u32 r = random32();
		for (int i = 0; i < 4 && nbytes > 0; i++, nbytes--)
			*p++ = (u8)(r >> (8 * i));
	}
}

// Work queues: without kernel threads, queued work runs on the queueing
// caller, one item after another (never nested, so work that queues more
// work does not recurse).
struct workqueue_struct {
	int unused;
};
static struct workqueue_struct standin_wq;
static LIST_HEAD(standin_work);
static bool standin_running;

__weak struct workqueue_struct *__create_workqueue_key(const char *, int, int, int, struct lock_class_key *,
						       const char *)
{
	return &standin_wq;
}

__weak void destroy_workqueue(struct workqueue_struct *) {}

__weak int queue_work(struct workqueue_struct *, struct work_struct *work)
{
	if (work->data & 1)
		return 0;
	work->data |= 1;
	list_add_tail(&work->entry, &standin_work);
	if (standin_running)
		return 1;
	standin_running = true;
	while (!list_empty(&standin_work)) {
		struct work_struct *w = container_of(standin_work.next, struct work_struct, entry);
		list_del_init(&w->entry);
		w->data &= ~1UL;
		w->func(w);
	}
	standin_running = false;
	return 1;
}

// No softirqs run yet, so there is nothing to hold off.
__weak void local_bh_disable(void) {}
__weak void local_bh_enable(void) {}

// No high memory is set up yet.

}
#endif

// Epoll: an instance watches files through a wake callback registered once
// on each of their wait queues; a wakeup puts the watch on the instance's
// ready list and epoll_wait asks only the files on that list. Instances may
// watch instances, so adding one checks for loops, for too deep nesting
// and for too many wakeup paths into one file.
#include <orvane/eventpoll.h>
#include <orvane/anon_inodes.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fcntl.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/slab.h>
#include <orvane/gfp.h>
#include <orvane/mm.h>
#include <orvane/sysctl.h>
#include <orvane/jiffies.h>
#include <orvane/timer.h>
#include <orvane/uaccess.h>
#include <orvane/printk.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>

// Keeps each instance's watches in a tree keyed by file and descriptor, and lists those that may
// be ready. epoll_insert polls the target once with a hook that plants epoll_wake_callback on its
// wait queues; later wakeups reach make_ready_locked, and epoll_wait_core has epoll_ready_scan
// poll the listed files again and copy out what still holds. Locks nest as epoll_global_mutex,
// then an instance's mtx, then its spinlock: the global mutex covers the links between files and
// watches, mtx the tree and the scans, the spinlock the ready list and the overflow chain.
#define EP_UNACTIVE_PTR ((struct epoll_watch *)-1L)
// Time-outs of this many milliseconds or more do not fit in ticks: no limit.
#define EP_MAX_MSTIMEO 2147482

extern "C" {

int max_user_watches;
namespace {

// Calls that may recurse through other instances: a call with the same
// cookie and context as an active one is a loop.
struct epoll_nest_call {
	struct list_head link;
	void *cookie;
	void *ctx;
};

struct epoll_nest_guard {
	struct list_head calls;
	spinlock_t lock;
};

struct epoll_nest_guard epoll_wake_guard, epoll_readywalk_guard, epoll_loop_guard;

DEFINE_MUTEX(epoll_global_mutex);
// Both lists and path_count are scratch space for one add at a time, kept so by
// epoll_global_mutex, and are emptied or reset before reuse.
LIST_HEAD(epoll_check_list);
LIST_HEAD(epoll_visited_list);
int path_count[EPOLL_MAX_NESTS + 1];
const int path_limits[EPOLL_MAX_NESTS + 1] = {1000, 500, 100, 50, 10};

struct kmem_cache *epi_cache, *pwq_cache;

void nest_guard_init(struct epoll_nest_guard *ncalls)
{
	INIT_LIST_HEAD(&ncalls->calls);
	spin_lock_init(&ncalls->lock);
}

typedef int (*nested_proc)(void *arg, void *cookie, int depth);

// Runs proc, or returns -1 if the cookie is already active for ctx or the nest is too deep. depth
// counts the active calls of the same ctx: the first gets 0, one made inside it 1. With
// EPOLL_MAX_NESTS + 1 active the next is refused, so the depth handed to proc never passes
// EPOLL_MAX_NESTS.
int epoll_nested_call(struct epoll_nest_guard *g, nested_proc proc, void *arg, void *cookie, void *ctx)
{
	unsigned long flags;
	int depth = 0;
	spin_lock_irqsave(&g->lock, flags);
	struct epoll_nest_call *c;
	list_for_each_entry(c, &g->calls, link) {
		if (c->ctx == ctx && (c->cookie == cookie || ++depth > EPOLL_MAX_NESTS)) {
			spin_unlock_irqrestore(&g->lock, flags);
			return -1;
		}
	}
	// Lives on this stack frame, so it must be unlinked before returning; the guard's lock is free
	// while proc runs, which lets proc nest.
	struct epoll_nest_call me = {{nullptr, nullptr}, cookie, ctx};
	list_add(&me.link, &g->calls);
	spin_unlock_irqrestore(&g->lock, flags);
	int ret = proc(arg, cookie, depth);
	spin_lock_irqsave(&g->lock, flags);
	list_del(&me.link);
	spin_unlock_irqrestore(&g->lock, flags);
	return ret;
}

int safe_wake_proc(void *arg, void *, int)
{
	__wake_up((struct waitqueue_head *)arg, TASK_NORMAL, 1, (void *)(unsigned long)POLLIN);
	return 0;
}

// The one processor is the context of every wakeup.
void epoll_safe_wake(struct waitqueue_head *q)
{
	(void)epoll_nested_call(&epoll_wake_guard, safe_wake_proc, q, q, nullptr);
}

bool watch_on_list(const struct list_head *l) { return !list_empty(l); }

struct eventpoll *ep_of_file(const struct file *f) { return (struct eventpoll *)f->private_data; }

void epoll_check_list_clear()
{
	while (!list_empty(&epoll_check_list)) {
		struct file *f = list_first_entry(&epoll_check_list, struct file, f_tfile_llink);
		// Leaves each file's link empty, which epoll_loop_walk reads as not yet collected.
		list_del_init(&f->f_tfile_llink);
	}
}

int watch_cmp(const struct file *f1, int fd1, const struct epoll_watch *w)
{
	if ((unsigned long)f1 != (unsigned long)w->file)
		return (unsigned long)f1 > (unsigned long)w->file ? 1 : -1;
	return fd1 - w->fd;
}

struct epoll_watch *watch_find(struct eventpoll *ep, struct file *file, int fd)
{
	struct rbtree_node *n = ep->rbr.rb_node;
	while (n) {
		struct epoll_watch *w = container_of(n, struct epoll_watch, rbn);
		int c = watch_cmp(file, fd, w);
		if (!c)
			return w;
		n = c > 0 ? n->rb_right : n->rb_left;
	}
	return nullptr;
}

void watch_tree_insert(struct eventpoll *ep, struct epoll_watch *epi)
{
	struct rbtree_node **p = &ep->rbr.rb_node, *parent = nullptr;
	while (*p) {
		parent = *p;
		struct epoll_watch *w = container_of(parent, struct epoll_watch, rbn);
		p = watch_cmp(epi->file, epi->fd, w) > 0 ? &parent->rb_right : &parent->rb_left;
	}
	rb_link_node(&epi->rbn, parent, p);
	rb_insert_color(&epi->rbn, &ep->rbr);
}

// Under ep->lock: the watch goes on the ready list and one waiter wakes;
// true when pollers of the instance must be woken once the lock is gone.
bool make_ready_locked(struct eventpoll *ep, struct epoll_watch *epi)
{
	if (!watch_on_list(&epi->rdllink))
		list_add_tail(&epi->rdllink, &ep->rdllist);
	if (waitqueue_active(&ep->wq))
		waitqueue_wake_locked(&ep->wq, TASK_NORMAL);
	return waitqueue_active(&ep->poll_wait);
}

// Runs from the watched file's wakeup, so it must not sleep and leaves polling the file to a later
// scan. key, when given, holds the poll bits that occurred: a POLLIN wakeup skips a watch that
// asks only for POLLOUT.
int epoll_wake_callback(struct wait_queue_entry *wait, unsigned int, int, void *key)
{
	struct epoll_queue_hook *pwq = container_of(wait, struct epoll_queue_hook, wait);
	struct epoll_watch *epi = pwq->base;
	struct eventpoll *ep = epi->ep;
	bool pwake = false;
	unsigned long flags;
	spin_lock_irqsave(&ep->lock, flags);
	// After an EPOLLONESHOT delivery only private bits remain, which mutes the watch until
	// EPOLL_CTL_MOD sets new ones.
	if (!(epi->event.events & ~EPOLL_PRIVATE_BITS))
		goto out;
	if (key && !((u32)(unsigned long)key & epi->event.events))
		goto out;
	if (ep->ovflist != EP_UNACTIVE_PTR) {
		// A scan runs without the lock: park the watch until it ends.
		if (epi->next == EP_UNACTIVE_PTR) {
			// A next other than EP_UNACTIVE_PTR means already parked; null cannot serve for that,
			// as it marks the end of the chain.
			epi->next = ep->ovflist;
			ep->ovflist = epi;
		}
		goto out;
	}
	pwake = make_ready_locked(ep, epi);
out:
	spin_unlock_irqrestore(&ep->lock, flags);
	// Woken after the unlock because an outer instance's callback may run from here and lead on to
	// further wakeups.
	if (pwake)
		epoll_safe_wake(&ep->poll_wait);
	return 1;
}

struct epoll_insert_hook {
	struct poll_hook pt;
	struct epoll_watch *epi;
};

// Called back through poll_wait for each queue the file's poll names. A failed allocation sets
// nwait to -1, which stops further hooks and makes epoll_insert undo the watch.
void epoll_hook_queue_proc(struct file *, struct waitqueue_head *whead, struct poll_hook *pt)
{
	struct epoll_watch *epi = container_of(pt, struct epoll_insert_hook, pt)->epi;
	struct epoll_queue_hook *pwq = nullptr;
	if (epi->nwait >= 0)
		pwq = (struct epoll_queue_hook *)kmem_cache_alloc(pwq_cache, GFP_KERNEL);
	if (!pwq) {
		epi->nwait = -1;
		return;
	}
	pwq->wait = {0, nullptr, epoll_wake_callback, {nullptr, nullptr}};
	pwq->whead = whead;
	pwq->base = epi;
	add_wait_queue(whead, &pwq->wait);
	list_add_tail(&pwq->llink, &epi->pwqlist);
	epi->nwait++;
}

// Without ep->lock: wake callbacks take it under the queues' locks.
void watch_unhook(struct epoll_watch *epi)
{
	while (!list_empty(&epi->pwqlist)) {
		struct epoll_queue_hook *pwq = list_first_entry(&epi->pwqlist, struct epoll_queue_hook, llink);
		list_del(&pwq->llink);
		remove_wait_queue(pwq->whead, &pwq->wait);
		kmem_cache_free(pwq_cache, pwq);
	}
	epi->nwait = 0;
}

void watch_off_ready_list(struct eventpoll *ep, struct epoll_watch *epi)
{
	unsigned long flags;
	spin_lock_irqsave(&ep->lock, flags);
	if (watch_on_list(&epi->rdllink))
		list_del_init(&epi->rdllink);
	spin_unlock_irqrestore(&ep->lock, flags);
}

void watch_unlink_file(struct epoll_watch *epi)
{
	struct file *file = epi->file;
	spin_lock(&file->f_lock);
	if (watch_on_list(&epi->fllink))
		list_del_init(&epi->fllink);
	spin_unlock(&file->f_lock);
}

// Needs mtx held, or an instance nobody else can reach. Unhooking comes first: a callback still
// planted could put the watch back on the ready list after it was taken off, and the list would
// then point to freed memory.
void epoll_watch_remove(struct eventpoll *ep, struct epoll_watch *epi)
{
	watch_unhook(epi);
	watch_unlink_file(epi);
	rb_erase(&epi->rbn, &ep->rbr);
	watch_off_ready_list(ep, epi);
	kmem_cache_free(epi_cache, epi);
	atomic_dec(&ep->user->epoll_watches);
}

typedef int (*scan_proc)(struct eventpoll *ep, struct list_head *txlist, void *priv);

// Lets proc poll files and copy to user memory, which may sleep, without the spinlock. The ready
// list moves to a private one, callbacks park on ovflist meanwhile, and mtx keeps watches from
// being freed until the end.
int epoll_ready_scan(struct eventpoll *ep, scan_proc proc, void *priv)
{
	LIST_HEAD(txlist);
	unsigned long flags;
	mutex_lock(&ep->mtx);
	spin_lock_irqsave(&ep->lock, flags);
	list_splice_init(&ep->rdllist, &txlist);
	// Null means an active, empty chain, whereas EP_UNACTIVE_PTR means no scan is running.
	ep->ovflist = nullptr;
	spin_unlock_irqrestore(&ep->lock, flags);

	int ret = proc(ep, &txlist, priv);

	spin_lock_irqsave(&ep->lock, flags);
	for (struct epoll_watch *epi = ep->ovflist; epi;) {
		struct epoll_watch *next = epi->next;
		epi->next = EP_UNACTIVE_PTR;
		// A watch parked during the scan may still sit on txlist or have been requeued by proc;
		// adding it twice would corrupt the list.
		if (!watch_on_list(&epi->rdllink))
			list_add_tail(&epi->rdllink, &ep->rdllist);
		epi = next;
	}
	ep->ovflist = EP_UNACTIVE_PTR;
	// What proc left over goes to the front, ahead of requeued and newly woken watches.
	list_splice(&txlist, &ep->rdllist);
	bool pwake = false;
	if (!list_empty(&ep->rdllist)) {
		if (waitqueue_active(&ep->wq))
			waitqueue_wake_locked(&ep->wq, TASK_NORMAL);
		pwake = waitqueue_active(&ep->poll_wait);
	}
	spin_unlock_irqrestore(&ep->lock, flags);
	mutex_unlock(&ep->mtx);
	if (pwake)
		epoll_safe_wake(&ep->poll_wait);
	return ret;
}

u32 file_events_now(struct file *file) { return file->f_op->poll(file, nullptr); }

struct transfer_target {
	struct epoll_event __user *events;
	int maxevents;
};

int epoll_transfer_proc(struct eventpoll *ep, struct list_head *head, void *priv)
{
	auto *t = (struct transfer_target *)priv;
	int count = 0;
	while (!list_empty(head) && count < t->maxevents) {
		struct epoll_watch *epi = list_first_entry(head, struct epoll_watch, rdllink);
		// Off the list before the poll, so a watch whose events have gone is simply dropped; a
		// later wakeup lists it again.
		list_del_init(&epi->rdllink);
		u32 revents = file_events_now(epi->file) & epi->event.events;
		if (!revents)
			continue;
		struct epoll_event __user *out = &t->events[count];
		if (copy_to_user(&out->events, &revents, sizeof(revents)) ||
		    copy_to_user(&out->data, &epi->event.data, sizeof(epi->event.data))) {
			// Put back at the front so the event is not lost; the error shows only if nothing was
			// delivered before it.
			list_add(&epi->rdllink, head);
			return count ? count : -EFAULT;
		}
		count++;
		if (epi->event.events & EPOLLONESHOT)
			epi->event.events &= EPOLL_PRIVATE_BITS;
		else if (!(epi->event.events & EPOLLET))
			// Asked again by the next wait: every other writer of the
			// ready list waits for mtx or goes to the overflow chain.
			list_add_tail(&epi->rdllink, &ep->rdllist);
	}
	return count;
}

int epoll_ready_check_proc(struct eventpoll *, struct list_head *head, void *)
{
	struct epoll_watch *epi, *tmp;
	list_for_each_entry_safe(epi, tmp, head, rdllink) {
		if (file_events_now(epi->file) & epi->event.events)
			return POLLIN | POLLRDNORM;
		list_del_init(&epi->rdllink);
	}
	return 0;
}

int ready_walk_proc(void *arg, void *, int) { return epoll_ready_scan((struct eventpoll *)arg, epoll_ready_check_proc, nullptr); }

// Lets an instance be polled or watched itself. The walk may poll watched instances and come back
// here, so it goes through the guard; a refused walk counts as nothing ready.
unsigned int epoll_file_poll(struct file *file, struct poll_hook *wait)
{
	struct eventpoll *ep = ep_of_file(file);
	poll_wait(file, &ep->poll_wait, wait);
	int mask = epoll_nested_call(&epoll_readywalk_guard, ready_walk_proc, ep, ep, current);
	return mask == -1 ? 0 : (unsigned int)mask;
}

// Clears an instance with no users left, or one that never got a file. The global mutex keeps out
// epoll_file_release_watches, which reaches the same watches from the file's side. All hooks go in
// a first pass, so no callback can touch the instance while its watches are freed.
void epoll_instance_free(struct eventpoll *ep)
{
	if (waitqueue_active(&ep->poll_wait))
		epoll_safe_wake(&ep->poll_wait);
	mutex_lock(&epoll_global_mutex);
	for (struct rbtree_node *n = rb_first(&ep->rbr); n; n = rb_next(n))
		watch_unhook(container_of(n, struct epoll_watch, rbn));
	while (struct rbtree_node *n = rb_first(&ep->rbr))
		epoll_watch_remove(ep, container_of(n, struct epoll_watch, rbn));
	mutex_unlock(&epoll_global_mutex);
	mutex_destroy(&ep->mtx);
	user_struct_put(ep->user);
	kfree(ep);
}

int epoll_file_release(struct inode *, struct file *file)
{
	if (file->private_data)
		epoll_instance_free(ep_of_file(file));
	return 0;
}

constinit const struct file_operations eventpoll_fops = {
	.poll = epoll_file_poll,
	.release = epoll_file_release,
};

// Walks what an instance watches, entering watched instances through the
// loop guard; collects the plain files reached for the path check.
int epoll_loop_walk(void *arg, void *, int)
{
	auto *file = (struct file *)arg;
	struct eventpoll *ep = ep_of_file(file);
	int err = 0;
	mutex_lock(&ep->mtx);
	// Marks the instance so that one reachable by several routes is walked once; epoll_loop_check
	// clears the marks.
	ep->visited = 1;
	list_add(&ep->visited_list_link, &epoll_visited_list);
	for (struct rbtree_node *n = rb_first(&ep->rbr); n; n = rb_next(n)) {
		struct epoll_watch *epi = container_of(n, struct epoll_watch, rbn);
		if (is_file_epoll(epi->file)) {
			struct eventpoll *next = ep_of_file(epi->file);
			if (next->visited)
				continue;
			err = epoll_nested_call(&epoll_loop_guard, epoll_loop_walk, epi->file, next, current);
			if (err)
				break;
		} else if (list_empty(&epi->file->f_tfile_llink)) {
			list_add(&epi->file->f_tfile_llink, &epoll_check_list);
		}
	}
	mutex_unlock(&ep->mtx);
	return err;
}

// Files the adding instance as the active cookie while walking the target. If A watches B and A is
// now added to B, the walk of A meets B, finds B's cookie active and returns -1.
int epoll_loop_check(struct eventpoll *ep, struct file *target)
{
	int ret = epoll_nested_call(&epoll_loop_guard, epoll_loop_walk, target, ep, current);
	while (!list_empty(&epoll_visited_list)) {
		struct eventpoll *v = list_first_entry(&epoll_visited_list, struct eventpoll, visited_list_link);
		v->visited = 0;
		list_del(&v->visited_list_link);
	}
	return ret;
}

// Depth 0, a file watched directly by an outermost instance, is not counted. At depth 1, with one
// instance in between, the 501st path returns -1.
int path_count_inc(int depth)
{
	if (!depth)
		return 0;
	return ++path_count[depth] > path_limits[depth] ? -1 : 0;
}

// Climbs from a file to the instances watching it, and from those to their watchers, until one
// that nobody watches; each arrival there is one wakeup path, counted by its depth.
int reverse_path_check_proc(void *arg, void *, int depth)
{
	auto *file = (struct file *)arg;
	int err = 0;
	struct epoll_watch *epi;
	list_for_each_entry(epi, &file->f_ep_links, fllink) {
		struct file *up = epi->ep->file;
		if (!is_file_epoll(up)) {
			printk(KERN_ERR "reverse_path_check_proc: file is not an ep!\n");
			continue;
		}
		if (list_empty(&up->f_ep_links))
			err = path_count_inc(depth);
		else
			err = epoll_nested_call(&epoll_loop_guard, reverse_path_check_proc, up, up, current);
		if (err)
			break;
	}
	return err;
}

int reverse_path_check()
{
	struct file *f;
	list_for_each_entry(f, &epoll_check_list, f_tfile_llink) {
		for (int &c : path_count)
			c = 0;
		if (epoll_nested_call(&epoll_loop_guard, reverse_path_check_proc, f, f, current))
			return -1;
	}
	return 0;
}

// Called with epoll_global_mutex and ep->mtx held. The user's counter rises only on success, so
// the failure labels leave it alone and undo just the steps already taken.
int epoll_insert(struct eventpoll *ep, const struct epoll_event *event, struct file *tfile, int fd)
{
	if ((s32)atomic_read(&ep->user->epoll_watches) >= max_user_watches)
		return -ENOSPC;
	auto *epi = (struct epoll_watch *)kmem_cache_alloc(epi_cache, GFP_KERNEL);
	if (!epi)
		return -ENOMEM;
	INIT_LIST_HEAD(&epi->rdllink);
	INIT_LIST_HEAD(&epi->fllink);
	INIT_LIST_HEAD(&epi->pwqlist);
	epi->ep = ep;
	epi->file = tfile;
	epi->fd = fd;
	epi->event = *event;
	epi->nwait = 0;
	epi->next = EP_UNACTIVE_PTR;

	struct epoll_insert_hook hook = {{epoll_hook_queue_proc, ~0u}, epi};
	// One poll both plants the hooks and tells the present state, so an event before the hooks
	// shows in revents and one after them runs the callback.
	u32 revents = tfile->f_op->poll(tfile, &hook.pt);
	int err = -ENOMEM;
	if (epi->nwait < 0)
		goto unhook;
	spin_lock(&tfile->f_lock);
	list_add_tail(&epi->fllink, &tfile->f_ep_links);
	spin_unlock(&tfile->f_lock);
	watch_tree_insert(ep, epi);
	err = -EINVAL;
	// Checked only now because the climb follows f_ep_links and must count the paths through the
	// new link.
	if (reverse_path_check())
		goto unlink;
	{
		bool pwake = false;
		unsigned long flags;
		spin_lock_irqsave(&ep->lock, flags);
		// The callback may have listed the watch already, since its hooks have been live from the
		// poll on.
		if ((revents & event->events) && !watch_on_list(&epi->rdllink))
			pwake = make_ready_locked(ep, epi);
		spin_unlock_irqrestore(&ep->lock, flags);
		atomic_inc(&ep->user->epoll_watches);
		if (pwake)
			epoll_safe_wake(&ep->poll_wait);
	}
	return 0;
unlink:
	watch_unlink_file(epi);
	rb_erase(&epi->rbn, &ep->rbr);
unhook:
	watch_unhook(epi);
	watch_off_ready_list(ep, epi);
	kmem_cache_free(epi_cache, epi);
	return err;
}

// The new mask is stored before the poll, so an event too late for the poll is judged by the
// callback against the new mask.
int epoll_modify(struct eventpoll *ep, struct epoll_watch *epi, const struct epoll_event *event)
{
	epi->event.events = event->events;
	epi->event.data = event->data;
	u32 revents = file_events_now(epi->file);
	if (!(revents & event->events))
		return 0;
	bool pwake = false;
	unsigned long flags;
	spin_lock_irqsave(&ep->lock, flags);
	if (!watch_on_list(&epi->rdllink))
		pwake = make_ready_locked(ep, epi);
	spin_unlock_irqrestore(&ep->lock, flags);
	if (pwake)
		epoll_safe_wake(&ep->poll_wait);
	return 0;
}

// Waits until a watch is ready, time runs out or a signal arrives, then
// hands the ready events over; a wait that found only stale readiness
// goes on waiting.
int epoll_wait_core(struct eventpoll *ep, struct epoll_event __user *events, int maxevents, int timeout)
{
	long ticks = MAX_SCHEDULE_TIMEOUT;
	// Rounds up so a short wait is not turned into none: with HZ at 100, 25 ms gives (2500 + 999)
	// / 1000 = 3 ticks. Zero stays zero, and negative or huge time-outs keep the unlimited value.
	if (timeout >= 0 && timeout < EP_MAX_MSTIMEO)
		ticks = (long)(((s64)timeout * HZ + 999) / 1000);
	struct transfer_target target = {events, maxevents};
	for (;;) {
		int res = 0;
		unsigned long flags;
		spin_lock_irqsave(&ep->lock, flags);
		if (list_empty(&ep->rdllist)) {
			struct task_struct *me = current;
			DECLARE_WAITQUEUE(wait, me);
			wait.entry_flags |= WQ_FLAG_EXCLUSIVE;
			list_add(&wait.link, &ep->wq.waiter_list);
			for (;;) {
				// Set before the tests: a wakeup between them and schedule_timeout then makes the
				// task runnable again and is not missed.
				set_current_state(TASK_INTERRUPTIBLE);
				if (!list_empty(&ep->rdllist) || !ticks)
					break;
				if (signal_pending(me)) {
					res = -EINTR;
					break;
				}
				spin_unlock_irqrestore(&ep->lock, flags);
				ticks = schedule_timeout(ticks);
				spin_lock_irqsave(&ep->lock, flags);
			}
			list_del(&wait.link);
			set_current_state(TASK_RUNNING);
		}
		// A running scan counts as available, as it may put watches back; epoll_ready_scan below
		// waits for it on mtx.
		bool avail = !list_empty(&ep->rdllist) || ep->ovflist != EP_UNACTIVE_PTR;
		spin_unlock_irqrestore(&ep->lock, flags);
		if (res || !avail)
			return res;
		res = epoll_ready_scan(ep, epoll_transfer_proc, &target);
		if (res || !ticks)
			return res;
	}
}

// A loop or too deep a nest through the target gives -ELOOP; the plain
// files the new watch can wake are checked for too many wakeup paths.
int epoll_ctl_add(struct eventpoll *ep, struct file *tfile, int fd, struct epoll_event *epds)
	REQUIRES(epoll_global_mutex)
{
	if (is_file_epoll(tfile)) {
		// Comes before epoll_insert polls the target, and before ep->mtx is taken, as the walk
		// takes the mtx of each instance it enters.
		if (epoll_loop_check(ep, tfile)) {
			epoll_check_list_clear();
			return -ELOOP;
		}
	} else {
		list_add(&tfile->f_tfile_llink, &epoll_check_list);
	}
	mutex_guard m(&ep->mtx);
	int err = -EEXIST;
	if (!watch_find(ep, tfile, fd)) {
		// Errors and hang-ups are reported whether or not the caller asked for them.
		epds->events |= POLLERR | POLLHUP;
		err = epoll_insert(ep, epds, tfile, fd);
	}
	epoll_check_list_clear();
	return err;
}

} // namespace

bool is_file_epoll(const struct file *file) { return file->f_op == &eventpoll_fops; }

// Watches hold no reference to their file, so they must all go before it is freed. The global
// mutex keeps each instance alive here: epoll_instance_free needs it before it can drop the
// watches.
void epoll_file_release_watches(struct file *file)
{
	mutex_lock(&epoll_global_mutex);
	while (!list_empty(&file->f_ep_links)) {
		struct epoll_watch *epi = list_first_entry(&file->f_ep_links, struct epoll_watch, fllink);
		struct eventpoll *ep = epi->ep;
		list_del_init(&epi->fllink);
		mutex_lock(&ep->mtx);
		epoll_watch_remove(ep, epi);
		mutex_unlock(&ep->mtx);
	}
	mutex_unlock(&epoll_global_mutex);
}

long sys_epoll_create1(int flags)
{
	if (flags & ~EPOLL_CLOEXEC)
		return -EINVAL;
	struct user_struct *user = get_current_user();
	auto *ep = (struct eventpoll *)kzalloc(sizeof(struct eventpoll), GFP_KERNEL);
	if (!ep) {
		user_struct_put(user);
		return -ENOMEM;
	}
	spin_lock_init(&ep->lock);
	mutex_init(&ep->mtx, "&ep->mtx");
	init_waitqueue_head(&ep->wq);
	init_waitqueue_head(&ep->poll_wait);
	INIT_LIST_HEAD(&ep->rdllist);
	INIT_LIST_HEAD(&ep->visited_list_link);
	ep->rbr.rb_node = nullptr;
	ep->ovflist = EP_UNACTIVE_PTR;
	ep->user = user;

	int fd = alloc_fd(0, (u32)flags & O_CLOEXEC);
	if (fd < 0) {
		epoll_instance_free(ep);
		return fd;
	}
	struct file *file = anon_inode_getfile("[eventpoll]", &eventpoll_fops, ep, flags & O_CLOEXEC);
	if (IS_ERR(file)) {
		put_unused_fd((u32)fd);
		epoll_instance_free(ep);
		return PTR_ERR(file);
	}
	ep->file = file;
	fd_install((u32)fd, file);
	return fd;
}

long sys_epoll_create(int size)
{
	if (size <= 0)
		return -EINVAL;
	return sys_epoll_create1(0);
}

long sys_epoll_ctl(int epfd, int op, int fd, struct epoll_event __user *event)
{
	struct epoll_event epds;
	// EPOLL_CTL_DEL never reads event, so it may be null there.
	if (op != EPOLL_CTL_DEL && copy_from_user(&epds, event, sizeof(epds)))
		return -EFAULT;
	struct file *file = fget((u32)epfd);
	if (!file)
		return -EBADF;
	struct file *tfile = fget((u32)fd);
	int err = -EBADF;
	if (!tfile)
		goto put_file;
	err = -EPERM;
	if (!tfile->f_op || !tfile->f_op->poll)
		goto put_both;
	err = -EINVAL;
	if (file == tfile || !is_file_epoll(file))
		goto put_both;
	{
		struct eventpoll *ep = ep_of_file(file);
		switch (op) {
		case EPOLL_CTL_ADD: {
			mutex_guard g(&epoll_global_mutex);
			err = epoll_ctl_add(ep, tfile, fd, &epds);
			break;
		}
		case EPOLL_CTL_DEL: {
			mutex_guard g(&epoll_global_mutex);
			mutex_guard m(&ep->mtx);
			struct epoll_watch *epi = watch_find(ep, tfile, fd);
			err = -ENOENT;
			if (epi) {
				epoll_watch_remove(ep, epi);
				err = 0;
			}
			break;
		}
		case EPOLL_CTL_MOD: {
			// mtx is enough here, since neither the tree nor the file's links change.
			mutex_guard m(&ep->mtx);
			struct epoll_watch *epi = watch_find(ep, tfile, fd);
			err = -ENOENT;
			if (epi) {
				epds.events |= POLLERR | POLLHUP;
				err = epoll_modify(ep, epi, &epds);
			}
			break;
		}
		default:
			err = -EINVAL;
		}
	}
// The guards have ended with the block above; the last fput of an instance takes
// epoll_global_mutex in epoll_instance_free and would deadlock under them.
put_both:
	fput(tfile);
put_file:
	fput(file);
	return err;
}

long sys_epoll_wait(int epfd, struct epoll_event __user *events, int maxevents, int timeout)
{
	if (maxevents <= 0 || maxevents > EPOLL_MAX_EVENTS)
		return -EINVAL;
	if (!access_ok(events, (unsigned long)maxevents * sizeof(struct epoll_event)))
		return -EFAULT;
	struct file *file = fget((u32)epfd);
	if (!file)
		return -EBADF;
	int err = -EINVAL;
	if (is_file_epoll(file))
		err = epoll_wait_core(ep_of_file(file), events, maxevents, timeout);
	fput(file);
	return err;
}

long sys_epoll_pwait(int epfd, struct epoll_event __user *events, int maxevents, int timeout,
			 const struct sigset_words __user *sigmask, u32 sigsetsize)
{
	struct sigset_words old;
	if (sigmask) {
		int err = sigmask_swap_in(sigmask, sigsetsize, &old);
		if (err)
			return err;
	}
	long ret = sys_epoll_wait(epfd, events, maxevents, timeout);
	if (sigmask)
		sigmask_swap_out(&old, ret == -EINTR);
	return ret;
}

// A set epi_cache marks the work as done, so a second call changes nothing. With 262144 pages of
// 4096 bytes, 262144 / 25 = 10485 pages, or 42946560 bytes, allow 397653 watches per user.
int epoll_boot_setup(unsigned long lowmem_pages)
{
	if (epi_cache)
		return 0;
	// Four per cent of low memory, each watch charged 108 bytes.
	max_user_watches = (int)((lowmem_pages / 25 * PAGE_SIZE) / 108);
	nest_guard_init(&epoll_wake_guard);
	nest_guard_init(&epoll_readywalk_guard);
	nest_guard_init(&epoll_loop_guard);
	epi_cache = kmem_cache_create("eventpoll_epi", sizeof(struct epoll_watch), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
				      nullptr);
	pwq_cache = kmem_cache_create("eventpoll_pwq", sizeof(struct epoll_queue_hook), 0, SLAB_PANIC, nullptr);
	return 0;
}

}

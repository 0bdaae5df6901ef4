// select, pselect6, poll and ppoll, and the wait set through which a poll
// operation queues the caller on the wait queues of its file. A call asks
// every descriptor once with registration, then sleeps until a queue wakes
// it, its time runs out or a signal arrives, and asks again without it.
#include <orvane/poll.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/signal.h>
#include <orvane/hrtimer.h>
#include <orvane/timekeeping.h>
#include <orvane/slab.h>
#include <orvane/mm.h>
#include <orvane/gfp.h>
#include <orvane/uaccess.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/kernel.h>
#include <orvane/atomic.h>
#include <orvane/rcupdate.h>

extern "C" {

namespace {

// Turns a relative time-out into an absolute monotonic end time, copies descriptor sets or a
// pollfd array in, and loops over file_poll_mask until something is ready. The poll_waitset on the
// loop's stack ties this together: a poll operation sees only the embedded hook, from which
// poll_queue recovers the set and adds an entry, and poll_wake follows that entry back to mark the
// set triggered and wake the task. poll_initwait must precede the first pass and poll_freewait
// must follow the last, since entries hold file references and sit on other objects' queues.
// pselect6 and ppoll wrap the same cores in a temporary signal mask.
struct poll_waitset *waitset_of(struct poll_hook *p) { return container_of(p, struct poll_waitset, hook); }

int poll_wake(struct wait_queue_entry *wait, unsigned int mode, int sync, void *key)
{
	struct poll_waitset_entry *entry = container_of(wait, struct poll_waitset_entry, wait);
	// A key carries the events that occurred, so a wake-up for other events returns 0 and leaves
	// the task asleep. Without a key the wake-up counts for every interest.
	if (key && !((u32)(unsigned long)key & entry->interest))
		return 0;
	struct poll_waitset *pwq = entry->owner;
	// Whatever the waker stored before this call becomes visible before the flag, so a task that
	// sees triggered set also finds the new readiness on its next pass.
	smp_wmb();
	pwq->triggered = 1;
	// Woken as if the polling task itself sat on the queue.
	struct wait_queue_entry dummy = {0, pwq->task, default_wake_function, {nullptr, nullptr}};
	return default_wake_function(&dummy, mode, sync, key);
}

// Inline entries go first, then entries from pages linked newest first. Entries must not move once
// handed out, because wait queues link to them. A failed allocation is remembered in error, which
// the wait loops read after the pass.
struct poll_waitset_entry *poll_get_entry(struct poll_waitset *pwq)
{
	if (pwq->inline_index < POLL_INLINE_ENTRIES)
		return &pwq->inline_entries[pwq->inline_index++];
	struct poll_waitset_page *page = pwq->pages;
	// The page has room only if a whole entry starting at free_entry still ends within it.
	if (!page || (char *)(page->free_entry + 1) > (char *)page + PAGE_SIZE) {
		auto *fresh = (struct poll_waitset_page *)__get_free_page(GFP_KERNEL);
		if (!fresh) {
			pwq->error = -ENOMEM;
			return nullptr;
		}
		fresh->next = page;
		fresh->free_entry = fresh->entries;
		pwq->pages = fresh;
		page = fresh;
	}
	return page->free_entry++;
}

void poll_queue(struct file *filp, struct waitqueue_head *head, struct poll_hook *p, bool exclusive)
{
	struct poll_waitset *pwq = waitset_of(p);
	struct poll_waitset_entry *entry = poll_get_entry(pwq);
	if (!entry)
		return;
	// The entry takes its own reference, since the wait loops may drop theirs right after asking
	// while the entry stays queued.
	entry->file = get_file(filp);
	entry->head = head;
	entry->interest = p->interest;
	entry->owner = pwq;
	entry->wait.entry_flags = 0;
	entry->wait.task = pwq->task;
	entry->wait.wake_fn = poll_wake;
	// Queueing comes last: poll_wake may run as soon as the entry is on the list, and it reads
	// interest and owner.
	if (exclusive)
		add_wait_queue_exclusive(head, &entry->wait);
	else
		add_wait_queue(head, &entry->wait);
}

void poll_queue_shared(struct file *filp, struct waitqueue_head *head, struct poll_hook *p)
{
	poll_queue(filp, head, p, false);
}

void poll_queue_exclusive(struct file *filp, struct waitqueue_head *head, struct poll_hook *p)
{
	poll_queue(filp, head, p, true);
}

void poll_free_entry(struct poll_waitset_entry *entry)
{
	// Leave the queue before dropping the file, as the last reference may take the queue head with
	// it.
	remove_wait_queue(entry->head, &entry->wait);
	fput(entry->file);
}

// The mask of one open file, asking with interest when there is a hook.
u32 file_poll_mask(struct file *file, struct poll_hook *hook, u32 interest)
{
	// Such a file gets a fixed answer and queues nothing, so it cannot wake the caller later.
	if (!file->f_op || !file->f_op->poll)
		return DEFAULT_POLLMASK;
	if (hook)
		hook->interest = interest;
	return file->f_op->poll(file, hook);
}

ktime_t end_to_ktime(const struct timespec *end) { return ktime_set(end->tv_sec, end->tv_nsec); }

// A null end is not zero: null means wait without limit, zero means do not wait.
bool end_is_zero(const struct timespec *end) { return end && !end->tv_sec && !end->tv_nsec; }

void monotonic_now(struct timespec *ts) { ktime_get_ts(ts); }

} // namespace

void poll_initwait(struct poll_waitset *pwq)
{
	pwq->hook.queue = poll_queue_shared;
	pwq->hook.interest = ~0u;
	pwq->pages = nullptr;
	pwq->task = current;
	pwq->triggered = 0;
	pwq->error = 0;
	pwq->inline_index = 0;
}

// Called from a poll operation, this changes how later registrations through the same hook are
// queued. A null hook, as passed when no registration is wanted, is ignored.
void poll_wait_set_exclusive(struct poll_hook *p)
{
	if (!p)
		return;
	p->queue = poll_queue_exclusive;
	p->interest = ~0u;
}

// Returns 0 when the time ran out and -EINTR when woken, or when a wake-up had already arrived
// during the pass and no sleep was needed.
int poll_schedule_timeout(struct poll_waitset *pwq, int state, ktime_t *expires, unsigned long slack)
{
	int rc = -EINTR;
	// The state is set before triggered is tested. A wake-up falling between the test and the
	// sleep then makes the task runnable again instead of being lost.
	set_current_state(state);
	if (!pwq->triggered)
		rc = schedule_hrtimeout_range(expires, slack, HRTIMER_MODE_ABS);
	set_current_state(TASK_RUNNING);
	// Pairs with the barrier of the wake callback: a wake-up after this
	// point is seen by the next pass or the next sleep.
	__atomic_store_n(&pwq->triggered, 0, __ATOMIC_SEQ_CST);
	smp_mb();
	return rc;
}

void poll_freewait(struct poll_waitset *pwq)
{
	for (int i = 0; i < pwq->inline_index; i++)
		poll_free_entry(&pwq->inline_entries[i]);
	struct poll_waitset_page *page = pwq->pages;
	while (page) {
		// free_entry is one past the last entry used, so walking down from it visits exactly the
		// queued ones.
		struct poll_waitset_entry *entry = page->free_entry;
		while (entry > page->entries)
			poll_free_entry(--entry);
		struct poll_waitset_page *older = page->next;
		free_page((unsigned long)page);
		page = older;
	}
	pwq->pages = nullptr;
	pwq->inline_index = 0;
}

// Stores the end time as now plus the interval. Zero stays zero instead of becoming the current
// time, because end_is_zero recognises a non-blocking call by it.
int select_timeout_from_relative(struct timespec *to, long sec, long nsec)
{
	// The unsigned comparison rejects negative nanoseconds along with those of a full second or
	// more.
	if (sec < 0 || (unsigned long)nsec > 999999999ul)
		return -EINVAL;
	if (!sec && !nsec) {
		to->tv_sec = 0;
		to->tv_nsec = 0;
		return 0;
	}
	struct timespec now;
	monotonic_now(&now);
	struct timespec rel = {(s32)sec, (s32)nsec};
	*to = timespec_sum_clamped(now, rel);
	return 0;
}

// Says how late the timer may fire, so that wake-ups can be grouped. Real-time tasks get none;
// others get a fraction of the time left, but at least their own timer slack.
unsigned long select_timer_slack(const struct timespec *end)
{
	struct task_struct *t = current;
	if (rt_task(t))
		return 0;
	struct timespec now;
	monotonic_now(&now);
	s64 left = timespec_to_ns(end) - timespec_to_ns(&now);
	unsigned long slack = 0;
	if (left > 0) {
		// A thousandth of the wait, or a two-hundredth for a positive nice value, capped at 100
		// ms. With 10 s left that is 10 ms at nice 0 and 50 ms at nice 5.
		int divisor = PRIO_TO_NICE(t->static_nice_prio) > 0 ? 200 : 1000;
		s64 sec = left / NSEC_PER_SEC;
		s64 nsec = left % NSEC_PER_SEC;
		// Past 100 s (or 20 s) the cap is certain to apply, so the product below is not needed.
		if (sec > (divisor == 1000 ? 100 : 20)) {
			slack = 100000000ul;
		} else {
			s64 s = nsec / divisor + sec * (NSEC_PER_SEC / divisor);
			slack = s > 100000000 ? 100000000ul : (unsigned long)s;
		}
	}
	if (slack < t->inherited.timer_slack_ns)
		slack = t->inherited.timer_slack_ns;
	return slack;
}

// Writes the unused time back to the caller and passes ret through. When p is null, end may never
// have been set, so that test has to come first.
int select_copy_time_left(struct timespec *end, void __user *p, bool as_timeval, int ret)
{
	if (!p)
		return ret;
	bool written = false;
	if (!(current->inherited.personality_word & STICKY_TIMEOUTS)) {
		if (end_is_zero(end))
			return ret;
		struct timespec now;
		monotonic_now(&now);
		s64 left = timespec_to_ns(end) - timespec_to_ns(&now);
		if (left < 0)
			left = 0;
		if (as_timeval) {
			struct timeval tv = {(s32)(left / NSEC_PER_SEC), (s32)(left % NSEC_PER_SEC / 1000)};
			written = !copy_to_user(p, &tv, sizeof(tv));
		} else {
			struct timespec ts = {(s32)(left / NSEC_PER_SEC), (s32)(left % NSEC_PER_SEC)};
			written = !copy_to_user(p, &ts, sizeof(ts));
		}
		if (written)
			return ret;
	}
	// The caller cannot be restarted with a time-out that was not updated.
	return ret == -ERESTARTNOHAND ? -EINTR : ret;
}

namespace {

// The time side of one select or poll call: a zero end time is one pass
// without registration, a null one no timer.
struct poll_deadline {
	struct timespec *end;
	bool timed_out;
	unsigned long slack;
	// Holds the converted end time that to points at.
	ktime_t expire;
	// Null until the first sleep of a call with an end time, and null throughout for an unlimited
	// wait.
	ktime_t *to;
};

// Returns the hook for the first pass, or null for a zero end time. Marking such a call timed out
// beforehand makes its loop stop after one pass.
struct poll_hook *poll_deadline_start(struct poll_deadline *dl, struct poll_waitset *table, struct timespec *end)
{
	poll_initwait(table);
	*dl = {end, false, 0, {0, 0}, nullptr};
	if (end_is_zero(end)) {
		dl->timed_out = true;
		return nullptr;
	}
	if (end)
		dl->slack = select_timer_slack(end);
	return &table->hook;
}

void poll_deadline_sleep(struct poll_deadline *dl, struct poll_waitset *table)
{
	if (dl->end && !dl->to) {
		dl->expire = end_to_ktime(dl->end);
		dl->to = &dl->expire;
	}
	// Expiry only sets the flag. The loop still makes one more pass, so an event arriving just as
	// the time ran out is reported.
	if (!poll_schedule_timeout(table, TASK_INTERRUPTIBLE, dl->to, dl->slack))
		dl->timed_out = true;
}

struct select_bits {
	u32 *in, *out, *ex, *res_in, *res_out, *res_ex;
};

// The highest named descriptor plus one, or -EBADF for a bit naming a
// descriptor that is not open.
int select_max_fd(const struct select_bits *b, u32 n)
{
	struct files_struct *files = current->files;
	rcu_read_lock();
	struct fd_table *table = rcu_dereference(files->table);
	const u32 *open = table->open_bits;
	u32 words = (n + 31) / 32;
	int max = -1;
	for (u32 w = words; w-- > 0;) {
		u32 set = b->in[w] | b->out[w] | b->ex[w];
		// Bits at or above n in the last word are ignored. For n = 40 there are two words, and
		// word 1 keeps its low 8 bits, descriptors 32 to 39.
		if (w == words - 1 && n % 32)
			set &= (1u << (n % 32)) - 1;
		if (!set)
			continue;
		if (set & ~open[w]) {
			rcu_read_unlock();
			return -EBADF;
		}
		// Words are visited from the top, so the first non-empty one holds the highest descriptor.
		// Bit 5 of word 1 gives 32 + 31 - 26 = 37. The lower words are still checked for closed
		// descriptors.
		if (max < 0)
			max = (int)(w * 32 + 31 - __builtin_clz(set));
	}
	rcu_read_unlock();
	return max + 1;
}

// Returns the number of result bits set, so a descriptor ready in two sets counts twice; 0 for a
// time-out or signal, or the registration error. The result maps must arrive zeroed, since only
// non-zero words are stored.
int select_wait_loop(u32 n, struct select_bits *b, struct timespec *end)
{
	struct poll_waitset table;
	struct poll_deadline dl;
	struct poll_hook *wait = poll_deadline_start(&dl, &table, end);
	bool &timed_out = dl.timed_out;
	int retval = 0;
	for (;;) {
		retval = 0;
		for (u32 i = 0, w = 0; i < n; w++) {
			u32 in = b->in[w], out = b->out[w], ex = b->ex[w];
			u32 all = in | out | ex;
			if (!all) {
				// Nothing is named in this word, so all its 32 descriptors are skipped at once.
				i += 32;
				continue;
			}
			u32 res_in = 0, res_out = 0, res_ex = 0;
			for (u32 bit = 1; bit && i < n; bit <<= 1, i++) {
				if (!(bit & all))
					continue;
				int needs_put = 0;
				struct file *file = fget_noref(i, &needs_put);
				// The descriptor was closed after select_max_fd checked it; it is passed over, not
				// reported.
				if (!file)
					continue;
				// Exceptional conditions are always of interest; read and write events are added
				// only for the sets naming this descriptor.
				u32 interest = POLLEX_SET;
				if (in & bit)
					interest |= POLLIN_SET;
				if (out & bit)
					interest |= POLLOUT_SET;
				u32 mask = file_poll_mask(file, wait, interest);
				if (needs_put)
					fput(file);
				if ((mask & POLLIN_SET) && (in & bit)) {
					res_in |= bit;
					retval++;
					// With one hit the call will not sleep, so the remaining files are asked
					// without registration.
					wait = nullptr;
				}
				if ((mask & POLLOUT_SET) && (out & bit)) {
					res_out |= bit;
					retval++;
					wait = nullptr;
				}
				if ((mask & POLLEX_SET) && (ex & bit)) {
					res_ex |= bit;
					retval++;
					wait = nullptr;
				}
			}
			if (res_in)
				b->res_in[w] = res_in;
			if (res_out)
				b->res_out[w] = res_out;
			if (res_ex)
				b->res_ex[w] = res_ex;
			cond_resched();
		}
		// One full pass has queued everything; registering again would add duplicate entries.
		wait = nullptr;
		// Ready descriptors win over a registration error, which matters only if the call would
		// have to sleep.
		if (retval || timed_out || signal_pending(current))
			break;
		if (table.error) {
			retval = table.error;
			break;
		}
		poll_deadline_sleep(&dl, &table);
	}
	poll_freewait(&table);
	return retval;
}

} // namespace

int select_sets_core(int n, u32 __user *inp, u32 __user *outp, u32 __user *exp, struct timespec *end)
{
	if (n < 0)
		return -EINVAL;
	struct fd_table *table = rcu_dereference(current->files->table);
	// No descriptor at or beyond the table's size can be open, so a large n costs no extra
	// copying. Bits above the cut are neither read nor written back.
	if ((u32)n > table->size)
		n = (int)table->size;
	u32 words = ((u32)n + 31) / 32;
	size_t size = words * sizeof(u32);
	u32 stack_buf[POLL_STACK_BYTES / sizeof(u32)];
	u32 *bits = stack_buf;
	if (6 * size > sizeof(stack_buf)) {
		bits = (u32 *)kmalloc(6 * size, GFP_KERNEL);
		if (!bits)
			return -ENOMEM;
	}
	// Six bitmaps of equal length share one buffer, inputs first. The three results lie next to
	// each other, so one memset clears them. For n = 100 each map has 4 words, 96 bytes in total.
	struct select_bits b = {bits, bits + words, bits + 2 * words, bits + 3 * words, bits + 4 * words,
				bits + 5 * words};
	int ret = -EFAULT;
	u32 __user *const user[3] = {inp, outp, exp};
	u32 *const input[3] = {b.in, b.out, b.ex};
	for (int k = 0; k < 3; k++) {
		if (!user[k])
			memset(input[k], 0, size);
		else if (copy_from_user(input[k], user[k], size))
			goto out;
	}
	memset(b.res_in, 0, 3 * size);
	ret = select_max_fd(&b, (u32)n);
	if (ret < 0)
		goto out;
	ret = select_wait_loop((u32)ret, &b, end);
	if (ret < 0)
		goto out;
	// An interrupted call leaves before the copy back, so the user's sets are intact as input for
	// a restart.
	if (!ret) {
		ret = -ERESTARTNOHAND;
		if (signal_pending(current))
			goto out;
		ret = 0;
	}
	{
		u32 *const result[3] = {b.res_in, b.res_out, b.res_ex};
		for (int k = 0; k < 3; k++)
			if (user[k] && copy_to_user(user[k], result[k], size)) {
				ret = -EFAULT;
				break;
			}
	}
out:
	if (bits != stack_buf)
		kfree(bits);
	return ret;
}

namespace {

// A run of pollfd records. The first lies on the stack of poll_syscall_core and must not be freed;
// the rest come from kmalloc.
struct poll_chunk {
	struct poll_chunk *next;
	u32 len;
	struct pollfd entries[];
};

#define POLL_STACK_RECORDS ((POLL_STACK_BYTES - sizeof(struct poll_chunk)) / sizeof(struct pollfd))
#define POLL_CHUNK_RECORDS ((PAGE_SIZE - sizeof(struct poll_chunk)) / sizeof(struct pollfd))
static_assert(sizeof(void *) != 4 || (POLL_STACK_RECORDS == 31 && POLL_CHUNK_RECORDS == 511));

u32 poll_one(struct pollfd *pfd, struct poll_hook *wait)
{
	s32 fd = pfd->fd;
	u32 mask = 0;
	if (fd >= 0) {
		int needs_put = 0;
		struct file *file = fget_noref((u32)fd, &needs_put);
		// A descriptor that is not open counts as ready with POLLNVAL, while a negative one yields
		// 0 and is skipped.
		mask = POLLNVAL;
		if (file) {
			// Errors and hang-ups are reported even when not requested. The u16 cast stops a set
			// top bit of events from sign-extending into the mask.
			u32 want = (u16)pfd->events | POLLERR | POLLHUP;
			mask = file_poll_mask(file, wait, want) & want;
			if (needs_put)
				fput(file);
		}
	}
	// Stored on every pass, so revents ends up with the answer of the last one.
	pfd->revents = (s16)mask;
	return mask;
}

int poll_wait_loop(struct poll_chunk *list, struct timespec *end)
{
	struct poll_waitset table;
	struct poll_deadline dl;
	struct poll_hook *wait = poll_deadline_start(&dl, &table, end);
	bool &timed_out = dl.timed_out;
	int count = 0;
	for (;;) {
		for (struct poll_chunk *c = list; c; c = c->next)
			for (u32 i = 0; i < c->len; i++)
				if (poll_one(&c->entries[i], wait)) {
					count++;
					wait = nullptr;
				}
		wait = nullptr;
		// Ready records win. Without any, a pending signal overrides a registration error.
		if (!count) {
			count = table.error;
			if (signal_pending(current))
				count = -EINTR;
		}
		if (count || timed_out)
			break;
		poll_deadline_sleep(&dl, &table);
	}
	poll_freewait(&table);
	return count;
}

unsigned long nofile_limit(void)
{
	struct signal_cache *sig = current->group_signals;
	return sig->rlimits[RLIMIT_NOFILE].rlim_cur;
}

} // namespace

// Copies the array into a chain of chunks, waits, and writes back only the revents fields. Returns
// the number of ready records, 0 on time-out, or a negative error.
int poll_syscall_core(struct pollfd __user *ufds, u32 nfds, struct timespec *end)
{
	if (nfds > nofile_limit())
		return -EINVAL;
	alignas(struct poll_chunk) char stack_buf[POLL_STACK_BYTES];
	auto *head = (struct poll_chunk *)stack_buf;
	head->next = nullptr;
	head->len = nfds < POLL_STACK_RECORDS ? nfds : (u32)POLL_STACK_RECORDS;
	struct poll_chunk *walk = head;
	u32 todo = nfds;
	int err = -EFAULT;
	for (;;) {
		if (copy_from_user(walk->entries, ufds + (nfds - todo), walk->len * sizeof(struct pollfd)))
			goto out;
		todo -= walk->len;
		if (!todo)
			break;
		u32 len = todo < POLL_CHUNK_RECORDS ? todo : (u32)POLL_CHUNK_RECORDS;
		auto *next = (struct poll_chunk *)kmalloc(sizeof(struct poll_chunk) + len * sizeof(struct pollfd),
							  GFP_KERNEL);
		if (!next) {
			err = -ENOMEM;
			goto out;
		}
		next->next = nullptr;
		next->len = len;
		walk->next = next;
		walk = next;
	}
	err = poll_wait_loop(head, end);
	{
		// Results go out even when the wait ended with an error such as -EINTR; at runs across
		// chunk borders to match the user's index.
		u32 at = 0;
		for (walk = head; walk; walk = walk->next)
			for (u32 i = 0; i < walk->len; i++, at++)
				if (put_user(walk->entries[i].revents, &ufds[at].revents)) {
					err = -EFAULT;
					goto out;
				}
	}
out:
	// Every path comes here, including a half-built chain. Each new chunk has a null next, so the
	// walk always ends.
	walk = head->next;
	while (walk) {
		struct poll_chunk *next = walk->next;
		kfree(walk);
		walk = next;
	}
	return err;
}

namespace {

// The restart record of an interrupted poll: the array, the count, and the
// end time when there is one.
long poll_arm_restart(struct pollfd __user *ufds, u32 nfds, const struct timespec *end)
{
	struct restart_record *r = &task_stack_info_of(current)->restart;
	r->fn = poll_restart;
	r->arg[0] = (unsigned long)ufds;
	// Bit 31 marks that an end time is stored: 3 records with a time-out become 0x80000003.
	// poll_restart separates the two again.
	r->arg[1] = (unsigned long)nfds | (end ? 0x80000000ul : 0);
	r->arg[2] = end ? (unsigned long)end->tv_sec : 0;
	r->arg[3] = end ? (unsigned long)end->tv_nsec : 0;
	return -ERESTART_RESTARTBLOCK;
}

} // namespace

// The stored end time is absolute, so repeated interruptions do not lengthen the wait.
long poll_restart(struct restart_record *r)
{
	auto *ufds = (struct pollfd __user *)r->arg[0];
	u32 nfds = (u32)(r->arg[1] & 0x7ffffffful);
	bool timed = r->arg[1] & 0x80000000ul;
	struct timespec end = {(s32)r->arg[2], (s32)r->arg[3]};
	int ret = poll_syscall_core(ufds, nfds, timed ? &end : nullptr);
	if (ret == -EINTR)
		return poll_arm_restart(ufds, nfds, timed ? &end : nullptr);
	return ret;
}

long sys_poll(struct pollfd __user *ufds, u32 nfds, s32 timeout_ms)
{
	struct timespec end;
	struct timespec *to = nullptr;
	// A negative time-out leaves to null and waits without limit. 1500 ms becomes 1 s and
	// 500000000 ns.
	if (timeout_ms >= 0) {
		to = &end;
		(void)select_timeout_from_relative(to, timeout_ms / 1000, (timeout_ms % 1000) * 1000000L);
	}
	int ret = poll_syscall_core(ufds, nfds, to);
	if (ret == -EINTR)
		return poll_arm_restart(ufds, nfds, to);
	return ret;
}

long syscall_select(int n, u32 __user *inp, u32 __user *outp, u32 __user *exp, struct timeval __user *tvp)
{
	struct timespec end;
	struct timespec *to = nullptr;
	if (tvp) {
		struct timeval tv;
		if (copy_from_user(&tv, tvp, sizeof(tv)))
			return -EFAULT;
		to = &end;
		// Microseconds of a million or more are carried into the seconds: 1 s and 2500000 us give
		// 3 s and 500000000 ns.
		if (select_timeout_from_relative(to, tv.tv_sec + tv.tv_usec / 1000000,
						 (tv.tv_usec % 1000000) * 1000L))
			return -EINVAL;
	}
	int ret = select_sets_core(n, inp, outp, exp, to);
	return select_copy_time_left(&end, tvp, true, ret);
}

namespace {

void set_blocked(const struct sigset_words *set)
{
	struct task_struct *t = current;
	if (!t->handlers) {
		t->blocked_set = *set;
	} else {
		spin_lock_irq(&t->handlers->siglock);
		t->blocked_set = *set;
		spin_unlock_irq(&t->handlers->siglock);
	}
	recalc_sigpending();
}

} // namespace

// Each failure returns before the mask changes, so the caller has something to restore only after
// 0.
int sigmask_swap_in(const void __user *sigmask, u32 size, struct sigset_words *old)
{
	if (size != sizeof(struct sigset_words))
		return -EINVAL;
	struct sigset_words set;
	if (copy_from_user(&set, sigmask, sizeof(set)))
		return -EFAULT;
	// Signal n is bit n - 1. SIGKILL and SIGSTOP can never be blocked, so their bits are dropped
	// silently.
	set.sig[0] &= ~((1u << (SIGKILL - 1)) | (1u << (SIGSTOP - 1)));
	*old = current->blocked_set;
	set_blocked(&set);
	return 0;
}

void sigmask_swap_out(const struct sigset_words *old, bool interrupted)
{
	struct task_struct *t = current;
	if (interrupted) {
		// The temporary mask stays in force so the signal that ended the wait can be delivered
		// under it. The old mask is parked for the signal code, and TIF_SIGPENDING makes that code
		// run on the way out.
		t->inherited.saved_sigmask = *old;
		task_stack_info_of(t)->local_flags |= TLF_RESTORE_SIGMASK;
		set_tsk_thread_flag(t, TIF_SIGPENDING);
	} else {
		set_blocked(old);
	}
}

namespace {

int read_timeout(struct timespec __user *tsp, struct timespec *end, struct timespec **to)
{
	*to = nullptr;
	if (!tsp)
		return 0;
	struct timespec ts;
	if (copy_from_user(&ts, tsp, sizeof(ts)))
		return -EFAULT;
	*to = end;
	return select_timeout_from_relative(end, ts.tv_sec, ts.tv_nsec);
}

// The time-out, then the temporary mask when one is given.
int masked_wait_prepare(struct timespec __user *tsp, struct timespec *end, struct timespec **to,
			const void __user *sigmask, u32 sigsetsize, struct sigset_words *old)
{
	// The mask is swapped last, so a bad time-out returns with nothing to undo.
	int ret = read_timeout(tsp, end, to);
	if (ret || !sigmask)
		return ret;
	return sigmask_swap_in(sigmask, sigsetsize, old);
}

} // namespace

long sys_pselect6(int n, u32 __user *inp, u32 __user *outp, u32 __user *exp, struct timespec __user *tsp,
		      void __user *sig)
{
	const void __user *sigmask = nullptr;
	u32 sigsetsize = 0;
	if (sig) {
		// The sixth argument points at two 32-bit words: the mask's address and its size.
		u32 block[2];
		if (!access_ok(sig, sizeof(block)) || copy_from_user(block, sig, sizeof(block)))
			return -EFAULT;
		sigmask = (const void __user *)(unsigned long)block[0];
		sigsetsize = block[1];
	}
	struct timespec end;
	struct timespec *to;
	struct sigset_words old;
	int ret = masked_wait_prepare(tsp, &end, &to, sigmask, sigsetsize, &old);
	if (ret)
		return ret;
	ret = select_sets_core(n, inp, outp, exp, to);
	ret = select_copy_time_left(&end, tsp, false, ret);
	if (sigmask)
		sigmask_swap_out(&old, ret == -ERESTARTNOHAND);
	return ret;
}

long sys_ppoll(struct pollfd __user *ufds, u32 nfds, struct timespec __user *tsp, const void __user *sigmask,
		   u32 sigsetsize)
{
	struct timespec end;
	struct timespec *to;
	struct sigset_words old;
	int ret = masked_wait_prepare(tsp, &end, &to, sigmask, sigsetsize, &old);
	if (ret)
		return ret;
	ret = poll_syscall_core(ufds, nfds, to);
	// No restart record is armed here: the remaining time is written back to tsp, so the call can
	// be repeated with its original arguments.
	if (ret == -EINTR)
		ret = -ERESTARTNOHAND;
	ret = select_copy_time_left(&end, tsp, false, ret);
	if (sigmask)
		sigmask_swap_out(&old, ret == -ERESTARTNOHAND);
	return ret;
}

} // extern "C"

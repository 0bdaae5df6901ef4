// Process identifiers: numbers from per-namespace bitmaps, the hash that
// finds a pid record by (number, namespace), the links tasks hold, and
// kernel/pid_max, the top of the range.
#include <orvane/pid.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/bitops.h>
#include <orvane/bootmem.h>
#include <orvane/export.h>
#include <orvane/bug.h>
#include <orvane/mm.h>
#include <orvane/kernel.h>
#include <orvane/sysctl.h>
#include <orvane/init.h>
#include <orvane/errno.h>
#include "pid_internal.h"

extern "C" {

// Hands out process numbers, ties each number to a pid record and finds tasks through those
// records. An allocation creates the record, takes one bitmap number for every namespace level and
// puts each number on a hash chain; lookups walk that chain by number and namespace, then follow
// the record's task lists. Bitmaps and hash change under pidmap_lock, while lookups go without it
// and rely on RCU: a released pid is unhashed at once, but its reference is dropped only after a
// grace period. The hash table and the allocator must be set up at boot before the first
// allocation.
int pid_max = PID_MAX_DEFAULT;
// At least one more than RESERVED_PIDS, because a wrapped scan restarts at RESERVED_PIDS and
// pid_max itself is never handed out: the smallest setting still leaves one usable number.
const int pid_max_min = RESERVED_PIDS + 1;
const int pid_max_max = PID_MAX_LIMIT;

// Guards the bitmaps, their free counts, last_pid and changes to the hash chains. It is held with
// interrupts off.
DEFINE_SPINLOCK(pidmap_lock);

struct hlist_head *pid_hash;
// How many top bits of the hashed key pick the bucket: 4 gives indexes 0 to 15.
// pid_hash_table_init passes its address along so that it can match the real table size.
unsigned int pidhash_shift = 4;

// Usable for allocation only after pid_allocator_init has filled in the first bitmap page and
// pid_cachep, both null here.
constinit struct pid_ns_record init_pid_ns = {
	.ref_count = ATOMIC_INIT(2),
	.pidmap = {{ATOMIC_INIT(BITS_PER_PAGE), nullptr}},
	.last_pid = 0,
	.child_reaper = &init_task,
	.pid_cachep = nullptr,
	.level = 0,
	.parent = nullptr,
};
EXPORT_SYMBOL(init_pid_ns);

// The boot task's pid: never hashed, so number 0 is found by nobody.
constinit struct pid boot_pid = {
	.ref_count = ATOMIC_INIT(1),
	.level = 0,
	.tasks = {{&init_task.pid_links[PIDTYPE_PID].node},
		  {&init_task.pid_links[PIDTYPE_PGID].node},
		  {&init_task.pid_links[PIDTYPE_SID].node}},
	.rcu = {},
	.numbers = {{0, &init_pid_ns, {}}},
};

}

// Inverse of splitting a number into page and bit: with 32768 bits a page, bit 5 of page 1 is
// 32768 + 5 = 32773.
static inline int mk_pid(struct pid_ns_record *ns, struct pidmap *map, int off)
{
	return (int)(map - ns->pidmap) * BITS_PER_PAGE + off;
}

// Searches upward from last_pid, wraps to RESERVED_PIDS at the top and ends near where it began.
// The lock is held on entry and on every return, but may be dropped in between, so callers can't
// assume that the bitmaps stood still.
noinline int alloc_pidmap_scan(struct pid_ns_record *ns, unsigned long *flags) REQUIRES(pidmap_lock)
{
	int last = ns->last_pid;
	int pid = last + 1;
	// Covers the normal wrap and also a pid_max lowered below last_pid: with last_pid 5000 and
	// pid_max 4000, the search starts again at RESERVED_PIDS.
	if (pid >= pid_max)
		pid = RESERVED_PIDS;
	int offset = pid & BITS_PER_PAGE_MASK;
	struct pidmap *map = &ns->pidmap[pid / BITS_PER_PAGE];
	// A scan that starts inside a page visits that page once more at the end.
	int max_scan = (pid_max + BITS_PER_PAGE - 1) / BITS_PER_PAGE - !offset;

	for (int i = 0; i <= max_scan; ++i) {
		if (unlikely(!map->page)) {
			// GFP_KERNEL may sleep, which is forbidden under a spinlock. The saved flags are the
			// caller's, so its interrupt state is restored for the allocation and saved anew
			// afterwards.
			spin_unlock_irqrestore(&pidmap_lock, *flags);
			void *page = kzalloc(PAGE_SIZE, GFP_KERNEL);
			spin_lock_irqsave(&pidmap_lock, *flags);
			// Another allocator may have installed a page while the lock was dropped. Its page may
			// already have numbers taken, so it is kept and ours becomes the spare to free.
			if (!map->page) {
				map->page = page;
				page = nullptr;
			}
			if (page) {
				spin_unlock_irqrestore(&pidmap_lock, *flags);
				kfree(page);
				spin_lock_irqsave(&pidmap_lock, *flags);
			}
			// Checked on the map and not on our own allocation: if ours failed but another
			// caller's page arrived meanwhile, the scan goes on.
			if (unlikely(!map->page))
				return -ENOMEM;
		}
		// A full page is skipped without searching its bits, so nr_free must equal the number of
		// clear bits.
		if (likely(atomic_read(&map->nr_free))) {
			do {
				if (!test_bit(offset, map_bits(map))) {
					take_pidmap(ns, map, pid);
					return pid;
				}
				// Gives BITS_PER_PAGE when no clear bit is left, which ends the loop. The last
				// condition keeps the final pass, back on the starting page, from searching again
				// past the point where the scan began.
				offset = (int)find_next_zero_bit(map_bits(map), BITS_PER_PAGE, offset);
				pid = mk_pid(ns, map, offset);
			} while (offset < BITS_PER_PAGE && pid < pid_max &&
				 (i != max_scan || pid < last || !((last + 1) & BITS_PER_PAGE_MASK)));
		}
		// Compares with the page holding pid_max - 1, the highest number allowed. Pages above it
		// are not visited, even when the array has them.
		if (map < &ns->pidmap[(pid_max - 1) / BITS_PER_PAGE]) {
			++map;
			offset = 0;
		} else {
			map = &ns->pidmap[0];
			offset = RESERVED_PIDS;
			if (unlikely(last == offset))
				break;
		}
		pid = mk_pid(ns, map, offset);
	}
	return -EAGAIN;
}

// Finds the lowest taken number above last, or -1 when there is none. Passing -1 starts at number
// 0. No lock is taken, so the answer may be out of date by the time the caller uses it.
extern "C" int pidmap_next_used(struct pid_ns_record *ns, int last)
{
	if (last < -1 || last + 1 >= PID_MAX_LIMIT)
		return -1;
	int offset = (last + 1) & BITS_PER_PAGE_MASK;
	struct pidmap *map = &ns->pidmap[(last + 1) / BITS_PER_PAGE];
	for (; map < &ns->pidmap[PIDMAP_ENTRIES]; map++, offset = 0) {
		// A page that was never allocated has no numbers in use. The loop step also resets offset,
		// so only the first page starts in the middle.
		if (unlikely(!map->page))
			continue;
		offset = (int)find_next_bit(map_bits(map), BITS_PER_PAGE, offset);
		if (offset < BITS_PER_PAGE)
			return mk_pid(ns, map, offset);
	}
	return -1;
}

extern "C" void put_pid(struct pid *pid)
{
	if (!pid)
		return;
	// Read before the free, since the namespace is still needed once the record is gone.
	struct pid_ns_record *ns = pid->numbers[pid->level].ns;
	// A count of 1 means the caller holds the last reference, so the atomic decrement can be
	// skipped.
	if (atomic_read(&pid->ref_count) == 1 || atomic_dec_and_test(&pid->ref_count)) {
		kmem_cache_free(ns->pid_cachep, pid);
		// Only the initial namespace exists, and it is never freed.
		atomic_dec(&ns->ref_count);
	}
}
EXPORT_SYMBOL(put_pid);

extern "C" void pid_free_rcu(struct rcu_callback *rhp)
{
	put_pid(container_of(rhp, struct pid, rcu));
}

static __always_inline void pid_unhash_locked(struct pid *pid) REQUIRES(pidmap_lock)
{
	// Every level's number is unhashed before its bit is cleared, so a number can't be handed out
	// again while the old record still answers for it.
	for (u32 i = 0; i <= pid->level; i++) {
		hlist_del_init(&pid->numbers[i].pid_chain);
		free_pidmap(pid->numbers + i);
	}
}

static void pid_unhash(struct pid *pid)
{
	unsigned long flags;
	spin_lock_irqsave(&pidmap_lock, flags);
	pid_unhash_locked(pid);
	spin_unlock_irqrestore(&pidmap_lock, flags);
}

// Lookups stop finding the pid at once, but RCU readers that already found it may still be using
// it, so the reference is dropped only after a grace period.
extern "C" void pid_release(struct pid *pid)
{
	pid_unhash(pid);
	call_rcu(&pid->rcu, pid_free_rcu);
}

// Out of line, so the common path keeps only the pid and its namespace
// through its calls.
noinline struct pid *pid_alloc_nested(struct pid_ns_record *ns)
{
	// Allocated before the lock is taken, because the cache allocation may sleep.
	struct pid *pid = pid_record_new(ns, ns->level);
	if (!pid)
		return (struct pid *)ERR_PTR(-ENOMEM);
	unsigned long flags;
	spin_lock_irqsave(&pidmap_lock, flags);
	struct pid_ns_record *tmp = ns;
	int i, nr;
	// Goes from the deepest namespace up to level 0, following parent. alloc_pidmap may drop and
	// retake the lock, yet the numbers already taken stay reserved by their bits.
	for (i = (int)ns->level; i >= 0; i--) {
		nr = alloc_pidmap(tmp, &flags);
		if (nr < 0)
			goto out_free;
		pid->numbers[i].nr = nr;
		pid->numbers[i].ns = tmp;
		tmp = tmp->parent;
	}
	// Hashing waits until all levels have a number, so a failed allocation has no chain to undo.
	for (u32 l = 0; l <= pid->level; l++) {
		struct upid *upid = &pid->numbers[l];
		hlist_add_head(&upid->pid_chain, &pid_hash[pid_hashfn(upid->nr, upid->ns)]);
	}
	spin_unlock_irqrestore(&pidmap_lock, flags);
	atomic_inc(&ns->ref_count);
	return pid;

out_free:
	// i stands at the level that failed, so only the deeper ones are given back: at level 2 with a
	// failure at level 0, entries 1 and 2 are freed.
	while (++i <= (int)ns->level)
		free_pidmap(pid->numbers + i);
	spin_unlock_irqrestore(&pidmap_lock, flags);
	kmem_cache_free(ns->pid_cachep, pid);
	return (struct pid *)ERR_PTR(nr);
}

extern "C" struct pid *pid_alloc(struct pid_ns_record *ns)
{
	return pid_alloc_inline(ns);
}

extern "C" struct pid *find_pid_ns(s32 nr, struct pid_ns_record *ns)
{
	if (!ns || !pid_hash)
		return nullptr;
	struct upid *pnr;
	// Different numbers and namespaces can share a bucket, so both are compared. A match at level
	// 2 is entry 2 of the table; stepping back two entries gives entry 0, from which the record is
	// found.
	hlist_for_each_entry(pnr, &pid_hash[pid_hashfn(nr, ns)], pid_chain) {
		// The number of level n is entry n of the pid's table.
		if (pnr->nr == nr && pnr->ns == ns)
			return container_of(pnr - ns->level, struct pid, numbers[0]);
	}
	return nullptr;
}
EXPORT_SYMBOL(find_pid_ns);

static struct task_struct *task_of_link(struct hlist_node *node, enum pid_type type)
{
	struct pid_link *link = container_of(node, struct pid_link, node);
	// The link is element type of the task's pid_links array, so stepping back by type reaches
	// element 0 and from there the task.
	return container_of(link - type, struct task_struct, pid_links[0]);
}

extern "C" void pid_link_task(struct task_struct *task, enum pid_type type, struct pid *pid)
{
	struct hlist_node *first = pid->tasks[type].first;
	if (type == PIDTYPE_PID && first) {
		// Right after the first task: a live dump's stopped copy shares the
		// pid of the thread it copies, and lookups keep finding the thread.
		struct pid_link *link = &task->pid_links[type];
		link->pid = pid;
		link->node.next = first->next;
		if (first->next)
			first->next->pprev = &link->node.next;
		first->next = &link->node;
		link->node.pprev = &first->next;
	} else {
		pid_link_head_inline(task, type, pid);
	}
}

// The task's link moves to new_pid; the pid it left, when no task uses it
// any more, is returned.
static __always_inline struct pid *link_change(struct task_struct *task, enum pid_type type, struct pid *new_pid)
{
	struct pid *pid = pid_link_drop_inline(task, type);
	task->pid_links[type].pid = new_pid;
	return pid;
}

static void change_pid(struct task_struct *task, enum pid_type type, struct pid *new_pid)
{
	// Released before pid_link_change puts the task on the new pid's list; until then the task
	// points at new_pid without being listed there.
	if (struct pid *unused = link_change(task, type, new_pid))
		pid_release(unused);
}

// The reaped task's own pid, unhashed when no task uses it any more; the
// caller keeps interrupts off (the release's tasklist_lock hold) and queues
// the pid's free. A task without a pid, or with the boot pid (never
// hashed), keeps its link.
extern "C" struct pid *pid_unlink_task_reaped(struct task_struct *task)
{
	struct pid *pid = task->pid_links[PIDTYPE_PID].pid;
	if (!pid || pid == &boot_pid)
		return nullptr;
	struct pid *unused = pid_link_drop_inline(task, PIDTYPE_PID);
	if (!unused)
		return nullptr;
	spin_lock(&pidmap_lock);
	pid_unhash_locked(unused);
	spin_unlock(&pidmap_lock);
	return unused;
}

extern "C" void pid_unlink_task(struct task_struct *task, enum pid_type type)
{
	pid_unlink_task_inline(task, type);
}

extern "C" void pid_link_change(struct task_struct *task, enum pid_type type, struct pid *pid)
{
	change_pid(task, type, pid);
	pid_link_task(task, type, pid);
}

// Puts new_task in exactly the list position old_task had, so the list's order and its other
// members are unchanged. old_task must be on the list, since its pprev is written through; it ends
// up unlinked but keeps its pid pointer.
extern "C" void pid_link_transfer(struct task_struct *old_task, struct task_struct *new_task, enum pid_type type)
{
	struct hlist_node *o = &old_task->pid_links[type].node;
	struct hlist_node *n = &new_task->pid_links[type].node;
	new_task->pid_links[type].pid = old_task->pid_links[type].pid;
	n->next = o->next;
	n->pprev = o->pprev;
	*n->pprev = n;
	if (n->next)
		n->next->pprev = &n->next;
	INIT_HLIST_NODE(o);
}

// Returns the first task on the list without a reference. The caller must keep it alive, by an RCU
// read section for example, or use pid_task_get_ref.
extern "C" struct task_struct *pid_task(struct pid *pid, enum pid_type type)
{
	if (!pid)
		return nullptr;
	struct hlist_node *first = rcu_dereference(pid->tasks[type].first);
	return first ? task_of_link(first, type) : nullptr;
}
EXPORT_SYMBOL(pid_task);

extern "C" struct task_struct *pid_task_get_ref(struct pid *pid, enum pid_type type)
{
	rcu_read_lock();
	struct task_struct *result = pid_task(pid, type);
	// The reference is taken inside the read section; after it the task could already be freed.
	if (result)
		get_task_struct(result);
	rcu_read_unlock();
	return result;
}

extern "C" struct pid *task_pid_get_ref(struct task_struct *task, enum pid_type type)
{
	rcu_read_lock();
	// For types other than PIDTYPE_PID the thread group leader's link is the one used, whichever
	// thread was passed in.
	if (type != PIDTYPE_PID)
		task = task->thread_group_leader;
	struct pid *pid = get_pid(task->pid_links[type].pid);
	rcu_read_unlock();
	return pid;
}

extern "C" s32 pid_number_in_ns(struct pid *pid, struct pid_ns_record *ns)
{
	return pid_number_in_ns_inline(pid, ns);
}

extern "C" struct pid_ns_record *task_active_pid_ns(struct task_struct *task)
{
	return task_active_pid_ns_inline(task);
}
EXPORT_SYMBOL(task_active_pid_ns);

extern "C" s32 pid_vnr(struct pid *pid)
{
	return pid_number_in_ns(pid, task_active_pid_ns(current));
}
EXPORT_SYMBOL(pid_vnr);

extern "C" s32 __task_pid_nr_ns(struct task_struct *task, enum pid_type type, struct pid_ns_record *ns)
{
	s32 nr = 0;
	rcu_read_lock();
	if (!ns)
		ns = task_active_pid_ns(current);
	// Tested before the leader is followed: a task without a pid gives 0 and its
	// thread_group_leader is not read.
	if (likely(task->pid_links[PIDTYPE_PID].pid)) {
		if (type != PIDTYPE_PID)
			task = task->thread_group_leader;
		nr = pid_number_in_ns(task->pid_links[type].pid, ns);
	}
	rcu_read_unlock();
	return nr;
}
EXPORT_SYMBOL(__task_pid_nr_ns);

extern "C" s32 task_tgid_nr_ns(struct task_struct *task, struct pid_ns_record *ns)
{
	return pid_number_in_ns(task_pid(task->thread_group_leader), ns);
}
EXPORT_SYMBOL(task_tgid_nr_ns);

// True when the number in the task's deepest namespace is 1. A task numbered 1 at level 1 and 4000
// at level 0 counts, and so does number 1 of the initial namespace.
extern "C" int is_container_init(struct task_struct *task)
{
	rcu_read_lock();
	struct pid *pid = task_pid(task);
	int ret = pid && pid->numbers[pid->level].nr == 1;
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL(is_container_init);

extern "C" struct task_struct *task_lookup_by_nr_ns(s32 nr, struct pid_ns_record *ns)
{
	return pid_task(find_pid_ns(nr, ns), PIDTYPE_PID);
}

extern "C" struct task_struct *find_task_by_vpid(s32 nr)
{
	return task_lookup_by_nr_ns(nr, task_active_pid_ns(current));
}

extern "C" struct pid *find_vpid(s32 nr)
{
	return find_pid_ns(nr, task_active_pid_ns(current));
}
EXPORT_SYMBOL(find_vpid);

// The reference is taken before the read section ends, so the pid outlives it; the caller gives it
// back with put_pid.
extern "C" struct pid *find_get_pid(s32 nr)
{
	rcu_read_lock();
	struct pid *pid = get_pid(find_vpid(nr));
	rcu_read_unlock();
	return pid;
}
EXPORT_SYMBOL(find_get_pid);

// Returns the pid numbered nr or the next higher one in use, null at the end. With 1 and 7 in use,
// nr 2 gives 7. A number taken in the bitmap but not hashed, such as 0, is stepped over.
extern "C" struct pid *pid_find_next_used(s32 nr, struct pid_ns_record *ns)
{
	struct pid *pid;
	do {
		pid = find_pid_ns(nr, ns);
		if (pid)
			break;
		nr = pidmap_next_used(ns, nr);
	} while (nr > 0);
	return pid;
}

extern "C" void pid_hash_table_init(void)
{
	pid_hash = (struct hlist_head *)boot_hash_table_alloc("PID", sizeof(*pid_hash), 0, 18, HASH_EARLY | HASH_SMALL,
							       &pidhash_shift, nullptr, 4096);
	// The table comes zeroed, and a null first pointer is an empty head.
}

extern "C" void pid_allocator_init(void)
{
	init_pid_ns.pidmap[0].page = kzalloc(PAGE_SIZE, GFP_KERNEL);
	BUG_ON(!init_pid_ns.pidmap[0].page);
	// Number 0 belongs to the idle task.
	set_bit(0, map_bits(&init_pid_ns.pidmap[0]));
	// Matches the one bit just set; the count and the bitmap must agree from the start.
	atomic_set(&init_pid_ns.pidmap[0].nr_free, BITS_PER_PAGE - 1);
	init_pid_ns.pid_cachep = kmem_cache_create("pid", sizeof(struct pid), 4, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
}

namespace {

// The handler only reads the bounds.
struct sysctl_table pid_kernel_table[] = {
	{.number = 55, .name = "pid_max", .data = &pid_max, .maxlen = sizeof(pid_max), .mode = 0644,
	 .handler = proc_dointvec_minmax, .strategy = sysctl_intvec, .extra1 = const_cast<int *>(&pid_max_min),
	 .extra2 = const_cast<int *>(&pid_max_max)},
	{},
};
// Places the entry in the kernel directory; the null name ends the path.
const struct sysctl_path_entry pid_kernel_path[] = {{"kernel", 1}, {nullptr, 0}};

int pid_sysctl_init(void)
{
	return register_sysctl_paths(pid_kernel_path, pid_kernel_table) ? 0 : -ENOMEM;
}

} // namespace

late_initcall(pid_sysctl_init);

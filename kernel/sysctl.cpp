// The sysctl tree: registration records, their attachment below the header
// that provides the longest prefix of their path, uses and references, the
// permission check and the binary system call.
#include <orvane/sysctl.h>
#include <orvane/softlockup.h>
#include <orvane/bug.h>
#include <orvane/completion.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/kernel.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/sched_tunables.h>
#include <orvane/startup.h>
#include <orvane/rcupdate.h>
#include <orvane/vmalloc.h>
#include <orvane/timer.h>
#include <orvane/nsproxy.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/jiffies.h>
#include <orvane/mm.h>
#include <orvane/perf_event.h>

extern "C" {

constinit DEFINE_SPINLOCK(sysctl_tree_lock);

static s32 sched_gran_min = 100000;          // 100 us
static s32 sched_gran_max = 1000000000;      // 1 s
static s32 sched_wakeup_gran_min = 0;
static s32 sched_zero = 0;
static s32 sched_one = 1;
static s32 lockup_thresh_min = -1;
static s32 lockup_thresh_max = 60;

#define SCHED_ENTRY(nm, var, h, lo, hi) \
	{.name = nm, .data = &var, .maxlen = sizeof(var), .mode = 0644, .handler = h, .extra1 = lo, .extra2 = hi}

static struct sysctl_table kernel_dir_table[] = {
	SCHED_ENTRY("sched_child_runs_first", sysctl_sched_child_runs_first, proc_dointvec, nullptr, nullptr),
	SCHED_ENTRY("sched_min_granularity_ns", sysctl_sched_min_granularity, sched_latency_handler,
		    &sched_gran_min, &sched_gran_max),
	SCHED_ENTRY("sched_latency_ns", sysctl_sched_latency, sched_latency_handler, &sched_gran_min,
		    &sched_gran_max),
	SCHED_ENTRY("sched_wakeup_granularity_ns", sysctl_sched_wakeup_granularity, proc_dointvec_minmax,
		    &sched_wakeup_gran_min, &sched_gran_max),
	SCHED_ENTRY("sched_shares_ratelimit", sysctl_sched_shares_ratelimit, proc_dointvec, nullptr, nullptr),
	SCHED_ENTRY("sched_shares_thresh", sysctl_sched_shares_thresh, proc_dointvec_minmax, &sched_zero, nullptr),
	SCHED_ENTRY("sched_migration_cost", sysctl_sched_migration_cost, proc_dointvec, nullptr, nullptr),
	SCHED_ENTRY("sched_nr_migrate", sysctl_sched_nr_migrate, proc_dointvec, nullptr, nullptr),
	SCHED_ENTRY("sched_time_avg", sysctl_sched_time_avg, proc_dointvec, nullptr, nullptr),
	SCHED_ENTRY("timer_migration", sysctl_timer_migration, proc_dointvec_minmax, &sched_zero, &sched_one),
	SCHED_ENTRY("sched_rt_period_us", sysctl_sched_rt_period, sched_rt_limits_handler, nullptr, nullptr),
	SCHED_ENTRY("sched_rt_runtime_us", sysctl_sched_rt_runtime, sched_rt_limits_handler, nullptr, nullptr),
	SCHED_ENTRY("sched_compat_yield", sysctl_sched_compat_yield, proc_dointvec, nullptr, nullptr),
	SCHED_ENTRY("softlockup_thresh", softlockup_thresh, softlockup_thresh_handler, &lockup_thresh_min,
		    &lockup_thresh_max),
	SCHED_ENTRY("hung_task_panic", hung_task_panic, proc_dointvec_minmax, &sched_zero, &sched_one),
	SCHED_ENTRY("hung_task_check_count", hung_task_check_count, proc_doulongvec_minmax, nullptr, nullptr),
	SCHED_ENTRY("hung_task_timeout_secs", hung_task_timeout_secs, hung_task_timeout_handler, nullptr, nullptr),
	SCHED_ENTRY("hung_task_warnings", hung_task_warnings, proc_doulongvec_minmax, nullptr, nullptr),
	{.name = "ngroups_max", .data = &ngroups_max, .maxlen = sizeof(ngroups_max), .mode = 0444,
	 .handler = proc_dointvec},
	SCHED_ENTRY("perf_event_paranoid", sysctl_perf_event_paranoid, proc_dointvec, nullptr, nullptr),
	SCHED_ENTRY("perf_event_mlock_kb", sysctl_perf_event_mlock_kb, proc_dointvec, nullptr, nullptr),
	SCHED_ENTRY("perf_event_max_sample_rate", sysctl_perf_event_max_sample_rate, proc_dointvec, nullptr, nullptr),
	{},
};
static struct sysctl_table vm_dir_table[] = {
	{.name = "mmap_min_addr", .data = &mmap_min_addr, .maxlen = sizeof(mmap_min_addr), .mode = 0644,
	 .handler = mmap_min_addr_sysctl_handler},
	{},
};
static struct sysctl_table fs_dir_table[] = {{}};
static struct sysctl_table debug_dir_table[] = {{}};
static struct sysctl_table dev_dir_table[] = {{}};

constinit struct sysctl_table sysctl_top_table[] = {
	{.number = 1, .name = "kernel", .mode = 0555, .child = kernel_dir_table},
	{.number = 2, .name = "vm", .mode = 0555, .child = vm_dir_table},
	{.number = 5, .name = "fs", .mode = 0555, .child = fs_dir_table},
	{.number = 6, .name = "debug", .mode = 0555, .child = debug_dir_table},
	{.number = 7, .name = "dev", .mode = 0555, .child = dev_dir_table},
	{},
};

constinit struct sysctl_root sysctl_global_root = {
	.root_list = LIST_HEAD_INIT(sysctl_global_root.root_list),
	.default_set = {
		.list = LIST_HEAD_INIT(sysctl_top_header.list),
		.mixed = {&sysctl_top_header.index_node},
	},
};

constinit struct sysctl_table_header sysctl_top_header = {
	.table = sysctl_top_table,
	.list = LIST_HEAD_INIT(sysctl_global_root.default_set.list),
	.refcount = 1,
	.caller_table = sysctl_top_table,
	.root = &sysctl_global_root,
	.set = &sysctl_global_root.default_set,
	.index_node = {nullptr, &sysctl_global_root.default_set.mixed.first},
	.seq = 0,
	.flat = false,
	.attach_level = 0,
	.dir_filter = ~0u, // every path is searched there until sysctl_boot_init
};
EXPORT_SYMBOL(sysctl_top_header);

}

namespace {

// Stands in unregistering when nobody had to wait for the uses to drain.
char unregistering_marker;
struct completion *const unregistering_nowait = (struct completion *)&unregistering_marker;

bool is_terminator(const struct sysctl_table *t) { return !t->number && !t->name; }

bool sysctl_set_parents_below(struct sysctl_table *table, struct sysctl_table *parent);

// Whether the table holds a directory. In line in a registration: most of
// their tables hold none.
__always_inline bool sysctl_set_parents(struct sysctl_table *table, struct sysctl_table *parent)
{
	bool dirs = false;
	for (; !is_terminator(table); table++) {
		table->parent = parent;
		if (table->child) {
			sysctl_set_parents_below(table->child, table);
			dirs = true;
		}
	}
	return dirs;
}

// The directories' tables below.
bool sysctl_set_parents_below(struct sysctl_table *table, struct sysctl_table *parent)
{
	return sysctl_set_parents(table, parent);
}

struct sysctl_set *lookup_set(struct sysctl_root *root, struct nsproxy *namespaces)
{
	if (root->lookup)
		return root->lookup(root, namespaces);
	return &root->default_set;
}

// A directory table that holds just one directory.
bool is_single_dir(const struct sysctl_table *t)
{
	return t->name && t->child && is_terminator(t + 1);
}

struct sysctl_table *find_dir(struct sysctl_table *table, const char *name)
{
	for (; !is_terminator(table); table++)
		// Paths mostly share their names' literals: the same pointer
		// needs no compare.
		if (table->child && table->name && (table->name == name || str_equal(table->name, name)))
			return table;
	return nullptr;
}

// How deep p provides q's directory path: the directories of q's chain
// found in p's tree, 0 unless the match reaches p's own tables (those below
// the point where p hangs). *by and *to get the first level not matched.
// q's tree begins with levels directories each alone in its table.
int attach_depth(struct sysctl_table_header *p, struct sysctl_table_header *q, int levels, struct sysctl_table **by,
		 struct sysctl_table **to)
{
	struct sysctl_table *t = p->table, *b = q->table;
	bool outside = !p->attached_by;
	int depth = 0;

	if (p->flat) {
		// Its directories are just its path's, one per level: no table
		// to search.
		for (; t->child && depth < levels && (t->name == b->name || str_equal(t->name, b->name)); depth++) {
			if (t == p->attached_by)
				outside = true;
			b = b->child;
			t = t->child;
		}
		*by = b;
		*to = t;
		return outside ? depth : 0;
	}
	for (; depth < levels; depth++) {
		struct sysctl_table *match = find_dir(t, b->name);
		if (!match)
			break;
		if (t == p->attached_by)
			outside = true;
		b = b->child;
		t = match->child;
	}
	*by = b;
	*to = t;
	return outside ? depth : 0;
}

// The path key after one more directory name.
u32 path_hash(u32 h, const char *name)
{
	// Written so that the loop is a load, a multiply-add and the test.
	const unsigned char *p = (const unsigned char *)name;
	while (u32 c = *p++)
		h = h * 33 + c;
	return h * 33 + '/';
}

// The top bits of a multiplicative spread: the low bits of the sum alone
// put "net" and "kernel" together.
u32 bucket_of(u32 h) { return (h * 0x9e3779b1u) >> (32 - SYSCTL_SET_BUCKET_BITS); }

// The levels of a registered path whose prefix keys are kept: deeper ones
// are searched without a key or a filter.
constexpr int SYSCTL_KEYED_LEVELS = 8;

// A directory filter's bit for the key of a path.
u32 filter_bit(u32 key) { return 1u << ((key * 0x9e3779b1u) >> 27); }

// The filter of table's directories, for a table at the path of key base.
u32 dir_filter_of(const struct sysctl_table *t, u32 base)
{
	u32 f = 0;
	for (; !is_terminator(t); t++)
		if (t->child && t->name)
			f |= filter_bit(path_hash(base, t->name));
	return f;
}

// Whether p, a header on a mixed list, can provide anything of a path of
// levels single directories with the prefix keys keys[]: a match counts
// only once it reaches p's table, at p's level, through one of its
// directories.
bool may_provide(const struct sysctl_table_header *p, const u32 *keys, int levels)
{
	if (p->attach_level >= (u32)levels)
		return false;
	return p->attach_level >= SYSCTL_KEYED_LEVELS || (p->dir_filter & filter_bit(keys[p->attach_level]));
}

bool has_dirs(const struct sysctl_table *t)
{
	for (; !is_terminator(t); t++)
		if (t->child)
			return true;
	return false;
}

// The best place so far for one header: the deepest match, and among
// equally deep ones the first in walk order (own set first, then its
// parents; registration order within a set).
struct attach_choice {
	struct sysctl_table_header *p;
	struct sysctl_table *by, *to;
	int depth;
};

// In line: it runs for a couple of candidates per registration, and a call
// of its own cost about a third of its work.
__always_inline void consider(struct attach_choice *c, struct sysctl_table_header *p, struct sysctl_table_header *q,
			      int levels)
{
	if (p->unregistering)
		return;
	struct sysctl_table *by, *to;
	int depth = attach_depth(p, q, levels, &by, &to);
	if (depth > c->depth || (depth && depth == c->depth && p->set == c->p->set && p->seq < c->p->seq))
		*c = {p, by, to, depth};
}

void free_header(struct sysctl_table_header *h)
{
	if (h != &sysctl_top_header)
		kfree(h);
}

// Called with sysctl_tree_lock held.
void drop_use(struct sysctl_table_header *h)
{
	if (!--h->use_count && h->unregistering && h->unregistering != unregistering_nowait)
		complete(h->unregistering);
}

void drop_ref(struct sysctl_table_header *h)
{
	if (!--h->refcount)
		free_header(h);
}

bool try_use(struct sysctl_table_header *h)
{
	if (h->unregistering)
		return false;
	h->use_count++;
	return true;
}

} // namespace

extern "C" {

void sysctl_boot_init(void)
{
	sysctl_set_parents(sysctl_top_table, nullptr);
	sysctl_top_header.dir_filter = dir_filter_of(sysctl_top_table, 0);
}

void sysctl_set_init(struct sysctl_set *set, struct sysctl_set *parent, int (*visible)(struct sysctl_set *))
{
	INIT_LIST_HEAD(&set->list);
	for (auto &b : set->by_path)
		INIT_HLIST_HEAD(&b);
	INIT_HLIST_HEAD(&set->mixed);
	set->parent = parent ? parent : &sysctl_global_root.default_set;
	set->visible = visible;
}
EXPORT_SYMBOL(sysctl_set_init);

void sysctl_root_add(struct sysctl_root *root)
{
	spin_guard guard(&sysctl_tree_lock);
	list_add_tail(&root->root_list, &sysctl_global_root.root_list);
}
EXPORT_SYMBOL(sysctl_root_add);

struct sysctl_table_header *sysctl_register_in_set(struct sysctl_root *root, struct sysctl_set *set,
						   const struct sysctl_path_entry *path, struct sysctl_table *table)
{
	size_t npath = 0;
	while (path && (path[npath].name || path[npath].number))
		npath++;

	// The header and, per path component, its directory entry and the
	// terminator after it: one block, freed together.
	auto *header = (struct sysctl_table_header *)kzalloc(
		sizeof(struct sysctl_table_header) + npath * 2 * sizeof(struct sysctl_table), GFP_KERNEL);
	if (!header)
		return nullptr;
	auto *dirs = (struct sysctl_table *)(header + 1);
	for (size_t i = 0; i < npath; i++) {
		struct sysctl_table *d = &dirs[2 * i];
		d->number = path[i].number;
		d->name = path[i].name;
		d->mode = 0555;
		d->child = i + 1 < npath ? &dirs[2 * (i + 1)] : table;
		d->parent = i ? &dirs[2 * (i - 1)] : nullptr;
	}
	header->table = npath ? dirs : table;
	header->caller_table = table;
	INIT_LIST_HEAD(&header->list);
	header->root = root;
	header->flat = !sysctl_set_parents(table, npath ? &dirs[2 * (npath - 1)] : nullptr);
	header->refcount = 1;

	static u32 next_seq = 1;
	spin_guard guard(&sysctl_tree_lock);
	header->set = set;
	header->seq = next_seq++;
	struct attach_choice c = {&sysctl_top_header, header->table, sysctl_top_table, 0};
	// A header can provide q's directories only when the first directory
	// it adds lies on q's path: look up each prefix of that path. A tree
	// that does not begin with one directory hangs at the top. No
	// candidate is searched deeper than the levels that hold one
	// directory alone.
	int levels = 0;
	for (struct sysctl_table *t = header->table; is_single_dir(t); t = t->child)
		levels++;
	u32 h = 0, keys[SYSCTL_KEYED_LEVELS] = {}; // the first prefixes' keys, for this header's own
	int level = 0;
	for (struct sysctl_table *t = header->table; level < levels; t = t->child, level++) {
		h = path_hash(h, t->name);
		if (level < SYSCTL_KEYED_LEVELS)
			keys[level] = h;
		for (struct sysctl_set *set = header->set; set; set = set->parent) {
			struct sysctl_table_header *p;
			hlist_for_each_entry(p, &set->by_path[bucket_of(h)], index_node)
				if (p->path_key == h)
					consider(&c, p, header, levels);
		}
	}
	if (levels)
		for (struct sysctl_set *set = header->set; set; set = set->parent) {
			struct sysctl_table_header *p;
			hlist_for_each_entry(p, &set->mixed, index_node)
				if (may_provide(p, keys, levels))
					consider(&c, p, header, levels);
		}
	if (is_single_dir(c.by)) {
		// Its key: the path through the first directory it adds, which
		// lies c.depth levels down.
		if (c.depth < SYSCTL_KEYED_LEVELS) {
			header->path_key = keys[c.depth];
		} else {
			h = 0;
			for (struct sysctl_table *t = header->table; t != c.by->child; t = t->child)
				h = path_hash(h, t->name);
			header->path_key = h;
		}
		hlist_add_head(&header->index_node, &header->set->by_path[bucket_of(header->path_key)]);
	} else if (c.by == table ? !header->flat : has_dirs(c.by)) {
		header->attach_level = (u32)c.depth;
		header->dir_filter = c.depth >= SYSCTL_KEYED_LEVELS ? ~0u : dir_filter_of(c.by, c.depth ? keys[c.depth - 1] : 0);
		hlist_add_head(&header->index_node, &header->set->mixed);
	}
	header->attached_by = c.by;
	header->attached_to = c.to;
	header->parent = c.p;
	header->parent->refcount++;
	list_add_tail(&header->list, &header->set->list);
	return header;
}
EXPORT_SYMBOL(sysctl_register_in_set);

struct sysctl_table_header *sysctl_register_in_root(struct sysctl_root *root, struct nsproxy *namespaces,
						    const struct sysctl_path_entry *path,
						    struct sysctl_table *table)
{
	return sysctl_register_in_set(root, lookup_set(root, namespaces), path, table);
}
EXPORT_SYMBOL(sysctl_register_in_root);

struct sysctl_table_header *register_sysctl_paths(const struct sysctl_path_entry *path, struct sysctl_table *table)
{
	return sysctl_register_in_root(&sysctl_global_root, current_nsproxy(), path, table);
}
EXPORT_SYMBOL(register_sysctl_paths);

struct sysctl_table_header *register_sysctl_table(struct sysctl_table *table)
{
	static const struct sysctl_path_entry empty[] = {{}};
	return register_sysctl_paths(empty, table);
}
EXPORT_SYMBOL(register_sysctl_table);

void unregister_sysctl_table(struct sysctl_table_header *header)
{
	if (!header)
		return;
	spin_lock(&sysctl_tree_lock);
	if (header->use_count) {
		struct completion wait;
		init_completion(&wait);
		header->unregistering = &wait;
		spin_unlock(&sysctl_tree_lock);
		wait_for_completion(&wait);
		spin_lock(&sysctl_tree_lock);
	} else {
		header->unregistering = unregistering_nowait;
	}
	list_del_init(&header->list);
	hlist_del_init(&header->index_node);
	struct sysctl_table_header *parent = header->parent;
	if (!--parent->refcount) {
		// A child outlived the header it hangs below.
		WARN_ON(true);
		free_header(parent);
	}
	drop_ref(header);
	spin_unlock(&sysctl_tree_lock);
}
EXPORT_SYMBOL(unregister_sysctl_table);

void sysctl_header_done(struct sysctl_table_header *header)
{
	if (!header)
		return;
	spin_guard guard(&sysctl_tree_lock);
	drop_use(header);
}

struct sysctl_table_header *sysctl_header_claim(struct sysctl_table_header *header)
{
	BUG_ON(!header);
	spin_guard guard(&sysctl_tree_lock);
	if (!try_use(header))
		return (struct sysctl_table_header *)ERR_PTR(-ENOENT);
	return header;
}

void sysctl_header_hold(struct sysctl_table_header *header)
{
	spin_guard guard(&sysctl_tree_lock);
	header->refcount++;
}

void sysctl_header_release(struct sysctl_table_header *header)
{
	spin_guard guard(&sysctl_tree_lock);
	drop_ref(header);
}

int sysctl_header_visible(struct sysctl_table_header *header)
{
	if (header->unregistering)
		return 0;
	if (header->set->visible)
		return header->set->visible(header->set);
	return 1;
}

struct sysctl_table_header *sysctl_header_iterate(struct sysctl_table_header *prev)
{
	struct nsproxy *namespaces = current_nsproxy();
	spin_guard guard(&sysctl_tree_lock);
	struct sysctl_root *root;
	struct list_head *tmp;

	if (!prev) {
		if (try_use(&sysctl_top_header))
			return &sysctl_top_header;
		root = &sysctl_global_root;
		tmp = &sysctl_top_header.list;
	} else {
		drop_use(prev);
		root = prev->root;
		tmp = &prev->list;
	}
	// prev is still linked: its unregistration waits for the use we held,
	// and cannot go on before we release the lock.
	struct list_head *head = &lookup_set(root, namespaces)->list;
	for (;;) {
		tmp = tmp->next;
		while (tmp == head) {
			// The end of this root's list: on to the next root with headers.
			root = container_of(root->root_list.next, struct sysctl_root, root_list);
			if (root == &sysctl_global_root)
				return nullptr;
			head = &lookup_set(root, namespaces)->list;
			tmp = head->next;
		}
		auto *h = container_of(tmp, struct sysctl_table_header, list);
		if (try_use(h))
			return h;
	}
}

int sysctl_check_access(struct sysctl_root *root, struct sysctl_table *entry, int wanted)
{
	u32 mode = root && root->permissions ? root->permissions(root, current_nsproxy(), entry) : entry->mode;
	// Entries behave as files owned by user 0 and group 0.
	if (current_euid() == 0)
		mode >>= 6;
	else if (in_egroup_p(0))
		mode >>= 3;
	return (wanted & ~mode & 7) ? -EACCES : 0;
}

int sysctl_data(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp, void __user *newval,
		u32 newlen)
{
	if (!entry->data || !entry->maxlen)
		return -ENOTDIR;
	if (oldval && oldlenp) {
		u32 len;
		if (copy_from_user(&len, oldlenp, sizeof(len)))
			return -EFAULT;
		if (len) {
			len = min<u32>(len, entry->maxlen);
			if (copy_to_user(oldval, entry->data, len))
				return -EFAULT;
			if (copy_to_user(oldlenp, &len, sizeof(len)))
				return -EFAULT;
		}
	}
	if (newval && newlen) {
		u32 len = min<u32>(newlen, entry->maxlen);
		if (copy_from_user(entry->data, newval, len))
			return -EFAULT;
	}
	return 1;
}
EXPORT_SYMBOL(sysctl_data);

}

namespace {

// The binary lookup inside one header's tree; -ENOTDIR sends the caller on
// to the next header.
int binary_walk(struct sysctl_table_header *head, const s32 __user *name, int nlen, void __user *oldval,
		u32 __user *oldlenp, void __user *newval, u32 newlen)
{
	struct sysctl_table *table = head->table;
	while (nlen) {
		s32 n;
		if (copy_from_user(&n, name, sizeof(n)))
			return -EFAULT;
		struct sysctl_table *e = table;
		for (; !is_terminator(e); e++)
			if (e->number && e->number == n)
				break;
		if (is_terminator(e))
			return -ENOTDIR;
		if (e->child) {
			if (sysctl_check_access(head->root, e, 1))
				return -EPERM;
			table = e->child;
			name++;
			nlen--;
			continue;
		}
		int wanted = (oldval ? 4 : 0) | (newval ? 2 : 0);
		if (sysctl_check_access(head->root, e, wanted))
			return -EPERM;
		if (e->strategy) {
			int rc = e->strategy(e, oldval, oldlenp, newval, newlen);
			if (rc < 0)
				return rc;
			if (rc > 0)
				return 0;
		}
		if (e->data && e->maxlen) {
			int rc = sysctl_data(e, oldval, oldlenp, newval, newlen);
			if (rc < 0)
				return rc;
		}
		return 0;
	}
	return -ENOTDIR; // the names end at a directory
}

long sysctl_binary_call(const s32 __user *name, int nlen, void __user *oldval, u32 __user *oldlenp,
			void __user *newval, u32 newlen)
{
	if (nlen <= 0 || nlen >= 10)
		return -ENOTDIR;
	if (oldval) {
		u32 len;
		if (!oldlenp || copy_from_user(&len, oldlenp, sizeof(len)))
			return -EFAULT;
	}
	for (struct sysctl_table_header *h = sysctl_header_iterate(nullptr); h; h = sysctl_header_iterate(h)) {
		int rc = binary_walk(h, name, nlen, oldval, oldlenp, newval, newlen);
		if (rc != -ENOTDIR) {
			sysctl_header_done(h);
			return rc;
		}
	}
	return -ENOTDIR;
}

} // namespace

extern "C" long sys_sysctl(struct sysctl_call_args __user *uargs)
{
	struct sysctl_call_args args;
	if (copy_from_user(&args, uargs, sizeof(args)))
		return -EFAULT;
	return sysctl_binary_call((const s32 __user *)(unsigned long)args.name, args.nlen,
				  (void __user *)(unsigned long)args.oldval,
				  (u32 __user *)(unsigned long)args.oldlenp,
				  (void __user *)(unsigned long)args.newval, args.newlen);
}

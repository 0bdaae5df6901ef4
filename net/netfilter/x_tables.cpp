// The family-independent rule-table layer: per family the registered
// matches and targets, per namespace and family the registered tables, the
// checks of an extension's use in a rule, rule-set allocation and the swap
// of a table's rules, and the /proc/net listings.
#include <net/netfilter/x_tables.h>
#include <net/net_namespace.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/hardirq.h>
#include <orvane/init.h>
#include <orvane/kmod.h>
#include <orvane/mm.h>
#include <orvane/module.h>
#include <orvane/netfilter.h>
#include <orvane/printk.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/seq_file_net.h>
#include <orvane/fs.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vmalloc.h>
#include <orvane/vsprintf.h>

namespace {

// Holds, per family, a mutex with the lists of matches and targets, and per namespace and family a
// list of tables under that same mutex. Extensions and tables are added by registration; lookups
// search a family's own list, then family 0's, and return with the module pinned. Rule sets are
// allocated here, swapped into a table by xt_replace_table, and the old set goes back to the
// caller. The /proc listings walk the same lists holding the mutex from start to stop. xt_init
// must have run before anything else, since it allocates the family array.
struct xt_af {
	struct mutex mutex;
	struct list_head match;
	struct list_head target;
};
// An array of XT_MAX_FAMILIES elements indexed by family number, allocated in xt_init.
struct xt_af *xt;

// The namespace's table lists, one per family.
struct xt_net_tables {
	struct list_head tables[XT_MAX_FAMILIES];
};
// Filled in by register_pernet_subsys through xt_net_ops.id; net_generic uses it to find this
// layer's lists in a namespace.
int xt_net_id;

// Indexed by family number: 0 gives "x", 2 "ip", 3 "arp", 7 "eb" and 10 "ip6". The text goes into
// log messages, module names and /proc names, so the positions matter.
const char *const xt_prefix[XT_MAX_FAMILIES] = {
	"x", "", "ip", "arp", "", "", "", "eb", "", "", "ip6", "", "",
};

struct list_head *net_tables(struct net_namespace *net, u8 af)
{
	auto *t = (struct xt_net_tables *)net_generic(net, xt_net_id);
	return &t->tables[af];
}

bool same_name(const char *a, const char *b, size_t n) { return strncmp(a, b, n) == 0; }

} // namespace

struct xt_info_locks xt_info_locks;

// The walk lock is taken here and released by xt_info_rdunlock_bh.
void xt_info_rdlock_bh(void) NO_THREAD_SAFETY_ANALYSIS
{
	local_bh_disable();
	// Calls nest: the count goes 0, 1, 2 and only the step from 0 takes the spinlock, so an inner
	// walk does not deadlock on the lock its outer walk holds.
	if (xt_info_locks.readers++ == 0)
		spin_lock(&xt_info_locks.lock);
}

// Releases what xt_info_rdlock_bh took.
void xt_info_rdunlock_bh(void) NO_THREAD_SAFETY_ANALYSIS
{
	// Mirrors the lock: the step back to 0 releases the spinlock, and bottom halves come back on
	// after that, once per call.
	if (--xt_info_locks.readers == 0)
		spin_unlock(&xt_info_locks.lock);
	local_bh_enable();
}

namespace {

// Left without a body on purpose of the two specialisations below: another type compiles but does
// not link.
template <typename T>
struct list_head *ext_list(u8 af);
template <>
struct list_head *ext_list<struct xt_match>(u8 af) { return &xt[af].match; }
template <>
struct list_head *ext_list<struct xt_target>(u8 af) { return &xt[af].target; }

template <typename T>
int register_ext(T *x)
{
	u8 af = (u8)x->family;
	// An interrupted wait returns before the list is touched, so after -EINTR the extension must
	// not be unregistered.
	if (mutex_lock_interruptible(&xt[af].mutex) != 0)
		return -EINTR;
	// Added at the front, so lookups meet the newest registration first. Duplicates are not
	// checked for.
	list_add(&x->list, ext_list<T>(af));
	mutex_unlock(&xt[af].mutex);
	return 0;
}

template <typename T>
void unregister_ext(T *x)
{
	u8 af = (u8)x->family;
	// Waits uninterruptibly, because a void function could not report that the extension is still
	// listed.
	mutex_lock(&xt[af].mutex);
	list_del(&x->list);
	mutex_unlock(&xt[af].mutex);
}

template <typename T>
void unregister_exts(T *x, unsigned int n)
{
	// Goes backwards from x[n - 1] to x[0]; n = 0 does nothing.
	while (n-- > 0)
		unregister_ext(&x[n]);
}

// In order; a failure takes the earlier ones back out.
template <typename T>
int register_exts(T *x, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++) {
		int err = register_ext(&x[i]);
		if (err) {
			// If x[2] fails, i is 2 and x[1] and x[0] are removed; the failed one was never
			// listed.
			unregister_exts(x, i);
			return err;
		}
	}
	return 0;
}

} // namespace

extern "C" {

int xt_register_target(struct xt_target *target) { return register_ext(target); }
EXPORT_SYMBOL(xt_register_target);
void xt_unregister_target(struct xt_target *target) { unregister_ext(target); }
EXPORT_SYMBOL(xt_unregister_target);
int xt_register_targets(struct xt_target *target, unsigned int n) { return register_exts(target, n); }
EXPORT_SYMBOL(xt_register_targets);
void xt_unregister_targets(struct xt_target *target, unsigned int n) { unregister_exts(target, n); }
EXPORT_SYMBOL(xt_unregister_targets);
int xt_register_match(struct xt_match *match) { return register_ext(match); }
EXPORT_SYMBOL(xt_register_match);
void xt_unregister_match(struct xt_match *match) { unregister_ext(match); }
EXPORT_SYMBOL(xt_unregister_match);
int xt_register_matches(struct xt_match *match, unsigned int n) { return register_exts(match, n); }
EXPORT_SYMBOL(xt_register_matches);
void xt_unregister_matches(struct xt_match *match, unsigned int n) { unregister_exts(match, n); }
EXPORT_SYMBOL(xt_unregister_matches);

} // extern "C"

namespace {

// One family's pass of a lookup: the extension, null, or -EPROTOTYPE when
// the name exists with other revisions only.
template <typename T>
T *find_in(struct list_head *head, const char *name, u8 revision, int *err)
{
	T *e;
	*err = 0;
	list_for_each_entry(e, head, list)
	{
		if (!same_name(e->name, name, XT_EXTENSION_MAXNAMELEN))
			continue;
		if (e->revision == revision) {
			// The pin is passed on to the caller, who must drop it with module_put. If the owner
			// is being unloaded the search goes on, and the error is not set for that entry.
			if (try_module_get(e->me))
				return e;
		} else {
			*err = -EPROTOTYPE;
		}
	}
	return nullptr;
}

template <typename T>
T *find_ext(u8 af, const char *name, u8 revision, bool target)
{
	if (mutex_lock_interruptible(&xt[af].mutex) != 0)
		return (T *)ERR_PTR(-EINTR);
	int err;
	T *e = find_in<T>(target ? &xt[af].target : &xt[af].match, name, revision, &err);
	// Released before family 0 is tried, so a lookup holds one family mutex at a time.
	mutex_unlock(&xt[af].mutex);
	if (e)
		return e;
	// Family 0 holds extensions usable by all families. The result, error included, then comes
	// from that second pass, which cannot recurse further.
	if (af != NFPROTO_UNSPEC)
		return find_ext<T>(NFPROTO_UNSPEC, name, revision, target);
	return err ? (T *)ERR_PTR(err) : nullptr;
}

// Highest revision of name in one family; whether revision itself exists.
template <typename T>
int best_in(struct list_head *head, const char *name, u8 revision, bool *have_rev)
{
	T *e;
	// Stays -1 when the name is absent, which keeps that case apart from revision 0.
	int best = -1;
	list_for_each_entry(e, head, list)
	{
		if (!same_name(e->name, name, XT_EXTENSION_MAXNAMELEN))
			continue;
		// Set but never cleared, so the caller must start it as false and can carry it across two
		// families.
		if (e->revision == revision)
			*have_rev = true;
		if (e->revision > best)
			best = e->revision;
	}
	return best;
}

template <typename T>
int best_rev(u8 af, const char *name, u8 revision, bool target, bool *have_rev)
{
	return best_in<T>(target ? &xt[af].target : &xt[af].match, name, revision, have_rev);
}

// Hook names of a mask joined by "/".
void textify_hooks(char *buf, size_t size, u32 mask)
{
	static const char *const names[] = {"PREROUTING", "INPUT", "FORWARD", "OUTPUT", "POSTROUTING", "BROUTING"};
	char *p = buf;
	size_t left = size;
	bool first = true;
	*p = '\0';
	// Bit i stands for names[i]: mask 5 gives "PREROUTING/FORWARD". All six names with five
	// slashes take 52 characters, which fits the callers' 64-byte buffers.
	for (unsigned int i = 0; i < 6; i++) {
		if (!(mask & (1u << i)))
			continue;
		int n = snprintf(p, left, "%s%s", first ? "" : "/", names[i]);
		// The text did not fit; what snprintf wrote is terminated, and the rest is left out.
		if (n < 0 || (size_t)n >= left)
			break;
		p += n;
		left -= (size_t)n;
		first = false;
	}
}

// A variable declared size (matches only) skips the size test.
int check_use(u8 af, bool is_match, const char *name, u32 declared, unsigned int size,
	      const char *want_table, const char *table, u32 want_hooks, u32 hook_mask, u16 want_proto, u16 proto,
	      bool inv_proto)
{
	const char *kind = is_match ? "match" : "target", *usable = is_match ? "valid" : "usable";
	// Rounds up to a multiple of 8, the padded size a rule holds: 5 becomes 8 and 16 stays 16. The
	// sum is done in 64 bits so that a huge declared size cannot wrap to a small one.
	u64 want = ((u64)declared + 7) & ~(u64)7;
	if (!(is_match && declared == XT_VARIABLE_SIZE) && want != size) {
		printk(KERN_ERR "%s_tables: %s %s: invalid size %zu != %u\n", xt_prefix[af], name, kind,
		       (size_t)want, size);
		return -EINVAL;
	}
	// Here and in the next two tests, a null or zero wish means no restriction.
	if (want_table && strcmp(want_table, table) != 0) {
		printk(KERN_ERR "%s_tables: %s %s: only valid in %s table, not %s\n", xt_prefix[af], name, kind, want_table,
		       table);
		return -EINVAL;
	}
	// A single hook outside the allowed set is enough to refuse: allowed 0b01010 with used 0b01011
	// leaves bit 0.
	if (want_hooks && (hook_mask & ~want_hooks) != 0) {
		char used[64], allowed[64];
		textify_hooks(used, sizeof(used), hook_mask);
		textify_hooks(allowed, sizeof(allowed), want_hooks);
		printk(KERN_ERR "%s_tables: %s %s: used from hooks %s, but only %s from %s\n", xt_prefix[af], name, kind,
		       used, usable, allowed);
		return -EINVAL;
	}
	// An inverted protocol is refused even if the number is equal, since "not TCP" would hand the
	// extension the very packets it cannot handle.
	if (want_proto && (want_proto != proto || inv_proto)) {
		printk(KERN_ERR "%s_tables: %s %s: only valid for protocol %u\n", xt_prefix[af], name, kind, want_proto);
		return -EINVAL;
	}
	return 0;
}

} // namespace

extern "C" {

struct xt_match *xt_find_match(u8 af, const char *name, u8 revision)
{
	return find_ext<struct xt_match>(af, name, revision, false);
}
EXPORT_SYMBOL(xt_find_match);

struct xt_target *xt_find_target(u8 af, const char *name, u8 revision)
{
	return find_ext<struct xt_target>(af, name, revision, true);
}
EXPORT_SYMBOL(xt_find_target);

struct xt_target *xt_request_find_target(u8 af, const char *name, u8 revision)
{
	struct xt_target *t = xt_find_target(af, name, revision);
	// Only a plain miss loads a module; an error such as -EINTR or -EPROTOTYPE does not, and ends
	// up as null below.
	if (!t) {
		// For family 2 and the name LOG this asks for "ipt_LOG". No family mutex is held here,
		// which matters because the loaded module takes it to register itself.
		request_module("%st_%s", xt_prefix[af], name);
		t = xt_find_target(af, name, revision);
	}
	return IS_ERR_OR_NULL(t) ? nullptr : t;
}
EXPORT_SYMBOL(xt_request_find_target);

int xt_find_revision(u8 af, const char *name, u8 revision, int target, int *err)
{
	if (mutex_lock_interruptible(&xt[af].mutex) != 0) {
		*err = -EINTR;
		return 1;
	}
	bool have_rev = false;
	int best = target ? best_rev<struct xt_target>(af, name, revision, true, &have_rev)
			  : best_rev<struct xt_match>(af, name, revision, false, &have_rev);
	mutex_unlock(&xt[af].mutex);
	// Family 0 is asked only while the wanted revision has not turned up; the first mutex is
	// already released.
	if (af != NFPROTO_UNSPEC && !have_rev) {
		mutex_lock(&xt[NFPROTO_UNSPEC].mutex);
		int b = target ? best_rev<struct xt_target>(NFPROTO_UNSPEC, name, revision, true, &have_rev)
			       : best_rev<struct xt_match>(NFPROTO_UNSPEC, name, revision, false, &have_rev);
		mutex_unlock(&xt[NFPROTO_UNSPEC].mutex);
		if (b > best)
			best = b;
	}
	// A return of 0 means the name is unknown in both places; 1 means that *err holds the final
	// answer, be it a revision or an error.
	if (best == -1) {
		*err = -ENOENT;
		return 0;
	}
	*err = have_rev ? best : -EPROTONOSUPPORT;
	return 1;
}
EXPORT_SYMBOL(xt_find_revision);

int xt_check_match(struct xt_match_check_args *par, unsigned int size, u16 proto, bool inv_proto)
{
	const struct xt_match *m = par->match;
	int err = check_use(par->family, true, m->name, m->matchsize, size, m->table, par->table, m->hooks,
			    par->hook_mask, m->proto, proto, inv_proto);
	if (err)
		return err;
	// Runs last, so the extension's own check sees data whose size, table, hooks and protocol have
	// already been matched. The hook is optional and returns false to refuse.
	if (m->checkentry && !m->checkentry(par))
		return -EINVAL;
	return 0;
}
EXPORT_SYMBOL(xt_check_match);

int xt_check_target(struct xt_target_check_args *par, unsigned int size, u16 proto, bool inv_proto)
{
	const struct xt_target *t = par->target;
	int err = check_use(par->family, false, t->name, t->targetsize, size, t->table, par->table,
			    t->hooks, par->hook_mask, t->proto, proto, inv_proto);
	if (err)
		return err;
	// As for matches, called only after the general checks have passed; a refusal becomes -EINVAL.
	if (t->checkentry && !t->checkentry(par))
		return -EINVAL;
	return 0;
}
EXPORT_SYMBOL(xt_check_target);

struct xt_rule_set *xt_alloc_table_info(unsigned int size)
{
	// Refuses sizes beyond the machine's memory before trying to allocate. With 4096-byte pages,
	// 10000 bytes give 10031 / 4096 + 2 = 4 pages.
	if (((size_t)size + 31) / PAGE_SIZE + 2 > totalram_pages)
		return nullptr;
	auto *info = (struct xt_rule_set *)kzalloc(sizeof(struct xt_rule_set), GFP_KERNEL);
	if (!info)
		return nullptr;
	// xt_free_table_info picks kfree or vfree from this field, so it must not change during the
	// set's life.
	info->size = size;
	// A size of 0 still gets one byte. Unlike the zeroed header, the entries are uninitialised and
	// the caller has to fill them.
	info->entries = size <= PAGE_SIZE ? kmalloc(size ? size : 1, GFP_KERNEL) : vmalloc(size);
	if (!info->entries) {
		kfree(info);
		return nullptr;
	}
	return info;
}
EXPORT_SYMBOL(xt_alloc_table_info);

void xt_free_table_info(struct xt_rule_set *info)
{
	if (!info)
		return;
	// The boundary must be the same as in xt_alloc_table_info: a size equal to PAGE_SIZE came from
	// kmalloc.
	if (info->size <= PAGE_SIZE)
		kfree(info->entries);
	else
		vfree(info->entries);
	kfree(info);
}
EXPORT_SYMBOL(xt_free_table_info);

// Returns with the family mutex held; xt_table_unlock releases it.
struct xt_table *xt_find_table_lock(struct net_namespace *net, u8 af, const char *name) NO_THREAD_SAFETY_ANALYSIS
{
	if (mutex_lock_interruptible(&xt[af].mutex) != 0)
		return (struct xt_table *)ERR_PTR(-EINTR);
	struct xt_table *t;
	list_for_each_entry(t, net_tables(net, af), list)
	{
		// Success leaves both the mutex and a module pin with the caller, who owes xt_table_unlock
		// and module_put. On null or an error pointer the mutex is not held.
		if (strcmp(t->name, name) == 0 && try_module_get(t->me))
			return t;
	}
	mutex_unlock(&xt[af].mutex);
	return nullptr;
}
EXPORT_SYMBOL(xt_find_table_lock);

// Releases the mutex xt_find_table_lock returned with.
void xt_table_unlock(struct xt_table *table) NO_THREAD_SAFETY_ANALYSIS { mutex_unlock(&xt[table->af].mutex); }
EXPORT_SYMBOL(xt_table_unlock);

struct xt_rule_set *xt_replace_table(struct xt_table *table, unsigned int num_counters,
				     struct xt_rule_set *newinfo, int *error)
{
	// Keeps packet processing in bottom halves on this CPU from running between the check and the
	// swap.
	local_bh_disable();
	struct xt_rule_set *old = table->private_;
	// The caller sized its counter buffer for the old set; a different number means the rules were
	// replaced since, and -EAGAIN asks it to start over. The table is then unchanged.
	if (num_counters != old->number) {
		local_bh_enable();
		*error = -EAGAIN;
		return nullptr;
	}
	table->private_ = newinfo;
	// The count from registration is carried from set to set, so it survives any number of swaps.
	newinfo->initial_entries = old->initial_entries;
	local_bh_enable();
	// The old set now belongs to the caller, who reads its counters and frees it.
	return old;
}
EXPORT_SYMBOL(xt_replace_table);

struct xt_table *xt_register_table(struct net_namespace *net, const struct xt_table *input_table,
				   struct xt_rule_set *bootstrap, struct xt_rule_set *newinfo)
{
	auto *table = (struct xt_table *)kmalloc(sizeof(struct xt_table), GFP_KERNEL);
	if (!table)
		return (struct xt_table *)ERR_PTR(-ENOMEM);
	*table = *input_table;
	u8 af = table->af;
	if (mutex_lock_interruptible(&xt[af].mutex) != 0) {
		kfree(table);
		return (struct xt_table *)ERR_PTR(-EINTR);
	}
	struct xt_table *t;
	list_for_each_entry(t, net_tables(net, af), list)
	{
		if (strcmp(t->name, table->name) == 0) {
			mutex_unlock(&xt[af].mutex);
			kfree(table);
			return (struct xt_table *)ERR_PTR(-EEXIST);
		}
	}
	// Gives xt_replace_table an old set to swap out. The call passes 0 counters, so
	// bootstrap->number has to be 0 or registration fails with -EAGAIN.
	table->private_ = bootstrap;
	int err = 0;
	if (!xt_replace_table(table, 0, newinfo, &err)) {
		mutex_unlock(&xt[af].mutex);
		kfree(table);
		return (struct xt_table *)ERR_PTR(err);
	}
	// Overwrites the value just copied from the bootstrap set; later swaps hand this one on.
	newinfo->initial_entries = newinfo->number;
	// Listed last, when the rules are in place, so that a lookup never finds a half-built table.
	// On the failures above newinfo remains the caller's.
	list_add(&table->list, net_tables(net, af));
	mutex_unlock(&xt[af].mutex);
	return table;
}
EXPORT_SYMBOL(xt_register_table);

void *xt_unregister_table(struct xt_table *table)
{
	u8 af = table->af;
	mutex_lock(&xt[af].mutex);
	// Returned for the caller to free, as only the table itself is released here. Its family was
	// read first because the unlock needs it.
	struct xt_rule_set *info = table->private_;
	list_del(&table->list);
	mutex_unlock(&xt[af].mutex);
	kfree(table);
	return info;
}
EXPORT_SYMBOL(xt_unregister_table);

} // extern "C"

// ---- /proc/net listings ----

namespace {

struct names_priv {
	// Has to stay the first member: seq_file_net reads the private data as a seq_net_private.
	struct seq_net_private p;
	u8 af;
};

// The family mutex is held from start to stop of a listing.
void *names_start(struct seq_file *seq, loff_t *pos) NO_THREAD_SAFETY_ANALYSIS
{
	auto *priv = (struct names_priv *)seq->private_data;
	mutex_lock(&xt[priv->af].mutex);
	// Null when *pos is past the end; names_stop still runs and unlocks.
	return seq_list_start(net_tables(seq_file_net(seq), priv->af), *pos);
}

void *names_next(struct seq_file *seq, void *v, loff_t *pos)
{
	auto *priv = (struct names_priv *)seq->private_data;
	return seq_list_next(v, net_tables(seq_file_net(seq), priv->af), pos);
}

// Releases the mutex names_start took.
void names_stop(struct seq_file *seq, void *) NO_THREAD_SAFETY_ANALYSIS
{
	auto *priv = (struct names_priv *)seq->private_data;
	mutex_unlock(&xt[priv->af].mutex);
}

int names_show(struct seq_file *seq, void *v)
{
	struct xt_table *t = list_entry((struct list_head *)v, struct xt_table, list);
	if (t->name[0])
		seq_printf(seq, "%s\n", t->name);
	return 0;
}

constinit const struct seq_iter_ops names_ops = {names_start, names_stop, names_next, names_show};

// The family number is stored in the entry's data pointer itself, as set by xt_proto_init.
u8 pde_family(struct inode *inode) { return (u8)(uintptr_t)PROC_I(inode)->entry->data; }

int names_open(struct inode *inode, struct file *file)
{
	// Allocates the zeroed private record, so the family can be filled in only after it succeeds.
	int err = seq_open_net(inode, file, &names_ops, sizeof(struct names_priv));
	if (!err)
		((struct names_priv *)((struct seq_file *)file->private_data)->private_data)->af = pde_family(inode);
	return err;
}

constinit const struct file_operations names_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = names_open,
	.release = seq_release_net,
};

// The matches and targets listings: family 0's list, then the own one's,
// each under its family's mutex.
enum mttg_class { MTTG_INIT, MTTG_UNSPEC, MTTG_FAMILY, MTTG_DONE };
// The traversal state between calls. cls also records the lock: MTTG_UNSPEC means family 0's mutex
// is held, MTTG_FAMILY the own family's, and the other two none.
struct mttg_trav {
	struct seq_net_private p;
	u8 af;
	bool targets;
	enum mttg_class cls;
	struct list_head *head, *curr;
};

struct list_head *mttg_head(const struct mttg_trav *t, u8 af) { return t->targets ? &xt[af].target : &xt[af].match; }

// The next entry, crossing from family 0 to the own family.
void *mttg_advance(struct mttg_trav *t) NO_THREAD_SAFETY_ANALYSIS
{
	for (;;) {
		switch (t->cls) {
		case MTTG_INIT:
			t->cls = MTTG_UNSPEC;
			mutex_lock(&xt[NFPROTO_UNSPEC].mutex);
			t->head = mttg_head(t, NFPROTO_UNSPEC);
			// Starts on the list head, so the next turn of the loop steps to the first entry or,
			// for an empty list, straight on to the next phase.
			t->curr = t->head;
			break;
		case MTTG_UNSPEC:
			t->curr = t->curr->next;
			if (t->curr != t->head)
				return t->curr;
			mutex_unlock(&xt[NFPROTO_UNSPEC].mutex);
			// A listing of family 0 itself ends here; going on would show the same list twice.
			if (t->af == NFPROTO_UNSPEC) {
				t->cls = MTTG_DONE;
				return nullptr;
			}
			t->cls = MTTG_FAMILY;
			// Taken after family 0's mutex is released, so the two are not held together. With A
			// and B in family 0 and C in the own one, the calls yield A, B, C and null.
			mutex_lock(&xt[t->af].mutex);
			t->head = mttg_head(t, t->af);
			t->curr = t->head;
			break;
		case MTTG_FAMILY:
			t->curr = t->curr->next;
			if (t->curr != t->head)
				return t->curr;
			mutex_unlock(&xt[t->af].mutex);
			t->cls = MTTG_DONE;
			return nullptr;
		case MTTG_DONE:
			return nullptr;
		}
	}
}

void *mttg_start(struct seq_file *seq, loff_t *pos)
{
	auto *t = (struct mttg_trav *)seq->private_data;
	t->cls = MTTG_INIT;
	void *v = nullptr;
	// stop dropped the lock and the place, so each start replays from the beginning: *pos = 2
	// takes three steps and returns the third entry.
	for (loff_t i = 0; i <= *pos; i++) {
		v = mttg_advance(t);
		if (!v)
			break;
	}
	return v;
}

void *mttg_next(struct seq_file *seq, void *, loff_t *pos)
{
	++*pos;
	// The element passed in is not needed, because the traversal keeps its place in curr.
	return mttg_advance((struct mttg_trav *)seq->private_data);
}

// Releases the mutex the listing's start took.
void mttg_stop(struct seq_file *seq, void *) NO_THREAD_SAFETY_ANALYSIS
{
	auto *t = (struct mttg_trav *)seq->private_data;
	// Releases whichever mutex the current phase holds; after a complete walk mttg_advance has
	// already unlocked and nothing is left to do.
	if (t->cls == MTTG_UNSPEC)
		mutex_unlock(&xt[NFPROTO_UNSPEC].mutex);
	else if (t->cls == MTTG_FAMILY)
		mutex_unlock(&xt[t->af].mutex);
	t->cls = MTTG_DONE;
}

int mttg_show(struct seq_file *seq, void *v)
{
	auto *t = (struct mttg_trav *)seq->private_data;
	const char *name = t->targets ? list_entry((struct list_head *)v, struct xt_target, list)->name
				      : list_entry((struct list_head *)v, struct xt_match, list)->name;
	if (name[0])
		seq_printf(seq, "%s\n", name);
	return 0;
}

constinit const struct seq_iter_ops mttg_ops = {mttg_start, mttg_stop, mttg_next, mttg_show};

int mttg_open(struct inode *inode, struct file *file, bool targets)
{
	int err = seq_open_net(inode, file, &mttg_ops, sizeof(struct mttg_trav));
	if (!err) {
		auto *t = (struct mttg_trav *)((struct seq_file *)file->private_data)->private_data;
		t->af = pde_family(inode);
		t->targets = targets;
		// No mutex is held yet, so the state says so until mttg_start resets it.
		t->cls = MTTG_DONE;
	}
	return err;
}
int match_open(struct inode *inode, struct file *file) { return mttg_open(inode, file, false); }
int target_open(struct inode *inode, struct file *file) { return mttg_open(inode, file, true); }

constinit const struct file_operations match_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = match_open,
	.release = seq_release_net,
};
constinit const struct file_operations target_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = target_open,
	.release = seq_release_net,
};

const char *const proc_suffix[3] = {"_tables_names", "_tables_matches", "_tables_targets"};
// Runs parallel to proc_suffix: index i must name the same listing in both.
const struct file_operations *const proc_fops[3] = {&names_fops, &match_fops, &target_fops};

// Prefix and suffix side by side, without the formatter: a namespace makes
// three of these.
void proc_name(char *buf, size_t size, u8 af, int i)
{
	// strlcpy returns the prefix length, where the suffix then goes: "ip" and "_tables_names" make
	// "ip_tables_names". The longest result is 18 characters, within the callers' 32 bytes.
	size_t n = strlcpy(buf, xt_prefix[af], size);
	if (n < size)
		strlcpy(buf + n, proc_suffix[i], size - n);
}

} // namespace

extern "C" {

int xt_proto_init(struct net_namespace *net, u8 af)
{
	if (af >= XT_MAX_FAMILIES)
		return -EINVAL;
	char buf[32];
	for (int i = 0; i < 3; i++) {
		proc_name(buf, sizeof(buf), af, i);
		if (!proc_create_data(buf, 0440, net->proc_net, proc_fops[i], (void *)(uintptr_t)af)) {
			// Removes the entries already made: if i = 2 fails, 1 and 0 go, and the family is left
			// without listings.
			while (i-- > 0) {
				proc_name(buf, sizeof(buf), af, i);
				proc_net_remove(net, buf);
			}
			return -1;
		}
	}
	return 0;
}
EXPORT_SYMBOL(xt_proto_init);

void xt_proto_fini(struct net_namespace *net, u8 af)
{
	char buf[32];
	for (int i = 0; i < 3; i++) {
		// Rebuilds the names xt_proto_init used, as nothing else records them.
		proc_name(buf, sizeof(buf), af, i);
		proc_net_remove(net, buf);
	}
}
EXPORT_SYMBOL(xt_proto_fini);

} // extern "C"

namespace {

int xt_net_init(struct net_namespace *net)
{
	auto *t = (struct xt_net_tables *)net_generic(net, xt_net_id);
	for (auto &h : t->tables)
		INIT_LIST_HEAD(&h);
	return 0;
}

// With id and size set, the namespace code allocates one xt_net_tables per namespace, before
// xt_net_init runs on it.
constinit struct pernet_methods xt_net_ops = {
	.list = {},
	.init = xt_net_init,
	.exit = nullptr,
	.exit_batch = nullptr,
	.id = &xt_net_id,
	.size = sizeof(struct xt_net_tables),
};

} // namespace

extern "C" int xt_init(void)
{
	__raw_spin_lock_init(&xt_info_locks.lock.rlock, "&(&lock->lock)->rlock", nullptr);
	xt_info_locks.readers = 0;
	xt = (struct xt_af *)kmalloc(sizeof(struct xt_af) * XT_MAX_FAMILIES, GFP_KERNEL);
	if (!xt)
		return -ENOMEM;
	// The array comes from kmalloc uninitialised, so every mutex and list head must be set up
	// before a registration can use it.
	for (int i = 0; i < XT_MAX_FAMILIES; i++) {
		__mutex_init(&xt[i].mutex, "&xt[i].mutex", nullptr);
		INIT_LIST_HEAD(&xt[i].match);
		INIT_LIST_HEAD(&xt[i].target);
	}
	int err = register_pernet_subsys(&xt_net_ops);
	if (err) {
		kfree(xt);
		xt = nullptr;
	}
	return err;
}
// Core initcalls run before the later levels, so built-in tables and extensions registering there
// find the array ready.
core_initcall(xt_init);

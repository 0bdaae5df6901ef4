// The sysfs node tree: nodes and their inode numbers, directory changes,
// active references that removal waits out, namespace tags, and the
// directories of kernel objects.
#include <orvane/sysfs.h>
#include <orvane/kobject.h>
#include <orvane/completion.h>
#include <orvane/idr.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/spinlock_debug.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/time.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/kallsyms.h>
#include <orvane/sections.h>
#include "sysfs.h"
#include <orvane/sysfs_kept.h>

extern "C" {

DEFINE_MUTEX(sysfs_mutex);
DEFINE_SPINLOCK(sysfs_assoc_lock);
struct kmem_cache *sysfs_dir_cachep;

static DEFINE_SPINLOCK(sysfs_ino_lock);
static struct ida sysfs_ino_ida;
static bool sysfs_ino_ida_ready;

constinit struct sysfs_node sysfs_root = {
	.s_count = ATOMIC_INIT(1),
	.s_active = ATOMIC_INIT(0),
	.s_parent = nullptr,
	.s_sibling = nullptr,
	.s_name = "",
	.s_ns = nullptr,
	.s_kobj = nullptr,
	.s_children = nullptr,
	.s_flags = SYSFS_DIR,
	.s_ino = 1,
	.s_mode = S_IFDIR | 0755,
	.s_iattr = nullptr,
	.s_prev = nullptr,
};

static void sysfs_ino_ready(void) REQUIRES(sysfs_ino_lock)
{
	if (!sysfs_ino_ida_ready) {
		ida_init(&sysfs_ino_ida);
		sysfs_ino_ida_ready = true;
	}
}

// The rest of sysfs_alloc_ino once the allocator asks for memory or fails:
// refills it outside the lock and tries again.
static noinline int sysfs_alloc_ino_slow(u32 *pino, int rc)
{
	while (rc == -EAGAIN) {
		if (!ida_pre_get(&sysfs_ino_ida, GFP_KERNEL))
			return -ENOMEM;
		int ino;
		{
			spin_guard guard(&sysfs_ino_lock);
			rc = ida_get_new_above(&sysfs_ino_ida, 2, &ino);
		}
		if (!rc)
			*pino = (u32)ino;
	}
	return rc;
}

// The lowest free inode number at or above 2. In line only where a
// directory is made; out of line for the makers that mostly take their
// numbers from a batch, whose frames it would cost saved registers.
static __always_inline int sysfs_alloc_ino_inline(u32 *pino)
{
	int ino;
	int rc;
	{
		spin_guard_inline guard(&sysfs_ino_lock);
		sysfs_ino_ready();
		rc = ida_get_new_above(&sysfs_ino_ida, 2, &ino);
	}
	if (rc) [[unlikely]]
		return sysfs_alloc_ino_slow(pino, rc);
	*pino = (u32)ino;
	return 0;
}

static noinline int sysfs_alloc_ino(u32 *pino)
{
	return sysfs_alloc_ino_inline(pino);
}

// The rest of sysfs_alloc_inos once the allocator wants memory or fails,
// with got numbers taken: refills outside the lock and goes on, or gives
// back what it took.
static noinline int sysfs_alloc_inos_slow(u32 *inos, unsigned int n, unsigned int got, int rc)
{
	while (rc == -EAGAIN && ida_pre_get(&sysfs_ino_ida, GFP_KERNEL)) {
		unsigned int more;
		{
			spin_guard guard(&sysfs_ino_lock);
			// u32 and int may alias: the numbers are below 2^31.
			rc = ida_get_new_above_n(&sysfs_ino_ida, 2, (int *)inos + got, n - got, &more);
		}
		got += more;
	}
	if (!rc) {
		// The lock was let go between the takes: a number freed meanwhile
		// may have come lower than those before it. The fill's stretch is
		// found in them rising, so they are put in order.
		for (unsigned int i = 1; i < n; i++)
			for (unsigned int j = i; j && inos[j - 1] > inos[j]; j--) {
				u32 t = inos[j - 1];
				inos[j - 1] = inos[j];
				inos[j] = t;
			}
		return 0;
	}
	spin_guard guard(&sysfs_ino_lock);
	while (got)
		ida_remove(&sysfs_ino_ida, (int)inos[--got]);
	return rc == -EAGAIN ? -ENOMEM : rc;
}

// How many of a fill's m numbers from ino on run on from the first, from
// (which ino[0] is). The numbers of a fill rise strictly, so a stretch runs
// on exactly when its ends are its length apart: the first gap is found by
// halving, not by looking at each number.
static size_t sysfs_inos_run(const u32 *ino, size_t m, u32 from)
{
	if (ino[m - 1] - from == m - 1)
		return m;
	size_t lo = 1, hi = m - 1; // ino[lo - 1] runs on, ino[hi] does not
	while (lo < hi) {
		size_t mid = lo + (hi - lo) / 2;
		if (ino[mid] - from == mid)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo;
}

// sysfs_alloc_run where the quick take cannot serve: the n lowest free
// numbers, of which the first stretch is kept and the rest go back (the
// next fill takes them again, the lowest free then).
static noinline int sysfs_alloc_run_slow(u32 *first, unsigned int n, unsigned int *count)
{
	u32 inos[SYSFS_INO_BATCH];
	unsigned int got;
	int rc;
	{
		spin_guard guard(&sysfs_ino_lock);
		sysfs_ino_ready();
		rc = ida_get_new_above_n(&sysfs_ino_ida, 2, (int *)inos, n, &got);
	}
	if (rc && (rc = sysfs_alloc_inos_slow(inos, n, got, rc)))
		return rc;
	size_t k = sysfs_inos_run(inos, n, inos[0]);
	if (k < n) {
		spin_guard guard(&sysfs_ino_lock);
		for (size_t i = n; i-- > k;)
			ida_remove(&sysfs_ino_ida, (int)inos[i]);
	}
	*first = inos[0];
	*count = (unsigned int)k;
	return 0;
}

// Up to n inode numbers in one hold of the lock: the lowest free one at or
// above 2 and those after it that run on (mostly all n: the quick take
// serves only a whole stretch). The allocator is refilled outside the lock
// when it asks for memory. At least one, or none and the error.
static __always_inline int sysfs_alloc_run(u32 *first, unsigned int n, unsigned int *count)
{
	{
		spin_guard_inline guard(&sysfs_ino_lock);
		sysfs_ino_ready();
		int id;
		if (ida_get_run_above(&sysfs_ino_ida, 2, n, &id)) {
			*first = (u32)id;
			*count = n;
			return 0;
		}
	}
	return sysfs_alloc_run_slow(first, n, count);
}

static void sysfs_free_ino(u32 ino)
{
	spin_guard guard(&sysfs_ino_lock);
	ida_remove(&sysfs_ino_ida, (int)ino);
}

void sysfs_ino_batch_return(struct sysfs_ino_batch *b)
{
	spin_guard guard(&sysfs_ino_lock);
	while (b->count > b->next)
		ida_remove(&sysfs_ino_ida, (int)(b->first + --b->count));
}

// Whether a node still owes entries (any node: each has the counts).
static __always_inline bool sysfs_dir_owes(const struct sysfs_node *dir)
{
	return dir->s_pend_nd | dir->s_pend_nx | (dir->s_pend_link != nullptr);
}

// The numbers of a directory's entries not made yet go back, and the
// entries are no longer owed.
static void sysfs_pending_drop(struct sysfs_node *dir)
{
	unsigned int n = dir->s_pend_nd + dir->s_pend_nx + (dir->s_pend_link ? 1u : 0u);
	// Files owed after the others lie past a gap.
	unsigned int first = dir->s_pend_nd && dir->s_pend_late ? n - dir->s_pend_nd : 0;
	u32 gap = first ? dir->s_pend_late - 1u : 0;
	struct sysfs_node *target = dir->s_pend_link ? dir->s_pend_target : nullptr;
	dir->s_pend_nd = dir->s_pend_nx = 0;
	dir->s_pend_late = 0;
	dir->s_pend_link = nullptr;
	{
		spin_guard guard(&sysfs_ino_lock);
		for (unsigned int i = 0; i < n; i++)
			ida_remove(&sysfs_ino_ida, (int)(dir->s_pend_ino + i + (first && i >= first ? gap : 0)));
	}
	sysfs_put(target);
}

// The next numbers of a batch, for the nodes still to come (at least
// one: a caller may make more than it announced).
static __always_inline int sysfs_batch_fill(struct sysfs_ino_batch *b)
{
	unsigned int n = b->left < SYSFS_INO_BATCH ? (unsigned int)b->left : SYSFS_INO_BATCH;
	if (!n)
		n = 1;
	unsigned int got;
	int rc = sysfs_alloc_run(&b->first, n, &got);
	if (rc)
		return rc;
	b->next = 0;
	b->count = got;
	b->left -= b->left < got ? b->left : got;
	return 0;
}

// The batch's next number (one is left).
static __always_inline u32 sysfs_batch_next(const struct sysfs_ino_batch *b) { return b->first + b->next; }

static noinline int sysfs_batch_refill(struct sysfs_ino_batch *b, u32 *pino)
{
	int rc = sysfs_batch_fill(b);
	if (rc)
		return rc;
	b->next = 1;
	*pino = b->first;
	return 0;
}

static __always_inline int sysfs_take_ino(struct sysfs_ino_batch *b, u32 *pino, bool own_inline)
{
	if (!b)
		return own_inline ? sysfs_alloc_ino_inline(pino) : sysfs_alloc_ino(pino);
	if (b->next != b->count) {
		*pino = b->first + b->next++;
		return 0;
	}
	return sysfs_batch_refill(b, pino);
}

static char *sysfs_copy_name(const char *name, size_t len)
{
	auto *copy = (char *)kmalloc(len + 1, GFP_KERNEL);
	if (copy)
		memcpy(copy, name, len + 1);
	return copy;
}

static char *sysfs_strdup(const char *name)
{
	return sysfs_copy_name(name, strlen(name));
}

// The name's hash folded into *h, four characters a pass (one test a
// character, no counter); the name's terminator.
static __always_inline const unsigned char *sysfs_name_hash_run(const unsigned char *c, u32 *h)
{
	u32 hash = *h;
	for (;; c += 4) {
		if (!c[0])
			break;
		hash = hash * 31 + c[0];
		if (!c[1]) {
			c += 1;
			break;
		}
		hash = hash * 31 + c[1];
		if (!c[2]) {
			c += 2;
			break;
		}
		hash = hash * 31 + c[2];
		if (!c[3]) {
			c += 3;
			break;
		}
		hash = hash * 31 + c[3];
	}
	*h = hash;
	return c;
}

// The low bits pick a name's chain: they follow the last characters most,
// where the names of a large directory mostly differ. The pass measures
// the name too.
static u32 sysfs_name_hash_len(const char *name, size_t *len)
{
	u32 h = 0;
	*len = (size_t)(sysfs_name_hash_run((const unsigned char *)name, &h) - (const unsigned char *)name);
	return h;
}

static u32 sysfs_name_hash(const char *name)
{
	size_t len;
	return sysfs_name_hash_len(name, &len);
}

// A name in the image's read-only data ("uevent", "subsystem", a
// table's attribute names): it outlives every node, so a directory or
// link points at it instead of a copy, and its hash is kept by address.
static __always_inline bool sysfs_name_const(const char *name)
{
	return name >= __start_rodata && name < __end_rodata;
}

struct sysfs_hash_slot {
	const char *name;
	u32 hash;
};
// Room for the several hundred such names a system has, with space to
// spare: a name looks in a few slots from the one its address picks, and
// one that finds them all taken is hashed at every use.
#define SYSFS_HASH_SLOT_BITS 11
#define SYSFS_HASH_PROBES 4
static struct sysfs_hash_slot sysfs_hash_slots[1u << SYSFS_HASH_SLOT_BITS];

static __always_inline unsigned int sysfs_hash_slot_of(const char *name, unsigned int probe)
{
	u32 a = (u32)(uintptr_t)name * 0x9e3779b1u;
	return ((a >> (32 - SYSFS_HASH_SLOT_BITS)) + probe) & ((1u << SYSFS_HASH_SLOT_BITS) - 1);
}

// A free slot is claimed (null to the claim mark) and then written, its
// hash before its name: a maker that sees the name sees the hash. A name
// whose slots others hold is hashed each time.
#define SYSFS_HASH_CLAIMED ((const char *)1)
static noinline u32 sysfs_const_hash_slow(const char *name)
{
	for (unsigned int p = 0; p < SYSFS_HASH_PROBES; p++) {
		struct sysfs_hash_slot *slot = &sysfs_hash_slots[sysfs_hash_slot_of(name, p)];
		const char *held = READ_ONCE(slot->name);
		if (held == name) {
			barrier();
			return slot->hash;
		}
		if (held)
			continue;
		u32 hash = sysfs_name_hash(name);
		if (__atomic_compare_exchange_n(&slot->name, &held, SYSFS_HASH_CLAIMED, false, __ATOMIC_ACQUIRE,
						__ATOMIC_ACQUIRE)) {
			slot->hash = hash;
			__atomic_store_n(&slot->name, name, __ATOMIC_RELEASE);
		}
		// Taken meanwhile, by this name or another: either way the hash
		// stands, and the name is kept at the next use if not now.
		return hash;
	}
	return sysfs_name_hash(name);
}

static __always_inline u32 sysfs_const_hash(const char *name)
{
	struct sysfs_hash_slot *slot = &sysfs_hash_slots[sysfs_hash_slot_of(name, 0)];
	if (READ_ONCE(slot->name) == name) [[likely]] {
		barrier();
		return slot->hash;
	}
	return sysfs_const_hash_slow(name);
}

// A directory's or link's name copied for it (not one in the node or in
// read-only data), which goes with it.
static bool sysfs_owns_name(const struct sysfs_node *sd)
{
	return (sysfs_type(sd) & (SYSFS_DIR | SYSFS_KOBJ_LINK)) && sd->s_name != sd->s_iname &&
	       !sysfs_name_const(sd->s_name);
}

// Frees a node whose last reference went, and each parent whose last
// reference was the child's.
static void sysfs_release(struct sysfs_node *sd)
{
	while (sd) {
		struct sysfs_node *parent = sd->s_parent;
		if (sysfs_type(sd) == SYSFS_KOBJ_LINK)
			sysfs_put(sd->s_target);
		if (sysfs_owns_name(sd))
			kfree(sd->s_name);
		kfree(sd->s_iattr);
		kfree(sd->s_names);
		if (sysfs_dir_owes(sd)) [[unlikely]]
			sysfs_pending_drop(sd);
		sysfs_free_ino(sd->s_ino);
		kmem_cache_free(sysfs_dir_cachep, sd);
		sd = parent;
		if (!sd || !atomic_dec_and_test(&sd->s_count))
			break;
	}
}

struct sysfs_node *sysfs_get(struct sysfs_node *sd)
{
	if (sd) {
		WARN_ON(!atomic_read(&sd->s_count));
		atomic_inc(&sd->s_count);
	}
	return sd;
}
EXPORT_SYMBOL(sysfs_get);

void sysfs_put(struct sysfs_node *sd)
{
	if (sd && atomic_dec_and_test(&sd->s_count))
		sysfs_release(sd);
}
EXPORT_SYMBOL(sysfs_put);

// A name too long for the node: a copy of its own, and its hash.
static noinline char *sysfs_long_name(const char *name, u32 *hash)
{
	size_t len;
	*hash = sysfs_name_hash_len(name, &len);
	return sysfs_copy_name(name, len);
}

static noinline void sysfs_node_unmade(struct sysfs_node *sd, const char *name, int type)
{
	if (name != sd->s_iname && ((unsigned int)type & (SYSFS_DIR | SYSFS_KOBJ_LINK)) && !sysfs_name_const(name))
		kfree(name);
	kmem_cache_free(sysfs_dir_cachep, sd);
}

// In line in the single maker and in the loop that makes an array's
// files, so that a batch of files pays for one frame, not one a node.
// own_inline: a number of its own (b null) is taken in the caller's frame.
static __always_inline struct sysfs_node *sysfs_node_make(const char *name, umode_t mode, int type,
							 struct sysfs_ino_batch *b, bool own_inline = false)
{
	auto *sd = (struct sysfs_node *)kmem_cache_alloc(sysfs_dir_cachep, GFP_KERNEL);
	if (!sd)
		return nullptr;
	u32 hash = 0;
	const unsigned char *c = (const unsigned char *)name;
	if (sysfs_name_const(name)) {
		hash = sysfs_const_hash(name);
	} else if ((unsigned int)type & (SYSFS_DIR | SYSFS_KOBJ_LINK)) {
		// Directory and link names are copied: a short one into the node
		// in the pass that hashes it, a longer one into a copy of its own.
		// The terminator is copied with the name: the loop stops on it.
		char *d = sd->s_iname;
		constexpr unsigned int room = sizeof(sd->s_iname) - 1;
		unsigned int i = 0;
		for (; i < room; i++) {
			unsigned char ch = c[i];
			d[i] = (char)ch;
			if (!ch)
				break;
			hash = hash * 31 + ch;
		}
		if (i < room || !c[room]) {
			d[room] = '\0';
			name = sd->s_iname;
		} else {
			name = sysfs_long_name(name, &hash);
			if (!name) {
				kmem_cache_free(sysfs_dir_cachep, sd);
				return nullptr;
			}
		}
	} else {
		sysfs_name_hash_run(c, &hash);
	}
	if (sysfs_take_ino(b, &sd->s_ino, own_inline)) {
		sysfs_node_unmade(sd, name, type);
		return nullptr;
	}
	// Every field is set here, so the node is not cleared first.
	atomic_set(&sd->s_count, 1);
	atomic_set(&sd->s_active, 0);
	sd->s_parent = nullptr;
	sd->s_sibling = nullptr;
	sd->s_name = name;
	sd->s_ns = nullptr;
	sd->s_kobj = nullptr;
	sd->s_children = nullptr;
	sd->s_flags = (u32)type;
	sd->s_hash = hash;
	sd->s_mode = mode;
	sd->s_iattr = nullptr;
	sd->s_name_next = nullptr;
	// A lookup in a node that is not a directory finds no chain.
	sd->s_names = nullptr;
	sd->s_name_one = nullptr;
	sd->s_prev = nullptr;
	// Read by sysfs_dir_ready of any node a search starts from.
	sd->s_pend_nd = sd->s_pend_nx = 0;
	sd->s_pend_link = nullptr;
	// Only a directory has children to count and order.
	if ((unsigned int)type & SYSFS_DIR) {
		sd->s_name_bits = 0;
		sd->s_name_count = 0;
		sd->s_last_child = nullptr;
		sd->s_pend_late = 0;
	}
	return sd;
}

struct sysfs_node *sysfs_node_new_batch(const char *name, umode_t mode, int type, struct sysfs_ino_batch *b)
{
	return sysfs_node_make(name, mode, type, b);
}

const void *sysfs_kobject_own_tag(struct kobject *kobj)
{
	return kobj->ktype && kobj->ktype->namespace_tag ? kobj->ktype->namespace_tag(kobj) : nullptr;
}

// Here, with the node maker in line: a link node costs one frame, or none
// in sysfs_create_files_links.
static __always_inline int sysfs_link_node_make_inline(struct sysfs_node *parent_sd, struct kobject *target,
						       struct sysfs_node *target_sd, const char *name,
						       struct sysfs_node **p_sd, struct sysfs_ino_batch *b)
{
	BUG_ON(!name);
	if (!target_sd)
		return -ENOENT;
	struct sysfs_node *sd = sysfs_node_make(name, S_IFLNK | 0777, SYSFS_KOBJ_LINK, b);
	if (!sd) {
		sysfs_put(target_sd);
		return -ENOMEM;
	}
	if (sysfs_ns_type(parent_sd))
		sd->s_ns = sysfs_kobject_own_tag(target);
	sd->s_target = target_sd;
	*p_sd = sd;
	return 0;
}

int sysfs_link_node_make(struct sysfs_node *parent_sd, struct kobject *target, struct sysfs_node *target_sd,
			 const char *name, struct sysfs_node **p_sd, struct sysfs_ino_batch *b)
{
	return sysfs_link_node_make_inline(parent_sd, target, target_sd, name, p_sd, b);
}

static __always_inline struct sysfs_node **
sysfs_file_nodes_make(const struct attribute *const *attrs, struct kobject *kobj,
		      umode_t (*is_visible)(struct kobject *, struct attribute *, int), struct sysfs_node **tail,
		      struct sysfs_ino_batch *b)
{
	for (int i = 0; attrs[i]; i++) {
		auto *attr = (struct attribute *)attrs[i];
		umode_t mode = attr->mode;
		if (is_visible) {
			umode_t extra = is_visible(kobj, attr, i);
			if (!extra)
				continue;
			mode = (umode_t)(mode | extra);
		}
		struct sysfs_node *sd =
			sysfs_node_make(attr->name, (umode_t)((mode & 07777) | S_IFREG), SYSFS_KOBJ_ATTR, b);
		if (!sd) [[unlikely]]
			return nullptr;
		sd->s_attr = attr;
		*tail = sd;
		tail = &sd->s_sibling;
	}
	return tail;
}

struct sysfs_node **sysfs_file_nodes_new(const struct attribute *const *attrs, struct kobject *kobj,
					 umode_t (*is_visible)(struct kobject *, struct attribute *, int),
					 struct sysfs_node **tail, struct sysfs_ino_batch *b)
{
	return sysfs_file_nodes_make(attrs, kobj, is_visible, tail, b);
}

struct sysfs_node *sysfs_node_new(const char *name, umode_t mode, int type)
{
	return sysfs_node_new_batch(name, mode, type, nullptr);
}

// --- Active references ---

struct sysfs_node *sysfs_active_get(struct sysfs_node *sd)
{
	if (!sd)
		return nullptr;
	int v = atomic_read(&sd->s_active);
	for (;;) {
		if (v < 0)
			return nullptr;
		int seen = atomic_cmpxchg(&sd->s_active, v, v + 1);
		if (seen == v)
			return sd;
		v = seen;
	}
}

void sysfs_active_put(struct sysfs_node *sd)
{
	if (!sd)
		return;
	if (atomic_dec_return(&sd->s_active) == SD_DEACTIVATED_BIAS)
		complete(sd->s_completion);
}

struct sysfs_node *sysfs_active_get_pair(struct sysfs_node *sd)
{
	if (!sd)
		return nullptr;
	if (sd->s_parent && !sysfs_active_get(sd->s_parent))
		return nullptr;
	if (sysfs_active_get(sd))
		return sd;
	sysfs_active_put(sd->s_parent);
	return nullptr;
}

void sysfs_active_put_pair(struct sysfs_node *sd)
{
	if (!sd)
		return;
	struct sysfs_node *parent = sd->s_parent;
	sysfs_active_put(sd);
	sysfs_active_put(parent);
}

// Waits for the operations running through a removed node and lets no new
// one in. Outside sysfs_mutex, so that running operations can finish.
static void sysfs_deactivate(struct sysfs_node *sd)
{
	BUG_ON(sd->s_sibling || !(sd->s_flags & SYSFS_FLAG_REMOVED));
	struct completion wait;
	init_completion(&wait);
	// The completion goes in before the bias, so the last put finds it.
	sd->s_completion = &wait;
	int v = atomic_add_return(SD_DEACTIVATED_BIAS, &sd->s_active);
	if (v != SD_DEACTIVATED_BIAS)
		wait_for_completion(&wait);
	sd->s_sibling = nullptr;
}

// --- Finding, adding and removing children ---

static noinline int sysfs_pending_make(struct sysfs_node *dir);

// A directory's files owed since its creation are made before anything
// reads or changes its children; sysfs_mutex is held. 0, or -ENOMEM with
// those not made still owed.
static __always_inline int sysfs_dir_ready(struct sysfs_node *dir)
{
	if (sysfs_dir_owes(dir)) [[unlikely]]
		return sysfs_pending_make(dir);
	return 0;
}

// Whether f holds for the name of any entry dir still owes.
extern "C++" {
template <typename F>
static __always_inline bool sysfs_owed_names_any(const struct sysfs_node *dir, F f)
{
	for (unsigned int i = 0; i < dir->s_pend_nd; i++)
		if (f(dir->s_pend_defaults[i]->name))
			return true;
	for (unsigned int i = 2u - dir->s_pend_nx; i < 2; i++)
		if (f(dir->s_pend_one[i]->name))
			return true;
	return dir->s_pend_link && f(dir->s_pend_link);
}
}

static __always_inline u64 sysfs_name_mark(const char *name);

// Whether the names of a table of attributes differ from each other, and
// their marks. The answer for a table in the image is the same every time
// its sum (sysfs_defaults_count) is: it is kept, once, in a slot its
// address picks, which is claimed (null to the claim mark), written and
// then published by the table's address, and never written again but to
// mark it stale. Readers take no lock: a published slot is read as it
// stands, by makers of directories and by adds into those that owe the
// table's files.
struct sysfs_table_marks {
	const struct attribute *const *table;
	u32 sum;
	u64 marks;
	bool distinct;
};
struct sysfs_marks_slot {
	const struct attribute *const *table; // null: free
	u32 sum;
	u32 n;
	u64 marks;
	bool distinct;
	// The table's entries changed since: its marks tell nothing of what a
	// directory owes now.
	bool stale;
};
#define SYSFS_MARKS_SLOT_BITS 7
#define SYSFS_MARKS_PROBES 4
static struct sysfs_marks_slot sysfs_marks_slots[1u << SYSFS_MARKS_SLOT_BITS];
#define SYSFS_MARKS_CLAIMED ((const struct attribute *const *)1)

static __always_inline struct sysfs_marks_slot *sysfs_marks_slot_at(const void *table, unsigned int probe)
{
	u32 a = (u32)(uintptr_t)table * 0x9e3779b1u;
	return &sysfs_marks_slots[((a >> (32 - SYSFS_MARKS_SLOT_BITS)) + probe) & ((1u << SYSFS_MARKS_SLOT_BITS) - 1)];
}

// The published slot of a table, or null.
static __always_inline const struct sysfs_marks_slot *sysfs_marks_slot_find(const void *table)
{
	for (unsigned int p = 0; p < SYSFS_MARKS_PROBES; p++) {
		const struct sysfs_marks_slot *slot = sysfs_marks_slot_at(table, p);
		const void *held = __atomic_load_n(&slot->table, __ATOMIC_ACQUIRE);
		if (held == table)
			return slot;
		if (!held)
			return nullptr;
	}
	return nullptr;
}

// Whether name is one of the entries dir still owes (sysfs_mutex held).
static noinline bool sysfs_owes_name(const struct sysfs_node *dir, const char *name)
{
	auto same = [name](const char *owed) { return owed[0] == name[0] && !strcmp(owed, name); };
	// The files owed from a table are its first ones: the table's marks
	// cover their names.
	if (dir->s_pend_nd >= 4) {
		const struct sysfs_marks_slot *slot = sysfs_marks_slot_find(dir->s_pend_defaults);
		if (slot && !READ_ONCE(slot->stale) && slot->n >= dir->s_pend_nd &&
		    !(slot->marks & sysfs_name_mark(name))) {
			// None of the table's: the extra files and the link are left.
			for (unsigned int i = 2u - dir->s_pend_nx; i < 2; i++)
				if (same(dir->s_pend_one[i]->name))
					return true;
			return dir->s_pend_link && same(dir->s_pend_link);
		}
	}
	return sysfs_owed_names_any(dir, same);
}

// Whether a name on chain is one of those dir owes: the owed names' marks
// once, and the full comparison only for a name of a marked start.
static noinline bool sysfs_owes_any(const struct sysfs_node *dir, const struct sysfs_node *chain)
{
	u64 marks = 0;
	sysfs_owed_names_any(dir, [&marks](const char *owed) {
		marks |= sysfs_name_mark(owed);
		return false;
	});
	for (const struct sysfs_node *sd = chain; sd; sd = sd->s_sibling)
		if ((marks & sysfs_name_mark(sd->s_name)) && sysfs_owes_name(dir, sd->s_name))
			return true;
	return false;
}

// Before nodes join dir: its owed entries stay owed when no new name is
// one of theirs, since the adds would then have met no clash with them
// either; the numbers keep the order, wherever a later node's falls. A
// disk's directory and its queue's get their subdirectories and links
// right after being made, and nobody looks at most of them.
// chain: the nodes to come, linked through s_sibling; one: only the first.
static __always_inline int sysfs_dir_ready_for(struct sysfs_node *dir, const struct sysfs_node *chain,
					       bool one = false)
{
	if (!sysfs_dir_owes(dir)) [[likely]]
		return 0;
	if (one ? sysfs_owes_name(dir, chain->s_name) : sysfs_owes_any(dir, chain))
		return sysfs_pending_make(dir);
	return 0;
}

static bool sysfs_same_name(const struct sysfs_node *a, const struct sysfs_node *b)
{
	return a->s_hash == b->s_hash && !strcmp(a->s_name, b->s_name);
}

// The chain a name of that hash is on.
static struct sysfs_node **sysfs_name_chain(struct sysfs_node *parent, u32 hash)
{
	if (!parent->s_names)
		return &parent->s_name_one;
	return &parent->s_names[hash & ((1u << parent->s_name_bits) - 1)];
}

// The place of the child of that name lowest in number (null at it when
// there is none): the words compare first, strcmp runs only where the
// hashes agree.
static struct sysfs_node **sysfs_first_named(struct sysfs_node *parent, u32 hash, const char *name)
{
	struct sysfs_node **pos = sysfs_name_chain(parent, hash);
	for (; *pos; pos = &(*pos)->s_name_next)
		if ((*pos)->s_hash == hash && !strcmp((*pos)->s_name, name))
			break;
	return pos;
}

// The first child of that name, in number order, that the tag does not
// hide: an untagged search sees every tag.
struct sysfs_node *sysfs_find_node(struct sysfs_node *parent, const void *ns, const char *name)
{
	// Without memory for them, the files owed are not found.
	(void)sysfs_dir_ready(parent);
	u32 hash = sysfs_name_hash(name);
	struct sysfs_node *first = *sysfs_first_named(parent, hash, name);
	for (struct sysfs_node *sd = first; sd && (sd == first || sysfs_same_name(sd, first)); sd = sd->s_name_next)
		if (!ns || !sd->s_ns || sd->s_ns == ns)
			return sd;
	return nullptr;
}
EXPORT_SYMBOL(sysfs_find_node);

struct sysfs_node *sysfs_get_dirent(struct sysfs_node *parent, const void *ns, const char *name)
{
	if (!parent)
		return nullptr;
	mutex_guard guard(&sysfs_mutex);
	return sysfs_get(sysfs_find_node(parent, ns, name));
}
EXPORT_SYMBOL(sysfs_get_dirent);

// Children stay ordered by inode number, so that listings resume by number;
// a new number is nearly always the highest, which goes on the end.
static noinline void sysfs_link_number_between(struct sysfs_node *sd)
{
	struct sysfs_node *parent = sd->s_parent;
	struct sysfs_node *prev = nullptr;
	for (struct sysfs_node *c = parent->s_children; c->s_ino < sd->s_ino; c = c->s_sibling)
		prev = c;
	struct sysfs_node **pos = prev ? &prev->s_sibling : &parent->s_children;
	struct sysfs_node *next = *pos;
	sd->s_prev = prev;
	sd->s_sibling = next;
	*pos = sd;
	if (next)
		next->s_prev = sd;
	else
		parent->s_last_child = sd;
}

// In line where a run's nodes are numbered: the end is where they go.
static __always_inline void sysfs_link_number_inline(struct sysfs_node *sd)
{
	struct sysfs_node *parent = sd->s_parent;
	struct sysfs_node *prev = parent->s_last_child;
	if (!prev || prev->s_ino < sd->s_ino) [[likely]] {
		// On the end: nothing after it to point back.
		sd->s_prev = prev;
		sd->s_sibling = nullptr;
		*(prev ? &prev->s_sibling : &parent->s_children) = sd;
		parent->s_last_child = sd;
		return;
	}
	sysfs_link_number_between(sd);
}

static void sysfs_link_number(struct sysfs_node *sd) { sysfs_link_number_inline(sd); }

// A table of 1 << bits chains in place of the present ones; without
// memory the chains just grow longer.
static void sysfs_names_resize(struct sysfs_node *parent, unsigned int bits)
{
	if (bits > 24)
		return;
	auto **table = (struct sysfs_node **)kzalloc(sizeof(struct sysfs_node *) << bits, GFP_KERNEL);
	if (!table)
		return;
	struct sysfs_node **old = parent->s_names;
	unsigned int n = old ? 1u << parent->s_name_bits : 1u;
	if (!old)
		old = &parent->s_name_one;
	// Appending chain by chain keeps each name's children together and in
	// order: they come off one old chain one after another.
	for (unsigned int i = 0; i < n; i++) {
		for (struct sysfs_node *sd = old[i]; sd;) {
			struct sysfs_node *next = sd->s_name_next;
			struct sysfs_node **pos = &table[sd->s_hash & ((1u << bits) - 1)];
			while (*pos)
				pos = &(*pos)->s_name_next;
			sd->s_name_next = nullptr;
			*pos = sd;
			sd = next;
		}
	}
	if (parent->s_names)
		kfree(parent->s_names);
	parent->s_name_one = nullptr;
	parent->s_names = table;
	parent->s_name_bits = (u8)bits;
}

// Eight chains at eight children, then a table four times larger whenever
// the chains average two nodes: a directory of thousands still finds a
// name in a few steps.
static noinline void sysfs_names_grow(struct sysfs_node *parent)
{
	sysfs_names_resize(parent, parent->s_names ? parent->s_name_bits + 2u : 3u);
}

// The table that adding n children one at a time would grow to, made at
// once: a directory that gets dozens of files in one change is not
// rehashed on the way. last is the count before the last add.
static noinline void sysfs_names_reserve_slow(struct sysfs_node *parent, size_t last)
{
	bool table = parent->s_names;
	unsigned int bits = parent->s_name_bits;
	while (last >= 8 && last >= (2u << bits) && bits <= 24) {
		bits = table ? bits + 2u : 3u;
		table = true;
	}
	sysfs_names_resize(parent, bits);
}

// s_name_bits is 0 while there is no table, as the grow test assumes.
static inline void sysfs_names_reserve(struct sysfs_node *parent, size_t n)
{
	size_t last = parent->s_name_count + n - 1;
	if (n && last >= 8 && last >= (2u << parent->s_name_bits)) [[unlikely]]
		sysfs_names_reserve_slow(parent, last);
}

// The rest of sysfs_link_name from the first node on the chain whose hash
// is sd's: out of line, since most names meet no such node.
static noinline bool sysfs_link_name_hashed(struct sysfs_node **pos, struct sysfs_node *sd)
{
	for (; *pos; pos = &(*pos)->s_name_next)
		if ((*pos)->s_hash == sd->s_hash && !strcmp((*pos)->s_name, sd->s_name))
			break;
	// Without a child of the name, pos is the end of the chain.
	bool named = *pos;
	if (named) {
		struct sysfs_node *first = *pos;
		while (*pos && (*pos)->s_ino < sd->s_ino && (*pos == first || sysfs_same_name(*pos, first)))
			pos = &(*pos)->s_name_next;
	}
	sd->s_name_next = *pos;
	*pos = sd;
	return named;
}

// Links sd on its name chain, after the children of its name numbered
// lower; true when the chain had a child of that name. The walk compares
// the hash words alone: a node of another hash has another name.
// grow false: the table was sized for this node already.
static __always_inline bool sysfs_link_name(struct sysfs_node *parent, struct sysfs_node *sd, bool grow = true)
{
	if (grow && parent->s_name_count >= (2u << parent->s_name_bits) && parent->s_name_count >= 8) [[unlikely]]
		sysfs_names_grow(parent);
	parent->s_name_count++;
	u32 hash = sd->s_hash;
	struct sysfs_node **pos = sysfs_name_chain(parent, hash);
	for (struct sysfs_node *c; (c = *pos); pos = &c->s_name_next)
		if (c->s_hash == hash) [[unlikely]]
			return sysfs_link_name_hashed(pos, sd);
	sd->s_name_next = nullptr;
	*pos = sd;
	return false;
}

static void sysfs_unlink_name(struct sysfs_node *parent, struct sysfs_node *sd)
{
	for (struct sysfs_node **pos = sysfs_name_chain(parent, sd->s_hash); *pos; pos = &(*pos)->s_name_next) {
		if (*pos == sd) {
			*pos = sd->s_name_next;
			sd->s_name_next = nullptr;
			parent->s_name_count--;
			return;
		}
	}
}

// The owed files in their order, each with its number, as the directory's
// creation would have made them; the directory's change time stays.
// One owed file or link made with the next owed number and linked in.
// Their names were checked against the others' when they were owed, and
// every add since either made them first or had a name none of theirs.
static struct sysfs_node *sysfs_owed_node_make(struct sysfs_node *dir, const char *name, umode_t mode, int type)
{
	struct sysfs_ino_batch one;
	one.first = dir->s_pend_ino;
	one.next = 0;
	one.count = 1;
	one.left = 0;
	struct sysfs_node *sd = sysfs_node_make(name, mode, type, &one);
	if (!sd)
		return nullptr;
	dir->s_pend_ino++;
	sd->s_parent = dir;
	sysfs_link_name(dir, sd, false);
	sysfs_link_number(sd);
	return sd;
}

static bool sysfs_owed_file_make(struct sysfs_node *dir, const struct attribute *attr)
{
	struct sysfs_node *sd =
		sysfs_owed_node_make(dir, attr->name, (umode_t)((attr->mode & 07777) | S_IFREG), SYSFS_KOBJ_ATTR);
	if (!sd)
		return false;
	sd->s_attr = (struct attribute *)attr;
	return true;
}

static bool sysfs_owed_link_make(struct sysfs_node *dir)
{
	struct sysfs_node *sd = sysfs_owed_node_make(dir, dir->s_pend_link, S_IFLNK | 0777, SYSFS_KOBJ_LINK);
	if (!sd)
		return false;
	// The directory's children are untagged: the link has no tag.
	sd->s_target = dir->s_pend_target;
	dir->s_pend_link = nullptr;
	return true;
}

// The owed entries from the next one on: the table's (with table), the
// extra files, then the link; made counts those made.
static int sysfs_owed_run_make(struct sysfs_node *dir, bool table, int *made)
{
	while (table ? (dir->s_pend_nd | dir->s_pend_nx) : dir->s_pend_nx) {
		bool from_table = table && dir->s_pend_nd;
		const struct attribute *attr =
			from_table ? *dir->s_pend_defaults : dir->s_pend_one[2 - dir->s_pend_nx];
		if (!sysfs_owed_file_make(dir, attr))
			return -ENOMEM;
		if (from_table) {
			dir->s_pend_defaults++;
			dir->s_pend_nd--;
		} else {
			dir->s_pend_nx--;
		}
		(*made)++;
	}
	if (dir->s_pend_link) {
		if (!sysfs_owed_link_make(dir))
			return -ENOMEM;
		(*made)++;
	}
	return 0;
}

// The owed entries in their order, each with its number, as their makers
// would have made them; the directory's change time stays. A table owed
// after the others comes after them.
static noinline int sysfs_pending_make(struct sysfs_node *dir)
{
	sysfs_names_reserve(dir, (size_t)dir->s_pend_nd + dir->s_pend_nx + (dir->s_pend_link ? 1 : 0));
	int made = 0, rc = 0;
	if (dir->s_pend_nd && dir->s_pend_late) [[unlikely]] {
		rc = sysfs_owed_run_make(dir, false, &made);
		if (!rc) {
			dir->s_pend_ino += dir->s_pend_late - 1u;
			dir->s_pend_late = 0;
		}
	}
	if (!rc)
		rc = sysfs_owed_run_make(dir, true, &made);
	if (made)
		atomic_add(made, &dir->s_count);
	return rc;
}

int sysfs_dir_owed_make(struct sysfs_node *dir)
{
	return sysfs_dir_ready(dir);
}

static void sysfs_link_sibling(struct sysfs_node *sd)
{
	sysfs_link_number(sd);
	sysfs_link_name(sd->s_parent, sd);
}

static void sysfs_unlink_sibling(struct sysfs_node *sd)
{
	struct sysfs_node *parent = sd->s_parent;
	struct sysfs_node *prev = sd->s_prev, *next = sd->s_sibling;
	struct sysfs_node **pos = prev ? &prev->s_sibling : &parent->s_children;
	if (*pos != sd) // not a child of parent's list
		return;
	*pos = next;
	if (next)
		next->s_prev = prev;
	else
		parent->s_last_child = prev;
	sd->s_sibling = nullptr;
	sd->s_prev = nullptr;
	sysfs_unlink_name(parent, sd);
}

static void sysfs_touch_dir(struct sysfs_node *dir)
{
	if (dir->s_iattr)
		dir->s_iattr->ia_mtime = dir->s_iattr->ia_ctime = current_kernel_time();
}

void sysfs_change_begin(struct sysfs_change *ctx, struct sysfs_node *parent_sd)
{
	ctx->parent_sd = parent_sd;
	ctx->removed = nullptr;
	mutex_lock(&sysfs_mutex);
}

// A name's children sit together on its chain, so they are all a duplicate
// check needs: a name taken by a child the new node's tag does not tell
// apart from it is refused, and the new node goes off the chain again.
static noinline bool sysfs_unlink_clash(struct sysfs_node *parent, struct sysfs_node *sd)
{
	struct sysfs_node *first = *sysfs_first_named(parent, sd->s_hash, sd->s_name);
	for (struct sysfs_node *c = first; c && (c == first || sysfs_same_name(c, first)); c = c->s_name_next) {
		if (c != sd && (!sd->s_ns || !c->s_ns || c->s_ns == sd->s_ns)) {
			sysfs_unlink_name(parent, sd);
			return true;
		}
	}
	return false;
}

// Both adds have it in line: a node is added once per change, and the
// warning form is the one most callers take.
// batch: one of several nodes for the directory; the caller has sized its
// name table for them, and takes the parent's references for them and
// touches it once, before the change ends.
// fresh: parent is a directory this change made, whose owed files were
// checked against these names; they stay owed.
static __always_inline int sysfs_add_node_inline(struct sysfs_change *ctx, struct sysfs_node *sd,
						 bool batch = false, bool fresh = false)
{
	struct sysfs_node *parent = ctx->parent_sd;
	if (!fresh) {
		int rc = sysfs_dir_ready_for(parent, sd, true);
		if (rc) [[unlikely]]
			return rc;
	}
	if (sysfs_link_name(parent, sd, !batch) && sysfs_unlink_clash(parent, sd))
		return -EEXIST;
	sd->s_parent = batch ? parent : sysfs_get(parent);
	sysfs_link_number(sd);
	if (!batch)
		sysfs_touch_dir(parent);
	return 0;
}

int sysfs_add_node(struct sysfs_change *ctx, struct sysfs_node *sd)
{
	return sysfs_add_node_inline(ctx, sd);
}

// "/a/b/name": the would-be node's path below the root, filled from the
// end of buf and never past it; the start of the text ("" when not even
// the name fits).
static char *sysfs_pathname(struct sysfs_node *dir, const char *name, char *buf, size_t size)
{
	size_t end = size - 1;
	buf[end] = '\0';
	auto put = [&](const char *s) {
		size_t len = strlen(s);
		if (len + 1 > end)
			return false;
		end -= len;
		memcpy(buf + end, s, len);
		buf[--end] = '/';
		return true;
	};
	if (put(name))
		for (struct sysfs_node *sd = dir; sd && sd->s_parent; sd = sd->s_parent)
			if (!put(sd->s_name))
				break;
	return buf + end;
}

static noinline int sysfs_warn_duplicate(struct sysfs_change *ctx, struct sysfs_node *sd, int ret)
{
	constexpr size_t path_size = 512;
	auto *buf = (char *)kmalloc(path_size, GFP_KERNEL);
	const char *path = sd->s_name;
	if (buf) {
		char *p = sysfs_pathname(ctx->parent_sd, sd->s_name, buf, path_size);
		if (*p)
			path = p;
	}
	printk(KERN_WARNING "sysfs: cannot create duplicate filename '%s'\n", path);
	WARN_ON(1);
	kfree(buf);
	return ret;
}

static __always_inline int sysfs_add_node_warn_inline(struct sysfs_change *ctx, struct sysfs_node *sd,
						      bool batch = false, bool fresh = false)
{
	int ret = sysfs_add_node_inline(ctx, sd, batch, fresh);
	if (ret == -EEXIST) [[unlikely]]
		return sysfs_warn_duplicate(ctx, sd, ret);
	return ret;
}

int sysfs_add_node_warn(struct sysfs_change *ctx, struct sysfs_node *sd)
{
	return sysfs_add_node_warn_inline(ctx, sd);
}

// --- Chains of nodes made ahead, added in one change ---

void sysfs_put_chain(struct sysfs_node *chain)
{
	while (chain) {
		struct sysfs_node *next = chain->s_sibling;
		chain->s_sibling = nullptr;
		sysfs_put(chain);
		chain = next;
	}
}

// The references n nodes just added hold on their parent dir, and the
// directory's change time, once for them.
static void sysfs_count_children(struct sysfs_node *dir, int n)
{
	if (n) {
		WARN_ON(!atomic_read(&dir->s_count));
		atomic_add(n, &dir->s_count);
		sysfs_touch_dir(dir);
	}
}

// Inside a change: a chain into dir and one into dir2 (the second may be
// null), all or none. On failure what it added is taken back (the removed
// nodes wait in ctx) and what is left of the chains is dropped.
// fresh: dir is one this change made (sysfs_add_node_inline).
static __always_inline int sysfs_add_chains_locked(struct sysfs_change *ctx, struct sysfs_node *dir,
						   struct sysfs_node *chain, size_t n, struct sysfs_node *dir2,
						   struct sysfs_node *chain2, size_t n2, bool fresh = false)
{
	ctx->parent_sd = dir;
	int rc = fresh ? 0 : sysfs_dir_ready_for(dir, chain);
	if (!rc && chain2)
		rc = sysfs_dir_ready_for(dir2, chain2);
	if (rc) [[unlikely]] {
		sysfs_put_chain(chain);
		sysfs_put_chain(chain2);
		return rc;
	}
	sysfs_names_reserve(dir, n);
	if (chain2)
		sysfs_names_reserve(dir2, n2);
	struct sysfs_node *added = nullptr;
	int refs = 0; // of dir, not taken yet
	for (;;) {
		if (!chain) {
			if (!chain2)
				break;
			sysfs_count_children(dir, refs);
			refs = 0;
			chain = chain2;
			chain2 = nullptr;
			ctx->parent_sd = dir = dir2;
		}
		struct sysfs_node *sd = chain;
		chain = sd->s_sibling;
		sd->s_sibling = nullptr;
		// The tag check has nothing to check in an untagged directory.
		rc = sysfs_type(sd) == SYSFS_KOBJ_LINK && sysfs_ns_type(dir) ? sysfs_link_ns_check(dir, sd) : 0;
		// Both directories were made ready for the chains above.
		if (!rc)
			rc = sysfs_add_node_warn_inline(ctx, sd, true, true);
		if (rc) {
			sysfs_put(sd);
			break;
		}
		refs++;
		// s_sibling now holds the number order; the nodes this call added
		// are listed through s_last_child, which only a directory uses
		// (a chain holds files and links), for an undo.
		sd->s_last_child = added;
		added = sd;
	}
	// Before any undo: a removed node's release drops its reference.
	sysfs_count_children(dir, refs);
	if (rc) [[unlikely]] {
		while (added) {
			struct sysfs_node *sd = added;
			added = sd->s_last_child;
			ctx->parent_sd = sd->s_parent;
			sysfs_remove_node(ctx, sd);
		}
		sysfs_put_chain(chain);
		sysfs_put_chain(chain2);
	}
	return rc;
}

// Two chains, for two directories (the second may be null), in one
// change, all or none.
static __always_inline int sysfs_add_chains(struct sysfs_node *dir, struct sysfs_node *chain, size_t n,
					    struct sysfs_node *dir2, struct sysfs_node *chain2, size_t n2)
{
	struct sysfs_change ctx;
	sysfs_change_begin(&ctx, dir);
	int rc = sysfs_add_chains_locked(&ctx, dir, chain, n, dir2, chain2, n2);
	sysfs_change_end(&ctx);
	return rc;
}

int sysfs_add_chain(struct sysfs_node *dir, struct sysfs_node *chain, size_t n)
{
	return sysfs_add_chains(dir, chain, n, nullptr, nullptr, 0);
}

// The files and links of one call made ahead: those for the object's
// directory on one chain, those for the links' other directory on another.
struct sysfs_entry_chains {
	struct sysfs_node *own, **own_tail;
	struct sysfs_node *other, **other_tail, *other_dir;
	size_t nown, nother;
};

// The few links a device has take their targets' nodes in one hold of
// sysfs_assoc_lock; more are looked up one by one.
#define SYSFS_LINK_TARGETS 16
static __always_inline bool sysfs_link_targets_get(const struct sysfs_link_spec *links, size_t n,
						   struct sysfs_node **targets, struct kobject *self,
						   struct sysfs_node *self_sd)
{
	if (!n || n > SYSFS_LINK_TARGETS)
		return false;
	spin_guard_inline guard(&sysfs_assoc_lock);
	for (size_t i = 0; i < n; i++) {
		struct kobject *t = links[i].target;
		struct sysfs_node *sd = t == self ? self_sd : t->sd;
		targets[i] = sd ? sysfs_get(sd) : nullptr;
	}
	return true;
}

// The nodes of attrs and links appended to c's chains, numbered from b in
// the order given: files, then links. dir is kobj's directory; self's
// directory (a link target) is self_sd, which self does not point to yet.
// held: the targets were taken ahead, and each is used up here or dropped.
// On failure what was made stays on the chains.
static __always_inline int sysfs_entries_make(struct sysfs_entry_chains *c, struct kobject *kobj,
					      struct sysfs_node *dir, const struct attribute *const *attrs,
					      const struct sysfs_link_spec *links, struct sysfs_node **targets,
					      size_t nlinks, bool held, struct kobject *self,
					      struct sysfs_node *self_sd, struct sysfs_ino_batch *b)
{
	size_t next_target = 0;
	int error = 0;
	if (attrs) {
		c->own_tail = sysfs_file_nodes_make(attrs, kobj, nullptr, c->own_tail, b);
		if (!c->own_tail) {
			error = -ENOMEM;
			goto fail;
		}
	}
	for (; links && links->name; links++) {
		struct sysfs_node *ldir = dir;
		struct sysfs_node ***at = &c->own_tail;
		if (links->dir) {
			BUG_ON(c->other_dir && links->dir->sd != c->other_dir);
			ldir = c->other_dir = links->dir->sd;
			at = &c->other_tail;
			c->nother++;
		}
		struct sysfs_node *sd;
		if (!ldir)
			error = -EFAULT;
		else if (held)
			error = sysfs_link_node_make_inline(ldir, links->target, targets[next_target++], links->name,
								    &sd, b);
		else if (links->target == self)
			error = sysfs_link_node_make_inline(ldir, self, sysfs_get(self_sd), links->name, &sd, b);
		else
			error = sysfs_link_node_new(ldir, links->target, links->name, &sd, b);
		if (error)
			goto fail;
		**at = sd;
		*at = &sd->s_sibling;
	}
	return 0;
fail:
	while (held && next_target < nlinks)
		sysfs_put(targets[next_target++]);
	return error;
}

static __always_inline size_t sysfs_attrs_count(const struct attribute *const *attrs)
{
	size_t n = 0;
	if (attrs)
		while (attrs[n])
			n++;
	return n;
}

// A type's table of defaults counted, and in the same pass what its
// entries and their names point at summed: a kept table's answers
// (sysfs_table_marks) hold only while the sum is the same, so an entry
// changed since is seen.
static __always_inline size_t sysfs_defaults_count(const struct attribute *const *table, u32 *psum)
{
	u32 sum = 0;
	size_t n = 0;
	if (table)
		for (const struct attribute *a; (a = table[n]); n++)
			sum = sum * 31 + ((u32)(uintptr_t)a ^ (u32)(uintptr_t)a->name);
	*psum = sum + (u32)n * 0x9e3779b9u;
	return n;
}

void sysfs_defaults_counted(const struct ktype *type, struct sysfs_type_defaults *c)
{
	c->table = type ? type->default_attrs : nullptr;
	c->n = (u32)sysfs_defaults_count(c->table, &c->sum);
}

static __always_inline size_t sysfs_links_count(const struct sysfs_link_spec *links)
{
	size_t n = 0;
	if (links)
		while (links[n].name)
			n++;
	return n;
}

// Here with the file and link makers in line: a device's files and links
// cost one frame.
int sysfs_create_files_links(struct kobject *kobj, const struct attribute *const *attrs,
			     const struct sysfs_link_spec *links)
{
	BUG_ON(!kobj || !kobj->sd || !attrs);
	size_t nlinks = sysfs_links_count(links);
	size_t nodes = sysfs_attrs_count(attrs) + nlinks;
	struct sysfs_node *targets[SYSFS_LINK_TARGETS];
	bool held = sysfs_link_targets_get(links, nlinks, targets, nullptr, nullptr);
	struct sysfs_entry_chains c;
	c.own = c.other = c.other_dir = nullptr;
	c.own_tail = &c.own;
	c.other_tail = &c.other;
	c.nother = 0;
	struct sysfs_ino_batch batch;
	sysfs_ino_batch_begin(&batch, nodes);
	int error = sysfs_entries_make(&c, kobj, kobj->sd, attrs, links, targets, nlinks, held, nullptr, nullptr,
				       &batch);
	sysfs_ino_batch_end(&batch);
	if (error) {
		sysfs_put_chain(c.own);
		sysfs_put_chain(c.other);
		return error;
	}
	return sysfs_add_chains(kobj->sd, c.own, nodes - c.nother, c.other_dir, c.other, c.nother);
}
EXPORT_SYMBOL(sysfs_create_files_links);

int sysfs_create_files(struct kobject *kobj, const struct attribute *const *attrs)
{
	return sysfs_create_files_links(kobj, attrs, nullptr);
}
EXPORT_SYMBOL(sysfs_create_files);


void sysfs_remove_node(struct sysfs_change *ctx, struct sysfs_node *sd)
{
	BUG_ON(sd->s_flags & SYSFS_FLAG_REMOVED);
	sysfs_unlink_sibling(sd);
	sysfs_touch_dir(ctx->parent_sd);
	sd->s_flags |= SYSFS_FLAG_REMOVED;
	sd->s_sibling = ctx->removed;
	ctx->removed = sd;
}

void sysfs_change_finish(struct sysfs_change *ctx)
{
	mutex_unlock(&sysfs_mutex);
	while (ctx->removed) {
		struct sysfs_node *sd = ctx->removed;
		ctx->removed = sd->s_sibling;
		sd->s_sibling = nullptr;
		sysfs_deactivate(sd);
		if (sysfs_type(sd) == SYSFS_KOBJ_BIN_ATTR)
			sysfs_bin_unmap(sd);
		sysfs_put(sd);
	}
}

int sysfs_remove_by_name(struct sysfs_node *dir, const void *ns, const char *name)
{
	if (!dir)
		return -ENOENT;
	struct sysfs_change ctx;
	sysfs_change_begin(&ctx, dir);
	struct sysfs_node *sd = sysfs_find_node(dir, ns, name);
	// Exactly the tag asked for: an untagged request leaves tagged nodes.
	if (sd && sd->s_ns != ns)
		sd = nullptr;
	if (sd)
		sysfs_remove_node(&ctx, sd);
	sysfs_change_finish(&ctx);
	return sd ? 0 : -ENOENT;
}
EXPORT_SYMBOL(sysfs_remove_by_name);

int sysfs_node_rename(struct sysfs_node *sd, struct sysfs_node *new_parent, const void *new_ns,
		      const char *new_name)
{
	char *old_name = nullptr;
	{
		mutex_guard guard(&sysfs_mutex);
		if (sd->s_parent == new_parent && sd->s_ns == new_ns && !strcmp(sd->s_name, new_name))
			return 0;
		if (sysfs_find_node(new_parent, new_ns, new_name))
			return -EEXIST;
		char *copy = nullptr;
		if (strcmp(sd->s_name, new_name)) {
			copy = sysfs_strdup(new_name);
			if (!copy)
				return -ENOMEM;
		}
		// Out of the old parent's name order before the name changes.
		struct sysfs_node *old_parent = sd->s_parent;
		sysfs_unlink_sibling(sd);
		if (copy) {
			// A name kept in the node goes with the node.
			if (sysfs_owns_name(sd))
				old_name = (char *)sd->s_name;
			sd->s_name = copy;
			sd->s_hash = sysfs_name_hash(copy);
		}
		if (new_parent != old_parent)
			sd->s_parent = sysfs_get(new_parent);
		sysfs_link_sibling(sd);
		if (new_parent != old_parent)
			sysfs_put(old_parent);
		sd->s_ns = new_ns;
	}
	kfree(old_name);
	return 0;
}

// --- Directories of kernel objects ---

// The tag of kobj in a directory whose children carry tags.
static const void *sysfs_kobject_tag(struct kobject *kobj, struct sysfs_node *dir)
{
	if (!sysfs_ns_type(dir) || !kobj->ktype || !kobj->ktype->namespace_tag)
		return nullptr;
	return kobj->ktype->namespace_tag(kobj);
}

// In line in both callers, with the maker, its number and the add: every
// object's directory comes here.
static __always_inline int sysfs_dir_node_create(struct kobject *kobj, struct sysfs_node *parent, int ns_type,
						 const void *ns, const char *name, struct sysfs_node **p_sd)
{
	struct sysfs_node *sd = sysfs_node_make(name, S_IFDIR | 0755, SYSFS_DIR, nullptr, true);
	if (!sd)
		return -ENOMEM;
	sd->s_flags |= (u32)ns_type << SYSFS_NS_TYPE_SHIFT;
	sd->s_ns = ns;
	sd->s_kobj = kobj;
	struct sysfs_change ctx;
	sysfs_change_begin(&ctx, parent);
	int rc = sysfs_add_node_warn_inline(&ctx, sd);
	sysfs_change_end(&ctx);
	if (rc) {
		sysfs_put(sd);
		return rc;
	}
	*p_sd = sd;
	return 0;
}

int sysfs_subdir_create(struct kobject *kobj, const char *name, struct sysfs_node **p_sd)
{
	return sysfs_dir_node_create(kobj, kobj->sd, 0, nullptr, name, p_sd);
}

// Where kobj's directory goes: its parent's (the root's without a parent;
// null when the parent has none), and the type of its children's tags.
static __always_inline struct sysfs_node *sysfs_kobject_dir_place(struct kobject *kobj, int *p_ns_type)
{
	BUG_ON(!kobj);
	struct sysfs_node *parent = &sysfs_root;
	if (kobj->parent)
		parent = kobj->parent->sd;
	if (!parent)
		return nullptr;
	int ns_type = 0;
	const struct kobject_namespace_type_ops *ops = kobject_child_namespace_ops(kobj);
	if (ops) {
		ns_type = ops->type;
		BUG_ON(ns_type != KOBJ_NS_TYPE_NET || !kobject_namespace_type_known(ns_type));
	}
	*p_ns_type = ns_type;
	return parent;
}

int sysfs_kobject_dir_create(struct kobject *kobj)
{
	int ns_type;
	struct sysfs_node *parent = sysfs_kobject_dir_place(kobj, &ns_type);
	if (!parent)
		return -ENOENT;
	struct sysfs_node *sd;
	int rc = sysfs_dir_node_create(kobj, parent, ns_type, sysfs_kobject_tag(kobj, parent), kobject_name(kobj), &sd);
	if (!rc)
		kobj->sd = sd;
	return rc;
}

// A cheap mark of a name's first characters: names with different marks
// differ, and only those of the same mark need a full comparison.
static __always_inline u64 sysfs_name_mark(const char *name)
{
	const unsigned char *c = (const unsigned char *)name;
	unsigned int mark = c[0] * 5u;
	if (c[0]) {
		mark += c[1] * 3u;
		if (c[1])
			mark += c[2];
	}
	return 1ull << (mark & 63);
}

// The marks of a table's n names; kept in a free slot of the table's with
// keep, or the slot marked stale when it holds another sum.
static noinline struct sysfs_table_marks sysfs_table_marks_make(const struct attribute *const *table, size_t n,
							       u32 sum, bool keep = true)
{
	struct sysfs_table_marks m = {table, sum, 0, true};
	for (size_t i = 0; i < n && m.distinct; i++) {
		u64 bit = sysfs_name_mark(table[i]->name);
		if (m.marks & bit)
			for (size_t j = 0; j < i; j++)
				if (!strcmp(table[j]->name, table[i]->name)) {
					m.distinct = false;
					break;
				}
		m.marks |= bit;
	}
	if (!keep)
		return m;
	for (unsigned int p = 0; p < SYSFS_MARKS_PROBES; p++) {
		struct sysfs_marks_slot *slot = sysfs_marks_slot_at(table, p);
		const struct attribute *const *held = __atomic_load_n(&slot->table, __ATOMIC_ACQUIRE);
		if (held == table) {
			if (slot->sum != sum)
				WRITE_ONCE(slot->stale, true);
			break;
		}
		if (held)
			continue;
		if (__atomic_compare_exchange_n(&slot->table, &held, SYSFS_MARKS_CLAIMED, false, __ATOMIC_ACQUIRE,
						__ATOMIC_ACQUIRE)) {
			slot->sum = sum;
			slot->n = (u32)n;
			slot->marks = m.marks;
			slot->distinct = m.distinct;
			slot->stale = false;
			__atomic_store_n(&slot->table, table, __ATOMIC_RELEASE);
		}
		// Taken meanwhile, by this table or another: either way the marks
		// stand, and the slot is kept another time.
		break;
	}
	return m;
}

// Only a table in the image is kept by its address: one in allocated
// memory may be another table the next time.
static __always_inline bool sysfs_table_in_image(const void *table)
{
	const char *t = (const char *)table;
	return (t >= _sdata && t < _edata) || (t >= __start_rodata && t < __end_rodata);
}

// kept: a table that is never freed, kept by its address as well.
static __always_inline struct sysfs_table_marks sysfs_table_marks_of(const struct attribute *const *table, size_t n,
								       u32 sum, bool kept = false)
{
	if (!kept && !sysfs_table_in_image(table))
		return sysfs_table_marks_make(table, n, sum, false);
	const struct sysfs_marks_slot *slot = sysfs_marks_slot_find(table);
	if (slot && slot->sum == sum) [[likely]]
		return {table, sum, slot->marks, slot->distinct};
	return sysfs_table_marks_make(table, n, sum);
}

// Whether name is one of the first n of a table, by its marks first.
static __always_inline bool sysfs_table_names(const struct sysfs_table_marks &m, size_t n, const char *name)
{
	if (!(m.marks & sysfs_name_mark(name)))
		return false;
	for (size_t i = 0; i < n; i++)
		if (!strcmp(m.table[i]->name, name))
			return true;
	return false;
}

// dir owes the n files of table from number first on: after what it owes
// already (late), past a gap of at most 254, or alone. false when the gap
// is longer.
static __always_inline bool sysfs_table_owed_from(struct sysfs_node *dir, const struct attribute *const *table,
						  size_t n, u32 first, bool late)
{
	if (late) {
		u32 after = dir->s_pend_ino + dir->s_pend_nx + (dir->s_pend_link ? 1u : 0u);
		if (first < after || first - after > 254)
			return false;
		dir->s_pend_late = (u8)(first - after + 1);
	} else {
		dir->s_pend_ino = first;
		dir->s_pend_late = 0;
	}
	dir->s_pend_defaults = table;
	dir->s_pend_nd = (u8)n;
	return true;
}

// A table's files owed to dir instead of made: dir owes no table yet, the
// table lives in the image (as long as the directory's files), its names
// differ from each other, from dir's children and from what dir owes, and
// its numbers from b run on. They then come after what dir owes already,
// in their own run (s_pend_late), or alone from their first number.
bool sysfs_files_owe(struct sysfs_node *dir, const struct attribute *const *attrs, size_t n,
		     struct sysfs_ino_batch *b, bool kept)
{
	if (!n || n > SYSFS_INO_BATCH || b->next != b->count || !(kept || sysfs_table_in_image(attrs)) ||
	    sysfs_type(dir) != SYSFS_DIR || sysfs_ns_type(dir))
		return false;
	u32 sum;
	if (sysfs_defaults_count(attrs, &sum) != n)
		return false;
	struct sysfs_table_marks m = sysfs_table_marks_of(attrs, n, sum, kept);
	if (!m.distinct)
		return false;
	mutex_guard guard(&sysfs_mutex);
	if ((dir->s_flags & SYSFS_FLAG_REMOVED) || dir->s_pend_nd)
		return false;
	// The few names dir owes against the table's, by the table's marks.
	bool late = sysfs_dir_owes(dir);
	if (late && sysfs_owed_names_any(dir, [&m, n](const char *owed) { return sysfs_table_names(m, n, owed); }))
		return false;
	// A directory with no children has none of their names.
	if (dir->s_children)
		for (size_t i = 0; i < n; i++) {
			const char *name = attrs[i]->name;
			u32 hash = sysfs_name_const(name) ? sysfs_const_hash(name) : sysfs_name_hash(name);
			if (*sysfs_first_named(dir, hash, name))
				return false;
		}
	// Numbers that do not run on are the made files' own.
	if (sysfs_batch_fill(b) || b->count < n)
		return false;
	if (!sysfs_table_owed_from(dir, attrs, n, b->first, late))
		return false;
	b->next = (unsigned int)n;
	sysfs_touch_dir(dir);
	return true;
}

bool sysfs_table_lasts(const void *table)
{
	return sysfs_table_in_image(table);
}

int sysfs_create_files_kept(struct kobject *kobj, const struct attribute *const *attrs)
{
	BUG_ON(!kobj || !kobj->sd || !attrs);
	struct sysfs_ino_batch batch;
	size_t n = sysfs_attrs_count(attrs);
	sysfs_ino_batch_begin(&batch, n);
	bool owed = sysfs_files_owe(kobj->sd, attrs, n, &batch, true);
	// Numbers a refusal took go back: the files made take them again.
	sysfs_ino_batch_end(&batch);
	return owed ? 0 : sysfs_create_files_links(kobj, attrs, nullptr);
}
EXPORT_SYMBOL(sysfs_create_files_kept);

// Whether one more name differs from the table's and from the few before
// it.
static __always_inline bool sysfs_name_fresh(const char *name, const struct sysfs_table_marks &m, size_t nd,
					     const char *const *few, size_t nfew, u64 *few_marks)
{
	u64 bit = sysfs_name_mark(name);
	if (m.marks & bit)
		for (size_t i = 0; i < nd; i++)
			if (!strcmp(m.table[i]->name, name))
				return false;
	if (*few_marks & bit)
		for (size_t i = 0; i < nfew; i++)
			if (!strcmp(few[i], name))
				return false;
	*few_marks |= bit;
	return true;
}

// Whether the names of the files and links a new directory gets in one
// call are all different: the files can then be owed, since no add of
// theirs would have failed.
static __always_inline bool sysfs_own_names_distinct(const struct attribute *const *defaults, size_t nd,
						     u32 dsum, const struct attribute *const *attrs, size_t na,
						     const struct sysfs_link_spec *links, bool distinct)
{
	if (!nd && distinct)
		return true;
	if (!nd) {
		// A device's few: "uevent", "dev", "subsystem". Pairs whose
		// first characters differ need nothing more.
		constexpr size_t max_few = 8;
		const char *few[max_few];
		size_t nfew = 0;
		auto add = [&](const char *name) __attribute__((always_inline)) {
			if (nfew == max_few)
				return false;
			for (size_t i = 0; i < nfew; i++)
				if (few[i][0] == name[0] && !strcmp(few[i], name))
					return false;
			few[nfew++] = name;
			return true;
		};
		for (size_t i = 0; i < na; i++)
			if (!add(attrs[i]->name))
				return false;
		for (; links && links->name; links++)
			if (!links->dir && !add(links->name))
				return false;
		return true;
	}
	struct sysfs_table_marks m = sysfs_table_marks_of(defaults, nd, dsum);
	if (!m.distinct)
		return false;
	constexpr size_t max_few = 8;
	const char *few[max_few];
	size_t nfew = 0;
	u64 few_marks = 0;
	for (size_t i = 0; i < na; i++) {
		if (nfew == max_few || !sysfs_name_fresh(attrs[i]->name, m, nd, few, nfew, &few_marks))
			return false;
		few[nfew++] = attrs[i]->name;
	}
	for (; links && links->name; links++) {
		if (links->dir)
			continue;
		if (nfew == max_few || !sysfs_name_fresh(links->name, m, nd, few, nfew, &few_marks))
			return false;
		few[nfew++] = links->name;
	}
	return true;
}

// The first files of a new directory owed instead of made: the type's
// defaults, then up to two extra files, as long as their numbers from the
// batch run on one after another (a number that does not goes back to
// the batch, and it and the files after it are made). A type's table of
// defaults lives as long as the type, which outlives its objects; the
// extra files' records are kept in the directory. The number of the
// defaults and extra files owed comes back.
static __always_inline void sysfs_pending_plan(struct sysfs_node *dir, const struct attribute *const *defaults,
					       size_t nd, u32 dsum, const struct attribute *const *attrs, size_t na,
					       const struct sysfs_link_spec *links, bool distinct,
					       struct sysfs_ino_batch *b, size_t *p_nd, size_t *p_nx)
{
	*p_nd = *p_nx = 0;
	size_t nx = na < 2 ? na : 2;
	if (nd > 255 || !(nd + nx) || !sysfs_own_names_distinct(defaults, nd, dsum, attrs, na, links, distinct))
		return;
	// Up to the first gap the numbers run on: a fill is one stretch, so
	// only where one fill ends and the next begins. A number after the
	// gap stays the batch's, for the files made.
	size_t total = nd + nx, k = 0;
	u32 first = 0, next_ino = 0;
	while (k < total) {
		if (b->next == b->count && sysfs_batch_fill(b))
			break;
		if (k && sysfs_batch_next(b) != next_ino)
			break;
		if (!k)
			first = next_ino = sysfs_batch_next(b);
		size_t m = b->count - b->next < total - k ? b->count - b->next : total - k;
		b->next += (unsigned int)m;
		k += m;
		next_ino += (u32)m;
	}
	if (!k)
		return;
	size_t pd = k < nd ? k : nd, px = k - pd;
	dir->s_pend_defaults = defaults;
	dir->s_pend_ino = first;
	if (px == 2) {
		dir->s_pend_one[0] = attrs[0];
		dir->s_pend_one[1] = attrs[1];
	} else if (px == 1) {
		dir->s_pend_one[1] = attrs[0];
	}
	dir->s_pend_nd = (u8)pd;
	dir->s_pend_nx = (u8)px;
	*p_nd = pd;
	*p_nx = px;
}

// The extra files owed go, with their numbers: their entries failed.
static void sysfs_pending_drop_extras(struct sysfs_node *dir)
{
	u32 from = dir->s_pend_ino + dir->s_pend_nd;
	unsigned int n = dir->s_pend_nx + (dir->s_pend_link ? 1u : 0u);
	struct sysfs_node *target = dir->s_pend_link ? dir->s_pend_target : nullptr;
	dir->s_pend_nx = 0;
	dir->s_pend_link = nullptr;
	{
		spin_guard guard(&sysfs_ino_lock);
		for (unsigned int i = 0; i < n; i++)
			ida_remove(&sysfs_ino_ida, (int)(from + i));
	}
	sysfs_put(target);
}

// The owner's next files (extra->late) owed by a new directory without
// defaults, as sysfs_files_owe would owe them right after its making:
// their names differ from each other, from what the directory owes and
// from the entries made for it (own, a chain), and their numbers, the
// batch's next, run on.
static __always_inline bool sysfs_late_owe(struct sysfs_node *sd, const struct sysfs_dir_extra *extra,
					   const struct sysfs_node *own, struct sysfs_ino_batch *b)
{
	const struct attribute *const *table = extra->late;
	size_t n = extra->nlate;
	if (!n || n > SYSFS_INO_BATCH || !(extra->late_kept || sysfs_table_in_image(table)))
		return false;
	u32 sum;
	if (sysfs_defaults_count(table, &sum) != n)
		return false;
	struct sysfs_table_marks m = sysfs_table_marks_of(table, n, sum, extra->late_kept);
	if (!m.distinct)
		return false;
	auto taken = [&m, n](const char *name) __attribute__((always_inline)) { return sysfs_table_names(m, n, name); };
	bool owes = sysfs_dir_owes(sd);
	if (owes && sysfs_owed_names_any(sd, taken))
		return false;
	for (; own; own = own->s_sibling)
		if (taken(own->s_name))
			return false;
	if (b->next == b->count && sysfs_batch_fill(b))
		return false;
	if (b->count - b->next < n)
		return false;
	if (!sysfs_table_owed_from(sd, table, n, sysfs_batch_next(b), owes))
		return false;
	b->next += (unsigned int)n;
	return true;
}

// The directory, its type's default files and the extra entries made
// ahead with one run of numbers and added in one change: the numbers and
// the order are those of the three steps one after another. The first
// files may be owed (sysfs_pending_plan) and made with those numbers at
// the first look into the directory.
int sysfs_kobject_dir_create_with(struct kobject *kobj, struct sysfs_dir_extra *extra)
{
	int ns_type;
	struct sysfs_node *parent = sysfs_kobject_dir_place(kobj, &ns_type);
	if (!parent)
		return -ENOENT;
	const struct attribute *const *defaults = kobj->ktype ? kobj->ktype->default_attrs : nullptr;
	u32 dsum;
	size_t ndefaults;
	const struct sysfs_type_defaults *dc = extra ? extra->defaults : nullptr;
	if (dc && dc->table == defaults) {
		ndefaults = dc->n;
		dsum = dc->sum;
	} else {
		ndefaults = sysfs_defaults_count(defaults, &dsum);
	}
	const struct attribute *const *attrs = extra ? extra->attrs : nullptr;
	const struct sysfs_link_spec *links = extra ? extra->links : nullptr;
	bool counted = extra && extra->counted;
	size_t nlinks = counted ? extra->nlinks : sysfs_links_count(links);
	size_t nextra = (counted ? extra->nattrs : sysfs_attrs_count(attrs)) + nlinks;

	// The first numbers taken here, in this frame: most objects need no
	// more than one batch.
	struct sysfs_ino_batch batch;
	sysfs_ino_batch_begin(&batch, 1 + ndefaults + nextra + (extra && extra->late ? extra->nlate : 0));
	if (sysfs_batch_fill(&batch))
		return -ENOMEM;
	struct sysfs_node *sd = sysfs_node_make(kobject_name(kobj), S_IFDIR | 0755, SYSFS_DIR, &batch);
	if (!sd) {
		sysfs_ino_batch_end(&batch);
		return -ENOMEM;
	}
	sd->s_flags |= (u32)ns_type << SYSFS_NS_TYPE_SHIFT;
	sd->s_ns = sysfs_kobject_tag(kobj, parent);
	sd->s_kobj = kobj;
	size_t owed_defaults = 0, owed_extra = 0;
	if (!ns_type)
		sysfs_pending_plan(sd, defaults, ndefaults, dsum, attrs, nextra - nlinks, links, extra && extra->distinct,
				   &batch, &owed_defaults, &owed_extra);
	struct sysfs_node *files = nullptr;
	if (ndefaults > owed_defaults &&
	    !sysfs_file_nodes_make(defaults + owed_defaults, kobj, nullptr, &files, &batch)) {
		sysfs_ino_batch_end(&batch);
		sysfs_put_chain(files);
		sysfs_put(sd);
		return -ENOMEM;
	}
	// A failure of the extra entries is theirs alone: it is reported
	// only once the directory and its defaults are in.
	struct sysfs_entry_chains c;
	c.own = c.other = c.other_dir = nullptr;
	c.own_tail = &c.own;
	c.other_tail = &c.other;
	c.nother = 0;
	int extra_error = 0;
	if (nextra) {
		struct sysfs_node *targets[SYSFS_LINK_TARGETS];
		bool held = sysfs_link_targets_get(links, nlinks, targets, kobj, sd);
		size_t owed_links = 0;
		// The first link too, when it is the directory's own, its name
		// outlives it (a link's name is copied otherwise), its target has
		// a directory and its number runs on after the owed files.
		if (held && !links[0].dir && targets[0] && sysfs_name_const(links[0].name) && owed_defaults == ndefaults &&
		    owed_extra == nextra - nlinks && owed_defaults + owed_extra) {
			u32 want = sd->s_pend_ino + (u32)(owed_defaults + owed_extra), ino;
			if (batch.next == batch.count && sysfs_batch_fill(&batch)) {
				// the entries' making meets the same failure
			} else if ((ino = sysfs_batch_next(&batch)) == want) {
				batch.next++;
				sd->s_pend_target = targets[0];
				sd->s_pend_link = links[0].name;
				owed_links = 1;
			}
		}
		extra_error = sysfs_entries_make(&c, kobj, sd, attrs ? attrs + owed_extra : nullptr, links + owed_links,
						 targets + owed_links, nlinks - owed_links, held, kobj, sd, &batch);
	}
	bool late_owed = extra && extra->late && !extra_error && !ns_type && !ndefaults &&
			 sysfs_late_owe(sd, extra, c.own, &batch);
	sysfs_ino_batch_end(&batch);

	struct sysfs_change ctx;
	sysfs_change_begin(&ctx, parent);
	int rc = sysfs_add_node_warn_inline(&ctx, sd);
	bool added = !rc;
	if (!rc && files) {
		rc = sysfs_add_chains_locked(&ctx, sd, files, ndefaults, nullptr, nullptr, 0, true);
		files = nullptr;
		if (rc) {
			// The defaults are gone again; the directory follows them.
			ctx.parent_sd = parent;
			sysfs_remove_node(&ctx, sd);
		}
	}
	if (!rc && nextra && !extra_error) {
		extra_error = sysfs_add_chains_locked(&ctx, sd, c.own, nextra - c.nother, c.other_dir, c.other,
						      c.nother, true);
		c.own = c.other = nullptr;
	}
	// The extra files go with the other extra entries, before anyone
	// can look.
	if (!rc && extra_error && late_owed) [[unlikely]]
		sysfs_pending_drop(sd); // no defaults: the extras and the late files
	else if (!rc && extra_error && (owed_extra || sd->s_pend_link)) [[unlikely]]
		sysfs_pending_drop_extras(sd);
	sysfs_change_end(&ctx);
	if (c.own || c.other) [[unlikely]] {
		// Links to the directory hold it: they go first.
		sysfs_put_chain(c.own);
		sysfs_put_chain(c.other);
	}
	if (rc) {
		sysfs_put_chain(files);
		if (!added)
			sysfs_put(sd);
		return rc;
	}
	kobj->sd = sd;
	if (extra) {
		extra->error = extra_error;
		extra->late_owed = late_owed && !extra_error;
	}
	return 0;
}

// One directory of sysfs_kobject_dirs_shaped made ahead: its node, which
// owes its two files and first link, and its second link's node.
struct sysfs_dirs_entry {
	struct sysfs_node *sd, *link;
};

// Whether an object's directory has the one shape the batch makes: no
// default files, two counted files of distinct names, and two links, the
// first of the directory's own to another object under a name in
// read-only data, the second to the object itself in an untagged other
// directory (dir2, the same for all).
static bool sysfs_dirs_shape(struct kobject *kobj, const struct sysfs_dir_extra *extra, struct kobject *parent,
			     struct sysfs_node **dir2)
{
	if (kobj->parent != parent || (kobj->ktype && kobj->ktype->default_attrs) || !extra || !extra->counted ||
	    !extra->distinct || extra->nattrs != 2 || extra->nlinks != 2)
		return false;
	const struct sysfs_link_spec *l = extra->links;
	if (l[0].dir || !l[0].target || !l[0].target->sd || !sysfs_name_const(l[0].name) || !l[1].dir ||
	    l[1].target != kobj || !l[1].dir->sd || sysfs_ns_type(l[1].dir->sd))
		return false;
	if (*dir2 && l[1].dir->sd != *dir2)
		return false;
	*dir2 = l[1].dir->sd;
	return true;
}

// Whether an object's directory has the shape of the first's (checked in
// full): the same parent, type, counts and first link, its second link to
// itself in the same other directory. Mostly so in a run, and cheaper to
// tell than the shape itself.
static __always_inline bool sysfs_dirs_like_first(struct kobject *kobj, const struct sysfs_dir_extra *extra,
						  struct kobject *first, const struct sysfs_dir_extra *f)
{
	static_assert(offsetof(struct sysfs_dir_extra, nlinks) - offsetof(struct sysfs_dir_extra, counted) == 3);
	u32 counts, first_counts;
	__builtin_memcpy(&counts, &extra->counted, 4);
	__builtin_memcpy(&first_counts, &f->counted, 4);
	const struct sysfs_link_spec *l = extra->links, *fl = f->links;
	return kobj->parent == first->parent && kobj->ktype == first->ktype && counts == first_counts && !l[0].dir &&
	       l[0].target == fl[0].target && l[0].name == fl[0].name && l[1].dir == fl[1].dir && l[1].target == kobj;
}

extern "C++" {

// What one directory of a run owns: its two files, its first link's
// target and name, its second link's name.
struct sysfs_dirs_item {
	const struct attribute *files[2];
	struct kobject *target;
	const char *name, *name2;
};

// The made-ahead nodes go, with their numbers and references, and the
// first links' targets no node took.
static void sysfs_dirs_drop(struct sysfs_dirs_entry *e, size_t n, struct sysfs_node *const *targets, size_t given,
			    size_t held)
{
	for (size_t i = 0; i < n; i++) {
		sysfs_put(e[i].link);
		sysfs_put(e[i].sd);
	}
	for (size_t i = given; i < held; i++)
		sysfs_put(targets[i]);
}

// The first links' targets of a run, held in one hold of the lock: mostly
// one directory for all (the class's), which then takes the run's
// references in one add. False, with none held, when one has no directory.
template <bool Shared, typename Item>
static __always_inline bool sysfs_dirs_targets_get(Item item, size_t n, struct sysfs_node **targets)
{
	spin_guard_inline guard(&sysfs_assoc_lock);
	bool one = true;
	if (Shared) {
		struct sysfs_node *t = item(0).target->sd;
		if (!t)
			return false;
		for (size_t i = 0; i < n; i++)
			targets[i] = t;
	} else {
		for (size_t i = 0; i < n; i++) {
			struct sysfs_node *t = item(i).target->sd;
			if (!t)
				return false;
			targets[i] = t;
			one &= t == targets[0];
		}
	}
	if (one) {
		WARN_ON(!atomic_read(&targets[0]->s_count));
		atomic_add((int)n, &targets[0]->s_count);
	} else {
		for (size_t i = 0; i < n; i++)
			sysfs_get(targets[i]);
	}
	return true;
}

// The run's directories under parent, each with its second link in dir2,
// whose shapes the caller checked; item(i) gives what is each one's own
// (Shared: the target is the same for all).
template <bool Shared, typename Item>
static __always_inline int sysfs_dirs_make(struct kobject *const *kobjs, size_t n, struct sysfs_node *parent,
					   struct sysfs_node *dir2, Item item)
{
	// The numbers in the order the one-by-one calls take them: each
	// directory's, its owed files' and first link's (which must run on
	// from it, as the one-by-one call owes them only then), its second
	// link's.
	struct sysfs_dirs_entry e[SYSFS_DIRS_BATCH];
	struct sysfs_node *targets[SYSFS_DIRS_BATCH];
	if (!sysfs_dirs_targets_get<Shared>(item, n, targets))
		return -EAGAIN;
	struct sysfs_ino_batch batch;
	sysfs_ino_batch_begin(&batch, n * 5);
	size_t made = 0, given = 0; // nodes made; targets they took
	int rc = 0;
	for (; made < n; made++) {
		struct kobject *kobj = kobjs[made];
		const struct sysfs_dirs_item it = item(made);
		struct sysfs_node *sd = sysfs_node_make(kobject_name(kobj), S_IFDIR | 0755, SYSFS_DIR, &batch);
		if (!sd) {
			rc = -ENOMEM;
			break;
		}
		sd->s_kobj = kobj;
		e[made].sd = sd;
		e[made].link = nullptr;
		u32 owed[3];
		int got = 0;
		bool run = true;
		// Mostly the batch holds the three, running on (a fill is one
		// stretch).
		if (batch.count - batch.next >= 3 && sysfs_batch_next(&batch) == sd->s_ino + 1) {
			owed[0] = sd->s_ino + 1;
			batch.next += 3;
			got = 3;
		}
		for (; got < 3 && run; got++) {
			if (sysfs_take_ino(&batch, &owed[got], false))
				break;
			run = owed[got] == sd->s_ino + 1 + (u32)got;
		}
		if (got != 3 || !run) {
			// Not a run (or no memory): the numbers go back, and the
			// one-by-one calls decide.
			for (int i = 0; i < got; i++)
				sysfs_free_ino(owed[i]);
			made++;
			rc = -EAGAIN;
			break;
		}
		sd->s_pend_defaults = nullptr;
		sd->s_pend_ino = owed[0];
		sd->s_pend_one[0] = it.files[0];
		sd->s_pend_one[1] = it.files[1];
		sd->s_pend_nd = 0;
		sd->s_pend_nx = 2;
		sd->s_pend_target = targets[made];
		sd->s_pend_link = it.name;
		given++;
		// The link's hold on the directory: a plain count, as the node is
		// nobody else's yet.
		atomic_set(&sd->s_count, 2);
		if (sysfs_link_node_make_inline(dir2, kobj, sd, it.name2, &e[made].link, &batch)) {
			e[made].link = nullptr;
			made++;
			rc = -ENOMEM;
			break;
		}
	}
	sysfs_ino_batch_end(&batch);
	if (rc) {
		sysfs_dirs_drop(e, made, targets, given, n);
		return -EAGAIN;
	}

	// All in one change; a taken name (made or among these) undoes it.
	struct sysfs_change ctx;
	sysfs_change_begin(&ctx, parent);
	rc = sysfs_dir_ready(parent);
	if (!rc)
		rc = sysfs_dir_ready(dir2);
	size_t added = 0;
	if (!rc) {
		sysfs_names_reserve(parent, n);
		sysfs_names_reserve(dir2, n);
		for (; added < n; added++) {
			struct sysfs_node *sd = e[added].sd, *link = e[added].link;
			if (sysfs_link_name(parent, sd, false) && sysfs_unlink_clash(parent, sd))
				break;
			if (sysfs_link_name(dir2, link, false) && sysfs_unlink_clash(dir2, link)) {
				sysfs_unlink_name(parent, sd);
				break;
			}
			sd->s_parent = parent;
			sysfs_link_number_inline(sd);
			link->s_parent = dir2;
			sysfs_link_number_inline(link);
		}
		if (added < n) {
			while (added) {
				added--;
				sysfs_unlink_sibling(e[added].sd);
				sysfs_unlink_sibling(e[added].link);
				e[added].sd->s_parent = e[added].link->s_parent = nullptr;
			}
			rc = -EAGAIN;
		} else {
			sysfs_count_children(parent, (int)n);
			sysfs_count_children(dir2, (int)n);
		}
	}
	sysfs_change_end(&ctx);
	if (rc) {
		sysfs_dirs_drop(e, n, targets, n, n);
		return -EAGAIN;
	}
	for (size_t i = 0; i < n; i++)
		kobjs[i]->sd = e[i].sd;
	return 0;
}

} // extern "C++"

// The parent a batch of n directories goes under, or null where the batch
// cannot be made in one change (too many, no parent yet, a namespaced one).
static struct kobject *sysfs_dirs_batch_parent(struct kobject *const *kobjs, size_t n)
{
	if (!n || n > SYSFS_DIRS_BATCH)
		return nullptr;
	struct kobject *pkobj = kobjs[0]->parent;
	if (!pkobj || !pkobj->sd || sysfs_ns_type(pkobj->sd) || kobject_child_namespace_ops(kobjs[0]))
		return nullptr;
	return pkobj;
}

int sysfs_kobject_dirs_create(struct kobject *const *kobjs, struct sysfs_dir_extra *const *extras, size_t n)
{
	struct kobject *pkobj = sysfs_dirs_batch_parent(kobjs, n);
	if (!pkobj)
		return -EAGAIN;
	struct sysfs_node *parent = pkobj->sd, *dir2 = nullptr;
	for (size_t i = 0; i < n; i++)
		if (!(i && extras[i] && sysfs_dirs_like_first(kobjs[i], extras[i], kobjs[0], extras[0])) &&
		    !sysfs_dirs_shape(kobjs[i], extras[i], pkobj, &dir2))
			return -EAGAIN;
	if (dir2 == parent)
		return -EAGAIN;
	int rc = sysfs_dirs_make<false>(kobjs, n, parent, dir2, [extras](size_t i) __attribute__((always_inline)) {
		const struct sysfs_dir_extra *x = extras[i];
		return sysfs_dirs_item{{x->attrs[0], x->attrs[1]}, x->links[0].target, x->links[0].name, x->links[1].name};
	});
	if (!rc)
		for (size_t i = 0; i < n; i++)
			extras[i]->error = 0;
	return rc;
}

int sysfs_kobject_dirs_shaped(struct kobject *const *kobjs, const char *const *names, const struct sysfs_dirs_shape *shape,
			      size_t n)
{
	struct kobject *pkobj = sysfs_dirs_batch_parent(kobjs, n);
	if (!pkobj)
		return -EAGAIN;
	struct sysfs_node *parent = pkobj->sd;
	// The shape once; of each object only what is its own.
	struct kobject *dir2_kobj = shape->dir2;
	if (!shape->files[0] || !shape->files[1] || !shape->target || !sysfs_name_const(shape->name) || !dir2_kobj ||
	    !dir2_kobj->sd || sysfs_ns_type(dir2_kobj->sd) || dir2_kobj->sd == parent)
		return -EAGAIN;
	const char *a = shape->files[0]->name, *b = shape->files[1]->name, *c = shape->name;
	if (!strcmp(a, b) || !strcmp(a, c) || !strcmp(b, c))
		return -EAGAIN;
	for (size_t i = 0; i < n; i++) {
		struct kobject *kobj = kobjs[i];
		if (kobj->parent != pkobj || (kobj->ktype && kobj->ktype->default_attrs) || !names[i])
			return -EAGAIN;
	}
	return sysfs_dirs_make<true>(kobjs, n, parent, dir2_kobj->sd, [shape, names](size_t i) __attribute__((always_inline)) {
		return sysfs_dirs_item{{shape->files[0], shape->files[1]}, shape->target, shape->name, names[i]};
	});
}

int sysfs_kobject_plain_dirs_create(struct kobject *const *kobjs, size_t n)
{
	if (!n || n > SYSFS_DIRS_BATCH)
		return -EAGAIN;
	struct kobject *pkobj = kobjs[0]->parent;
	if (!pkobj || !pkobj->sd || sysfs_ns_type(pkobj->sd))
		return -EAGAIN;
	for (size_t i = 0; i < n; i++) {
		struct kobject *kobj = kobjs[i];
		if (kobj->parent != pkobj || (kobj->ktype && kobj->ktype->default_attrs) ||
		    kobject_child_namespace_ops(kobj))
			return -EAGAIN;
	}
	struct sysfs_node *parent = pkobj->sd, *sd[SYSFS_DIRS_BATCH];
	struct sysfs_ino_batch batch;
	sysfs_ino_batch_begin(&batch, n);
	size_t made = 0;
	for (; made < n; made++) {
		sd[made] = sysfs_node_make(kobject_name(kobjs[made]), S_IFDIR | 0755, SYSFS_DIR, &batch);
		if (!sd[made])
			break;
		sd[made]->s_kobj = kobjs[made];
	}
	sysfs_ino_batch_end(&batch);
	int rc = made < n ? -EAGAIN : 0;
	if (!rc) {
		// A taken name (made or among these) undoes it all: the one-by-one
		// calls then warn as they do.
		struct sysfs_change ctx;
		sysfs_change_begin(&ctx, parent);
		size_t added = 0;
		for (; added < n; added++) {
			if (sysfs_dir_ready_for(parent, sd[added], true))
				break;
			if (sysfs_link_name(parent, sd[added]) && sysfs_unlink_clash(parent, sd[added]))
				break;
			sd[added]->s_parent = parent;
			sysfs_link_number(sd[added]);
		}
		if (added < n) {
			while (added) {
				added--;
				sysfs_unlink_sibling(sd[added]);
				sd[added]->s_parent = nullptr;
			}
			rc = -EAGAIN;
		} else {
			sysfs_count_children(parent, (int)n);
		}
		sysfs_change_end(&ctx);
	}
	if (rc) {
		for (size_t i = 0; i < made; i++)
			sysfs_put(sd[i]);
		return rc;
	}
	for (size_t i = 0; i < n; i++)
		kobjs[i]->sd = sd[i];
	return 0;
}

void sysfs_kobject_dir_reserve(struct kobject *kobj, size_t n)
{
	mutex_guard guard(&sysfs_mutex);
	struct sysfs_node *sd = kobj ? kobj->sd : nullptr;
	if (sd && sysfs_type(sd) == SYSFS_DIR)
		sysfs_names_reserve(sd, n);
}
EXPORT_SYMBOL(sysfs_kobject_dir_reserve);

void sysfs_subdir_remove(struct sysfs_node *sd)
{
	struct sysfs_change ctx;
	sysfs_change_begin(&ctx, sd->s_parent);
	sysfs_remove_node(&ctx, sd);
	sysfs_change_finish(&ctx);
}

void sysfs_kobject_dir_remove(struct kobject *kobj)
{
	struct sysfs_node *sd;
	{
		spin_guard guard(&sysfs_assoc_lock);
		sd = kobj->sd;
		kobj->sd = nullptr;
	}
	if (!sd)
		return;
	// Files and links go with the directory; subdirectories belong to
	// child objects, which remove them themselves.
	struct sysfs_change ctx;
	sysfs_change_begin(&ctx, sd);
	if (sysfs_dir_owes(sd))
		sysfs_pending_drop(sd);
	for (struct sysfs_node *pos = sd->s_children; pos;) {
		struct sysfs_node *next = pos->s_sibling;
		if (sysfs_type(pos) != SYSFS_DIR)
			sysfs_remove_node(&ctx, pos);
		pos = next;
	}
	sysfs_change_finish(&ctx);
	sysfs_subdir_remove(sd);
}

int sysfs_kobject_dir_rename(struct kobject *kobj, const char *new_name)
{
	struct sysfs_node *sd = kobj->sd;
	if (!sd)
		return -ENOENT;
	struct sysfs_node *parent = sd->s_parent;
	return sysfs_node_rename(sd, parent, sysfs_kobject_tag(kobj, parent), new_name);
}

int sysfs_kobject_dir_move(struct kobject *kobj, struct kobject *new_parent)
{
	struct sysfs_node *sd = kobj->sd;
	if (!sd)
		return -ENOENT;
	BUG_ON(!sd->s_parent);
	struct sysfs_node *parent = new_parent && new_parent->sd ? new_parent->sd : &sysfs_root;
	return sysfs_node_rename(sd, parent, sysfs_kobject_tag(kobj, sd->s_parent), sd->s_name);
}

}

// The /proc entry registry: the tree of named entries that kernel code
// creates and removes at run time, their inode numbers, the default
// operations of each type, and removal that waits for the operations
// running on an entry and releases the files still open on it.
#include <orvane/proc_fs.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/namei.h>
#include <orvane/attr.h>
#include <orvane/stat.h>
#include <orvane/libfs.h>
#include <orvane/symlink.h>
#include <orvane/completion.h>
#include <orvane/idr.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/spinlock_debug.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include "registry.h"

// Dynamic inode numbers: 0xf0000000 plus an allocator number.
#define PROC_DYNAMIC_FIRST 0xf0000000u
#define PROC_DYNAMIC_MAX 0x0fffffff
#define MODE_PERM 07777u

extern "C" {

// Guards every entry's next and first_child links, and the inode-number
// allocator: a registration takes its number and links the entry in one
// hold. No callback runs under it.
constinit DEFINE_SPINLOCK(proc_subdir_lock);
static constinit struct ida proc_inum_ida = {.idr = {.lock = __SPIN_LOCK_UNLOCKED(proc_inum_ida.idr.lock)}};

// Default operations of registry directories, regular files and links.
static constinit const struct file_operations proc_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.readdir = proc_dir_readdir,
};

static constinit const struct inode_operations proc_dir_inode_operations = {
	.lookup = proc_dir_lookup,
	.setattr = proc_entry_setattr,
	.getattr = proc_entry_getattr,
};

static constinit const struct inode_operations proc_file_inode_operations = {
	.setattr = proc_entry_setattr,
};

static constinit const struct inode_operations proc_link_inode_operations = {
	.readlink = generic_readlink,
	.follow_link = proc_link_follow,
};

// ---- the name chains ----

// Every registered entry is also on a chain picked by its parent and name,
// so that finding a child costs the same however full its directory is;
// the sibling list keeps the listing order. Both change together under
// proc_subdir_lock. Duplicates go in at the chain's head, as they do at
// the list's: the newest of a name is found first either way.
// The chains are allocated with the first entry: null, nothing is
// registered yet.
#define PROC_NAME_BITS 11
static struct proc_dir_entry **proc_name_chains;

// A chain is picked by the parent and a hash of the name alone, which an
// entry keeps (name_hash): the name is hashed once, in the scan that
// measures it, not again to link or unlink the entry.
static inline u32 proc_name_hash_step(u32 h, char c) { return h * 31 + (unsigned char)c; }

static inline u16 proc_name_hash(const char *name, unsigned int len)
{
	u32 h = 0;
	for (unsigned int i = 0; i < len; i++)
		h = proc_name_hash_step(h, name[i]);
	return (u16)h;
}

static inline struct proc_dir_entry **proc_name_chain_of(const struct proc_dir_entry *dir, u16 name_hash)
{
	u32 h = ((u32)(uintptr_t)dir + name_hash) * 0x9e3779b1u;
	return &proc_name_chains[h >> (32 - PROC_NAME_BITS)];
}

static inline struct proc_dir_entry **proc_name_chain(const struct proc_dir_entry *dir, const char *name,
						      unsigned int len)
{
	return proc_name_chain_of(dir, proc_name_hash(name, len));
}

static noinline int proc_name_chains_make(void)
{
	auto **chains = (struct proc_dir_entry **)kzalloc(sizeof(struct proc_dir_entry *) << PROC_NAME_BITS, GFP_KERNEL);
	if (!chains)
		return -ENOMEM;
	spin_guard guard(&proc_subdir_lock);
	if (proc_name_chains)
		kfree(chains); // made meanwhile
	else
		proc_name_chains = chains;
	return 0;
}

// The first child of dir of that name on a name chain from de, or null.
static __always_inline struct proc_dir_entry *proc_chain_find(struct proc_dir_entry *de,
							      const struct proc_dir_entry *dir, const char *name,
							      unsigned int len)
{
	while (de && (de->parent != dir || !proc_name_is(de, name, len)))
		de = de->name_next;
	return de;
}

// The child of dir of that name registered last, or null.
static struct proc_dir_entry *proc_child_find(const struct proc_dir_entry *dir, const char *name, unsigned int len)
	REQUIRES(proc_subdir_lock)
{
	if (!proc_name_chains) [[unlikely]]
		return nullptr;
	return proc_chain_find(*proc_name_chain(dir, name, len), dir, name, len);
}

static void proc_name_unlink(struct proc_dir_entry *de) REQUIRES(proc_subdir_lock)
{
	for (struct proc_dir_entry **p = proc_name_chain_of(de->parent, de->name_hash); *p;
	     p = &(*p)->name_next) {
		if (*p == de) {
			*p = de->name_next;
			de->name_next = nullptr;
			return;
		}
	}
}

bool proc_child_named(const struct proc_dir_entry *dir, const char *name, unsigned int len)
{
	spin_guard guard(&proc_subdir_lock);
	return proc_child_find(dir, name, len);
}

// ---- paths, allocation, registration ----

// One pass over the name: each component up to a '/' names a directory,
// and the last one's length comes with it. A name of one component looks
// nothing up: the lock is taken at the first '/'.
static int path_walk(const char *name, struct proc_dir_entry **ret, const char **residual, size_t *residual_len)
{
	struct proc_dir_entry *de = *ret ? *ret : &proc_root;
	const char *p = name;
	while (*p && *p != '/')
		p++;
	if (!*p) {
		*residual = name;
		*residual_len = (size_t)(p - name);
		*ret = de;
		return 0;
	}
	const char *cp = name;
	spin_guard_inline guard(&proc_subdir_lock);
	for (;; p++) {
		if (*p == '/') {
			struct proc_dir_entry *child = proc_child_find(de, cp, (unsigned int)(p - cp));
			if (!child)
				return -ENOENT;
			de = child;
			cp = p + 1;
		} else if (!*p) {
			*residual = cp;
			*residual_len = (size_t)(p - cp);
			*ret = de;
			return 0;
		}
	}
}

int proc_path_resolve(const char *name, struct proc_dir_entry **ret, const char **residual)
{
	size_t len;
	return path_walk(name, ret, residual, &len);
}

// An entry named by the len bytes at fn, its own copy of them after it.
// Every field is written once here, the record not cleared first: an
// entry is made for each /proc file, hundreds at boot.
static struct proc_dir_entry *proc_entry_make(const char *fn, size_t len, u16 name_hash, umode_t mode,
					      unsigned int nlink)
{
	auto *ent = (struct proc_dir_entry *)kmalloc(sizeof(struct proc_dir_entry) + len + 1, GFP_KERNEL);
	if (!ent)
		return nullptr;
	char *copy = (char *)(ent + 1);
	memcpy(copy, fn, len);
	copy[len] = 0;
	// Designated fields; every other one is zero.
	*ent = {.name_len = (u16)len,
		.name_hash = name_hash,
		.name = copy,
		.mode = mode,
		.nlink = (u16)nlink,
		.refcount = ATOMIC_INIT(1),
		.pde_unload_lock = __SPIN_LOCK_UNLOCKED(ent->pde_unload_lock),
		.pde_open_list = LIST_HEAD_INIT(ent->pde_open_list)};
	return ent;
}

// In line in the calls that make most entries: a file or a directory is
// made by one frame, not four.
static __always_inline struct proc_dir_entry *entry_alloc(struct proc_dir_entry **parent, const char *name,
							  umode_t mode, unsigned int nlink)
{
	if (!name || !*name)
		return nullptr;
	// A name of one component, the usual one, is measured and hashed in
	// one pass, and looks nothing up.
	u32 h = 0;
	const char *p = name;
	for (; *p && *p != '/'; p++)
		h = proc_name_hash_step(h, *p);
	if (!*p) {
		if (!*parent)
			*parent = &proc_root;
		return proc_entry_make(name, (size_t)(p - name), (u16)h, mode, nlink);
	}
	const char *fn;
	size_t len;
	if (path_walk(name, parent, &fn, &len))
		return nullptr;
	// "dir/" names no entry: an empty last component is refused (the last
	// component holds no '/').
	if (!len)
		return nullptr;
	return proc_entry_make(fn, len, proc_name_hash(fn, (unsigned int)len), mode, nlink);
}

struct proc_dir_entry *proc_entry_alloc(struct proc_dir_entry **parent, const char *name, umode_t mode,
					unsigned int nlink)
{
	return entry_alloc(parent, name, mode, nlink);
}

// The lowest free number, under proc_subdir_lock: -EAGAIN when the
// allocator asks for memory (refilled by the caller outside the lock, and
// only then: filling it ahead of every number would allocate a layer that
// the allocation then gives back, each time), -ENOSPC when none is left.
static int proc_inum_take(u32 *inum) REQUIRES(proc_subdir_lock)
{
	int i;
	int err = ida_get_new(&proc_inum_ida, &i);
	if (err)
		return err == -EAGAIN ? -EAGAIN : -ENOSPC;
	if (i > PROC_DYNAMIC_MAX) {
		ida_remove(&proc_inum_ida, i);
		return -ENOSPC;
	}
	*inum = PROC_DYNAMIC_FIRST + (u32)i;
	return 0;
}

static void proc_inum_put(u32 inum)
{
	spin_guard guard(&proc_subdir_lock);
	ida_remove(&proc_inum_ida, (int)(inum - PROC_DYNAMIC_FIRST));
}

// The operations of dp's type it was not given; a directory counts in
// its parent's links.
static void entry_ops_default(struct proc_dir_entry *dir, struct proc_dir_entry *dp)
{
	if (S_ISDIR(dp->mode)) {
		if (!dp->inode_ops) {
			dp->file_ops = &proc_dir_operations;
			dp->inode_ops = &proc_dir_inode_operations;
		}
		dir->nlink++;
	} else if (S_ISLNK(dp->mode)) {
		if (!dp->inode_ops)
			dp->inode_ops = &proc_link_inode_operations;
	} else if (S_ISREG(dp->mode)) {
		if (!dp->file_ops)
			dp->file_ops = &proc_legacy_file_operations;
		if (!dp->inode_ops)
			dp->inode_ops = &proc_file_inode_operations;
	}
}

// dp, numbered, first in dir's listing and on its name chain.
static __always_inline void entry_link(struct proc_dir_entry *dir, struct proc_dir_entry *dp,
				       struct proc_dir_entry **chain) REQUIRES(proc_subdir_lock)
{
	entry_ops_default(dir, dp);
	dp->next = dir->first_child;
	dp->parent = dir;
	dir->first_child = dp;
	dp->name_next = *chain;
	*chain = dp;
}

// Unique: a child of the same name already there refuses dp (-EEXIST,
// no number taken) instead of being warned about and shadowed. The rare
// cases, a duplicate that is not refused and an allocator that asks for
// memory, start again on this path: the usual one below keeps few values
// live across the number allocation.
static noinline int entry_register_slow(struct proc_dir_entry *dir, struct proc_dir_entry *dp, bool unique)
{
	if (!READ_ONCE(proc_name_chains) && proc_name_chains_make())
		return -ENOMEM;
	for (;;) {
		spin_lock_inline(&proc_subdir_lock);
		struct proc_dir_entry **chain = proc_name_chain_of(dir, dp->name_hash);
		if (proc_chain_find(*chain, dir, dp->name, dp->name_len)) {
			if (unique) {
				spin_unlock_inline(&proc_subdir_lock);
				return -EEXIST;
			}
			printk(KERN_WARNING "proc_dir_entry '%s/%s' already registered\n", dir->name, dp->name);
			WARN_ON(true);
		}
		int err = proc_inum_take(&dp->ino);
		if (err) {
			spin_unlock_inline(&proc_subdir_lock);
			if (err == -EAGAIN && ida_pre_get(&proc_inum_ida, GFP_KERNEL))
				continue;
			return -EAGAIN;
		}
		entry_link(dir, dp, chain);
		spin_unlock_inline(&proc_subdir_lock);
		return 0;
	}
}

static __always_inline int entry_register(struct proc_dir_entry *dir, struct proc_dir_entry *dp, bool unique)
{
	if (!READ_ONCE(proc_name_chains)) [[unlikely]]
		return entry_register_slow(dir, dp, unique);
	spin_lock_inline(&proc_subdir_lock);
	struct proc_dir_entry **chain = proc_name_chain_of(dir, dp->name_hash);
	if (proc_chain_find(*chain, dir, dp->name, dp->name_len) || proc_inum_take(&dp->ino)) [[unlikely]] {
		spin_unlock_inline(&proc_subdir_lock);
		return entry_register_slow(dir, dp, unique);
	}
	entry_link(dir, dp, chain);
	spin_unlock_inline(&proc_subdir_lock);
	return 0;
}

int proc_entry_register(struct proc_dir_entry *dir, struct proc_dir_entry *dp)
{
	dp->name_hash = proc_name_hash(dp->name, dp->name_len);
	return entry_register(dir, dp, false);
}

// Type and permission defaults of the creating calls; the link count.
static umode_t create_mode(umode_t mode, unsigned int *nlink)
{
	if (S_ISDIR(mode)) {
		if ((mode & MODE_PERM) == 0)
			mode |= 0555;
		*nlink = 2;
	} else {
		if ((mode & S_IFMT) == 0)
			mode |= S_IFREG;
		if ((mode & MODE_PERM) == 0)
			mode |= 0444;
		*nlink = 1;
	}
	return mode;
}

// ent is proc_entry_alloc's: its name's hash is set.
static __always_inline struct proc_dir_entry *register_or_free(struct proc_dir_entry *parent,
								struct proc_dir_entry *ent)
{
	if (entry_register(parent, ent, false)) {
		if (S_ISLNK(ent->mode))
			kfree(ent->data);
		kfree(ent);
		return nullptr;
	}
	return ent;
}

struct proc_dir_entry *proc_create_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					const struct file_operations *proc_fops, void *data)
{
	unsigned int nlink;
	mode = create_mode(mode, &nlink);
	struct proc_dir_entry *pde = entry_alloc(&parent, name, mode, nlink);
	if (!pde)
		return nullptr;
	pde->file_ops = proc_fops;
	pde->data = data;
	return register_or_free(parent, pde);
}
EXPORT_SYMBOL(proc_create_data);

struct proc_dir_entry *create_proc_entry(const char *name, umode_t mode, struct proc_dir_entry *parent)
{
	unsigned int nlink;
	mode = create_mode(mode, &nlink);
	struct proc_dir_entry *ent = proc_entry_alloc(&parent, name, mode, nlink);
	if (!ent)
		return nullptr;
	return register_or_free(parent, ent);
}
EXPORT_SYMBOL(create_proc_entry);

struct proc_dir_entry *proc_child_create_unique(struct proc_dir_entry *dir, const char *name, umode_t mode,
					       const struct file_operations *proc_fops, void *data, bool *taken)
{
	*taken = false;
	unsigned int nlink;
	mode = create_mode(mode, &nlink);
	struct proc_dir_entry *ent = proc_entry_alloc(&dir, name, mode, nlink);
	if (!ent)
		return nullptr;
	if (proc_fops)
		ent->file_ops = proc_fops;
	ent->data = data;
	int err = entry_register(dir, ent, true);
	if (err) {
		*taken = err == -EEXIST;
		kfree(ent);
		return nullptr;
	}
	return ent;
}

unsigned int proc_children_create_unique(struct proc_dir_entry *dir, const struct file_operations *fops,
					 const struct proc_entry_item *items, unsigned int n, bool *taken,
					 struct proc_dir_entry **out)
{
	*taken = false;
	if (n > PROC_BATCH_MAX)
		n = PROC_BATCH_MAX;
	if (!READ_ONCE(proc_name_chains) && proc_name_chains_make())
		return 0;
	struct proc_dir_entry *ents[PROC_BATCH_MAX];
	unsigned int made = 0;
	for (; made < n && items[made].len; made++) {
		unsigned int nlink;
		umode_t mode = create_mode(items[made].mode, &nlink);
		ents[made] = proc_entry_make(items[made].name, items[made].len,
					     proc_name_hash(items[made].name, items[made].len), mode, nlink);
		if (!ents[made])
			break;
		if (fops)
			ents[made]->file_ops = fops;
		ents[made]->data = items[made].data;
		ents[made]->size = items[made].size;
	}
	// The numbers, each the lowest free one in turn as entry_register
	// would give them one by one, and the links: one hold unless the
	// allocator asks for memory.
	int ids[PROC_BATCH_MAX];
	unsigned int have = 0, linked = 0;
	spin_lock_inline(&proc_subdir_lock);
	while (have < made) {
		unsigned int got;
		int err = ida_get_new_above_n(&proc_inum_ida, 0, ids + have, made - have, &got);
		have += got;
		if (err != -EAGAIN)
			break;
		spin_unlock_inline(&proc_subdir_lock);
		bool filled = ida_pre_get(&proc_inum_ida, GFP_KERNEL);
		spin_lock_inline(&proc_subdir_lock);
		if (!filled)
			break;
	}
	unsigned int numbered = 0;
	for (; numbered < have && ids[numbered] <= PROC_DYNAMIC_MAX; numbered++)
		ents[numbered]->ino = PROC_DYNAMIC_FIRST + (u32)ids[numbered];
	for (; linked < numbered; linked++) {
		struct proc_dir_entry *dp = ents[linked];
		struct proc_dir_entry **chain = proc_name_chain_of(dir, dp->name_hash);
		if (proc_chain_find(*chain, dir, dp->name, dp->name_len)) {
			*taken = true;
			break;
		}
		entry_link(dir, dp, chain);
		if (out)
			out[linked] = dp;
	}
	// What was not linked goes back, its numbers the lowest free again.
	for (unsigned int i = have; i-- > linked;)
		ida_remove(&proc_inum_ida, ids[i]);
	spin_unlock_inline(&proc_subdir_lock);
	for (unsigned int i = made; i-- > linked;)
		kfree(ents[i]);
	return linked;
}

struct proc_dir_entry *proc_mkdir_with_mode(const char *name, umode_t mode, struct proc_dir_entry *parent)
{
	struct proc_dir_entry *ent = entry_alloc(&parent, name, S_IFDIR | mode, 2);
	if (!ent)
		return nullptr;
	return register_or_free(parent, ent);
}
EXPORT_SYMBOL(proc_mkdir_with_mode);

struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent)
{
	return proc_mkdir_with_mode(name, 0555, parent);
}
EXPORT_SYMBOL(proc_mkdir);

struct proc_dir_entry *proc_net_mkdir(struct net_namespace *net, const char *name, struct proc_dir_entry *parent)
{
	struct proc_dir_entry *ent = proc_entry_alloc(&parent, name, S_IFDIR | 0555, 2);
	if (!ent)
		return nullptr;
	ent->data = net;
	return register_or_free(parent, ent);
}
EXPORT_SYMBOL(proc_net_mkdir);

struct proc_dir_entry *proc_symlink(const char *name, struct proc_dir_entry *parent, const char *dest)
{
	struct proc_dir_entry *ent = proc_entry_alloc(&parent, name, S_IFLNK | 0777, 1);
	if (!ent)
		return nullptr;
	size_t len = strlen(dest);
	char *copy = (char *)kmalloc(len + 1, GFP_KERNEL);
	if (!copy) {
		kfree(ent);
		return nullptr;
	}
	memcpy(copy, dest, len + 1);
	ent->data = copy;
	ent->size = (loff_t)len;
	return register_or_free(parent, ent);
}
EXPORT_SYMBOL(proc_symlink);

// ---- references ----

struct proc_dir_entry *proc_entry_get(struct proc_dir_entry *de)
{
	atomic_inc(&de->refcount);
	return de;
}

void proc_entry_free(struct proc_dir_entry *de)
{
	// The root is static.
	if (de->ino < PROC_DYNAMIC_FIRST)
		return;
	proc_inum_put(de->ino);
	if (S_ISLNK(de->mode))
		kfree(de->data);
	kfree(de);
}

void de_put(struct proc_dir_entry *de)
{
	if (!atomic_read(&de->refcount)) {
		printk("de_put: entry %s already free!\n", de->name);
		return;
	}
	if (atomic_dec_and_test(&de->refcount))
		proc_entry_free(de);
}

// ---- removal ----

// Called with de->pde_unload_lock held; returns with it held. Waits until
// no operation runs on the entry, then releases the files still open.
static void pde_drain(struct proc_dir_entry *de) REQUIRES(de->pde_unload_lock)
{
	while (de->pde_active_users > 0) {
		// The last user to leave completes it, under the lock.
		struct completion c;
		init_completion(&c);
		de->pde_unload_waiter = &c;
		spin_unlock(&de->pde_unload_lock);
		wait_for_completion(&c);
		spin_lock(&de->pde_unload_lock);
		de->pde_unload_waiter = nullptr;
	}
	while (!list_empty(&de->pde_open_list)) {
		auto *pdeo = list_first_entry(&de->pde_open_list, struct proc_open_record, lh);
		list_del(&pdeo->lh);
		spin_unlock(&de->pde_unload_lock);
		pdeo->release(pdeo->inode, pdeo->file);
		kfree(pdeo);
		spin_lock(&de->pde_unload_lock);
	}
}

void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	const char *fn = name;
	if (proc_path_resolve(name, &parent, &fn))
		return;
	unsigned int len = (unsigned int)strlen(fn);

	spin_lock(&proc_subdir_lock);
	struct proc_dir_entry *de = proc_child_find(parent, fn, len);
	if (de) {
		struct proc_dir_entry **p = &parent->first_child;
		while (*p != de)
			p = &(*p)->next;
		*p = de->next;
		de->next = nullptr;
		proc_name_unlink(de);
	}
	spin_unlock(&proc_subdir_lock);
	if (!de)
		return;

	spin_lock(&de->pde_unload_lock);
	// From now on opens fail and the guarded operations refuse.
	de->file_ops = nullptr;
	pde_drain(de);
	spin_unlock(&de->pde_unload_lock);

	if (S_ISDIR(de->mode))
		parent->nlink--;
	de->nlink = 0;
	if (de->first_child) {
		printk(KERN_WARNING "%s: removing non-empty directory '%s/%s', leaking at least '%s'\n",
		       "remove_proc_entry", de->parent->name, de->name, de->first_child->name);
		WARN_ON(true);
	}
	de_put(de);
}
EXPORT_SYMBOL(remove_proc_entry);

// ---- directories ----

int proc_entry_readdir(struct proc_dir_entry *de, struct file *filp, void *dirent, dir_fill_t filldir)
{
	struct dentry *dentry = filp->f_path.dentry;
	u32 ino = dentry->d_inode->i_ino;
	loff_t i = filp->f_pos;
	if (i == 0) {
		if (filldir(dirent, ".", 1, i, ino, S_IFDIR >> 12))
			return 0;
		filp->f_pos = ++i;
	}
	if (i == 1) {
		if (filldir(dirent, "..", 2, i, dentry->d_parent->d_inode->i_ino, S_IFDIR >> 12))
			return 0;
		filp->f_pos = ++i;
	}
	i -= 2;
	// Each entry is held while it is filled in and while the next one is
	// taken; the hold is dropped outside the lock, since an entry removed
	// meanwhile is freed there and giving its number back takes the lock.
	spin_lock(&proc_subdir_lock);
	de = de->first_child;
	for (; de && i > 0; i--)
		de = de->next;
	if (de)
		proc_entry_get(de);
	spin_unlock(&proc_subdir_lock);
	while (de) {
		if (filldir(dirent, de->name, de->name_len, filp->f_pos, de->ino, de->mode >> 12)) {
			de_put(de);
			return 0;
		}
		spin_lock(&proc_subdir_lock);
		filp->f_pos++;
		struct proc_dir_entry *next = de->next;
		if (next)
			proc_entry_get(next);
		spin_unlock(&proc_subdir_lock);
		de_put(de);
		de = next;
	}
	return 1;
}

int proc_dir_readdir(struct file *filp, void *dirent, dir_fill_t filldir)
{
	struct inode *inode = filp->f_path.dentry->d_inode;
	return proc_entry_readdir(PROC_I(inode)->entry, filp, dirent, filldir);
}

struct dentry *proc_entry_lookup(struct proc_dir_entry *de, struct inode *dir, struct dentry *dentry)
{
	spin_lock(&proc_subdir_lock);
	if ((de = proc_child_find(de, (const char *)dentry->d_name.name, dentry->d_name.len))) {
		proc_entry_get(de);
		spin_unlock(&proc_subdir_lock);
		struct inode *inode = proc_entry_inode_get(dir->i_sb, de->ino, de);
		if (!inode) {
			de_put(de);
			return (struct dentry *)ERR_PTR(-EINVAL);
		}
		dentry->d_op = &proc_dentry_operations;
		d_instantiate(dentry, inode);
		d_rehash(dentry);
		return nullptr;
	}
	spin_unlock(&proc_subdir_lock);
	return (struct dentry *)ERR_PTR(-ENOENT);
}

struct dentry *proc_dir_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *)
{
	return proc_entry_lookup(PROC_I(dir)->entry, dir, dentry);
}

// ---- attributes and links ----

int proc_entry_getattr(struct vfsmount *, struct dentry *dentry, struct file_stat *stat)
{
	struct inode *inode = dentry->d_inode;
	struct proc_dir_entry *de = PROC_I(inode)->entry;
	if (de && de->nlink)
		inode->i_nlink = de->nlink;
	generic_fillattr(inode, stat);
	return 0;
}

int proc_entry_setattr(struct dentry *dentry, struct attr_change *attr)
{
	struct inode *inode = dentry->d_inode;
	struct proc_dir_entry *de = PROC_I(inode)->entry;
	int error = inode_change_ok(inode, attr);
	if (error)
		return error;
	error = inode_setattr(inode, attr);
	if (error)
		return error;
	// Kept in the entry, so that they outlive the inode.
	de->uid = inode->i_uid;
	de->gid = inode->i_gid;
	de->mode = inode->i_mode;
	return 0;
}

void *proc_link_follow(struct dentry *dentry, struct lookup_data *ld)
{
	struct proc_dir_entry *de = PROC_I(dentry->d_inode)->entry;
	ld->link_texts[ld->link_depth] = (char *)de->data;
	return nullptr;
}

// A dentry of a registry entry leaves the cache with its last user.
int proc_dentry_always_delete(struct dentry *) { return 1; }

constinit const struct dentry_ops proc_dentry_operations = {
	.d_delete = proc_dentry_always_delete,
};

}

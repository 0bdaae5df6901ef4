// include/orvane/sysctl.h: the kernel's named run-time settings. Entries
// live in a tree of tables that registrations hang together; /proc/sys and
// the binary call walk it through header uses, and each entry's handler or
// strategy moves its value across the user boundary.
#pragma once
#include <orvane/types.h>
#include <orvane/io_buf.h>
#include <orvane/compiler.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/syscalls.h>
#include <orvane/abi/sysctl.h>

extern "C" {
struct sysctl_table;
struct completion;
struct nsproxy;

// Text side (/proc/sys): *lenp is the room or the bytes offered on entry,
// the bytes produced or consumed on return; *ppos advances.
typedef int sysctl_handler_t(struct sysctl_table *entry, int write, io_buf buffer, size_t *lenp,
			     loff_t *ppos);
// Binary side: negative error, 0 for the default copy, positive when done.
typedef int sysctl_strategy_t(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp,
			      void __user *newval, u32 newlen);

// A table is an array of entries ending with number and name both zero.
struct sysctl_table {
	s32 number;         // binary number; 0: reachable by name only
	const char *name;   // path component under /proc/sys
	void *data;
	s32 maxlen;         // bytes of the value (a string's buffer, terminator included)
	u32 mode;           // rwx bits for owner, group and others
	struct sysctl_table *child; // a directory's entries
	struct sysctl_table *parent; // the directory entry holding this table; set at registration
	sysctl_handler_t *handler;
	sysctl_strategy_t *strategy;
	void *extra1;       // per-element minimum / maximum arrays for the limit handlers
	void *extra2;
};

// One directory of a registration path; ends with name NULL and number 0.
struct sysctl_path_entry {
	const char *name;
	s32 number;
};

#define SYSCTL_SET_BUCKET_BITS 4
#define SYSCTL_SET_BUCKETS (1 << SYSCTL_SET_BUCKET_BITS)

struct sysctl_set {
	struct list_head list; // of sysctl_table_header
	struct sysctl_set *parent; // NULL for the global default set
	int (*visible)(struct sysctl_set *set);
	// The headers a later registration may hang below, for the attach
	// search: by a hash of the path of the first directory they add to
	// the tree, and those that add several at once.
	struct hlist_head by_path[SYSCTL_SET_BUCKETS];
	struct hlist_head mixed;
};

struct sysctl_root {
	struct list_head root_list;
	struct sysctl_set default_set;
	struct sysctl_set *(*lookup)(struct sysctl_root *root, struct nsproxy *namespaces);
	int (*permissions)(struct sysctl_root *root, struct nsproxy *namespaces, struct sysctl_table *entry);
};

struct sysctl_table_header {
	struct sysctl_table *table;
	struct list_head list;
	int use_count;
	int refcount;
	// NULL while registered; the waiter's completion, or a marker, once
	// unregistration has begun.
	struct completion *unregistering;
	struct sysctl_table *caller_table;
	struct sysctl_root *root;
	struct sysctl_set *set;
	struct sysctl_table *attached_by;
	struct sysctl_table *attached_to;
	struct sysctl_table_header *parent;
	struct hlist_node index_node; // in set->by_path[] or set->mixed; unhashed when it adds no directory
	u32 path_key;                 // of the path through the first directory it adds
	u32 seq;                      // registration order within the whole tree
	bool flat;                    // the caller's table holds no directory
	// For a header on set->mixed: the level of the table it hangs there,
	// and a bit for the key of the path through each directory of that
	// table (a later path that names none of them is not searched there).
	u32 attach_level;
	u32 dir_filter;
};

extern struct sysctl_root sysctl_global_root;
extern struct sysctl_table sysctl_top_table[];
extern struct sysctl_table_header sysctl_top_header;
extern spinlock_t sysctl_tree_lock;

// NULL when memory is exhausted.
struct sysctl_table_header *register_sysctl_paths(const struct sysctl_path_entry *path, struct sysctl_table *table);
struct sysctl_table_header *register_sysctl_table(struct sysctl_table *table);
struct sysctl_table_header *sysctl_register_in_root(struct sysctl_root *root, struct nsproxy *namespaces,
						    const struct sysctl_path_entry *path,
						    struct sysctl_table *table);
// The same in a set of root's the caller already knows (what the root's
// lookup would give).
struct sysctl_table_header *sysctl_register_in_set(struct sysctl_root *root, struct sysctl_set *set,
						   const struct sysctl_path_entry *path, struct sysctl_table *table);
// NULL is ignored. Sleeps while the header is in use.
void unregister_sysctl_table(struct sysctl_table_header *header);
void sysctl_set_init(struct sysctl_set *set, struct sysctl_set *parent, int (*visible)(struct sysctl_set *));
void sysctl_root_add(struct sysctl_root *root);
void sysctl_boot_init(void);

// For /proc/sys: walking the headers with a use held on the current one.
struct sysctl_table_header *sysctl_header_iterate(struct sysctl_table_header *prev);
void sysctl_header_done(struct sysctl_table_header *header);
// The header with a use raised, or ERR_PTR(-ENOENT) once unregistering.
struct sysctl_table_header *sysctl_header_claim(struct sysctl_table_header *header);
void sysctl_header_hold(struct sysctl_table_header *header);
void sysctl_header_release(struct sysctl_table_header *header);
int sysctl_header_visible(struct sysctl_table_header *header);
// wanted: read 4, write 2, execute 1. 0 or -EACCES.
int sysctl_check_access(struct sysctl_root *root, struct sysctl_table *entry, int wanted);

int sysctl_data(struct sysctl_table *entry, void __user *oldval, u32 __user *oldlenp, void __user *newval,
		u32 newlen);

// Value handlers and strategies.
sysctl_handler_t proc_dostring;
sysctl_handler_t proc_dointvec;
sysctl_handler_t proc_dointvec_minmax;
sysctl_handler_t proc_dointvec_jiffies;
sysctl_handler_t proc_dointvec_userhz_jiffies;
sysctl_handler_t proc_dointvec_ms_jiffies;
sysctl_handler_t proc_doulongvec_minmax;
sysctl_handler_t proc_doulongvec_ms_jiffies_minmax;
sysctl_strategy_t sysctl_intvec;
sysctl_strategy_t sysctl_jiffies;
sysctl_strategy_t sysctl_ms_jiffies;
sysctl_strategy_t sysctl_string;
}

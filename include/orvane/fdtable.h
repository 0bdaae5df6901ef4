// include/orvane/fdtable.h: a task's descriptor set and its table of open
// files. Lookups read the table without a lock; every change is made under
// the set's file_lock (or by the one task of a set nobody else holds), and
// a replaced table is freed after a grace period.
#pragma once
#include <orvane/types.h>
#include <orvane/atomic.h>
#include <orvane/spinlock.h>
#include <orvane/rcupdate.h>
#include <orvane/workqueue.h>

// Slots of the table embedded in every set.
#define NR_OPEN_DEFAULT 32
// Default and largest values of nr_open.
#define NR_OPEN_INITIAL 1048576
#define NR_OPEN_LIMIT 1073741792

extern "C" {
struct file;
struct task_struct;
struct kmem_cache;

struct fd_table {
	u32 size;                 // slots; a multiple of 32
	struct file **slots;      // null: empty
	u32 *cloexec_bits;        // bit n of word n / 32: close n at exec
	u32 *open_bits;           // set: n reserved or installed
	struct rcu_callback free_rcu;
	struct fd_table *next_deferred;
};

struct files_struct {
	atomic_t users;
	struct fd_table *table;   // replaced under file_lock, read under RCU
	struct fd_table embedded_table;
	spinlock_t file_lock;
	u32 free_hint;            // no number below it is free
	u32 embedded_cloexec;
	u32 embedded_open;
	struct file *embedded_slots[NR_OPEN_DEFAULT];
};

// The file at fd (null: none) of a set only the calling task uses, read
// without RCU or a reference: nobody else can replace the table or empty
// the slot while the call runs.
static inline struct file *fd_table_unshared_slot(const struct files_struct *files, u32 fd)
{
	const struct fd_table *t = files->table;
	return fd < t->size ? t->slots[fd] : nullptr;
}

// Large replaced tables wait here for the work queue: their arrays may be
// virtually mapped, which the grace-period callback cannot free.
struct fd_table_defer {
	spinlock_t lock;
	struct work work;
	struct fd_table *head;
};

extern struct fd_table_defer fd_table_defer_list;
extern int nr_open;
extern int nr_open_min;
extern int nr_open_max;
extern struct kmem_cache *files_cachep;
extern struct files_struct init_files;

// The lowest free number at or above start, reserved; O_CLOEXEC in flags
// sets its close-on-exec bit. -EMFILE or -ENOMEM.
int alloc_fd(u32 start, u32 flags);
int get_unused_fd(void);
// Gives back a reserved number that never received a file.
void put_unused_fd(u32 fd);
// Publishes file in the reserved slot fd; the slot takes the caller's reference.
void fd_install(u32 fd, struct file *file);
// Takes the file out of slot fd and frees the number: the slot's
// reference passes to the caller. Null when fd is not open.
struct file *fd_detach(u32 fd);
// With file_lock held: 0 when nr already fits, 1 when the table was
// replaced (the lock was dropped meanwhile), -EMFILE or -ENOMEM.
int fd_table_expand(struct files_struct *files, int nr) REQUIRES(files->file_lock);
// A table of at least nr + 1 empty slots (fewer when nr_open caps it).
struct fd_table *fd_table_alloc(u32 nr);
// The copy of old for a new process; null with *errorp -ENOMEM or -EMFILE.
struct files_struct *files_table_copy(struct files_struct *old, int *errorp);
void fdtable_rcu_release(struct rcu_callback *rcu);
void fd_table_free_deferred(struct work *work);
void fd_table_defer_init(void);

// A reference on task's set (null when it has none).
struct files_struct *get_files_struct(struct task_struct *task);
// Drops a user; the last one closes every open file in ascending order.
void put_files_struct(struct files_struct *files);
}

static inline bool fd_bit_test(const u32 *bits, u32 n) { return bits[n / 32] & (1u << (n % 32)); }
static inline void fd_bit_set(u32 *bits, u32 n) { bits[n / 32] |= 1u << (n % 32); }
static inline void fd_bit_clear(u32 *bits, u32 n) { bits[n / 32] &= ~(1u << (n % 32)); }

// Descriptor tables: reserving the lowest free number, publishing files in
// reserved slots, growing the table within the limits, copying it for a new
// process, and freeing replaced tables once lock-free readers are done.
#include <orvane/fdtable.h>
#include <orvane/file.h>
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/slab.h>
#include <orvane/vmalloc.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/bug.h>
#include <orvane/bottom_half.h>
#include <orvane/export.h>

extern "C" {

int nr_open = NR_OPEN_INITIAL;
int nr_open_min = NR_OPEN_DEFAULT;
// Until the boot stores the real bound, writes cannot raise the default.
int nr_open_max = NR_OPEN_INITIAL;

struct kmem_cache *files_cachep;

struct fd_table_defer fd_table_defer_list;

constinit struct files_struct init_files = {
	.users = ATOMIC_INIT(1),
	.table = &init_files.embedded_table,
	.embedded_table = {NR_OPEN_DEFAULT, &init_files.embedded_slots[0], &init_files.embedded_cloexec,
			   &init_files.embedded_open, {}, nullptr},
	.file_lock = __SPIN_LOCK_UNLOCKED(init_files.file_lock),
	.free_hint = 0,
	.embedded_cloexec = 0,
	.embedded_open = 0,
	.embedded_slots = {},
};

// Arrays above one page come from virtually contiguous memory.
static constexpr u32 SLOTS_KMALLOC_MAX = 1024;
static constexpr u32 BITS_KMALLOC_MAX = 16384;

static void *fd_array_alloc(size_t bytes, bool by_size)
{
	return by_size ? kmalloc(bytes, GFP_KERNEL) : vmalloc(bytes);
}

static void fd_table_free(struct fd_table *t)
{
	if (t->size > SLOTS_KMALLOC_MAX)
		vfree(t->slots);
	else
		kfree(t->slots);
	if (t->size > BITS_KMALLOC_MAX)
		vfree(t->open_bits);
	else
		kfree(t->open_bits);
	kfree(t);
}

struct fd_table *fd_table_alloc(u32 nr)
{
	// 256 times the smallest power of two above nr / 256.
	u64 slots = 256;
	while (slots / 256 <= nr / 256)
		slots <<= 1;
	if ((u32)nr_open < slots)
		slots = (((u32)nr_open - 1) | 31) + 1;

	auto *t = (struct fd_table *)kmalloc(sizeof(struct fd_table), GFP_KERNEL);
	if (!t)
		return nullptr;
	t->size = (u32)slots;
	t->next_deferred = nullptr;
	t->slots = (struct file **)fd_array_alloc(slots * sizeof(struct file *), slots <= SLOTS_KMALLOC_MAX);
	size_t bit_bytes = slots / 4 > 32 ? slots / 4 : 32;
	t->open_bits = (u32 *)fd_array_alloc(bit_bytes, slots <= BITS_KMALLOC_MAX);
	if (!t->slots || !t->open_bits) {
		fd_table_free(t);
		return nullptr;
	}
	t->cloexec_bits = t->open_bits + slots / 32;
	memset(t->slots, 0, slots * sizeof(struct file *));
	memset(t->open_bits, 0, bit_bytes);
	return t;
}

// Copies every slot and bit of the old table; the rest of the new one is empty.
static void fd_table_copy_into(struct fd_table *nt, const struct fd_table *ot)
{
	BUG_ON(nt->size < ot->size);
	memcpy(nt->slots, ot->slots, ot->size * sizeof(struct file *));
	memset(nt->slots + ot->size, 0, (nt->size - ot->size) * sizeof(struct file *));
	memcpy(nt->open_bits, ot->open_bits, ot->size / 8);
	memset((char *)nt->open_bits + ot->size / 8, 0, (nt->size - ot->size) / 8);
	memcpy(nt->cloexec_bits, ot->cloexec_bits, ot->size / 8);
	memset((char *)nt->cloexec_bits + ot->size / 8, 0, (nt->size - ot->size) / 8);
}

int fd_table_expand(struct files_struct *files, int nr)
{
	// The limit is checked for every reservation, grown or not. Numbers are
	// compared unsigned throughout: a number past 2^31 is never a valid one.
	u32 n = (u32)nr;
	if (n >= current->group_signals->rlimits[RLIMIT_NOFILE].rlim_cur)
		return -EMFILE;
	if (n < files->table->size)
		return 0;
	if (n >= (u32)nr_open)
		return -EMFILE;

	spin_unlock(&files->file_lock);
	struct fd_table *nt = fd_table_alloc(n);
	spin_lock(&files->file_lock);
	if (!nt)
		return -ENOMEM;
	if (nt->size <= n) { // nr_open was lowered meanwhile
		fd_table_free(nt);
		return -EMFILE;
	}
	struct fd_table *cur = files->table;
	if (n >= cur->size) {
		fd_table_copy_into(nt, cur);
		rcu_assign_pointer(files->table, nt);
		if (cur->size > NR_OPEN_DEFAULT)
			call_rcu(&cur->free_rcu, fdtable_rcu_release);
	} else {
		fd_table_free(nt); // another task grew it while the lock was free
	}
	return 1;
}

static u32 fd_next_zero(const u32 *bits, u32 size, u32 from)
{
	while (from < size) {
		u32 free = ~bits[from / 32] >> (from % 32);
		if (free) {
			u32 n = from + (u32)__builtin_ctz(free);
			return n < size ? n : size;
		}
		from = (from | 31) + 1;
	}
	return size;
}

static noinline void fd_slot_stale(struct fd_table *t, u32 fd)
{
	printk(KERN_WARNING "alloc_fd: slot %d not NULL!\n", (int)fd);
	t->slots[fd] = nullptr;
}

// Marks fd taken in t, which has room for it.
static void fd_reserve(struct files_struct *files, struct fd_table *t, u32 fd, u32 start, u32 flags)
{
	if (start <= files->free_hint)
		files->free_hint = fd + 1;
	fd_bit_set(t->open_bits, fd);
	if (flags & O_CLOEXEC)
		fd_bit_set(t->cloexec_bits, fd);
	else
		fd_bit_clear(t->cloexec_bits, fd);
	if (t->slots[fd])
		fd_slot_stale(t, fd);
}

// A table no other task shares (a task that looks at it from outside
// holds a count, and only reads) is changed by its own task alone, so its
// lock is only needed against those readers, which never look at the bits.
static bool files_unshared(struct files_struct *files) { return atomic_read(&files->users) == 1; }

static noinline int alloc_fd_locked(struct files_struct *files, u32 start, u32 flags)
{
	u32 fd;
	spin_lock(&files->file_lock);
	for (;;) {
		fd = start > files->free_hint ? start : files->free_hint;
		if (fd < files->table->size)
			fd = fd_next_zero(files->table->open_bits, files->table->size, fd);
		int r = fd_table_expand(files, (int)fd);
		if (r < 0) {
			spin_unlock(&files->file_lock);
			return r;
		}
		if (r == 0)
			break;
	}
	fd_reserve(files, files->table, fd, start, flags);
	spin_unlock(&files->file_lock);
	return (int)fd;
}

int alloc_fd(u32 start, u32 flags)
{
	struct files_struct *files = current->files;
	if (files_unshared(files)) {
		// A number the table and the limit already allow; the rest (growth,
		// EMFILE) is the locked path's.
		struct fd_table *t = files->table;
		u32 fd = start > files->free_hint ? start : files->free_hint;
		if (fd < t->size) {
			fd = fd_next_zero(t->open_bits, t->size, fd);
			if (fd < t->size && fd < current->group_signals->rlimits[RLIMIT_NOFILE].rlim_cur) {
				fd_reserve(files, t, fd, start, flags);
				return (int)fd;
			}
		}
	}
	return alloc_fd_locked(files, start, flags);
}

int get_unused_fd(void) { return alloc_fd(0, 0); }
EXPORT_SYMBOL(get_unused_fd);

void put_unused_fd(u32 fd)
{
	struct files_struct *files = current->files;
	spin_lock(&files->file_lock);
	fd_bit_clear(files->table->open_bits, fd);
	if (fd < files->free_hint)
		files->free_hint = fd;
	spin_unlock(&files->file_lock);
}
EXPORT_SYMBOL(put_unused_fd);

// Readers see the slot empty or the whole file.
static __always_inline void fd_slot_publish(struct fd_table *t, u32 fd, struct file *file)
{
	BUG_ON(fd >= t->size || t->slots[fd]);
	rcu_assign_pointer(t->slots[fd], file);
}

static noinline void fd_install_locked(struct files_struct *files, u32 fd, struct file *file)
{
	spin_lock(&files->file_lock);
	fd_slot_publish(files->table, fd, file);
	spin_unlock(&files->file_lock);
}

void fd_install(u32 fd, struct file *file)
{
	struct files_struct *files = current->files;
	// Only a table swap by a sharing task needs the lock.
	if (!files_unshared(files))
		return fd_install_locked(files, fd, file);
	fd_slot_publish(files->table, fd, file);
}
EXPORT_SYMBOL(fd_install);

// Empties slot fd of the current table: lockless readers see the slot
// empty or the file, which is freed after a grace period.
static struct file *fd_slot_take(struct files_struct *files, u32 fd)
{
	struct fd_table *t = files->table;
	if (fd >= t->size || !t->slots[fd])
		return nullptr;
	struct file *file = t->slots[fd];
	t->slots[fd] = nullptr;
	fd_bit_clear(t->cloexec_bits, fd);
	fd_bit_clear(t->open_bits, fd);
	if (fd < files->free_hint)
		files->free_hint = fd;
	return file;
}

static noinline struct file *fd_detach_locked(struct files_struct *files, u32 fd)
{
	spin_lock(&files->file_lock);
	struct file *file = fd_slot_take(files, fd);
	spin_unlock(&files->file_lock);
	return file;
}

struct file *fd_detach(u32 fd)
{
	struct files_struct *files = current->files;
	if (!files_unshared(files))
		return fd_detach_locked(files, fd);
	return fd_slot_take(files, fd);
}

// Numbers to copy: up to the last 32-bit word with an open bit, at least 32.
static u32 fd_copy_count(const struct fd_table *t)
{
	u32 words = t->size / 32;
	while (words > 1 && !t->open_bits[words - 1])
		words--;
	return words * 32;
}

static void files_init_embedded(struct files_struct *f)
{
	f->embedded_table.size = NR_OPEN_DEFAULT;
	f->embedded_table.slots = f->embedded_slots;
	f->embedded_table.cloexec_bits = &f->embedded_cloexec;
	f->embedded_table.open_bits = &f->embedded_open;
	f->embedded_table.next_deferred = nullptr;
}

struct files_struct *files_table_copy(struct files_struct *old, int *errorp)
{
	*errorp = -ENOMEM;
	auto *newf = (struct files_struct *)kmem_cache_alloc(files_cachep, GFP_KERNEL);
	if (!newf)
		return nullptr;
	atomic_set(&newf->users, 1);
	__raw_spin_lock_init(&newf->file_lock.rlock, "&(&newf->file_lock)->rlock", nullptr);
	newf->free_hint = 0;
	newf->embedded_cloexec = 0;
	newf->embedded_open = 0;
	files_init_embedded(newf);
	struct fd_table *nt = &newf->embedded_table;

	spin_lock(&old->file_lock);
	struct fd_table *ot = old->table;
	u32 n = fd_copy_count(ot);
	while (n > nt->size) {
		spin_unlock(&old->file_lock);
		if (nt != &newf->embedded_table)
			fd_table_free(nt);
		nt = fd_table_alloc(n - 1);
		if (!nt) {
			kmem_cache_free(files_cachep, newf);
			return nullptr;
		}
		if (nt->size < n) {
			fd_table_free(nt);
			*errorp = -EMFILE;
			kmem_cache_free(files_cachep, newf);
			return nullptr;
		}
		spin_lock(&old->file_lock);
		ot = old->table;
		n = fd_copy_count(ot);
	}

	memcpy(nt->open_bits, ot->open_bits, n / 8);
	memcpy(nt->cloexec_bits, ot->cloexec_bits, n / 8);
	// Only numbers with their open bit set have a file (a close clears the
	// slot with the bit, under the lock; put_files_struct goes by the bits
	// too), so the others are cleared in one pass and the open ones copied.
	memset(nt->slots, 0, nt->size * sizeof(struct file *));
	for (u32 word = 0; word < n / 32; word++) {
		for (u32 bits = ot->open_bits[word]; bits; bits &= bits - 1) {
			u32 i = word * 32 + (u32)__builtin_ctz(bits);
			struct file *f = ot->slots[i];
			if (f) {
				get_file(f);
				nt->slots[i] = f;
			} else {
				// Reserved by an open still running in a sharing task: free here.
				fd_bit_clear(nt->open_bits, i);
			}
		}
	}
	spin_unlock(&old->file_lock);

	if (nt->size > n) {
		memset(nt->open_bits + n / 32, 0, (nt->size - n) / 8);
		memset(nt->cloexec_bits + n / 32, 0, (nt->size - n) / 8);
	}
	rcu_assign_pointer(newf->table, nt);
	*errorp = 0;
	return newf;
}

void fdtable_rcu_release(struct rcu_callback *rcu)
{
	struct fd_table *t = container_of(rcu, struct fd_table, free_rcu);
	if (t->size <= NR_OPEN_DEFAULT) {
		kmem_cache_free(files_cachep, container_of(t, struct files_struct, embedded_table));
		return;
	}
	if (t->size <= SLOTS_KMALLOC_MAX) {
		fd_table_free(t);
		return;
	}
	spin_lock(&fd_table_defer_list.lock);
	t->next_deferred = fd_table_defer_list.head;
	fd_table_defer_list.head = t;
	spin_unlock(&fd_table_defer_list.lock);
	schedule_work(&fd_table_defer_list.work);
}

void fd_table_free_deferred(struct work *)
{
	spin_lock_bh(&fd_table_defer_list.lock);
	struct fd_table *t = fd_table_defer_list.head;
	fd_table_defer_list.head = nullptr;
	spin_unlock_bh(&fd_table_defer_list.lock);
	while (t) {
		struct fd_table *next = t->next_deferred;
		fd_table_free(t);
		t = next;
	}
}

void fd_table_defer_init(void)
{
	__raw_spin_lock_init(&fd_table_defer_list.lock.rlock, "&(&fddef->lock)->rlock", nullptr);
	INIT_WORK(&fd_table_defer_list.work, fd_table_free_deferred);
	fd_table_defer_list.head = nullptr;
	nr_open_max = NR_OPEN_LIMIT;
}

struct files_struct *get_files_struct(struct task_struct *task)
{
	spin_lock(&task->alloc_lock);
	struct files_struct *files = task->files;
	if (files)
		atomic_inc(&files->users);
	spin_unlock(&task->alloc_lock);
	return files;
}

// The last user: nobody else can change the table any more.
static noinline void files_struct_release(struct files_struct *files)
{
	struct fd_table *t = files->table;
	for (u32 word = 0; word < t->size / 32; word++) {
		for (u32 bits = t->open_bits[word]; bits; bits &= bits - 1) {
			u32 fd = word * 32 + (u32)__builtin_ctz(bits);
			struct file *f = __atomic_exchange_n(&t->slots[fd], nullptr, __ATOMIC_RELAXED);
			if (f)
				filp_close(f, files);
		}
		t->open_bits[word] = 0;
	}
	if (files == &init_files)
		return;
	if (t != &files->embedded_table)
		kmem_cache_free(files_cachep, files);
	call_rcu(&t->free_rcu, fdtable_rcu_release);
}

void put_files_struct(struct files_struct *files)
{
	if (atomic_dec_and_test(&files->users))
		files_struct_release(files);
}

}

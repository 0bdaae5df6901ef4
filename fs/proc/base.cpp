// The per-process directories of /proc: /proc/<pid>, its "task" directory
// of threads, "self", the entry tables and their inodes. Nothing here is in
// the entry registry: inodes are made from the task on each lookup, hold a
// reference on the pid (never on the task) and every operation takes the
// task from the pid anew.
#include "pid_internal.h"
#include <orvane/dcache.h>
#include <orvane/namei.h>
#include <orvane/attr.h>
#include <orvane/stat.h>
#include <orvane/libfs.h>
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mm_lifetime.h>
#include <orvane/memory.h>
#include <orvane/binfmts.h>
#include <orvane/cred.h>
#include <orvane/sched_signal.h>
#include <orvane/fs_struct.h>
#include <orvane/fdtable.h>
#include <orvane/file.h>
#include <orvane/mount.h>
#include <orvane/mnt_namespace.h>
#include <orvane/nsproxy.h>
#include <orvane/poll.h>
#include <orvane/ptrace.h>
#include <orvane/capability.h>
#include <orvane/kallsyms.h>
#include <orvane/kstrtox.h>
#include <orvane/vsprintf.h>
#include <orvane/string.h>
#include <orvane/ctype.h>
#include <orvane/resource.h>
#include <orvane/oom.h>
#include <orvane/timekeeping.h>
#include <orvane/uaccess.h>
#include <orvane/symlink.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/fcntl.h>
#include <orvane/abi/dirent.h>
#include <asm/processor.h>
#include <asm/syscall.h>

// Root listing positions: one per process at its number plus this.
#define TGID_OFFSET (FIRST_PROCESS_ENTRY + 1)

extern "C" {
// Declared ahead because the inode code takes their addresses, while the definitions must follow
// the functions they list.
extern const struct inode_operations proc_task_def_iops;
extern const struct inode_operations proc_tgid_base_iops;
extern const struct inode_operations proc_tid_base_iops;
extern const struct inode_operations proc_task_dir_iops;
extern const struct inode_operations proc_fd_dir_iops;
extern const struct inode_operations proc_fdinfo_dir_iops;
extern const struct inode_operations proc_task_link_iops;
extern const struct inode_operations proc_self_iops;
extern const struct dentry_ops proc_fd_dentry_ops;
extern const struct dentry_ops proc_base_dentry_ops;
}
namespace {
// With extern inside an unnamed namespace, a const object can be declared before its initializer
// and still stays private to this translation unit.
extern const struct file_operations proc_tgid_base_operations;
extern const struct file_operations proc_tid_base_operations;
extern const struct file_operations proc_task_dir_operations;
extern const struct file_operations proc_fd_dir_operations;
extern const struct file_operations proc_fdinfo_dir_operations;
extern const struct file_operations proc_fdinfo_file_operations;
extern const struct file_operations proc_info_file_operations;
extern const struct file_operations proc_single_file_operations;
extern const struct file_operations proc_environ_operations;
extern const struct file_operations proc_mem_operations;
extern const struct file_operations proc_sched_operations;
extern const struct file_operations proc_mounts_operations;
extern const struct file_operations proc_mountinfo_operations;
extern const struct file_operations proc_mountstats_operations;
extern const struct file_operations proc_oom_adj_operations;
extern const struct file_operations proc_coredump_filter_operations;
}

// Held while another task's memory or namespace pointer is followed, so that the object cannot be
// exchanged halfway. ACQUIRE and RELEASE tell the compiler's thread safety analysis which lock
// changes hands.
static void task_lock(struct task_struct *t) ACQUIRE(t->alloc_lock) { spin_lock(&t->alloc_lock); }
static void task_unlock(struct task_struct *t) RELEASE(t->alloc_lock) { spin_unlock(&t->alloc_lock); }

// ---- shared helpers --------------------------------------------------------

extern "C" struct task_struct *proc_inode_task(struct inode *inode)
{
	// Turns the inode's pid back into a task, with a reference that the caller drops by
	// put_task_struct. The result is null once the task is gone, which is how an open file or
	// directory finds out that its process has ended; each caller has to handle that case.
	return pid_task_get_ref(PROC_I(inode)->pid, PIDTYPE_PID);
}

extern "C" long proc_name_to_number(const unsigned char *name, unsigned int len)
{
	// Refuses empty names and leading zeros, so each number has exactly one name: "7" and "0" are
	// accepted, "07" is not.
	if (!len || (len > 1 && name[0] == '0'))
		return -1;
	u64 nr = 0;
	for (unsigned i = 0; i < len; i++) {
		// Characters below '0' wrap to huge unsigned values, so a single comparison with 9 catches
		// everything that is not a digit.
		unsigned c = name[i] - '0';
		if (c > 9)
			return -1;
		nr = nr * 10 + c;
		// Tested after each digit: nr is below 2^32 before a step and so below 2^36 after it, and
		// a name of any length cannot overflow the 64 bits.
		if (nr >= 0xffffffffull)
			return -1;
	}
	// No process or descriptor number is above the signed 32-bit range.
	if (nr > 0x7fffffffull)
		return -1;
	return (long)nr;
}

// Memory of a task that may be shown to others: 1 when it is dumpable.
static bool task_dumpable(struct task_struct *task)
{
	// Only a task itself replaces or drops its memory, and a task that
	// runs here is doing neither.
	if (task == current) {
		struct mm_struct *mm = task->addr_space;
		return mm && mm_dumpable_get(mm) == SUID_DUMP_USER;
	}
	// For another task the lock keeps addr_space from changing while its flag is read. A task
	// without memory does not count as dumpable, so task_owner gives most of its entries to root.
	task_lock(task);
	struct mm_struct *mm = task->addr_space;
	bool dumpable = mm && mm_dumpable_get(mm) == SUID_DUMP_USER;
	task_unlock(task);
	return dumpable;
}

// Owner of an inode of the task: its effective ids when its memory may be
// shown or for the process and thread directories, else root.
static void task_owner(struct task_struct *task, struct inode *inode, u32 *uid, u32 *gid)
{
	*uid = 0;
	*gid = 0;
	// The mode is compared exactly, so only directories with mode 0555 skip the dumpable test; fd
	// and fdinfo, at 0500, do not. Code that makes an inode must therefore set i_mode before it
	// calls proc_pid_revalidate.
	if (inode->i_mode == (S_IFDIR | 0555) || task_dumpable(task)) {
		rcu_read_lock();
		const struct cred *c = rcu_dereference(task->real_cred);
		*uid = c->euid;
		*gid = c->egid;
		rcu_read_unlock();
	}
}

static bool proc_pid_has_task(struct inode *inode)
{
	// No reference is taken, so the answer can be out of date as soon as the read side ends. That
	// is enough to judge a dentry, but not to go on and use the task.
	rcu_read_lock();
	bool alive = pid_task(PROC_I(inode)->pid, PIDTYPE_PID) != nullptr;
	rcu_read_unlock();
	return alive;
}

static void dentry_add(struct dentry *dentry, struct inode *inode)
{
	// The inode is attached before hashing, so whoever finds the dentry through the hash finds it
	// complete.
	d_instantiate(dentry, inode);
	d_rehash(dentry);
}

static u64 parent_ino(struct dentry *dentry)
{
	// The parent and its inode are read in one go under dcache_lock, so the number belongs to the
	// directory that was the parent at that moment.
	spin_lock(&dcache_lock);
	u64 ino = dentry->d_parent->d_inode->i_ino;
	spin_unlock(&dcache_lock);
	return ino;
}

// ---- inodes and dentries ---------------------------------------------------

extern "C" struct inode *proc_task_inode_make(struct superblock *sb, struct task_struct *task)
{
	// The common first step for the task's directories, table entries and descriptor entries:
	// times, default operations, pid reference and owner. Mode, file operations and link count are
	// left to the caller. Null means either that no inode could be had or that the task has lost
	// its pid, and the callers turn both into ENOENT.
	struct inode *inode = new_inode(sb);
	if (!inode)
		return nullptr;
	struct proc_inode *ei = PROC_I(inode);
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_kernel_time();
	inode->i_op = &proc_task_def_iops;
	ei->pid = task_pid_get_ref(task, PIDTYPE_PID);
	if (!ei->pid) {
		iput(inode);
		return nullptr;
	}
	if (task_dumpable(task)) {
		rcu_read_lock();
		const struct cred *c = rcu_dereference(task->real_cred);
		inode->i_uid = c->euid;
		inode->i_gid = c->egid;
		rcu_read_unlock();
	}
	return inode;
}

// Returns 1 to keep the dentry and 0 after dropping it. It also refreshes the owner, since the
// task may have changed its ids or its dumpable state after the inode was made. The instantiate
// functions for pid entries call it as their last step, so a task that ended in the meantime
// yields ENOENT instead of a stale entry.
extern "C" int proc_pid_revalidate(struct dentry *dentry, struct lookup_data *)
{
	struct inode *inode = dentry->d_inode;
	// Nothing here sleeps: the task is read on the read side, unreferenced.
	rcu_read_lock();
	struct task_struct *task = pid_task(PROC_I(inode)->pid, PIDTYPE_PID);
	if (task) {
		task_owner(task, inode, &inode->i_uid, &inode->i_gid);
		inode->i_mode &= ~(S_ISUID | S_ISGID);
	}
	rcu_read_unlock();
	// Outside the read side the pointer is only compared with null and no longer followed.
	if (task)
		return 1;
	d_drop(dentry);
	return 0;
}

// A nonzero result asks the dentry cache to forget the dentry once its last user lets go. A dentry
// without an inode gives 0.
extern "C" int proc_pid_dentry_delete(struct dentry *dentry)
{
	// A directory of a process that is gone is of no use to anyone.
	return dentry->d_inode && !proc_pid_has_task(dentry->d_inode);
}

// The check for "self". Its pid is that of the root directory's task, not of the reader, and the
// owner is not refreshed.
extern "C" int proc_base_revalidate(struct dentry *dentry, struct lookup_data *)
{
	if (proc_pid_has_task(dentry->d_inode))
		return 1;
	d_drop(dentry);
	return 0;
}

extern "C" int proc_pid_getattr(struct vfsmount *, struct dentry *dentry, struct file_stat *stat)
{
	struct inode *inode = dentry->d_inode;
	generic_fillattr(inode, stat);
	// Root is the answer unless task_owner replaces it, so a task that has ended still gives a
	// valid result. The ids go into stat only; those stored in the inode stay as they are.
	stat->uid = 0;
	stat->gid = 0;
	rcu_read_lock();
	struct task_struct *task = pid_task(PROC_I(inode)->pid, PIDTYPE_PID);
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	if (task) {
		task_owner(task, inode, &stat->uid, &stat->gid);
		put_task_struct(task);
	}
	return 0;
}

extern "C" int proc_task_setattr(struct dentry *dentry, struct attr_change *attr)
{
	// Modes come from the entry tables and the instantiate functions, and task_owner even decides
	// by them, so they cannot be changed from outside.
	if (attr->valid & CHANGE_MODE)
		return -EPERM;
	struct inode *inode = dentry->d_inode;
	int err = inode_change_ok(inode, attr);
	if (err)
		return err;
	return inode_setattr(inode, attr);
}

extern "C" int proc_task_entry_instantiate(struct inode *dir, struct dentry *dentry, struct task_struct *task,
					   const void *ptr)
{
	const struct pid_entry *p = (const struct pid_entry *)ptr;
	struct inode *inode = proc_task_inode_make(dir->i_sb, task);
	if (!inode)
		return -ENOENT;
	struct proc_inode *ei = PROC_I(inode);
	// All fields are filled in before dentry_add, because from then on other lookups can find the
	// inode.
	inode->i_mode = (u16)p->mode;
	if (S_ISDIR(inode->i_mode))
		inode->i_nlink = 2;
	// The target is not worked out here, so links report a fixed size.
	if (S_ISLNK(inode->i_mode))
		inode->i_size = 64;
	// A row without inode operations keeps proc_task_def_iops, set by proc_task_inode_make.
	if (p->iop)
		inode->i_op = p->iop;
	if (p->fop)
		inode->i_fop = p->fop;
	ei->op = p->op;
	proc_pid_dentry_ops_set(dentry, &proc_pid_dentry_ops);
	dentry_add(dentry, inode);
	return proc_pid_revalidate(dentry, nullptr) ? 0 : -ENOENT;
}

// Emits one name of a listing. The child is made on the spot if it is not cached, so that the
// inode number and type are the ones a later stat sees. If that fails, the name is still emitted,
// with an unknown type. A negative result means that filldir refused the entry; callers then stop
// and leave the position on it.
extern "C" int proc_dentry_fill(struct file *filp, void *dirent, dir_fill_t filldir, const char *name, int len,
				proc_instantiate_t instantiate, struct task_struct *task, const void *ptr)
{
	struct dentry *dir = filp->f_path.dentry;
	struct hashed_name qname = {dentry_name_hash((const unsigned char *)name, (u32)len), (u32)len,
				    (const unsigned char *)name};
	u64 ino = 0;
	unsigned type = DT_UNKNOWN;
	struct dentry *child = d_lookup(dir, &qname);
	if (!child) {
		struct dentry *fresh = d_alloc(dir, &qname);
		if (fresh) {
			// Nonzero is failure, and then the only thing left to do is to give back the fresh
			// dentry. On success its reference passes to child and is dropped after the number and
			// type have been read.
			if (instantiate(dir->d_inode, fresh, task, ptr))
				dput(fresh);
			else
				child = fresh;
		}
	}
	if (child) {
		if (child->d_inode) {
			ino = child->d_inode->i_ino;
			// The file type bits shifted down are the DT_ values: a directory, 0040000, becomes 4
			// (DT_DIR), and a link, 0120000, becomes 10 (DT_LNK).
			type = child->d_inode->i_mode >> 12;
		}
		dput(child);
	}
	if (!ino)
		ino = find_inode_number(dir, &qname);
	// An inode number of 0 commonly marks an empty directory slot, and readers may skip such an
	// entry.
	if (!ino)
		ino = 1;
	return filldir(dirent, name, len, filp->f_pos, ino, type);
}

// ---- links: cwd, root, exe, fd/N -----------------------------------------

extern "C" int proc_fd_access_allowed(struct inode *inode)
{
	// Guards both reading and following the links. The 0777 mode of the table links restricts
	// nobody, so this ptrace check is what decides. A task that is gone counts as not allowed.
	struct task_struct *task = proc_inode_task(inode);
	if (!task)
		return 0;
	int allowed = ptrace_access_allowed(task, PTRACE_MODE_READ);
	put_task_struct(task);
	return allowed;
}

static int fs_path_get(struct inode *inode, struct path *path, bool root)
{
	struct task_struct *task = proc_inode_task(inode);
	if (!task)
		return -ENOENT;
	// On success path holds references that the caller must drop with path_put.
	int result = task_fs_path_get(task, path, root);
	put_task_struct(task);
	return result;
}

static int proc_cwd_link(struct inode *inode, struct path *path) { return fs_path_get(inode, path, false); }
static int proc_root_link(struct inode *inode, struct path *path) { return fs_path_get(inode, path, true); }

static int proc_exe_link(struct inode *inode, struct path *path)
{
	struct task_struct *task = proc_inode_task(inode);
	if (!task)
		return -ENOENT;
	// Each object is released as soon as the next one is held: the task leads to the memory, the
	// memory to the file, and the file to the path.
	struct mm_struct *mm = get_task_mm(task);
	put_task_struct(task);
	if (!mm)
		return -ENOENT;
	struct file *exe = mm_exe_file_get(mm);
	mmput(mm);
	if (!exe)
		return -ENOENT;
	*path = exe->f_path;
	// The path needs references of its own before fput, which may drop the last one that kept the
	// file and its path alive.
	path_get(path);
	fput(exe);
	return 0;
}

static int proc_fd_link(struct inode *inode, struct path *path)
{
	struct task_struct *task = proc_inode_task(inode);
	if (!task)
		return -ENOENT;
	struct files_struct *files = get_files_struct(task);
	put_task_struct(task);
	if (!files)
		return -ENOENT;
	int result = -ENOENT;
	u32 fd = (u32)PROC_I(inode)->fd;
	// The lock spans the bounds check, the slot and path_get, so the descriptor cannot be closed
	// and its file freed in between. The slot is looked up at each use, so the link always shows
	// what the number refers to now.
	spin_lock(&files->file_lock);
	struct fd_table *t = files->table;
	if (fd < t->size && t->slots[fd]) {
		*path = t->slots[fd]->f_path;
		path_get(path);
		result = 0;
	}
	spin_unlock(&files->file_lock);
	put_files_struct(files);
	return result;
}

extern "C" void *proc_task_follow_link(struct dentry *dentry, struct lookup_data *ld)
{
	struct inode *inode = dentry->d_inode;
	if (!proc_fd_access_allowed(inode))
		return ERR_PTR(-EACCES);
	struct path target;
	// get_link hands over the target with its references.
	int err = PROC_I(inode)->op.get_link(inode, &target);
	if (err)
		return ERR_PTR(err);
	// The walk goes on from the link's target, not through a text.
	path_put(&ld->position);
	// The target's references now belong to the walk, hence no path_put here. Going there directly
	// also reaches objects that have no usable name, such as a pipe or a deleted file. The null
	// result says that there is no text to walk.
	ld->position = target;
	return nullptr;
}

extern "C" int proc_task_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	struct inode *inode = dentry->d_inode;
	if (!proc_fd_access_allowed(inode))
		return -EACCES;
	struct path path;
	int err = PROC_I(inode)->op.get_link(inode, &path);
	if (err)
		return err;
	char *page = (char *)__get_free_page(GFP_KERNEL);
	if (!page) {
		path_put(&path);
		return -ENOMEM;
	}
	char *name = d_path(&path, page, PAGE_SIZE);
	if (IS_ERR(name)) {
		err = (int)PTR_ERR(name);
	} else {
		// d_path builds the name against the end of the page, with its final 0 in the last byte.
		// In a page of 4096 bytes a name that starts at offset 4090 is 4095 - 4090 = 5 bytes long.
		int len = (int)(page + PAGE_SIZE - 1 - name);
		// A buffer that is too small gets the beginning of the name. As usual for readlink, no
		// final 0 is copied.
		if (len > buflen)
			len = buflen;
		err = copy_to_user(buffer, name, (unsigned long)len) ? -EFAULT : len;
	}
	free_page((unsigned long)page);
	path_put(&path);
	return err;
}

// ---- "self" ----------------------------------------------------------------

static int self_text(struct dentry *dentry, char *buf, int size)
{
	// The number is 0 when the reader has none in the namespace of this /proc mount; then "self"
	// leads nowhere.
	s32 tgid = task_tgid_nr_ns(current, proc_sb_ns(dentry->d_sb));
	if (!tgid)
		return -ENOENT;
	snprintf(buf, (size_t)size, "%d", tgid);
	return 0;
}

extern "C" int proc_self_readlink(struct dentry *dentry, char __user *buffer, int buflen)
{
	// Twelve bytes hold any signed 32-bit number: a sign, ten digits and the final 0.
	char tmp[12];
	int err = self_text(dentry, tmp, sizeof(tmp));
	if (err)
		return err;
	return vfs_readlink(dentry, buffer, buflen, tmp);
}

// The process's number as the name of its directory, in buf
// (LINK_SIBLING_MAX bytes).
static void tgid_name(s32 tgid, char *buf, struct hashed_name *name)
{
	// The name points into buf, so buf must live as long as the name is used. The length, not a
	// final 0, marks its end.
	name->name = (const unsigned char *)buf;
	name->len = (u32)(put_decimal(buf, (u32)tgid) - buf);
	name->hash = dentry_name_hash(name->name, name->len);
}

// The process's directory beside the link; it never sleeps.
static int proc_self_sibling(struct dentry *dentry, char *buf, struct hashed_name *name)
{
	// Serves two walks: proc_self_follow_link calls it directly, and proc_base_instantiate
	// registers it for the walk without references.
	s32 tgid = task_tgid_nr_ns(current, proc_sb_ns(dentry->d_sb));
	if (!tgid)
		return -ENOENT;
	tgid_name(tgid, buf, name);
	return 0;
}

extern "C" void *proc_self_follow_link(struct dentry *dentry, struct lookup_data *ld)
{
	// Inside a walk the link leads to the process's directory beside it,
	// as its text would, without the text or a walk of it. Only the last
	// name of a create-open is walked as text: it stays a name there.
	if (ld->link_depth) {
		char buf[LINK_SIBLING_MAX];
		struct hashed_name name;
		int err = proc_self_sibling(dentry, buf, &name);
		if (!err)
			err = walk_to_child(ld, &name);
		// Null says that walk_to_child has already moved the position, so there is neither a text
		// to walk nor one to free.
		return err ? ERR_PTR(err) : nullptr;
	}
	char *text = (char *)kmalloc(12, GFP_KERNEL);
	if (!text)
		return ERR_PTR(-ENOMEM);
	int err = self_text(dentry, text, 12);
	if (err) {
		kfree(text);
		return ERR_PTR(err);
	}
	// The depth is 0 on this path. The text is both stored for the walk and returned as the cookie
	// that proc_self_put_link frees later, which is why it comes from kmalloc and not from the
	// stack.
	ld->link_texts[ld->link_depth] = text;
	return text;
}

// The cookie is null when the link was followed without a text; kfree accepts that.
extern "C" void proc_self_put_link(struct dentry *, struct lookup_data *, void *cookie) { kfree(cookie); }

// Makes the "self" link. The pid reference is the given task's and only decides how long the
// dentry stays valid; the number the link leads to is worked out from the reading process at each
// use. One inode can therefore serve every reader.
extern "C" int proc_base_instantiate(struct inode *dir, struct dentry *dentry, struct task_struct *task,
				 const void *)
{
	struct inode *inode = new_inode(dir->i_sb);
	if (!inode)
		return -ENOMEM;
	struct proc_inode *ei = PROC_I(inode);
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_kernel_time();
	ei->pid = task_pid_get_ref(task, PIDTYPE_PID);
	if (!ei->pid) {
		iput(inode);
		return -ENOMEM;
	}
	inode->i_mode = S_IFLNK | 0777;
	inode->i_size = 64;
	inode->i_op = &proc_self_iops;
	// The walk without references may then follow it (registered again
	// with each new "self" inode: it keeps one entry per table).
	refless_link_sibling_allow(&proc_self_iops, proc_self_sibling);
	proc_pid_dentry_ops_set(dentry, &proc_base_dentry_ops);
	dentry_add(dentry, inode);
	return proc_base_revalidate(dentry, nullptr) ? 0 : -ENOENT;
}

// ---- information files ----------------------------------------------------

static int proc_pid_auxv(struct task_struct *task, char *buffer)
{
	struct mm_struct *mm = get_task_mm(task);
	if (!mm)
		return 0;
	unsigned n = 0;
	// The vector is made of pairs, and a pair that begins with 0 ends it and is still copied: two
	// pairs and the end pair give n = 6. The bound stops the loop inside the array if no end pair
	// is found.
	while (n + 2 <= sizeof(mm->auxv_copy) / sizeof(mm->auxv_copy[0])) {
		bool end = mm->auxv_copy[n] == 0;
		n += 2;
		if (end)
			break;
	}
	int len = (int)(n * sizeof(mm->auxv_copy[0]));
	if (len > (int)PAGE_SIZE)
		len = PAGE_SIZE;
	memcpy(buffer, mm->auxv_copy, (size_t)len);
	mmput(mm);
	return len;
}

struct limit_name {
	const char *name;
	const char *unit;
};
// Indexed by resource number, so the rows must stay in the order of the RLIMIT_ constants. A null
// unit leaves the last column out.
static constinit const struct limit_name limit_names[RLIM_NLIMITS] = {
	{"Max cpu time", "seconds"},
	{"Max file size", "bytes"},
	{"Max data size", "bytes"},
	{"Max stack size", "bytes"},
	{"Max core file size", "bytes"},
	{"Max resident set", "bytes"},
	{"Max processes", "processes"},
	{"Max open files", "files"},
	{"Max locked memory", "bytes"},
	{"Max address space", "bytes"},
	{"Max file locks", "locks"},
	{"Max pending signals", "signals"},
	{"Max msgqueue size", "bytes"},
	{"Max nice priority", nullptr},
	{"Max realtime priority", nullptr},
	{"Max realtime timeout", "us"},
};

static int proc_pid_limits(struct task_struct *task, char *buffer)
	// task_sighand_lock takes the lock of the record it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	struct rlimit rlim[RLIM_NLIMITS];
	u32 flags;
	struct sighand_cache *sh = task_sighand_lock(task, &flags);
	if (!sh)
		return 0;
	// Copied under the lock and formatted afterwards, so all values belong to one moment and the
	// lock is not held through the printing. A task whose signal record is gone gives an empty
	// file.
	memcpy(rlim, task->group_signals->rlimits, sizeof(rlim));
	spin_unlock_irqrestore(&sh->siglock, flags);

	char *end = buffer + PAGE_SIZE;
	// scnprintf returns the bytes really stored, so count stays below PAGE_SIZE and the room left
	// cannot wrap around, even if the page were to fill up.
	int count = scnprintf(buffer, PAGE_SIZE, "%-25s %-20s %-20s %-10s\n", "Limit", "Soft Limit", "Hard Limit",
			      "Units");
	for (int i = 0; i < RLIM_NLIMITS; i++) {
		char *b = buffer + count;
		size_t room = (size_t)(end - b);
		if (rlim[i].rlim_cur == RLIM_INFINITY)
			count += scnprintf(b, room, "%-25s %-20s ", limit_names[i].name, "unlimited");
		else
			count += scnprintf(b, room, "%-25s %-20lu ", limit_names[i].name,
					   (unsigned long)rlim[i].rlim_cur);
		b = buffer + count;
		room = (size_t)(end - b);
		if (rlim[i].rlim_max == RLIM_INFINITY)
			count += scnprintf(b, room, "%-20s ", "unlimited");
		else
			count += scnprintf(b, room, "%-20lu ", (unsigned long)rlim[i].rlim_max);
		b = buffer + count;
		room = (size_t)(end - b);
		if (limit_names[i].unit)
			count += scnprintf(b, room, "%-10s\n", limit_names[i].unit);
		else
			count += scnprintf(b, room, "\n");
	}
	return count;
}

static int proc_pid_syscall(struct task_struct *task, char *buffer)
{
	// The mutex is held across both the check and the reading, because an exec takes it before
	// changing credentials. Without it the permission could be granted for one program and the
	// registers read from the next.
	int err = mutex_lock_killable(&task->cred_guard_mutex);
	if (err)
		return err;
	int res;
	if (!ptrace_access_allowed(task, PTRACE_MODE_ATTACH)) {
		res = -EPERM;
	} else {
		long nr;
		unsigned long args[6], sp, pc;
		// Nonzero means that the task could not be observed standing still. A negative number
		// means that it is blocked outside a system call, so there are no arguments, only the
		// stack pointer and the program counter.
		if (task_current_syscall(task, &nr, args, 6, &sp, &pc))
			res = snprintf(buffer, 64, "running\n");
		else if (nr < 0)
			res = snprintf(buffer, 64, "%ld 0x%lx 0x%lx\n", nr, sp, pc);
		else
			res = snprintf(buffer, 200, "%ld 0x%lx 0x%lx 0x%lx 0x%lx 0x%lx 0x%lx 0x%lx 0x%lx\n", nr,
				       args[0], args[1], args[2], args[3], args[4], args[5], sp, pc);
	}
	mutex_unlock(&task->cred_guard_mutex);
	return res;
}

static int proc_pid_cmdline(struct task_struct *task, char *buffer)
{
	struct mm_struct *mm = get_task_mm(task);
	if (!mm)
		return 0;
	int res = 0;
	// If the end of the arguments is still 0, the result is empty. Otherwise at most one page is
	// read.
	if (mm->arg_end) {
		unsigned long len = mm->arg_end - mm->arg_start;
		if (len > PAGE_SIZE)
			len = PAGE_SIZE;
		res = access_process_vm(task, mm->arg_start, buffer, (int)len, 0);
		// A program may have written over its arguments: then the text
		// runs on into the environment, up to the first 0.
		if (res > 0 && buffer[res - 1] != '\0' && len < PAGE_SIZE) {
			// A 0 further forward marks the end of a text that is shorter than the argument area,
			// and the result is cut there.
			len = strnlen(buffer, (size_t)res);
			if (len < (unsigned long)res) {
				res = (int)len;
			} else {
				// Take an argument area of 10 bytes, directly followed by the environment, and a
				// program that wrote a title of 30 bytes from its start. The first 10 bytes hold
				// no 0, so the environment is read in behind them, and the strnlen below cuts the
				// result at 30. The sum never exceeds one page.
				len = mm->env_end - mm->env_start;
				if (len > PAGE_SIZE - (unsigned long)res)
					len = PAGE_SIZE - (unsigned long)res;
				res += access_process_vm(task, mm->env_start, buffer + res, (int)len, 0);
				res = (int)strnlen(buffer, (size_t)res);
			}
		}
	}
	mmput(mm);
	return res;
}

static int proc_pid_wchan(struct task_struct *task, char *buffer)
{
	unsigned long wchan = task_wait_address(task);
	char symname[KSYM_NAME_LEN];
	// A symbol name is shown to every reader. An address without one is a bare kernel address, so
	// it needs ptrace access, and others get an empty file.
	if (kallsyms_name_of_address(wchan, symname) != 0) {
		if (!ptrace_access_allowed(task, PTRACE_MODE_READ))
			return 0;
		return sprintf(buffer, "%lu", wchan);
	}
	return sprintf(buffer, "%s", symname);
}

static int proc_pid_schedstat(struct task_struct *task, char *buffer)
{
	// Read without a lock, so the three numbers need not belong to the same moment.
	return sprintf(buffer, "%llu %llu %lu\n", (unsigned long long)task->se.sum_exec_runtime,
		       (unsigned long long)task->sched_info.run_delay, (unsigned long)task->sched_info.arrival_count);
}

static int proc_oom_score(struct task_struct *task, char *buffer)
{
	struct timespec uptime;
	ktime_get_ts(&uptime);
	unsigned long points = 0;
	{
		// The score is computed with the task list held, so the task cannot be unlinked meanwhile.
		// One that has already lost its pid link scores 0.
		tasklist_read_guard g;
		if (task->pid_links[PIDTYPE_PID].pid)
			points = oom_task_badness(task, (unsigned long)uptime.tv_sec);
	}
	return sprintf(buffer, "%lu\n", points);
}

static ssize_t proc_info_read(struct file *file, io_buf buf, size_t count, loff_t *ppos)
{
	struct inode *inode = file->f_path.dentry->d_inode;
	struct task_struct *task = proc_inode_task(inode);
	if (!task)
		return -ESRCH;
	ssize_t length;
	if (count > PROC_BLOCK_SIZE)
		count = PROC_BLOCK_SIZE;
	unsigned long page = __get_free_page(GFP_KERNEL);
	if (!page) {
		length = -ENOMEM;
	} else {
		// The handler of the table row writes its whole text into the page and returns the length
		// or a negative error. simple_read_from_buffer then picks the part at *ppos. The text is
		// made anew for each read, so a reader that takes it in pieces may see pieces of different
		// states.
		length = PROC_I(inode)->op.read(task, (char *)page);
		if (length >= 0)
			length = simple_read_from_buffer(buf, count, ppos, (char *)page, (size_t)length);
		free_page(page);
	}
	put_task_struct(task);
	return length;
}

// ---- single-show files ----------------------------------------------------

static int proc_single_show(struct seq_file *m, void *)
{
	// The private data is the inode, not the task, so nothing keeps the process from going away
	// while the file is open. The task is looked up for each showing, and one that has ended since
	// the open gives ESRCH.
	struct inode *inode = (struct inode *)m->private_data;
	struct pid_ns_record *ns = proc_sb_ns(inode->i_sb);
	struct pid *pid = PROC_I(inode)->pid;
	struct task_struct *task = pid_task_get_ref(pid, PIDTYPE_PID);
	if (!task)
		return -ESRCH;
	int ret = PROC_I(inode)->op.show(m, ns, pid, task);
	put_task_struct(task);
	return ret;
}

static int proc_single_open(struct inode *inode, struct file *filp)
{
	return single_open(filp, proc_single_show, inode);
}

static int proc_pid_personality(struct seq_file *m, struct pid_ns_record *, struct pid *, struct task_struct *task)
{
	// The same order as in proc_pid_syscall: the mutex first, so that the access check still holds
	// when the value is read.
	int err = mutex_lock_killable(&task->cred_guard_mutex);
	if (err)
		return err;
	if (!ptrace_access_allowed(task, PTRACE_MODE_ATTACH))
		err = -EPERM;
	else
		seq_printf(m, "%08x\n", task->inherited.personality_word);
	mutex_unlock(&task->cred_guard_mutex);
	return err;
}

static int sched_show(struct seq_file *m, void *)
{
	struct inode *inode = (struct inode *)m->private_data;
	struct task_struct *task = proc_inode_task(inode);
	if (!task)
		return -ESRCH;
	sched_task_show(task, m);
	put_task_struct(task);
	return 0;
}

static int sched_open(struct inode *inode, struct file *filp) { return single_open(filp, sched_show, inode); }

static ssize_t sched_write(struct file *file, const_io_buf, size_t count, loff_t *)
{
	struct task_struct *task = proc_inode_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	// The text written is never looked at: a write of any content clears the statistics and is
	// reported as taken in full.
	sched_task_stats_clear(task);
	put_task_struct(task);
	return (ssize_t)count;
}

// ---- environ ------------------------------------------------------------

static ssize_t environ_read(struct file *file, io_buf buf, size_t count, loff_t *ppos)
{
	struct task_struct *task = proc_inode_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	// ret is set ahead of each step that can leave through out_task. A refused reader gets the
	// same ESRCH as for a missing task.
	ssize_t ret = -ESRCH;
	if (!ptrace_access_allowed(task, PTRACE_MODE_READ))
		goto out_task;
	{
		ret = -ENOMEM;
		char *page = (char *)__get_free_page(GFP_KERNEL);
		if (!page)
			goto out_task;
		ret = 0;
		// A task without memory gives 0 bytes, the same as the end of the file.
		struct mm_struct *mm = get_task_mm(task);
		if (mm) {
			while (count > 0) {
				// The file position counts from the start of the environment. With env_start
				// 0x1000, env_end 0x1800 and position 0x700, src is 0x1700 and at most 0x100 bytes
				// remain. A negative sum or one at or past the end finishes the read.
				loff_t src = *ppos + (loff_t)mm->env_start;
				if (src < 0 || (u64)src >= mm->env_end)
					break;
				size_t this_len = (size_t)((loff_t)mm->env_end - src);
				if (this_len > PAGE_SIZE)
					this_len = PAGE_SIZE;
				if (this_len > count)
					this_len = count;
				int got = access_process_vm(task, (unsigned long)src, page, (int)this_len, 0);
				if (got <= 0) {
					// An error counts only if nothing was read before; otherwise the bytes already
					// delivered are reported.
					if (!ret)
						ret = got;
					break;
				}
				if (copy_to_iobuf(buf, page, (unsigned long)got)) {
					ret = -EFAULT;
					break;
				}
				ret += got;
				buf += got;
				*ppos += got;
				count -= (size_t)got;
			}
			mmput(mm);
		}
		free_page((unsigned long)page);
	}
out_task:
	put_task_struct(task);
	return ret;
}

// ---- mem --------------------------------------------------------------

// Only the process itself, or a tracer that stopped it, reads its memory.
static bool check_mem_permission(struct task_struct *task)
{
	if (task == current)
		return true;
	if ((task->run_state & (__TASK_STOPPED | __TASK_TRACED)) && task_traced(task) &&
	    task->report_parent == current && ptrace_access_allowed(task, PTRACE_MODE_ATTACH))
		return true;
	return false;
}

static int mem_open(struct inode *, struct file *file)
{
	// Remembers the opener's exec number. mem_read compares it with the number of whoever reads,
	// so a descriptor whose reader has a different number, for example after another exec, gives
	// EIO.
	file->private_data = (void *)(unsigned long)current->exec_ids[1];
	return 0;
}

static ssize_t mem_read(struct file *file, io_buf buf, size_t count, loff_t *ppos)
{
	struct task_struct *task = proc_inode_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	ssize_t ret = -ESRCH;
	if (!check_mem_permission(task))
		goto out_task;
	{
		ret = -ENOMEM;
		char *page = (char *)__get_free_page(GFP_KERNEL);
		if (!page)
			goto out_task;
		ret = 0;
		struct mm_struct *mm = get_task_mm(task);
		if (mm) {
			ret = -EIO;
			if ((u32)(unsigned long)file->private_data == current->exec_ids[1]) {
				ret = 0;
				// The file position is the address itself in the task's memory, with no offset.
				unsigned long src = (unsigned long)*ppos;
				while (count > 0) {
					int this_len = count > PAGE_SIZE ? (int)PAGE_SIZE : (int)count;
					int got = access_process_vm(task, src, page, this_len, 0);
					// The permission is asked again after the bytes have been fetched and before
					// the reader gets them, because the task may have been resumed or the tracer
					// detached in the meantime. Nothing fetched gives EIO, unless earlier pieces
					// were already delivered; then their count is returned.
					if (!got || !check_mem_permission(task)) {
						if (!ret)
							ret = -EIO;
						break;
					}
					if (copy_to_iobuf(buf, page, (unsigned long)got)) {
						ret = -EFAULT;
						break;
					}
					ret += got;
					src += (unsigned long)got;
					buf += got;
					count -= (size_t)got;
				}
				*ppos = (loff_t)src;
			}
			mmput(mm);
		}
		free_page((unsigned long)page);
	}
out_task:
	put_task_struct(task);
	return ret;
}


// ---- mounts, mountinfo, mountstats -----------------------------------------

static int mounts_open_common(struct inode *inode, struct file *file, const struct seq_iter_ops *op)
{
	struct task_struct *task = proc_inode_task(inode);
	if (!task)
		return -EINVAL;
	struct mnt_ns *ns = nullptr;
	// The lock keeps namespaces in place until get_mnt_ns has taken a reference. The pointer can
	// be null, which ends in EINVAL.
	task_lock(task);
	if (task->namespaces) {
		ns = task->namespaces->mnt_ns;
		if (ns)
			get_mnt_ns(ns);
	}
	task_unlock(task);
	if (!ns) {
		put_task_struct(task);
		return -EINVAL;
	}
	struct path root;
	int ret = task_fs_path_get(task, &root, true);
	// From here on the task is not needed: the open file keeps the mount namespace and the root
	// directory, and shows that table even after the process has ended.
	put_task_struct(task);
	if (ret)
		goto err_put_ns;
	{
		ret = -ENOMEM;
		auto *p = (struct mount_table_file *)kmalloc(sizeof(struct mount_table_file), GFP_KERNEL);
		if (!p)
			goto err_put_path;
		// The last step that can fail, so the labels below never have to undo it. The namespace
		// and root references pass to p afterwards and are dropped in mounts_release.
		ret = seq_open(file, op);
		if (ret) {
			kfree(p);
			goto err_put_path;
		}
		p->ns = ns;
		p->root = root;
		// The starting point for mounts_poll: changes from before the open are not reported.
		p->event = ns->event;
		((struct seq_file *)file->private_data)->private_data = p;
		return 0;
	}
err_put_path:
	path_put(&root);
err_put_ns:
	put_mnt_ns(ns);
	return ret;
}

static int mounts_release(struct inode *inode, struct file *file)
{
	// p must be fetched and freed first, because seq_release disposes of the seq_file that points
	// to it.
	auto *p = (struct mount_table_file *)((struct seq_file *)file->private_data)->private_data;
	path_put(&p->root);
	put_mnt_ns(p->ns);
	kfree(p);
	return seq_release(inode, file);
}

static unsigned int mounts_poll(struct file *file, struct poll_hook *wait)
{
	auto *p = (struct mount_table_file *)((struct seq_file *)file->private_data)->private_data;
	// The hook is queued before the event number is looked at, so a change between the two steps
	// still wakes the caller. The hook may be null or without a queue function, when nobody wants
	// to wait.
	if (wait && wait->queue)
		wait->queue(file, &p->ns->poll, wait);
	unsigned int res = POLLIN | POLLRDNORM;
	// The file is always readable; a changed mount table shows itself only through these extra
	// bits.
	if (mnt_ns_event_seen_update(p))
		res |= POLLERR | POLLPRI;
	return res;
}

static int mounts_open(struct inode *inode, struct file *file)
{
	return mounts_open_common(inode, file, &mounts_seq_ops);
}
static int mountinfo_open(struct inode *inode, struct file *file)
{
	return mounts_open_common(inode, file, &mountinfo_seq_ops);
}
static int mountstats_open(struct inode *inode, struct file *file)
{
	return mounts_open_common(inode, file, &mountstats_seq_ops);
}

// ---- oom_adj, coredump_filter ----------------------------------------------

static ssize_t oom_adjust_read(struct file *file, io_buf buf, size_t count, loff_t *ppos)
	// task_sighand_lock takes the lock of the record it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	struct task_struct *task = proc_inode_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	// Shown as it stands if the signal record can no longer be locked.
	int oom_adjust = OOM_DISABLE;
	u32 flags;
	struct sighand_cache *sh = task_sighand_lock(task, &flags);
	if (sh) {
		oom_adjust = task->group_signals->oom_adj;
		spin_unlock_irqrestore(&sh->siglock, flags);
	}
	put_task_struct(task);
	char buffer[24];
	size_t len = (size_t)snprintf(buffer, sizeof(buffer), "%i\n", oom_adjust);
	return simple_read_from_buffer(buf, count, ppos, buffer, len);
}

// At most 12 bytes of the caller's text, white space stripped.
static ssize_t small_text_get(const_io_buf buf, size_t count, char *buffer, size_t size)
{
	// The buffer is cleared and at most size - 1 bytes are copied, so the text always ends in a 0:
	// 12 of the 13 bytes here. The result is the number of bytes taken, which for longer input is
	// a short write. White space is left to the callers: oom_adjust_write strips it, and
	// coredump_filter_write steps over one newline.
	memset(buffer, 0, size);
	if (count > size - 1)
		count = size - 1;
	if (copy_from_iobuf(buffer, buf, count))
		return -EFAULT;
	return (ssize_t)count;
}

static ssize_t oom_adjust_write(struct file *file, const_io_buf buf, size_t count, loff_t *)
	// task_sighand_lock takes the lock of the record it returns
	NO_THREAD_SAFETY_ANALYSIS
{
	char buffer[13];
	ssize_t taken = small_text_get(buf, count, buffer, sizeof(buffer));
	if (taken < 0)
		return taken;
	char *start = strstrip(buffer);
	if (!*start)
		return -EINVAL;
	char *end;
	// Base 0 accepts decimal, octal and hexadecimal. Anything left after the number makes the
	// whole write invalid.
	long adj = simple_strtol(start, &end, 0);
	if (*end)
		return -EINVAL;
	// OOM_DISABLE is accepted besides the normal range.
	if ((adj < OOM_ADJUST_MIN || adj > OOM_ADJUST_MAX) && adj != OOM_DISABLE)
		return -EINVAL;
	struct task_struct *task = proc_inode_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	u32 flags;
	struct sighand_cache *sh = task_sighand_lock(task, &flags);
	if (!sh) {
		put_task_struct(task);
		return -ESRCH;
	}
	// Only lowering the value needs the capability: going from 5 to 3 does, from 3 to 5 does not.
	// The comparison and the store happen under one hold of siglock, so no other write can change
	// the old value in between.
	if (adj < task->group_signals->oom_adj && !capable(CAP_SYS_RESOURCE)) {
		spin_unlock_irqrestore(&sh->siglock, flags);
		put_task_struct(task);
		return -EACCES;
	}
	task->group_signals->oom_adj = (s32)adj;
	spin_unlock_irqrestore(&sh->siglock, flags);
	put_task_struct(task);
	return taken;
}

// The dump filter: bits 2 to 8 of the memory descriptor's flags.
#define MMF_DUMP_FILTER_BITS 7
// Seven ones shifted up by 2 give 0x1fc. The loop over the bits in coredump_filter_write and the
// mask in coredump_filter_read must cover the same range.
static_assert(MMF_DUMP_FILTER_MASK == ((1u << MMF_DUMP_FILTER_BITS) - 1) << MMF_DUMP_FILTER_SHIFT);

static ssize_t coredump_filter_read(struct file *file, io_buf buf, size_t count, loff_t *ppos)
{
	struct task_struct *task = proc_inode_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	ssize_t ret = 0;
	struct mm_struct *mm = get_task_mm(task);
	if (mm) {
		char buffer[24];
		// The word is loaded once and then taken apart. For example, 0xcd & 0x1fc is 0xcc, and
		// shifted down by 2 it prints as 00000033.
		u32 w = __atomic_load_n(&mm->dump_flags, __ATOMIC_RELAXED);
		size_t len = (size_t)snprintf(buffer, sizeof(buffer), "%08lx\n",
					      (unsigned long)((w & MMF_DUMP_FILTER_MASK) >> MMF_DUMP_FILTER_SHIFT));
		mmput(mm);
		ret = simple_read_from_buffer(buf, count, ppos, buffer, len);
	}
	put_task_struct(task);
	return ret;
}

static ssize_t coredump_filter_write(struct file *file, const_io_buf buf, size_t count, loff_t *)
{
	char buffer[13];
	ssize_t taken = small_text_get(buf, count, buffer, sizeof(buffer));
	if (taken < 0)
		return taken;
	char *end;
	unsigned long val = simple_strtoul(buffer, &end, 0);
	// Nothing was converted, so there is no number at the start of the text.
	if (end == buffer)
		return -EINVAL;
	// The newline is counted as taken, so "0x33" with a newline returns 5. Other text behind the
	// number is no error; it is left out of the count returned.
	if (*end == '\n')
		end++;
	struct task_struct *task = proc_inode_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	struct mm_struct *mm = get_task_mm(task);
	if (mm) {
		// Each bit is changed atomically on its own, so the other bits of dump_flags are never
		// overwritten. A reader may see the filter half changed. Bits of the value above the seven
		// are ignored.
		for (unsigned i = 0; i < MMF_DUMP_FILTER_BITS; i++) {
			u32 bit = 1u << (i + MMF_DUMP_FILTER_SHIFT);
			if (val & (1ul << i))
				__atomic_fetch_or(&mm->dump_flags, bit, __ATOMIC_SEQ_CST);
			else
				__atomic_fetch_and(&mm->dump_flags, ~bit, __ATOMIC_SEQ_CST);
		}
		mmput(mm);
	}
	put_task_struct(task);
	return end - buffer;
}

// ---- descriptors: fd and fdinfo ----------------------------------------

static bool task_fd_open(struct task_struct *task, u32 fd, u32 *f_mode, loff_t *pos, u32 *f_flags)
{
	// Tells whether the descriptor is open and fills in whichever outputs are wanted. They are
	// read under file_lock, so the file cannot be closed meanwhile. Nothing is stored when the
	// answer is false, so callers must look at the result before the values.
	struct files_struct *files = get_files_struct(task);
	if (!files)
		return false;
	bool open = false;
	spin_lock(&files->file_lock);
	struct fd_table *t = files->table;
	if (fd < t->size && t->slots[fd]) {
		struct file *f = t->slots[fd];
		if (f_mode)
			*f_mode = f->f_mode;
		if (pos)
			*pos = f->f_pos;
		if (f_flags)
			*f_flags = f->f_flags;
		open = true;
	}
	spin_unlock(&files->file_lock);
	put_files_struct(files);
	return open;
}

extern "C" int proc_fd_revalidate(struct dentry *dentry, struct lookup_data *)
{
	struct inode *inode = dentry->d_inode;
	struct task_struct *task = proc_inode_task(inode);
	if (task) {
		// Stricter than proc_pid_revalidate: the descriptor must be open as well as the task
		// alive. A number that was closed and opened again passes, which suits the links because
		// proc_fd_link looks the slot up at each use.
		bool open = task_fd_open(task, (u32)PROC_I(inode)->fd, nullptr, nullptr, nullptr);
		if (open) {
			task_owner(task, inode, &inode->i_uid, &inode->i_gid);
			inode->i_mode &= ~(S_ISUID | S_ISGID);
		}
		put_task_struct(task);
		if (open)
			return 1;
	}
	d_drop(dentry);
	return 0;
}

static int proc_fd_instantiate(struct inode *dir, struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	// ptr carries the descriptor number itself, not an address.
	u32 fd = (u32)(unsigned long)ptr;
	struct inode *inode = proc_task_inode_make(dir->i_sb, task);
	if (!inode)
		return -ENOENT;
	struct proc_inode *ei = PROC_I(inode);
	ei->fd = (int)fd;
	u32 f_mode;
	if (!task_fd_open(task, fd, &f_mode, nullptr, nullptr)) {
		iput(inode);
		return -ENOENT;
	}
	// The mode tells how the file was opened: 0500 for reading, 0300 for writing and 0700 for
	// both.
	inode->i_mode = S_IFLNK;
	if (f_mode & FM_READ)
		inode->i_mode |= S_IRUSR | S_IXUSR;
	if (f_mode & FM_WRITE)
		inode->i_mode |= S_IWUSR | S_IXUSR;
	inode->i_op = &proc_task_link_iops;
	inode->i_size = 64;
	ei->op.get_link = proc_fd_link;
	dentry->d_op = &proc_fd_dentry_ops;
	dentry_add(dentry, inode);
	return proc_fd_revalidate(dentry, nullptr) ? 0 : -ENOENT;
}

static int proc_fdinfo_instantiate(struct inode *dir, struct dentry *dentry, struct task_struct *task,
				   const void *ptr)
{
	u32 fd = (u32)(unsigned long)ptr;
	struct inode *inode = proc_task_inode_make(dir->i_sb, task);
	if (!inode)
		return -ENOENT;
	PROC_I(inode)->fd = (int)fd;
	inode->i_mode = S_IFREG | S_IRUSR;
	inode->i_fop = &proc_fdinfo_file_operations;
	dentry->d_op = &proc_fd_dentry_ops;
	dentry_add(dentry, inode);
	// Only here is the descriptor checked: if it is not open, the dentry just added is dropped
	// again and the lookup fails with ENOENT.
	return proc_fd_revalidate(dentry, nullptr) ? 0 : -ENOENT;
}

static struct dentry *proc_lookupfd_common(struct inode *dir, struct dentry *dentry, proc_instantiate_t instantiate)
{
	struct task_struct *task = proc_inode_task(dir);
	if (!task)
		return (struct dentry *)ERR_PTR(-ENOENT);
	int result = -ENOENT;
	// A name that is not a number gives -1 and leaves the result at ENOENT.
	long fd = proc_name_to_number(dentry->d_name.name, dentry->d_name.len);
	if (fd >= 0)
		result = instantiate(dir, dentry, task, (const void *)(unsigned long)fd);
	put_task_struct(task);
	// A result of 0 becomes a null pointer, the usual sign that the dentry passed in was used.
	return (struct dentry *)ERR_PTR(result);
}

extern "C" struct dentry *proc_fd_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *)
{
	return proc_lookupfd_common(dir, dentry, proc_fd_instantiate);
}

extern "C" struct dentry *proc_fdinfo_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *)
{
	return proc_lookupfd_common(dir, dentry, proc_fdinfo_instantiate);
}

static int proc_readfd_common(struct file *filp, void *dirent, dir_fill_t filldir, proc_instantiate_t instantiate)
{
	struct dentry *dentry = filp->f_path.dentry;
	struct inode *inode = dentry->d_inode;
	struct task_struct *p = proc_inode_task(inode);
	if (!p)
		return -ENOENT;
	int retval = 0;
	struct files_struct *files;
	// Position 0 is ".", 1 is "..", and descriptor n is at n + 2, so a listing can go on at any
	// point from f_pos alone.
	if (filp->f_pos == 0) {
		if (filldir(dirent, ".", 1, 0, inode->i_ino, DT_DIR) < 0)
			goto out_task;
		filp->f_pos++;
	}
	if (filp->f_pos == 1) {
		if (filldir(dirent, "..", 2, 1, parent_ino(dentry), DT_DIR) < 0)
			goto out_task;
		filp->f_pos++;
	}
	files = get_files_struct(p);
	if (!files)
		goto out_task;
	for (;;) {
		// Each round searches again from the position, because the lock is dropped before
		// proc_dentry_fill. That call may sleep, and the instantiate functions take file_lock
		// themselves through task_fd_open. Descriptors opened or closed in between are simply met
		// as they are then.
		u32 fd = (u32)(filp->f_pos - 2);
		bool found = false;
		spin_lock(&files->file_lock);
		struct fd_table *t = files->table;
		for (; fd < t->size; fd++) {
			if (t->slots[fd]) {
				found = true;
				break;
			}
		}
		spin_unlock(&files->file_lock);
		if (!found)
			break;
		// Set before the entry is emitted, so a refusal leaves the position on it. With 0 and 5
		// open, the position is 3 after descriptor 0, jumps to 7 for descriptor 5, and is 8 once
		// that is accepted.
		filp->f_pos = (loff_t)fd + 2;
		char name[12];
		int len = snprintf(name, sizeof(name), "%u", fd);
		if (proc_dentry_fill(filp, dirent, filldir, name, len, instantiate, p,
				     (const void *)(unsigned long)fd) < 0)
			break;
		filp->f_pos++;
	}
	put_files_struct(files);
out_task:
	put_task_struct(p);
	return retval;
}

extern "C" int proc_fd_readdir(struct file *filp, void *dirent, dir_fill_t filldir)
{
	return proc_readfd_common(filp, dirent, filldir, proc_fd_instantiate);
}

extern "C" int proc_fdinfo_readdir(struct file *filp, void *dirent, dir_fill_t filldir)
{
	return proc_readfd_common(filp, dirent, filldir, proc_fdinfo_instantiate);
}

extern "C" int proc_fd_permission(struct inode *inode, int mask)
{
	// The directory has mode 0500 and belongs to root while the memory is not dumpable, so the
	// usual check can refuse even the process itself. The comparison of pids then lets it in.
	int rv = generic_permission(inode, mask, nullptr);
	if (rv == 0)
		return 0;
	// A process may always look at its own descriptors.
	if (task_pid(current) == PROC_I(inode)->pid)
		rv = 0;
	return rv;
}

static ssize_t proc_fdinfo_read(struct file *file, io_buf buf, size_t len, loff_t *ppos)
{
	struct inode *inode = file->f_path.dentry->d_inode;
	struct task_struct *task = proc_inode_task(inode);
	if (!task)
		return -ENOENT;
	loff_t pos;
	u32 f_flags;
	// Position and flags are copied in one hold of the lock; the task can go before anything is
	// formatted.
	bool open = task_fd_open(task, (u32)PROC_I(inode)->fd, nullptr, &pos, &f_flags);
	put_task_struct(task);
	if (!open)
		return -ENOENT;
	// The longest text has 46 bytes: 20 for the position, 11 for the flags and 15 fixed, so it
	// always fits.
	char tmp[64];
	size_t n = (size_t)scnprintf(tmp, sizeof(tmp), "pos:\t%lli\nflags:\t0%o\n", (long long)pos, f_flags);
	return simple_read_from_buffer(buf, len, ppos, tmp, n);
}

// ---- the entry tables --------------------------------------------------

#define NOD(NAME, MODE, IOP, FOP, OP) {NAME, sizeof(NAME) - 1, (MODE), IOP, FOP, OP}
// The kinds of rows differ in who does the work. LNK rows only supply get_link, INF rows fill one
// page for proc_info_read, ONE rows print through a seq_file and are given the namespace, and REG
// rows bring file operations of their own.
#define PDIR(NAME, MODE, IOP, FOP) NOD(NAME, (S_IFDIR | (MODE)), IOP, FOP, {})
#define LNK(NAME, GET) NOD(NAME, (S_IFLNK | 0777), &proc_task_link_iops, nullptr, {.get_link = GET})
#define REG(NAME, MODE, FOP) NOD(NAME, (S_IFREG | (MODE)), nullptr, FOP, {})
#define INF(NAME, MODE, READ) NOD(NAME, (S_IFREG | (MODE)), nullptr, &proc_info_file_operations, {.read = READ})
#define ONE(NAME, MODE, SHOW) NOD(NAME, (S_IFREG | (MODE)), nullptr, &proc_single_file_operations, {.show = SHOW})

// The order is that of the listing, and a row's index plus 2 is its directory position, so a row
// put in the middle shifts those behind it. Adding or removing rows also means changing the counts
// asserted below.
static constexpr struct pid_entry tgid_base_stuff[] = {
	PDIR("task", 0555, &proc_task_dir_iops, &proc_task_dir_operations),
	PDIR("fd", 0500, &proc_fd_dir_iops, &proc_fd_dir_operations),
	PDIR("fdinfo", 0500, &proc_fdinfo_dir_iops, &proc_fdinfo_dir_operations),
	PDIR("ns", 0511, &proc_ns_dir_iops, &proc_ns_dir_operations),
	PDIR("net", 0555, &proc_net_dir_iops, &proc_net_dir_operations),
	REG("environ", 0400, &proc_environ_operations),
	INF("auxv", 0400, proc_pid_auxv),
	ONE("status", 0444, proc_status_show),
	ONE("personality", 0444, proc_pid_personality),
	INF("limits", 0400, proc_pid_limits),
	REG("sched", 0644, &proc_sched_operations),
	INF("syscall", 0444, proc_pid_syscall),
	INF("cmdline", 0444, proc_pid_cmdline),
	ONE("stat", 0444, proc_tgid_stat_show),
	ONE("statm", 0444, proc_statm_show),
	REG("maps", 0444, &proc_maps_operations),
	REG("mem", 0600, &proc_mem_operations),
	LNK("cwd", proc_cwd_link),
	LNK("root", proc_root_link),
	LNK("exe", proc_exe_link),
	REG("mounts", 0444, &proc_mounts_operations),
	REG("mountinfo", 0444, &proc_mountinfo_operations),
	REG("mountstats", 0400, &proc_mountstats_operations),
	REG("clear_refs", 0200, &proc_clear_refs_operations),
	REG("smaps", 0444, &proc_smaps_operations),
	REG("pagemap", 0400, &proc_pagemap_operations),
	REG("fault_notify", 0600, &proc_fault_notify_fops),
	REG("times", 0600, &proc_times_fops),
	INF("wchan", 0444, proc_pid_wchan),
	INF("schedstat", 0444, proc_pid_schedstat),
	INF("oom_score", 0444, proc_oom_score),
	REG("oom_adj", 0644, &proc_oom_adj_operations),
	REG("coredump_filter", 0644, &proc_coredump_filter_operations),
};

// A thread has no task, net, mountstats, fault_notify, times or coredump_filter entry, and its
// stat row counts that thread alone.
static constexpr struct pid_entry tid_base_stuff[] = {
	PDIR("fd", 0500, &proc_fd_dir_iops, &proc_fd_dir_operations),
	PDIR("fdinfo", 0500, &proc_fdinfo_dir_iops, &proc_fdinfo_dir_operations),
	PDIR("ns", 0511, &proc_ns_dir_iops, &proc_ns_dir_operations),
	REG("environ", 0400, &proc_environ_operations),
	INF("auxv", 0400, proc_pid_auxv),
	ONE("status", 0444, proc_status_show),
	ONE("personality", 0444, proc_pid_personality),
	INF("limits", 0400, proc_pid_limits),
	REG("sched", 0644, &proc_sched_operations),
	INF("syscall", 0444, proc_pid_syscall),
	INF("cmdline", 0444, proc_pid_cmdline),
	ONE("stat", 0444, proc_tid_stat_show),
	ONE("statm", 0444, proc_statm_show),
	REG("maps", 0444, &proc_maps_operations),
	REG("mem", 0600, &proc_mem_operations),
	LNK("cwd", proc_cwd_link),
	LNK("root", proc_root_link),
	LNK("exe", proc_exe_link),
	REG("mounts", 0444, &proc_mounts_operations),
	REG("mountinfo", 0444, &proc_mountinfo_operations),
	REG("clear_refs", 0200, &proc_clear_refs_operations),
	REG("smaps", 0444, &proc_smaps_operations),
	REG("pagemap", 0400, &proc_pagemap_operations),
	INF("wchan", 0444, proc_pid_wchan),
	INF("schedstat", 0444, proc_pid_schedstat),
	INF("oom_score", 0444, proc_oom_score),
	REG("oom_adj", 0644, &proc_oom_adj_operations),
};

constexpr unsigned TGID_ROWS = sizeof(tgid_base_stuff) / sizeof(tgid_base_stuff[0]);
constexpr unsigned TID_ROWS = sizeof(tid_base_stuff) / sizeof(tid_base_stuff[0]);
static_assert(TGID_ROWS == 33 && TID_ROWS == 27);

// Counts the subdirectories at compile time for the link count. Each adds one link through its
// "..", on top of the two every directory has: 2 + 5 = 7 for a process and 2 + 3 = 5 for a thread.
static constexpr unsigned dir_rows(const struct pid_entry *e, unsigned n)
{
	unsigned count = 0;
	for (unsigned i = 0; i < n; i++)
		count += S_ISDIR(e[i].mode);
	return count;
}
static_assert(2 + dir_rows(tgid_base_stuff, TGID_ROWS) == 7 && 2 + dir_rows(tid_base_stuff, TID_ROWS) == 5);

// Only the name and its length are used. proc_base_instantiate ignores the row passed to it and
// sets mode and operations itself.
static constexpr struct pid_entry proc_base_stuff[] = {
	NOD("self", S_IFLNK | 0777, nullptr, nullptr, {}),
};

static struct dentry *proc_pident_lookup(struct inode *dir, struct dentry *dentry, const struct pid_entry *ents,
					 unsigned nents)
{
	struct task_struct *task = proc_inode_task(dir);
	if (!task)
		return (struct dentry *)ERR_PTR(-ENOENT);
	int error = -ENOENT;
	for (unsigned i = 0; i < nents; i++) {
		const struct pid_entry *p = &ents[i];
		// Comparing the lengths first keeps memcmp inside both names, and keeps "stat" from
		// matching the start of "status".
		if ((u32)p->len == dentry->d_name.len && !memcmp(dentry->d_name.name, p->name, (size_t)p->len)) {
			error = proc_task_entry_instantiate(dir, dentry, task, p);
			break;
		}
	}
	put_task_struct(task);
	return (struct dentry *)ERR_PTR(error);
}

static int proc_pident_readdir(struct file *filp, void *dirent, dir_fill_t filldir, const struct pid_entry *ents,
			       unsigned nents)
{
	struct dentry *dentry = filp->f_path.dentry;
	struct inode *inode = dentry->d_inode;
	struct task_struct *task = proc_inode_task(inode);
	if (!task)
		return -ENOENT;
	if (filp->f_pos == 0) {
		if (filldir(dirent, ".", 1, 0, inode->i_ino, DT_DIR) < 0)
			goto out;
		filp->f_pos++;
	}
	if (filp->f_pos == 1) {
		if (filldir(dirent, "..", 2, 1, parent_ino(dentry), DT_DIR) < 0)
			goto out;
		filp->f_pos++;
	}
	// The position moves on only after a row has been accepted, so a listing stopped by a full
	// buffer resumes with that same row. A position past the table emits nothing.
	for (loff_t i = filp->f_pos - 2; i >= 0 && i < (loff_t)nents; i++) {
		const struct pid_entry *p = &ents[i];
		if (proc_dentry_fill(filp, dirent, filldir, p->name, p->len, proc_task_entry_instantiate, task, p) < 0)
			break;
		filp->f_pos++;
	}
out:
	put_task_struct(task);
	return 0;
}

static struct dentry *proc_tgid_base_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *)
{
	return proc_pident_lookup(dir, dentry, tgid_base_stuff, TGID_ROWS);
}
static int proc_tgid_base_readdir(struct file *filp, void *dirent, dir_fill_t filldir)
{
	return proc_pident_readdir(filp, dirent, filldir, tgid_base_stuff, TGID_ROWS);
}
static struct dentry *proc_tid_base_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *)
{
	return proc_pident_lookup(dir, dentry, tid_base_stuff, TID_ROWS);
}
static int proc_tid_base_readdir(struct file *filp, void *dirent, dir_fill_t filldir)
{
	return proc_pident_readdir(filp, dirent, filldir, tid_base_stuff, TID_ROWS);
}

// ---- process and thread directories --------------------------------------

static int proc_dir_instantiate(struct inode *dir, struct dentry *dentry, struct task_struct *task, bool thread)
{
	struct inode *inode = proc_task_inode_make(dir->i_sb, task);
	if (!inode)
		return -ENOENT;
	// This exact mode is what task_owner looks for: the directories belong to the task's effective
	// user even when its memory is not dumpable, while most files in them then belong to root.
	inode->i_mode = S_IFDIR | 0555;
	inode->i_op = thread ? &proc_tid_base_iops : &proc_tgid_base_iops;
	inode->i_fop = thread ? &proc_tid_base_operations : &proc_tgid_base_operations;
	inode->i_flags |= INODE_IMMUTABLE;
	inode->i_nlink = thread ? 2 + dir_rows(tid_base_stuff, TID_ROWS) : 2 + dir_rows(tgid_base_stuff, TGID_ROWS);
	proc_pid_dentry_ops_set(dentry, &proc_pid_dentry_ops);
	proc_pid_dirs_mark(task);
	dentry_add(dentry, inode);
	return proc_pid_revalidate(dentry, nullptr) ? 0 : -ENOENT;
}

extern "C" int proc_pid_instantiate(struct inode *dir, struct dentry *dentry, struct task_struct *task, const void *)
{
	return proc_dir_instantiate(dir, dentry, task, false);
}

extern "C" int proc_tid_instantiate(struct inode *dir, struct dentry *dentry, struct task_struct *task, const void *)
{
	return proc_dir_instantiate(dir, dentry, task, true);
}

static struct task_struct *task_by_name(struct superblock *sb, const struct hashed_name *name)
{
	long nr = proc_name_to_number(name->name, name->len);
	if (nr < 0)
		return nullptr;
	rcu_read_lock();
	// The number is read in the namespace of this /proc mount, so one name can mean different
	// tasks in two mounts. The reference is taken inside the read side, because afterwards the
	// task could be freed.
	struct task_struct *task = task_lookup_by_nr_ns((s32)nr, proc_sb_ns(sb));
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	return task;
}

extern "C" struct dentry *proc_root_pid_lookup(struct inode *dir, struct dentry *dentry)
{
	if (dentry->d_name.len == 4 && !memcmp(dentry->d_name.name, "self", 4)) {
		// The root directory's own task supplies the pid reference that the link needs; the reader
		// is not involved yet.
		struct task_struct *task = proc_inode_task(dir);
		if (!task)
			return (struct dentry *)ERR_PTR(-ENOENT);
		int err = proc_base_instantiate(dir, dentry, task, &proc_base_stuff[0]);
		put_task_struct(task);
		return (struct dentry *)ERR_PTR(err);
	}
	// Any task is found by its number, also a thread that does not lead its group. Such a
	// directory can be opened by name, although proc_root_pids_readdir lists only group leaders.
	struct task_struct *task = task_by_name(dir->i_sb, &dentry->d_name);
	if (!task)
		return (struct dentry *)ERR_PTR(-ENOENT);
	int result = proc_pid_instantiate(dir, dentry, task, nullptr);
	put_task_struct(task);
	return (struct dentry *)ERR_PTR(result);
}

extern "C" struct dentry *proc_task_lookup(struct inode *dir, struct dentry *dentry, struct lookup_data *)
{
	struct task_struct *leader = proc_inode_task(dir);
	if (!leader)
		return (struct dentry *)ERR_PTR(-ENOENT);
	int result = -ENOENT;
	struct task_struct *task = task_by_name(dir->i_sb, &dentry->d_name);
	if (task) {
		// The number must belong to a thread of this very process; a task of another process
		// counts as not found.
		if (task->thread_group_leader == leader->thread_group_leader)
			result = proc_tid_instantiate(dir, dentry, task, nullptr);
		put_task_struct(task);
	}
	put_task_struct(leader);
	return (struct dentry *)ERR_PTR(result);
}

// The next thread-group leader at or above nr, with a reference.
static struct task_struct *next_tgid(struct pid_ns_record *ns, s32 *nr)
{
	struct task_struct *task = nullptr;
	rcu_read_lock();
	for (;;) {
		// Jumps to the lowest number in use from *nr on. Numbers without a task and those of
		// threads that are not leaders are stepped over one at a time. On success *nr is left at
		// the number found, which the caller uses both as the name and for the position.
		struct pid *pid = pid_find_next_used(*nr, ns);
		if (!pid)
			break;
		*nr = pid_number_in_ns(pid, ns);
		task = pid_task(pid, PIDTYPE_PID);
		if (task && thread_group_leader(task)) {
			get_task_struct(task);
			break;
		}
		// Cleared so that running out of numbers returns null and not the last task that was
		// passed over.
		task = nullptr;
		(*nr)++;
	}
	rcu_read_unlock();
	return task;
}

extern "C" int proc_root_pids_readdir(struct file *filp, void *dirent, dir_fill_t filldir)
{
	// Reached after a complete listing, which leaves the position one above this limit.
	if (filp->f_pos > PID_MAX_LIMIT + FIRST_PROCESS_ENTRY)
		return 0;
	struct inode *root = filp->f_path.dentry->d_inode;
	struct task_struct *reaper = proc_inode_task(root);
	if (!reaper)
		return 0;
	struct pid_ns_record *ns = proc_sb_ns(root->i_sb);
	// The link "self" comes first, and process n follows at n + TGID_OFFSET. With F for
	// FIRST_PROCESS_ENTRY, "self" is at F and process 1 at F + 2.
	if (filp->f_pos == FIRST_PROCESS_ENTRY) {
		const struct pid_entry *p = &proc_base_stuff[0];
		if (proc_dentry_fill(filp, dirent, filldir, p->name, p->len, proc_base_instantiate, reaper, p) < 0)
			goto out;
		filp->f_pos++;
	}
	{
		s32 nr = (s32)(filp->f_pos - TGID_OFFSET);
		for (;;) {
			struct task_struct *task = next_tgid(ns, &nr);
			if (!task)
				break;
			// Recorded before the entry is emitted, so a refused process is the first one tried
			// next time. If it has ended by then, next_tgid goes on with the next higher number.
			filp->f_pos = nr + TGID_OFFSET;
			char name[12];
			int len = snprintf(name, sizeof(name), "%d", nr);
			int refused = proc_dentry_fill(filp, dirent, filldir, name, len, proc_pid_instantiate, task,
						       nullptr) < 0;
			put_task_struct(task);
			if (refused)
				goto out;
			nr++;
		}
		// No process is left, so the position goes beyond the limit tested at the top and the next
		// call returns at once.
		filp->f_pos = PID_MAX_LIMIT + TGID_OFFSET;
	}
out:
	put_task_struct(reaper);
	return 0;
}

// Threads in list order from the leader; the open directory's version
// remembers the thread at which the last listing stopped.
static struct task_struct *first_tid(struct task_struct *leader, s32 tid, loff_t nr, struct pid_ns_record *ns)
{
	struct task_struct *pos = nullptr;
	rcu_read_lock();
	// The remembered number is tried first, since counting goes wrong when threads before it have
	// ended. It is used only if it still names a thread of this leader.
	if (tid && nr) {
		pos = task_lookup_by_nr_ns(tid, ns);
		if (pos && pos->thread_group_leader == leader)
			goto found;
	}
	pos = nullptr;
	// A position at or past the number of live threads means that the listing is done, and the
	// walk is saved.
	if (nr && nr >= atomic_read(&leader->group_signals->live_threads))
		goto out;
	// Counts nr steps from the leader: 0 gives the leader itself and 2 the third thread. Meeting
	// the leader again means that the ring is shorter than nr.
	for (pos = leader; nr > 0; --nr) {
		pos = list_entry(pos->thread_link.next, struct task_struct, thread_link);
		if (pos == leader) {
			pos = nullptr;
			goto out;
		}
	}
found:
	get_task_struct(pos);
out:
	rcu_read_unlock();
	return pos;
}

static struct task_struct *next_tid(struct task_struct *start)
{
	struct task_struct *pos = nullptr;
	rcu_read_lock();
	// A thread that has lost its pid link may be off the ring, so its pointer is not followed and
	// the listing ends there.
	if (start->pid_links[PIDTYPE_PID].pid) {
		pos = list_entry(start->thread_link.next, struct task_struct, thread_link);
		if (thread_group_leader(pos))
			pos = nullptr;
		else
			get_task_struct(pos);
	}
	rcu_read_unlock();
	// The caller's reference on start is always consumed and the result carries a new one, so the
	// loop in proc_task_readdir holds one thread at a time.
	put_task_struct(start);
	return pos;
}

extern "C" int proc_task_readdir(struct file *filp, void *dirent, dir_fill_t filldir)
{
	struct dentry *dentry = filp->f_path.dentry;
	struct inode *inode = dentry->d_inode;
	struct task_struct *task = proc_inode_task(inode);
	if (!task)
		return -ENOENT;
	struct task_struct *leader = nullptr;
	rcu_read_lock();
	// The leader is read only while the task still has its pid link, and gets a reference of its
	// own before the task is let go.
	if (task->pid_links[PIDTYPE_PID].pid) {
		leader = task->thread_group_leader;
		get_task_struct(leader);
	}
	rcu_read_unlock();
	put_task_struct(task);
	if (!leader)
		return -ENOENT;
	struct pid_ns_record *ns = proc_sb_ns(inode->i_sb);
	if (filp->f_pos == 0) {
		if (filldir(dirent, ".", 1, 0, inode->i_ino, DT_DIR) < 0)
			goto out;
		filp->f_pos++;
	}
	if (filp->f_pos == 1) {
		if (filldir(dirent, "..", 2, 1, parent_ino(dentry), DT_DIR) < 0)
			goto out;
		filp->f_pos++;
	}
	{
		// The remembered number is good for one call: it is cleared here and set again only when
		// the listing stops early.
		s32 tid = (s32)filp->f_version;
		filp->f_version = 0;
		// The position minus 2 is the index of the thread, used when no remembered number helps.
		for (task = first_tid(leader, tid, filp->f_pos - 2, ns); task; task = next_tid(task), filp->f_pos++) {
			tid = __task_pid_nr_ns(task, PIDTYPE_PID, ns);
			char name[12];
			int len = snprintf(name, sizeof(name), "%d", tid);
			if (proc_dentry_fill(filp, dirent, filldir, name, len, proc_tid_instantiate, task, nullptr) <
			    0) {
				// Resume here next time, wherever the thread is in the list then.
				filp->f_version = (u64)tid;
				// Leaving the loop skips next_tid, which would otherwise have dropped this
				// reference.
				put_task_struct(task);
				break;
			}
		}
	}
out:
	put_task_struct(leader);
	return 0;
}

extern "C" int proc_task_getattr(struct vfsmount *, struct dentry *dentry, struct file_stat *stat)
{
	struct inode *inode = dentry->d_inode;
	generic_fillattr(inode, stat);
	struct task_struct *p = proc_inode_task(inode);
	if (p) {
		// Each live thread has a subdirectory here, and so adds a link to the count stored in the
		// inode.
		stat->nlink += (u32)atomic_read(&p->group_signals->live_threads);
		put_task_struct(p);
	}
	return 0;
}

// ---- operation tables ---------------------------------------------------

namespace {
// No open function is needed, since proc_info_read finds the task and the handler through the
// inode each time.
const struct file_operations proc_info_file_operations = {
	.llseek = generic_file_llseek,
	.read = proc_info_read,
};
const struct file_operations proc_single_file_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_single_open,
	.release = single_release,
};
const struct file_operations proc_environ_operations = {
	.read = environ_read,
};
const struct file_operations proc_mem_operations = {
	.llseek = proc_mem_lseek,
	.read = mem_read,
	.open = mem_open,
};
const struct file_operations proc_sched_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = sched_write,
	.open = sched_open,
	.release = single_release,
};
// The three mount files share read and release because mounts_open_common builds the same private
// record for each; only the seq operations passed at open differ.
const struct file_operations proc_mounts_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.poll = mounts_poll,
	.open = mounts_open,
	.release = mounts_release,
};
const struct file_operations proc_mountinfo_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.poll = mounts_poll,
	.open = mountinfo_open,
	.release = mounts_release,
};
// There is no poll here, so changes of the mount table are announced only through the other two
// files.
const struct file_operations proc_mountstats_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = mountstats_open,
	.release = mounts_release,
};
const struct file_operations proc_oom_adj_operations = {
	.read = oom_adjust_read,
	.write = oom_adjust_write,
};
const struct file_operations proc_coredump_filter_operations = {
	.read = coredump_filter_read,
	.write = coredump_filter_write,
};
const struct file_operations proc_fdinfo_file_operations = {
	.read = proc_fdinfo_read,
	.open = nonseekable_open,
};
const struct file_operations proc_tgid_base_operations = {
	.read = generic_read_dir,
	.readdir = proc_tgid_base_readdir,
};
const struct file_operations proc_tid_base_operations = {
	.read = generic_read_dir,
	.readdir = proc_tid_base_readdir,
};
const struct file_operations proc_task_dir_operations = {
	.read = generic_read_dir,
	.readdir = proc_task_readdir,
};
const struct file_operations proc_fd_dir_operations = {
	.read = generic_read_dir,
	.readdir = proc_fd_readdir,
};
const struct file_operations proc_fdinfo_dir_operations = {
	.read = generic_read_dir,
	.readdir = proc_fdinfo_readdir,
};
}

extern "C" {

// The default from proc_task_inode_make, kept by the plain files. It serves to refuse mode
// changes.
constinit const struct inode_operations proc_task_def_iops = {
	.setattr = proc_task_setattr,
};
constinit const struct inode_operations proc_tgid_base_iops = {
	.lookup = proc_tgid_base_lookup,
	.setattr = proc_task_setattr,
	.getattr = proc_pid_getattr,
};
constinit const struct inode_operations proc_tid_base_iops = {
	.lookup = proc_tid_base_lookup,
	.setattr = proc_task_setattr,
	.getattr = proc_pid_getattr,
};
constinit const struct inode_operations proc_task_dir_iops = {
	.lookup = proc_task_lookup,
	.setattr = proc_task_setattr,
	.getattr = proc_task_getattr,
};
// Only fd lets a process in past the usual permission check; fdinfo has no such exception.
constinit const struct inode_operations proc_fd_dir_iops = {
	.lookup = proc_fd_lookup,
	.permission = proc_fd_permission,
	.setattr = proc_task_setattr,
};
constinit const struct inode_operations proc_fdinfo_dir_iops = {
	.lookup = proc_fdinfo_lookup,
	.setattr = proc_task_setattr,
};
constinit const struct inode_operations proc_task_link_iops = {
	.readlink = proc_task_readlink,
	.follow_link = proc_task_follow_link,
	.setattr = proc_task_setattr,
};
// put_link pairs with follow_link and frees the text made there. The links in proc_task_link_iops
// need none, as they go to their target directly.
constinit const struct inode_operations proc_self_iops = {
	.readlink = proc_self_readlink,
	.follow_link = proc_self_follow_link,
	.put_link = proc_self_put_link,
};
constinit const struct dentry_ops proc_pid_dentry_ops = {
	.d_revalidate = proc_pid_revalidate,
	.d_delete = proc_pid_dentry_delete,
};
// Only the revalidation looks at the descriptor. The delete hook asks for the task alone, so the
// dentry of a closed descriptor stays until it is next looked up.
constinit const struct dentry_ops proc_fd_dentry_ops = {
	.d_revalidate = proc_fd_revalidate,
	.d_delete = proc_pid_dentry_delete,
};
constinit const struct dentry_ops proc_base_dentry_ops = {
	.d_revalidate = proc_base_revalidate,
	.d_delete = proc_pid_dentry_delete,
};

}

// System V shared memory: each segment is an unlinked tmpfs file; an
// attach maps a small file forwarding to it, whose mappings keep the
// attach count so a removed segment lives until its last detach.
#include <orvane/shm.h>
#include <orvane/ipc_calls.h>
#include <orvane/shmem_fs.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mman.h>
#include <orvane/file.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/slab.h>
#include <orvane/uaccess.h>
#include <orvane/capability.h>
#include <orvane/cred.h>
#include <orvane/sched_signal.h>
#include <orvane/swap.h>
#include <orvane/seq_file.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/fcntl.h>
#include <orvane/kernel.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "util.h"

namespace {

// Creates, attaches, detaches, controls and lists shared memory segments. shmget goes through the
// key lookup in util.cpp, which calls back through shm_get_ops. shmat wraps the segment's file in
// a second file whose private data names the segment, and the area operations of that mapping keep
// shm_nattch in step with the areas mapped. The set's rw_mutex covers creation, removal and
// shm_tot, and is taken before an entry's spinlock, which covers the fields of one segment. An
// attach borrows the backing file without a reference of its own, so only a nonzero shm_nattch
// keeps that file open.
struct sysv_shm_segment *shp_of(struct sysv_ipc_perm *p) { return container_of(p, struct sysv_shm_segment, shm_perm); }
struct sysv_ipc_ids *shm_ids(struct sysv_ipc_namespace *ns) { return &ns->ids[SYSV_IPC_SHM_IDS]; }
struct sysv_shm_file_data *shm_file_data(struct file *file) { return (struct sysv_shm_file_data *)file->private_data; }
// Rounds up to whole pages: with 4096-byte pages, 5000 bytes count as 2. Creation and destruction
// both use it, so shm_tot loses exactly what it gained.
unsigned long shm_pages(unsigned long size) { return (size + PAGE_SIZE - 1) >> PAGE_SHIFT; }

// Declared ahead because the functions below take the addresses of these tables, which are defined
// at the end.
extern const struct file_operations sysv_shm_file_operations;
extern const struct file_operations sysv_shm_file_operations_huge;
extern const struct vm_area_ops sysv_shm_vm_ops;

// Called with rw_mutex held for writing and the segment locked; unlocks.
void sysv_shm_destroy(struct sysv_ipc_namespace *ns, struct sysv_shm_segment *shp)
{
	// The total and the identifier set change under rw_mutex. sysv_ipc_remove_id also marks the
	// entry deleted, so a task already waiting for its spinlock gets -EINVAL once it acquires it.
	ns->shm_tot -= shm_pages(shp->shm_segsz);
	sysv_ipc_remove_id(shm_ids(ns), &shp->shm_perm);
	sysv_ipc_unlock(&shp->shm_perm);
	// Undoes a SHM_LOCK still in force, against the user recorded when it was set; this needs the
	// file, so it comes before the fput.
	if (shp->mlock_user) {
		(void)shmem_pin_segment(shp->shm_file, 0, shp->mlock_user);
		shp->mlock_user = nullptr;
	}
	// Drops the segment's own file reference, after the unlock because fput can sleep. The
	// segment's memory goes only after an RCU grace period, since a lookup may still hold the
	// pointer.
	fput(shp->shm_file);
	sysv_ipc_rcu_ref_put(shp);
}

// An attach gone: destroy a removed segment nobody uses any more.
void sysv_shm_drop_attach(struct sysv_ipc_namespace *ns, int id, bool touch)
{
	struct sysv_ipc_ids *ids = shm_ids(ns);
	// Taken for every detach, before it is known whether this is the last one: destroying needs
	// rw_mutex, and a sleeping lock cannot be acquired once the entry's spinlock is held.
	anon_down_write(&ids->rw_mutex);
	struct sysv_ipc_perm *perm = sysv_ipc_lock_index(ids, id % SYSV_IPC_SEQ_MULTIPLIER);
	BUG_ON(IS_ERR(perm));
	struct sysv_shm_segment *shp = shp_of(perm);
	// False when shm_attach_segment gives back its temporary count, which is not a detach and must
	// not change the detach time or last pid.
	if (touch) {
		shp->shm_lprid = ipc_tgid_current();
		shp->shm_dtim = ipc_now();
	}
	shp->shm_nattch--;
	if (shp->shm_nattch == 0 && (shp->shm_perm.mode & SHM_DEST))
		sysv_shm_destroy(ns, shp);
	else
		sysv_ipc_unlock(perm);
	anon_up_write(&ids->rw_mutex);
}

// Runs as getnew with rw_mutex held for writing, so the limit check and the later update of
// shm_tot cannot interleave with another creation. Returns the new id or a negative error.
int sysv_shm_segment_create(struct sysv_ipc_namespace *ns, struct sysv_ipc_params *params)
{
	size_t size = params->u.size;
	int shmflg = params->flg;
	if (size == 0 || size > ns->shm_ctlmax)
		return -EINVAL;
	unsigned long pages = shm_pages(size);
	// shm_tot and shm_ctlall count pages, while shm_ctlmax above is in bytes.
	if (ns->shm_tot + pages > ns->shm_ctlall)
		return -ENOSPC;

	// The memory is not zeroed and starts with one reference. Each field must be set here or by
	// sysv_ipc_add_id, which fills in the lock, owner, sequence and id.
	auto *shp = (struct sysv_shm_segment *)sysv_ipc_rcu_alloc(sizeof(struct sysv_shm_segment));
	if (!shp)
		return -ENOMEM;
	shp->shm_perm.key = params->key;
	shp->shm_perm.mode = (u32)shmflg & 0777;
	shp->shm_perm.security = nullptr;
	shp->mlock_user = nullptr;

	// Room for "SYSV", eight hex digits and the terminator, 4 + 8 + 1 = 13. Key 0x1234 gives
	// SYSV00001234.
	char name[13];
	snprintf(name, sizeof(name), "SYSV%08x", (u32)params->key);
	int error = -ENOSYS;
	struct file *file;
	if (shmflg & SHM_HUGETLB)
		goto no_file;
	{
		u32 flags = 0;
		// With sysctl_overcommit_memory at 2 the caller's SHM_NORESERVE is ignored and the file is
		// set up with ordinary accounting.
		if ((shmflg & SHM_NORESERVE) && sysctl_overcommit_memory != 2)
			flags = TMPFS_NORESERVE;
		file = shmem_file_setup(name, (loff_t)size, flags);
	}
	if (IS_ERR(file)) {
		error = (int)PTR_ERR(file);
		goto no_file;
	}
	{
		// On success the entry is already findable but comes back locked, so a lookup by id waits
		// until the fields below are filled in. On failure no lock is held and the file must be
		// put here.
		int index = sysv_ipc_add_id(shm_ids(ns), &shp->shm_perm, ns->shm_ctlmni);
		if (index < 0) {
			error = index;
			fput(file);
			goto no_file;
		}
	}
	shp->shm_cprid = ipc_tgid_current();
	shp->shm_lprid = 0;
	shp->shm_atim = shp->shm_dtim = 0;
	shp->shm_ctim = ipc_now();
	shp->shm_segsz = (u32)size;
	shp->shm_nattch = 0;
	shp->shm_file = file;
	file->f_path.dentry->d_inode->i_ino = (u32)shp->shm_perm.id;
	ns->shm_tot += pages;
	error = shp->shm_perm.id;
	sysv_ipc_unlock(&shp->shm_perm);
	return error;

no_file:
	// Drops the only reference. Nothing has been added to shm_tot on any path that leads here.
	sysv_ipc_rcu_ref_put(shp);
	return error;
}

// get_existing_or_new calls associate without a null test, so the table must supply one. The mode
// check has already been made there, and nothing is added to it.
int sysv_shm_associate(struct sysv_ipc_perm *, int) { return 0; }

int sysv_shm_more_checks(struct sysv_ipc_perm *perm, struct sysv_ipc_params *params)
{
	// An existing segment must be at least as large as the request: asking 8192 bytes of a
	// 4096-byte one fails, while asking 0 accepts any size.
	return shp_of(perm)->shm_segsz < params->u.size ? -EINVAL : 0;
}

const struct sysv_ipc_get_ops shm_get_ops = {
	.getnew = sysv_shm_segment_create,
	.associate = sysv_shm_associate,
	.more_checks = sysv_shm_more_checks,
};

} // namespace

extern "C" {

// Counts one more area on the segment. sysv_shm_file_mmap calls it for a new mapping, and the
// memory manager calls it as an area operation when an area is duplicated or split. The entry must
// exist: either the temporary count of shmat or the area being copied already holds it, so a
// failed lookup is a bug.
void sysv_shm_vm_open(struct vm_area_struct *vma)
{
	struct sysv_shm_file_data *sfd = shm_file_data(vma->vm_file);
	struct sysv_ipc_perm *perm = sysv_ipc_lock_index(shm_ids(sfd->ns), sfd->id % SYSV_IPC_SEQ_MULTIPLIER);
	BUG_ON(IS_ERR(perm));
	struct sysv_shm_segment *shp = shp_of(perm);
	shp->shm_atim = ipc_now();
	shp->shm_lprid = ipc_tgid_current();
	shp->shm_nattch++;
	sysv_ipc_unlock(perm);
}

void sysv_shm_vm_close(struct vm_area_struct *vma)
{
	struct sysv_shm_file_data *sfd = shm_file_data(vma->vm_file);
	sysv_shm_drop_attach(sfd->ns, sfd->id, true);
}

// Passes the fault to the handler of the backing file, saved in sysv_shm_file_mmap before the area
// operations were replaced.
unsigned sysv_shm_vm_fault(struct vm_area_struct *vma, struct fault_request *req)
{
	return shm_file_data(vma->vm_file)->vm_ops->fault(vma, req);
}

int sysv_shm_file_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct sysv_shm_file_data *sfd = shm_file_data(file);
	// The backing file sets up the area first and installs its own operations. These are saved for
	// faults, then replaced so that open and close keep the attach count. A failure returns before
	// anything is counted.
	int ret = sfd->file->f_op->mmap(sfd->file, vma);
	if (ret)
		return ret;
	sfd->vm_ops = vma->vm_ops;
	BUG_ON(!sfd->vm_ops || !sfd->vm_ops->fault);
	vma->vm_ops = &sysv_shm_vm_ops;
	// Mapping a file does not call the open operation for the first area, so it is counted by
	// hand; the close at unmap balances it.
	sysv_shm_vm_open(vma);
	return 0;
}

int sysv_shm_file_release(struct inode *, struct file *file)
{
	// Frees only the private data. The backing file may already be gone, because closing the last
	// area can destroy a removed segment before this file is released.
	kfree(shm_file_data(file));
	file->private_data = nullptr;
	return 0;
}

int sysv_shm_fsync(struct file *file, struct dentry *dentry, int datasync)
{
	struct sysv_shm_file_data *sfd = shm_file_data(file);
	if (!sfd->file->f_op->fsync)
		return -EINVAL;
	return sfd->file->f_op->fsync(sfd->file, dentry, datasync);
}

unsigned long sysv_shm_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
					 unsigned long pgoff, unsigned long flags)
{
	// The search is made for the backing file, so its own placement rule wins over that of the
	// address space. Errors come back as a negative value cast to unsigned long.
	struct file *backing = shm_file_data(file)->file;
	if (backing->f_op->get_unmapped_area)
		return backing->f_op->get_unmapped_area(backing, addr, len, pgoff, flags);
	struct mm_struct *mm = current->addr_space;
	if (!mm || !mm->get_unmapped_area)
		return (unsigned long)-ENOMEM;
	return mm->get_unmapped_area(backing, addr, len, pgoff, flags);
}

int sysv_shm_is_huge_attach(struct file *file) { return file->f_op == &sysv_shm_file_operations_huge; }

// Maps a segment into the current address space. Returns 0 with the address in raddr, or a
// negative error, in which case raddr must not be used.
long shm_attach_segment(int shmid, char __user *shmaddr, int shmflg, unsigned long *raddr)
{
	struct sysv_ipc_namespace *ns = sysv_ipc_current_ns();
	if (shmid < 0)
		return -EINVAL;
	unsigned long addr = (unsigned long)shmaddr;
	unsigned long flags = MAP_SHARED;
	if (addr) {
		// With 4096-byte pages, 0x12345 becomes 0x12000 under SHM_RND and is refused without it.
		// SHM_REMAP needs an explicit address.
		if (addr & (PAGE_SIZE - 1)) {
			if (!(shmflg & SHM_RND))
				return -EINVAL;
			addr &= ~(PAGE_SIZE - 1);
		}
		flags |= MAP_FIXED;
	} else if (shmflg & SHM_REMAP) {
		return -EINVAL;
	}

	unsigned long prot;
	int acc_mode;
	u32 f_mode;
	if (shmflg & SHM_RDONLY) {
		prot = PROT_READ;
		acc_mode = 0444;
		f_mode = FM_READ;
	} else {
		prot = PROT_READ | PROT_WRITE;
		acc_mode = 0666;
		f_mode = FM_READ | FM_WRITE;
	}
	if (shmflg & SHM_EXEC) {
		prot |= PROT_EXEC;
		acc_mode |= 0111;
	}

	struct sysv_ipc_perm *perm = sysv_ipc_lock_id(shm_ids(ns), shmid);
	if (IS_ERR(perm))
		return PTR_ERR(perm);
	struct sysv_shm_segment *shp = shp_of(perm);
	// sysv_ipc_perm_check folds the three octal digits together, so 0444 with 0111 added asks for
	// read and execute in whichever class the caller falls.
	if (sysv_ipc_perm_check(perm, acc_mode)) {
		sysv_ipc_unlock(perm);
		return -EACCES;
	}
	struct file *backing = shp->shm_file;
	struct path path = backing->f_path;
	// The new file needs its own dentry reference. alloc_file takes it over on success; the
	// failure paths below must drop it.
	dget(path.dentry);
	shp->shm_nattch++; // holds the segment while we sleep below
	unsigned long size = (unsigned long)path.dentry->d_inode->i_size;
	sysv_ipc_unlock(perm);

	long err = -ENOMEM;
	struct file *file = nullptr;
	auto *sfd = (struct sysv_shm_file_data *)kzalloc(sizeof(struct sysv_shm_file_data), GFP_KERNEL);
	if (!sfd) {
		dput(path.dentry);
		goto out_nattch;
	}
	file = alloc_file(path.mnt, path.dentry, f_mode,
			  sysv_shm_is_huge_attach(backing) ? &sysv_shm_file_operations_huge : &sysv_shm_file_operations);
	if (!file) {
		kfree(sfd);
		dput(path.dentry);
		goto out_nattch;
	}
	file->f_flags = (f_mode & FM_WRITE) ? O_RDWR : O_RDONLY;
	file->private_data = sfd;
	file->f_mapping = backing->f_mapping;
	sfd->id = shp->shm_perm.id;
	sfd->ns = ns;
	sfd->file = backing;
	sfd->vm_ops = nullptr;

	{
		struct mm_struct *mm = current->addr_space;
		anon_down_write(&mm->mmap_sem);
		err = -EINVAL;
		// MAP_FIXED would silently replace what is mapped there, so without SHM_REMAP an overlap
		// is refused. For addr 0x10000 and size 0x3000, a next area starting at 0x12000 fails and
		// one at 0x13000 passes.
		if (addr && !(shmflg & SHM_REMAP)) {
			struct vm_area_struct *vma = find_vma(mm, addr);
			if (vma && vma->vm_start < addr + size)
				goto out_unlock_mm;
			// Leave the stack room to grow.
			if (addr < mm->start_stack && addr > mm->start_stack - size - PAGE_SIZE * 5)
				goto out_unlock_mm;
		}
		{
			// Reaches sysv_shm_file_mmap through the file's operations, which adds the lasting
			// attach count.
			unsigned long user_addr = do_mmap_pgoff(file, addr, size, prot, flags, 0);
			*raddr = user_addr;
			err = 0;
			if (IS_ERR_VALUE(user_addr))
				err = (long)user_addr;
		}
	out_unlock_mm:
		anon_up_write(&mm->mmap_sem);
	}
	// A successful mapping holds its own reference to the file. After a failure this is the last
	// one, and the release frees sfd.
	fput(file);

out_nattch:
	// Gives back the temporary count. From 0, a successful attach goes to 1, then 2 in the
	// mapping, and back to 1 here. If mapping failed and the segment was removed meanwhile, this
	// call destroys it. It runs after mmap_sem is released.
	sysv_shm_drop_attach(ns, shmid, false);
	return err;
}

long syscall_shmget(s32 key, size_t size, int shmflg)
{
	struct sysv_ipc_namespace *ns = sysv_ipc_current_ns();
	struct sysv_ipc_params params = {.key = key, .flg = shmflg, .u = {}};
	params.u.size = size;
	return sysv_ipc_get_by_key(ns, shm_ids(ns), &shm_get_ops, &params);
}

long syscall_shmat(int shmid, char __user *shmaddr, int shmflg)
{
	unsigned long ret;
	long err = shm_attach_segment(shmid, shmaddr, shmflg, &ret);
	return err ? err : (long)ret;
}

long syscall_shmdt(char __user *shmaddr)
{
	unsigned long addr = (unsigned long)shmaddr;
	if (addr & (PAGE_SIZE - 1))
		return -EINVAL;
	struct mm_struct *mm = current->addr_space;
	int retval = -EINVAL;
	anon_down_write(&mm->mmap_sem);
	struct vm_area_struct *vma = find_vma(mm, addr);
	unsigned long size = 0;
	while (vma) {
		struct vm_area_struct *next = vma->vm_next;
		// An area belongs to an attach at addr if its distance from addr in pages equals its file
		// offset. This still finds an attach whose first page was unmapped: at 0x40000, the rest
		// starts at 0x41000 with offset 1.
		if (vma->vm_ops == &sysv_shm_vm_ops && (vma->vm_start - addr) / PAGE_SIZE == vma->vm_pgoff) {
			// Read before the unmap, which may free the area and destroy the segment; next was
			// saved for the same reason.
			size = (unsigned long)vma->vm_file->f_path.dentry->d_inode->i_size;
			(void)do_munmap(mm, vma->vm_start, vma->vm_end - vma->vm_start);
			retval = 0;
			vma = next;
			break;
		}
		vma = next;
	}
	// Rounded up because areas end on page boundaries. Otherwise the last piece of a 5000-byte
	// segment, ending 8192 bytes from addr, would fail the limit below.
	size = (size + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
	// The rest of the same attach, split into further areas.
	while (!retval && vma && vma->vm_end - addr <= size) {
		struct vm_area_struct *next = vma->vm_next;
		if (vma->vm_ops == &sysv_shm_vm_ops && (vma->vm_start - addr) / PAGE_SIZE == vma->vm_pgoff)
			(void)do_munmap(mm, vma->vm_start, vma->vm_end - vma->vm_start);
		vma = next;
	}
	anon_up_write(&mm->mmap_sem);
	return retval;
}

} // extern "C"

namespace {

// Carries out IPC_SET and IPC_RMID for the owner, the creator or a task with CAP_SYS_ADMIN. User
// memory is read before any lock is taken, since the copy may fault and sleep.
long sysv_shm_ctl_owner(struct sysv_ipc_namespace *ns, int shmid, int cmd, int version, void __user *buf)
	// sysv_ipc_ctl_lock_owner returns holding rw_mutex and the entry lock
	NO_THREAD_SAFETY_ANALYSIS
{
	struct sysv_shmid64_user set = {};
	if (cmd == IPC_SET) {
		if (version == IPC_64) {
			if (copy_from_user(&set, buf, sizeof(set)))
				return -EFAULT;
		} else if (version == 0) {
			struct sysv_shmid_old_user old;
			if (copy_from_user(&old, buf, sizeof(old)))
				return -EFAULT;
			// Only these three fields are carried over from the old layout, as
			// sysv_ipc_perm_update reads no others.
			set.shm_perm.uid = old.shm_perm.uid;
			set.shm_perm.gid = old.shm_perm.gid;
			set.shm_perm.mode = old.shm_perm.mode;
		} else {
			return -EFAULT;
		}
	}
	struct sysv_ipc_ids *ids = shm_ids(ns);
	struct sysv_ipc_perm *perm = sysv_ipc_ctl_lock_owner(ids, shmid);
	if (IS_ERR(perm))
		return PTR_ERR(perm);
	struct sysv_shm_segment *shp = shp_of(perm);
	if (cmd == IPC_RMID) {
		// A segment in use only loses its key, so shmget with that key no longer finds it, and
		// gets SHM_DEST, which makes sysv_shm_drop_attach destroy it at the last detach.
		// sysv_shm_destroy releases the entry lock itself; rw_mutex is released below in every
		// case.
		if (shp->shm_nattch) {
			// Found by id only from now on.
			shp->shm_perm.key = IPC_PRIVATE;
			shp->shm_perm.mode |= SHM_DEST;
			sysv_ipc_unlock(perm);
		} else {
			sysv_shm_destroy(ns, shp);
		}
	} else {
		sysv_ipc_perm_update(&set.shm_perm, perm);
		shp->shm_ctim = ipc_now();
		sysv_ipc_unlock(perm);
	}
	anon_up_write(&ids->rw_mutex);
	return 0;
}

u32 rlimit_memlock(void)
{
	struct signal_cache *sig = current->group_signals;
	return sig ? sig->rlimits[RLIMIT_MEMLOCK].rlim_cur : RLIM_INFINITY;
}

} // namespace

extern "C" long syscall_shmctl(int shmid, int cmd, void __user *buf)
{
	if (cmd < 0 || shmid < 0)
		return -EINVAL;
	struct sysv_ipc_namespace *ns = sysv_ipc_current_ns();
	struct sysv_ipc_ids *ids = shm_ids(ns);
	// Strips the IPC_64 bit from cmd and reports which user layout to use, so the range check and
	// the switch see the bare command.
	int version = sysv_ipc_cmd_version(&cmd);
	if (cmd >= 15)
		return -EINVAL;
	switch (cmd) {
	case IPC_INFO: {
		struct sysv_shminfo64_user info = {};
		info.shmmax = (u32)ns->shm_ctlmax;
		info.shmmin = 1;
		info.shmmni = info.shmseg = (u32)ns->shm_ctlmni;
		info.shmall = (u32)ns->shm_ctlall;
		if (version == IPC_64) {
			if (copy_to_user(buf, &info, sizeof(info)))
				return -EFAULT;
		} else if (version == 0) {
			struct sysv_shminfo_old_user old;
			// The old layout is signed, so a larger limit is capped instead of turning negative.
			old.shmmax = info.shmmax > 0x7fffffffu ? 0x7fffffff : (s32)info.shmmax;
			old.shmmin = (s32)info.shmmin;
			old.shmmni = (s32)info.shmmni;
			old.shmseg = (s32)info.shmseg;
			old.shmall = (s32)info.shmall;
			if (copy_to_user(buf, &old, sizeof(old)))
				return -EFAULT;
		} else {
			return -EFAULT;
		}
		rwsem_read_guard guard(&ids->rw_mutex);
		int max = sysv_ipc_max_index(ids);
		// Returns the highest index in use, the upper bound for a walk with SHM_STAT. An empty set
		// gives -1, reported as 0, the same as a single segment at index 0.
		return max < 0 ? 0 : max;
	}
	case SHM_INFO: {
		struct sysv_shm_info_user info = {};
		int max;
		{
			// Holding rw_mutex for reading keeps segments from being destroyed, so their files can
			// be followed without the entry locks. The guard ends before copy_to_user: a page
			// fault there takes mmap_sem, which shmdt holds while it acquires rw_mutex.
			rwsem_read_guard guard(&ids->rw_mutex);
			info.used_ids = ids->in_use;
			int seen = 0;
			// Indexes can have gaps, so the walk counts the entries found and stops once it has
			// seen all in use.
			for (int index = 0; index < SYSV_IPC_MNI && seen < ids->in_use; index++) {
				auto *perm = (struct sysv_ipc_perm *)idr_find(&ids->ipcs_idr, index);
				if (!perm)
					continue;
				seen++;
				struct inode *inode = shp_of(perm)->shm_file->f_path.dentry->d_inode;
				struct tmpfs_inode_info *tinfo = TMPFS_I(inode);
				spin_lock(&tinfo->lock);
				info.shm_rss += inode->i_mapping->nrpages;
				info.shm_swp += (u32)tinfo->in_swap;
				spin_unlock(&tinfo->lock);
			}
			info.shm_tot = (u32)ns->shm_tot;
			max = sysv_ipc_max_index(ids);
		}
		if (copy_to_user(buf, &info, sizeof(info)))
			return -EFAULT;
		return max < 0 ? 0 : max;
	}
	case IPC_STAT:
	case SHM_STAT: {
		// SHM_STAT takes a bare index and returns the full id found there; IPC_STAT takes an id,
		// and a stale sequence gives -EIDRM.
		struct sysv_ipc_perm *perm = cmd == SHM_STAT ? sysv_ipc_lock_index(ids, shmid) : sysv_ipc_lock_id(ids, shmid);
		if (IS_ERR(perm))
			return PTR_ERR(perm);
		long ret = cmd == SHM_STAT ? perm->id : 0;
		if (sysv_ipc_perm_check(perm, 0444)) {
			sysv_ipc_unlock(perm);
			return -EACCES;
		}
		struct sysv_shm_segment *shp = shp_of(perm);
		// A snapshot filled under the spinlock and copied out after the unlock, because
		// copy_to_user may sleep. It starts zeroed, so members not set below reach the user as
		// zero.
		struct sysv_shmid64_user out = {};
		sysv_ipc_perm_to_user64(perm, &out.shm_perm);
		out.shm_segsz = shp->shm_segsz;
		out.shm_atime = shp->shm_atim;
		out.shm_dtime = shp->shm_dtim;
		out.shm_ctime = shp->shm_ctim;
		out.shm_cpid = shp->shm_cprid;
		out.shm_lpid = shp->shm_lprid;
		out.shm_nattch = shp->shm_nattch;
		sysv_ipc_unlock(perm);
		if (version == IPC_64) {
			if (copy_to_user(buf, &out, sizeof(out)))
				return -EFAULT;
		} else if (version == 0) {
			struct sysv_shmid_old_user old = {};
			sysv_ipc_perm64_to_old(&out.shm_perm, &old.shm_perm);
			old.shm_segsz = (s32)out.shm_segsz;
			old.shm_atime = out.shm_atime;
			old.shm_dtime = out.shm_dtime;
			old.shm_ctime = out.shm_ctime;
			// The old layout keeps 16 bits for the pids and the attach count: pid 70000 is
			// reported as 4464.
			old.shm_cpid = (u16)out.shm_cpid;
			old.shm_lpid = (u16)out.shm_lpid;
			old.shm_nattch = (u16)out.shm_nattch;
			if (copy_to_user(buf, &old, sizeof(old)))
				return -EFAULT;
		} else {
			return -EFAULT;
		}
		return ret;
	}
	case SHM_LOCK:
	case SHM_UNLOCK: {
		(void)lru_pagevecs_drain_everywhere();
		struct sysv_ipc_perm *perm = sysv_ipc_lock_id(ids, shmid);
		if (IS_ERR(perm))
			return PTR_ERR(perm);
		struct sysv_shm_segment *shp = shp_of(perm);
		long err = 0;
		// Without CAP_IPC_LOCK the caller must be the owner or creator, and locking also needs a
		// nonzero RLIMIT_MEMLOCK. Unlocking does not look at the limit.
		if (!capable(CAP_IPC_LOCK)) {
			uid_t euid = current_euid();
			err = -EPERM;
			if (euid != perm->uid && euid != perm->cuid)
				goto out_unlock;
			if (cmd == SHM_LOCK && !rlimit_memlock())
				goto out_unlock;
		}
		if (cmd == SHM_LOCK) {
			struct user_struct *user = current->cred->user;
			err = shmem_pin_segment(shp->shm_file, 1, user);
			// Only the first lock records the user, so the later unpin, here or in
			// sysv_shm_destroy, goes to that same user whoever asks for it.
			if (!err && !(perm->mode & SHM_LOCKED)) {
				perm->mode |= SHM_LOCKED;
				shp->mlock_user = user;
			}
		} else {
			if (shp->mlock_user)
				(void)shmem_pin_segment(shp->shm_file, 0, shp->mlock_user);
			perm->mode &= ~(u32)SHM_LOCKED;
			shp->mlock_user = nullptr;
			err = 0;
		}
	out_unlock:
		sysv_ipc_unlock(perm);
		return err;
	}
	case IPC_RMID:
	case IPC_SET:
		return sysv_shm_ctl_owner(ns, shmid, cmd, version, buf);
	}
	return -EINVAL;
}

extern "C" {

// Prints one segment in the column order of the header given in sysv_shm_boot_init; change both
// together. The mode is printed whole, including the SHM_DEST and SHM_LOCKED bits.
int sysv_shm_proc_row(struct seq_file *s, void *it)
{
	struct sysv_shm_segment *shp = shp_of((struct sysv_ipc_perm *)it);
	return seq_printf(s, "%10d %10d  %4o %10lu %5u %5u  %5lu %5u %5u %5u %5u %10lu %10lu %10lu\n",
			  shp->shm_perm.key, shp->shm_perm.id, shp->shm_perm.mode, (unsigned long)shp->shm_segsz,
			  shp->shm_cprid, shp->shm_lprid, (unsigned long)shp->shm_nattch, shp->shm_perm.uid,
			  shp->shm_perm.gid, shp->shm_perm.cuid, shp->shm_perm.cgid, (unsigned long)shp->shm_atim,
			  (unsigned long)shp->shm_dtim, (unsigned long)shp->shm_ctim);
}

void sysv_shm_ns_init(struct sysv_ipc_namespace *ns)
{
	// The largest segment is 0x2000000 bytes, 32 MiB. The total is 0x200000 pages, which is 8 GiB
	// with 4096-byte pages.
	ns->shm_ctlmax = 0x2000000;
	ns->shm_ctlall = 0x200000;
	ns->shm_ctlmni = 4096;
	ns->shm_tot = 0;
	sysv_ipc_ids_init(shm_ids(ns));
}

void sysv_shm_boot_init(void)
{
	// The identifier set must be initialised before the proc entry can walk it.
	sysv_shm_ns_init(&init_sysv_ipc_namespace);
	sysv_ipc_proc_register("sysvipc/shm",
			       "       key      shmid perms       size  cpid  lpid nattch   uid   gid  cuid  cgid "
			       "     atime      dtime      ctime\n",
			       SYSV_IPC_SHM_IDS, sysv_shm_proc_row);
}

} // extern "C"

namespace {

constinit const struct file_operations sysv_shm_file_operations = {
	.mmap = sysv_shm_file_mmap,
	.release = sysv_shm_file_release,
	.fsync = sysv_shm_fsync,
	.get_unmapped_area = sysv_shm_get_unmapped_area,
};

// Huge-page attaches: never selected in this build.
constinit const struct file_operations sysv_shm_file_operations_huge = {
	.mmap = sysv_shm_file_mmap,
	.release = sysv_shm_file_release,
	.fsync = sysv_shm_fsync,
	.get_unmapped_area = sysv_shm_get_unmapped_area,
};

// The address of this table also serves as a mark: syscall_shmdt recognises shared memory areas by
// comparing vm_ops with it.
constinit const struct vm_area_ops sysv_shm_vm_ops = {
	.open = sysv_shm_vm_open,
	.close = sysv_shm_vm_close,
	.fault = sysv_shm_vm_fault,
};

} // namespace

// include/orvane/shm.h: System V shared memory, segments backed by
// unlinked files of the internal tmpfs instance.
#pragma once
#include <orvane/ipc.h>

#include <orvane/abi/ipc.h>

extern "C" {
struct file;
struct user_struct;
struct vm_area_struct;
struct vm_area_ops;
struct fault_request;
struct seq_file;
struct dentry;

// The u32 size keeps a segment below 4 GiB, although a tmpfs file can hold about 2 TiB
// (TMPFS_MAX_BYTES).
struct sysv_shm_segment {
	struct sysv_ipc_perm shm_perm;
	struct file *shm_file;
	u32 shm_nattch;
	u32 shm_segsz;
	// Last attach, detach and change, in seconds as System V defines them; unsigned 32 bits reach
	// 2106.
	u32 shm_atim, shm_dtim, shm_ctim;
	s32 shm_cprid, shm_lprid;
	struct user_struct *mlock_user;
};

// Names the segment by id and namespace and holds no pointer to it, so reaching the segment takes
// a lookup.
struct sysv_shm_file_data {
	int id;
	struct sysv_ipc_namespace *ns;
	struct file *file;
	const struct vm_area_ops *vm_ops;
};

long syscall_shmat(int shmid, char __user *shmaddr, int shmflg);
int sysv_shm_file_mmap(struct file *file, struct vm_area_struct *vma);
int sysv_shm_file_release(struct inode *inode, struct file *file);
int sysv_shm_fsync(struct file *file, struct dentry *dentry, int datasync);
unsigned long sysv_shm_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
					 unsigned long pgoff, unsigned long flags);
int sysv_shm_is_huge_attach(struct file *file);
// By kernel convention open runs when an area is duplicated, as by fork or a split, and close when
// one goes, so their effects must balance.
void sysv_shm_vm_open(struct vm_area_struct *vma);
void sysv_shm_vm_close(struct vm_area_struct *vma);
unsigned sysv_shm_vm_fault(struct vm_area_struct *vma, struct fault_request *req);
int sysv_shm_proc_row(struct seq_file *s, void *it);
}

// include/orvane/shm.h: System V shared memory, segments backed by
// unlinked files of the internal tmpfs instance.
#pragma once
#include <orvane/ipc.h>

#define SHM_RDONLY 0x1000
#define SHM_RND 0x2000
#define SHM_REMAP 0x4000
#define SHM_EXEC 0x8000
#define SHM_HUGETLB 0x800
#define SHM_NORESERVE 0x1000

#define SHM_LOCK 11
#define SHM_UNLOCK 12
#define SHM_STAT 13
#define SHM_INFO 14

// Segment mode bits beyond the permissions.
#define SHM_DEST 0x200
#define SHM_LOCKED 0x400

extern "C" {
struct file;
struct user_struct;
struct vm_area_struct;
struct vm_area_ops;
struct fault_request;
struct seq_file;
struct dentry;

struct sysv_shm_segment {
	struct sysv_ipc_perm shm_perm;
	struct file *shm_file;
	u32 shm_nattch;
	u32 shm_segsz;
	u32 shm_atim, shm_dtim, shm_ctim;
	s32 shm_cprid, shm_lprid;
	struct user_struct *mlock_user;
};

struct sysv_shm_file_data {
	int id;
	struct sysv_ipc_namespace *ns;
	struct file *file;
	const struct vm_area_ops *vm_ops;
};

// User records.
struct sysv_shmid64_user {
	struct sysv_ipc64_perm_user shm_perm;
	u32 pad1;
	u32 shm_atime;
	u32 pad2;
	u32 shm_dtime;
	u32 pad3;
	u32 shm_ctime;
	u32 pad4;
	u32 shm_segsz;
	s32 shm_cpid;
	s32 shm_lpid;
	u32 shm_nattch;
	u32 unused1, unused2;
	u32 pad_to_104;
};
static_assert(sizeof(struct sysv_shmid64_user) == 104);

struct sysv_shmid_old_user {
	struct sysv_ipc_old_perm_user shm_perm;
	s32 shm_segsz;
	u32 shm_atime, shm_dtime, shm_ctime;
	u16 shm_cpid, shm_lpid;
	u16 shm_nattch, shm_unused;
	u32 shm_unused2, shm_unused3;
};
static_assert(sizeof(struct sysv_shmid_old_user) == 60);

struct sysv_shminfo64_user {
	u32 shmmax, shmmin, shmmni, shmseg, shmall;
	u32 unused[4];
};
static_assert(sizeof(struct sysv_shminfo64_user) == 36);

struct sysv_shminfo_old_user {
	s32 shmmax, shmmin, shmmni, shmseg, shmall;
};
static_assert(sizeof(struct sysv_shminfo_old_user) == 20);

struct sysv_shm_info_user {
	s32 used_ids;
	u32 shm_tot, shm_rss, shm_swp, swap_attempts, swap_successes;
};
static_assert(sizeof(struct sysv_shm_info_user) == 24);

long syscall_shmat(int shmid, char __user *shmaddr, int shmflg);
int sysv_shm_file_mmap(struct file *file, struct vm_area_struct *vma);
int sysv_shm_file_release(struct inode *inode, struct file *file);
int sysv_shm_fsync(struct file *file, struct dentry *dentry, int datasync);
unsigned long sysv_shm_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
					 unsigned long pgoff, unsigned long flags);
int sysv_shm_is_huge_attach(struct file *file);
void sysv_shm_vm_open(struct vm_area_struct *vma);
void sysv_shm_vm_close(struct vm_area_struct *vma);
unsigned sysv_shm_vm_fault(struct vm_area_struct *vma, struct fault_request *req);
int sysv_shm_proc_row(struct seq_file *s, void *it);
}

// include/orvane/abi/ipc.h: System V IPC: flags, commands and the user
// records of message queues, semaphore sets and shared memory.
#pragma once
#include <orvane/abi/types.h>

// Gives the three System V mechanisms a shared set of flags and control commands, then the numbers
// and records each one adds. The status records come in pairs, each headed by its matching
// permission record: the IPC_64 bit in a command asks for the wide layout, so IPC_STAT is 0x102
// with it and 2 without. Size assertions stop the build if a record changes length.
#define IPC_CREAT 0x200
#define IPC_EXCL 0x400
#define IPC_NOWAIT 0x800
#define IPC_PRIVATE 0

#define IPC_RMID 0
#define IPC_SET 1
#define IPC_STAT 2
#define IPC_INFO 3

// The command bit asking for the 64-bit record layouts.
#define IPC_64 0x100

// User permission records.
struct sysv_ipc64_perm_user {
	abi_u32 key;
	abi_u32 uid, gid, cuid, cgid;
	abi_u32 mode;
	abi_u32 seq;
	abi_u32 pad;
	abi_u64 reserved[2];
};
ABI_ASSERT(sizeof(struct sysv_ipc64_perm_user) == 48);

struct sysv_ipc_old_perm_user {
	abi_u32 key;
	abi_u32 uid, gid, cuid, cgid;
	abi_u32 mode;
	// Only 16 bits here against 32 in the wide record, so a sequence number above 65535 loses its
	// upper half.
	abi_u16 seq;
	abi_u16 pad;
};
ABI_ASSERT(sizeof(struct sysv_ipc_old_perm_user) == 28);

#define SEM_UNDO 0x1000
#define SEMVMX 32767
#define SEMAEM 32767

// Numbers from 11 up repeat across the mechanisms: 11 is GETPID here, MSG_STAT for queues and
// SHM_LOCK for segments, so a command has meaning only together with its call.
#define GETPID 11
#define GETVAL 12
#define GETALL 13
#define GETNCNT 14
#define GETZCNT 15
#define SETVAL 16
#define SETALL 17
#define SEM_STAT 18
#define SEM_INFO 19

// One semaphore operation as user space writes it.
struct sembuf {
	abi_u16 sem_num;
	abi_s16 sem_op;
	abi_s16 sem_flg;
};
ABI_ASSERT(sizeof(struct sembuf) == 6);

// User records.
struct sysv_semid64_user {
	struct sysv_ipc64_perm_user sem_perm;
	// Each pad and the time after it fill eight bytes, with the time in the second word: pad1 lies
	// at offset 48, sem_otime at 52.
	abi_u32 pad1;
	abi_u32 sem_otime;
	abi_u32 pad2;
	abi_u32 sem_ctime;
	abi_u32 sem_nsems;
	abi_u32 unused3, unused4;
	// The fields before this end at 76; naming the last word keeps the tail from being implicit
	// padding where abi_u64 is eight-byte aligned.
	abi_u32 pad_to_80;
};
ABI_ASSERT(sizeof(struct sysv_semid64_user) == 80);

struct sysv_semid_old_user {
	struct sysv_ipc_old_perm_user sem_perm;
	abi_u32 sem_otime;
	abi_u32 sem_ctime;
	abi_u32 reserved[4];
	abi_u16 sem_nsems;
	abi_u16 pad;
};
ABI_ASSERT(sizeof(struct sysv_semid_old_user) == 56);

struct sysv_seminfo_user {
	abi_s32 semmap, semmni, semmns, semmnu, semmsl, semopm, semume, semusz, semvmx, semaem;
};
ABI_ASSERT(sizeof(struct sysv_seminfo_user) == 40);

#define MSG_NOERROR 0x1000
#define MSG_EXCEPT 0x2000
#define MSG_STAT 11
#define MSG_INFO 12

// User records.
struct sysv_msqid64_user {
	struct sysv_ipc64_perm_user msg_perm;
	abi_u32 pad1;
	abi_u32 msg_stime;
	abi_u32 pad2;
	abi_u32 msg_rtime;
	abi_u32 pad3;
	abi_u32 msg_ctime;
	abi_u32 msg_cbytes;
	abi_u32 msg_qnum;
	abi_u32 msg_qbytes;
	abi_s32 msg_lspid;
	abi_s32 msg_lrpid;
	abi_u32 unused4, unused5;
	abi_u32 pad_to_104;
};
ABI_ASSERT(sizeof(struct sysv_msqid64_user) == 104);

struct sysv_msqid_old_user {
	struct sysv_ipc_old_perm_user msg_perm;
	abi_u32 msg_first, msg_last;
	abi_u32 msg_stime, msg_rtime, msg_ctime;
	abi_u32 msg_lcbytes, msg_lqbytes;
	// These 16-bit fields stop at 65535; msg_lcbytes and msg_lqbytes are 32 bits wide and can hold
	// larger byte counts.
	abi_u16 msg_cbytes, msg_qnum, msg_qbytes, msg_lspid, msg_lrpid;
	abi_u16 pad;
};
ABI_ASSERT(sizeof(struct sysv_msqid_old_user) == 68);

struct sysv_msginfo_user {
	abi_s32 msgpool, msgmap, msgmax, msgmnb, msgmni, msgssz, msgtql;
	abi_u16 msgseg;
	abi_u16 pad;
};
ABI_ASSERT(sizeof(struct sysv_msginfo_user) == 32);

#define SHM_RDONLY 0x1000
#define SHM_RND 0x2000
#define SHM_REMAP 0x4000
#define SHM_EXEC 0x8000
#define SHM_HUGETLB 0x800
// Same bit as SHM_RDONLY: this one is a flag of shmget, the other of shmat, so the call decides
// the meaning.
#define SHM_NORESERVE 0x1000

#define SHM_LOCK 11
#define SHM_UNLOCK 12
#define SHM_STAT 13
#define SHM_INFO 14

// Segment mode bits beyond the permissions.
#define SHM_DEST 0x200
#define SHM_LOCKED 0x400

// User records.
struct sysv_shmid64_user {
	struct sysv_ipc64_perm_user shm_perm;
	abi_u32 pad1;
	abi_u32 shm_atime;
	abi_u32 pad2;
	abi_u32 shm_dtime;
	abi_u32 pad3;
	abi_u32 shm_ctime;
	abi_u32 pad4;
	abi_u32 shm_segsz;
	abi_s32 shm_cpid;
	abi_s32 shm_lpid;
	abi_u32 shm_nattch;
	abi_u32 unused1, unused2;
	abi_u32 pad_to_104;
};
ABI_ASSERT(sizeof(struct sysv_shmid64_user) == 104);

struct sysv_shmid_old_user {
	struct sysv_ipc_old_perm_user shm_perm;
	abi_s32 shm_segsz;
	abi_u32 shm_atime, shm_dtime, shm_ctime;
	abi_u16 shm_cpid, shm_lpid;
	abi_u16 shm_nattch, shm_unused;
	abi_u32 shm_unused2, shm_unused3;
};
ABI_ASSERT(sizeof(struct sysv_shmid_old_user) == 60);

struct sysv_shminfo64_user {
	abi_u32 shmmax, shmmin, shmmni, shmseg, shmall;
	// The five limits take 20 bytes and these spare words 16, which makes the asserted 36.
	abi_u32 unused[4];
};
ABI_ASSERT(sizeof(struct sysv_shminfo64_user) == 36);

struct sysv_shminfo_old_user {
	abi_s32 shmmax, shmmin, shmmni, shmseg, shmall;
};
ABI_ASSERT(sizeof(struct sysv_shminfo_old_user) == 20);

struct sysv_shm_info_user {
	abi_s32 used_ids;
	abi_u32 shm_tot, shm_rss, shm_swp, swap_attempts, swap_successes;
};
ABI_ASSERT(sizeof(struct sysv_shm_info_user) == 24);

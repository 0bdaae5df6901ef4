/* System V message queues, semaphore sets and shared memory for the guest
 * programs, all through the multiplexed IPC call. */
#ifndef RT_IPC_H
#define RT_IPC_H
#include "rt.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/ipc.h>

struct rt_ipc64_perm {
	uint32_t key, uid, gid, cuid, cgid, mode, seq, pad;
	uint64_t reserved[2];
};

struct rt_msqid64 {
	struct rt_ipc64_perm perm;
	uint32_t pad1, stime, pad2, rtime, pad3, ctime;
	uint32_t cbytes, qnum, qbytes;
	int32_t lspid, lrpid;
	uint32_t unused[3];
};

struct rt_msginfo {
	int32_t pool, map, max, mnb, mni, ssz, tql;
	uint16_t seg, pad;
};

struct rt_sembuf {
	uint16_t num;
	int16_t op;
	int16_t flg;
};

struct rt_shmid64 {
	struct rt_ipc64_perm perm;
	uint32_t pad1, atime, pad2, dtime, pad3, ctime, pad4;
	uint32_t segsz;
	int32_t cpid, lpid;
	uint32_t nattch;
	uint32_t unused[3];
};

static inline long rt_ipc(unsigned call, long first, long second, long third, void *ptr, long fifth)
{
	return SC6(SYS_ipc, call, first, second, third, ptr, fifth);
}

static inline int rt_msgget(int key, int flg) { return (int)rt_ipc(13, key, flg, 0, 0, 0); }
/* buf: a 32-bit type followed by the text. */
static inline int rt_msgsnd(int id, const void *buf, long size, int flg)
{
	return (int)rt_ipc(11, id, size, flg, (void *)buf, 0);
}
static inline long rt_msgrcv(int id, void *buf, long size, long type, int flg)
{
	return rt_ipc(12 | (1u << 16), id, size, flg, buf, type);
}
static inline int rt_msgctl(int id, int cmd, void *buf) { return (int)rt_ipc(14, id, cmd, 0, buf, 0); }

static inline int rt_semget(int key, int n, int flg) { return (int)rt_ipc(2, key, n, flg, 0, 0); }
static inline int rt_semop(int id, struct rt_sembuf *ops, unsigned n) { return (int)rt_ipc(1, id, n, 0, ops, 0); }
static inline int rt_semtimedop(int id, struct rt_sembuf *ops, unsigned n, const struct timespec *t)
{
	return (int)rt_ipc(4, id, n, 0, ops, (long)t);
}
static inline int rt_semctl(int id, int num, int cmd, unsigned long arg)
{
	return (int)rt_ipc(3, id, num, cmd, &arg, 0);
}

static inline int rt_shmget(int key, unsigned long size, int flg) { return (int)rt_ipc(23, key, (long)size, flg, 0, 0); }
/* The attach address, or (void *)-1 with errno set. */
static inline void *rt_shmat(int id, void *addr, int flg)
{
	unsigned long where = 0;
	if (rt_ipc(21, id, flg, (long)&where, addr, 0) < 0)
		return (void *)-1;
	return (void *)where;
}
static inline int rt_shmdt(void *addr) { return (int)rt_ipc(22, 0, 0, 0, addr, 0); }
static inline int rt_shmctl(int id, int cmd, void *buf) { return (int)rt_ipc(24, id, cmd, 0, buf, 0); }

#endif

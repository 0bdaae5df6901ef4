/* System V message queues, semaphore sets and shared memory for the guest
 * programs, all through the multiplexed IPC call. */
#ifndef RT_IPC_H
#define RT_IPC_H
#include "rt.h"
#include <orvane/abi/errno.h>
#include <orvane/abi/ipc.h>

/* The records (struct sembuf, struct sysv_msqid64_user, ...) are
 * <orvane/abi/ipc.h>'s. */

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
static inline int rt_semop(int id, struct sembuf *ops, unsigned n) { return (int)rt_ipc(1, id, n, 0, ops, 0); }
static inline int rt_semtimedop(int id, struct sembuf *ops, unsigned n, const struct timespec *t)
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

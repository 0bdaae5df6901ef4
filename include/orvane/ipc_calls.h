// include/orvane/ipc_calls.h: the System V IPC calls, as the old
// multiplexed IPC system call reaches them.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

extern "C" {
struct sembuf;
struct timespec;

long syscall_semop(int semid, struct sembuf __user *tsops, unsigned nsops);
long syscall_semtimedop(int semid, struct sembuf __user *tsops, unsigned nsops,
			const struct timespec __user *timeout);
long syscall_semget(s32 key, int nsems, int semflg);
long syscall_semctl(int semid, int semnum, int cmd, unsigned long arg);
long syscall_msgsnd(int msqid, void __user *msgp, size_t msgsz, int msgflg);
long syscall_msgrcv(int msqid, void __user *msgp, size_t msgsz, long msgtyp, int msgflg);
long syscall_msgget(s32 key, int msgflg);
long syscall_msgctl(int msqid, int cmd, void __user *buf);
// Attaches a segment and stores its address in *raddr: 0 or an error.
long shm_attach_segment(int shmid, char __user *shmaddr, int shmflg, unsigned long *raddr);
long syscall_shmdt(char __user *shmaddr);
long syscall_shmget(s32 key, size_t size, int shmflg);
long syscall_shmctl(int shmid, int cmd, void __user *buf);
}

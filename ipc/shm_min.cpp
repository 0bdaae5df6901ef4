// No System V shared memory yet: every call reports the missing service.
#include <orvane/ipc_calls.h>
#include <orvane/errno.h>

extern "C" {
long shm_attach_segment(int, char __user *, int, unsigned long *) { return -ENOSYS; }
long syscall_shmdt(char __user *) { return -ENOSYS; }
long syscall_shmget(s32, size_t, int) { return -ENOSYS; }
long syscall_shmctl(int, int, void __user *) { return -ENOSYS; }
}

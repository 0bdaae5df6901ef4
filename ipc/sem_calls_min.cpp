// No System V semaphore sets yet: every call reports the missing service.
#include <orvane/ipc_calls.h>
#include <orvane/errno.h>

extern "C" {
long syscall_semop(int, struct sembuf __user *, unsigned) { return -ENOSYS; }
long syscall_semtimedop(int, struct sembuf __user *, unsigned, const struct timespec __user *) { return -ENOSYS; }
long syscall_semget(s32, int, int) { return -ENOSYS; }
long syscall_semctl(int, int, int, unsigned long) { return -ENOSYS; }
}

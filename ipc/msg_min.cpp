// No System V message queues yet: every call reports the missing service.
#include <orvane/ipc_calls.h>
#include <orvane/errno.h>

extern "C" {
long syscall_msgsnd(int, void __user *, size_t, int) { return -ENOSYS; }
long syscall_msgrcv(int, void __user *, size_t, long, int) { return -ENOSYS; }
long syscall_msgget(s32, int) { return -ENOSYS; }
long syscall_msgctl(int, int, void __user *) { return -ENOSYS; }
}

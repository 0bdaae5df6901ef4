// Kernel-thread start for programs without a task harness: no thread can
// start, so callers see the error and go on without the thread.
#include <cerrno>

extern "C" {
// Without a task harness no thread can start: callers see the error and go
// on without the thread.
long kernel_thread(int (*)(void *), void *, unsigned long) { return -EAGAIN; }
}

// Before the lock calls exist no file holds a flock lock or a lease.
#include <orvane/filelock.h>

extern "C" void flock_release_on_final_close(struct file *) {}

// No ctrl-alt-del handling or resource limits of their own: the reboot
// key has no process to tell, and a helper's core limit is not kept.
#include <orvane/reboot.h>
#include <orvane/resource.h>
#include <orvane/sched.h>
#include <orvane/errno.h>

extern "C" {
struct pid *cad_pid;
void umh_clear_core_limit(void) {}
// No sessions yet.
long syscall_setsid(void) { return -ENOSYS; }
}

// Host stand-ins for the task services the notifier, SRCU and sysctl code
// use: the system state, the caller's credentials and namespaces, and the
// sleeps, which let the test's schedule hook run what would happen
// meanwhile. Semaphores and completions are fake_crypto_deps.cpp's.
#include "fake_sched.h"
#include "kheaders_prep.h"
#include <orvane/completion.h>
#include <orvane/startup.h>
#include "fake_ksvc.h"

extern "C" {
task_struct *get_current(void);
void set_task_state(task_struct *, long);
void schedule(void);

// Grace periods waited for (synchronize_sched).
int fake_grace_periods;

// Running: the locked paths are the ones under test.
enum system_states system_state = SYSTEM_RUNNING;

uid_t fake_euid;
bool fake_in_group0;
struct nsproxy *fake_nsproxy;

struct nsproxy *current_nsproxy(void) { return fake_nsproxy; }
uid_t current_euid(void) { return fake_euid; }
int in_egroup_p(gid_t gid) { return gid == 0 && fake_in_group0; }
}

// No system page: no task has a slot, and no times are published.
#include <orvane/syspage.h>

extern "C" {
u8 *syspage;
void syspage_init(void) {}
int task_syspage_times(struct task_struct *, u64 *utime, u64 *stime)
{
	*utime = *stime = 0;
	return 0;
}
}

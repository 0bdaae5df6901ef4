// kernel/threads-max and kernel/pid_max: the system's thread limit and the
// top of the pid range. Registered apart from the core tables so that a
// program with the sysctl tree needs neither fork nor the pid allocator.
#include <orvane/fork.h>
#include <orvane/pid.h>
#include <orvane/sysctl.h>
#include <orvane/init.h>
#include <orvane/errno.h>

namespace {

struct sysctl_table limits_kernel_table[] = {
	{.number = 39, .name = "threads-max", .data = &thread_limit, .maxlen = sizeof(thread_limit), .mode = 0644,
	 .handler = proc_dointvec},
	// The limit handlers only read the bounds.
	{.number = 55, .name = "pid_max", .data = &pid_max, .maxlen = sizeof(pid_max), .mode = 0644,
	 .handler = proc_dointvec_minmax, .strategy = sysctl_intvec, .extra1 = const_cast<int *>(&pid_max_min),
	 .extra2 = const_cast<int *>(&pid_max_max)},
	{},
};
const struct sysctl_path_entry limits_kernel_path[] = {{"kernel", 1}, {nullptr, 0}};

int limits_sysctl_init(void)
{
	return register_sysctl_paths(limits_kernel_path, limits_kernel_table) ? 0 : -ENOMEM;
}

} // namespace

late_initcall(limits_sysctl_init);

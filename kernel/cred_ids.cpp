// The caller's effective ids as the sysctl permission check asks for them.
// The boot task has no set until cred_cache_init gives it the boot set:
// until then it counts as root in group 0.
#include <orvane/cred.h>
#include <orvane/sched.h>

extern "C" {

uid_t current_euid(void)
{
	const struct cred *c = current->cred;
	return c ? c->euid : 0;
}

int in_egroup_p(gid_t gid)
{
	const struct cred *c = current->cred;
	if (!c)
		return gid == 0;
	return gid == c->egid || group_list_search(c->group_info, gid);
}

}

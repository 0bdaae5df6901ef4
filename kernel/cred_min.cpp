// Group membership while credentials carry no supplementary group list:
// the filesystem group is the caller's only group.
#include <orvane/cred.h>
#include <orvane/sched.h>

extern "C" int in_group_p(u32 gid)
{
	const struct cred *c = current->cred;
	return c ? c->fsgid == gid : gid == 0;
}

// Credential references before the credential code: a count in the set,
// and the set and its per-user reference go with the last one. Group
// membership while credentials carry no supplementary group list: the
// filesystem group is the caller's only group.
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/slab.h>

extern "C" {

const struct cred *get_cred(const struct cred *c)
{
	atomic_inc(&((struct cred *)c)->usage);
	return c;
}

void put_cred(const struct cred *c)
{
	auto *cr = (struct cred *)c;
	if (!atomic_dec_and_test(&cr->usage))
		return;
	if (cr->user)
		atomic_dec(&cr->user->__count);
	kfree(cr);
}

int in_group_p(u32 gid)
{
	const struct cred *c = current->cred;
	return c ? c->fsgid == gid : gid == 0;
}

}

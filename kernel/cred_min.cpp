// Credential references before the credential code: a count in the set,
// and the set and its per-user reference go with the last one.
#include <orvane/cred.h>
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

}

// Files carry no security privileges beyond their set-id bits: there is
// nothing for a write or an ownership change to remove.
#include <orvane/security.h>
#include <orvane/binfmts.h>
#include <orvane/cred.h>
#include <orvane/sched.h>

extern "C" {
int capability_killpriv_needed(struct dentry *) { return 0; }
int capability_killpriv_apply(struct dentry *) { return 0; }
}

// No capability rules for exec yet: the set-id effects prepare_binprm made
// stand; the program runs securely when its ids differ from the caller's.
extern "C" int capability_exec_creds_compute(struct binprm *) { return 0; }
extern "C" int capability_exec_is_secure(struct binprm *bprm)
{
	const struct cred *c = bprm->cred ? bprm->cred : current->cred;
	if (!c)
		return 0;
	return c->euid != c->uid || c->egid != c->gid;
}

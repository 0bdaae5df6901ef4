// Host stand-in for the module notifier chain: listeners register as with
// the module loader, and a test announces a module's state change itself.
#include "fake_module_notifier.h"
#include <orvane/module.h>
#include <orvane/notifier.h>

static struct raw_notifier_chain fake_module_chain;

extern "C" {
int register_module_notifier(struct notifier *nb) { return raw_notifier_chain_register(&fake_module_chain, nb); }
int unregister_module_notifier(struct notifier *nb)
{
	return raw_notifier_chain_unregister(&fake_module_chain, nb);
}
int fake_module_notify(unsigned long event, void *mod)
{
	return raw_notifier_call_chain(&fake_module_chain, event, mod);
}
}

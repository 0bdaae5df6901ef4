// Per-namespace registration for programs without the namespace core: an
// operation runs its set-up for the initial namespace at once and its end
// at unregistration. Temporary: goes when the namespace core is linked.
#include "fake_ndev.h"

extern "C" {
int register_pernet_subsys(struct pernet_methods *ops) { return ops->init ? ops->init(&init_net) : 0; }
void unregister_pernet_subsys(struct pernet_methods *ops)
{
	if (ops->exit)
		ops->exit(&init_net);
}
int register_pernet_device(struct pernet_methods *ops) { return register_pernet_subsys(ops); }
void unregister_pernet_device(struct pernet_methods *ops) { unregister_pernet_subsys(ops); }
}

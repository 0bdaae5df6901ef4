// Namespaces carry no per-namespace services yet (no /proc/net either), so
// a registration has nothing to run its init on.
#include <net/net_namespace.h>

extern "C" int register_pernet_subsys(struct pernet_methods *ops) { return 0; }

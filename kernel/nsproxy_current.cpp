// The namespace set the caller's sysctl tables are looked up in.
#include <orvane/nsproxy.h>
#include <orvane/sched.h>

extern "C" struct nsproxy *current_nsproxy(void) { return current->namespaces; }

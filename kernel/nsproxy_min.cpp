// Sysctl tables are not kept per namespace: callers see none.
#include <orvane/nsproxy.h>

extern "C" struct nsproxy *current_nsproxy(void) { return nullptr; }

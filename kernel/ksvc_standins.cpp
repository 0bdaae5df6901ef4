// Stand-ins for the memory, namespace and credential services the kernel
// services here call, until their interfaces land (weak, so the real ones
// replace them). Target image only: the host tests have recording fakes.
#ifdef ORVANE_TARGET
#include "ksvc_services.h"
#include <orvane/bug.h>
#include <orvane/completion.h>

extern "C" {

__attribute__((weak)) void vmalloc_sync_all(void) {}

// The sysctl tables do not ask the caller's namespaces or credentials yet:
// every caller counts as user 0 in group 0, with no namespaces of its own.
__attribute__((weak)) struct nsproxy *current_nsproxy(void) { return nullptr; }
__attribute__((weak)) uid_t current_euid(void) { return 0; }
__attribute__((weak)) int in_egroup_p(gid_t gid) { return gid == 0; }

}
#endif


// Every caller counts as user 0 in group 0.
#include <orvane/cred.h>

extern "C" {
uid_t current_euid(void) { return 0; }
int in_egroup_p(gid_t gid) { return gid == 0; }
}

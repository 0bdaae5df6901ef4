// The largest supplementary group list, as the "ngroups_max" sysctl shows it.
#include <orvane/cred.h>

extern "C" {
int ngroups_max = NGROUPS_MAX;
}

// The lease settings of the fs sysctl table, apart from the lease code so
// that the table links without it.
#include <orvane/filelock.h>

extern "C" {

s32 leases_enable = 1;
s32 lease_break_time = 45; // seconds; 0 or below: never forced

}

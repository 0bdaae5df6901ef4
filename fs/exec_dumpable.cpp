// The dump mode of images that run with changed credentials (sysctl
// "suid_dumpable"), apart so that the sysctl table pulls in nothing else.
#include <orvane/binfmts.h>

extern "C" {
int suid_dumpable = 0;
}

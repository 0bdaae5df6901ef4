// The vmalloc range's reader, which the host build does not have: no
// address here lies in that range, so it is never reached.
#include <orvane/vmalloc.h>

extern "C" long vmalloc_space_read(char *, char *, unsigned long) { return 0; }

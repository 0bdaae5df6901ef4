// No asynchronous I/O contexts.
#include <orvane/aio.h>

extern "C" void exit_aio(struct mm_struct *) {}

// No page-cache advice yet.
#include <orvane/mm.h>
#include <orvane/errno.h>

extern "C" long sys_file_advise(int, loff_t, u32, int) { return -ENOSYS; }

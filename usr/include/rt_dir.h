/* Directory listing for the guest programs. */
#ifndef RT_DIR_H
#define RT_DIR_H
#include "rt.h"
#include <orvane/abi/dirent.h>

long getdents64(int fd, void *buf, size_t n);
/* The names of a directory but "." and "..", sorted, joined by commas into
 * out; the count of names, or -1 with errno. A small buffer makes
 * getdents64 come back several times. At most 16 names of 31 bytes. */
int dir_list(const char *path, char *out, size_t size);
#endif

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

/* A walk of a tree in listing order printing a line for each entry: the
 * tag, its inode number, mode, size (when sizes is set), path, and a
 * link's target; "TAG open PATH failed ERRNO" or "TAG PATH lstat failed
 * ERRNO" where a step fails. skip, when set, leaves out an entry of the
 * given depth (1: in the walk's own directory) and what lies below it;
 * target, when set, may give the text printed for a link in place of its
 * target. Two kernels' walks then compare line by line. */
struct dir_walk {
	const char *tag;
	int sizes;
	int (*skip)(const char *name, int depth);
	const char *(*target)(const char *name, int depth);
	unsigned long entries;
};
/* Walks the directory named in path (room: 1024 bytes), which it uses as
 * its buffer and leaves as it found it. */
void dir_walk(struct dir_walk *w, char *path);
#endif

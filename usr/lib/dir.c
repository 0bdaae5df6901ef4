/* Directory listing for the guest programs. */
#include "rt_dir.h"
#include "rt_tmpfs.h"

/* Reads directories through the raw getdents64 call in two ways: dir_list gives one directory as a
   short sorted, comma-separated list, and dir_walk prints a line for each entry of a tree that it
   can stat. The walk uses a single path buffer for all levels. Each level appends a name,
   recurses, and cuts the path back to its own length before returning. */
long getdents64(int fd, void *buf, size_t n) { return rt_call(SYS_getdents64, fd, (long)buf, (long)n, 0, 0, 0); }

/* Keeps at most 16 names, each cut to 31 characters; further entries are still read but dropped.
   Returns the number kept, or -1 with out untouched. */
int dir_list(const char *path, char *out, size_t size)
{
	char names[16][32];
	int count = 0;
	int fd = open(path, O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0)
		return -1;
	char buf[64];
	long n;
	while ((n = getdents64(fd, buf, sizeof(buf))) > 0) {
		for (long off = 0; off < n;) {
			struct user_dirent64 *d = (struct user_dirent64 *)(buf + off);
			off += d->d_reclen;
			if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, "..") || count == 16)
				continue;
			snprintf(names[count++], sizeof(names[0]), "%s", d->d_name);
		}
	}
	close(fd);
	if (n < 0)
		return -1;
	for (int i = 1; i < count; i++)
		for (int j = i; j > 0 && strcmp(names[j - 1], names[j]) > 0; j--) {
			char t[32];
			strcpy(t, names[j]);
			strcpy(names[j], names[j - 1]);
			strcpy(names[j - 1], t);
		}
	out[0] = 0;
	size_t used = 0;
	for (int i = 0; i < count; i++)
		used += snprintf(out + used, size - used, "%s%s", i ? "," : "", names[i]);
	return count;
}

#define WALK_PATH_ROOM 1024

/* path needs WALK_PATH_ROOM bytes, and len is its length without the terminator. */
static void walk_one(struct dir_walk *w, char *path, size_t len, int depth)
{
	int fd = open(path, O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0) {
		printf("%s open %s failed %d\n", w->tag, path, errno);
		return;
	}
	/* The whole listing first: the walk below opens more directories. */
	static char names[65536];
	size_t used = 0;
	char buf[2048];
	long n;
	while ((n = getdents64(fd, buf, sizeof(buf))) > 0) {
		for (long off = 0; off < n;) {
			struct user_dirent64 *d = (struct user_dirent64 *)(buf + off);
			off += d->d_reclen;
			size_t l = strlen(d->d_name);
			if (used + l + 1 > sizeof(names))
				break;
			memcpy(names + used, d->d_name, l + 1);
			used += l + 1;
		}
	}
	close(fd);
	/* The static names buffer is reused by deeper levels, so this level walks a private copy. The
	   extra byte keeps the mapping length above zero for an empty listing. */
	char *mine = (char *)mmap(0, used + 1, 3, 0x22, -1, 0);
	memcpy(mine, names, used);
	for (size_t at = 0; at < used; at += strlen(mine + at) + 1) {
		const char *name = mine + at;
		if (!strcmp(name, ".") || !strcmp(name, "..") || (w->skip && w->skip(name, depth)))
			continue;
		size_t l = strlen(name);
		if (len + 1 + l + 1 > WALK_PATH_ROOM)
			continue;
		/* With path "/sys" (len 4) and name "block", the slash lands at 4, the name at 5 and the
		   terminator at 10; the next level gets len 10. */
		path[len] = '/';
		memcpy(path + len + 1, name, l + 1);
		struct user_stat64 st;
		/* lstat describes a link itself, so a link to a directory is printed but never entered. */
		if (SC2(SYS_lstat64, path, &st)) {
			printf("%s %s lstat failed %d\n", w->tag, path, errno);
			continue;
		}
		w->entries++;
		unsigned long long ino = st.ino, size = st.size;
		if ((st.mode & 0170000) == 0120000) {
			char target[512];
			long t = rt_readlink(path, target, sizeof(target) - 1);
			target[t > 0 ? t : 0] = 0;
			const char *shown = w->target ? w->target(name, depth) : 0;
			if (w->sizes)
				printf("%s %llu %o %llu %s -> %s\n", w->tag, ino, st.mode, size, path, shown ? shown : target);
			else
				printf("%s %llu %o %s -> %s\n", w->tag, ino, st.mode, path, shown ? shown : target);
		} else if (w->sizes) {
			printf("%s %llu %o %llu %s\n", w->tag, ino, st.mode, size, path);
		} else {
			printf("%s %llu %o %s\n", w->tag, ino, st.mode, path);
		}
		if ((st.mode & 0170000) == 0040000)
			walk_one(w, path, len + 1 + l, depth + 1);
	}
	path[len] = 0;
	munmap(mine, used + 1);
}

void dir_walk(struct dir_walk *w, char *path) { walk_one(w, path, strlen(path), 1); }

/* ls [-l] [-a] [path...]: the names in each directory, sorted, one a line
 * (names beginning with '.' only with -a); a path that is not a directory
 * stands for itself. -l adds the type and mode, links, owner and group
 * ids, size (major, minor for a device) and a link's target. */
#include "rt_sh.h"

static int opt_long, opt_all;

static void mode_text(uint32_t mode, char *out)
{
	static const char types[] = "?pc?d?b?-?l?s???";
	out[0] = types[(mode & S_IFMT) >> 12];
	const char *rwx = "rwxrwxrwx";
	for (int i = 0; i < 9; i++)
		out[1 + i] = mode & (0400u >> i) ? rwx[i] : '-';
	if (mode & 04000)
		out[3] = mode & 0100 ? 's' : 'S';
	if (mode & 02000)
		out[6] = mode & 0010 ? 's' : 'S';
	if (mode & 01000)
		out[9] = mode & 0001 ? 't' : 'T';
	out[10] = 0;
}

/* One entry: name as shown, path to look it up by. */
static int show(const char *name, const char *path)
{
	if (!opt_long) {
		printf("%s\n", name);
		return 0;
	}
	struct user_stat64 st;
	if (sh_lstat(path, &st) < 0) {
		dprintf(2, "ls: %s: %s\n", path, sh_strerror(errno));
		return 1;
	}
	char mode[11];
	mode_text(st.mode, mode);
	char size[32];
	uint32_t t = st.mode & S_IFMT;
	if (t == S_IFCHR || t == S_IFBLK) {
		/* the device number as the kernel packs it */
		uint32_t d = (uint32_t)st.rdev;
		snprintf(size, sizeof(size), "%u, %u", (d >> 8) & 0xfff, (d & 0xff) | ((d >> 12) & 0xfff00));
	} else {
		snprintf(size, sizeof(size), "%llu", (unsigned long long)st.size);
	}
	char target[256] = "";
	if (t == S_IFLNK) {
		long n = sh_readlink(path, target, sizeof(target) - 1);
		target[n > 0 ? n : 0] = 0;
	}
	printf("%s %3u %4u %4u %9s %s%s%s\n", mode, st.nlink, st.uid, st.gid, size, name, *target ? " -> " : "",
	       target);
	return 0;
}

static void sort_names(char **v, int n)
{
	for (int gap = n / 2; gap > 0; gap /= 2)
		for (int i = gap; i < n; i++)
			for (int j = i; j >= gap && strcmp(v[j - gap], v[j]) > 0; j -= gap) {
				char *t = v[j];
				v[j] = v[j - gap];
				v[j - gap] = t;
			}
}

static int list_dir(const char *dir)
{
	int fd = open(dir, O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0) {
		dprintf(2, "ls: %s: %s\n", dir, sh_strerror(errno));
		return 1;
	}
	char **names = NULL;
	int count = 0, cap = 0, status = 0;
	static char buf[2048];
	long n;
	while ((n = getdents64(fd, buf, sizeof(buf))) > 0) {
		for (long off = 0; off < n;) {
			struct user_dirent64 *d = (struct user_dirent64 *)(buf + off);
			off += d->d_reclen;
			if (d->d_name[0] == '.' && !opt_all)
				continue;
			if (count == cap) {
				cap = cap ? cap * 2 : 64;
				char **bigger = realloc(names, (size_t)cap * sizeof(*names));
				if (!bigger)
					goto nomem;
				names = bigger;
			}
			size_t l = strlen(d->d_name) + 1;
			if (!(names[count] = malloc(l)))
				goto nomem;
			memcpy(names[count++], d->d_name, l);
		}
	}
	if (n < 0) {
		dprintf(2, "ls: %s: %s\n", dir, sh_strerror(errno));
		status = 1;
	}
	close(fd);
	sort_names(names, count);
	for (int i = 0; i < count; i++) {
		char path[1024];
		snprintf(path, sizeof(path), "%s/%s", dir, names[i]);
		status |= show(names[i], path);
	}
	return status;
nomem:
	close(fd);
	dprintf(2, "ls: %s: out of memory\n", dir);
	return 1;
}

static int list(const char *path)
{
	struct user_stat64 st;
	if (sh_stat(path, &st) < 0 && sh_lstat(path, &st) < 0) {
		dprintf(2, "ls: %s: %s\n", path, sh_strerror(errno));
		return 1;
	}
	if ((st.mode & S_IFMT) == S_IFDIR)
		return list_dir(path);
	return show(path, path);
}

int main(int argc, char **argv)
{
	int first = 1;
	for (; first < argc && argv[first][0] == '-' && argv[first][1]; first++) {
		for (const char *o = argv[first] + 1; *o; o++) {
			if (*o == 'l')
				opt_long = 1;
			else if (*o == 'a')
				opt_all = 1;
			else {
				dprintf(2, "ls: unknown option -%c (known: -l -a)\n", *o);
				return 2;
			}
		}
	}
	if (first == argc)
		return list(".");
	int status = 0;
	for (int i = first; i < argc; i++) {
		if (argc - first > 1)
			printf("%s%s:\n", i > first ? "\n" : "", argv[i]);
		status |= list(argv[i]);
	}
	return status;
}

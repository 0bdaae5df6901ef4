/* Modules through real system calls: the test modules of /modules are
 * read, loaded with parameters, linked against the kernel's and each
 * other's exports, listed in /proc/modules, /proc/kallsyms and /sys/module
 * and unloaded; damaged objects and unprivileged callers are refused and
 * leave nothing behind. */
#include "rt.h"
#include "rt_module.h"

static int mkdir_(const char *p, int mode) { return (int)SC2(SYS_mkdir, p, mode); }
static int mount_(const char *src, const char *dir, const char *type) { return (int)SC6(SYS_mount, src, dir, type, 0, 0, 0); }
static long readlink_(const char *p, char *buf, size_t n) { return SC3(SYS_readlink, p, buf, n); }

/* A module image in malloc memory; a len of 0 means that it could not be read. */
struct object {
	unsigned char *data;
	unsigned long len;
};

static struct object read_object(const char *path)
{
	struct object o = {NULL, 0};
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return o;
	/* Seeking to the end gives the size; the next line goes back to the start for reading. */
	long size = lseek(fd, 0, 2);
	lseek(fd, 0, 0);
	if (size > 0 && (o.data = malloc((size_t)size))) {
		long got = 0, n;
		/* A read may return less than asked for, so it is repeated until the file is complete,
		   ends or fails; len then tells how much arrived. */
		while (got < size && (n = read(fd, o.data + got, (size_t)(size - got))) > 0)
			got += n;
		o.len = (unsigned long)got;
	}
	close(fd);
	return o;
}

/* Calls f for every line of a file until it returns non-zero; returns that. */
static int each_line(const char *path, int (*f)(const char *line, void *data), void *data)
{
	/* One buffer serves all calls, so f must not call each_line itself. A line has to fit in 4095
	   bytes with its newline: when the buffer is full without one, the read asks for 0 bytes and
	   the loop ends. */
	static char buf[4096];
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return -1;
	size_t have = 0;
	long n;
	int r = 0;
	while (!r && (n = read(fd, buf + have, sizeof(buf) - 1 - have)) > 0) {
		have += (size_t)n;
		buf[have] = 0;
		char *start = buf, *nl;
		/* Only lines that end in a newline reach f; an unfinished one waits for the next read. */
		while (!r && (nl = strchr(start, '\n'))) {
			*nl = 0;
			r = f(start, data);
			start = nl + 1;
		}
		/* Moves the unfinished rest to the front, where the next read continues it. If 4000 bytes
		   are held and the last newline is at 3899, 100 bytes move. The two ranges may overlap,
		   hence memmove. */
		have = (size_t)(buf + have - start);
		memmove(buf, start, have);
	}
	close(fd);
	return r;
}

/* Holds the line matched last. Pointers from modules_entry point into it, so they are good until
   the next match; a search that finds nothing leaves the old line in place. */
static char module_line[256];

static int match_module(const char *line, void *name)
{
	size_t n = strlen(name);
	/* The space after the name is checked so that "ktmod_slow" does not match the line of
	   "ktmod_slow_user". */
	if (strncmp(line, name, n) || line[n] != ' ')
		return 0;
	strcpy(module_line, line);
	return 1;
}

/* The /proc/modules line of a module after its name and size, or NULL. */
static const char *modules_entry(const char *name)
{
	if (each_line("/proc/modules", match_module, (void *)name) != 1)
		return NULL;
	/* Skips the name and its space, then looks for the space after the size. What is returned
	   starts at the reference count, as in "0 - Live 0x". */
	const char *p = strchr(module_line + strlen(name) + 1, ' ');
	return p ? p + 1 : NULL;
}

/* The contents of a small file (NUL-terminated) and its length, or -errno. */
static char file_text[256];
/* A failed open returns -errno, which lets gone() tell a missing file from other errors, and
   leaves file_text as it was. At most 255 bytes are kept. */
static long read_file(const char *path)
{
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return -errno;
	long got = 0, n;
	while (got < (long)sizeof(file_text) - 1 && (n = read(fd, file_text + got, sizeof(file_text) - 1 - got)) > 0)
		got += n;
	close(fd);
	file_text[got < 0 ? 0 : got] = 0;
	return got;
}

static int file_is(const char *path, const char *text) { return read_file(path) >= 0 && !strcmp(file_text, text); }
/* Any error other than ENOENT does not count as gone. */
static int gone(const char *path) { return read_file(path) == -ENOENT; }

/* Reads digits until the first character that is not one in this base; 99 is above any base used,
   so other characters and the NUL end it. "1a " in base 16 gives 1 * 16 + 10 = 26. Capital letters
   are not taken as digits. */
static unsigned long number(const char *p, unsigned int base)
{
	unsigned long v = 0;
	for (;; p++) {
		unsigned int d = *p >= '0' && *p <= '9' ? (unsigned int)(*p - '0')
				 : *p >= 'a' && *p <= 'f' ? (unsigned int)(*p - 'a' + 10) : 99;
		if (d >= base)
			return v;
		v = v * base + d;
	}
}

/* The core area's address and size from a module's /proc/modules line. */
static int core_area(const char *name, unsigned long *start, unsigned long *size)
{
	if (each_line("/proc/modules", match_module, (void *)name) != 1)
		return 0;
	const char *p = module_line + strlen(name) + 1, *x = p;
	*size = number(p, 10);
	/* The users and the state between size and address vary in length, so the address is found by
	   its " 0x". */
	while (*x && strncmp(x, " 0x", 3))
		x++;
	if (!*x)
		return 0;
	*start = number(x + 3, 16);
	return 1;
}

/* A NULL s gives 0, so the result of modules_entry can be passed in without a check. */
static int starts(const char *s, const char *prefix) { return s && !strncmp(s, prefix, strlen(prefix)); }

static int contains(const char *s, const char *part)
{
	for (size_t n = strlen(part); s && *s; s++)
		if (!strncmp(s, part, n))
			return 1;
	return 0;
}

/* The module's /proc/modules entry once it shows, waiting up to 2 s. */
static const char *await_entry(const char *name)
{
	/* 200 rounds of 10 ms make up the 2 s. */
	for (int i = 0; i < 200; i++) {
		const char *e = modules_entry(name);
		if (e)
			return e;
		struct timespec t = {0, 10000000};
		nanosleep(&t, NULL);
	}
	return NULL;
}

/* Skips the 8 hex digits of the address and the space after them, so what is compared is the type
   letter, the name and, for a module symbol, the tab and module name. */
static int match_text(const char *line, void *text) { return !strcmp(line + 9, text); }

/* Turns the result into 0 or -errno, so a case can compare a single value. */
static int load(const struct object *o, const char *params)
{
	return init_module(o->data, o->len, params) == 0 ? 0 : -errno;
}

static int unload(const char *name, unsigned int flags) { return delete_module(name, flags) == 0 ? 0 : -errno; }

/* Finds the first section of the given type, and of the given name unless that is NULL. It follows
   the offsets in the image as they are, so the headers must still be intact when it is called. */
static struct elf32_shdr *section(unsigned char *img, uint32_t type, const char *name)
{
	struct elf32_hdr *h = (struct elf32_hdr *)img;
	struct elf32_shdr *s = (struct elf32_shdr *)(img + h->e_shoff);
	const char *names = (const char *)img + s[h->e_shstrndx].sh_offset;
	/* Entry 0 of a section header table is the reserved null entry, so the search starts at 1. */
	for (unsigned int i = 1; i < h->e_shnum; i++)
		if (s[i].sh_type == type && (!name || !strcmp(names + s[i].sh_name, name)))
			return &s[i];
	return NULL;
}

/* The buffer keeps its size; only the length handed to the kernel is halved. */
static void truncated(struct object *o) { o->len /= 2; }
static void bad_relocation_type(struct object *o)
{
	struct elf32_shdr *r = section(o->data, SHT_RELA, NULL);
	struct elf32_rela *e = (struct elf32_rela *)(o->data + r->sh_offset);
	/* The low byte of r_info is the relocation type and the bits above it are the symbol index,
	   which stays as it was. */
	e->r_info = (e->r_info & ~0xffu) | 99;
}
static void relocation_outside(struct object *o)
{
	struct elf32_shdr *r = section(o->data, SHT_RELA, NULL);
	((struct elf32_rela *)(o->data + r->sh_offset))->r_offset = 0x10000000;
}
/* Moves the symbol table's offset to 16 MB, past the end of the object; the function below does
   the same to the section header table as a whole. */
static void symbols_outside(struct object *o) { section(o->data, SHT_SYMTAB, NULL)->sh_offset = 0x1000000; }
static void headers_outside(struct object *o) { ((struct elf32_hdr *)o->data)->e_shoff = 0x7ffffff0; }
static void no_record(struct object *o)
{
	struct elf32_shdr *s = section(o->data, 1, ".gnu.linkonce.this_module");
	/* The section keeps its name and content, but without flags it is no longer marked as one to
	   be loaded. */
	s->sh_flags = 0;
}

/* Overwrites the first match in place. The new text must be as long as the old one, or it would
   run over the bytes behind it. */
static void named(struct object *o, const char *from, const char *to)
{
	size_t n = strlen(from);
	for (unsigned long i = 0; i + n < o->len; i++)
		if (!memcmp(o->data + i, from, n)) {
			memcpy(o->data + i, to, n);
			return;
		}
}
static void no_symbol_versions(struct object *o) { named(o, "__versions", "__versionz"); }
/* The checksum ktmod_a was built with for printk. */
static void printk_version(struct object *o)
{
	/* An entry is 64 bytes: a 4-byte checksum, then the name. That is why the name is compared at
	   off + 4, while off + 3 is the last checksum byte; flipping one bit there makes sure that it
	   differs. */
	struct elf32_shdr *s = section(o->data, 1, "__versions");
	for (uint32_t off = 0; s && off + 64 <= s->sh_size; off += 64)
		if (!strcmp((const char *)o->data + s->sh_offset + off + 4, "printk"))
			o->data[s->sh_offset + off + 3] ^= 0x10;
}
static void other_kernel_options(struct object *o) { named(o, "mod_unload modversions", "mod_unload modversionz"); }
/* The record's name (after the state word and the list link) becomes that
 * of a built-in directory of /sys/module. */
static void name_of_builtin(struct object *o)
{
	/* The state word takes 4 bytes and the list link two 4-byte pointers, so the name starts at
	   offset 12. */
	struct elf32_shdr *s = section(o->data, 1, ".gnu.linkonce.this_module");
	strcpy((char *)o->data + s->sh_offset + 12, "spurious");
}

/* Each entry changes one thing in a copy of ktmod_a and gives the result load() must return for
   it. The name is also the name of the test case. */
static const struct {
	const char *name;
	void (*damage)(struct object *o);
	int err;
} damages[] = {
	{"truncated", truncated, -ENOEXEC},
	{"bad_relocation_type", bad_relocation_type, -ENOEXEC},
	{"relocation_outside_section", relocation_outside, -ENOEXEC},
	{"symbols_outside_object", symbols_outside, -ENOEXEC},
	{"section_headers_outside_object", headers_outside, -ENOEXEC},
	{"no_module_record", no_record, -ENOEXEC},
	{"no_symbol_versions", no_symbol_versions, -ENOEXEC},
	{"symbol_version_differs", printk_version, -ENOENT},
	{"version_magic_differs", other_kernel_options, -ENOEXEC},
	{"name_taken_in_sysfs", name_of_builtin, -EINVAL},
};

/* In a child without root: both calls refused, exit 0 when they were. */
static int unprivileged(const struct object *a)
{
	/* Giving up root cannot be undone, so it happens in a child and the parent can go on loading
	   modules. Exit codes 2, 3 and 4 tell which step went wrong. */
	int pid = fork();
	if (pid == 0) {
		if (rt_setuid(1000) < 0)
			_exit(2);
		if (init_module(a->data, a->len, "") == 0 || errno != EPERM)
			_exit(3);
		if (delete_module("ktmod_a", O_NONBLOCK) == 0 || errno != EPERM)
			_exit(4);
		_exit(0);
	}
	int status = -1;
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1;
	return WEXITSTATUS(status);
}

int main(void)
{
	ut_begin("module_test");
	mkdir_("/proc", 0555);
	ut_case("mount_proc", mount_("proc", "/proc", "proc") == 0, "errno %d", errno);
	mkdir_("/sys", 0555);
	ut_case("mount_sys", mount_("sysfs", "/sys", "sysfs") == 0, "errno %d", errno);
	/* These images are used up to the end of main, ktmod_a also as the source of the damaged
	   copies, so they must stay unchanged. */
	struct object a = read_object("/modules/ktmod_a.ko"), b = read_object("/modules/ktmod_b.ko");
	struct object missing = read_object("/modules/ktmod_missing.ko");
	struct object perm = read_object("/modules/ktmod_perm.ko");
	struct object slow = read_object("/modules/ktmod_slow.ko"), slow_user = read_object("/modules/ktmod_slow_user.ko");
	ut_case("read_objects", a.len && b.len && missing.len && perm.len && slow.len && slow_user.len,
		"%lu %lu %lu %lu %lu %lu", a.len, b.len, missing.len, perm.len, slow.len, slow_user.len);
	if (!a.len || !b.len || !missing.len || !perm.len || !slow.len || !slow_user.len)
		ut_finish();

	/* The 5 is read back further down from the parameter file in /sys/module. */
	int r = load(&a, "start=5");
	ut_case("load_with_parameter", r == 0 && starts(modules_entry("ktmod_a"), "0 - Live 0x"), "%d %s", r,
		module_line);
	r = load(&a, "");
	ut_case("load_twice_refused", r == -EEXIST, "%d", r);
	r = load(&b, "");
	/* b links against a's export: a gains a user and a reference. */
	ut_case("load_user_of_export", r == 0 && starts(modules_entry("ktmod_a"), "1 ktmod_b, Live 0x") &&
					       starts(modules_entry("ktmod_b"), "0 - Live 0x"),
		"%d %s", r, module_line);
	ut_case("kallsyms_lists_module_export",
		each_line("/proc/kallsyms", match_text, "T ktmod_a_add\t[ktmod_a]") == 1, "no line");
	ut_case("kallsyms_lists_kernel_export", each_line("/proc/kallsyms", match_text, "T printk") == 1, "no line");

	/* The directory of a loaded module: b's reference shows in a's count,
	 * only a carries a version tag. */
	ut_case("sysfs_attributes",
		file_is("/sys/module/ktmod_a/initstate", "live\n") && file_is("/sys/module/ktmod_a/refcnt", "1\n") &&
			file_is("/sys/module/ktmod_a/version", "1.2\n") && gone("/sys/module/ktmod_a/srcversion") &&
			file_is("/sys/module/ktmod_b/refcnt", "0\n") && gone("/sys/module/ktmod_b/version"),
		"last read '%s'", file_text);
	ut_case("sysfs_parameter", file_is("/sys/module/ktmod_a/parameters/start", "5\n"), "'%s'", file_text);
	{
		char target[128] = {0};
		/* readlink adds no NUL; the zeroed array and the size reduced by one make sure that there
		   is one. */
		long n = readlink_("/sys/module/ktmod_a/holders/ktmod_b", target, sizeof(target) - 1);
		/* Compares the last 7 characters, the length of "ktmod_b", so the path in front of the
		   name does not matter. The check of n keeps the index from going below 0. */
		ut_case("sysfs_holders",
			n > 7 && !strcmp(target + n - 7, "ktmod_b") &&
				file_is("/sys/module/ktmod_a/holders/ktmod_b/initstate", "live\n") &&
				gone("/sys/module/ktmod_b/holders/ktmod_a"),
			"%ld '%s'", n, target);
	}
	{
		unsigned long core = 0, size = 0, text = 0;
		int listed = core_area("ktmod_a", &core, &size);
		long n = read_file("/sys/module/ktmod_a/sections/.text");
		if (n > 0)
			text = number(file_text + 2, 16);
		/* The address of .text must lie inside the core area that /proc/modules reports. It was
		   turned into a number before this point because the next read_file overwrites file_text. */
		ut_case("sysfs_sections",
			listed && n > 3 && !strncmp(file_text, "0x", 2) && text >= core && text < core + size &&
				read_file("/sys/module/ktmod_a/sections/.gnu.linkonce.this_module") > 0 &&
				gone("/sys/module/ktmod_a/sections/.modinfo"),
			"core %#lx+%lu text '%s'", core, size, file_text);
	}
	{
		long n = read_file("/sys/module/ktmod_a/notes/.note.ktmod");
		/* The 24 bytes are a 12-byte note header, the name "ktmod" with its NUL padded from 6 to 8
		   bytes, and 4 bytes of content. Comparing 6 bytes at offset 12 includes the NUL. */
		ut_case("sysfs_notes", n == 24 && !memcmp(file_text + 12, "ktmod", 6) && gone("/sys/module/ktmod_b/notes"),
			"%ld", n);
	}

	r = unprivileged(&a);
	/* The count must still be 1: the refused calls may not have taken or dropped a reference. */
	ut_case("unprivileged_refused", r == 0 && starts(modules_entry("ktmod_a"), "1 ktmod_b,"), "child %d", r);
	r = unload("ktmod_a", O_NONBLOCK);
	ut_case("used_module_stays", r == -EWOULDBLOCK && starts(modules_entry("ktmod_a"), "1 ktmod_b, Live"), "%d",
		r);
	/* Without O_NONBLOCK the answer is the same, because another module uses this one. */
	r = unload("ktmod_a", 0);
	ut_case("used_module_stays_waiting", r == -EWOULDBLOCK && modules_entry("ktmod_a"), "%d", r);

	r = load(&perm, "");
	ut_case("permanent_listed", r == 0 && starts(modules_entry("ktmod_perm"), "0 [permanent], Live"), "%d %s", r,
		module_line);
	ut_case("sysfs_permanent_no_parameters", file_is("/sys/module/ktmod_perm/initstate", "live\n") &&
							  gone("/sys/module/ktmod_perm/parameters"),
		"'%s'", file_text);
	r = unload("ktmod_perm", O_NONBLOCK);
	ut_case("permanent_refused", r == -EBUSY && modules_entry("ktmod_perm"), "%d", r);
	/* O_TRUNC is the force flag of delete_module; with it the module that was refused with EBUSY
	   just above does go away. */
	r = unload("ktmod_perm", O_NONBLOCK | O_TRUNC);
	ut_case("permanent_forced", r == 0 && !modules_entry("ktmod_perm"), "%d", r);

	/* The user has to go before the owner: as long as ktmod_b is loaded, its reference keeps
	   ktmod_a in place. */
	r = unload("ktmod_b", O_NONBLOCK);
	ut_case("unload_user", r == 0 && !modules_entry("ktmod_b") && starts(modules_entry("ktmod_a"), "0 - Live"),
		"%d", r);
	ut_case("sysfs_user_gone",
		gone("/sys/module/ktmod_b") && gone("/sys/module/ktmod_a/holders/ktmod_b") &&
			file_is("/sys/module/ktmod_a/refcnt", "0\n"),
		"'%s'", file_text);
	r = unload("ktmod_a", 0);
	ut_case("unload_owner", r == 0 && !modules_entry("ktmod_a") && gone("/sys/module/ktmod_a"), "%d", r);
	ut_case("kallsyms_forgets_module",
		each_line("/proc/kallsyms", match_text, "T ktmod_a_add\t[ktmod_a]") == 0, "still listed");
	r = unload("ktmod_a", 0);
	ut_case("unload_unknown", r == -ENOENT, "%d", r);

	/* With ktmod_a unloaded, the import that worked before finds no owner, so the same image is
	   now refused. */
	r = load(&b, "");
	ut_case("export_owner_gone", r == -ENOENT && !modules_entry("ktmod_b") && gone("/sys/module/ktmod_b"), "%d", r);
	r = load(&missing, "");
	ut_case("unknown_symbol", r == -ENOENT && !modules_entry("ktmod_missing") && gone("/sys/module/ktmod_missing"),
		"%d", r);
	/* Passes an address near 0 as the image, which must fail with EFAULT when the kernel copies
	   it. It calls init_module directly, so the error is in errno and not in r. */
	r = init_module((void *)16, a.len, "");
	ut_case("image_not_readable", r < 0 && errno == EFAULT && !modules_entry("ktmod_a"), "%d", errno);

	for (unsigned int i = 0; i < sizeof(damages) / sizeof(damages[0]); i++) {
		/* Each round gets a fresh copy, so the damages do not add up and the image in a stays good
		   for the loads that follow. */
		struct object c = {malloc(a.len), a.len};
		if (!c.data)
			break;
		memcpy(c.data, a.data, a.len);
		damages[i].damage(&c);
		r = load(&c, "");
		/* Besides the error, both listings are checked, so a load that failed halfway and left an
		   entry behind is caught. */
		ut_case(damages[i].name, r == damages[i].err && !modules_entry("ktmod_a") && gone("/sys/module/ktmod_a"),
			"%d", r);
		free(c.data);
	}
	/* Nothing of the refused loads stayed: the object loads again. */
	r = load(&a, "start=1");
	int r2 = unload("ktmod_a", 0);
	ut_case("loads_again", r == 0 && r2 == 0 && !modules_entry("ktmod_a"), "%d %d", r, r2);

	/* A module whose import's owner is still initialising waits for it:
	 * it links once the owner is live and is refused once its init has
	 * failed. The owner loads in a child; its init sleeps. */
	for (int failing = 0; failing < 2; failing++) {
		/* init_module returns only after the module's init has finished, so the owner is loaded in
		   a child while the parent goes on. The child's exit status is the positive errno, or 0
		   when the load worked. */
		int pid = fork();
		if (pid == 0)
			_exit(-load(&slow, failing ? "delay_ms=1500 fail=1" : "delay_ms=1500"));
		/* Waits until the owner is listed, so the load of the user below starts during the 1500 ms
		   of its init. */
		const char *e = await_entry("ktmod_slow");
		/* e points into module_line, while file_is reads into file_text, so the second check does
		   not disturb the first. */
		int loading = contains(e, " Loading 0x") && file_is("/sys/module/ktmod_slow/initstate", "coming\n");
		/* Should block until the owner's init ends, and the result then depends on how it ended: 0
		   when it went live, -ENOENT when it failed. */
		r = load(&slow_user, "");
		int st = -1;
		waitpid(pid, &st, 0);
		if (!failing) {
			ut_case("user_waits_for_coming_owner",
				loading && r == 0 && WEXITSTATUS(st) == 0 &&
					starts(modules_entry("ktmod_slow"), "1 ktmod_slow_user, Live"),
				"loading %d load %d child 0x%x %s", loading, r, st, module_line);
			/* Again the user first, then the owner, so that the second round starts with neither
			   loaded. */
			unload("ktmod_slow_user", 0);
			unload("ktmod_slow", 0);
		} else {
			ut_case("user_refused_when_owner_init_fails",
				loading && r == -ENOENT && WEXITSTATUS(st) == ENODEV && !modules_entry("ktmod_slow") &&
					!modules_entry("ktmod_slow_user") && gone("/sys/module/ktmod_slow"),
				"loading %d load %d child 0x%x", loading, r, st);
		}
	}

	/* Last: kernel.modules_disabled takes only 1, and then no load runs. */
	int fd = open("/proc/sys/kernel/modules_disabled", O_WRONLY, 0);
	long w0 = fd >= 0 ? write(fd, "0\n", 2) : -1;
	long w1 = fd >= 0 ? write(fd, "1\n", 2) : -1;
	if (fd >= 0)
		close(fd);
	/* The image and the caller are the same as in loads that worked, so -EPERM can only come from
	   the switch. */
	r = load(&a, "");
	char v[8] = {0};
	fd = open("/proc/sys/kernel/modules_disabled", O_RDONLY, 0);
	if (fd >= 0) {
		/* Reads at most 7 of the 8 zeroed bytes, so v stays terminated for the comparison. */
		read(fd, v, sizeof(v) - 1);
		close(fd);
	}
	ut_case("modules_disabled", w1 == 2 && r == -EPERM && !modules_entry("ktmod_a") && !strcmp(v, "1\n"),
		"w0=%ld w1=%ld load=%d value='%s'", w0, w1, r, v);
	ut_finish();
}

// The initramfs reader: a state machine over cpio "newc" input that builds
// the tree through the kernel's file functions, fed straight from memory or
// from a decompressor's output. One run at a time, in the init thread.
#include <orvane/initramfs.h>
#include <orvane/decompress.h>
#include <orvane/fs.h>
#include <orvane/fcntl.h>
#include <orvane/namei.h>
#include <orvane/stat.h>
#include <orvane/attr.h>
#include <orvane/dirent.h>
#include <orvane/time.h>
#include <orvane/list.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>
#include <orvane/printk.h>
#include <orvane/file.h>
#include <orvane/fs_struct.h>
#include <orvane/sched.h>
#include <orvane/err.h>

#define CPIO_PATH_MAX 4096
// The "newc" header: a 6-byte magic and 13 fields of 8 hex digits, 6 + 104 = 110.
#define CPIO_HEADER 110
// Header plus name end on a 4-byte boundary.
#define N_ALIGN(len) ((((len) + 1) & ~3) + 2)

extern "C" {

// The values index actions[], so the two must keep the same order; the static_assert there checks
// only the count.
enum cpio_state { Start, Collect, GotHeader, SkipIt, GotName, CopyFile, GotSymlink, Reset };

struct cpio_link_entry {
	struct cpio_link_entry *next;
	u32 ino, minor, major;
	u32 mode;
	char name[];
};

struct cpio_dir_entry {
	struct list_head list;
	s32 mtime;
	char name[];
};

// All progress lives here and not on the stack, so a decompressor may hand over its output in
// pieces cut at any byte and the machine resumes where the last piece ended.
static struct {
	const char *message;
	// this_header is the stream offset of the byte at victim, moving with each byte eaten;
	// next_header is the offset at which the current entry's padded body ends.
	u64 this_header, next_header;
	char *victim;
	unsigned long byte_count;
	enum cpio_state state, next_state;
	// collected is the finished item, either in the input itself or in one of the buffers below;
	// collect is where the next gathered byte goes.
	char *collected, *collect;
	unsigned long remains;
	// the current entry
	u32 ino, mode, uid, gid, nlink, mtime, major, minor, rdev;
	unsigned long body_len, name_len;
	struct file *wfile;
	char *vcollected;
	// inside an archive (a header seen, no trailer yet)
	bool in_archive;
	char *header_buf, *symlink_buf, *name_buf;
	struct cpio_link_entry *head[32];
	struct list_head dir_list;
	char msg_buf[64];
} u;

static void cpio_error(const char *x)
{
	// The first message wins, since later ones may be mere consequences of it.
	if (!u.message)
		u.message = x;
}

// ---- hard links: the first path of each (major, minor, inode, type) ----

static int link_hash(u32 major, u32 minor, u32 ino)
{
	// For major 0, minor 1, inode 100: h is 101, adding 101 >> 5 = 3 gives 104, and the low five
	// bits choose list 8.
	unsigned long h = ino + minor + (major << 3);
	h += h >> 5;
	return (int)(h & 31);
}

// Looks up and records in one step: a null return means that name has just been stored as the
// first path of this file, for later entries to link to.
static const char *link_find(u32 major, u32 minor, u32 ino, u32 mode, const char *name)
{
	struct cpio_link_entry **p, *q;
	// p walks the links rather than the entries, so after a miss it points at the null that ends
	// the list and the new entry is appended there.
	for (p = &u.head[link_hash(major, minor, ino)]; *p; p = &(*p)->next) {
		if ((*p)->ino != ino || (*p)->minor != minor || (*p)->major != major)
			continue;
		if (((*p)->mode ^ mode) & S_IFMT)
			continue;
		return (*p)->name;
	}
	size_t n = strlen(name) + 1;
	q = (struct cpio_link_entry *)kmalloc(sizeof(*q) + n, GFP_KERNEL);
	if (!q)
		panic("can't allocate link hash entry");
	q->next = nullptr;
	q->ino = ino;
	q->minor = minor;
	q->major = major;
	q->mode = mode;
	memcpy(q->name, name, n);
	*p = q;
	return nullptr;
}

static void link_hash_free(void)
{
	// Each head ends up null, so this can run at a trailer and again at the end of the run.
	for (auto &h : u.head) {
		while (h) {
			struct cpio_link_entry *q = h;
			h = q->next;
			kfree(q);
		}
	}
}

// ---- directories get their time stamps once everything below is in ----

static void dir_time_set(const char *path, s32 mtime)
{
	struct timespec t[2] = {{mtime, 0}, {mtime, 0}};
	kernel_utimes(path, t, AT_SYMLINK_NOFOLLOW);
}

static void dir_add(const char *name, s32 mtime)
{
	size_t n = strlen(name) + 1;
	auto *de = (struct cpio_dir_entry *)kmalloc(sizeof(struct cpio_dir_entry) + n, GFP_KERNEL);
	if (!de)
		panic("can't allocate dir_entry buffer");
	INIT_LIST_HEAD(&de->list);
	memcpy(de->name, name, n);
	de->mtime = mtime;
	list_add_tail(&de->list, &u.dir_list);
}

static void dir_times_apply(void)
{
	while (!list_empty(&u.dir_list)) {
		auto *de = list_entry(u.dir_list.next, struct cpio_dir_entry, list);
		list_del(&de->list);
		dir_time_set(de->name, de->mtime);
		kfree(de);
	}
}

// ---- the state machine ----

static void eat(unsigned long n)
{
	// The three move together, which keeps this_header + byte_count equal to the offset of the end
	// of the present piece; do_skip relies on that.
	u.victim += n;
	u.this_header += n;
	u.byte_count -= n;
}

// Gets the next size bytes and then enters state next. If they are all present they are used in
// place without a copy; otherwise do_collect gathers them in buf over as many pieces as it takes.
static void read_into(char *buf, unsigned long size, enum cpio_state next)
{
	if (u.byte_count >= size) {
		u.collected = u.victim;
		eat(size);
		u.state = next;
	} else {
		u.collect = u.collected = buf;
		u.remains = size;
		u.next_state = next;
		u.state = Collect;
	}
}

// Sets *bad on a wrong digit but never clears it, so do_header can read all its fields and test
// once.
static u32 hex8(const char *s, bool *bad)
{
	u32 v = 0;
	for (int i = 0; i < 8; i++) {
		char c = s[i];
		u32 d;
		if (c >= '0' && c <= '9')
			d = (u32)(c - '0');
		else if (c >= 'a' && c <= 'f')
			d = (u32)(c - 'a' + 10);
		else if (c >= 'A' && c <= 'F')
			d = (u32)(c - 'A' + 10);
		else {
			*bad = true;
			d = 0;
		}
		v = v << 4 | d;
	}
	return v;
}

static int do_start(void)
{
	read_into(u.header_buf, CPIO_HEADER, GotHeader);
	return 0;
}

static int do_collect(void)
{
	unsigned long n = u.remains < u.byte_count ? u.remains : u.byte_count;
	memcpy(u.collect, u.victim, n);
	eat(n);
	u.collect += n;
	u.remains -= n;
	// Input ran out first: the state stays Collect, and the next piece carries on from collect and
	// remains.
	if (u.remains)
		return 1;
	u.state = u.next_state;
	return 0;
}

static int do_header(void)
{
	const char *h = u.collected;
	if (!memcmp(h, "070707", 6)) {
		cpio_error("incorrect cpio method used: use -H newc option");
		return 1;
	}
	if (memcmp(h, "070701", 6)) {
		cpio_error("no cpio magic");
		return 1;
	}
	bool bad = false;
	u32 f[13];
	for (int i = 0; i < 13; i++)
		f[i] = hex8(h + 6 + 8 * i, &bad);
	if (bad) {
		cpio_error("broken cpio header");
		return 1;
	}
	u.in_archive = true;
	u.ino = f[0];
	u.mode = f[1];
	u.uid = f[2];
	u.gid = f[3];
	u.nlink = f[4];
	u.mtime = f[5];
	u.body_len = f[6];
	u.major = f[7];
	u.minor = f[8];
	// the node's device number, as far as a device number holds it
	u.rdev = MKDEV(f[9] & 0xfff, f[10] & 0xfffff);
	u.name_len = f[11];

	// The header is already eaten, so this_header is 110 past its start. With a header at 0, a
	// name_len of 5 and a body of 10: N_ALIGN(5) is 6, the sum is 126, and rounding up to four
	// gives 128.
	u.next_header = u.this_header + N_ALIGN(u.name_len) + u.body_len;
	u.next_header = (u.next_header + 3) & ~3ull;
	// Passing over the entry is the default; it stands when the name length is zero or too long,
	// or a link's target is too long.
	u.state = SkipIt;
	if (u.name_len == 0 || u.name_len > CPIO_PATH_MAX)
		return 0;
	if (S_ISLNK(u.mode)) {
		if (u.body_len > CPIO_PATH_MAX)
			return 0;
		// Name and target are always copied, never used in place, because do_symlink writes a NUL
		// just behind the target, where the input may hold its next byte.
		u.collect = u.collected = u.symlink_buf;
		u.remains = N_ALIGN(u.name_len) + u.body_len;
		u.next_state = GotSymlink;
		u.state = Collect;
		return 0;
	}
	// An entry that is neither a regular file nor a symlink but has a body keeps SkipIt.
	if (S_ISREG(u.mode) || !u.body_len)
		read_into(u.name_buf, N_ALIGN(u.name_len), GotName);
	return 0;
}

static int do_skip(void)
{
	// Only a piece that ends short of the target waits for more; one that ends exactly on it goes
	// on to the next state with no bytes left.
	if (u.this_header + u.byte_count < u.next_header) {
		eat(u.byte_count);
		return 1;
	}
	eat((unsigned long)(u.next_header - u.this_header));
	u.state = u.next_state;
	return 0;
}

static int do_reset(void)
{
	// The padding's zeros are counted first (whole aligned words at once),
	// then eaten in one step.
	const char *p = u.victim, *e = p + u.byte_count;
	// Single bytes up to an aligned address, then words, then the bytes of the word that was not
	// all zero or of the tail.
	while (p != e && ((unsigned long)p & 3) && !*p)
		p++;
	for (; e - p >= 4; p += 4) {
		u32 w;
		__builtin_memcpy(&w, p, 4);
		if (w)
			break;
	}
	while (p != e && !*p)
		p++;
	eat((unsigned long)(p - u.victim));
	// A header must start at a multiple of four, so other data at any other offset is an error.
	if (u.byte_count && (u.this_header & 3))
		cpio_error("broken padding");
	// Always stops the machine: the caller looks at the first byte left over and decides what
	// follows.
	return 1;
}

// The name field must end in its NUL, with no NUL before it.
static bool name_ok(const char *name)
{
	// The order matters: the first test proves there is a NUL inside the field, so strlen cannot
	// run past it. do_header has already ruled out a name_len of 0.
	return name[u.name_len - 1] == '\0' && strlen(name) == u.name_len - 1;
}

// A path that exists with another file type goes first.
static void clean_path(const char *path, u32 mode)
{
	struct file_stat st;
	if (!kernel_fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) && ((st.mode ^ mode) & S_IFMT)) {
		if (S_ISDIR(st.mode))
			kernel_rmdir(path);
		else
			kernel_unlink(path);
	}
}

static void entry_time_set(const char *path)
{
	struct timespec t[2] = {{(s32)u.mtime, 0}, {(s32)u.mtime, 0}};
	kernel_utimes(path, t, AT_SYMLINK_NOFOLLOW);
}

// The body's file, open without a descriptor; null when it cannot be.
static struct file *entry_open(const char *name, int flags, int mode)
{
	if (kernel_name_check(name))
		return nullptr;
	struct file *f = filp_open(name, flags, mode);
	return IS_ERR(f) ? nullptr : f;
}

static void entry_close(void)
{
	filp_close(u.wfile, current->files);
	u.wfile = nullptr;
}

// 1: linked to an earlier name; 0: a name of its own; -1: the link failed.
static int maybe_link(void)
{
	// A file with one link has no other names to look for. For the rest, the first name seen is
	// recorded and gets 0, so the caller creates the file under it.
	if (u.nlink >= 2) {
		const char *old = link_find(u.major, u.minor, u.ino, u.mode, u.collected);
		if (old)
			return kernel_link(old, u.collected) < 0 ? -1 : 1;
	}
	return 0;
}

static int do_name(void)
{
	// Set first, so each return that does not choose CopyFile passes over what is left of the
	// entry and then its padding.
	u.state = SkipIt;
	u.next_state = Reset;
	if (!name_ok(u.collected)) {
		cpio_error("name without its end");
		return 1;
	}
	if (!strcmp(u.collected, "TRAILER!!!")) {
		// Inode numbers identify files only within one archive, so a following archive must not
		// match these entries.
		link_hash_free();
		u.in_archive = false;
		return 0;
	}
	clean_path(u.collected, u.mode);
	if (S_ISREG(u.mode)) {
		int ml = maybe_link();
		if (ml >= 0) {
			int flags = O_WRONLY | O_CREAT | O_LARGEFILE;
			// A name linked to an earlier one opens a file that may already have its contents;
			// truncating would lose them when this entry carries no body.
			if (ml != 1)
				flags |= O_TRUNC;
			u.wfile = entry_open(u.collected, flags, (int)(u.mode & 07777));
			if (u.wfile) {
				// Owner before mode, as a change of owner can clear the set-ID bits.
				kernel_fchown(u.wfile, u.uid, u.gid);
				kernel_fchmod(u.wfile, u.mode & 07777);
				if (u.body_len)
					kernel_ftruncate(u.wfile, (loff_t)u.body_len);
				// The body may arrive over several pieces, by which time collected may point at
				// input that is gone. If the copy fails the file is still written, but without its
				// time stamp.
				size_t n = strlen(u.collected) + 1;
				u.vcollected = (char *)kmalloc(n, GFP_KERNEL);
				if (u.vcollected)
					memcpy(u.vcollected, u.collected, n);
				u.state = CopyFile;
			}
		}
	} else if (S_ISDIR(u.mode)) {
		kernel_mkdir(u.collected, (int)(u.mode & 07777));
		kernel_chown(u.collected, u.uid, u.gid);
		kernel_chmod(u.collected, u.mode & 07777);
		// Only noted here, because creating entries inside the directory later would change its
		// time again.
		dir_add(u.collected, (s32)u.mtime);
	} else if (S_ISBLK(u.mode) || S_ISCHR(u.mode) || S_ISFIFO(u.mode) || S_ISSOCK(u.mode)) {
		if (maybe_link() == 0) {
			kernel_mknod(u.collected, (int)u.mode, u.rdev);
			kernel_chown(u.collected, u.uid, u.gid);
			kernel_chmod(u.collected, u.mode & 07777);
			entry_time_set(u.collected);
		}
	}
	return 0;
}

static void copy_end(void)
{
	entry_close();
	if (u.vcollected) {
		entry_time_set(u.vcollected);
		kfree(u.vcollected);
		u.vcollected = nullptr;
	}
}

// A body the filesystem does not take in full is no file: the partial one
// goes, with a warning, and the archive goes on (the archive is not at
// fault).
static void body_write(const char *p, unsigned long n)
{
	// A short write continues with the remainder. Once wfile is null nothing is written, yet
	// do_copy goes on eating the body so that the stream stays in step.
	while (n && u.wfile) {
		long w = kernel_write(u.wfile, p, n, &u.wfile->f_pos);
		if (w <= 0) {
			printk(KERN_WARNING "initramfs: cannot write %s (%ld): left out\n",
			       u.vcollected ? u.vcollected : "a file", w);
			entry_close();
			if (u.vcollected) {
				kernel_unlink(u.vcollected);
				kfree(u.vcollected);
				u.vcollected = nullptr;
			}
			return;
		}
		p += w;
		n -= (unsigned long)w;
	}
}

static int do_copy(void)
{
	// body_len counts down what is still to come: a body of 10000 in pieces of 4096 leaves 5904,
	// then 1808, and the third piece finishes it. An empty body finishes at once, which closes the
	// file.
	if (u.byte_count >= u.body_len) {
		body_write(u.victim, u.body_len);
		if (u.wfile)
			copy_end();
		eat(u.body_len);
		u.state = SkipIt;
		return 0;
	}
	body_write(u.victim, u.byte_count);
	u.body_len -= u.byte_count;
	eat(u.byte_count);
	return 1;
}

static int do_symlink(void)
{
	if (!name_ok(u.collected)) {
		cpio_error("name without its end");
		return 1;
	}
	u.collected[N_ALIGN(u.name_len) + u.body_len] = '\0';
	// Mode 0 matches no file type, so whatever already has this name is removed, an older symlink
	// included.
	clean_path(u.collected, 0);
	kernel_symlink(u.collected + N_ALIGN(u.name_len), u.collected);
	kernel_lchown(u.collected, u.uid, u.gid);
	entry_time_set(u.collected);
	u.state = SkipIt;
	u.next_state = Reset;
	return 0;
}

static int (*const actions[])(void) = {
	do_start, do_collect, do_header, do_skip, do_name, do_copy, do_symlink, do_reset,
};
static_assert(sizeof(actions) / sizeof(actions[0]) == Reset + 1);

// Runs actions until one returns nonzero and gives back how many bytes were eaten. Fewer than len
// means an error was recorded or do_reset met a byte that is not zero.
static unsigned long write_buffer(char *buf, unsigned long len)
{
	u.byte_count = len;
	u.victim = buf;
	while (!actions[u.state]())
		;
	return len - u.byte_count;
}

// The output callback handed to the decompressor. It claims the whole piece even when an error
// arises in it; the -1 comes on the next call, and initramfs_unpack checks the message itself.
long initramfs_flush(void *bufv, unsigned long len)
{
	char *buf = (char *)bufv;
	unsigned long orig = len;
	if (u.message)
		return -1;
	unsigned long written;
	while ((written = write_buffer(buf, len)) < len && !u.message) {
		char c = buf[written];
		// A "0" is the first character of the header magic, so another entry or archive begins
		// here.
		if (c == '0') {
			buf += written;
			len -= written;
			u.state = Start;
		} else if (c == 0) {
			buf += written;
			len -= written;
			u.state = Reset;
		} else {
			cpio_error("junk in compressed archive");
		}
	}
	return (long)orig;
}

const char *initramfs_unpack(char *buf, unsigned long len)
{
	u.header_buf = (char *)kmalloc(CPIO_HEADER, GFP_KERNEL);
	u.symlink_buf = (char *)kmalloc(CPIO_PATH_MAX + N_ALIGN(CPIO_PATH_MAX) + 1, GFP_KERNEL);
	u.name_buf = (char *)kmalloc(N_ALIGN(CPIO_PATH_MAX), GFP_KERNEL);
	if (!u.header_buf || !u.symlink_buf || !u.name_buf)
		panic("can't allocate buffers");
	INIT_LIST_HEAD(&u.dir_list);
	u.message = nullptr;
	u.this_header = 0;
	u.state = u.next_state = Start;
	u.in_archive = false;
	u.wfile = nullptr;
	u.vcollected = nullptr;
	// The input may be several archives in a row, plain or compressed, with zeros between them;
	// each turn handles one such part.
	while (!u.message && len) {
		u64 saved_offset = u.this_header;
		if (*buf == '0' && !(u.this_header & 3)) {
			u.state = Start;
			unsigned long written = write_buffer(buf, len);
			buf += written;
			len -= written;
			continue;
		}
		if (!*buf) {
			buf++;
			len--;
			u.this_header++;
			continue;
		}
		// Alignment inside a compressed part is counted from the start of its output, so the
		// offset restarts at 0. Afterwards it is the outer offset plus the compressed bytes used:
		// 512 and 1000 give 1512.
		u.this_header = 0;
		const char *name = nullptr;
		decompress_fn decompress = decompress_method_lookup((unsigned char *)buf, (long)len, &name);
		long used = 0;
		if (decompress) {
			if (decompress((unsigned char *)buf, (long)len, nullptr, initramfs_flush, nullptr, &used,
				       cpio_error))
				cpio_error("decompressor failed");
		} else if (name) {
			snprintf(u.msg_buf, sizeof(u.msg_buf), "compression method %s not configured", name);
			cpio_error(u.msg_buf);
		} else {
			cpio_error("junk in compressed archive");
		}
		// The output must not stop in the middle of an entry. If an error is already recorded this
		// adds nothing, as the first message is kept.
		if (u.state != Reset)
			cpio_error("junk in compressed archive");
		u.this_header = saved_offset + (u64)used;
		if (u.message)
			break;
		buf += used;
		len -= (unsigned long)used;
	}
	// Input that stops inside an archive is cut short: say so rather than
	// leave a partial tree that looks whole.
	if (!u.message && (u.in_archive || (u.state != Reset && u.state != Start)))
		cpio_error("truncated archive");
	// Input that ended in a body leaves its file open; it is closed before the directory times are
	// applied.
	if (u.wfile)
		copy_end();
	// A cut archive had no trailer to free these.
	link_hash_free();
	dir_times_apply();
	kfree(u.name_buf);
	kfree(u.symlink_buf);
	kfree(u.header_buf);
	u.name_buf = u.symlink_buf = u.header_buf = nullptr;
	// The text may be in u.msg_buf, which outlives this run but can be overwritten by a later one.
	return u.message;
}

// ---- cleaning rootfs after an initrd that was no archive ----

// A pass's batch of names, each taking the room its getdents64 record
// would, so that the passes see the entries in the same groups.
struct name_batch {
	char *buf;
	int room, used;
};

// Lengths of 1 and 5 take 24 and 32 bytes. The result is at least 20 more than len, so the NUL
// always fits.
static int name_record_size(int len) { return (len + 27) & ~7; }

static int name_collect(void *state, const char *name, int len, loff_t, u64, unsigned int)
{
	auto *b = (struct name_batch *)state;
	// The nonzero return ends the batch at an entry that no longer fits.
	if (name_record_size(len) > b->room - b->used)
		return -EINVAL;
	memcpy(b->buf + b->used, name, (size_t)len);
	b->buf[b->used + len] = '\0';
	b->used += name_record_size(len);
	return 0;
}

// Removes what the directory at path holds, depth first.
static void clean_dir(const char *path, bool *warned)
{
	if (kernel_name_check(path))
		return;
	// O_NOFOLLOW keeps the cleaning from passing through a symlink into another directory.
	struct file *dir = filp_open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
	if (IS_ERR(dir))
		return;
	char *buf = (char *)kmalloc(1024, GFP_KERNEL);
	char *child = (char *)kmalloc(CPIO_PATH_MAX, GFP_KERNEL);
	if (!buf || !child) {
		kfree(buf);
		kfree(child);
		filp_close(dir, current->files);
		return;
	}
	// Passes until one removes nothing more (what cannot go stays).
	for (bool removed = true; removed;) {
		removed = false;
		for (;;) {
			struct name_batch b = {buf, 1024, 0};
			vfs_readdir(dir, name_collect, &b);
			// An empty batch means that the directory has been read to its end.
			if (!b.used)
				break;
			for (int off = 0; off < b.used;) {
				const char *d_name = buf + off;
				// Stepped before any continue, and by the same size that name_collect used, so off
				// lands on the next name.
				off += name_record_size((int)strlen(d_name));
				if (!strcmp(d_name, ".") || !strcmp(d_name, ".."))
					continue;
				// The root contributes an empty prefix, giving "/bin" and not "//bin".
				snprintf(child, CPIO_PATH_MAX, "%s/%s", strcmp(path, "/") ? path : "", d_name);
				struct file_stat st;
				if (kernel_fstatat(AT_FDCWD, child, &st, AT_SYMLINK_NOFOLLOW)) {
					// The flag is shared by the whole recursion, so one warning covers the entire
					// tree.
					if (!*warned)
						printk(KERN_WARNING "initramfs: cannot clean %s\n", child);
					*warned = true;
					continue;
				}
				if (S_ISDIR(st.mode)) {
					clean_dir(child, warned);
					// The directory goes only if clean_dir managed to empty it.
					removed |= kernel_rmdir(child) == 0;
				} else {
					removed |= kernel_unlink(child) == 0;
				}
			}
		}
		// Back to the start, as this pass read the directory to its end.
		if (removed)
			vfs_llseek(dir, 0, 0);
	}
	kfree(child);
	kfree(buf);
	filp_close(dir, current->files);
}

void initramfs_clean_rootfs(void)
{
	bool warned = false;
	clean_dir("/", &warned);
}

}

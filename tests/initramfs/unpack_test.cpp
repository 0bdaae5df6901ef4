// The initramfs reader over ramfs, fed archives made by the host's cpio
// (and gzip): the tree they build, and the archives it refuses.
#include "../fs_namei/fixture.h"
#include <string>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <sys/stat.h>
#include <zlib.h>
#include "kheaders_prep.h"
#include <orvane/initramfs.h>
#include <orvane/decompress.h>
#include <orvane/stat.h>
#include <orvane/uaccess.h>
#include <orvane/fcntl.h>
#include <orvane/signal.h>
#include "../support/kernel_buffers.h"

namespace {

using Bytes = std::vector<char>;

// mkdtemp writes the final name over the X's, so t has to be a writable array. The caller removes
// the directory.
std::string tmpdir()
{
	char t[] = "/tmp/initramfs-test-XXXXXX";
	EXPECT_NE(mkdtemp(t), nullptr);
	return t;
}

// A failed ASSERT here leaves only this function. The caller carries on, so after a failed command
// host_cpio still goes on to read the archive.
void sh(const std::string &cmd)
{
	ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Returns an empty buffer when the file can't be opened. The failure is recorded with EXPECT,
// since ASSERT needs a function that returns void.
Bytes slurp(const std::string &path)
{
	Bytes b;
	FILE *f = fopen(path.c_str(), "rb");
	EXPECT_NE(f, nullptr) << path;
	if (!f)
		return b;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		b.insert(b.end(), buf, buf + n);
	fclose(f);
	return b;
}

// The archive the host's cpio makes of the tree that setup builds in a
// scratch directory (format "newc" unless told otherwise).
Bytes host_cpio(const std::string &setup, const char *format = "newc", bool gzip = false, const char *gzip_opts = "-n")
{
	// The tree goes into t and the archive beside it, so that find does not pick up the archive
	// being written.
	std::string d = tmpdir();
	sh("cd " + d + " && mkdir t && cd t && " + setup);
	std::string out = d + "/a";
	// Sorting in the C locale gives the same entry order on any host and puts each directory
	// before its contents. -mindepth 1 leaves out the top directory itself, and -R 0:0 makes root
	// the owner, whoever runs the test.
	sh("cd " + d + "/t && find . -mindepth 1 | LC_ALL=C sort | cpio --quiet -o -H " + format + " -R 0:0 > " + out);
	// gzip works on a named file and not on a pipe, so with empty options the header carries the
	// name a.cpio; the default -n leaves it out.
	if (gzip)
		sh("cd " + d + " && cp t/../a a.cpio && gzip " + gzip_opts + " -c a.cpio > a.gz && mv a.gz a");
	Bytes b = slurp(out);
	sh("rm -rf " + d);
	return b;
}

// The fixture adds the archive reader to VfsTree's file system. unpack takes its bytes by value,
// so the reader works on a copy and a test can go on using its archive; a null result means
// success, anything else is the error text.
struct Unpack : VfsTree {
	const char *unpack(Bytes b)
	{
		return initramfs_unpack(b.data(), b.size());
	}
	int lstat(const char *p, struct file_stat *st)
	{
		// Without AT_SYMLINK_NOFOLLOW, srv/link would report the file it points to, and exists()
		// would miss a link whose target is gone.
		return kernel_fstatat(AT_FDCWD, p, st, AT_SYMLINK_NOFOLLOW);
	}
	bool exists(const char *p)
	{
		struct file_stat st;
		return lstat(p, &st) == 0;
	}
};

// Gives the reader directories, an empty file with two names, a symbolic link and a fifo. etc gets
// its mode from mkdir and the host's umask, and the 0755 in expect_tree needs a umask of 022.
// touch -h sets the time of the link and leaves its target alone.
const char *tree =
	"mkdir -p etc/deep srv && chmod 0711 etc/deep && chmod 0750 srv && : > etc/empty && chmod 0640 etc/empty && "
	"ln etc/empty etc/twin && ln -s ../etc/empty srv/link && mkfifo -m 0620 srv/fifo && "
	"touch -d @1000000000 etc/deep && touch -h -d @1200000000 srv/link";

void expect_tree(Unpack *t)
{
	struct Case {
		const char *path;
		u32 mode;
		u32 nlink;
	} cases[] = {
		{"etc", S_IFDIR | 0755, 3},   {"etc/deep", S_IFDIR | 0711, 2}, {"etc/empty", S_IFREG | 0640, 2},
		{"etc/twin", S_IFREG | 0640, 2}, {"srv", S_IFDIR | 0750, 2},   {"srv/link", S_IFLNK | 0777, 1},
		{"srv/fifo", S_IFIFO | 0620, 1},
	};
	// A directory's link count is 2 plus one for each subdirectory: etc holds deep and has 3, srv
	// holds no directory and has 2. The two names of the empty file each report 2.
	for (const Case &c : cases) {
		struct file_stat st;
		ASSERT_EQ(t->lstat(c.path, &st), 0) << c.path;
		EXPECT_EQ(st.mode, c.mode) << c.path;
		EXPECT_EQ(st.nlink, c.nlink) << c.path;
		EXPECT_EQ(st.uid, 0u) << c.path;
	}
	struct file_stat a, b;
	ASSERT_EQ(t->lstat("etc/empty", &a), 0);
	ASSERT_EQ(t->lstat("etc/twin", &b), 0);
	EXPECT_EQ(a.ino, b.ino) << "hard links are one file";
	ASSERT_EQ(t->lstat("etc/deep", &a), 0);
	EXPECT_EQ(a.mtime.tv_sec, 1000000000) << "directories get their time after their contents";
	ASSERT_EQ(t->lstat("srv/link", &a), 0);
	EXPECT_EQ(a.mtime.tv_sec, 1200000000) << "a link's own time, not its target's";
	// The size of a symbolic link is the length of its target: "../etc/empty" has 12 characters.
	EXPECT_EQ(a.size, 12);
}

TEST_F(Unpack, host_cpio_tree_plain_and_compressed)
{
	EXPECT_EQ(unpack(host_cpio(tree)), nullptr);
	expect_tree(this);
}

TEST_F(Unpack, gzip_with_file_name_and_archives_with_padding)
{
	// A gzip member naming its file (FNAME), after a plain archive and
	// zero padding: one tree from both.
	Bytes first = host_cpio("mkdir one");
	// Twelve zero bytes are three whole 4-byte words. Padding that is not a multiple of four is
	// refused, as a case in refused_archives shows.
	first.insert(first.end(), 4 * 3, '\0');
	Bytes second = host_cpio(tree, "newc", true, "");
	ASSERT_EQ((unsigned char)second[3] & 0x08, 0x08) << "gzip stored a name";
	first.insert(first.end(), second.begin(), second.end());
	EXPECT_EQ(unpack(first), nullptr);
	EXPECT_TRUE(exists("one"));
	expect_tree(this);
}

TEST_F(Unpack, entry_replaces_a_path_of_another_type)
{
	mkdir("etc");
	// A directory stands where the archive has a regular file, so the reader has to remove it
	// first. etc is a directory on both sides.
	mkdir("etc/empty");
	EXPECT_EQ(unpack(host_cpio(tree)), nullptr);
	struct file_stat st;
	ASSERT_EQ(lstat("etc/empty", &st), 0);
	EXPECT_TRUE(S_ISREG(st.mode));
}

TEST_F(Unpack, refused_archives)
{
	// Most cases start from a fresh copy of this archive, or of its gzip form below, with one
	// thing changed, so each error has a single cause.
	Bytes good = host_cpio("mkdir d && : > d/f");
	struct Case {
		const char *what;
		Bytes archive;
		const char *error;
	};
	std::vector<Case> cases;
	Bytes b = good;
	// Last digit of the six-character magic: 070701 becomes 070702.
	b[5] = '2';
	cases.push_back({"wrong magic", b, "no cpio magic"});
	cases.push_back({"old format", host_cpio("mkdir d", "odc"), "incorrect cpio method used: use -H newc option"});
	b = good;
	b.insert(b.end(), {'\0', 'x'});
	cases.push_back({"junk after the padding", b, "broken padding"});
	b = good;
	// 21 zero bytes are five words and one byte over, so the second archive starts off a word
	// boundary. The archive itself is sound; its position is what gets refused.
	b.insert(b.end(), 4 * 5 + 1, '\0');
	b.insert(b.end(), good.begin(), good.end());
	cases.push_back({"an archive after padding that is no whole word", b, "broken padding"});
	b = good;
	// A newc header is 110 bytes long, so 60 bytes end inside the first one.
	b.resize(60);
	cases.push_back({"cut in a header", b, "truncated archive"});
	b = good;
	// With names and padding, d takes 112 bytes, d/f 116 and the trailer entry 124. That makes
	// 352, which cpio fills up to 512. Cutting 200 leaves 312, so the data ends 84 bytes into the
	// trailer's header.
	b.resize(good.size() - 200);
	cases.push_back({"no trailer", b, "truncated archive"});
	b = good;
	// the first entry's name ("d", size 2) without its NUL
	b[110 + 1] = 'x';
	cases.push_back({"name without its end", b, "name without its end"});
	b = good;
	// Offset 20 lies in the mode, one of the header's hexadecimal fields, and g is no hexadecimal
	// digit.
	b[20] = 'g';
	cases.push_back({"header digit", b, "broken cpio header"});
	// A method that is recognised but has no decompressor is named in its error; the unknown bytes
	// in the next case get the general message.
	b = {'B', 'Z', 'h', '9', 0, 0, 0, 0};
	cases.push_back({"bzip2", b, "compression method bzip2 not configured"});
	b = {'Q', 'Q'};
	cases.push_back({"unknown method", b, "junk in compressed archive"});

	Bytes gz = host_cpio("mkdir d && : > d/f", "newc", true);
	b = gz;
	// A gzip member ends with four bytes of CRC and four of length. Flipping a bit at size - 8
	// spoils only the CRC, and at size - 4 only the length; the data itself still unpacks.
	b[b.size() - 8] ^= 1;
	cases.push_back({"gzip CRC", b, "crc error"});
	b = gz;
	b[b.size() - 4] ^= 1;
	cases.push_back({"gzip length", b, "length error"});
	b = gz;
	b.resize(b.size() - 3);
	cases.push_back({"gzip cut in its trailer", b, "unexpected end of compressed data"});
	b = gz;
	b.resize(b.size() / 2);
	cases.push_back({"gzip cut in its data", b, "unexpected end of compressed data"});
	b = gz;
	// The first two bytes still say gzip, so the gunzip code is chosen and has to refuse the
	// method byte itself (8 is deflate).
	b[2] = 7;
	cases.push_back({"gzip method", b, "Not a gzip file"});
	for (Case &c : cases) {
		const char *err = unpack(c.archive);
		ASSERT_NE(err, nullptr) << c.what;
		EXPECT_STREQ(err, c.error) << c.what;
	}
}

TEST_F(Unpack, hard_links_keep_the_first_name)
{
	// Three names of one empty file, the middle one in its own directory.
	EXPECT_EQ(unpack(host_cpio("mkdir a b && : > a/x && ln a/x b/y && ln a/x a/z")), nullptr);
	struct file_stat x, y, z;
	ASSERT_EQ(lstat("a/x", &x), 0);
	ASSERT_EQ(lstat("b/y", &y), 0);
	ASSERT_EQ(lstat("a/z", &z), 0);
	EXPECT_EQ(x.ino, y.ino);
	EXPECT_EQ(x.ino, z.ino);
	// If one of the names had become a file of its own, this count would be below 3.
	EXPECT_EQ(x.nlink, 3u);
}

// Whether files here take writes and give them back (ramfs gets its file
// operations with the page cache's).
std::string read_all(const char *path)
{
	// Set up before the calls below, which hand the kernel pointers to this function's own memory.
	test_kernel_buffers k;
	std::string out;
	long fd = sys_open(path, O_RDONLY, 0);
	// The error goes into the returned text, so a failed comparison shows the code. A read error
	// ends the loop as the end of the file does and gives a shorter string.
	if (fd < 0)
		return "(open " + std::to_string(fd) + ")";
	char buf[512];
	long n;
	while ((n = sys_read((unsigned)fd, buf, sizeof(buf))) > 0)
		out.append(buf, (size_t)n);
	sys_close((unsigned)fd);
	return out;
}

TEST_F(Unpack, file_bodies_and_the_data_of_linked_names)
{
	// cpio puts a hard-linked file's data on its last name.
	EXPECT_EQ(unpack(host_cpio("printf 'hello\\n' > a && head -c 10000 /dev/zero | tr '\\0' 'z' > big && "
				   "printf data > l1 && ln l1 l2 && touch -d @1100000000 a",
				   "newc", true)),
		  nullptr);
	EXPECT_EQ(read_all("a"), "hello\n");
	// 10000 bytes need twenty reads of up to 512, so this also covers a file position that moves
	// on correctly.
	EXPECT_EQ(read_all("big"), std::string(10000, 'z'));
	// The data arrives with l2, so l1 shows it only if both names lead to the same file.
	EXPECT_EQ(read_all("l1"), "data");
	EXPECT_EQ(read_all("l2"), "data");
	struct file_stat st;
	ASSERT_EQ(lstat("a", &st), 0);
	// Writing a body changes the file's time, so the archive's time has to be applied after the
	// data.
	EXPECT_EQ(st.mtime.tv_sec, 1100000000);
	EXPECT_EQ(st.size, 6);
}

TEST_F(Unpack, a_body_the_filesystem_refuses_is_left_out)
{
	// A file-size limit of 0 makes every body's write fail.
	struct rlimit *fsize = &current->group_signals->rlimits[RLIMIT_FSIZE];
	// The limit belongs to the running task. It is put back right after the unpacking, before the
	// checks, so that a failed one can't leave it at 0.
	struct rlimit saved = *fsize;
	*fsize = {0, 0};
	const char *err = unpack(host_cpio("printf 'hello' > a && : > b"));
	*fsize = saved;
	flush_signals(current); // the refused writes raised SIGXFSZ
	EXPECT_EQ(err, nullptr) << "the archive itself is sound";
	EXPECT_FALSE(exists("a")) << "no file that looks whole but is not";
	// An empty body writes nothing, so the limit is never met and b is created as usual.
	EXPECT_TRUE(exists("b"));
}

TEST_F(Unpack, clean_rootfs_removes_everything)
{
	ASSERT_EQ(unpack(host_cpio(tree)), nullptr);
	initramfs_clean_rootfs();
	for (const char *p : {"etc", "etc/deep", "etc/empty", "etc/twin", "srv", "srv/link", "srv/fifo"})
		EXPECT_FALSE(exists(p)) << p;
}

// ---- the decompressor on its own ----

Bytes gzip_of(const Bytes &data)
{
	z_stream s {};
	// Window bits of 31 are 15 for the largest window plus 16 for a gzip wrapper instead of
	// zlib's.
	EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
	Bytes out(deflateBound(&s, data.size()) + 64);
	s.next_in = (Bytef *)data.data();
	s.avail_in = (uInt)data.size();
	s.next_out = (Bytef *)out.data();
	s.avail_out = (uInt)out.size();
	// The output buffer is sized from deflateBound, so one call with Z_FINISH must reach the end.
	// Only total_out bytes of it are gzip data, hence the resize.
	EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
	out.resize(s.total_out);
	deflateEnd(&s);
	return out;
}

// The callbacks below get no context argument, so the data they work on lives at file scope. A
// test has to reset it before use.
Bytes sink;
Bytes source;
size_t source_pos;
std::string last_error;

// Returns the full length to say that everything was taken.
long sink_flush(void *buf, unsigned long len)
{
	sink.insert(sink.end(), (char *)buf, (char *)buf + len);
	return (long)len;
}
// Hands out at most what is left of source, and 0 once it is used up.
long source_fill(void *buf, unsigned long len)
{
	size_t n = std::min<size_t>(len, source.size() - source_pos);
	memcpy(buf, source.data() + source_pos, n);
	source_pos += n;
	return (long)n;
}
void note_error(const char *m) { last_error = m; }

TEST(Gunzip, flush_fill_and_consumed_count)
{
	// 200000 bytes exceed deflate's 32 KB window, so the output can't all be held there and
	// flushed once. Without the i / 1000 term the data would repeat every 256 bytes, and misplaced
	// output could go unnoticed.
	Bytes data(200000);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (char)(i * 7 + i / 1000);
	Bytes gz = gzip_of(data);
	Bytes input = gz;
	input.insert(input.end(), {'t', 'a', 'i', 'l'});
	sink.clear();
	// Starts at a value that no successful run reports, so a count that was never written shows
	// up.
	long used = -1;
	ASSERT_EQ(gunzip_stream((unsigned char *)input.data(), (long)input.size(), nullptr, sink_flush, nullptr, &used,
				note_error), 0) << last_error;
	EXPECT_EQ(sink, data);
	EXPECT_EQ(used, (long)gz.size()) << "the trailer counts, what follows does not";

	// Through fill, in 16 KB reads, into the caller's output buffer.
	source = gz;
	source_pos = 0;
	Bytes out(data.size());
	// The other way to call it: no input buffer but a fill function, no flush but an output buffer
	// that holds the whole result. The consumed count may be left out.
	ASSERT_EQ(gunzip_stream(nullptr, 0, source_fill, nullptr, (unsigned char *)out.data(), nullptr, note_error), 0)
		<< last_error;
	EXPECT_EQ(out, data);

	const char *name = "x";
	EXPECT_EQ(decompress_method_lookup((const unsigned char *)"\x1f", 1, &name), nullptr);
	EXPECT_STREQ(name, "x") << "a short buffer leaves the name";
	EXPECT_EQ(decompress_method_lookup((const unsigned char *)"\x1f\x9e", 2, &name), gunzip_stream);
	EXPECT_STREQ(name, "gzip");
	// A known format without a decompressor gives a name and no function, which lets a caller tell
	// it from unknown bytes, where the name becomes null as well.
	EXPECT_EQ(decompress_method_lookup((const unsigned char *)"\x5d\x00", 2, &name), nullptr);
	EXPECT_STREQ(name, "lzma");
	EXPECT_EQ(decompress_method_lookup((const unsigned char *)"ab", 2, &name), nullptr);
	EXPECT_EQ(name, nullptr);
}

} // namespace

// Core dumps: the file-name pattern, which mappings a dump holds, and the
// gzip framing of a compressed dump, inflated back with the host's zlib.
#include <gtest/gtest.h>
#include <zlib.h>
#include <orvane/coredump.h>
#include <orvane/dcache.h>
#include <orvane/mm_types.h>
#include <string>
#include <vector>

namespace {

// Sample values for the specifiers. The length tests count on tgid 321 giving three characters for
// %p and four for the suffix ".321".
struct core_name_values values(int uses_pid, int gzip)
{
	return {.tgid = 321, .uid = 1000, .gid = 100, .signr = 11, .time = 1700000000, .hostname = "board",
		.comm = "crasher", .limit = 4096, .uses_pid = uses_pid, .gzip = gzip};
}

// Formats a pattern into a buffer of exactly the longest name plus its terminator. The buffer is
// filled with 'x' first, so a missing terminator would show up as trailing garbage in the result.
// The formatter's return value, which says whether the pattern itself held %p, goes to has_pid
// when asked for.
std::string fmt(const char *pattern, int uses_pid = 0, int gzip = 0, int *has_pid = nullptr)
{
	char out[CORENAME_MAX_SIZE + 1];
	memset(out, 'x', sizeof(out));
	struct core_name_values v = values(uses_pid, gzip);
	int p = core_name_format(out, pattern, &v);
	if (has_pid)
		*has_pid = p;
	return out;
}

} // namespace

TEST(core_name, specifiers_and_suffixes)
{
	// The pid suffix is added only if uses_pid is set and the pattern did not already expand %p;
	// ".gz" comes after it. A leading '|' names a helper, whose command line gets neither suffix.
	struct {
		const char *pattern;
		int uses_pid, gzip;
		const char *want;
	} cases[] = {
		{"core", 0, 1, "core.gz"},
		{"core", 1, 0, "core.321"},
		{"core", 1, 1, "core.321.gz"},
		{"core.%p", 1, 0, "core.321"}, // %p: no second pid
		{"%u-%g-%s-%t-%h-%e-%c", 0, 0, "1000-100-11-1700000000-board-crasher-4096"},
		{"a%%b%qc", 0, 0, "a%bc"}, // unknown specifier dropped with its percent
		{"end%", 0, 0, "end"},
		{"|/bin/helper %p", 1, 1, "|/bin/helper 321.gz"}, // a helper gets no pid suffix
		{"|/bin/helper", 1, 0, "|/bin/helper"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(fmt(c.pattern, c.uses_pid, c.gzip), c.want) << c.pattern;

	// A command name with blanks stays one word of a helper's command line.
	char out[CORENAME_MAX_SIZE + 1];
	struct core_name_values v = values(0, 0);
	v.comm = "a b\tc";
	core_name_format(out, "|/bin/helper %e", &v);
	EXPECT_STREQ(out, "|/bin/helper a_b_c");
	core_name_format(out, "core-%e", &v);
	EXPECT_STREQ(out, "core-a b\tc") << "a file name keeps them";
	int has_pid = -1;
	fmt("x%p", 0, 0, &has_pid);
	EXPECT_EQ(has_pid, 1);
	// The pair %% is consumed as one literal percent, so the p after it is plain text and does not
	// count as a pid.
	fmt("x%%p", 0, 0, &has_pid);
	EXPECT_EQ(has_pid, 0);
}

TEST(core_name, length_limit_and_whole_expansions)
{
	std::string full(CORENAME_MAX_SIZE, 'a');
	EXPECT_EQ(fmt(full.c_str(), 1, 1), full) << "a full name takes no suffix";
	std::string longer = full + "bbb";
	EXPECT_EQ(fmt(longer.c_str()), full);
	// An expansion that does not fit whole ends the name before it.
	std::string near(CORENAME_MAX_SIZE - 2, 'a');
	// Two characters are left and "321" needs three. Formatting stops there, so "-tail" is not
	// used to fill the gap either.
	EXPECT_EQ(fmt((near + "%p-tail").c_str()), near);
	// A suffix that does not fit is left off; one that fits is kept.
	std::string room(CORENAME_MAX_SIZE - 3, 'a');
	// Three characters are left: ".321" needs four and is skipped, while ".gz" fits exactly. Each
	// suffix is judged by itself.
	EXPECT_EQ(fmt(room.c_str(), 1, 1), room + ".gz") << "the pid suffix misfits, .gz fits after it";
	std::string exact(CORENAME_MAX_SIZE - 4, 'a');
	EXPECT_EQ(fmt(exact.c_str(), 1, 1), exact + ".321") << "the pid fills the name, .gz misfits";
}

namespace {

// The chain from a file through its dentry to its inode, which is where the link count of a mapped
// file is found.
struct fake_file_backing {
	struct inode inode;
	struct dentry dentry;
	struct file file;
};

} // namespace

TEST(core_vma, dump_size_follows_the_filter)
{
	static fake_file_backing linked, unlinked;
	memset(&linked, 0, sizeof(linked));
	memset(&unlinked, 0, sizeof(unlinked));
	for (auto *b : {&linked, &unlinked}) {
		b->dentry.d_inode = &b->inode;
		b->file.f_path.dentry = &b->dentry;
	}
	// The other inode keeps a link count of zero from the memset, which makes its file count as
	// deleted.
	linked.inode.i_nlink = 1;
	// Lends its address as a non-null anon_vma, the mark of a mapping that has anonymous pages of
	// its own.
	static int anon_marker;
	const unsigned long whole = 0x3000;
	// As the table shows, filter bit 2 selects private anonymous memory, bit 3 shared memory
	// without links, bit 4 private file mappings and bit 5 shared file mappings.
	auto bit = [](int n) { return 1ul << n; };
	enum kind { ANON_PRIV, ANON_SHARED, FILE_PRIV, FILE_SHARED, UNLINKED_SHARED, FILE_PRIV_TOUCHED, IO };
	struct {
		kind k;
		unsigned long filter;
		int shm;
		unsigned long want;
	} cases[] = {
		{ANON_PRIV, bit(2), 0, whole},
		{ANON_PRIV, bit(3) | bit(4), 0, 0},
		{ANON_SHARED, bit(3), 0, whole}, // shared memory without links
		{ANON_SHARED, bit(5), 0, 0},
		{UNLINKED_SHARED, bit(3), 0, whole},
		{FILE_SHARED, bit(5), 0, whole},
		{FILE_SHARED, bit(3), 0, 0},
		{FILE_SHARED, 0, 1, whole}, // core_dump_shm takes every shared mapping
		{ANON_SHARED, 0, 1, whole},
		{FILE_PRIV, bit(4), 0, whole},
		{FILE_PRIV, bit(2), 0, 0},
		{FILE_PRIV_TOUCHED, bit(2), 0, whole}, // its anonymous pages count
		{IO, ~0ul, 1, 0},
	};
	// The setting is global, so the loop's changes are undone at the end for the tests that
	// follow.
	int saved_shm = core_dump_shm;
	for (const auto &c : cases) {
		struct vm_area_struct vma;
		memset(&vma, 0, sizeof(vma));
		vma.vm_start = 0x10000000;
		vma.vm_end = vma.vm_start + whole;
		vma.vm_flags = AREA_READ;
		switch (c.k) {
		case ANON_PRIV:
			vma.anon_vma = (struct anon_vma *)&anon_marker;
			break;
		case ANON_SHARED:
			vma.vm_flags |= AREA_SHARED;
			break;
		case FILE_PRIV:
			vma.vm_file = &linked.file;
			vma.vm_pgoff = 1;
			break;
		// Has a file and anonymous pages at once, so bit 2 alone is enough to dump it whole.
		case FILE_PRIV_TOUCHED:
			vma.vm_file = &linked.file;
			vma.anon_vma = (struct anon_vma *)&anon_marker;
			break;
		case FILE_SHARED:
			vma.vm_flags |= AREA_SHARED;
			vma.vm_file = &linked.file;
			break;
		// Has a file, but one without links, so it follows bit 3 like shared anonymous memory and
		// not bit 5.
		case UNLINKED_SHARED:
			vma.vm_flags |= AREA_SHARED;
			vma.vm_file = &unlinked.file;
			break;
		// The I/O flag outweighs the rest: even with anonymous pages, each filter bit set and
		// core_dump_shm on, the size is 0.
		case IO:
			vma.vm_flags |= AREA_IO;
			vma.anon_vma = (struct anon_vma *)&anon_marker;
			break;
		}
		core_dump_shm = c.shm;
		EXPECT_EQ(elf_vma_dump_size(&vma, c.filter), c.want) << "kind " << c.k << " filter " << c.filter;
	}
	core_dump_shm = saved_shm;
}

namespace {

// Collects the stream in memory. Returning the full length reports a complete write; a smaller
// value counts as a failure.
long vector_sink(void *ctx, const void *data, unsigned long len)
{
	auto *v = (std::vector<unsigned char> *)ctx;
	v->insert(v->end(), (const unsigned char *)data, (const unsigned char *)data + len);
	return (long)len;
}

// Runs a whole stream in the order the writer needs: open, header, data, finish, close. Finish
// puts out what deflate still holds and the trailer, so the output is complete only after it. Open
// reports success as 0, the other steps as 1.
std::vector<unsigned char> compress(const std::vector<std::vector<unsigned char>> &chunks)
{
	std::vector<unsigned char> out;
	struct core_gz_stream gz;
	EXPECT_EQ(core_gz_open(&gz, vector_sink, &out), 0);
	EXPECT_EQ(core_gz_header(&gz), 1);
	for (const auto &p : chunks)
		EXPECT_EQ(core_gz_write(&gz, p.data(), p.size()), 1);
	EXPECT_EQ(core_gz_finish(&gz), 1);
	core_gz_close(&gz);
	return out;
}

u32 le32_at(const std::vector<unsigned char> &v, size_t off)
{
	// The top byte is widened to u32 before the shift, as a byte of 0x80 or more would otherwise
	// be shifted into the sign bit of an int.
	return v[off] | (v[off + 1] << 8) | (v[off + 2] << 16) | ((u32)v[off + 3] << 24);
}

} // namespace

TEST(core_gzip, stream_framing_round_trips)
{
	std::vector<unsigned char> a(70000), b(5000, 0);
	for (size_t i = 0; i < a.size(); i++)
		a[i] = (unsigned char)(i * 7 + (i >> 9));
	std::vector<unsigned char> input = a;
	input.insert(input.end(), b.begin(), b.end());
	// Passed as two chunks that must form one stream: the checksum and the length of 75000 cover
	// both together.
	std::vector<unsigned char> gz = compress({a, b});

	// Ten header bytes and eight trailer bytes make 18, so a stream with any body is longer.
	ASSERT_GT(gz.size(), 18u);
	const unsigned char header[10] = {0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 0x03};
	EXPECT_EQ(memcmp(gz.data(), header, 10), 0);
	EXPECT_EQ(le32_at(gz, gz.size() - 8), (u32)crc32(0, input.data(), (uInt)input.size()));
	EXPECT_EQ(le32_at(gz, gz.size() - 4), (u32)input.size());

	// The raw deflate body between the two inflates to the input exactly.
	z_stream s = {};
	// Negative window bits select raw deflate, without the zlib header and checksum that a gzip
	// body does not have.
	ASSERT_EQ(inflateInit2(&s, -MAX_WBITS), Z_OK);
	// The 16 spare bytes leave room for surplus output, which the comparison with the input would
	// then reveal.
	std::vector<unsigned char> back(input.size() + 16);
	s.next_in = gz.data() + 10;
	s.avail_in = (uInt)(gz.size() - 18);
	s.next_out = back.data();
	s.avail_out = (uInt)back.size();
	EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
	EXPECT_EQ(s.avail_in, 0u) << "the trailer follows the deflate data directly";
	back.resize(s.total_out);
	inflateEnd(&s);
	EXPECT_TRUE(back == input);
}

TEST(core_gzip, empty_input_still_gets_a_trailer)
{
	std::vector<unsigned char> gz = compress({});
	ASSERT_GE(gz.size(), 18u);
	EXPECT_EQ(le32_at(gz, gz.size() - 8), 0u);
	EXPECT_EQ(le32_at(gz, gz.size() - 4), 0u);
}

namespace {

// The budget counts the writes that succeed. With 1, the first call takes everything and later
// ones report 0 bytes written.
long failing_sink(void *ctx, const void *, unsigned long len)
{
	int *budget = (int *)ctx;
	return (*budget)-- > 0 ? (long)len : 0;
}

} // namespace

TEST(core_gzip, short_write_stops_the_stream)
{
	int budget = 1; // the header goes, nothing after it
	struct core_gz_stream gz;
	ASSERT_EQ(core_gz_open(&gz, failing_sink, &budget), 0);
	EXPECT_EQ(core_gz_header(&gz), 1);
	// The amount and the randomness matter: deflate cannot hold this much incompressible data back
	// until the finish, so the sink's failure already shows in the write.
	std::vector<unsigned char> noise(200000);
	u32 x = 2463534242u; // xorshift: nothing for deflate to shrink
	for (auto &c : noise) {
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		c = (unsigned char)x;
	}
	EXPECT_EQ(core_gz_write(&gz, noise.data(), noise.size()), 0);
	// The failure lasts: finish reports it as well, and the stream is still closed afterwards to
	// release what open set up.
	EXPECT_EQ(core_gz_finish(&gz), 0);
	core_gz_close(&gz);
}

// Directory entries, hashes, readdir and the hash index over volumes the
// host's mke2fs makes: hashes against debugfs's, the entry check over good
// and damaged entries, readdir (linear and hashed, resumed across calls),
// the index walk over damaged roots, and splits that keep every name
// findable and the volume clean for e2fsck.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "dir_fixture.h"
#include <orvane/err.h>
#include <orvane/errno.h>

namespace {

std::string hex(u32 v)
{
	char b[16];
	snprintf(b, sizeof(b), "0x%x", v);
	return b;
}

class Ext3Dir : public DirVolume {};

// ---- Hashes ----

TEST_F(Ext3Dir, HashesMatchTheHostTools)
{
	const char *names[] = {"a", "hello", "h\xc3\xa9llo", "\xff\x80\x7f", "abcd", "0123456789abcdef",
			       "a-name-of-exactly-thirty-two-by", "a name that is longer than thirty two bytes, two rounds",
			       "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac tail"};
	// One seed, and none (all zero: the defaults).
	const char *seeds[] = {"3f1e0a2b-9c8d-4e5f-a1b2-c3d4e5f60718", "00000000-0000-0000-0000-000000000000"};
	// The same seeds as little-endian words: the text's first four bytes 3f 1e 0a 2b read as
	// 0x2b0a1e3f.
	const u32 seed_words[2][4] = {{0x2b0a1e3fu, 0x5f4e8d9cu, 0xd4c3b2a1u, 0x1807f6e5u}, {0, 0, 0, 0}};
	// Two seeds, six hash versions and nine names give 108 comparisons with the host's debugfs.
	for (int s = 0; s < 2; s++)
		for (int v = 0; v <= 5; v++)
			for (const char *n : names) {
				std::string out;
				run("debugfs -R 'dx_hash -h " + std::to_string(v) + " -s " + seeds[s] + " \"" + n +
					    "\"' 2>/dev/null",
				    &out);
				struct ext3_hash_info h = {0, 0, v, seed_words[s]};
				ASSERT_EQ(ext3_name_hash(n, (int)strlen(n), &h), 0);
				// The closing parenthesis is part of the text searched for, so a minor hash that
				// is only the beginning of a longer number does not match.
				std::string want = "is " + hex(h.hash) + " (minor " + hex(h.minor_hash) + ")";
				EXPECT_NE(out.find(want), std::string::npos)
					<< "version " << v << " seed " << s << " name " << n << ": " << out << " want " << want;
			}
}

TEST_F(Ext3Dir, HashEdges)
{
	// Both hash fields start at 1, so the zero minor hash checked below must have been written by
	// the call. An empty name is valid input and still yields a fixed, non-zero hash.
	struct ext3_hash_info h = {1, 1, 0, nullptr};
	EXPECT_EQ(ext3_name_hash("", 0, &h), 0);
	EXPECT_EQ(h.hash, 0x2547FC5Au);
	EXPECT_EQ(h.minor_hash, 0u);
	// Version 6 is past the last one known. The call must return -1 and also reset the hash, which
	// the starting value 5 makes visible.
	h = {5, 5, 6, nullptr};
	EXPECT_EQ(ext3_name_hash("x", 1, &h), -1);
	EXPECT_EQ(h.hash, 0u);
	// Bytes above 0x7F hash differently in the two variants; plain ASCII does not.
	struct ext3_hash_info a = {0, 0, 1, nullptr}, b = {0, 0, 4, nullptr};
	ext3_name_hash("\xe9t\xe9", 3, &a);
	ext3_name_hash("\xe9t\xe9", 3, &b);
	EXPECT_NE(a.hash, b.hash);
	a.hash_version = 2, b.hash_version = 5;
	ext3_name_hash("plain", 5, &a);
	ext3_name_hash("plain", 5, &b);
	EXPECT_EQ(a.hash, b.hash);
}

// ---- The entry check ----

TEST_F(Ext3Dir, EntryCheckTable)
{
	ASSERT_TRUE(make("-b 1024 -N 64", 2048, "true"));
	open_volume();
	struct ext3_inode *root = load(2);
	u32 icount = le32_to_cpu(es->s_inodes_count);
	// A record needs 8 header bytes plus the name, rounded up to a multiple of 4. A 9-byte name
	// therefore needs 20 bytes and is refused in 16; a 255-byte name needs 264 and is refused in
	// 260. A record may end exactly at the block's end (1012 + 12 = 1024) but not beyond it (1000
	// + 28 = 1028).
	struct row {
		const char *what;
		u32 at, inode, rec_len, name_len;
		const char *reason; // nullptr: valid
	} rows[] = {
		{"good", 0, 2, 12, 1, nullptr},
		{"last entry to the end", 1012, 2, 12, 4, nullptr},
		{"free entry", 0, 0, 24, 0, nullptr},
		{"below minimum", 0, 2, 8, 0, "rec_len is smaller than minimal"},
		{"zero length", 0, 2, 0, 0, "rec_len is smaller than minimal"},
		{"unaligned", 0, 2, 14, 1, "rec_len % 4 != 0"},
		{"name too long for record", 0, 2, 16, 9, "rec_len is too small for name_len"},
		{"255-byte name needs 264", 0, 2, 260, 255, "rec_len is too small for name_len"},
		{"255-byte name in 264", 0, 2, 264, 255, nullptr},
		{"overshoots the block by 4", 1000, 2, 28, 1, "directory entry across blocks"},
		{"inode past the count", 0, icount + 1, 12, 1, "inode out of bounds"},
		{"header past the block", 1020, 2, 12, 1, "directory entry across blocks"},
	};
	std::vector<char> block(bsize, 0);
	struct buffer_head bh = {};
	bh.b_data = block.data();
	bh.b_size = bsize;
	for (auto &r : rows) {
		std::fill(block.begin(), block.end(), 0);
		auto *de = (struct ext3_disk_dirent *)(block.data() + r.at);
		// At offset 1020 the 8-byte header would run 4 bytes past the buffer, so nothing is
		// written for that row and the check has to refuse the entry by its position.
		if (r.at + 8 <= bsize) {
			de->inode = cpu_to_le32(r.inode);
			de->rec_len = cpu_to_le16((u16)r.rec_len);
			de->name_len = (u8)r.name_len;
		}
		fake_printk_clear();
		// The last argument is the offset that appears in the message. Adding 4096 shows that the
		// block bounds are judged from the entry's place in the buffer and not from this number.
		int ok = ext3_dirent_ok("tester", &root->vfs_inode, de, &bh, 4096 + r.at);
		EXPECT_EQ(ok, r.reason ? 0 : 1) << r.what;
		std::string l = log();
		if (r.reason) {
			EXPECT_NE(l.find("tester: bad entry in directory #2: " + std::string(r.reason) +
					 " - offset=" + std::to_string(4096 + r.at)),
				  std::string::npos)
				<< r.what << ": " << l;
		} else {
			EXPECT_EQ(l, "") << r.what;
		}
	}
}

TEST_F(Ext3Dir, EntryCheckTakesFFFFAs64k)
{
	ASSERT_TRUE(make("-b 1024", 2048, "true"));
	open_volume();
	struct ext3_inode *root = load(2);
	// A record that fills a 64 KiB block has length 65536, which does not fit the 16-bit field, so
	// 0xFFFF stands for it. Taken literally, 65535 would fail the multiple-of-4 check.
	sb->s_blocksize = 65536; // the check only reads the size
	std::vector<char> block(65536, 0);
	struct buffer_head bh = {};
	bh.b_data = block.data();
	auto *de = (struct ext3_disk_dirent *)block.data();
	de->inode = cpu_to_le32(2);
	de->rec_len = cpu_to_le16(0xFFFF);
	de->name_len = 1;
	EXPECT_EQ(ext3_dirent_ok("t", &root->vfs_inode, de, &bh, 0), 1);
	// The real size goes back before the unmount, which works on the same superblock.
	sb->s_blocksize = bsize;
}

// ---- Readdir ----

const char *MANY = "mkdir big && cd big && mkdir sub && for i in $(seq 1 400); do : > file_with_a_longish_name_$i; done";

TEST_F(Ext3Dir, HashedReaddirOfIndexedDirectory)
{
	ASSERT_TRUE(make("-b 1024 -N 600 -O dir_index,filetype", 4096, MANY, true));
	// Makes sure the test runs on a real index, with a root that points straight at the leaves.
	ASSERT_NE(debugfs("htree /big").find("Indirect levels: 0"), std::string::npos);
	u32 big = ino_of("/big"), sub = ino_of("/big/sub"), f7 = ino_of("/big/file_with_a_longish_name_7");
	open_volume();
	struct ext3_inode *ei = load(big);
	ASSERT_TRUE(ei->flags & EXT3_INDEX_FL);
	// No limit reads as much as a call will give; 7 and 1 stop in the middle of a leaf, so the
	// next call has to resume without losing or repeating a name.
	for (unsigned per_call : {~0u, 7u, 1u}) {
		struct file *f = open_dir(ei);
		int err = 0;
		auto v = read_all(f, per_call, &err);
		EXPECT_EQ(err, 0);
		auto m = names_of(v);
		// 400 files, the subdirectory, "." and ".." make 403.
		EXPECT_EQ(m.size(), 403u) << "per call " << per_call;
		EXPECT_EQ(m["."], big);
		EXPECT_EQ(m["sub"], sub);
		EXPECT_EQ(m["file_with_a_longish_name_7"], f7);
		EXPECT_EQ(f->f_pos, (loff_t)EXT3_HTREE_EOF);
		// Hash order: positions never go down.
		for (size_t i = 1; i < v.size(); i++)
			EXPECT_LE(v[i - 1].pos, v[i].pos);
		for (auto &e : v) {
			if (e.name == "sub") {
				// The types are the directory-entry values of readdir: 4 for a directory, 8 for a
				// regular file.
				EXPECT_EQ(e.type, 4u);
			} else if (e.name.rfind("file", 0) == 0) {
				EXPECT_EQ(e.type, 8u);
			}
		}
	}
	// A read that gives up on the index clears this flag, as BadRootFallsBackToLinearReaddir
	// shows, so finding it still set means the names came in hash order through the index.
	EXPECT_TRUE(ei->flags & EXT3_INDEX_FL);
	EXPECT_EQ(log().find("error"), std::string::npos) << log();
}

TEST_F(Ext3Dir, SeekRestartsAtTheHash)
{
	ASSERT_TRUE(make("-b 1024 -N 600 -O dir_index,filetype", 4096, MANY, true));
	u32 big = ino_of("/big");
	open_volume();
	struct ext3_inode *ei = load(big);
	struct file *f = open_dir(ei);
	auto all = read_all(f);
	ASSERT_EQ(all.size(), 403u);
	// Back to the position of the 200th name: it and all after it come again.
	struct file *g = open_dir(ei);
	// This reads g to its end, ten names at a time, so the seek below starts from a file that
	// already carries read state.
	auto first = read_all(g, 10, nullptr);
	(void)first;
	// Only f_pos changes; whatever the earlier reads left in the file no longer fits it, and the
	// next call has to start over from the hash in the position.
	g->f_pos = all[200].pos;
	auto rest = read_all(g);
	ASSERT_FALSE(rest.empty());
	EXPECT_EQ(rest.front().pos, all[200].pos);
	// Names with equal hashes share a position and come back together, so the count starts from
	// the first of them. If entries 199 and 200 share one, from becomes 199 and 204 names are
	// expected instead of 203.
	size_t from = 200;
	while (from > 0 && all[from - 1].pos == all[200].pos)
		from--;
	EXPECT_EQ(rest.size(), all.size() - from);
}

TEST_F(Ext3Dir, LinearReaddirWithoutTheIndexFeature)
{
	ASSERT_TRUE(make("-b 1024 -N 600 -O ^dir_index,filetype", 4096, MANY));
	u32 big = ino_of("/big");
	open_volume();
	struct ext3_inode *ei = load(big);
	for (unsigned per_call : {~0u, 3u}) {
		struct file *f = open_dir(ei);
		auto v = read_all(f, per_call);
		auto m = names_of(v);
		EXPECT_EQ(m.size(), 403u);
		// Byte offsets, in block order.
		for (size_t i = 1; i < v.size(); i++)
			EXPECT_LT(v[i - 1].pos, v[i].pos);
		// A linear read ends at the directory's size, whereas a hashed one ends at EXT3_HTREE_EOF.
		EXPECT_EQ(f->f_pos, ei->vfs_inode.i_size);
	}
}

TEST_F(Ext3Dir, LinearReaddirSkipsADamagedBlockAndReportsIt)
{
	ASSERT_TRUE(make("-b 1024 -N 600 -O ^dir_index,filetype", 4096, MANY));
	u32 big = ino_of("/big");
	auto blocks = blocks_of("/big");
	ASSERT_GT(blocks.size(), 3u);
	// A zero record length at the start of the second block.
	size_t at = (size_t)blocks[1] * 1024;
	// Counts the names that will be lost, leaving out unused records, whose inode is 0. The walk
	// steps by record length, so it has to run before the first length is zeroed, or it would
	// never advance.
	int in_block = 0;
	for (u32 o = 0; o < 1024;) {
		in_block += le32_at(at + o) != 0;
		u32 rl = le16_at(at + o + 4);
		o += rl;
	}
	put_le16(at + 4, 0);
	open_volume();
	struct ext3_inode *ei = load(big);
	struct file *f = open_dir(ei);
	auto v = read_all(f);
	// With a zero length there is no way to find the next record, so the rest of the block is
	// given up, and here that is the whole block. The offset in the message counts from the start
	// of the block, hence 0 and not 1024.
	EXPECT_EQ(v.size(), 403u - in_block);
	EXPECT_NE(log().find("ext3_readdir: bad entry in directory #" + std::to_string(big) +
			     ": rec_len is smaller than minimal - offset=0"),
		  std::string::npos)
		<< log();
}

TEST_F(Ext3Dir, LinearReaddirReportsHolesOncePerCall)
{
	ASSERT_TRUE(make("-b 1024 -N 600 -O ^dir_index,filetype", 4096, MANY));
	u32 big = ino_of("/big");
	open_volume();
	struct ext3_inode *ei = load(big);
	struct file *f = open_dir(ei);
	// Taken while the map is whole, to learn which names lie at which byte offsets.
	auto whole = read_all(f);
	// Blocks 1 and 2 become holes: their names go, the rest still come.
	ei->block_map[1] = ei->block_map[2] = 0;
	fake_printk_clear();
	f = open_dir(ei);
	std::vector<Entry> v;
	struct {
		std::vector<Entry> *out;
		unsigned left;
	} c{&v, ~0u};
	// The lambda captures nothing, so it converts to the plain function pointer readdir takes;
	// decltype(c) names the type without using the variable.
	auto fill = [](void *st, const char *name, int len, loff_t pos, u64 ino, unsigned type) {
		auto *cc = (decltype(c) *)st;
		cc->out->push_back({std::string(name, (size_t)len), pos, ino, type});
		return 0;
	};
	// The first call delivers block 0; the second skips both holes with one report.
	ASSERT_EQ(ext3_readdir(f, &c, fill), 0);
	ASSERT_EQ(ext3_readdir(f, &c, fill), 0);
	std::string l = log();
	std::string msg = "directory #" + std::to_string(big) + " contains a hole at offset 1024";
	EXPECT_NE(l.find(msg), std::string::npos) << l;
	EXPECT_EQ(l.find("contains a hole at offset 2048"), std::string::npos) << l;
	for (int calls = 0; calls < 1000 && f->f_pos < ei->vfs_inode.i_size; calls++)
		ASSERT_EQ(ext3_readdir(f, &c, fill), 0);
	size_t lost = 0;
	// Positions are byte offsets here, so the two missing 1 KiB blocks cover 1024 up to, but not
	// including, 3072.
	for (auto &e : whole)
		lost += e.pos >= 1024 && e.pos < 3072;
	// Guards against a vacuous pass: if no name lay in the two blocks, the count below would prove
	// nothing.
	EXPECT_GT(lost, 0u);
	EXPECT_EQ(names_of(v).size(), whole.size() - lost);
}

TEST_F(Ext3Dir, BadRootFallsBackToLinearReaddir)
{
	ASSERT_TRUE(make("-b 1024 -N 600 -O dir_index,filetype", 4096, MANY, true));
	u32 big = ino_of("/big");
	auto blocks = blocks_of("/big");
	image[(size_t)blocks[0] * 1024 + 28] = 9; // hash version
	open_volume();
	struct ext3_inode *ei = load(big);
	struct file *f = open_dir(ei);
	auto v = read_all(f);
	EXPECT_EQ(names_of(v).size(), 403u);
	// The fallback drops the flag on the inode in memory, so later operations treat the directory
	// as a linear one.
	EXPECT_FALSE(ei->flags & EXT3_INDEX_FL);
	EXPECT_NE(log().find("Unrecognised inode hash code 9"), std::string::npos) << log();
}

// Two short names whose legacy hashes are equal (found by a birthday search).
std::pair<std::string, std::string> legacy_collision()
{
	std::map<u32, std::string> seen;
	const char *al = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	for (u32 i = 0;; i++) {
		std::string n;
		// Writes i in base 62, lowest digit first, so each name has five characters: 0 gives
		// "aaaaa", 1 gives "baaaa" and 63 gives "bbaaa".
		for (u32 x = i, k = 0; k < 5; k++, x /= 62)
			n += al[x % 62];
		struct ext3_hash_info h = {0, 0, EXT3_HASH_LEGACY, nullptr};
		ext3_name_hash(n.data(), (int)n.size(), &h);
		auto it = seen.find(h.hash);
		if (it != seen.end())
			return {it->second, n};
		seen[h.hash] = n;
	}
}

TEST_F(Ext3Dir, EqualHashesShareAPositionAndResume)
{
	auto [a, b] = legacy_collision();
	// "zz" is created between the two colliding names, so finding them side by side later is due
	// to the hash order and not to the order of creation.
	ASSERT_TRUE(make("-b 1024 -O dir_index,filetype", 2048,
			 "mkdir d && : > d/" + a + " && : > d/zz && : > d/" + b + " && : > d/yy"));
	// The mount copies the default hash version into its own record, so it has to be changed
	// before the volume is opened.
	debugfs_write("ssv def_hash_version legacy");
	u32 d = ino_of("/d");
	open_volume();
	struct ext3_inode *ei = load(d);
	ASSERT_EQ(ei->vfs_inode.i_size, 1024); // one block: read in hash order
	// With one name per call, a call ends between the two colliding names. The position alone
	// cannot tell them apart, so the second must still be delivered next, and the first must not
	// come again.
	for (unsigned per_call : {~0u, 1u}) {
		struct file *f = open_dir(ei);
		auto v = read_all(f, per_call);
		// The four files plus "." and "..".
		ASSERT_EQ(names_of(v).size(), 6u);
		size_t ia = v.size(), ib = v.size();
		for (size_t i = 0; i < v.size(); i++) {
			if (v[i].name == a)
				ia = i;
			if (v[i].name == b)
				ib = i;
		}
		ASSERT_LT(ia, v.size());
		ASSERT_LT(ib, v.size());
		// Adjacent, at one position.
		EXPECT_EQ(ia > ib ? ia - ib : ib - ia, 1u) << per_call;
		EXPECT_EQ(v[ia].pos, v[ib].pos);
	}
}

TEST_F(Ext3Dir, HashedReaddirEndsOverAnIndexThatPointsBack)
{
	ASSERT_TRUE(make("-b 1024 -N 600 -O dir_index,filetype", 4096, MANY, true));
	u32 big = ino_of("/big");
	size_t root = (size_t)blocks_of("/big")[0] * 1024;
	// Offset 34 holds the entry count. The patch below uses entries 1 to 3, so they must exist.
	ASSERT_GE(le16_at(root + 34), 8u);
	// Entry 2 claims to continue entry 1's leaf, and entry 3 points back just
	// below entry 1: a fill from entry 1's hash ends with a next hash below
	// where it started, and every later fill ends there again.
	size_t e = root + 32;
	// Entries are 8 bytes each, hash first and block second. The lowest hash bit marks a leaf that
	// continues the hash of the one before it, so setting it makes a read run on from entry 1's
	// leaf into entry 2's.
	put_le32(e + 2 * 8, le32_at(e + 2 * 8) | 1);
	// Subtracting 2 and clearing the mark puts entry 3 just below entry 1: a hash of 0x20000000
	// there gives 0x1ffffffe here.
	put_le32(e + 3 * 8, (le32_at(e + 1 * 8) - 2) & ~1u);
	open_volume();
	struct ext3_inode *ei = load(big);
	struct file *f = open_dir(ei);
	int calls = 0;
	// The bound turns an endless read into a failure. At five names a call, 403 names need only
	// some 81 calls, so 2000 leaves ample room.
	for (; calls < 2000 && f->f_pos != (loff_t)EXT3_HTREE_EOF; calls++) {
		std::vector<Entry> v;
		struct {
			std::vector<Entry> *out;
			unsigned left;
		} c{&v, 5};
		ASSERT_EQ(ext3_readdir(f, &c,
				       [](void *st, const char *name, int len, loff_t pos, u64 ino, unsigned type) {
					       auto *cc = (decltype(c) *)st;
					       if (!cc->left)
						       return -EINVAL;
					       cc->left--;
					       cc->out->push_back({std::string(name, (size_t)len), pos, ino, type});
					       return 0;
				       }),
			  0);
	}
	EXPECT_EQ(f->f_pos, (loff_t)EXT3_HTREE_EOF) << calls;
}

// ---- The index walk over damaged roots ----

TEST_F(Ext3Dir, ProbeRefusesDamagedRoots)
{
	ASSERT_TRUE(make("-b 1024 -N 600 -O dir_index,filetype", 4096, MANY, true));
	u32 big = ino_of("/big");
	size_t root = (size_t)blocks_of("/big")[0] * 1024;
	// Closing the volume replaces the image with the mounted state, so each row starts again from
	// this copy.
	std::vector<uint8_t> good = image;
	struct row {
		// Offsets count from the root block's start, where "." and ".." take 24 bytes. Behind them
		// come the hash version at 28, information length at 29, depth at 30 and flags at 31, then
		// the entry array at 32 with its limit and, at 34, its count. A full root holds (1024 -
		// 32) / 8 = 124 entries, so a limit of 123 and a count of 125 are both wrong. An
		// information length of 12 moves the expected array to 36, where no matching limit is
		// found.
		const char *what;
		size_t off;
		int width; // 1 or 2 bytes
		u32 value;
		const char *warning;
	} rows[] = {
		{"hash version", 28, 1, 3, "Unrecognised inode hash code 3"},
		{"flags", 31, 1, 1, "Unimplemented inode hash flags: 0x0001"},
		{"depth", 30, 1, 2, "Unimplemented inode hash depth: 0x0002"},
		{"info length", 29, 1, 12, "dx entry: limit != root limit"},
		{"root limit", 32, 2, 123, "dx entry: limit != root limit"},
		{"no count", 34, 2, 0, "dx entry: no count or count > limit"},
		{"count above limit", 34, 2, 125, "dx entry: no count or count > limit"},
		{"leaf past the end", 32 + 8 * 2 + 4, 2, 900, "index points at block 900 past its end"},
	};
	for (auto &r : rows) {
		image = good;
		if (r.width == 1)
			image[root + r.off] = (uint8_t)r.value;
		else
			put_le16(root + r.off, (uint16_t)r.value);
		open_volume();
		struct ext3_inode *ei = load(big);
		fake_printk_clear();
		struct ext3_index_frame frames[2] = {};
		struct ext3_hash_info h = {};
		std::string name = "file_with_a_longish_name_1";
		struct hashed_name hn = {0, (u32)name.size(), (const unsigned char *)name.c_str()};
		int err = 0;
		struct ext3_disk_dirent *de = nullptr;
		struct buffer_head *bh = ext3_dx_find_entry(&ei->vfs_inode, &hn, &de, &err);
		// A wrong leaf number does no harm until a search follows it, so the first name may well
		// be found, and the buffer it returned has to be released before the search for one that
		// is refused.
		if (strcmp(r.what, "leaf past the end") == 0) {
			// Only names hashing into that leaf's range are refused; probe every one.
			brelse(bh);
			bool seen = false;
			for (int i = 1; i <= 400 && !seen; i++) {
				name = "file_with_a_longish_name_" + std::to_string(i);
				// hn only points at the string's characters, so it is rebuilt each time name
				// changes.
				hn = {0, (u32)name.size(), (const unsigned char *)name.c_str()};
				bh = ext3_dx_find_entry(&ei->vfs_inode, &hn, &de, &err);
				if (!bh && err == EXT3_ERR_BAD_INDEX)
					seen = true;
				brelse(bh);
			}
			EXPECT_TRUE(seen);
		} else {
			EXPECT_EQ(bh, nullptr) << r.what;
			EXPECT_EQ(err, EXT3_ERR_BAD_INDEX) << r.what;
			// The walk is also called directly, with an empty hash record in place of a name. On
			// refusal it must leave no buffer in the first frame, since the caller would then have
			// nothing to tell it that a release is due.
			EXPECT_EQ(dx_probe(nullptr, &ei->vfs_inode, &h, frames, &err), nullptr) << r.what;
			EXPECT_EQ(frames[0].bh, nullptr);
		}
		std::string l = log();
		EXPECT_NE(l.find(r.warning), std::string::npos) << r.what << ": " << l;
		// A warning: the volume is not marked as having errors.
		EXPECT_FALSE(EXT3_SB(ei->vfs_inode.i_sb)->s_mount_state & EXT3_ERROR_FS) << r.what;
		if (strcmp(r.what, "leaf past the end") != 0) {
			EXPECT_NE(l.find("Corrupt dir inode " + std::to_string(big) + ", running e2fsck is recommended."),
				  std::string::npos)
				<< r.what;
		}
		// Each row needs its own mount, because the root has to be read anew from the patched
		// image.
		close_volume();
	}
}

TEST_F(Ext3Dir, RootWithLongerInfoIsRead)
{
	ASSERT_TRUE(make("-b 1024 -N 600 -O dir_index,filetype", 4096, MANY, true));
	u32 big = ino_of("/big");
	size_t root = (size_t)blocks_of("/big")[0] * 1024;
	// Information length 16: the array moves up 8 bytes and its limit shrinks by one.
	u32 count = le16_at(root + 34);
	// Source and target overlap, so this has to be memmove. Limit and count sit in the first entry
	// and move along with it; the limit is then rewritten as (1024 - 40) / 8 = 123, one less than
	// the 124 of a root with the usual length.
	memmove(&image[root + 40], &image[root + 32], count * 8);
	image[root + 29] = 16;
	put_le16(root + 40, (uint16_t)((1024 - 40) / 8));
	open_volume();
	struct ext3_inode *ei = load(big);
	for (int i : {1, 123, 400}) {
		std::string name = "file_with_a_longish_name_" + std::to_string(i);
		struct hashed_name hn = {0, (u32)name.size(), (const unsigned char *)name.c_str()};
		int err = 0;
		struct ext3_disk_dirent *de = nullptr;
		struct buffer_head *bh = ext3_dx_find_entry(&ei->vfs_inode, &hn, &de, &err);
		ASSERT_NE(bh, nullptr) << name << " err " << err << log();
		// Names on disk are not terminated, so the string is built with name_len. Comparing it
		// shows that de points at the right entry and not merely into the right block.
		EXPECT_EQ(std::string(de->name, de->name_len), name);
		brelse(bh);
	}
}

TEST_F(Ext3Dir, DotDotReadsOnlyTheRoot)
{
	ASSERT_TRUE(make("-b 1024 -N 600 -O dir_index,filetype", 4096, MANY, true));
	u32 big = ino_of("/big");
	size_t root = (size_t)blocks_of("/big")[0] * 1024;
	put_le16(root + 34, 0); // an index that could not be walked
	open_volume();
	struct ext3_inode *ei = load(big);
	struct hashed_name hn = {0, 2, (const unsigned char *)".."};
	int err = 0;
	struct ext3_disk_dirent *de = nullptr;
	struct buffer_head *bh = ext3_dx_find_entry(&ei->vfs_inode, &hn, &de, &err);
	ASSERT_NE(bh, nullptr);
	// /big lies in the root directory, so its ".." holds inode 2.
	EXPECT_EQ(le32_to_cpu(de->inode), 2u);
	brelse(bh);
	// Any other name needs the index, and with a count of 0 the walk must refuse it, which
	// confirms that the damage is real and that ".." did not depend on it.
	hn = {0, 5, (const unsigned char *)"nope."};
	EXPECT_EQ(ext3_dx_find_entry(&ei->vfs_inode, &hn, &de, &err), nullptr);
	EXPECT_EQ(err, EXT3_ERR_BAD_INDEX);
}

// ---- Splits ----

TEST_F(Ext3Dir, SplitsKeepEveryNameFindable)
{
	ASSERT_TRUE(make("-b 1024 -N 600 -O dir_index,filetype", 8192, MANY + std::string(" && : > ../target"), true));
	u32 big = ino_of("/big"), target = ino_of("/target");
	open_volume();
	struct ext3_inode *ei = load(big);
	struct ext3_inode *ti = load(target);
	struct dentry *parent = dentry_for(ei);
	u32 blocks_before = (u32)(ei->vfs_inode.i_size >> 10);
	std::vector<std::string> added;
	for (int i = 0; i < 600; i++) {
		// 10007 is prime and i stays below it, so the 600 numbers are distinct while jumping
		// about: 0, 7919, 5831 and so on. Names therefore arrive neither sorted nor in sequence.
		std::string name = "new-" + std::to_string(i * 7919 % 10007) + "-with-some-length";
		struct dentry *d = dentry_for(nullptr, parent, name);
		int err = dx_add(d, &ti->vfs_inode);
		ASSERT_EQ(err, 0) << name << log();
		added.push_back(name);
	}
	// A 25-byte name takes a 36-byte record, so 600 names need about 21 blocks of 1 KiB; even with
	// slack in the old leaves, more than ten new blocks must appear.
	EXPECT_GT((u32)(ei->vfs_inode.i_size >> 10), blocks_before + 10);
	std::vector<std::string> all = added;
	for (int i = 1; i <= 400; i++)
		all.push_back("file_with_a_longish_name_" + std::to_string(i));
	for (auto &name : all) {
		struct hashed_name hn = {0, (u32)name.size(), (const unsigned char *)name.c_str()};
		int err = 0;
		struct ext3_disk_dirent *de = nullptr;
		struct buffer_head *bh = ext3_dx_find_entry(&ei->vfs_inode, &hn, &de, &err);
		ASSERT_NE(bh, nullptr) << name << " err " << err;
		EXPECT_EQ(std::string(de->name, de->name_len), name);
		brelse(bh);
	}
	struct file *f = open_dir(ei);
	EXPECT_EQ(names_of(read_all(f)).size(), 403u + added.size());
	close_volume();
	// The target's links now count every new name.
	size_t off = inode_offset(target);
	// Adding an entry does not raise the link count of the inode it names, so the field at byte 26
	// of the target's inode is set to 601 by hand. Without that e2fsck would complain about the
	// links. The patch has to follow close_volume, which makes the image current.
	put_le16(off + 26, (uint16_t)(1 + added.size()));
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
	EXPECT_NE(debugfs("htree /big").find("Number of entries (count)"), std::string::npos);
}

TEST_F(Ext3Dir, LongNamesSplitUnderTea)
{
	ASSERT_TRUE(make("-b 1024 -N 600 -O dir_index,filetype", 8192,
			 "mkdir d && for i in $(seq 1 200); do : > d/n$i; done && : > target"));
	// make was called without an index, because e2fsck builds the index with the superblock's
	// default hash; that default has to be changed first and the indexing then done here.
	debugfs_write("ssv def_hash_version tea");
	save_image();
	run("e2fsck -fyD '" + image_path + "'");
	load_image();
	ASSERT_NE(debugfs("htree /d").find("Hash Version: 2"), std::string::npos);
	u32 d = ino_of("/d"), target = ino_of("/target");
	open_volume();
	struct ext3_inode *ei = load(d);
	struct ext3_inode *ti = load(target);
	struct dentry *parent = dentry_for(ei);
	// 255-byte names: three to a block, so each split moves one or two.
	std::vector<std::string> added;
	for (int i = 0; i < 60; i++) {
		// 250 letters and five digits make exactly 255 bytes. Each record takes 264, so three fill
		// 792 bytes and a fourth no longer fits in 1024.
		std::string name = std::string(250, 'x') + std::to_string(10000 + i);
		struct dentry *dd = dentry_for(nullptr, parent, name);
		ASSERT_EQ(dx_add(dd, &ti->vfs_inode), 0) << i << log();
		added.push_back(name);
	}
	for (auto &name : added) {
		struct hashed_name hn = {0, (u32)name.size(), (const unsigned char *)name.c_str()};
		int err = 0;
		struct ext3_disk_dirent *de = nullptr;
		struct buffer_head *bh = ext3_dx_find_entry(&ei->vfs_inode, &hn, &de, &err);
		ASSERT_NE(bh, nullptr) << err;
		brelse(bh);
	}
	close_volume();
	put_le16(inode_offset(target) + 26, (uint16_t)(1 + added.size()));
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
}

TEST_F(Ext3Dir, IndexGrowsASecondLevelAndSplitsIt)
{
	ASSERT_TRUE(make("-b 1024 -N 128 -O dir_index,filetype", 8192, "mkdir d && : > target"));
	u32 d = ino_of("/d"), target = ino_of("/target");
	open_volume();
	struct ext3_inode *ei = load(d);
	struct ext3_inode *ti = load(target);
	struct dentry *parent = dentry_for(ei);
	std::vector<std::string> names;
	int err = 0;
	// Names of 120 bytes: eight to a block, so the 124 root entries fill after some 600 names.
	for (int i = 0; i < 1100; i++) {
		// Distinct numbers in scattered order, padded to exactly 120 bytes: the longest, with six
		// digits, has 117 before the padding. The record is then 128 bytes, and eight fill a leaf
		// completely.
		std::string n = std::to_string(i * 104729 % 1000003) + "-" + std::string(110, 'q');
		n.resize(120, 'z');
		struct dentry *dd = dentry_for(nullptr, parent, n);
		int r;
		// The directory starts as one plain block. Names go straight into block 0 until it is
		// full; the conversion sets the flag, and from then on they go through the index.
		if (ei->flags & EXT3_INDEX_FL) {
			r = dx_add(dd, &ti->vfs_inode);
		} else {
			r = in_handle([&](struct journal_handle *h) {
				struct buffer_head *bh = ext3_read_file_block(h, &ei->vfs_inode, 0, 0, &err);
				// A null buffer with err still 0 means a hole, which must not be taken for
				// success.
				if (!bh)
					return err ? err : -EIO;
				// Kept only after -ENOSPC, for the conversion.
				int e = add_dirent_to_buf(h, dd, &ti->vfs_inode, nullptr, bh);
				if (e == -ENOSPC)
					e = make_indexed_dir(h, dd, &ti->vfs_inode, bh);
				return e;
			});
		}
		ASSERT_EQ(r, 0) << i << log();
		names.push_back(n);
	}
	for (auto &name : names) {
		struct hashed_name hn = {0, (u32)name.size(), (const unsigned char *)name.c_str()};
		struct ext3_disk_dirent *de = nullptr;
		struct buffer_head *bh = ext3_dx_find_entry(&ei->vfs_inode, &hn, &de, &err);
		ASSERT_NE(bh, nullptr) << name << " " << err;
		brelse(bh);
	}
	struct file *f = open_dir(ei);
	EXPECT_EQ(names_of(read_all(f, 50)).size(), names.size() + 2);
	close_volume();
	put_le16(inode_offset(target) + 26, (uint16_t)(1 + names.size()));
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
	out = debugfs("htree /d");
	EXPECT_NE(out.find("Indirect levels: 1"), std::string::npos);
	// The root points at two or more inner blocks after the inner split.
	size_t p = out.find("Number of entries (count): ");
	ASSERT_NE(p, std::string::npos);
	// 27 is the length of the label. The first match belongs to the root, which debugfs prints
	// before the nodes below it.
	EXPECT_GE(atoi(out.c_str() + p + 27), 2);
}

// The leaf a new name would go to, read through the cache for patching.
struct buffer_head *leaf_for(struct ext3_inode *ei, const std::string &name)
{
	struct ext3_index_frame frames[2] = {};
	struct ext3_hash_info h = {};
	struct hashed_name hn = {0, (u32)name.size(), (const unsigned char *)name.c_str()};
	int err = 0;
	struct ext3_index_frame *fr = dx_probe(&hn, &ei->vfs_inode, &h, frames, &err);
	if (!fr)
		return nullptr;
	// The block number is copied out before the release, because at points into a buffer the
	// frames hold. The caller receives a buffer reference of its own and has to release it.
	u32 block = le32_to_cpu(fr->at->block);
	ext3_index_release(frames);
	return ext3_read_file_block(nullptr, &ei->vfs_inode, block, 0, &err);
}

TEST_F(Ext3Dir, SplitOfADamagedLeafChangesNothing)
{
	ASSERT_TRUE(make("-b 1024 -N 600 -O dir_index,filetype", 4096, MANY + std::string(" && : > ../target"), true));
	u32 big = ino_of("/big"), target = ino_of("/target");
	open_volume();
	struct ext3_inode *ei = load(big);
	struct ext3_inode *ti = load(target);
	std::string name(255, 'w');
	struct buffer_head *bh = leaf_for(ei, name);
	ASSERT_NE(bh, nullptr);
	// Fill the slack of every entry, then make the last one overshoot the block.
	u32 pos = 0, last = 0;
	// The records tile the block, so following their lengths ends exactly at its size, and last is
	// then the offset of the final one.
	while (pos < bsize) {
		auto *de = (struct ext3_disk_dirent *)(bh->b_data + pos);
		last = pos;
		pos += ext3_rec_len_from_disk(de->rec_len);
	}
	auto *de = (struct ext3_disk_dirent *)(bh->b_data + last);
	// 4 bytes too long: a last entry at 980 gets length 48 and ends at 1028. The length stays a
	// multiple of 4, so only the check against the block's end can catch it.
	de->rec_len = ext3_rec_len_to_disk(bsize - last + 4);
	mark_buffer_dirty(bh);
	brelse(bh);
	loff_t size = ei->vfs_inode.i_size;
	struct dentry *dd = dentry_for(nullptr, dentry_for(ei), name);
	EXPECT_EQ(dx_add(dd, &ti->vfs_inode), -EIO);
	// The damage must be noticed before the directory is extended, or a failed insert would leave
	// a block behind.
	EXPECT_EQ(ei->vfs_inode.i_size, size);
	EXPECT_NE(log().find("directory entry across blocks"), std::string::npos) << log();
	// An entry the placement scan never reaches is caught by the split's own check.
	if (last + ext3_dir_rec_len(255) > bsize) {
		// A 255-byte name needs 264 bytes, so the search for room stops after offset 760; an entry
		// beyond that is first seen when the split goes over the whole leaf.
		EXPECT_NE(log().find("do_split: bad entry"), std::string::npos) << log();
	}
}

TEST_F(Ext3Dir, LeafOfUnusedFragmentsIsPackedNotSplit)
{
	ASSERT_TRUE(make("-b 1024 -N 600 -O dir_index,filetype", 4096, MANY + std::string(" && : > ../target"), true));
	u32 big = ino_of("/big"), target = ino_of("/target");
	open_volume();
	struct ext3_inode *ei = load(big);
	struct ext3_inode *ti = load(target);
	std::string name(200, 'v');
	struct buffer_head *bh = leaf_for(ei, name);
	ASSERT_NE(bh, nullptr);
	// The first name stays; the rest of the block becomes unused 12-byte records.
	auto *first = (struct ext3_disk_dirent *)bh->b_data;
	std::string kept(first->name, first->name_len);
	u32 len = ext3_dir_rec_len(first->name_len);
	first->rec_len = ext3_rec_len_to_disk(len);
	for (u32 pos = len; pos < bsize; pos += 12) {
		auto *de = (struct ext3_disk_dirent *)(bh->b_data + pos);
		memset(de, 0, 12);
		// The last record takes whatever is left when no further 12 bytes would fit behind it, so
		// the records still end exactly at the block's end. If the first record is 36 bytes long,
		// the last starts at 1008 and gets 16.
		de->rec_len = ext3_rec_len_to_disk(pos + 24 > bsize ? bsize - pos : 12);
		if (pos + 24 > bsize)
			break;
	}
	mark_buffer_dirty(bh);
	brelse(bh);
	loff_t size = ei->vfs_inode.i_size;
	// This name needs 208 bytes. No single fragment can hold it, though together they have plenty
	// of room.
	struct dentry *dd = dentry_for(nullptr, dentry_for(ei), name);
	ASSERT_EQ(dx_add(dd, &ti->vfs_inode), 0) << log();
	// An unchanged size shows that the free space was gathered within the leaf and no block was
	// added.
	EXPECT_EQ(ei->vfs_inode.i_size, size);
	for (const std::string &n : {name, kept}) {
		struct hashed_name hn = {0, (u32)n.size(), (const unsigned char *)n.c_str()};
		struct ext3_disk_dirent *de = nullptr;
		int err = 0;
		bh = ext3_dx_find_entry(&ei->vfs_inode, &hn, &de, &err);
		ASSERT_NE(bh, nullptr) << err;
		brelse(bh);
	}
}

TEST_F(Ext3Dir, FullOneBlockDirectoryBecomesIndexed)
{
	// 1 KiB block: ".", ".." and names filling it exactly.
	ASSERT_TRUE(make("-b 1024 -N 128 -O dir_index,filetype", 2048, "mkdir d && : > target"));
	u32 d = ino_of("/d"), target = ino_of("/target");
	open_volume();
	struct ext3_inode *ei = load(d);
	struct ext3_inode *ti = load(target);
	ASSERT_EQ(ei->vfs_inode.i_size, 1024);
	struct dentry *parent = dentry_for(ei);
	// Fill the block with 16-byte records (8-byte names): (1024 - 24) / 16 = 62 names... then 8 bytes remain.
	std::vector<std::string> names;
	struct buffer_head *bh = nullptr;
	int err = 0;
	for (int i = 0;; i++) {
		char n[16];
		snprintf(n, sizeof(n), "nm%06d", i);
		struct dentry *dd = dentry_for(nullptr, parent, n);
		// Stays -1 while names still fit and becomes 0 only when a conversion has succeeded, which
		// ends the loop. 62 names bring the block to 24 + 62 * 16 = 1016 bytes, so the 63rd sets
		// it off.
		int converted = -1;
		int r = in_handle([&](struct journal_handle *h) {
			bh = ext3_read_file_block(h, &ei->vfs_inode, 0, 0, &err);
			if (!bh)
				return err ? err : -EIO;
			int e = add_dirent_to_buf(h, dd, &ti->vfs_inode, nullptr, bh);
			// Full: the buffer is still the caller's; convert, placing this name too.
			if (e == -ENOSPC)
				e = converted = make_indexed_dir(h, dd, &ti->vfs_inode, bh);
			return e;
		});
		ASSERT_EQ(r, 0) << log();
		names.push_back(n);
		if (converted == 0)
			break;
	}
	EXPECT_TRUE(ei->flags & EXT3_INDEX_FL);
	// The old block becomes the index root and its entries move out into two leaves, which makes
	// three blocks and, further down, a count of 2.
	EXPECT_EQ(ei->vfs_inode.i_size, 3 * 1024);
	for (auto &name : names) {
		struct hashed_name hn = {0, (u32)name.size(), (const unsigned char *)name.c_str()};
		struct ext3_disk_dirent *de = nullptr;
		bh = ext3_dx_find_entry(&ei->vfs_inode, &hn, &de, &err);
		ASSERT_NE(bh, nullptr) << name << " " << err;
		brelse(bh);
	}
	struct file *f = open_dir(ei);
	EXPECT_EQ(names_of(read_all(f)).size(), names.size() + 2);
	close_volume();
	put_le16(inode_offset(target) + 26, (uint16_t)(1 + names.size()));
	std::string out;
	EXPECT_EQ(fsck(&out), 0) << out;
	EXPECT_NE(debugfs("htree /d").find("Number of entries (count): 2"), std::string::npos);
}

TEST_F(Ext3Dir, ConversionRefusesADamagedDotDot)
{
	ASSERT_TRUE(make("-b 1024 -N 128 -O dir_index,filetype", 2048, "mkdir d && : > target"));
	u32 d = ino_of("/d"), target = ino_of("/target");
	size_t blk = (size_t)blocks_of("/d")[0] * 1024;
	// Offset 16 is the record length of "..", whose entry starts at 12; 12 + 1012 = 1024 puts its
	// end at the block's end.
	put_le16(blk + 16, 1012); // ".." reaching the block's end leaves nothing to move
	std::vector<uint8_t> before(image.begin() + (long)blk, image.begin() + (long)blk + 1024);
	open_volume();
	struct ext3_inode *ei = load(d);
	struct ext3_inode *ti = load(target);
	struct dentry *parent = dentry_for(ei);
	struct dentry *dd = dentry_for(nullptr, parent, "x");
	int err = 0;
	struct buffer_head *bh = ext3_read_file_block(nullptr, &ei->vfs_inode, 0, 0, &err);
	ASSERT_NE(bh, nullptr);
	EXPECT_EQ(in_handle([&](struct journal_handle *h) { return make_indexed_dir(h, dd, &ti->vfs_inode, bh); }),
		  -EIO);
	EXPECT_NE(log().find("invalid rec_len for '..' in inode " + std::to_string(d)), std::string::npos) << log();
	EXPECT_EQ(ei->vfs_inode.i_size, 1024);
	EXPECT_FALSE(ei->flags & EXT3_INDEX_FL);
	close_volume();
	// The refusal has to come before anything is written, and this is checked on the image after
	// commit and unmount. Only the directory's own block is compared, since mounting and
	// journaling change other parts of the volume.
	EXPECT_TRUE(std::equal(before.begin(), before.end(), image.begin() + (long)blk));
}

} // namespace

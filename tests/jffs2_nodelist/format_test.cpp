// The node format's checks, over an image the host's mkfs.jffs2 made and
// over nodes damaged the ways flash damages them.
#include "fixture.h"
#include <orvane/crc32.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

using Format = Jffs2Mount;

// An image in host byte order of a small tree: a file, a directory with a
// file in it, and a symbolic link.
std::vector<u8> make_image(u32 erase_size)
{
	// mkdtemp writes the final name over the X's, so this must be a writable array and not a
	// pointer to a literal.
	char dir[] = "/tmp/jffs2-format-XXXXXX";
	if (!mkdtemp(dir))
		return {};
	std::string d = dir;
	// The steps are chained with &&, so a failure in one makes system() return nonzero and the
	// image stays empty, which the caller asserts on. The -l option asks for little-endian nodes,
	// which is host order on a little-endian host.
	std::string cmd = "cd " + d + " && mkdir root root/etc && printf 'hostname=router\\n' > root/etc/conf" +
			  " && head -c 9000 /dev/zero | tr '\\0' 'a' > root/big && ln -s etc/conf root/link" +
			  " && mkfs.jffs2 -l -e " + std::to_string(erase_size) + " -r root -o img 2>/dev/null";
	std::vector<u8> img;
	if (system(cmd.c_str()) == 0) {
		std::ifstream in(d + "/img", std::ios::binary);
		img.assign(std::istreambuf_iterator<char>(in), {});
	}
	// Runs whether or not the image was built, so a failed attempt leaves no directory behind.
	system(("rm -rf " + d).c_str());
	return img;
}

// Copies the bytes out instead of casting, so ofs needs no particular alignment. The caller must
// make sure that sizeof(T) bytes remain after ofs.
template <typename T> T at(const std::vector<u8> &img, u32 ofs)
{
	T v;
	memcpy(&v, &img[ofs], sizeof(v));
	return v;
}

TEST_F(Format, every_node_of_a_host_image_validates)
{
	if (access("/usr/sbin/mkfs.jffs2", X_OK) != 0)
		GTEST_SKIP() << "mkfs.jffs2 is not installed";
	std::vector<u8> img = make_image(SECTOR);
	ASSERT_FALSE(img.empty());
	// Rounds up to whole erase blocks: an image of 0x10001 bytes becomes 0x20000. The medium size
	// is changed too, since jffs2_node_fits refuses nodes past it.
	c.flash_size = (img.size() + SECTOR - 1) / SECTOR * SECTOR;
	// The tail is filled with 0xff as erased flash would be, so the walk below reads it as empty
	// space.
	img.resize(c.flash_size, 0xff);

	int markers = 0, dirents = 0, inodes = 0;
	std::vector<std::string> names;
	// The walk goes from node to node by length and has no other way to find the next header. That
	// is why the header checks are ASSERTs: after a wrong totlen, later offsets would mean
	// nothing.
	for (u32 ofs = 0; ofs + sizeof(struct jffs2_unknown_node) <= img.size();) {
		auto h = at<jffs2_unknown_node>(img, ofs);
		if (h.magic == JFFS2_EMPTY_BITMASK) {
			// Nodes start on 4-byte boundaries, so empty space is crossed one word at a time.
			ofs += 4;
			continue;
		}
		ASSERT_TRUE(jffs2_hdr_valid(&h)) << std::hex << ofs;
		ASSERT_TRUE(jffs2_node_accurate(h.nodetype)) << std::hex << ofs;
		ASSERT_TRUE(jffs2_node_fits(&c, ofs, h.totlen)) << std::hex << ofs;
		if (h.nodetype == JFFS2_NODETYPE_CLEANMARKER) {
			// What the erase code writes must be what the tools write.
			struct jffs2_unknown_node mine;
			jffs2_fill_hdr(&mine, JFFS2_NODETYPE_CLEANMARKER, 12);
			EXPECT_EQ(memcmp(&mine, &img[ofs], 12), 0) << std::hex << ofs;
			EXPECT_EQ(ofs % SECTOR, 0u);
			markers++;
		} else if (h.nodetype == JFFS2_NODETYPE_DIRENT) {
			auto *rd = (const struct jffs2_raw_dirent *)&img[ofs];
			EXPECT_TRUE(jffs2_dirent_valid(rd, rd->name)) << std::hex << ofs;
			// Names on flash have no terminator, so the length has to come from nsize.
			names.emplace_back((const char *)rd->name, rd->nsize);
			dirents++;
		} else if (h.nodetype == JFFS2_NODETYPE_INODE) {
			auto *ri = (const struct jffs2_raw_inode *)&img[ofs];
			EXPECT_TRUE(jffs2_inode_valid(ri)) << std::hex << ofs;
			EXPECT_EQ(h.totlen, sizeof(*ri) + ri->csize) << std::hex << ofs;
			// The CRC covers the csize bytes as stored, not the dsize bytes they expand to.
			EXPECT_EQ(ri->data_crc, crc32_le(0, ri->data, ri->csize)) << std::hex << ofs;
			inodes++;
		}
		// Padding is not counted in totlen: an entry of 40 + 3 bytes for "big" has length 43, and
		// the next node starts 44 bytes on.
		ofs += PAD(h.totlen);
	}
	EXPECT_EQ(markers, (int)(c.flash_size / SECTOR));
	// Sorted because the order in which the tool emits entries is not under test. The root
	// directory itself has no entry, hence four names.
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{"big", "conf", "etc", "link"}));
	EXPECT_GE(inodes, 5); // big needs three data nodes
}

// A directory entry and an inode node as the writers build them.
struct sample {
	// The 8 extra bytes hold the name. "conf" fills 4 of them, and the case with nsize 8 reads the
	// other 4 as zeros.
	alignas(4) u8 dirent[sizeof(struct jffs2_raw_dirent) + 8];
	struct jffs2_raw_inode ri;
	struct jffs2_raw_dirent &rd() { return *(struct jffs2_raw_dirent *)dirent; }
	u8 *name() { return rd().name; }
};

// The CRCs are computed last, over fields already in place; a field set after its CRC would make
// the node invalid. The name's totlen share is 4 bytes, and the inode node carries no data, so its
// totlen is the bare structure.
sample good_nodes()
{
	sample s;
	memset(&s, 0, sizeof(s));
	memcpy(s.name(), "conf", 4);
	s.rd().pino = 1;
	s.rd().version = 3;
	s.rd().ino = 5;
	s.rd().nsize = 4;
	s.rd().type = 8;
	jffs2_fill_hdr((struct jffs2_unknown_node *)&s.rd(), JFFS2_NODETYPE_DIRENT, sizeof(struct jffs2_raw_dirent) + 4);
	s.rd().node_crc = jffs2_dirent_crc(&s.rd());
	s.rd().name_crc = crc32_le(0, s.name(), 4);
	s.ri.ino = 5;
	s.ri.version = 1;
	s.ri.mode = 0100644;
	s.ri.isize = 16;
	s.ri.dsize = 16;
	s.ri.compr = JFFS2_COMPR_ZERO;
	jffs2_fill_hdr((struct jffs2_unknown_node *)&s.ri, JFFS2_NODETYPE_INODE, sizeof(s.ri));
	s.ri.node_crc = jffs2_inode_crc(&s.ri);
	return s;
}

// The dirent result stands for the whole chain of header, accurate bit and entry checks, so it is
// false when one of them fails. Damage to one node must leave the other's result true.
struct damage_case {
	const char *name;
	void (*damage)(sample &);
	bool hdr, dirent, inode;
};
const damage_case damage_cases[] = {
	{"untouched", [](sample &) {}, true, true, true},
	// Obsoleted in place: only the accurate bit goes, the header stays valid.
	{"accurate bit cleared", [](sample &s) { s.rd().nodetype &= ~JFFS2_NODE_ACCURATE; }, true, false, true},
	{"header CRC over the cleared bit",
	 [](sample &s) {
		 s.rd().nodetype &= ~JFFS2_NODE_ACCURATE;
		 // The first 8 bytes are magic, nodetype and totlen. The check computes the CRC as if the
		 // accurate bit were still set, so a CRC made over the cleared bit does not match.
		 s.rd().hdr_crc = crc32_le(0, (const unsigned char *)&s.rd(), 8);
	 },
	 false, false, true},
	{"old magic", [](sample &s) { s.rd().magic = JFFS2_OLD_MAGIC_BITMASK; }, false, false, true},
	{"other byte order", [](sample &s) { s.rd().magic = JFFS2_KSAMTIB_CIGAM_2SFFJ; }, false, false, true},
	{"name changed", [](sample &s) { s.name()[1] = 'x'; }, true, false, true},
	{"name longer than the node",
	 [](sample &s) {
		 // Both CRCs are recomputed for the longer name, so the length is what gives the node
		 // away: 40 + 8 bytes do not fit in a totlen of 44.
		 s.rd().nsize = 8;
		 s.rd().node_crc = jffs2_dirent_crc(&s.rd());
		 s.rd().name_crc = crc32_le(0, s.name(), 8);
	 },
	 true, false, true},
	{"entry's version changed", [](sample &s) { s.rd().version = 4; }, true, false, true},
	{"inode's size changed", [](sample &s) { s.ri.isize = 17; }, true, true, false},
	{"inode's flags changed", [](sample &s) { s.ri.flags = 1; }, true, true, false},
};

TEST_F(Format, damaged_nodes_fail_the_check_that_covers_them)
{
	for (const auto &dc : damage_cases) {
		// A fresh pair for each case, so that damage does not add up.
		sample s = good_nodes();
		dc.damage(s);
		EXPECT_EQ(jffs2_hdr_valid((struct jffs2_unknown_node *)&s.rd()), dc.hdr) << dc.name;
		EXPECT_EQ(jffs2_hdr_valid((struct jffs2_unknown_node *)&s.rd()) && jffs2_node_accurate(s.rd().nodetype) &&
				  jffs2_dirent_valid(&s.rd(), s.name()),
			  dc.dirent)
			<< dc.name;
		EXPECT_EQ(jffs2_inode_valid(&s.ri), dc.inode) << dc.name;
	}
	// The data CRC is the reader's to check: a node's own CRC stops at it.
	sample s = good_nodes();
	s.ri.data_crc = 0x1234;
	EXPECT_TRUE(jffs2_inode_valid(&s.ri));
}

TEST_F(Format, nodes_must_end_inside_their_block)
{
	// In the wrapping case 0x10000 + 0xffffffff is 0xffff in 32 bits, which would look like an end
	// inside the block. The case at 3 * SECTOR + 100 ends exactly on the last byte of the medium
	// and fits.
	struct { u32 ofs, totlen; bool fits; } cases[] = {
		{0, SECTOR, true},
		{0, SECTOR + 1, false},
		{SECTOR - 12, 12, true},
		{SECTOR - 12, 13, false}, // would cross into the next block
		{SECTOR, 0xffffffff, false}, // must not wrap around to fit
		{3 * SECTOR + 100, SECTOR - 100, true},
		{NBLOCKS * SECTOR, 12, false}, // past the medium
	};
	for (auto t : cases)
		EXPECT_EQ(jffs2_node_fits(&c, t.ofs, t.totlen), t.fits) << std::hex << t.ofs << " " << t.totlen;
	sample s = good_nodes();
	// Rounding up adds 3, which wraps to 1, and masking the low bits leaves 0, so a comparison
	// using the padded length alone would see a tiny node.
	s.rd().totlen = 0xfffffffe; // pads to nothing
	s.rd().node_crc = jffs2_dirent_crc(&s.rd());
	EXPECT_FALSE(jffs2_dirent_len_ok(&s.rd()));
}

TEST_F(Format, swapped_hole_sizes_of_old_writers_are_read_the_right_way)
{
	// A hole stores no data, so a nonzero csize beside a zero dsize marks the swap. The same sizes
	// under JFFS2_COMPR_NONE must stay, and so must a hole whose sizes are already right.
	struct { u8 compr; u32 csize, dsize, want_csize, want_dsize; } cases[] = {
		{JFFS2_COMPR_ZERO, 100, 0, 0, 100}, // swapped by an old writer
		{JFFS2_COMPR_ZERO, 0, 100, 0, 100},
		{JFFS2_COMPR_NONE, 100, 0, 100, 0},
		{JFFS2_COMPR_ZERO, 0, 0, 0, 0}, // a metadata node
	};
	for (auto t : cases) {
		struct jffs2_raw_inode ri;
		memset(&ri, 0, sizeof(ri));
		ri.compr = t.compr;
		ri.csize = t.csize;
		ri.dsize = t.dsize;
		jffs2_inode_fix_swapped_hole(&ri);
		EXPECT_EQ(ri.csize, t.want_csize) << (int)t.compr << " " << t.csize << " " << t.dsize;
		EXPECT_EQ(ri.dsize, t.want_dsize) << (int)t.compr << " " << t.csize << " " << t.dsize;
	}
}

} // namespace

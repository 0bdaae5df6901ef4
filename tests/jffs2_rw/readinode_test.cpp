// Inode reconstruction: overlapping data nodes of several versions, bad
// data CRCs, collector copies, metadata nodes, symlinks, directories
// without inode nodes, and checking without keeping.
#include "jrw_fixture.h"
#include <orvane/abi/dirent.h>
#include <orvane/abi/stat.h>

namespace {

class Rebuild : public JffsMedium {
public:
	const uint32_t sector = 65536;
	uint32_t at = 12;
	struct Placed {
		uint32_t ofs;
	};
	void SetUp() override
	{
		JffsMedium::SetUp();
		erased(sector, 4);
		// The root names ino 2 so the build keeps it.
		place(dirent_node(1, 1, 2, DT_REG, "f"));
	}
	uint32_t place(const std::vector<uint8_t> &n)
	{
		if (at + n.size() > sector * 4)
			ADD_FAILURE() << "medium full";
		if ((at % sector) + n.size() > sector)
			at = (at / sector + 1) * sector + 12;
		uint32_t o = at;
		put(at, n.data(), n.size());
		at += PAD(n.size());
		return o;
	}
	u32 flags_at(uint32_t ofs)
	{
		struct jffs2_eraseblock *jeb = jffs2_block_of(&c, ofs);
		for (auto *r : block_refs(jeb))
			if (ref_offset(r) == ofs)
				return ref_flags(r);
		return 99;
	}
	void corrupt_data(uint32_t node_ofs)
	{
		flash.bytes[node_ofs + sizeof(struct jffs2_raw_inode)] ^= 0xff;
	}
};

// Random overlapping writes of several versions, put on the flash in a
// random order: the file reads as the newest version of every byte, zero
// where no node reaches, and cut at the newest node's size.
TEST_F(Rebuild, NewestVersionWinsByteForByte)
{
	for (unsigned seed = 1; seed <= 6; seed++) {
		remount();
		erased(sector, 4);
		at = 12;
		place(dirent_node(1, 1, 2, DT_REG, "f"));
		std::mt19937 rng(seed);
		struct W {
			uint32_t version, ofs;
			std::string data;
			bool hole;
		};
		std::vector<W> ws;
		const uint32_t span = 12000;
		int n = 12 + rng() % 10;
		for (int i = 0; i < n; i++) {
			uint32_t ofs = rng() % span, len = 1 + rng() % 3000;
			if (ofs + len > span)
				len = span - ofs;
			std::string d(len, 0);
			for (auto &ch : d)
				ch = 'a' + (rng() % 26);
			ws.push_back({ (uint32_t)i + 1, ofs, d, rng() % 8 == 0 });
		}
		// The newest node must start within the size it gives.
		ws.back().ofs %= 5000;
		// The model, and the size of the newest node.
		std::vector<int> owner(span, -1);
		for (size_t i = 0; i < ws.size(); i++)
			for (uint32_t b = 0; b < ws[i].data.size(); b++)
				owner[ws[i].ofs + b] = (int)i;
		uint32_t isize = 9000 + seed * 300;
		std::string want(isize, 0);
		for (uint32_t b = 0; b < isize && b < span; b++)
			if (owner[b] >= 0 && !ws[owner[b]].hole)
				want[b] = ws[owner[b]].data[b - ws[owner[b]].ofs];
		uint32_t reach = 0;
		for (auto &w : ws)
			reach = std::max<uint32_t>(reach, w.ofs + w.data.size());
		uint32_t real = std::min(isize, reach);
		want.resize(real);

		std::vector<size_t> order(ws.size());
		for (size_t i = 0; i < order.size(); i++)
			order[i] = i;
		std::shuffle(order.begin(), order.end(), rng);
		for (size_t i : order) {
			auto &w = ws[i];
			uint32_t ver_isize = w.version == ws.size() ? isize : span;
			if (w.hole)
				place(inode_node(2, w.version, S_IFREG | 0644, w.ofs, "", ver_isize, JFFS2_COMPR_ZERO,
						 w.data.size()));
			else
				place(inode_node(2, w.version, S_IFREG | 0644, w.ofs, w.data, ver_isize));
		}
		ASSERT_EQ(build(), 0);
		struct jffs2_raw_inode latest;
		struct jffs2_i *f = new_jffs2_i();
		ASSERT_EQ(read_inode(f, 2, &latest), 0) << fake_printk_log;
		EXPECT_EQ(latest.version, ws.size());
		EXPECT_EQ(latest.isize, real) << "seed " << seed;
		EXPECT_EQ(f->highest_version, ws.size());
		std::string got = read_file(f, real);
		ASSERT_EQ(got.size(), want.size());
		for (uint32_t b = 0; b < real; b++)
			if (got[b] != want[b]) {
				ADD_FAILURE() << "seed " << seed << " byte " << b;
				break;
			}
		if (real < isize)
			EXPECT_TRUE(log_has("Truncating ino #2 to")) << fake_printk_log;
		// Nodes hidden entirely by newer good ones are obsoleted; every
		// node left is checked.
		EXPECT_EQ(c.unchecked_size, 0u);
	}
}

TEST_F(Rebuild, BadNewerNodeLosesToGoodOlder)
{
	uint32_t old_ofs = place(inode_node(2, 1, S_IFREG | 0644, 0, std::string(100, 'o'), 100));
	uint32_t new_ofs = place(inode_node(2, 2, S_IFREG | 0644, 0, std::string(100, 'n'), 100));
	corrupt_data(new_ofs);
	ASSERT_EQ(build(), 0);
	struct jffs2_raw_inode latest;
	struct jffs2_i *f = new_jffs2_i();
	ASSERT_EQ(read_inode(f, 2, &latest), 0);
	EXPECT_TRUE(log_has("wrong data CRC in data node at")) << fake_printk_log;
	EXPECT_EQ(read_file(f, 100), std::string(100, 'o'));
	EXPECT_EQ(flags_at(new_ofs), (u32)REF_OBSOLETE);
	EXPECT_EQ(flags_at(old_ofs), (u32)REF_PRISTINE);
	EXPECT_EQ(latest.version, 1u);
}

TEST_F(Rebuild, GoodNewerNodeObsoletesOlder)
{
	uint32_t old_ofs = place(inode_node(2, 1, S_IFREG | 0644, 0, std::string(100, 'o'), 100));
	uint32_t new_ofs = place(inode_node(2, 2, S_IFREG | 0644, 0, std::string(100, 'n'), 100));
	ASSERT_EQ(build(), 0);
	struct jffs2_raw_inode latest;
	struct jffs2_i *f = new_jffs2_i();
	ASSERT_EQ(read_inode(f, 2, &latest), 0);
	EXPECT_EQ(read_file(f, 100), std::string(100, 'n'));
	EXPECT_EQ(flags_at(old_ofs), (u32)REF_OBSOLETE);
	EXPECT_NE(flags_at(new_ofs), (u32)REF_OBSOLETE);
}

TEST_F(Rebuild, CollectorCopyOfSameVersion)
{
	// Either the original or the copy may be the damaged one.
	for (int damaged = 0; damaged < 2; damaged++) {
		remount();
		erased(sector, 4);
		at = 12;
		place(dirent_node(1, 1, 2, DT_REG, "f"));
		uint32_t a = place(inode_node(2, 3, S_IFREG | 0644, 0, std::string(64, 'c'), 64));
		uint32_t b = place(inode_node(2, 3, S_IFREG | 0644, 0, std::string(64, 'c'), 64));
		corrupt_data(damaged ? b : a);
		ASSERT_EQ(build(), 0);
		struct jffs2_raw_inode latest;
		struct jffs2_i *f = new_jffs2_i();
		ASSERT_EQ(read_inode(f, 2, &latest), 0) << fake_printk_log;
		EXPECT_EQ(read_file(f, 64), std::string(64, 'c'));
		EXPECT_EQ(flags_at(damaged ? b : a), (u32)REF_OBSOLETE);
		EXPECT_EQ(flags_at(damaged ? a : b), (u32)REF_PRISTINE);
	}
}

TEST_F(Rebuild, MetadataNodes)
{
	// Data, then a newer attribute-only node (a chmod): it is the
	// metadata node and gives the attributes.
	uint32_t data = place(inode_node(2, 1, S_IFREG | 0644, 0, "payload", 7));
	uint32_t meta = place(inode_node(2, 2, S_IFREG | 0600, 0, "", 7));
	ASSERT_EQ(build(), 0);
	struct jffs2_raw_inode latest;
	struct jffs2_i *f = new_jffs2_i();
	ASSERT_EQ(read_inode(f, 2, &latest), 0);
	EXPECT_EQ(latest.mode, (u32)(S_IFREG | 0600));
	ASSERT_TRUE(f->metadata);
	EXPECT_EQ(ref_offset(f->metadata->raw), meta);
	EXPECT_EQ(read_file(f, 7), "payload");
	EXPECT_NE(flags_at(data), (u32)REF_OBSOLETE);

	// An attribute node older than the data is superseded and obsoleted;
	// of two attribute nodes only the newer is a candidate.
	remount();
	erased(sector, 4);
	at = 12;
	place(dirent_node(1, 1, 2, DT_REG, "f"));
	uint32_t m1 = place(inode_node(2, 1, S_IFREG | 0644, 0, "", 0));
	uint32_t m2 = place(inode_node(2, 2, S_IFREG | 0640, 0, "", 0));
	place(inode_node(2, 3, S_IFREG | 0444, 0, "body", 4));
	ASSERT_EQ(build(), 0);
	f = new_jffs2_i();
	ASSERT_EQ(read_inode(f, 2, &latest), 0);
	EXPECT_EQ(latest.mode, (u32)(S_IFREG | 0444));
	EXPECT_EQ(f->metadata, nullptr);
	EXPECT_EQ(flags_at(m1), (u32)REF_OBSOLETE);
	EXPECT_EQ(flags_at(m2), (u32)REF_OBSOLETE);
	EXPECT_EQ(read_file(f, 4), "body");
}

TEST_F(Rebuild, SymbolicLinks)
{
	place(dirent_node(1, 2, 3, DT_LNK, "l"));
	place(inode_node(3, 1, S_IFLNK | 0777, 0, "some/where/else", 0));
	place(dirent_node(1, 3, 4, DT_LNK, "bad"));
	place(inode_node(4, 1, S_IFLNK | 0777, 0, "first", 5));
	place(inode_node(4, 2, S_IFLNK | 0777, 10, "second", 16));
	ASSERT_EQ(build(), 0);
	struct jffs2_raw_inode latest;
	struct jffs2_i *f = new_jffs2_i();
	ASSERT_EQ(read_inode(f, 3, &latest), 0);
	ASSERT_TRUE(f->target);
	EXPECT_STREQ(f->target, "some/where/else");
	EXPECT_EQ(latest.isize, 15u) << "size 0 becomes the node's dsize";
	ASSERT_TRUE(f->metadata);
	EXPECT_EQ(frag_first(&f->fragtree), nullptr);

	struct jffs2_i *g = new_jffs2_i();
	EXPECT_EQ(read_inode(g, 4, &latest), -EIO);
	EXPECT_TRUE(log_has("had more than one node")) << fake_printk_log;
	EXPECT_EQ(g->target, nullptr);
	EXPECT_EQ(g->metadata, nullptr);
}

TEST_F(Rebuild, DirectoriesWithoutInodeNodes)
{
	// Dir 5 lost its inode node but still has entries; dir 6 has nothing.
	place(dirent_node(1, 2, 5, DT_DIR, "d"));
	place(dirent_node(5, 1, 2, DT_REG, "inner"));
	place(inode_node(2, 1, S_IFREG | 0644, 0, "x", 1));
	ASSERT_EQ(build(), 0);
	struct jffs2_raw_inode latest;
	struct jffs2_i *d = new_jffs2_i();
	ASSERT_EQ(read_inode(d, 5, &latest), 0);
	EXPECT_EQ(latest.mode, (u32)(S_IFDIR | 0755));
	EXPECT_EQ(latest.uid, 0);
	EXPECT_EQ(latest.isize, 0u);
	EXPECT_TRUE(log_has("no data nodes found for ino #5"));
	EXPECT_TRUE(log_has("but it has children so we fake some modes for it"));
	EXPECT_EQ(names(d->dents), std::vector<std::string>{ "inner" });
	EXPECT_EQ(jffs2_inocache_find(&c, 5)->state, INO_STATE_PRESENT);

	struct jffs2_i *none = new_jffs2_i();
	EXPECT_EQ(read_inode(none, 77, &latest), -ENOENT);
	EXPECT_TRUE(log_has("requestied to read an nonexistent ino 77"));

	// A directory's times come from its newest entry when that is newer.
	struct jffs2_i *r = new_jffs2_i();
	ASSERT_EQ(read_inode(r, 1, &latest), 0);
	EXPECT_EQ(latest.mode, (u32)(S_IFDIR | 0755));
}

TEST_F(Rebuild, ReadingTwiceIsRefusedAndClearingAllowsItAgain)
{
	place(inode_node(2, 1, S_IFREG | 0644, 0, "abc", 3));
	ASSERT_EQ(build(), 0);
	struct jffs2_raw_inode latest;
	struct jffs2_i *f = new_jffs2_i();
	ASSERT_EQ(read_inode(f, 2, &latest), 0);
	struct jffs2_i *g = new_jffs2_i();
	EXPECT_EQ(read_inode(g, 2, &latest), -ENOENT);
	EXPECT_TRUE(log_has("Trying to read_inode #2 when it's already in state 2"));
	jffs2_clear_inode_state(&c, f);
	EXPECT_EQ(jffs2_inocache_find(&c, 2)->state, INO_STATE_CHECKEDABSENT);
	struct jffs2_i *h = new_jffs2_i();
	ASSERT_EQ(read_inode(h, 2, &latest), 0);
	EXPECT_EQ(read_file(h, 3), "abc");
}

TEST_F(Rebuild, CheckInodeCrcsOnly)
{
	uint32_t good = place(inode_node(2, 1, S_IFREG | 0644, 0, std::string(200, 'g'), 400));
	uint32_t bad = place(inode_node(2, 2, S_IFREG | 0644, 200, std::string(200, 'b'), 400));
	corrupt_data(bad);
	ASSERT_EQ(build(), 0);
	struct jffs2_inode_cache *ic = jffs2_inocache_find(&c, 2);
	ic->state = INO_STATE_CHECKING;
	EXPECT_EQ(jffs2_check_inode_crcs(&c, ic), 0);
	EXPECT_EQ(ic->state, INO_STATE_CHECKING) << "the checker owns the state";
	EXPECT_EQ(flags_at(good), (u32)REF_PRISTINE);
	EXPECT_EQ(flags_at(bad), (u32)REF_OBSOLETE);
	EXPECT_EQ(c.unchecked_size, 0u);
}

TEST_F(Rebuild, CorruptHeadersAreObsoleted)
{
	// An inode node whose stored size disagrees with its length, and one
	// whose offset is beyond its size: both obsoleted, the good one read.
	uint32_t good = place(inode_node(2, 1, S_IFREG | 0644, 0, "good", 4));
	auto n = inode_node(2, 2, S_IFREG | 0644, 0, "evil", 4);
	((struct jffs2_raw_inode *)n.data())->csize = 40;
	fix_node_crc(n);
	uint32_t b1 = place(n);
	uint32_t b2 = place(inode_node(2, 3, S_IFREG | 0644, 9, "far", 4));
	ASSERT_EQ(build(), 0);
	struct jffs2_raw_inode latest;
	struct jffs2_i *f = new_jffs2_i();
	ASSERT_EQ(read_inode(f, 2, &latest), 0);
	EXPECT_TRUE(log_has("inode node header CRC is corrupted at")) << fake_printk_log;
	EXPECT_EQ(flags_at(b1), (u32)REF_OBSOLETE);
	EXPECT_EQ(flags_at(b2), (u32)REF_OBSOLETE);
	EXPECT_EQ(flags_at(good), (u32)REF_PRISTINE);
	EXPECT_EQ(read_file(f, 4), "good");
}

TEST_F(Rebuild, NodeSizesNeverOverrunTheReader)
{
	// Uncompressed, valid CRCs, but storing more bytes than it covers: a
	// whole-node read would copy 100 bytes into a 10-byte range.
	std::string stored(100, 's');
	auto n = inode_node(2, 1, S_IFREG | 0644, 0, stored, 10, JFFS2_COMPR_NONE, 10);
	place(n);
	ASSERT_EQ(build(), 0);
	struct jffs2_raw_inode latest;
	struct jffs2_i *f = new_jffs2_i();
	ASSERT_EQ(read_inode(f, 2, &latest), 0);
	std::vector<uint8_t> buf(10 + 64, 0xee);
	EXPECT_EQ(jffs2_read_range(&c, f, buf.data(), 0, 10), -EIO);
	for (size_t i = 10; i < buf.size(); i++)
		ASSERT_EQ(buf[i], 0xee) << "written past the range at " << i;
}

TEST_F(Rebuild, ReadErrorIsNotBadData)
{
	uint32_t node = place(inode_node(2, 1, S_IFREG | 0644, 0, std::string(300, 'd'), 300));
	ASSERT_EQ(build(), 0);
	// The data cannot be read for now: the inode read fails, and the
	// node is kept for a later try instead of being obsoleted.
	flash.fail_read_at = node + sizeof(struct jffs2_raw_inode) + 10;
	struct jffs2_raw_inode latest;
	struct jffs2_i *f = new_jffs2_i();
	EXPECT_EQ(read_inode(f, 2, &latest), -EIO);
	EXPECT_EQ(flags_at(node), (u32)REF_UNCHECKED);
	EXPECT_EQ(jffs2_inocache_find(&c, 2)->state, INO_STATE_CHECKEDABSENT);
	flash.fail_read_at = UINT32_MAX;
	struct jffs2_i *g = new_jffs2_i();
	ASSERT_EQ(read_inode(g, 2, &latest), 0);
	EXPECT_EQ(read_file(g, 300), std::string(300, 'd'));
	EXPECT_EQ(flags_at(node), (u32)REF_PRISTINE);
}

} // namespace

// The node writers and data reads: file data in page-bounded nodes, with
// and without compression, read back in memory and after a new mount;
// failed writes retried; the composite create, link and unlink.
#include "jrw_fixture.h"
#include <orvane/crc32.h>
#include <orvane/err.h>
#include <orvane/abi/dirent.h>
#include <orvane/abi/stat.h>

namespace {

u32 kcrc(const void *p, size_t n) { return crc32_le(0, (const unsigned char *)p, n); }

class Writers : public JffsMedium {
public:
	const uint32_t sector = 16384;
	struct jffs2_i *root = nullptr;
	struct jffs2_raw_inode latest;

	void SetUp() override
	{
		JffsMedium::SetUp();
		erased(sector, 8);
		ASSERT_EQ(build(), 0);
		root = new_jffs2_i();
		ASSERT_EQ(read_inode(root, 1, &latest), 0);
	}
	// A new regular file named name in the root.
	struct jffs2_i *create(const char *name, struct jffs2_raw_inode *ri)
	{
		struct jffs2_i *f = new_jffs2_i();
		// The caller clears the node, as the VFS's create does.
		memset(ri, 0, sizeof(*ri));
		EXPECT_EQ(jffs2_new_inocache(&c, f, S_IFREG | 0644, ri), 0);
		OFNI_EDONI_2SFFJ(f)->i_mode = S_IFREG | 0644;
		ri->ctime = ri->mtime = ri->atime = 1234;
		EXPECT_EQ(jffs2_create_file_nodes(&c, root, f, ri, name, strlen(name)), 0);
		return f;
	}
	int write(struct jffs2_i *f, const std::string &data, uint32_t offset, uint32_t *written)
	{
		struct jffs2_raw_inode ri = {};
		ri.ino = f->inocache->ino;
		ri.mode = S_IFREG | 0644;
		ri.isize = 0;
		return jffs2_write_inode_range(&c, f, &ri, (u8 *)data.data(), offset, data.size(), written);
	}
	// Every node on the flash from its references: header, node and data
	// CRCs must hold for each one still in use.
	void expect_nodes_sound()
	{
		for (u32 b = 0; b < c.nr_blocks; b++)
			for (auto *r : block_refs(&c.blocks[b])) {
				if (ref_obsolete(r))
					continue;
				const uint8_t *p = flash.bytes.data() + ref_offset(r);
				auto *u = (const struct jffs2_unknown_node *)p;
				struct jffs2_unknown_node t = *u;
				t.nodetype |= JFFS2_NODE_ACCURATE;
				EXPECT_EQ(u->magic, JFFS2_MAGIC_BITMASK);
				EXPECT_EQ(kcrc(&t, 8), u->hdr_crc) << "at " << ref_offset(r);
				if (u->nodetype == JFFS2_NODETYPE_INODE) {
					auto *ri = (const struct jffs2_raw_inode *)p;
					EXPECT_EQ(kcrc(ri, 60), ri->node_crc);
					EXPECT_EQ(kcrc(ri->data, ri->csize), ri->data_crc);
					EXPECT_EQ(ri->totlen, sizeof(*ri) + ri->csize);
				} else if (u->nodetype == JFFS2_NODETYPE_DIRENT) {
					auto *rd = (const struct jffs2_raw_dirent *)p;
					EXPECT_EQ(kcrc(rd, 32), rd->node_crc);
					EXPECT_EQ(kcrc(rd->name, rd->nsize), rd->name_crc);
				}
			}
	}
	std::vector<const struct jffs2_raw_inode *> data_nodes(uint32_t ino)
	{
		std::vector<const struct jffs2_raw_inode *> v;
		for (u32 b = 0; b < c.nr_blocks; b++)
			for (auto *r : block_refs(&c.blocks[b])) {
				auto *ri = (const struct jffs2_raw_inode *)(flash.bytes.data() + ref_offset(r));
				if (!ref_obsolete(r) && ri->nodetype == JFFS2_NODETYPE_INODE && ri->ino == ino && ri->dsize)
					v.push_back(ri);
			}
		return v;
	}
	// A fresh mount of the same flash; the file named name read back.
	std::string reread(const char *name, uint32_t len)
	{
		remount();
		EXPECT_EQ(build(), 0) << fake_printk_log;
		root = new_jffs2_i();
		EXPECT_EQ(read_inode(root, 1, &latest), 0);
		for (struct jffs2_dir_entry *fd = root->dents; fd; fd = fd->next)
			if (fd->ino && !strcmp(fd->name, name)) {
				struct jffs2_i *f = new_jffs2_i();
				EXPECT_EQ(read_inode(f, fd->ino, &latest), 0) << fake_printk_log;
				EXPECT_EQ(latest.isize, len);
				return read_file(f, len);
			}
		return "<missing>";
	}
};

std::string pattern(size_t n, unsigned seed)
{
	std::string s(n, 0);
	std::mt19937 rng(seed);
	for (auto &ch : s)
		ch = (char)(rng() & 0xff);
	return s;
}

TEST_F(Writers, FileDataInPageNodes)
{
	struct jffs2_raw_inode ri;
	struct jffs2_i *f = create("data", &ri);
	std::string d = pattern(10000, 1);
	uint32_t written = 0;
	ASSERT_EQ(write(f, d, 0, &written), 0);
	EXPECT_EQ(written, 10000u);
	auto nodes = data_nodes(f->inocache->ino);
	ASSERT_EQ(nodes.size(), 3u);
	EXPECT_EQ(nodes[0]->dsize, 4096u);
	EXPECT_EQ(nodes[1]->dsize, 4096u);
	EXPECT_EQ(nodes[2]->dsize, 1808u);
	EXPECT_EQ(nodes[2]->offset, 8192u);
	EXPECT_EQ(nodes[2]->isize, 10000u);
	EXPECT_LT(nodes[0]->version, nodes[2]->version);
	// The metadata node of the create was superseded by the data.
	EXPECT_EQ(f->metadata, nullptr);
	expect_nodes_sound();

	EXPECT_EQ(read_file(f, 10000), d);
	std::string mid(5000, 0);
	ASSERT_EQ(jffs2_read_range(&c, f, (u8 *)mid.data(), 3000, 5000), 0);
	EXPECT_EQ(mid, d.substr(3000, 5000));
	EXPECT_EQ(reread("data", 10000), d);
}

TEST_F(Writers, CompressedNodesReadBack)
{
	flash.compress = true;
	struct jffs2_raw_inode ri;
	struct jffs2_i *f = create("text", &ri);
	std::string d;
	while (d.size() < 9000)
		d += "erase block clean marker ";
	d.resize(9000);
	uint32_t written;
	ASSERT_EQ(write(f, d, 0, &written), 0);
	auto nodes = data_nodes(f->inocache->ino);
	ASSERT_EQ(nodes.size(), 3u);
	for (auto *n : nodes) {
		EXPECT_EQ(n->compr, JFFS2_COMPR_ZLIB);
		EXPECT_LT(n->csize, n->dsize);
	}
	expect_nodes_sound();
	EXPECT_EQ(read_file(f, 9000), d);
	// A partial read of a compressed node.
	std::string part(100, 0);
	ASSERT_EQ(jffs2_read_range(&c, f, (u8 *)part.data(), 4100, 100), 0);
	EXPECT_EQ(part, d.substr(4100, 100));
	EXPECT_EQ(reread("text", 9000), d);
}

TEST_F(Writers, PristineWhenNodeStandsForItsPage)
{
	struct jffs2_raw_inode ri;
	struct jffs2_i *f = create("p", &ri);
	uint32_t written;
	// The flags of the inode's data nodes, in flash order.
	auto data_flags = [&]() {
		auto nodes = data_nodes(f->inocache->ino);
		std::vector<u32> flags;
		for (u32 b = 0; b < c.nr_blocks; b++)
			for (auto *r : block_refs(&c.blocks[b]))
				for (auto *n : nodes)
					if (flash.bytes.data() + ref_offset(r) == (const uint8_t *)n)
						flags.push_back(ref_flags(r));
		return flags;
	};
	// Partial page from its start, reaching the end of the file: pristine.
	ASSERT_EQ(write(f, std::string(100, 'a'), 0, &written), 0);
	EXPECT_EQ(data_flags(), (std::vector<u32>{ REF_PRISTINE }));
	// Inside a page, not at its start: normal; the first node now shares
	// its page with it, so the fragment tree marks it normal too.
	ASSERT_EQ(write(f, std::string(50, 'b'), 10, &written), 0);
	EXPECT_EQ(data_flags(), (std::vector<u32>{ REF_NORMAL, REF_NORMAL }));
	std::string want(100, 'a');
	want.replace(10, 50, std::string(50, 'b'));
	EXPECT_EQ(read_file(f, 100), want);
}

TEST_F(Writers, FailedWriteIsRetriedWithHigherVersion)
{
	struct jffs2_raw_inode ri;
	struct jffs2_i *f = create("r", &ri);
	uint32_t dirty_before = c.dirty_size;

	// Part of the node reached the flash: counted dirty, written again
	// right after it with the next version.
	struct jffs2_raw_inode m = {};
	m.magic = JFFS2_MAGIC_BITMASK;
	m.nodetype = JFFS2_NODETYPE_INODE;
	m.totlen = sizeof(m);
	m.hdr_crc = kcrc(&m, 8);
	m.ino = f->inocache->ino;
	m.mode = S_IFREG | 0600;
	m.version = f->highest_version;
	m.node_crc = kcrc(&m, 60);
	u32 len;
	ASSERT_EQ(jffs2_reserve_space(&c, sizeof(m), &len, ALLOC_NORMAL), 0);
	uint32_t pos = jffs2_write_pos(&c, c.nextblock);
	flash.writes_before_failure = 0;
	flash.failing_write_programs = 20;
	mutex_lock(&f->sem);
	f->highest_version++;
	struct jffs2_full_dnode *fn = jffs2_write_dnode(&c, f, &m, nullptr, 0, ALLOC_NORMAL);
	mutex_unlock(&f->sem);
	jffs2_release_reservation(&c);
	ASSERT_FALSE(IS_ERR(fn));
	EXPECT_EQ(flash.failed_at, std::vector<uint32_t>{ pos });
	EXPECT_EQ(ref_offset(fn->raw), pos + 68);
	EXPECT_EQ(m.version, f->highest_version);
	EXPECT_EQ(c.dirty_size, dirty_before + 68);
	EXPECT_TRUE(log_has("Write of 68 bytes at")) << fake_printk_log;
	jffs2_free_full_dnode(fn);

	// Nothing reached the flash: not marked, retried in place; in a
	// nearly full block the retry goes to another block.
	fake_printk_clear();
	ASSERT_EQ(jffs2_reserve_space(&c, sizeof(m), &len, ALLOC_NORMAL), 0);
	pos = jffs2_write_pos(&c, c.nextblock);
	flash.writes_before_failure = 0;
	flash.failing_write_programs = 0;
	mutex_lock(&f->sem);
	fn = jffs2_write_dnode(&c, f, &m, nullptr, 0, ALLOC_NORMAL);
	mutex_unlock(&f->sem);
	jffs2_release_reservation(&c);
	ASSERT_FALSE(IS_ERR(fn));
	EXPECT_TRUE(log_has("Not marking the space at")) << fake_printk_log;
	EXPECT_EQ(ref_offset(fn->raw), pos);
	jffs2_free_full_dnode(fn);

	ASSERT_EQ(jffs2_reserve_space(&c, sizeof(m), &len, ALLOC_NORMAL), 0);
	ASSERT_EQ(jffs2_account_dirty(&c, c.nextblock, c.nextblock->free_size - 100), 0);
	struct jffs2_eraseblock *full = c.nextblock;
	pos = jffs2_write_pos(&c, c.nextblock);
	flash.writes_before_failure = 0;
	flash.failing_write_programs = 8;
	mutex_lock(&f->sem);
	fn = jffs2_write_dnode(&c, f, &m, nullptr, 0, ALLOC_NORMAL);
	mutex_unlock(&f->sem);
	jffs2_release_reservation(&c);
	ASSERT_FALSE(IS_ERR(fn));
	EXPECT_NE(jffs2_block_of(&c, ref_offset(fn->raw)), full);
	EXPECT_EQ(flash.failed_at.back(), pos);
	jffs2_free_full_dnode(fn);

	// No-retry mode gives the error back after one attempt, and a retry
	// that fails as well ends the write with the error.
	for (int mode : { ALLOC_NORETRY, ALLOC_NORMAL }) {
		ASSERT_EQ(jffs2_reserve_space(&c, sizeof(m), &len, ALLOC_NORMAL), 0);
		flash.writes_before_failure = 0;
		flash.failing_write_programs = 4;
		flash.fail_count = 2;
		unsigned writes = flash.writes;
		mutex_lock(&f->sem);
		struct jffs2_full_dnode *r = jffs2_write_dnode(&c, f, &m, nullptr, 0, mode);
		mutex_unlock(&f->sem);
		jffs2_release_reservation(&c);
		ASSERT_TRUE(IS_ERR(r));
		EXPECT_EQ(PTR_ERR(r), -EIO);
		EXPECT_EQ(flash.writes, writes + (mode == ALLOC_NORETRY ? 1 : 2));
		flash.writes_before_failure = -1;
		flash.fail_count = 1;
	}
	expect_nodes_sound();
}

// A retry that finds no space ends the write with the writer still
// holding what it was called with, so the caller's release balances.
TEST_F(Writers, RetryWithoutSpaceKeepsTheCallersLocks)
{
	struct jffs2_raw_inode ri;
	struct jffs2_i *f = create("n", &ri);
	struct jffs2_raw_inode m = {};
	m.magic = JFFS2_MAGIC_BITMASK;
	m.nodetype = JFFS2_NODETYPE_INODE;
	m.totlen = sizeof(m);
	m.hdr_crc = kcrc(&m, 8);
	m.ino = f->inocache->ino;
	m.mode = S_IFREG | 0600;
	m.version = ++f->highest_version;
	m.node_crc = kcrc(&m, 60);
	u32 len;
	ASSERT_EQ(jffs2_reserve_space(&c, sizeof(m), &len, ALLOC_NORMAL), 0);
	ASSERT_EQ(jffs2_account_dirty(&c, c.nextblock, c.nextblock->free_size - 100), 0);
	struct list_head spare;
	INIT_LIST_HEAD(&spare);
	list_splice_init(&c.free_list, &spare);
	flash.writes_before_failure = 0;
	flash.failing_write_programs = 8;
	mutex_lock(&f->sem);
	struct jffs2_full_dnode *fn = jffs2_write_dnode(&c, f, &m, nullptr, 0, ALLOC_NORMAL);
	EXPECT_TRUE(mutex_is_locked(&f->sem));
	mutex_unlock(&f->sem);
	ASSERT_TRUE(IS_ERR(fn));
	EXPECT_EQ(PTR_ERR(fn), -ENOSPC);
	EXPECT_TRUE(mutex_is_locked(&c.alloc_sem)) << "the caller's release would unlock it a second time";
	if (mutex_is_locked(&c.alloc_sem))
		jffs2_release_reservation(&c);
	list_splice_init(&spare, &c.free_list);
}

TEST_F(Writers, DataChunkRetriedOnceAfterFailure)
{
	struct jffs2_raw_inode ri;
	struct jffs2_i *f = create("c", &ri);
	std::string d = pattern(6000, 5);
	uint32_t written;
	// The second chunk's first attempt fails: it is written again.
	flash.writes_before_failure = 1;
	flash.failing_write_programs = 30;
	ASSERT_EQ(write(f, d, 0, &written), 0);
	EXPECT_EQ(written, 6000u);
	EXPECT_EQ(flash.failed_at.size(), 1u);
	EXPECT_EQ(read_file(f, 6000), d);
	expect_nodes_sound();
	EXPECT_EQ(reread("c", 6000), d);
}

TEST_F(Writers, DirentWithZeroInNameRefused)
{
	struct jffs2_raw_dirent rd = {};
	rd.pino = 1;
	rd.ino = 5;
	rd.version = 9;
	u32 len;
	ASSERT_EQ(jffs2_reserve_space(&c, 48, &len, ALLOC_NORMAL), 0);
	mutex_lock(&root->sem);
	struct jffs2_dir_entry *fd = jffs2_write_dirent(&c, root, &rd, (const u8 *)"ab\0cd", 5, ALLOC_NORMAL);
	mutex_unlock(&root->sem);
	jffs2_release_reservation(&c);
	ASSERT_TRUE(IS_ERR(fd));
	EXPECT_EQ(PTR_ERR(fd), -EIO);
	EXPECT_TRUE(log_has("Error in jffs2_write_dirent() -- name contains zero bytes!"));
	EXPECT_EQ(flash.writes, 0u);
}

TEST_F(Writers, LinksAndUnlinkOnNor)
{
	struct jffs2_raw_inode ri;
	struct jffs2_i *f = create("one", &ri);
	u32 ino = f->inocache->ino;
	ASSERT_EQ(jffs2_add_link(&c, root, ino, DT_REG, "two", 3, 99), 0);
	EXPECT_EQ(names(root->dents), (std::vector<std::string>{ "one", "two" }));
	expect_nodes_sound();

	// Bit-writeable NOR: no node is written; the entry stays as a
	// placeholder without a node.
	unsigned writes = flash.writes;
	struct jffs2_dir_entry *one = nullptr;
	for (auto *fd = root->dents; fd; fd = fd->next)
		if (!strcmp(fd->name, "one"))
			one = fd;
	ASSERT_TRUE(one);
	struct jffs2_node_ref *raw = one->raw;
	f->inocache->pino_nlink = 2;
	ASSERT_EQ(jffs2_remove_link(&c, root, "one", 3, f, 100), 0);
	EXPECT_EQ(flash.writes, writes);
	EXPECT_EQ(one->raw, nullptr);
	EXPECT_EQ(one->ino, 0u);
	EXPECT_TRUE(ref_obsolete(raw));
	EXPECT_EQ(f->inocache->pino_nlink, 1u);
	EXPECT_EQ(names(root->dents), std::vector<std::string>{ "two" });
}

TEST_F(Writers, UnlinkWritesDeletionEntryWhereNotBitWriteable)
{
	mtd.flags = MTD_FLAG_WRITEABLE;
	struct jffs2_raw_inode ri;
	struct jffs2_i *f = create("gone", &ri);
	uint32_t written;
	ASSERT_EQ(write(f, "contents", 0, &written), 0);
	unsigned writes = flash.writes;
	uint32_t pos = jffs2_write_pos(&c, c.nextblock);
	ASSERT_EQ(jffs2_remove_link(&c, root, "gone", 4, f, 100), 0);
	EXPECT_EQ(flash.writes, writes + 1);
	auto *rd = (const struct jffs2_raw_dirent *)(flash.bytes.data() + pos);
	EXPECT_EQ(rd->nodetype, JFFS2_NODETYPE_DIRENT);
	EXPECT_EQ(rd->ino, 0u);
	EXPECT_EQ(rd->totlen, 40u + 4);
	EXPECT_EQ(rd->mctime, 100u);
	EXPECT_EQ(f->inocache->pino_nlink, 0u);
	EXPECT_TRUE(names(root->dents).empty());
	expect_nodes_sound();

	// At the next mount the name is gone and the file's nodes obsoleted.
	u32 ino = f->inocache->ino;
	EXPECT_EQ(reread("gone", 8), "<missing>");
	struct jffs2_inode_cache *ic = jffs2_inocache_find(&c, ino);
	ASSERT_TRUE(ic);
	EXPECT_EQ(ic->pino_nlink, 0u);
	for (auto *r = ic->nodes; r != ic_chain_end(ic); r = r->next_in_ino)
		EXPECT_TRUE(ref_obsolete(r));
}

TEST_F(Writers, RemovingDirectoryDropsItsEntries)
{
	struct jffs2_i *d = new_jffs2_i();
	struct jffs2_raw_inode ri;
	ASSERT_EQ(jffs2_new_inocache(&c, d, S_IFDIR | 0755, &ri), 0);
	OFNI_EDONI_2SFFJ(d)->i_mode = S_IFDIR | 0755;
	ASSERT_EQ(jffs2_add_link(&c, root, d->inocache->ino, DT_DIR, "dir", 3, 5), 0);
	ASSERT_EQ(jffs2_add_link(&c, d, 42, DT_REG, "left", 4, 5), 0);
	struct jffs2_node_ref *child = d->dents->raw;
	ASSERT_EQ(jffs2_remove_link(&c, root, "dir", 3, d, 6), 0);
	EXPECT_TRUE(log_has("with active dentry \"left\"->ino #42")) << fake_printk_log;
	EXPECT_EQ(d->dents, nullptr);
	EXPECT_TRUE(ref_obsolete(child));
	EXPECT_EQ(d->inocache->pino_nlink, 0u);
}

TEST_F(Writers, ReadsCheckEveryCrc)
{
	struct jffs2_raw_inode ri;
	struct jffs2_i *f = create("crc", &ri);
	uint32_t written;
	ASSERT_EQ(write(f, std::string(5000, 'z'), 0, &written), 0);
	auto nodes = data_nodes(f->inocache->ino);
	ASSERT_EQ(nodes.size(), 2u);
	// Damage the stored data of the second node.
	size_t at = (const uint8_t *)nodes[1] - flash.bytes.data() + sizeof(struct jffs2_raw_inode);
	flash.bytes[at] &= 0x0f;
	std::string got(5000, '?');
	EXPECT_EQ(jffs2_read_range(&c, f, (u8 *)got.data(), 0, 5000), -EIO);
	EXPECT_TRUE(log_has("Data CRC")) << fake_printk_log;
	EXPECT_EQ(got.substr(0, 4096), std::string(4096, 'z'));
	EXPECT_EQ(got.substr(4096), std::string(904, 0)) << "the failed piece is zeroed";

	// A damaged header.
	size_t hdr = (const uint8_t *)nodes[0] - flash.bytes.data();
	flash.bytes[hdr + 20] ^= 0x01;
	fake_printk_clear();
	EXPECT_EQ(jffs2_read_range(&c, f, (u8 *)got.data(), 0, 10), -EIO);
	EXPECT_TRUE(log_has("Node CRC")) << fake_printk_log;
}

TEST_F(Writers, HolesReadZerosWithoutTheFlash)
{
	struct jffs2_raw_inode ri;
	struct jffs2_i *f = create("sparse", &ri);
	uint32_t written;
	ASSERT_EQ(write(f, "tail", 9000, &written), 0);
	// The gap before the data is a fragment without a node.
	struct jffs2_node_frag *first = frag_first(&f->fragtree);
	ASSERT_TRUE(first);
	EXPECT_EQ(first->node, nullptr);
	unsigned reads = flash.reads;
	std::string got(9000, '?');
	ASSERT_EQ(jffs2_read_range(&c, f, (u8 *)got.data(), 0, 9000), 0);
	EXPECT_EQ(got, std::string(9000, 0));
	EXPECT_EQ(flash.reads, reads);
	// Past the last fragment reads zero as well.
	std::string past(16, '?');
	ASSERT_EQ(jffs2_read_range(&c, f, (u8 *)past.data(), 9004, 16), 0);
	EXPECT_EQ(past, std::string(16, 0));
}

} // namespace

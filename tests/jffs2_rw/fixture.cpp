// The medium and node builders of the jffs2 read/write tests.
#include "jrw_fixture.h"
#include <orvane/crc32.h>
#include <orvane/slab.h>
#include <orvane/abi/mount.h>

// Prepares a mount in steps: SetUp readies the locks, caches and device fields, erased or mkfs
// sizes and fills the medium, and put places nodes made by the builders before build scans them.
// The builders fill in the fields first and compute the CRCs last, all starting from seed 0. Inode
// states from new_jffs2_i collect in owned, and remount and TearDown free them before the inode
// caches, references and blocks.
static u32 kcrc(const void *p, size_t n) { return crc32_le(0, (const unsigned char *)p, n); }

bool mkfs_jffs2_present() { return access("/usr/sbin/mkfs.jffs2", X_OK) == 0; }

void JffsMedium::SetUp()
{
	jrw_cur = &flash;
	fake_printk_clear();
	ASSERT_EQ(jffs2_node_caches_create(), 0);
	// This is a global, so a value left by an earlier test would carry over.
	jffs2_pseudo_random = 0;
	mtd.type = MTD_NORFLASH;
	mtd.flags = MTD_CAP_NORFLASH;
	mtd.writesize = 1;
	c.mtd = &mtd;
	c.inocache_list = table;
	c.cleanmarker_size = 12;
	c.wbuf_ofs = 0xffffffff;
	mutex_init(&c.alloc_sem, "alloc_sem");
	mutex_init(&c.erase_free_sem, "erase_free_sem");
	spin_lock_init(&c.erase_completion_lock);
	spin_lock_init(&c.inocache_lock);
	init_waitqueue_head(&c.inocache_wq);
	init_waitqueue_head(&c.erase_wait);
}

void JffsMedium::TearDown()
{
	// Inode states go first, because clearing them still works on the inode caches and references
	// of c.
	for (struct jffs2_i *f : owned)
		free_jffs2_i(f);
	owned.clear();
	// Null when no mount was built. References are reached through the blocks, so the array is
	// freed after them.
	if (c.blocks) {
		jffs2_inocache_free_all(&c);
		jffs2_free_all_refs(&c);
		kfree(c.blocks);
		c.blocks = nullptr;
	}
	free(sb);
	// The slab caches can go once the objects allocated from them have been freed.
	jffs2_node_caches_destroy();
	jrw_cur = nullptr;
}

void JffsMedium::remount()
{
	// Pointers from new_jffs2_i are dead after this, so a test must ask for new ones.
	for (struct jffs2_i *f : owned)
		free_jffs2_i(f);
	owned.clear();
	if (c.blocks) {
		jffs2_inocache_free_all(&c);
		jffs2_free_all_refs(&c);
		kfree(c.blocks);
		c.blocks = nullptr;
	}
	// Linking references changes these totals, so leftovers of the last mount would unbalance the
	// next. Flash contents and injected failure settings are kept.
	c.used_size = c.dirty_size = c.wasted_size = c.free_size = c.unchecked_size = 0;
	c.erasing_size = c.bad_size = 0;
	c.nr_free_blocks = c.nr_erasing_blocks = 0;
	c.nextblock = nullptr;
	c.flags = 0;
	fake_printk_clear();
}

void JffsMedium::erased(uint32_t sector, uint32_t nblocks, bool cleanmarkers)
{
	// Erased flash reads as all ones, the one state from which programming can produce any value.
	flash.bytes.assign((size_t)sector * nblocks, 0xff);
	c.sector_size = sector;
	c.flash_size = sector * nblocks;
	mtd.erasesize = sector;
	mtd.size = c.flash_size;
	if (cleanmarkers) {
		auto cm = cleanmarker();
		// Each marker takes the first 12 bytes of its block, so test nodes can start at offset 12.
		for (uint32_t b = 0; b < nblocks; b++)
			put(b * sector, cm.data(), cm.size());
	}
}

bool JffsMedium::mkfs(const std::string &dir, uint32_t sector, uint32_t size, const std::string &opts)
{
	if (!mkfs_jffs2_present())
		return false;
	char out[] = "/tmp/jrw-img-XXXXXX";
	int fd = mkstemp(out);
	// mkstemp serves to reserve a unique name; the tool writes to it by path.
	close(fd);
	std::string cmd = "/usr/sbin/mkfs.jffs2 -l -q -e " + std::to_string(sector) + " --pad=" + std::to_string(size) +
			  " " + opts + " -r " + dir + " -o " + out + " 2>/dev/null";
	EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
	std::ifstream in(out, std::ios::binary);
	std::vector<uint8_t> img((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	unlink(out);
	// The image is copied in from byte 0, so markers written here would be overwritten. A size
	// that is no multiple of sector is rounded down: 200000 with 65536 gives three blocks.
	erased(sector, size / sector, false);
	EXPECT_EQ(img.size(), flash.bytes.size());
	std::copy(img.begin(), img.begin() + std::min(img.size(), flash.bytes.size()), flash.bytes.begin());
	return true;
}

void JffsMedium::set_readonly_mount(bool ro)
{
	// Allocated on the first call, reused by later ones and freed in TearDown.
	if (!sb)
		sb = (struct superblock *)calloc(1, sizeof(struct superblock));
	sb->s_flags = ro ? MS_RDONLY : 0;
	c.os_priv = sb;
}

void JffsMedium::put(uint32_t ofs, const void *p, size_t n)
{
	// A failed assertion returns from put alone, and the caller carries on. The copy replaces
	// bytes outright, unlike jffs2_flash_writev, which can only clear bits.
	ASSERT_LE(ofs + n, flash.bytes.size());
	memcpy(flash.bytes.data() + ofs, p, n);
}

void JffsMedium::fix_hdr_crc(std::vector<uint8_t> &n)
{
	auto *u = (struct jffs2_unknown_node *)n.data();
	struct jffs2_unknown_node t = *u;
	// The CRC is taken over a copy with the accurate bit set, so clearing that bit on flash later
	// does not invalidate the header.
	t.nodetype |= JFFS2_NODE_ACCURATE;
	u->hdr_crc = kcrc(&t, 8);
}

void JffsMedium::fix_node_crc(std::vector<uint8_t> &n)
{
	auto *u = (struct jffs2_unknown_node *)n.data();
	// Any other type is treated as a dirent, so a bare 12-byte header must not be passed in.
	if (u->nodetype == JFFS2_NODETYPE_INODE) {
		auto *ri = (struct jffs2_raw_inode *)n.data();
		// Stops short of the two CRC fields that end the header, so damage to the data leaves the
		// node CRC valid.
		ri->node_crc = kcrc(ri, 60);
	} else {
		auto *rd = (struct jffs2_raw_dirent *)n.data();
		rd->node_crc = kcrc(rd, 32);
	}
}

std::vector<uint8_t> JffsMedium::inode_node(uint32_t ino, uint32_t version, uint32_t mode, uint32_t offset,
					    const std::string &data, uint32_t isize, uint8_t compr,
					    uint32_t dsize_override)
{
	std::vector<uint8_t> n(sizeof(struct jffs2_raw_inode) + data.size());
	auto *ri = (struct jffs2_raw_inode *)n.data();
	ri->magic = JFFS2_MAGIC_BITMASK;
	ri->nodetype = JFFS2_NODETYPE_INODE;
	ri->totlen = n.size();
	ri->ino = ino;
	ri->version = version;
	ri->mode = mode;
	ri->isize = isize;
	ri->offset = offset;
	ri->csize = compr == JFFS2_COMPR_ZERO ? 0 : data.size();
	// Zero means no override. A 3000-byte hole is empty data with JFFS2_COMPR_ZERO and an override
	// of 3000: csize 0, dsize 3000.
	ri->dsize = dsize_override ? dsize_override : data.size();
	ri->compr = compr;
	memcpy(ri->data, data.data(), data.size());
	ri->data_crc = data.empty() ? 0 : kcrc(data.data(), data.size());
	// The header CRC lies within the bytes the node CRC covers, so it has to be set first.
	fix_hdr_crc(n);
	fix_node_crc(n);
	return n;
}

std::vector<uint8_t> JffsMedium::dirent_node(uint32_t pino, uint32_t version, uint32_t ino, uint8_t type,
					     const std::string &name)
{
	std::vector<uint8_t> n(sizeof(struct jffs2_raw_dirent) + name.size());
	auto *rd = (struct jffs2_raw_dirent *)n.data();
	rd->magic = JFFS2_MAGIC_BITMASK;
	rd->nodetype = JFFS2_NODETYPE_DIRENT;
	rd->totlen = n.size();
	rd->pino = pino;
	rd->version = version;
	rd->ino = ino;
	// Grows with the version, so a newer entry also has the later time: version 3 gives 1003.
	rd->mctime = 1000 + version;
	rd->nsize = name.size();
	rd->type = type;
	memcpy(rd->name, name.data(), name.size());
	rd->name_crc = kcrc(name.data(), name.size());
	fix_hdr_crc(n);
	fix_node_crc(n);
	return n;
}

std::vector<uint8_t> JffsMedium::cleanmarker(uint32_t totlen)
{
	return unknown_node(JFFS2_NODETYPE_CLEANMARKER, totlen);
}

std::vector<uint8_t> JffsMedium::unknown_node(uint16_t type, uint32_t totlen)
{
	// There is always room for the header, while the totlen field keeps the value asked for: 4
	// gives a 12-byte buffer that claims 4.
	std::vector<uint8_t> n(std::max<uint32_t>(totlen, 12), 0);
	auto *u = (struct jffs2_unknown_node *)n.data();
	u->magic = JFFS2_MAGIC_BITMASK;
	u->nodetype = type;
	u->totlen = totlen;
	fix_hdr_crc(n);
	return n;
}

struct jffs2_i *JffsMedium::new_jffs2_i()
{
	// Zeroed memory gives an inode with no fragments, metadata or entries.
	auto *f = (struct jffs2_i *)calloc(1, sizeof(struct jffs2_i));
	mutex_init(&f->sem, "jffs2_i.sem");
	// The fixture frees it. free_jffs2_i does not take f out of owned, so tests leave that to
	// remount or TearDown.
	owned.push_back(f);
	return f;
}

void JffsMedium::free_jffs2_i(struct jffs2_i *f)
{
	jffs2_clear_inode_state(&c, f);
	free(f);
}

int JffsMedium::read_inode(struct jffs2_i *f, uint32_t ino, struct jffs2_raw_inode *latest)
{
	mutex_lock(&f->sem);
	int ret = jffs2_do_read_inode(&c, f, ino, latest);
	mutex_unlock(&f->sem);
	return ret;
}

std::string JffsMedium::read_file(struct jffs2_i *f, uint32_t len)
{
	// The filler makes bytes the read did not reach stand out in a comparison.
	std::string s(len, '?');
	EXPECT_EQ(jffs2_read_range(&c, f, (u8 *)s.data(), 0, len), 0);
	return s;
}

std::vector<std::string> JffsMedium::names(struct jffs2_dir_entry *fd)
{
	std::vector<std::string> v;
	// Inode number 0 marks a deleted name, which is skipped.
	for (; fd; fd = fd->next)
		if (fd->ino)
			v.push_back(fd->name);
	// Sorted so that expected lists need not follow the order of the entry list.
	std::sort(v.begin(), v.end());
	return v;
}

unsigned JffsMedium::list_len(struct list_head *l)
{
	unsigned n = 0;
	// The list is circular, so an empty one points back at its head and counts 0. The head must
	// have been initialised.
	for (struct list_head *p = l->next; p != l; p = p->next)
		n++;
	return n;
}

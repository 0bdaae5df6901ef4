// The flash in memory, the mount state over it, and the stand-ins for the
// reference blocks, the accounting check, inode caches and the collector.
#include <gtest/gtest.h>
#include <orvane/crc32.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/slab.h>
#include "space_env.h"

// Builds a JFFS2 mount state over a byte array that acts as the flash, so tests can drive space
// reservation, erasing and writing and inspect the result. space_init picks the device, fills in
// the superblock state and puts every block on the free list; the other helpers need that done
// first. Reads, writes and erases then arrive through the mtd function pointers, which work on the
// array and consult the failure settings in fake_flash. The collector's result and call count are
// globals shared by the whole test program, so space_init resets them for each mount.
int gc_pass_ret = -EAGAIN;
int gc_pass_calls = 0;
std::function<int(struct jffs2_super_info *)> gc_pass_hook;

namespace {

// The cast works because mtd is the first member of fake_flash, so both share one address.
struct fake_flash *F(struct mtd_device *mtd) { return (struct fake_flash *)mtd; }

// Leaves *keep alone when the write does not cover the armed byte, so the caller presets it to
// len. With fail_write_at 0x240, a write of 0x100 bytes at 0x200 keeps 0x40 bytes if short_write
// is set and none otherwise.
bool write_fails(struct fake_flash *f, u64 to, size_t len, size_t *keep)
{
	if (f->fail_write_at < 0 || (u64)f->fail_write_at < to || (u64)f->fail_write_at >= to + len)
		return false;
	*keep = f->short_write ? (size_t)(f->fail_write_at - to) : 0;
	return true;
}

int flash_erase(struct mtd_device *mtd, struct mtd_erase_request *req)
{
	auto *f = F(mtd);
	f->erases.push_back((u32)req->addr);
	// An immediate refusal: the array is untouched, and the callback does not run.
	if (f->erase_ret) {
		req->fail_addr = req->addr;
		return f->erase_ret;
	}
	if (req->addr + req->len > f->data.size())
		return -EINVAL;
	// The erase is accepted but completes badly: the call still returns 0, and the failure shows
	// only in the state the callback sees.
	if (f->erase_state_failed) {
		req->state = ERASE_STATE_FAILED;
		req->fail_addr = req->addr;
	} else {
		memset(&f->data[req->addr], 0xFF, req->len);
		// Only NAND has this area. With 512-byte pages and 16 bytes each, erasing 0x4000 bytes at
		// 0x4000 resets 32 pages, bytes 512 to 1023 here.
		if (!f->oob.empty()) {
			u32 pages_per = (u32)(req->len / mtd->writesize);
			memset(&f->oob[req->addr / mtd->writesize * mtd->oobsize], 0xFF, (size_t)pages_per * mtd->oobsize);
		}
		// Must follow the fill with 0xFF, which would otherwise wipe out the stray word.
		if (f->stray_word_at >= (long)req->addr && f->stray_word_at < (long)(req->addr + req->len))
			memset(&f->data[f->stray_word_at], 0, 4);
		req->state = ERASE_STATE_DONE;
	}
	if (req->callback)
		req->callback(req);
	return 0;
}

int flash_read(struct mtd_device *mtd, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	auto *f = F(mtd);
	*retlen = 0;
	// Comparing from first keeps the subtraction from wrapping, and no sum is formed that could
	// overflow.
	if (from > f->data.size() || len > f->data.size() - from)
		return -EINVAL;
	memcpy(buf, &f->data[from], len);
	*retlen = len;
	return 0;
}

int flash_write(struct mtd_device *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	auto *f = F(mtd);
	*retlen = 0;
	if (to > f->data.size() || len > f->data.size() - to)
		return -EINVAL;
	// NAND takes whole pages only.
	if (mtd->type == MTD_NANDFLASH && (to % mtd->writesize || len % mtd->writesize))
		return -EINVAL;
	// Logged before the armed failure is applied, so failed writes appear in the list, while those
	// refused above do not.
	f->writes.push_back({(u32)to, len});
	size_t keep = len;
	bool fail = write_fails(f, to, len, &keep);
	for (size_t i = 0; i < keep; i++)
		f->data[to + i] &= buf[i];
	*retlen = keep;
	// A short write returns 0 and shows only in *retlen, so callers must compare it with the
	// length they asked for.
	if (fail && !f->short_write)
		return f->fail_write_ret;
	return 0;
}

// Free bytes first in each page's out-of-band area.
int flash_read_oob(struct mtd_device *mtd, u64 from, struct mtd_oob_request *ops)
{
	auto *f = F(mtd);
	u32 page = (u32)(from / mtd->writesize);
	ops->oobretlen = 0;
	for (size_t i = 0; i < ops->ooblen; i++) {
		// The request sees only the oobavail bytes of each page, joined across pages. With 8
		// available out of 16, byte 10 is byte 2 of the next page.
		u32 p = page + (u32)(i / mtd->oobavail), b = (u32)(i % mtd->oobavail);
		if ((size_t)(p + 1) * mtd->oobsize > f->oob.size())
			return -EINVAL;
		ops->oobbuf[i] = f->oob[(size_t)p * mtd->oobsize + b];
		ops->oobretlen++;
	}
	return 0;
}

int flash_write_oob(struct mtd_device *mtd, u64 to, struct mtd_oob_request *ops)
{
	auto *f = F(mtd);
	u32 page = (u32)(to / mtd->writesize);
	ops->oobretlen = 0;
	for (size_t i = 0; i < ops->ooblen; i++) {
		u32 p = page + (u32)(i / mtd->oobavail), b = (u32)(i % mtd->oobavail);
		// Programming can only clear bits here too, so a second write ANDs with the first.
		f->oob[(size_t)p * mtd->oobsize + b] &= ops->oobbuf[i];
		ops->oobretlen++;
	}
	return 0;
}

int flash_point(struct mtd_device *mtd, u64 from, size_t len, size_t *retlen, void **virt, resource_size_t *)
{
	auto *f = F(mtd);
	*retlen = 0;
	if (!f->pointable)
		return -EOPNOTSUPP;
	// The pointer goes straight into the array, so it holds only while data is not resized, and
	// unpoint has nothing to release.
	f->points++;
	*virt = &f->data[from];
	*retlen = len;
	return 0;
}

void flash_unpoint(struct mtd_device *, u64, size_t) {}

int flash_mark_bad(struct mtd_device *mtd, u64)
{
	F(mtd)->mark_bad_calls++;
	return 0;
}

// Any non-null pointer does for the layout's presence.
int layout_stand_in;
struct nand_ecclayout *const some_layout = (struct nand_ecclayout *)&layout_stand_in;

} // namespace

void flash_init(struct fake_flash *f, flash_kind kind, u32 nblocks, u32 sector, u32 page)
{
	// Clears the device record only; failures armed in fake_flash and the logs keep their values.
	memset(&f->mtd, 0, sizeof(f->mtd));
	f->data.assign((size_t)nblocks * sector, 0xFF);
	f->mtd.size = (u64)nblocks * sector;
	f->mtd.erasesize = sector;
	f->mtd.flags = MTD_FLAG_WRITEABLE;
	f->mtd.erase = flash_erase;
	f->mtd.read = flash_read;
	f->mtd.write = flash_write;
	f->mtd.point = flash_point;
	f->mtd.unpoint = flash_unpoint;
	f->mtd.name = "fake";
	switch (kind) {
	case FLASH_NOR_BITWISE:
		f->mtd.type = MTD_NORFLASH;
		f->mtd.flags |= MTD_FLAG_BIT_WRITEABLE;
		f->mtd.writesize = 1;
		break;
	case FLASH_NOR_PAGED:
		f->mtd.type = MTD_NORFLASH;
		f->mtd.writesize = page;
		break;
	case FLASH_NAND:
		f->mtd.type = MTD_NANDFLASH;
		f->mtd.writesize = page;
		f->mtd.oobsize = 16;
		f->mtd.oobavail = 8;
		f->mtd.ecclayout = some_layout;
		f->mtd.read_oob = flash_read_oob;
		f->mtd.write_oob = flash_write_oob;
		f->mtd.block_mark_bad = flash_mark_bad;
		f->oob.assign((size_t)nblocks * (sector / page) * 16, 0xFF);
		break;
	}
}

space_fs::~space_fs()
{
	// The order matters: the mount state still refers to the superblock, the block records and the
	// device, so these go after the cleanup calls. The blocks vector is destroyed only after this
	// body ends.
	jffs2_media_cleanup(&c);
	jffs2_free_all_refs(&c);
	jffs2_inocache_free_all(&c);
	delete sb;
	if (ram)
		ram_mtd_free(ram);
}

u8 *medium(struct space_fs *fs)
{
	return fs->ram ? fs->ram->data : fs->flash.data.data();
}

void space_init(struct space_fs *fs, flash_kind kind, u32 nblocks, u32 sector, u32 page)
{
	if (kind == FLASH_RAM_MTD) {
		fs->ram = ram_mtd_new("jffs2", (u64)nblocks * sector, sector);
		// The mount does not use this one-block flash; c->mtd and medium() pick the RAM device
		// whenever ram is set.
		flash_init(&fs->flash, FLASH_NOR_BITWISE, 1, sector, page);
	} else {
		flash_init(&fs->flash, kind, nblocks, sector, page);
	}
	struct jffs2_super_info *c = &fs->c;
	static bool caches;
	// The node caches are shared by the whole process, so only the first mount creates them.
	if (!caches)
		ASSERT_EQ(jffs2_node_caches_create(), 0);
	caches = true;
	c->mtd = fs->ram ? &fs->ram->mtd : &fs->flash.mtd;
	c->inocache_list = fs->table;
	mutex_init(&c->alloc_sem, "alloc_sem");
	mutex_init(&c->erase_free_sem, "erase_free_sem");
	spin_lock_init(&c->erase_completion_lock);
	spin_lock_init(&c->inocache_lock);
	init_waitqueue_head(&c->erase_wait);
	init_waitqueue_head(&c->inocache_wq);
	struct list_head *lists[] = {&c->clean_list, &c->very_dirty_list, &c->dirty_list, &c->erasable_list,
				     &c->erasable_pending_wbuf_list, &c->erasing_list, &c->erase_checking_list,
				     &c->erase_pending_list, &c->erase_complete_list, &c->free_list, &c->bad_list,
				     &c->bad_used_list};
	for (auto *l : lists)
		INIT_LIST_HEAD(l);
	c->sector_size = sector;
	c->flash_size = nblocks * sector;
	c->nr_blocks = nblocks;
	// Set ahead of jffs2_media_setup and tested again in the block loop, so flash for which the
	// setup clears it gets no markers.
	c->cleanmarker_size = 12;
	c->resv_blocks_write = 3;
	c->resv_blocks_deletion = 2;
	// One sector plus a hundredth of the flash: 16 blocks of 0x4000 give 16384 + 2621 = 19005.
	c->nospc_dirty_size = sector + c->flash_size / 100;
	fs->sb = new superblock{};
	c->os_priv = fs->sb;
	EXPECT_EQ(jffs2_media_setup(c), 0);

	// The list links live inside these records, so the vector must not be resized once blocks are
	// on lists.
	fs->blocks.assign(nblocks, jffs2_eraseblock{});
	c->blocks = fs->blocks.data();
	c->free_size = c->flash_size;
	for (u32 i = 0; i < nblocks; i++) {
		struct jffs2_eraseblock *jeb = &c->blocks[i];
		INIT_LIST_HEAD(&jeb->list);
		jeb->offset = i * sector;
		jeb->free_size = sector;
		if (c->cleanmarker_size) {
			struct jffs2_unknown_node m = {JFFS2_MAGIC_BITMASK, JFFS2_NODETYPE_CLEANMARKER,
						       c->cleanmarker_size, 0};
			m.hdr_crc = crc32_le(0, (const unsigned char *)&m, 8);
			// Copied directly into the medium, so the marker neither shows in the write log nor
			// trips an armed failure.
			memcpy(medium(fs) + jeb->offset, &m, sizeof(m));
			jffs2_reserve_node_refs(c, jeb, 1);
			jffs2_link_node_ref(c, jeb, jeb->offset | REF_NORMAL, c->cleanmarker_size, nullptr);
		}
		list_add_tail(&jeb->list, &c->free_list);
		c->nr_free_blocks++;
	}
	gc_pass_ret = -EAGAIN;
	gc_pass_calls = 0;
	gc_pass_hook = nullptr;
}

// Returns null whichever step fails. len must be at least the 12 bytes of the header, which is
// copied over the start of the node.
struct jffs2_node_ref *space_write_node(struct space_fs *fs, u32 len, struct jffs2_inode_cache *ic, u16 type,
					int prio)
{
	struct jffs2_super_info *c = &fs->c;
	u32 got;
	if (jffs2_reserve_space(c, len, &got, prio))
		return nullptr;
	std::vector<u8> node(len, 0x5A);
	struct jffs2_unknown_node h = {JFFS2_MAGIC_BITMASK, type, len, 0};
	h.hdr_crc = crc32_le(0, (const unsigned char *)&h, 8);
	memcpy(node.data(), &h, sizeof(h));
	// Read only after the reservation, which is what settles the block in nextblock.
	u32 ofs = jffs2_write_pos(c, c->nextblock);
	struct kvec vec = {node.data(), len};
	size_t retlen = 0;
	int ret = jffs2_flash_writev(c, &vec, 1, ofs, &retlen, ic ? ic->ino : 0);
	struct jffs2_node_ref *ref = nullptr;
	// The length is checked as well because a short write reports success. The reference covers
	// the padded size, so 70 bytes are recorded as 72.
	if (!ret && retlen == len)
		ref = jffs2_record_written_node(c, ofs | REF_NORMAL, PAD(len), ic);
	// Reached after failed writes too, since a successful reservation must be given back each
	// time.
	jffs2_release_reservation(c);
	return ref && !IS_ERR(ref) ? ref : nullptr;
}

struct jffs2_inode_cache *space_inode(struct space_fs *fs, u32 ino, u32 nlink)
{
	struct jffs2_inode_cache *ic = jffs2_alloc_inode_cache();
	memset(ic, 0, sizeof(*ic));
	ic->ino = ino;
	ic->pino_nlink = nlink;
	ic->state = INO_STATE_CHECKEDABSENT;
	// An empty chain ends in a value made from the cache itself, not in null.
	ic->nodes = ic_chain_end(ic);
	jffs2_inocache_add(&fs->c, ic);
	return ic;
}

int list_count(const struct list_head *head)
{
	int n = 0;
	for (const struct list_head *p = head->next; p != head; p = p->next)
		n++;
	return n;
}

bool on_list(const struct list_head *head, const struct jffs2_eraseblock *jeb)
{
	for (const struct list_head *p = head->next; p != head; p = p->next)
		if (p == &jeb->list)
			return true;
	return false;
}

// ---- Stand-ins for the collector and the VFS side ----

int jffs2_garbage_collect_pass(struct jffs2_super_info *c)
{
	gc_pass_calls++;
	// A hook replaces the fixed result entirely, though the call is still counted.
	return gc_pass_hook ? gc_pass_hook(c) : gc_pass_ret;
}

void jffs2_gc_kick(struct jffs2_super_info *) {}

struct jffs2_i *jffs2_gc_get_inode(struct jffs2_super_info *, u32, int)
{
	// An error pointer rather than null, so no inode is ever handed out and the put has nothing to
	// drop.
	return (struct jffs2_i *)ERR_PTR(-ENOENT);
}

void jffs2_gc_put_inode(struct jffs2_super_info *, struct jffs2_i *) {}

// Block i must still be on the free list, and dirt must not exceed its free space or the
// subtraction wraps. Only references are made; the medium is not written. With 16372 bytes free
// and dirt 372, the valid node takes 16000 bytes and the obsolete one follows it.
void fill_block(struct space_fs *fs, u32 i, u32 dirt)
{
	struct jffs2_super_info *c = &fs->c;
	struct jffs2_eraseblock *jeb = &c->blocks[i];
	list_del_init(&jeb->list);
	c->nr_free_blocks--;
	u32 pos = jffs2_write_pos(c, jeb);
	u32 used = jeb->free_size - dirt;
	jffs2_reserve_node_refs(c, jeb, 2);
	jffs2_link_node_ref(c, jeb, pos | REF_NORMAL, used, nullptr);
	if (dirt)
		jffs2_link_node_ref(c, jeb, (pos + used) | REF_OBSOLETE, dirt, nullptr);
	// Tested after linking, which updates dirty_size; dirt too small to pass ISDIRTY leaves the
	// block on the clean list.
	if (ISDIRTY(jeb->dirty_size))
		list_add_tail(&jeb->list, VERYDIRTY(c->sector_size, jeb->dirty_size) ? &c->very_dirty_list : &c->dirty_list);
	else
		list_add_tail(&jeb->list, &c->clean_list);
}

// fs/jffs2/write.cpp: the node writers (inode nodes and directory entries,
// each retried once in fresh space after a failed write), file data as
// page-bounded and possibly compressed nodes, and the composite changes
// that create a file, add a link and remove one.
#include "nodelist.h"
#include <orvane/crc32.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/socket.h>
#include <orvane/string.h>
#include <orvane/abi/stat.h>
#include <orvane/abi/dirent.h>

extern "C" {

#define JFFS2_PAGE_SIZE 4096u
#define JFFS2_MIN_DATA_LEN 128u

static u32 node_hdr_crc(const void *node) { return crc32_le(0, (const unsigned char *)node, 8); }

// The failed bytes at ofs, if any reached the flash, are counted as dirty.
static void account_failed_write(struct jffs2_super_info *c, u32 flash_ofs, u32 len, size_t retlen)
{
	if (retlen) {
		struct jffs2_node_ref *ref = jffs2_record_written_node(c, flash_ofs | REF_OBSOLETE, PAD(len), nullptr);
		if (IS_ERR(ref))
			printk(KERN_WARNING "jffs2: failed write at 0x%08x could not be accounted\n", flash_ofs);
	} else {
		printk(KERN_NOTICE "Not marking the space at 0x%08x as dirty because the flash driver returned retlen zero\n",
		       flash_ofs);
	}
}

// Gets new space for a retry. The caller's reservation and f->sem are
// dropped around jffs2_reserve_space so other writers can run meanwhile.
// Releases and retakes locks its caller holds; a failed reservation has let
// go of alloc_sem, which is taken back for the caller's release.
static int reserve_for_retry(struct jffs2_super_info *c, struct jffs2_i *f, u32 flash_ofs, u32 len, int alloc_mode)
	NO_THREAD_SAFETY_ANALYSIS // drops and retakes the caller's f->sem and reservation
{
	u32 dummy;
	int ret;

	jffs2_dbg_acct_check(c, jffs2_block_of(c, flash_ofs));
	if (alloc_mode == ALLOC_GC) {
		ret = jffs2_reserve_space_gc(c, len, &dummy);
	} else {
		mutex_unlock(&f->sem);
		jffs2_release_reservation(c);
		ret = jffs2_reserve_space(c, len, &dummy, alloc_mode);
		if (ret)
			mutex_lock(&c->alloc_sem);
		mutex_lock(&f->sem);
	}
	if (!ret && c->nextblock)
		jffs2_dbg_acct_check(c, c->nextblock);
	return ret;
}

// Writes the node in vecs at the write position of the current block and
// returns its offset in *flash_ofs. The node stays newer than every other
// node of f (version and node CRC refreshed) and a failed write is tried
// once more in fresh space when retry allows.
static int write_node(struct jffs2_super_info *c, struct jffs2_i *f, struct kvec *vecs, unsigned long count,
		      u32 *version, u32 *node_crc, u32 writer_ino, int alloc_mode, bool retry, u32 *flash_ofs)
{
	u32 len = 0;
	size_t retlen;
	int ret;

	for (unsigned long i = 0; i < count; i++)
		len += vecs[i].iov_len;
	for (;;) {
		if (!c->nextblock)
			return -ENOSPC;
		*flash_ofs = jffs2_write_pos(c, c->nextblock);

		// Another writer of this inode may have run while a retry waited
		// for space: the node must stay the newest.
		if (alloc_mode != ALLOC_GC && *version < f->highest_version) {
			*version = ++f->highest_version;
			*node_crc = crc32_le(0, (const unsigned char *)vecs[0].iov_base, vecs[0].iov_len - 8);
		}

		retlen = 0;
		ret = jffs2_flash_writev(c, vecs, count, *flash_ofs, &retlen, alloc_mode == ALLOC_GC ? 0 : writer_ino);
		if (!ret && retlen == len)
			return 0;
		printk(KERN_NOTICE "Write of %zd bytes at 0x%08x failed. returned %d, retlen %zd\n", (size_t)len,
		       *flash_ofs, ret, retlen);
		account_failed_write(c, *flash_ofs, len, retlen);
		if (!ret)
			ret = -EIO;
		if (!retry)
			return ret;
		retry = false;
		int err = reserve_for_retry(c, f, *flash_ofs, len, alloc_mode);
		if (err)
			return err;
	}
}

struct jffs2_full_dnode *jffs2_write_dnode(struct jffs2_super_info *c, struct jffs2_i *f,
					   struct jffs2_raw_inode *ri, const u8 *data, u32 datalen,
					   int alloc_mode)
{
	struct jffs2_full_dnode *fn;
	struct jffs2_node_ref *ref;
	struct kvec vecs[2];
	u32 flash_ofs;
	int ret;

	if (ri->totlen != sizeof(*ri) + datalen)
		printk(KERN_WARNING "jffs2_write_dnode: ri->totlen (0x%08x) != sizeof(*ri) (0x%08zx) + datalen (0x%08x)\n",
		       ri->totlen, sizeof(*ri), datalen);

	fn = jffs2_alloc_full_dnode();
	if (!fn)
		return (struct jffs2_full_dnode *)ERR_PTR(-ENOMEM);

	vecs[0].iov_base = ri;
	vecs[0].iov_len = sizeof(*ri);
	vecs[1].iov_base = (void *)data;
	vecs[1].iov_len = datalen;

	ret = write_node(c, f, vecs, datalen ? 2 : 1, &ri->version, &ri->node_crc, ri->ino, alloc_mode,
			 alloc_mode != ALLOC_NORETRY, &flash_ofs);
	if (ret) {
		jffs2_free_full_dnode(fn);
		return (struct jffs2_full_dnode *)ERR_PTR(ret);
	}

	// A node that stands for a whole page (or the whole tail of the file
	// from a page start) may be copied as it is by the collector.
	u32 flags = REF_NORMAL;
	if (ri->dsize >= JFFS2_PAGE_SIZE ||
	    ((ri->offset & (JFFS2_PAGE_SIZE - 1)) == 0 && ri->dsize + ri->offset == ri->isize))
		flags = REF_PRISTINE;

	ref = jffs2_record_written_node(c, flash_ofs | flags, PAD(sizeof(*ri) + datalen), f->inocache);
	if (IS_ERR(ref)) {
		jffs2_free_full_dnode(fn);
		return (struct jffs2_full_dnode *)ref;
	}
	fn->raw = ref;
	fn->ofs = ri->offset;
	fn->size = ri->dsize;
	fn->frags = 0;
	return fn;
}

struct jffs2_dir_entry *jffs2_write_dirent(struct jffs2_super_info *c, struct jffs2_i *f,
					   struct jffs2_raw_dirent *rd, const u8 *name, u32 namelen,
					   int alloc_mode)
{
	struct jffs2_dir_entry *fd;
	struct jffs2_node_ref *ref;
	struct kvec vecs[2];
	u32 flash_ofs;
	int ret;

	if (memchr(name, 0, namelen)) {
		printk(KERN_CRIT "Error in jffs2_write_dirent() -- name contains zero bytes!\n");
		printk(KERN_CRIT "Directory inode #%u, name at *0x%p \"%s\"->ino #%u, name_crc 0x%08x\n", rd->pino,
		       name, (const char *)name, rd->ino, rd->name_crc);
		WARN_ON(1);
		return (struct jffs2_dir_entry *)ERR_PTR(-EIO);
	}

	fd = jffs2_alloc_dir_entry(namelen + 1);
	if (!fd)
		return (struct jffs2_dir_entry *)ERR_PTR(-ENOMEM);
	fd->version = rd->version;
	fd->ino = rd->ino;
	fd->type = rd->type;
	memcpy(fd->name, name, namelen);
	fd->name[namelen] = 0;
	fd->nhash = jffs2_name_hash(name, namelen);
	fd->next = nullptr;
	fd->raw = nullptr;

	vecs[0].iov_base = rd;
	vecs[0].iov_len = sizeof(*rd);
	vecs[1].iov_base = (void *)name;
	vecs[1].iov_len = namelen;

	ret = write_node(c, f, vecs, 2, &rd->version, &rd->node_crc, rd->pino, alloc_mode, true, &flash_ofs);
	if (ret) {
		jffs2_free_dir_entry(fd);
		return (struct jffs2_dir_entry *)ERR_PTR(ret);
	}
	fd->version = rd->version;

	ref = jffs2_record_written_node(c, flash_ofs | (rd->ino ? REF_PRISTINE : REF_NORMAL),
					PAD(sizeof(*rd) + namelen), f->inocache);
	if (IS_ERR(ref)) {
		jffs2_free_dir_entry(fd);
		return (struct jffs2_dir_entry *)ref;
	}
	fd->raw = ref;
	return fd;
}

// Takes and releases the reservation and f->sem once per chunk.
int jffs2_write_inode_range(struct jffs2_super_info *c, struct jffs2_i *f, struct jffs2_raw_inode *ri,
			    u8 *buf, u32 offset, u32 writelen, u32 *retlen)
	NO_THREAD_SAFETY_ANALYSIS // the reservation's alloc_sem is taken and released by calls
{
	u32 written = 0;
	int retried = 0;
	int ret = 0;

	while (writelen) {
		struct jffs2_full_dnode *fn;
		u8 *comprbuf = nullptr;
		u32 alloclen, datalen, cdatalen;
		u16 comprtype;

		ret = jffs2_reserve_space(c, sizeof(*ri) + JFFS2_MIN_DATA_LEN, &alloclen, ALLOC_NORMAL);
		if (ret)
			break;
		mutex_lock(&f->sem);
		datalen = JFFS2_PAGE_SIZE - (offset & (JFFS2_PAGE_SIZE - 1));
		if (datalen > writelen)
			datalen = writelen;
		cdatalen = alloclen - sizeof(*ri);
		if (cdatalen > datalen)
			cdatalen = datalen;

		comprtype = jffs2_compress_data(c, f, buf, &comprbuf, &datalen, &cdatalen);

		ri->magic = JFFS2_MAGIC_BITMASK;
		ri->nodetype = JFFS2_NODETYPE_INODE;
		ri->totlen = sizeof(*ri) + cdatalen;
		ri->hdr_crc = node_hdr_crc(ri);
		ri->ino = f->inocache->ino;
		ri->version = ++f->highest_version;
		if (ri->isize < offset + datalen)
			ri->isize = offset + datalen;
		ri->offset = offset;
		ri->csize = cdatalen;
		ri->dsize = datalen;
		ri->compr = comprtype & 0xff;
		ri->usercompr = (comprtype >> 8) & 0xff;
		ri->data_crc = crc32_le(0, comprbuf, cdatalen);
		ri->node_crc = crc32_le(0, (const unsigned char *)ri, sizeof(*ri) - 8);

		fn = jffs2_write_dnode(c, f, ri, comprbuf, cdatalen, ALLOC_NORETRY);
		jffs2_free_comprbuf(comprbuf, buf);

		if (IS_ERR(fn)) {
			ret = (int)PTR_ERR(fn);
			mutex_unlock(&f->sem);
			jffs2_release_reservation(c);
			if (!retried) {
				retried = 1;
				continue;
			}
			break;
		}
		ret = jffs2_fragtree_add_dnode(c, f, fn);
		if (f->metadata) {
			jffs2_mark_node_obsolete(c, f->metadata->raw);
			jffs2_free_full_dnode(f->metadata);
			f->metadata = nullptr;
		}
		if (ret) {
			jffs2_mark_node_obsolete(c, fn->raw);
			jffs2_free_full_dnode(fn);
			mutex_unlock(&f->sem);
			jffs2_release_reservation(c);
			break;
		}
		mutex_unlock(&f->sem);
		jffs2_release_reservation(c);
		if (!datalen) {
			printk(KERN_WARNING "Eep. We didn't actually write any data in jffs2_write_inode_range()\n");
			ret = -EIO;
			break;
		}
		retried = 0;
		written += datalen;
		offset += datalen;
		writelen -= datalen;
		buf += datalen;
	}
	*retlen = written;
	return ret;
}

// Fills a directory entry header for name in dir_f, taking the next version.
static void fill_dirent(struct jffs2_raw_dirent *rd, struct jffs2_i *dir_f, u32 ino, u8 type, u32 mctime,
			const char *name, int namelen)
{
	rd->magic = JFFS2_MAGIC_BITMASK;
	rd->nodetype = JFFS2_NODETYPE_DIRENT;
	rd->totlen = sizeof(*rd) + namelen;
	rd->hdr_crc = node_hdr_crc(rd);
	rd->pino = dir_f->inocache->ino;
	rd->version = ++dir_f->highest_version;
	rd->ino = ino;
	rd->mctime = mctime;
	rd->nsize = namelen;
	rd->type = type;
	rd->unused[0] = rd->unused[1] = 0;
	rd->node_crc = crc32_le(0, (const unsigned char *)rd, sizeof(*rd) - 8);
	rd->name_crc = crc32_le(0, (const unsigned char *)name, namelen);
}

int jffs2_create_file_nodes(struct jffs2_super_info *c, struct jffs2_i *dir_f, struct jffs2_i *f,
			    struct jffs2_raw_inode *ri, const char *name, int namelen)
{
	struct jffs2_raw_dirent *rd;
	struct jffs2_full_dnode *fn;
	struct jffs2_dir_entry *fd;
	u32 alloclen;
	int ret;

	ret = jffs2_reserve_space(c, sizeof(*ri), &alloclen, ALLOC_NORMAL);
	if (ret)
		return ret;
	mutex_lock(&f->sem);
	ri->data_crc = 0;
	ri->node_crc = crc32_le(0, (const unsigned char *)ri, sizeof(*ri) - 8);
	fn = jffs2_write_dnode(c, f, ri, nullptr, 0, ALLOC_NORMAL);
	if (IS_ERR(fn)) {
		mutex_unlock(&f->sem);
		jffs2_release_reservation(c);
		return (int)PTR_ERR(fn);
	}
	f->metadata = fn;
	mutex_unlock(&f->sem);
	jffs2_release_reservation(c);

	ret = jffs2_reserve_space(c, sizeof(*rd) + namelen, &alloclen, ALLOC_NORMAL);
	if (ret)
		return ret;
	rd = jffs2_alloc_raw_dirent();
	if (!rd) {
		jffs2_release_reservation(c);
		return -ENOMEM;
	}
	mutex_lock(&dir_f->sem);
	fill_dirent(rd, dir_f, ri->ino, DT_REG, ri->ctime, name, namelen);
	fd = jffs2_write_dirent(c, dir_f, rd, (const u8 *)name, namelen, ALLOC_NORMAL);
	jffs2_free_raw_dirent(rd);
	if (IS_ERR(fd)) {
		mutex_unlock(&dir_f->sem);
		jffs2_release_reservation(c);
		return (int)PTR_ERR(fd);
	}
	jffs2_dirent_list_add(c, fd, &dir_f->dents);
	mutex_unlock(&dir_f->sem);
	jffs2_release_reservation(c);
	return 0;
}

int jffs2_add_link(struct jffs2_super_info *c, struct jffs2_i *dir_f, u32 ino, u8 type, const char *name,
		   int namelen, u32 time)
{
	struct jffs2_raw_dirent *rd;
	struct jffs2_dir_entry *fd;
	u32 alloclen;
	int ret;

	rd = jffs2_alloc_raw_dirent();
	if (!rd)
		return -ENOMEM;
	ret = jffs2_reserve_space(c, sizeof(*rd) + namelen, &alloclen, ALLOC_NORMAL);
	if (ret) {
		jffs2_free_raw_dirent(rd);
		return ret;
	}
	mutex_lock(&dir_f->sem);
	fill_dirent(rd, dir_f, ino, type, time, name, namelen);
	fd = jffs2_write_dirent(c, dir_f, rd, (const u8 *)name, namelen, ALLOC_NORMAL);
	jffs2_free_raw_dirent(rd);
	if (IS_ERR(fd)) {
		mutex_unlock(&dir_f->sem);
		jffs2_release_reservation(c);
		return (int)PTR_ERR(fd);
	}
	jffs2_dirent_list_add(c, fd, &dir_f->dents);
	mutex_unlock(&dir_f->sem);
	jffs2_release_reservation(c);
	return 0;
}

// On bit-writeable NOR the old entry is obliterated in place; elsewhere a
// deletion entry must supersede it.
int jffs2_remove_link(struct jffs2_super_info *c, struct jffs2_i *dir_f, const char *name, int namelen,
		      struct jffs2_i *dead_f, u32 time)
	NO_THREAD_SAFETY_ANALYSIS // alloc_sem is held by the reservation in one branch
{
	bool in_place = jffs2_can_mark_obsolete(c);
	int ret;

	if (!in_place) {
		struct jffs2_raw_dirent *rd;
		struct jffs2_dir_entry *fd;
		u32 alloclen;

		rd = jffs2_alloc_raw_dirent();
		if (!rd)
			return -ENOMEM;
		ret = jffs2_reserve_space(c, sizeof(*rd) + namelen, &alloclen, ALLOC_DELETION);
		if (ret) {
			jffs2_free_raw_dirent(rd);
			return ret;
		}
		mutex_lock(&dir_f->sem);
		fill_dirent(rd, dir_f, 0, 0, time, name, namelen);
		fd = jffs2_write_dirent(c, dir_f, rd, (const u8 *)name, namelen, ALLOC_DELETION);
		jffs2_free_raw_dirent(rd);
		if (IS_ERR(fd)) {
			mutex_unlock(&dir_f->sem);
			jffs2_release_reservation(c);
			return (int)PTR_ERR(fd);
		}
		jffs2_dirent_list_add(c, fd, &dir_f->dents);
		mutex_unlock(&dir_f->sem);
	} else {
		unsigned int nhash = jffs2_name_hash((const u8 *)name, namelen);

		mutex_lock(&c->alloc_sem);
		mutex_lock(&dir_f->sem);
		for (struct jffs2_dir_entry *fd = dir_f->dents; fd; fd = fd->next) {
			if (fd->nhash == nhash && !memcmp(fd->name, name, namelen) && !fd->name[namelen]) {
				if (fd->raw)
					jffs2_mark_node_obsolete(c, fd->raw);
				// Kept as a placeholder so readdir positions stay put.
				fd->raw = nullptr;
				fd->ino = 0;
				break;
			}
		}
		mutex_unlock(&dir_f->sem);
	}

	if (dead_f && dead_f->inocache) {
		mutex_lock(&dead_f->sem);
		if (S_ISDIR(OFNI_EDONI_2SFFJ(dead_f)->i_mode)) {
			while (dead_f->dents) {
				struct jffs2_dir_entry *fd = dead_f->dents;

				dead_f->dents = fd->next;
				if (fd->ino)
					printk(KERN_WARNING "Deleting inode #%u with active dentry \"%s\"->ino #%u\n",
					       dead_f->inocache->ino, fd->name, fd->ino);
				if (fd->raw)
					jffs2_mark_node_obsolete(c, fd->raw);
				jffs2_free_dir_entry(fd);
			}
			dead_f->inocache->pino_nlink = 0;
		} else if (dead_f->inocache->pino_nlink) {
			dead_f->inocache->pino_nlink--;
		}
		mutex_unlock(&dead_f->sem);
	}

	if (in_place)
		mutex_unlock(&c->alloc_sem);
	else
		jffs2_release_reservation(c);
	return 0;
}

}

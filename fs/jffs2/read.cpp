// fs/jffs2/read.cpp: reading file data from the data nodes a fragment
// tree points at, decompressing and checking every CRC on the way.
#include "nodelist.h"
#include <orvane/crc32.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/string.h>

extern "C" {

// Copies len bytes from position ofs of one node's uncompressed data into buf. The whole stored
// payload is read even for a small slice, because data_crc covers all of it. Returns 0 or a
// negative error; the labels at the end unwind in the reverse order of the allocations.
int jffs2_read_data_node(struct jffs2_super_info *c, struct jffs2_i *f, struct jffs2_full_dnode *fd,
			 u8 *buf, int ofs, int len)
{
	struct jffs2_raw_inode *ri;
	u8 *readbuf = nullptr, *decomprbuf = nullptr;
	u32 node_ofs = ref_offset(fd->raw);
	size_t readlen;
	u32 crc;
	int ret;

	ri = jffs2_alloc_raw_inode();
	if (!ri)
		return -ENOMEM;

	ret = jffs2_read_flash(c, node_ofs, sizeof(*ri), &readlen, (u8 *)ri);
	if (ret) {
		jffs2_free_raw_inode(ri);
		printk(KERN_WARNING "Error reading node from 0x%08x: %d\n", node_ofs, ret);
		return ret;
	}
	if (readlen != sizeof(*ri)) {
		jffs2_free_raw_inode(ri);
		printk(KERN_WARNING "Short read from 0x%08x: wanted 0x%zx bytes, got 0x%zx\n", node_ofs, sizeof(*ri),
		       readlen);
		return -EIO;
	}
	crc = crc32_le(0, (const unsigned char *)ri, sizeof(*ri) - 8);
	if (crc != ri->node_crc) {
		printk(KERN_WARNING "Node CRC %08x != calculated CRC %08x for node at %08x\n", ri->node_crc, crc, node_ofs);
		ret = -EIO;
		goto out_ri;
	}
	// Older writers swapped the two sizes of a hole.
	if (ri->compr == JFFS2_COMPR_ZERO && !ri->dsize && ri->csize) {
		ri->dsize = ri->csize;
		ri->csize = 0;
	}
	// The flash is not trusted: never let a node's sizes take the copy
	// past what the caller asked for.
	if (ofs < 0 || len < 0 || (u32)ofs + (u32)len > ri->dsize || ri->csize > c->sector_size ||
	    (ri->compr == JFFS2_COMPR_NONE && ri->csize != ri->dsize)) {
		printk(KERN_WARNING "jffs2: data node at 0x%08x has sizes 0x%x/0x%x, read of 0x%x at 0x%x refused\n",
		       node_ofs, ri->csize, ri->dsize, len, ofs);
		ret = -EIO;
		goto out_ri;
	}
	if (ri->compr == JFFS2_COMPR_ZERO) {
		memset(buf, 0, len);
		goto out_ri;
	}

	// A whole uncompressed node lands straight in buf. The size check above forces ofs to 0 here,
	// since ofs + len may not exceed dsize and len equals it.
	if (ri->compr == JFFS2_COMPR_NONE && (u32)len == ri->dsize) {
		readbuf = buf;
	} else {
		readbuf = (u8 *)kmalloc(ri->csize ? ri->csize : 1, GFP_KERNEL);
		if (!readbuf) {
			ret = -ENOMEM;
			goto out_ri;
		}
	}
	if (ri->compr != JFFS2_COMPR_NONE) {
		if ((u32)len < ri->dsize) {
			// A slice needs scratch space for the full output: for 100 bytes at ofs 50 of a
			// 4096-byte node, 4096 bytes are unpacked and 100 copied. A read of the full node
			// unpacks directly into buf.
			decomprbuf = (u8 *)kmalloc(ri->dsize, GFP_KERNEL);
			if (!decomprbuf) {
				ret = -ENOMEM;
				goto out_readbuf;
			}
		} else {
			decomprbuf = buf;
		}
	} else {
		decomprbuf = readbuf;
	}

	ret = jffs2_read_flash(c, node_ofs + sizeof(*ri), ri->csize, &readlen, readbuf);
	if (!ret && readlen != ri->csize)
		ret = -EIO;
	if (ret)
		goto out_decomprbuf;

	crc = crc32_le(0, readbuf, ri->csize);
	if (crc != ri->data_crc) {
		printk(KERN_WARNING "Data CRC %08x != calculated CRC %08x for node at %08x\n", ri->data_crc, crc, node_ofs);
		ret = -EIO;
		goto out_decomprbuf;
	}
	if (ri->compr != JFFS2_COMPR_NONE) {
		ret = jffs2_decompress(c, f, ri->compr | (ri->usercompr << 8), readbuf, decomprbuf, ri->csize, ri->dsize);
		if (ret) {
			printk(KERN_WARNING "Error: jffs2_decompress returned %d\n", ret);
			goto out_decomprbuf;
		}
	}
	if ((u32)len < ri->dsize)
		memcpy(buf, decomprbuf + ofs, len);

out_decomprbuf:
	// decomprbuf can be the same pointer as buf or readbuf. These tests keep the caller's buffer
	// from being freed and readbuf from being freed twice.
	if (decomprbuf != buf && decomprbuf != readbuf)
		kfree(decomprbuf);
out_readbuf:
	if (readbuf != buf)
		kfree(readbuf);
out_ri:
	jffs2_free_raw_inode(ri);
	return ret;
}

int jffs2_read_range(struct jffs2_super_info *c, struct jffs2_i *f, u8 *buf, u32 offset, u32 len)
{
	u32 end = offset + len;
	struct jffs2_node_frag *frag = jffs2_fragtree_lookup(&f->fragtree, offset);
	int ret;

	while (offset < end) {
		// The lookup may yield a fragment that does not contain offset, so its range is tested
		// before use.
		if (!frag || frag->ofs > offset || frag->ofs + frag->size <= offset) {
			// No fragment here: zeros up to the next one, if any.
			struct jffs2_node_frag *next = frag;
			if (frag && frag->ofs + frag->size <= offset)
				next = frag_next(frag);
			u32 holesize = end - offset;
			if (next && next->ofs > offset && next->ofs - offset < holesize)
				holesize = next->ofs - offset;
			else if (next && next->ofs <= offset)
				next = nullptr;
			memset(buf, 0, holesize);
			buf += holesize;
			offset += holesize;
			frag = next;
			continue;
		}
		u32 piece = frag->ofs + frag->size - offset;
		if (piece > end - offset)
			piece = end - offset;
		if (!frag->node) {
			memset(buf, 0, piece);
		} else {
			u32 fragofs = offset - frag->ofs;
			// The sum turns a file offset into one within the node: reading at 6200 from a
			// fragment at 6144 whose node starts at 4096 gives 56 + 6144 - 4096 = 2104.
			ret = jffs2_read_data_node(c, f, frag->node, buf, fragofs + frag->ofs - frag->node->ofs, piece);
			if (ret) {
				// The failed piece is zeroed. Pieces before it keep their data, and buf beyond it
				// is left untouched.
				memset(buf, 0, piece);
				return ret;
			}
		}
		buf += piece;
		offset += piece;
		frag = frag_next(frag);
	}
	return 0;
}

}

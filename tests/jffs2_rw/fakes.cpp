// Stand-ins for what the writers, scan and rebuild call in the space,
// flash-access and compression files: space taken from the free list,
// flash access over jrw_cur with injected failures, and zlib through the
// host's library. References, accounting, inode caches, directory lists
// and the fragment tree are the real ones.
#include "jrw_fixture.h"
#include <zlib.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/socket.h>
#include <orvane/crc32.h>

// Carries a node write through one current block, c->nextblock. A reservation takes alloc_sem and
// keeps or picks that block, the flash write programs the bytes of jrw_cur, and recording the node
// links a reference at the block's write position. Releasing the reservation drops the mutex
// again. The flash and compression calls use jrw_cur without a null check, so a medium has to be
// set before they run.
jrw_flash *jrw_cur;

std::vector<struct jffs2_node_ref *> block_refs(struct jffs2_eraseblock *jeb)
{
	std::vector<struct jffs2_node_ref *> v;
	for (struct jffs2_node_ref *r = jeb->first_node; r; r = ref_next(r))
		v.push_back(r);
	return v;
}

extern "C" {

// ---- space and obsoleting ----

int jffs2_reserve_space(struct jffs2_super_info *c, u32 minsize, u32 *len, int prio)
{
	// Stays locked on success until jffs2_release_reservation. The -ENOSPC path unlocks here, so a
	// failed reservation must not be released.
	mutex_lock(&c->alloc_sem);
	minsize = PAD(minsize);
	// A request of 69 bytes is padded to 72, so a block with 68 bytes free is closed: the 68
	// become dirty and the block moves to dirty_list.
	if (c->nextblock && c->nextblock->free_size < minsize) {
		// Full: what is left is wasted, as the real allocator does.
		struct jffs2_eraseblock *jeb = c->nextblock;
		if (jeb->free_size)
			jffs2_account_dirty(c, jeb, jeb->free_size);
		list_add_tail(&jeb->list, &c->dirty_list);
		c->nextblock = nullptr;
	}
	if (!c->nextblock) {
		if (list_empty(&c->free_list)) {
			mutex_unlock(&c->alloc_sem);
			return -ENOSPC;
		}
		c->nextblock = list_entry(c->free_list.next, struct jffs2_eraseblock, list);
		// The block being written is on no list until it fills up, so dirty_list can take its list
		// entry later.
		list_del_init(&c->nextblock->list);
		c->nr_free_blocks--;
	}
	*len = c->nextblock->free_size;
	jffs2_reserve_node_refs(c, c->nextblock, 1);
	return 0;
}

int jffs2_reserve_space_gc(struct jffs2_super_info *c, u32 minsize, u32 *len)
{
	// Fails the test but lets it run on. alloc_sem is not taken here.
	ADD_FAILURE() << "collector reservation not expected";
	return -ENOSPC;
}

void jffs2_release_reservation(struct jffs2_super_info *c) { mutex_unlock(&c->alloc_sem); }

struct jffs2_node_ref *jffs2_record_written_node(struct jffs2_super_info *c, u32 ofs, u32 len,
						 struct jffs2_inode_cache *ic)
{
	struct jffs2_eraseblock *jeb = c->nextblock;
	// The low two bits of ofs carry the reference state, so 0x1002 matches write position 0x1000.
	// Linking anywhere else is fatal, and this check turns that into an ERR_PTR, which callers
	// must test for instead of null.
	if (!jeb || (ofs & ~3u) != jffs2_write_pos(c, jeb))
		return (struct jffs2_node_ref *)ERR_PTR(-EINVAL);
	// A reservation sets aside one slot, so a second node written under it gets its slot here.
	if (!jeb->allocated_refs)
		jffs2_reserve_node_refs(c, jeb, 1);
	return jffs2_link_node_ref(c, jeb, ofs, len, ic);
}

void jffs2_mark_node_obsolete(struct jffs2_super_info *c, struct jffs2_node_ref *raw)
{
	// A second call for the same node would otherwise move its length to dirty twice.
	if (!raw || ref_obsolete(raw))
		return;
	struct jffs2_eraseblock *jeb = jffs2_block_of(c, ref_offset(raw));
	u32 len = jffs2_ref_length(c, jeb, raw);
	// The old state picks the counter to reduce, so it is read before flash_offset changes.
	// Pristine and normal nodes both count as used: a 68-byte one takes 68 from used and adds 68
	// to dirty, which keeps the block's sum unchanged.
	if (ref_flags(raw) == REF_UNCHECKED) {
		jeb->unchecked_size -= len;
		c->unchecked_size -= len;
	} else {
		jeb->used_size -= len;
		c->used_size -= len;
	}
	jeb->dirty_size += len;
	c->dirty_size += len;
	// The reference stays in its block at the same offset, so walking the block still covers every
	// byte. The flash contents are not touched.
	raw->flash_offset = ref_offset(raw) | REF_OBSOLETE;
}

// ---- flash access ----

int jffs2_read_flash(struct jffs2_super_info *c, u32 ofs, size_t len, size_t *retlen, u8 *buf)
{
	jrw_cur->reads++;
	*retlen = 0;
	// Comparing len with the room left avoids a sum that could wrap. On a medium of 0x40000 bytes,
	// ofs 0x3fff0 leaves 0x10, so len 0x20 is refused.
	if (ofs > jrw_cur->bytes.size() || len > jrw_cur->bytes.size() - ofs)
		return -EINVAL;
	if (jrw_cur->fail_read_at >= ofs && jrw_cur->fail_read_at - ofs < len)
		return -EIO;
	memcpy(buf, jrw_cur->bytes.data() + ofs, len);
	*retlen = len;
	return 0;
}

int jffs2_flash_writev(struct jffs2_super_info *c, const struct kvec *vecs, unsigned long count, u32 to,
		       size_t *retlen, u32 ino)
{
	std::vector<uint8_t> data;
	for (unsigned long i = 0; i < count; i++)
		data.insert(data.end(), (const uint8_t *)vecs[i].iov_base,
			    (const uint8_t *)vecs[i].iov_base + vecs[i].iov_len);
	size_t n = data.size();
	int ret = 0;
	jrw_cur->writes++;
	// With writes_before_failure 2 and fail_count 2, writes one and two succeed, three and four
	// fail, and the fourth sets -1 so that the fifth succeeds.
	if (jrw_cur->writes_before_failure == 0) {
		if (jrw_cur->fail_count <= 1)
			jrw_cur->writes_before_failure = -1;
		else
			jrw_cur->fail_count--;
		jrw_cur->failed_at.push_back(to);
		// A failing write may still program a prefix, and retlen reports that many bytes along
		// with the error.
		n = std::min(n, jrw_cur->failing_write_programs);
		ret = jrw_cur->failing_write_error;
	} else if (jrw_cur->writes_before_failure > 0) {
		jrw_cur->writes_before_failure--;
	}
	EXPECT_LE(to + n, jrw_cur->bytes.size());
	// Programming 0xf0 over 0x3c leaves 0x30, so writing to a place that was not erased shows up
	// as damaged data.
	for (size_t i = 0; i < n; i++)
		jrw_cur->bytes[to + i] &= data[i];
	*retlen = n;
	return ret;
}

int jffs2_oob_is_empty(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, int mode) { return -EIO; }
int jffs2_oob_has_marker(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb) { return -EIO; }

// ---- compression through the host's zlib ----

u16 jffs2_compress_data(struct jffs2_super_info *c, struct jffs2_i *f, u8 *data_in, u8 **cpage_out, u32 *datalen,
			u32 *cdatalen)
{
	if (jrw_cur->compress) {
		uLongf out = compressBound(*datalen);
		u8 *buf = (u8 *)malloc(out);
		// Compressed output is used when it is smaller than the input and fits the caller's room.
		// The buffer then belongs to the caller, who hands it to jffs2_free_comprbuf.
		if (compress2(buf, &out, data_in, *datalen, 9) == Z_OK && out < *datalen && out <= *cdatalen) {
			*cpage_out = buf;
			*cdatalen = out;
			return JFFS2_COMPR_ZLIB;
		}
		free(buf);
	}
	// Stored plain, the chunk is cut to the room offered: 4096 bytes with room for 1000 sets both
	// lengths to 1000, and the caller has to write the rest separately. The output is the input
	// buffer itself, not a copy.
	if (*cdatalen > *datalen)
		*cdatalen = *datalen;
	*datalen = *cdatalen;
	*cpage_out = data_in;
	return JFFS2_COMPR_NONE;
}

void jffs2_free_comprbuf(u8 *comprbuf, u8 *orig)
{
	if (comprbuf != orig)
		free(comprbuf);
}

int jffs2_decompress(struct jffs2_super_info *c, struct jffs2_i *f, u16 comprtype, u8 *cdata_in, u8 *data_out,
		     u32 cdatalen, u32 datalen)
{
	// The low byte alone selects the method.
	switch (comprtype & 0xff) {
	case JFFS2_COMPR_NONE:
		memcpy(data_out, cdata_in, datalen);
		return 0;
	case JFFS2_COMPR_ZERO:
		memset(data_out, 0, datalen);
		return 0;
	case JFFS2_COMPR_ZLIB: {
		uLongf out = datalen;
		if (uncompress(data_out, &out, cdata_in, cdatalen) == Z_OK && out == datalen)
			return 0;
		// A raw deflate stream, as some writers store.
		z_stream zs = {};
		// Negative window bits tell zlib to expect no header or checksum. This attempt starts
		// again at the beginning of data_out, over whatever the first one left.
		if (inflateInit2(&zs, -15) != Z_OK)
			return -EIO;
		zs.next_in = cdata_in;
		zs.avail_in = cdatalen;
		zs.next_out = data_out;
		zs.avail_out = datalen;
		int r = inflate(&zs, Z_FINISH);
		inflateEnd(&zs);
		// A full output buffer counts as success even if inflate has not reached the end marker of
		// the stream.
		return (r == Z_STREAM_END || zs.avail_out == 0) ? 0 : -EIO;
	}
	default:
		return -EINVAL;
	}
}
}

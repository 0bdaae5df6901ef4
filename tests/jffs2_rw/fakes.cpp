// Stand-ins for what the writers, scan and rebuild call in the other jffs2
// files: node references laid out as the shared header walks them, plain
// accounting, inode caches, directory lists, a fragment tree, space taken
// from the free list, flash access over jrw_cur with injected failures, and
// zlib through the host's library.
#include "jrw_fixture.h"
#include <zlib.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/socket.h>
#include <orvane/crc32.h>

jrw_flash *jrw_cur;

namespace {
// One array of slots per block, ended by an empty slot.
std::map<struct jffs2_eraseblock *, struct jffs2_node_ref *> ref_arrays;

uint32_t slots_for(struct jffs2_super_info *c) { return c->sector_size / 4 + 8; }

u32 write_pos(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb)
{
	return jeb->offset + c->sector_size - jeb->free_size;
}

void add_sizes(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, u32 state, u32 len)
{
	switch (state) {
	case REF_UNCHECKED:
		jeb->unchecked_size += len;
		c->unchecked_size += len;
		break;
	case REF_OBSOLETE:
		jeb->dirty_size += len;
		c->dirty_size += len;
		break;
	default:
		jeb->used_size += len;
		c->used_size += len;
		break;
	}
	EXPECT_LE(len, jeb->free_size) << "node past the block's free space";
	jeb->free_size -= len;
	c->free_size -= len;
}
} // namespace

std::vector<struct jffs2_node_ref *> block_refs(struct jffs2_eraseblock *jeb)
{
	std::vector<struct jffs2_node_ref *> v;
	for (struct jffs2_node_ref *r = jeb->first_node; r; r = ref_next(r))
		v.push_back(r);
	return v;
}

extern "C" {

int jffs2_reserve_node_refs(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, int nr)
{
	if (!ref_arrays.count(jeb)) {
		uint32_t n = slots_for(c);
		auto *a = (struct jffs2_node_ref *)calloc(n, sizeof(struct jffs2_node_ref));
		for (uint32_t i = 0; i < n; i++)
			a[i].flash_offset = REF_EMPTY_NODE;
		ref_arrays[jeb] = a;
	}
	jeb->allocated_refs = nr;
	return 0;
}

struct jffs2_node_ref *jffs2_link_node_ref(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, u32 ofs,
					   u32 len, struct jffs2_inode_cache *ic)
{
	EXPECT_TRUE(ref_arrays.count(jeb));
	EXPECT_GT(jeb->allocated_refs, 0u) << "no reference reserved";
	struct jffs2_node_ref *a = ref_arrays[jeb];
	struct jffs2_node_ref *ref = jeb->last_node ? jeb->last_node + 1 : a;
	EXPECT_LT((uint32_t)(ref - a), slots_for(c) - 1);
	EXPECT_EQ(ofs & ~3u, jeb->first_node ? write_pos(c, jeb) : jeb->offset) << "ref out of place";
	ref->flash_offset = ofs;
	if (ic) {
		ref->next_in_ino = ic->nodes;
		ic->nodes = ref;
	} else {
		ref->next_in_ino = nullptr;
	}
	if (!jeb->first_node)
		jeb->first_node = ref;
	jeb->last_node = ref;
	jeb->allocated_refs--;
	add_sizes(c, jeb, ofs & 3, len);
	return ref;
}

int jffs2_account_dirty(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, u32 size)
{
	if (!size)
		return 0;
	EXPECT_LE(size, jeb->free_size);
	if (jeb->last_node && ref_obsolete(jeb->last_node)) {
		jeb->dirty_size += size;
		c->dirty_size += size;
		jeb->free_size -= size;
		c->free_size -= size;
		return 0;
	}
	if (!jeb->allocated_refs)
		jffs2_reserve_node_refs(c, jeb, 1);
	jffs2_link_node_ref(c, jeb, write_pos(c, jeb) | REF_OBSOLETE, size, nullptr);
	return 0;
}

u32 jffs2_ref_length(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb, struct jffs2_node_ref *ref)
{
	if (!jeb)
		jeb = jffs2_block_of(c, ref_offset(ref));
	struct jffs2_node_ref *next = ref_next(ref);
	if (next)
		return ref_offset(next) - ref_offset(ref);
	return write_pos(c, jeb) - ref_offset(ref);
}

void jffs2_free_all_refs(struct jffs2_super_info *c)
{
	for (u32 i = 0; i < c->nr_blocks; i++) {
		auto it = ref_arrays.find(&c->blocks[i]);
		if (it != ref_arrays.end()) {
			free(it->second);
			ref_arrays.erase(it);
		}
		c->blocks[i].first_node = c->blocks[i].last_node = nullptr;
	}
}

void __jffs2_dbg_acct_sanity_check_nolock(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb)
{
	if (jeb)
		EXPECT_EQ(jeb->free_size + jeb->dirty_size + jeb->used_size + jeb->wasted_size + jeb->unchecked_size,
			  c->sector_size)
			<< "block at " << jeb->offset;
	EXPECT_EQ(c->free_size + c->dirty_size + c->used_size + c->erasing_size + c->bad_size + c->wasted_size +
			  c->unchecked_size,
		  c->flash_size);
}

void jffs2_dbg_acct_check(struct jffs2_super_info *c, struct jffs2_eraseblock *jeb)
{
	__jffs2_dbg_acct_sanity_check_nolock(c, jeb);
}

#define PLAIN_ALLOC(type, name)                                                  \
	struct type *jffs2_alloc_##name(void) { return (struct type *)calloc(1, sizeof(struct type)); } \
	void jffs2_free_##name(struct type *p) { free(p); }
PLAIN_ALLOC(jffs2_full_dnode, full_dnode)
PLAIN_ALLOC(jffs2_raw_dirent, raw_dirent)
PLAIN_ALLOC(jffs2_raw_inode, raw_inode)
PLAIN_ALLOC(jffs2_node_frag, node_frag)
PLAIN_ALLOC(jffs2_inode_cache, inode_cache)
#undef PLAIN_ALLOC
}


extern "C" {
struct jffs2_tmp_dnode *jffs2_alloc_tmp_dnode(void)
{
	return (struct jffs2_tmp_dnode *)calloc(1, sizeof(struct jffs2_tmp_dnode));
}
void jffs2_free_tmp_dnode(struct jffs2_tmp_dnode *tn) { free(tn); }

struct jffs2_dir_entry *jffs2_alloc_dir_entry(size_t namelen)
{
	return (struct jffs2_dir_entry *)calloc(1, sizeof(struct jffs2_dir_entry) + namelen);
}
void jffs2_free_dir_entry(struct jffs2_dir_entry *fd) { free(fd); }

struct jffs2_inode_cache *jffs2_inocache_find(struct jffs2_super_info *c, u32 ino)
{
	struct jffs2_inode_cache *ic = c->inocache_list[ino % INOCACHE_HASHSIZE];
	while (ic && ic->ino < ino)
		ic = ic->next;
	return ic && ic->ino == ino ? ic : nullptr;
}

void jffs2_inocache_add(struct jffs2_super_info *c, struct jffs2_inode_cache *new_ic)
{
	if (!new_ic->ino)
		new_ic->ino = ++c->highest_ino;
	struct jffs2_inode_cache **prev = &c->inocache_list[new_ic->ino % INOCACHE_HASHSIZE];
	while (*prev && (*prev)->ino < new_ic->ino)
		prev = &(*prev)->next;
	new_ic->next = *prev;
	*prev = new_ic;
}

void jffs2_inocache_remove(struct jffs2_super_info *c, struct jffs2_inode_cache *old)
{
	struct jffs2_inode_cache **prev = &c->inocache_list[old->ino % INOCACHE_HASHSIZE];
	while (*prev && *prev != old)
		prev = &(*prev)->next;
	if (*prev)
		*prev = old->next;
	if (old->state != INO_STATE_READING && old->state != INO_STATE_CLEARING)
		free(old);
}

void jffs2_inocache_set_state(struct jffs2_super_info *c, struct jffs2_inode_cache *ic, int state)
{
	ic->state = state;
}

void jffs2_inocache_free_all(struct jffs2_super_info *c)
{
	for (int i = 0; i < INOCACHE_HASHSIZE; i++) {
		while (c->inocache_list[i]) {
			struct jffs2_inode_cache *n = c->inocache_list[i]->next;
			free(c->inocache_list[i]);
			c->inocache_list[i] = n;
		}
	}
}

struct jffs2_inode_cache *jffs2_scan_make_inode_cache(struct jffs2_super_info *c, u32 ino)
{
	struct jffs2_inode_cache *ic = jffs2_inocache_find(c, ino);
	if (ic)
		return ic;
	if (ino > c->highest_ino)
		c->highest_ino = ino;
	ic = jffs2_alloc_inode_cache();
	ic->ino = ino;
	ic->nodes = ic_chain_end(ic);
	ic->pino_nlink = ino == 1 ? 1 : 0;
	jffs2_inocache_add(c, ic);
	return ic;
}

int jffs2_new_inocache(struct jffs2_super_info *c, struct jffs2_i *f, u32 mode, struct jffs2_raw_inode *ri)
{
	struct jffs2_inode_cache *ic = jffs2_alloc_inode_cache();
	ic->pino_nlink = 1;
	ic->nodes = ic_chain_end(ic);
	ic->state = INO_STATE_PRESENT;
	jffs2_inocache_add(c, ic);
	f->inocache = ic;
	f->highest_version = 1;
	memset(ri, 0, sizeof(*ri));
	ri->ino = ic->ino;
	ri->magic = JFFS2_MAGIC_BITMASK;
	ri->nodetype = JFFS2_NODETYPE_INODE;
	ri->totlen = sizeof(*ri);
	ri->hdr_crc = crc32_le(0, (const unsigned char *)ri, 8);
	ri->mode = mode;
	ri->version = 1;
	return 0;
}

unsigned int jffs2_name_hash(const u8 *name, size_t len)
{
	unsigned int h = 0;
	for (size_t i = 0; i < len; i++)
		h = (h + (name[i] << 4) + (name[i] >> 4)) * 11;
	return h;
}

void jffs2_dirent_list_add(struct jffs2_super_info *c, struct jffs2_dir_entry *fd, struct jffs2_dir_entry **list)
{
	while (*list && (*list)->nhash <= fd->nhash) {
		struct jffs2_dir_entry *old = *list;
		if (old->nhash == fd->nhash && !strcmp(old->name, fd->name)) {
			if (fd->version < old->version) {
				jffs2_mark_node_obsolete(c, fd->raw);
				free(fd);
			} else {
				fd->next = old->next;
				*list = fd;
				if (old->raw)
					jffs2_mark_node_obsolete(c, old->raw);
				free(old);
			}
			return;
		}
		list = &old->next;
	}
	fd->next = *list;
	*list = fd;
}

// ---- fragment tree: correct coverage, none of the page-sharing marks ----

struct jffs2_node_frag *jffs2_fragtree_lookup(struct rbtree_root *fragtree, u32 offset)
{
	struct jffs2_node_frag *best = nullptr;
	struct rbtree_node *n = fragtree->rb_node;
	while (n) {
		struct jffs2_node_frag *f = rb_entry(n, struct jffs2_node_frag, rb);
		if (f->ofs <= offset) {
			best = f;
			if (offset < f->ofs + f->size)
				return f;
			n = n->rb_right;
		} else {
			n = n->rb_left;
		}
	}
	return best;
}

static void frag_link(struct rbtree_root *root, struct jffs2_node_frag *nf)
{
	struct rbtree_node **link = &root->rb_node, *parent = nullptr;
	while (*link) {
		parent = *link;
		if (nf->ofs < rb_entry(parent, struct jffs2_node_frag, rb)->ofs)
			link = &parent->rb_left;
		else
			link = &parent->rb_right;
	}
	rb_link_node(&nf->rb, parent, link);
	rb_insert_color(&nf->rb, root);
}

static struct jffs2_node_frag *mkfrag(struct jffs2_full_dnode *fn, u32 ofs, u32 size)
{
	struct jffs2_node_frag *f = jffs2_alloc_node_frag();
	f->node = fn;
	f->ofs = ofs;
	f->size = size;
	if (fn)
		fn->frags++;
	return f;
}

static void frag_drop(struct jffs2_super_info *c, struct rbtree_root *root, struct jffs2_node_frag *f, bool obsolete)
{
	rb_erase(&f->rb, root);
	if (f->node && !--f->node->frags) {
		if (obsolete && c)
			jffs2_mark_node_obsolete(c, f->node->raw);
		jffs2_free_full_dnode(f->node);
	}
	jffs2_free_node_frag(f);
}

int jffs2_fragtree_add_dnode(struct jffs2_super_info *c, struct jffs2_i *f, struct jffs2_full_dnode *fn)
{
	if (!fn->size)
		return 0;
	u32 s = fn->ofs, e = fn->ofs + fn->size;
	struct jffs2_node_frag *fr = frag_first(&f->fragtree), *right = nullptr;
	u32 lastend = 0;
	while (fr) {
		struct jffs2_node_frag *next = frag_next(fr);
		u32 fs = fr->ofs, fe = fr->ofs + fr->size;
		if (fe > s && fs < e) {
			if (fs < s && fe > e) {
				right = mkfrag(fr->node, e, fe - e);
				fr->size = s - fs;
			} else if (fs < s) {
				fr->size = s - fs;
			} else if (fe > e) {
				fr->ofs = e;
				fr->size = fe - e;
			} else {
				frag_drop(c, &f->fragtree, fr, true);
			}
		}
		fr = next;
	}
	if (struct jffs2_node_frag *last = frag_last(&f->fragtree))
		lastend = last->ofs + last->size;
	if (lastend < s)
		frag_link(&f->fragtree, mkfrag(nullptr, lastend, s - lastend));
	fn->frags = 0;
	frag_link(&f->fragtree, mkfrag(fn, s, fn->size));
	if (right)
		frag_link(&f->fragtree, right);
	return 0;
}

u32 jffs2_fragtree_truncate(struct jffs2_super_info *c, struct rbtree_root *list, u32 size)
{
	struct jffs2_node_frag *fr = frag_first(list);
	while (fr) {
		struct jffs2_node_frag *next = frag_next(fr);
		if (fr->ofs >= size)
			frag_drop(c, list, fr, true);
		else if (fr->ofs + fr->size > size)
			fr->size = size - fr->ofs;
		fr = next;
	}
	if (!size)
		return 0;
	struct jffs2_node_frag *last = frag_last(list);
	if (!last)
		return 0;
	if (last->ofs + last->size < size)
		return last->ofs + last->size;
	return size;
}

void jffs2_fragtree_destroy(struct rbtree_root *root, struct jffs2_super_info *c)
{
	while (struct jffs2_node_frag *fr = frag_first(root))
		frag_drop(c, root, fr, c != nullptr);
}

// ---- space and obsoleting ----

int jffs2_reserve_space(struct jffs2_super_info *c, u32 minsize, u32 *len, int prio)
{
	mutex_lock(&c->alloc_sem);
	minsize = PAD(minsize);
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
		list_del_init(&c->nextblock->list);
		c->nr_free_blocks--;
	}
	*len = c->nextblock->free_size;
	jffs2_reserve_node_refs(c, c->nextblock, 1);
	return 0;
}

int jffs2_reserve_space_gc(struct jffs2_super_info *c, u32 minsize, u32 *len)
{
	ADD_FAILURE() << "collector reservation not expected";
	return -ENOSPC;
}

void jffs2_release_reservation(struct jffs2_super_info *c) { mutex_unlock(&c->alloc_sem); }

struct jffs2_node_ref *jffs2_record_written_node(struct jffs2_super_info *c, u32 ofs, u32 len,
						 struct jffs2_inode_cache *ic)
{
	struct jffs2_eraseblock *jeb = c->nextblock;
	if (!jeb || (ofs & ~3u) != write_pos(c, jeb))
		return (struct jffs2_node_ref *)ERR_PTR(-EINVAL);
	if (!jeb->allocated_refs)
		jffs2_reserve_node_refs(c, jeb, 1);
	return jffs2_link_node_ref(c, jeb, ofs, len, ic);
}

void jffs2_mark_node_obsolete(struct jffs2_super_info *c, struct jffs2_node_ref *raw)
{
	if (!raw || ref_obsolete(raw))
		return;
	struct jffs2_eraseblock *jeb = jffs2_block_of(c, ref_offset(raw));
	u32 len = jffs2_ref_length(c, jeb, raw);
	if (ref_flags(raw) == REF_UNCHECKED) {
		jeb->unchecked_size -= len;
		c->unchecked_size -= len;
	} else {
		jeb->used_size -= len;
		c->used_size -= len;
	}
	jeb->dirty_size += len;
	c->dirty_size += len;
	raw->flash_offset = ref_offset(raw) | REF_OBSOLETE;
}

// ---- flash access ----

int jffs2_read_flash(struct jffs2_super_info *c, u32 ofs, size_t len, size_t *retlen, u8 *buf)
{
	jrw_cur->reads++;
	*retlen = 0;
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
	if (jrw_cur->writes_before_failure == 0) {
		if (jrw_cur->fail_count <= 1)
			jrw_cur->writes_before_failure = -1;
		else
			jrw_cur->fail_count--;
		jrw_cur->failed_at.push_back(to);
		n = std::min(n, jrw_cur->failing_write_programs);
		ret = jrw_cur->failing_write_error;
	} else if (jrw_cur->writes_before_failure > 0) {
		jrw_cur->writes_before_failure--;
	}
	EXPECT_LE(to + n, jrw_cur->bytes.size());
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
		if (compress2(buf, &out, data_in, *datalen, 9) == Z_OK && out < *datalen && out <= *cdatalen) {
			*cpage_out = buf;
			*cdatalen = out;
			return JFFS2_COMPR_ZLIB;
		}
		free(buf);
	}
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
		if (inflateInit2(&zs, -15) != Z_OK)
			return -EIO;
		zs.next_in = cdata_in;
		zs.avail_in = cdatalen;
		zs.next_out = data_out;
		zs.avail_out = datalen;
		int r = inflate(&zs, Z_FINISH);
		inflateEnd(&zs);
		return (r == Z_STREAM_END || zs.avail_out == 0) ? 0 : -EIO;
	}
	default:
		return -EINVAL;
	}
}
}

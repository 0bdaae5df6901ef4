// fs/jffs2/malloc.cpp: the object caches every jffs2 record comes from,
// and the allocation helpers over them. Directory entries vary in size
// with their names and come from the general allocator.
#include <orvane/slab.h>
#include <orvane/errno.h>
#include "nodelist.h"

// The free helpers take null, as kfree does, for the callers' error paths.
static struct kmem_cache *full_dnode_slab;
// A cache pointer is null until jffs2_node_caches_create() has built that cache, and
// jffs2_node_caches_destroy() puts it back to null. The two use this to tell which caches of a
// half-built set exist.
static struct kmem_cache *raw_dirent_slab;
static struct kmem_cache *raw_inode_slab;
static struct kmem_cache *tmp_dnode_slab;
static struct kmem_cache *refblock_slab;
static struct kmem_cache *node_frag_slab;
static struct kmem_cache *inode_cache_slab;

extern "C" {

// Builds the caches one after another and stops at the first failure, returning -ENOMEM with none
// of them left behind. It must succeed before any allocation helper that draws on a cache is
// called.
int jffs2_node_caches_create(void)
{
	full_dnode_slab = kmem_cache_create("jffs2_full_dnode", sizeof(struct jffs2_full_dnode), 0, 0, nullptr);
	if (!full_dnode_slab)
		goto err;
	// Node headers are handed to the flash driver: keep them on their own lines.
	raw_dirent_slab = kmem_cache_create("jffs2_raw_dirent", sizeof(struct jffs2_raw_dirent), 0,
					    SLAB_HWCACHE_ALIGN, nullptr);
	if (!raw_dirent_slab)
		goto err;
	raw_inode_slab = kmem_cache_create("jffs2_raw_inode", sizeof(struct jffs2_raw_inode), 0,
					   SLAB_HWCACHE_ALIGN, nullptr);
	if (!raw_inode_slab)
		goto err;
	tmp_dnode_slab = kmem_cache_create("jffs2_tmp_dnode", sizeof(struct jffs2_tmp_dnode), 0, 0, nullptr);
	if (!tmp_dnode_slab)
		goto err;
	// One object is a whole array of references, with one slot more than the usable count. The
	// extra slot holds the link to the next array, so REFS_PER_BLOCK must agree here, in
	// jffs2_alloc_refblock() and in the walks over references.
	refblock_slab = kmem_cache_create("jffs2_refblock", sizeof(struct jffs2_node_ref) * (REFS_PER_BLOCK + 1),
					  0, 0, nullptr);
	if (!refblock_slab)
		goto err;
	node_frag_slab = kmem_cache_create("jffs2_node_frag", sizeof(struct jffs2_node_frag), 0, 0, nullptr);
	if (!node_frag_slab)
		goto err;
	inode_cache_slab = kmem_cache_create("jffs2_inode_cache", sizeof(struct jffs2_inode_cache), 0, 0,
					     nullptr);
	if (!inode_cache_slab)
		goto err;
	return 0;
err:
	// Caches not reached yet are still null, so the full teardown also serves a partial setup.
	jffs2_node_caches_destroy();
	return -ENOMEM;
}

// Clearing each pointer makes a second call harmless. Every object must have been returned to its
// cache before this runs.
void jffs2_node_caches_destroy(void)
{
	struct kmem_cache **all[] = {&full_dnode_slab, &raw_dirent_slab, &raw_inode_slab, &tmp_dnode_slab,
				     &refblock_slab,   &node_frag_slab,  &inode_cache_slab};
	for (struct kmem_cache **p : all) {
		if (*p)
			kmem_cache_destroy(*p);
		*p = nullptr;
	}
}

// Like the other allocators here except jffs2_alloc_refblock(), this hands out memory with its
// fields unset, or null on failure. GFP_KERNEL may sleep, so none of them may be called with a
// spinlock held.
struct jffs2_full_dnode *jffs2_alloc_full_dnode(void)
{
	return (struct jffs2_full_dnode *)kmem_cache_alloc(full_dnode_slab, GFP_KERNEL);
}
void jffs2_free_full_dnode(struct jffs2_full_dnode *fd)
{
	if (fd)
		kmem_cache_free(full_dnode_slab, fd);
}

struct jffs2_raw_dirent *jffs2_alloc_raw_dirent(void)
{
	return (struct jffs2_raw_dirent *)kmem_cache_alloc(raw_dirent_slab, GFP_KERNEL);
}
void jffs2_free_raw_dirent(struct jffs2_raw_dirent *rd)
{
	if (rd)
		kmem_cache_free(raw_dirent_slab, rd);
}

struct jffs2_raw_inode *jffs2_alloc_raw_inode(void)
{
	return (struct jffs2_raw_inode *)kmem_cache_alloc(raw_inode_slab, GFP_KERNEL);
}
void jffs2_free_raw_inode(struct jffs2_raw_inode *ri)
{
	if (ri)
		kmem_cache_free(raw_inode_slab, ri);
}

struct jffs2_tmp_dnode *jffs2_alloc_tmp_dnode(void)
{
	return (struct jffs2_tmp_dnode *)kmem_cache_alloc(tmp_dnode_slab, GFP_KERNEL);
}
void jffs2_free_tmp_dnode(struct jffs2_tmp_dnode *tn)
{
	if (tn)
		kmem_cache_free(tmp_dnode_slab, tn);
}

// Returns an array ready for use as a link of an erase block's chain, or null when memory is
// short.
struct jffs2_node_ref *jffs2_alloc_refblock(void)
{
	struct jffs2_node_ref *block = (struct jffs2_node_ref *)kmem_cache_alloc(refblock_slab, GFP_KERNEL);
	if (!block)
		return nullptr;
	// Slots start as REF_EMPTY_NODE because the linking code accepts only such a slot for a new
	// reference.
	for (int i = 0; i < REFS_PER_BLOCK; i++) {
		block[i].next_in_ino = nullptr;
		block[i].flash_offset = REF_EMPTY_NODE;
	}
	// The end slot reuses next_in_ino as the pointer to the next array. Its REF_LINK_NODE mark
	// stops walks that step through the slots with ref++, which have no other bound.
	block[REFS_PER_BLOCK].next_in_ino = nullptr;
	block[REFS_PER_BLOCK].flash_offset = REF_LINK_NODE;
	return block;
}
void jffs2_free_refblock(struct jffs2_node_ref *block)
{
	if (block)
		kmem_cache_free(refblock_slab, block);
}

struct jffs2_node_frag *jffs2_alloc_node_frag(void)
{
	return (struct jffs2_node_frag *)kmem_cache_alloc(node_frag_slab, GFP_KERNEL);
}
void jffs2_free_node_frag(struct jffs2_node_frag *frag)
{
	if (frag)
		kmem_cache_free(node_frag_slab, frag);
}

struct jffs2_inode_cache *jffs2_alloc_inode_cache(void)
{
	return (struct jffs2_inode_cache *)kmem_cache_alloc(inode_cache_slab, GFP_KERNEL);
}
void jffs2_free_inode_cache(struct jffs2_inode_cache *ic)
{
	if (ic)
		kmem_cache_free(inode_cache_slab, ic);
}

// The name is stored in the same allocation, with one byte more for the terminator that strcmp()
// relies on. A name of 5 bytes asks for 6 beyond the structure, and the caller fills them in.
struct jffs2_dir_entry *jffs2_alloc_dir_entry(size_t namelen)
{
	return (struct jffs2_dir_entry *)kmalloc(sizeof(struct jffs2_dir_entry) + namelen + 1, GFP_KERNEL);
}
void jffs2_free_dir_entry(struct jffs2_dir_entry *fd) { kfree(fd); }

}

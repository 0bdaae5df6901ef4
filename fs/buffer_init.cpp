// Start-up of buffer heads: the record cache and the system-wide limit.
#include <orvane/buffer_head.h>
#include <orvane/mm.h>
#include <orvane/slab.h>
#include <orvane/string.h>

extern "C" {

static void bh_slab_ctor(void *obj)
{
	auto *bh = (struct buffer_head *)obj;
	memset(bh, 0, sizeof(*bh));
	INIT_LIST_HEAD(&bh->b_assoc_link);
}

void buffer_heads_init(void)
{
	buffer_head_cache = kmem_cache_create("buffer_head", sizeof(struct buffer_head), 0,
					      SLAB_RECLAIM_ACCOUNT | SLAB_PANIC | SLAB_MEM_SPREAD, bh_slab_ctor);
	// A tenth of low memory's worth of buffer heads.
	buffer_head_limit = (nr_free_buffer_pages() * 10 / 100) * 64;
}

}

// Bios before the bio sets: each bio is one allocation with its vectors
// inline, freed when its last reference goes; pages are added up to the
// vectors it was made with.
#include <orvane/bio.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// Creates, fills, completes and releases bios. bio_alloc makes room for the bio and its vectors
// and returns it with one reference held. bio_add_page fills the vectors in order, and bio_endio
// reports the outcome through bi_end_io. Completion drops no reference itself; bio_put does, and
// the last put runs bi_destructor.
void bio_init(struct bio *bio)
{
	memset(bio, 0, sizeof(*bio));
	bio->bi_flags = 1u << BIO_UPTODATE;
	bio->bi_comp_cpu = -1;
	atomic_set(&bio->bi_cnt, 1);
}
EXPORT_SYMBOL(bio_init);

struct bio *bio_alloc(gfp_t gfp_mask, int nr_iovecs)
{
	if (nr_iovecs < 0 || nr_iovecs > BIO_MAX_PAGES)
		return nullptr;
	unsigned vecs = nr_iovecs > BIO_INLINE_VECS ? (unsigned)nr_iovecs : BIO_INLINE_VECS;
	auto *bio = (struct bio *)kmalloc(sizeof(struct bio) + vecs * sizeof(struct biovec), gfp_mask);
	if (!bio)
		return nullptr;
	bio_init(bio);
	bio->bi_flags |= BIO_POOL_NONE << BIO_POOL_OFFSET;
	// Asking for no vectors gives a maximum of 0, so bio_add_page refuses every page. Small counts
	// are rounded up to BIO_INLINE_VECS.
	bio->bi_max_vecs = nr_iovecs ? vecs : 0;
	bio->bi_io_vec = nr_iovecs ? bio->bi_inline_vecs : nullptr;
	bio->bi_destructor = bio_kfree_destructor;
	return bio;
}
EXPORT_SYMBOL(bio_alloc);

void bio_kfree_destructor(struct bio *bio) { kfree(bio); }

void bio_put(struct bio *bio)
{
	if (atomic_dec_and_test(&bio->bi_cnt))
		bio->bi_destructor(bio);
}
EXPORT_SYMBOL(bio_put);

void bio_endio(struct bio *bio, int error)
{
	// A caller's 0 turns into -EIO if the uptodate flag was cleared earlier, so bi_end_io still
	// learns of the failure.
	if (error)
		bio->bi_flags &= ~(1u << BIO_UPTODATE);
	else if (!bio_flagged(bio, BIO_UPTODATE))
		error = -EIO;
	if (bio->bi_end_io)
		bio->bi_end_io(bio, error);
}
EXPORT_SYMBOL(bio_endio);

int bio_add_page(struct bio *bio, struct page *page, u32 len, u32 offset)
{
	if (bio->bi_vcnt >= bio->bi_max_vecs || bio->bi_size + len > BIO_MAX_SIZE)
		return 0;
	struct biovec *bv = &bio->bi_io_vec[bio->bi_vcnt++];
	bv->bv_page = page;
	bv->bv_len = len;
	bv->bv_offset = offset;
	bio->bi_size += len;
	return (int)len;
}
EXPORT_SYMBOL(bio_add_page);

int bio_get_nr_vecs(struct bdev *) { return BIO_MAX_PAGES; }
EXPORT_SYMBOL(bio_get_nr_vecs);

}

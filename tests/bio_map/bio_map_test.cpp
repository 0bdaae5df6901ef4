// Bios over user and kernel buffers: aligned user pages are pinned and the
// device's bytes land in them directly (read pages end up dirty), other
// buffers travel through pages of our own; every failure gives back what
// it pinned or allocated; the direct-I/O dirtying defers clean pages to
// the "events" work.
#include "../block/block_env.h"
#include <cstring>
#include <vector>
#include <asm/host-user.h>
#include <orvane/page-flags.h>
#include <orvane/pagemap.h>
#include <orvane/memory.h>

extern "C" {
unsigned long totalhigh_pages; // the board of these tests has no high memory
}

namespace {

struct bio_map : ::testing::Test {
	test_disk d;
	char *user = nullptr;
	long pages_before = 0;

	void SetUp() override
	{
		d.setup(1 << 20, 0, 0);
		user = (char *)host_user_map(64 * HOST_USER_PAGE);
		pages_before = own_pages();
	}
	// Pages in use but for the frames of pinned user pages, which stay
	// until the user mapping goes.
	static long own_pages() { return fake_pages_in_use - (long)host_user_frames_mapped(); }
	void TearDown() override
	{
		host_user_unmap();
		d.teardown();
	}
	static unsigned long ua(const void *p) { return (unsigned long)p; }
	// References on the page record behind a user address (pinned once to
	// look, then let go).
	static int refs(const void *uaddr)
	{
		struct page *pg;
		if (get_user_pages_fast(ua(uaddr), 1, 0, &pg) != 1)
			return -1;
		int n = page_count(pg) - 1;
		put_page(pg);
		return n;
	}
	static struct page *page_of(const void *uaddr)
	{
		struct page *pg;
		if (get_user_pages_fast(ua(uaddr), 1, 0, &pg) != 1)
			return nullptr;
		put_page(pg);
		return pg;
	}
};

TEST_F(bio_map, aligned_user_pages_are_pinned_and_read_pages_dirtied)
{
	// 6000 bytes from 512 into the first page: two pages, the device's
	// bytes go straight into the user's memory.
	char *buf = user + 512;
	struct bio *bio = bio_map_user(d.q, &d.whole, ua(buf), 6000, 1, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(bio)) << PTR_ERR(bio);
	EXPECT_TRUE(bio_flagged(bio, BIO_USER_MAPPED));
	EXPECT_EQ(bio_data_dir(bio), (unsigned)READ);
	EXPECT_EQ(bio->bi_bdev, &d.whole);
	ASSERT_EQ(bio->bi_vcnt, 2);
	EXPECT_EQ(bio->bi_size, 6000u);
	EXPECT_EQ(bio->bi_io_vec[0].bv_offset, 512u);
	EXPECT_EQ(bio->bi_io_vec[0].bv_len, 3584u);
	EXPECT_EQ(bio->bi_io_vec[1].bv_offset, 0u);
	EXPECT_EQ(bio->bi_io_vec[1].bv_len, 2416u);
	EXPECT_EQ(atomic_read(&bio->bi_cnt), 2);
	EXPECT_EQ(refs(user), 2);	  // the mapping's and the bio's
	EXPECT_EQ(refs(user + 4096), 2);
	EXPECT_FALSE(PageDirty(bio->bi_io_vec[0].bv_page));
	for (unsigned i = 0; i < bio->bi_vcnt; i++) {
		struct biovec *bv = &bio->bi_io_vec[i];
		memset((char *)page_address(bv->bv_page) + bv->bv_offset, 0x5a + i, bv->bv_len);
	}
	EXPECT_EQ(buf[0], 0x5a);
	EXPECT_EQ(buf[3583], 0x5a);
	EXPECT_EQ(buf[3584], 0x5b);
	EXPECT_EQ(buf[5999], 0x5b);
	EXPECT_EQ(buf[6000], 0);
	struct page *p0 = bio->bi_io_vec[0].bv_page, *p1 = bio->bi_io_vec[1].bv_page;
	bio_endio(bio, 0);
	bio_unmap_user(bio);
	EXPECT_TRUE(PageDirty(p0));
	EXPECT_TRUE(PageDirty(p1));
	EXPECT_EQ(refs(user), 1);
	EXPECT_EQ(refs(user + 4096), 1);

	// A write: the direction bit, and the pages stay clean.
	bio = bio_map_user(d.q, nullptr, ua(user + 8192), 4096, 0, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(bio));
	EXPECT_EQ(bio_data_dir(bio), (unsigned)WRITE);
	struct page *pw = bio->bi_io_vec[0].bv_page;
	bio_unmap_user(bio);
	EXPECT_FALSE(PageDirty(pw));
	EXPECT_EQ(refs(user + 8192), 1);
}

TEST_F(bio_map, bad_user_ranges_pin_nothing)
{
	// Off the queue's DMA alignment: refused before any pinning.
	EXPECT_EQ(PTR_ERR(bio_map_user(d.q, nullptr, ua(user + 100), 4096, 1, GFP_KERNEL)), -EINVAL);
	EXPECT_EQ(PTR_ERR(bio_map_user(nullptr, nullptr, ua(user + 256), 512, 1, GFP_KERNEL)), -EINVAL);
	EXPECT_EQ(host_user_frames_mapped(), 0u);
	// A range that wraps, and nothing at all.
	struct sg_iovec wrap[1] = {{(void __user *)(~0ul - 4095), 8192}};
	EXPECT_EQ(PTR_ERR(bio_map_user_segments(d.q, nullptr, wrap, 1, 1, GFP_KERNEL)), -EINVAL);
	EXPECT_EQ(PTR_ERR(bio_map_user(d.q, nullptr, ua(user), 0, 1, GFP_KERNEL)), -EINVAL);

	// Two segments, the second not pinned whole: -EFAULT, and every page
	// of both segments back to the user mapping's one reference.
	host_user_set_fault(ua(user + 5 * 4096), 4096, 1);
	struct sg_iovec iov[2] = {{user, 8192}, {user + 4 * 4096, 8192}};
	EXPECT_EQ(PTR_ERR(bio_map_user_segments(d.q, nullptr, iov, 2, 1, GFP_KERNEL)), -EFAULT);
	host_user_set_fault(ua(user + 5 * 4096), 4096, 0);
	for (int p : {0, 1, 4})
		EXPECT_EQ(refs(user + p * 4096), 1) << p;
	EXPECT_FALSE(PageDirty(page_of(user)));
}

TEST_F(bio_map, a_user_mapping_stops_where_the_queue_does)
{
	// One segment per request: the bio covers the first page only, the
	// rest is given back, and the caller sees the short size.
	blk_queue_max_hw_segments(d.q, 1);
	blk_queue_segment_boundary(d.q, 0xfff);
	struct sg_iovec iov[2] = {{user, 8192}, {user + 4 * 4096, 4096}};
	struct bio *bio = bio_map_user_segments(d.q, nullptr, iov, 2, 0, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(bio));
	EXPECT_EQ(bio->bi_vcnt, 1);
	EXPECT_EQ(bio->bi_size, 4096u);
	EXPECT_EQ(refs(user), 2);
	EXPECT_EQ(refs(user + 4096), 1);
	EXPECT_EQ(refs(user + 4 * 4096), 1);
	bio_unmap_user(bio);
	EXPECT_EQ(refs(user), 1);
}

TEST_F(bio_map, unaligned_user_buffers_travel_through_copies)
{
	// Write: the segments' bytes are in our pages before the device reads.
	for (int i = 0; i < 3000; i++)
		user[100 + i] = (char)(i * 3);
	for (int i = 0; i < 700; i++)
		user[20000 + i] = (char)(i ^ 0x33);
	struct sg_iovec iov[2] = {{user + 100, 3000}, {user + 20000, 700}};
	struct bio *bio = bio_copy_user_segments(d.q, nullptr, iov, 2, 0, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(bio)) << PTR_ERR(bio);
	EXPECT_FALSE(bio_flagged(bio, BIO_USER_MAPPED));
	EXPECT_EQ(bio_data_dir(bio), (unsigned)WRITE);
	EXPECT_EQ(bio->bi_size, 3700u);
	std::vector<char> seen;
	for (unsigned i = 0; i < bio->bi_vcnt; i++) {
		struct biovec *bv = &bio->bi_io_vec[i];
		EXPECT_NE(bv->bv_page, page_of(user)); // not the user's own
		char *p = (char *)page_address(bv->bv_page) + bv->bv_offset;
		seen.insert(seen.end(), p, p + bv->bv_len);
	}
	ASSERT_EQ(seen.size(), 3700u);
	for (int i = 0; i < 3000; i++)
		ASSERT_EQ(seen[i], (char)(i * 3)) << i;
	for (int i = 0; i < 700; i++)
		ASSERT_EQ(seen[3000 + i], (char)(i ^ 0x33)) << i;
	EXPECT_EQ(bio_uncopy_user(bio), 0);
	EXPECT_EQ(own_pages(), pages_before);

	// Read: the device's bytes reach both segments at the uncopy, and a
	// fault in the second still frees every page.
	bio = bio_copy_user_segments(d.q, nullptr, iov, 2, 1, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(bio));
	EXPECT_EQ(bio_data_dir(bio), (unsigned)READ);
	for (unsigned i = 0; i < bio->bi_vcnt; i++) {
		struct biovec *bv = &bio->bi_io_vec[i];
		memset((char *)page_address(bv->bv_page) + bv->bv_offset, 0x77, bv->bv_len);
	}
	bio_endio(bio, 0);
	EXPECT_EQ(bio_uncopy_user(bio), 0);
	EXPECT_EQ(user[99], 0);
	EXPECT_EQ(user[100], 0x77);
	EXPECT_EQ(user[3099], 0x77);
	EXPECT_EQ(user[3100], (char)0);
	EXPECT_EQ(user[20699], 0x77);
	EXPECT_EQ(user[20700], 0);

	bio = bio_copy_user_segments(d.q, nullptr, iov, 2, 1, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(bio));
	host_user_set_fault(ua(user + 20000), 700, 1);
	EXPECT_EQ(bio_uncopy_user(bio), -EFAULT);
	host_user_set_fault(ua(user + 20000), 700, 0);
	EXPECT_EQ(own_pages(), pages_before);

	// A write whose user bytes fault frees what it allocated.
	host_user_set_fault(ua(user + 20000), 700, 1);
	EXPECT_EQ(PTR_ERR(bio_copy_user_segments(d.q, nullptr, iov, 2, 0, GFP_KERNEL)), -EFAULT);
	host_user_set_fault(ua(user + 20000), 700, 0);
	EXPECT_EQ(own_pages(), pages_before);
}

TEST_F(bio_map, copies_refuse_too_many_segments_and_honour_map_data)
{
	std::vector<struct sg_iovec> many(1025, {user, 512});
	EXPECT_EQ(PTR_ERR(bio_copy_user_segments(d.q, nullptr, many.data(), 1025, 1, GFP_KERNEL)), -ENOMEM);
	EXPECT_EQ(own_pages(), pages_before);

	// Caller's pages (order 1, two entries), from byte 4096 + 100 of them.
	struct page *mine[2] = {block_test_pages(1), block_test_pages(1)};
	struct rq_map_data md {};
	md.pages = mine;
	md.page_order = 1;
	md.nr_entries = 2;
	md.offset = 4096 + 100;
	struct bio *bio = bio_copy_user(d.q, &md, ua(user), 9000, 1, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(bio)) << PTR_ERR(bio);
	ASSERT_EQ(bio->bi_vcnt, 3);
	EXPECT_EQ(bio->bi_io_vec[0].bv_page, mine[0] + 1);
	EXPECT_EQ(bio->bi_io_vec[0].bv_offset, 100u);
	EXPECT_EQ(bio->bi_io_vec[1].bv_page, mine[1]);
	EXPECT_EQ(bio->bi_io_vec[2].bv_page, mine[1] + 1);
	// Null-mapped: nothing goes back to the user, and the pages stay the
	// caller's.
	memset(page_address(mine[1]), 0x42, 4096);
	bio->bi_flags |= 1u << BIO_NULL_MAPPED;
	EXPECT_EQ(bio_uncopy_user(bio), 0);
	EXPECT_EQ(user[4000], 0);
	EXPECT_EQ(((char *)page_address(mine[1]))[0], 0x42);

	// Running past the caller's pages.
	md.offset = 3 * 4096;
	EXPECT_EQ(PTR_ERR(bio_copy_user(d.q, &md, ua(user), 8192, 1, GFP_KERNEL)), -ENOMEM);
	__free_pages(mine[0], 1);
	__free_pages(mine[1], 1);
}

TEST_F(bio_map, kernel_buffers_mapped_whole_or_copied_back_even_after_an_error)
{
	struct page *pg = block_test_pages(1);
	char *buf = (char *)page_address(pg);
	struct bio *bio = bio_map_kern(d.q, buf + 512, 6000, GFP_KERNEL);
	ASSERT_FALSE(IS_ERR(bio));
	ASSERT_EQ(bio->bi_vcnt, 2);
	EXPECT_EQ(bio->bi_io_vec[0].bv_page, pg);
	EXPECT_EQ(bio->bi_io_vec[0].bv_offset, 512u);
	EXPECT_EQ(bio->bi_io_vec[1].bv_page, pg + 1);
	EXPECT_EQ(bio->bi_size, 6000u);
	bio_endio(bio, 0); // the completion puts it

	// Taken in part: refused, nothing left mapped.
	long before = own_pages();
	blk_queue_max_hw_segments(d.q, 1);
	blk_queue_segment_boundary(d.q, 0xfff);
	EXPECT_EQ(PTR_ERR(bio_map_kern(d.q, buf, 8192, GFP_KERNEL)), -EINVAL);
	EXPECT_EQ(own_pages(), before);
	blk_queue_max_hw_segments(d.q, 128);
	blk_queue_segment_boundary(d.q, 0xffffffff);

	// Copied read: back in the buffer at completion, also when it failed.
	memset(buf, 0x11, 8192);
	bio = bio_copy_kern(d.q, buf + 3, 5000, GFP_KERNEL, 1);
	ASSERT_FALSE(IS_ERR(bio));
	EXPECT_NE(bio->bi_io_vec[0].bv_page, pg);
	for (unsigned i = 0; i < bio->bi_vcnt; i++)
		memset(page_address(bio->bi_io_vec[i].bv_page), 0x66, 4096);
	bio_endio(bio, -EIO);
	EXPECT_EQ(buf[2], 0x11);
	EXPECT_EQ(buf[3], 0x66);
	EXPECT_EQ(buf[5002], 0x66);
	EXPECT_EQ(buf[5003], 0x11);
	EXPECT_EQ(own_pages(), before);

	// Copied write: the buffer's bytes are in the pages before the I/O.
	bio = bio_copy_kern(d.q, buf + 3, 100, GFP_KERNEL, 0);
	ASSERT_FALSE(IS_ERR(bio));
	EXPECT_EQ(((char *)page_address(bio->bi_io_vec[0].bv_page))[0], 0x66);
	memset(page_address(bio->bi_io_vec[0].bv_page), 0x01, 100);
	bio->bi_rw |= 1u << BIO_RW;
	bio_endio(bio, 0);
	EXPECT_EQ(buf[3], 0x66); // a write copies nothing back
	__free_pages(pg, 1);
}

TEST_F(bio_map, read_pages_left_clean_are_dirtied_by_the_work)
{
	// All dirty already: released at once, the bio put.
	auto pinned_bio = [&](int npages) {
		struct bio *bio = bio_kmalloc(GFP_KERNEL, npages);
		bio->bi_bdev = &d.whole;
		struct page *pages[4];
		EXPECT_EQ(get_user_pages_fast(ua(user), npages, 1, pages), npages);
		for (int i = 0; i < npages; i++)
			EXPECT_EQ(bio_add_page(bio, pages[i], 4096, 0), 4096);
		return bio;
	};
	struct bio *bio = pinned_bio(2);
	bio_pages_set_dirty(bio);
	EXPECT_TRUE(PageDirty(page_of(user)));
	EXPECT_TRUE(PageDirty(page_of(user + 4096)));
	bio_pages_dirty_check(bio);
	EXPECT_EQ(fake_workqueue_pending(), 0u);
	EXPECT_EQ(refs(user), 1);
	EXPECT_EQ(refs(user + 4096), 1);

	// One page cleaned meanwhile (written back): the dirty one goes now,
	// the clean one waits for the work, which dirties it and lets go.
	bio = pinned_bio(2);
	bio_pages_set_dirty(bio);
	ClearPageDirty(page_of(user + 4096));
	bio_pages_dirty_check(bio);
	EXPECT_EQ(refs(user), 1);
	EXPECT_EQ(refs(user + 4096), 2);
	EXPECT_EQ(fake_workqueue_pending(), 1u);
	EXPECT_EQ(fake_workqueue_run(), 1u);
	EXPECT_TRUE(PageDirty(page_of(user + 4096)));
	EXPECT_EQ(refs(user + 4096), 1);
}

} // namespace

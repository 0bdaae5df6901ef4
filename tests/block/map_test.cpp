// User and kernel buffers mapped into packet-command requests: the data
// reaches the pages before a write and the caller after a read, pieces
// follow the bio size, and every failure gives back what it took.
#include "block_env.h"
#include <cstring>
#include <asm/host-user.h>
#include <orvane/sched.h>

namespace {

struct map_test : ::testing::Test {
	test_disk d;
	char *user = nullptr;

	void SetUp() override
	{
		d.setup(1 << 20, 0, 0);
		user = (char *)host_user_map(2 << 20);
	}
	void TearDown() override
	{
		host_user_unmap();
		d.teardown();
	}
	struct request *pc_request(int rw)
	{
		struct request *rq = blk_get_request(d.q, rw, GFP_KERNEL);
		rq->cmd_type = REQ_TYPE_BLOCK_PC;
		return rq;
	}
	// What a device would do with the request's pages.
	static void for_each_byte(struct request *rq, void (*fn)(unsigned char *b, u32 n))
	{
		u32 n = 0;
		for (struct bio *bio = rq->bio; bio; bio = bio->bi_next)
			for (unsigned i = 0; i < bio->bi_vcnt; i++) {
				struct biovec *bv = &bio->bi_io_vec[i];
				auto *p = (unsigned char *)page_address(bv->bv_page) + bv->bv_offset;
				for (u32 k = 0; k < bv->bv_len; k++)
					fn(p + k, n++);
			}
	}
	// Ends the bios as a driver would, then unmaps and frees the request.
	int finish(struct request *rq)
	{
		struct bio *first = rq->bio;
		for (struct bio *bio = rq->bio; bio; bio = bio->bi_next)
			bio_endio(bio, 0);
		int ret = blk_rq_unmap_user(first);
		rq->bio = rq->biotail = nullptr;
		blk_put_request(rq);
		return ret;
	}
};

} // namespace

TEST_F(map_test, user_data_travels_through_the_copies)
{
	// Read: the device's bytes reach the user buffer after unmapping.
	struct request *rq = pc_request(READ);
	ASSERT_EQ(blk_rq_map_user(d.q, rq, nullptr, user + 100, 6000, GFP_KERNEL), 0);
	EXPECT_EQ(blk_rq_bytes(rq), 6000u);
	EXPECT_TRUE(rq->cmd_flags & REQ_COPY_USER);
	EXPECT_EQ(rq->buffer, nullptr);
	for_each_byte(rq, [](unsigned char *b, u32 n) { *b = (unsigned char)(n * 7); });
	EXPECT_EQ(finish(rq), 0);
	for (u32 n = 0; n < 6000; n++)
		ASSERT_EQ((unsigned char)user[100 + n], (unsigned char)(n * 7)) << n;
	EXPECT_EQ(user[99], 0);
	EXPECT_EQ(user[6100], 0);

	// Write: the user's bytes are in the pages before the device sees them.
	for (u32 n = 0; n < 3000; n++)
		user[n] = (char)(n ^ 0x5a);
	rq = pc_request(WRITE);
	ASSERT_EQ(blk_rq_map_user(d.q, rq, nullptr, user, 3000, GFP_KERNEL), 0);
	EXPECT_TRUE(bio_data_dir(rq->bio));
	static char seen[3000];
	for_each_byte(rq, [](unsigned char *b, u32 n) { seen[n] = (char)*b; });
	for (u32 n = 0; n < 3000; n++)
		ASSERT_EQ(seen[n], (char)(n ^ 0x5a)) << n;
	EXPECT_EQ(finish(rq), 0);
}

TEST_F(map_test, a_megabyte_off_a_page_boundary_takes_two_pieces)
{
	blk_queue_max_hw_sectors(d.q, 4096);
	blk_queue_max_phys_segments(d.q, 256);
	blk_queue_max_hw_segments(d.q, 256);
	struct request *rq = pc_request(READ);
	ASSERT_EQ(blk_rq_map_user(d.q, rq, nullptr, user + 100, 1 << 20, GFP_KERNEL), 0);
	ASSERT_NE(rq->bio, nullptr);
	EXPECT_EQ(rq->bio->bi_size, (1u << 20) - 4096);
	ASSERT_NE(rq->bio->bi_next, nullptr);
	EXPECT_EQ(rq->bio->bi_next->bi_size, 4096u);
	EXPECT_EQ(rq->bio->bi_next, rq->biotail);
	EXPECT_EQ(blk_rq_bytes(rq), 1u << 20);
	EXPECT_EQ(finish(rq), 0);
}

TEST_F(map_test, bad_user_mappings_leave_nothing_behind)
{
	struct request *rq = pc_request(WRITE);
	EXPECT_EQ(blk_rq_map_user(d.q, rq, nullptr, user, 0, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(blk_rq_map_user(d.q, rq, nullptr, user, (queue_max_hw_sectors(d.q) << 9) + 512, GFP_KERNEL),
		  -EINVAL);
	EXPECT_EQ(blk_rq_map_user(d.q, rq, nullptr, nullptr, 512, GFP_KERNEL), -EINVAL);

	// A fault in the second piece undoes the first.
	blk_queue_max_hw_sectors(d.q, 4096);
	blk_queue_max_phys_segments(d.q, 256);
	blk_queue_max_hw_segments(d.q, 256);
	host_user_set_fault(HOST_USER_BASE + (1 << 20), 4096, 1);
	EXPECT_EQ(blk_rq_map_user(d.q, rq, nullptr, user, (1 << 20) + 4096, GFP_KERNEL), -EFAULT);
	EXPECT_EQ(rq->bio, nullptr);
	host_user_set_fault(HOST_USER_BASE + (1 << 20), 4096, 0);

	// Vectors whose total the device will not take whole are refused.
	blk_queue_max_hw_segments(d.q, 1);
	struct sg_iovec iov[2] = {{user, 4096}, {user + 8192, 4096}};
	EXPECT_EQ(blk_rq_map_user_iov(d.q, rq, nullptr, iov, 2, 8192, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(rq->bio, nullptr);
	struct sg_iovec empty[2] = {{user, 0}, {user + 8192, 4096}};
	EXPECT_EQ(blk_rq_map_user_iov(d.q, rq, nullptr, empty, 2, 4096, GFP_KERNEL), -EINVAL);
	blk_put_request(rq);
}

TEST_F(map_test, kernel_buffers_are_mapped_in_place_unless_unaligned_or_on_the_stack)
{
	struct page *pg = block_test_pages(1);
	char *buf = (char *)page_address(pg);
	memset(buf, 0x11, 8192);

	struct request *rq = pc_request(WRITE);
	ASSERT_EQ(blk_rq_map_kern(d.q, rq, buf, 8192, GFP_KERNEL), 0);
	EXPECT_FALSE(rq->cmd_flags & REQ_COPY_USER);
	EXPECT_EQ(rq->bio->bi_io_vec[0].bv_page, pg);
	EXPECT_TRUE(bio_data_dir(rq->bio));
	struct bio *bio = rq->bio;
	rq->bio = rq->biotail = nullptr;
	bio_endio(bio, 0); // puts the bio
	blk_put_request(rq);

	// Unaligned: copied, and a read lands in the buffer at completion.
	rq = pc_request(READ);
	ASSERT_EQ(blk_rq_map_kern(d.q, rq, buf + 1, 1000, GFP_KERNEL), 0);
	EXPECT_TRUE(rq->cmd_flags & REQ_COPY_USER);
	EXPECT_NE(rq->bio->bi_io_vec[0].bv_page, pg);
	for_each_byte(rq, [](unsigned char *b, u32) { *b = 0x77; });
	bio = rq->bio;
	rq->bio = rq->biotail = nullptr;
	bio_endio(bio, 0);
	blk_put_request(rq);
	EXPECT_EQ(buf[0], 0x11);
	EXPECT_EQ(buf[1], 0x77);
	EXPECT_EQ(buf[1000], 0x77);
	EXPECT_EQ(buf[1001], 0x11);

	// On the task's kernel stack: copied however aligned.
	char *stack = (char *)current->kernel_stack + 2048;
	rq = pc_request(WRITE);
	ASSERT_EQ(blk_rq_map_kern(d.q, rq, stack, 512, GFP_KERNEL), 0);
	EXPECT_TRUE(rq->cmd_flags & REQ_COPY_USER);
	bio = rq->bio;
	rq->bio = rq->biotail = nullptr;
	bio_endio(bio, 0);
	blk_put_request(rq);

	// A buffer the queue takes only in part is refused whole.
	blk_queue_max_hw_segments(d.q, 1);
	blk_queue_segment_boundary(d.q, 0xfff);
	rq = pc_request(WRITE);
	EXPECT_EQ(blk_rq_map_kern(d.q, rq, buf, 8192, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(rq->bio, nullptr);
	EXPECT_EQ(blk_rq_map_kern(d.q, rq, nullptr, 512, GFP_KERNEL), -EINVAL);
	blk_put_request(rq);
	__free_pages(pg, 1);
}

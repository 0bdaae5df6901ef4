// Request slots, scatter buffers, the reserve and its mapping.
#include "sg_env.h"
#include <string>

namespace {

using SgRecords = SgTest;

TEST_F(SgRecords, new_file_has_defaults_and_a_reserve)
{
	auto *f = open_sg();
	struct sg_file *sfp = f->sfp;
	EXPECT_EQ(sfp->timeout, 60 * HZ);
	EXPECT_EQ(sfp->user_timeout, 6000);
	EXPECT_EQ(sfp->cmd_q, 0);
	EXPECT_EQ(sfp->f_packid, 0);
	EXPECT_EQ(sfp->k_orphan, 0);
	EXPECT_EQ(sfp->reserve.bufflen, 32768u);
	EXPECT_GT(sfp->reserve.k_use_sg, 0);
	// SetUp's kref_init gives the device record its first reference; the open file adds the
	// second.
	EXPECT_EQ(atomic_read(&sdp->d_ref.refcount), 2);
	EXPECT_EQ(sdp->sfds.next, &sfp->sfd_siblings);
}

TEST_F(SgRecords, reserve_is_capped_by_the_queue_and_follows_def_reserved_size)
{
	blk_queue_max_sectors(sdev->queue, 16); // 8 KB
	auto *a = open_sg();
	EXPECT_EQ(a->sfp->reserve.bufflen, 8192u);
	blk_queue_max_sectors(sdev->queue, 1024);
	big_buff = 65536; // a /proc write, until the next open
	// A value other than SetUp's -1 is copied into big_buff at the next open, so the 65536 just
	// written is lost.
	def_reserved_size = 16384;
	auto *b = open_sg();
	EXPECT_EQ(big_buff, 16384);
	EXPECT_EQ(b->sfp->reserve.bufflen, 16384u);
}

TEST_F(SgRecords, slots_one_without_command_queueing_sixteen_with)
{
	auto *f = open_sg();
	struct sg_file *sfp = f->sfp;
	struct sg_req *a = sg_req_alloc(sfp);
	ASSERT_EQ(a, &sfp->req_slots[0]);
	EXPECT_EQ(sg_req_alloc(sfp), nullptr);
	sfp->cmd_q = 1;
	std::vector<struct sg_req *> taken{a};
	for (int i = 1; i < SG_MAX_QUEUE; i++) {
		struct sg_req *r = sg_req_alloc(sfp);
		ASSERT_NE(r, nullptr) << i;
		EXPECT_EQ(r->parent, sfp);
		taken.push_back(r);
	}
	EXPECT_EQ(sg_req_alloc(sfp), nullptr);
	EXPECT_EQ(listed(sfp), 16u);
	// A freed middle slot is reused and appended at the tail.
	EXPECT_EQ(sg_req_free(sfp, taken[5]), 1);
	// The slot has already left the list, so freeing it a second time must find nothing and report
	// 0.
	EXPECT_EQ(sg_req_free(sfp, taken[5]), 0);
	EXPECT_EQ(taken[5]->parent, nullptr);
	// Slot 5 is the one free place in the array, so it must be chosen; its place in the list is
	// then last, since array order and list order are independent.
	struct sg_req *again = sg_req_alloc(sfp);
	EXPECT_EQ(again, taken[5]);
	struct sg_req *tail = sfp->head;
	while (tail->next)
		tail = tail->next;
	EXPECT_EQ(tail, again);
	for (auto *r : taken)
		sg_req_free(sfp, r);
	EXPECT_EQ(sfp->head, nullptr);
}

// One build of size bytes with scatter_elem_sz at elem_sz. bufflen and order are compared just
// when err is 0; elem_after is what scatter_elem_sz must hold afterwards, on failure too.
struct indirect_case {
	int size;
	int elem_sz;
	int err;
	unsigned bufflen;
	int order;
	int elem_after;
};

TEST_F(SgRecords, indirect_buffers_round_and_size_their_groups)
{
	auto *f = open_sg();
	static const indirect_case cases[] = {
		{513, 32768, 0, 1024, 3, 32768},
		{0, 32768, 0, 512, 3, 32768},
		{-1, 32768, -EFAULT, 0, 0, 32768},
		{5000, 5000, 0, 5120, 1, 8192}, // the group is larger than asked: ask for it next time
		{9000, 1000, 0, 9216, 0, 4096}, // element sizes below a page become a page
	};
	for (const auto &c : cases) {
		scatter_elem_sz = c.elem_sz;
		scatter_elem_sz_prev = SG_SCATTER_SZ;
		struct sg_buffer b = {};
		EXPECT_EQ(sg_build_indirect(&b, f->sfp, c.size), c.err) << c.size;
		if (!c.err) {
			EXPECT_EQ(b.bufflen, c.bufflen) << c.size;
			EXPECT_EQ(b.page_order, c.order) << c.size;
			// The groups together must cover the rounded length: 9000 rounds up to 9216, which
			// takes at least three groups of 4096.
			EXPECT_EQ((u32)b.k_use_sg * (4096u << b.page_order) >= b.bufflen, true) << c.size;
		}
		EXPECT_EQ(scatter_elem_sz, c.elem_after) << c.size;
		sg_remove_scat(&b);
		EXPECT_EQ(b.pages, nullptr);
	}
}

TEST_F(SgRecords, indirect_buffer_drops_order_and_refuses_what_the_table_cannot_hold)
{
	auto *f = open_sg();
	long before = fake_pages_in_use;
	// Groups stop at two pages, 8192 bytes, so 65536 bytes take eight of them instead of two of 32
	// KB.
	fake_pages_max_order = 1;
	struct sg_buffer b = {};
	EXPECT_EQ(sg_build_indirect(&b, f->sfp, 65536), 0);
	EXPECT_EQ(b.page_order, 1);
	EXPECT_EQ(b.k_use_sg, 8);
	sg_remove_scat(&b);
	fake_pages_max_order = -1;

	// Four groups of 32 KB cannot hold 256 KB.
	sdp->sg_tablesize = 4;
	EXPECT_EQ(sg_build_indirect(&b, f->sfp, 262144), -ENOMEM);
	sg_remove_scat(&b);
	EXPECT_EQ(fake_pages_in_use, before);
}

TEST_F(SgRecords, reserve_halves_until_a_page_and_may_end_empty)
{
	auto *f = open_sg();
	// The sizes tried are read back from the log, so timeout logging must be on while the reserve
	// is built.
	scsi_logging_level = 5u << SCSI_LOG_TIMEOUT_SHIFT;
	fake_printk_clear();
	fake_pages_fail_after = 0;
	sg_remove_scat(&f->sfp->reserve);
	sg_build_reserve(f->sfp, 100000);
	fake_pages_fail_after = -1;
	scsi_logging_level = 0;
	std::string log(fake_printk_log, fake_printk_len);
	std::string tried;
	for (size_t p = 0; (p = log.find("buff_size=", p)) != std::string::npos; p += 10)
		tried += log.substr(p + 10, log.find(',', p) - p - 10) + " ";
	// Half of 6250 is 3125, less than a page, so the last try is raised to 4096; when that fails
	// too, the reserve stays empty.
	EXPECT_EQ(tried, "100000 50000 25000 12500 6250 4096 ");
	EXPECT_EQ(f->sfp->reserve.bufflen, 0u);
	EXPECT_EQ(f->sfp->reserve.pages, nullptr);
}

TEST_F(SgRecords, lending_the_reserve_takes_the_groups_the_size_needs)
{
	auto *f = open_sg();
	struct sg_file *sfp = f->sfp;
	ASSERT_EQ(sfp->reserve.page_order, 3);
	struct sg_req *srp = sg_req_alloc(sfp);
	// An order 3 group is 32768 bytes, so 20000 needs one. The request borrows the reserve's page
	// array instead of getting its own, and has to let go of the pointer on unlinking.
	sg_link_reserve(sfp, srp, 20000);
	EXPECT_EQ(srp->res_used, 1);
	EXPECT_EQ(srp->data.k_use_sg, 1);
	EXPECT_EQ(srp->data.bufflen, 20000u);
	EXPECT_EQ(srp->data.pages, sfp->reserve.pages);
	EXPECT_EQ(sg_reserve_busy(sfp), 1);
	sg_unlink_reserve(sfp, srp);
	EXPECT_EQ(srp->res_used, 0);
	EXPECT_EQ(srp->data.pages, nullptr);
	EXPECT_EQ(sg_reserve_busy(sfp), 0);
	sg_req_free(sfp, srp);
}

struct fake_area {
	struct vm_area_struct vma = {};
	fake_area(unsigned long len, unsigned long pgoff = 0)
	{
		vma.vm_start = 0x40000000;
		vma.vm_end = 0x40000000 + len;
		vma.vm_pgoff = pgoff;
	}
};

TEST_F(SgRecords, mapping_checks_then_faults_in_the_reserve_pages)
{
	sg_open_file *f = open_sg();
	struct sg_file *sfp = f->sfp;
	// The reserve is 32768 bytes: the first area is twice that, the second starts one page in, the
	// third fits exactly.
	fake_area too_long(65536), offset(4096, 1), ok(32768);
	EXPECT_EQ(sg_mmap(&f->filp, &too_long.vma), -ENOMEM);
	EXPECT_EQ(sg_mmap(&f->filp, &offset.vma), -EINVAL);
	EXPECT_EQ(sfp->mapped, 0);
	struct file none = {};
	EXPECT_EQ(sg_mmap(&none, &ok.vma), -ENXIO);
	ASSERT_EQ(sg_mmap(&f->filp, &ok.vma), 0);
	EXPECT_EQ(sfp->mapped, 1);
	EXPECT_TRUE(ok.vma.vm_flags & AREA_RESERVED);
	ASSERT_NE(ok.vma.vm_ops, nullptr);

	// Page 5 lies in the first 32 KB group, five pages in.
	struct fault_request req = {};
	req.pgoff = 5;
	ASSERT_EQ(ok.vma.vm_ops->fault(&ok.vma, &req), 0u);
	EXPECT_EQ(req.page, sfp->reserve.pages[0] + 5);
	put_page(req.page);
	// 32768 bytes are eight pages, 0 to 7, so 8 is the first one past the end.
	req.pgoff = 8;
	EXPECT_EQ(ok.vma.vm_ops->fault(&ok.vma, &req), FAULT_SIGBUS);
	// Without the file record behind the mapping even page 0, which lies inside the reserve, must
	// fail.
	ok.vma.vm_private_data = nullptr;
	req.pgoff = 0;
	EXPECT_EQ(ok.vma.vm_ops->fault(&ok.vma, &req), FAULT_SIGBUS);
}

TEST_F(SgRecords, fault_walks_groups_of_a_reserve_of_small_groups)
{
	sg_open_file *f = open_sg();
	struct sg_file *sfp = f->sfp;
	sg_remove_scat(&sfp->reserve);
	// One-page groups turn 16384 bytes into four groups, so page p is pages[p] and no longer an
	// offset into pages[0] as with 32 KB groups.
	scatter_elem_sz = 4096;
	sg_build_reserve(sfp, 16384);
	ASSERT_EQ(sfp->reserve.k_use_sg, 4);
	fake_area a(16384);
	ASSERT_EQ(sg_mmap(&f->filp, &a.vma), 0);
	for (u32 p = 0; p < 4; p++) {
		struct fault_request req = {};
		req.pgoff = p;
		ASSERT_EQ(a.vma.vm_ops->fault(&a.vma, &req), 0u) << p;
		EXPECT_EQ(req.page, sfp->reserve.pages[p]) << p;
		put_page(req.page);
	}
}

} // namespace

// The generic read entry over user segments and the mapping fault: the
// end of the file, bad segments, failed page reads, and the fault's
// bus errors and read-around limit.
#include "cache_fixture.h"
#include <orvane/aio.h>
#include <orvane/uio.h>
#include <orvane/mm_types.h>

struct FileRead : CacheTest {
	char *u = nullptr;
	void SetUp() override
	{
		CacheTest::SetUp();
		u = (char *)host_user_map(64 * 1024);
	}
	void TearDown() override
	{
		host_user_unmap();
		CacheTest::TearDown();
	}
	ssize_t readv_at(loff_t pos, std::initializer_list<struct iovec> segs)
	{
		std::vector<struct iovec> v(segs);
		struct kiocb kiocb;
		init_sync_kiocb(&kiocb, &file);
		kiocb.ki_pos = pos;
		ssize_t r = generic_file_aio_read(&kiocb, v.data(), v.size(), pos);
		last_pos = kiocb.ki_pos;
		return r;
	}
	ssize_t read_at(loff_t pos, size_t n) { return readv_at(pos, {{u, n}}); }
	loff_t last_pos = 0;
};

TEST_F(FileRead, reads_stop_at_the_end_of_the_file)
{
	inode.i_size = 3 * 4096 + 100;
	EXPECT_EQ(read_at(0, 8192), 8192);
	EXPECT_EQ(u[0], 0);
	EXPECT_EQ(u[4096], 1);
	EXPECT_EQ(last_pos, 8192);
	// Spanning the end: only the bytes up to the size.
	EXPECT_EQ(read_at(3 * 4096 + 50, 4096), 50);
	EXPECT_EQ(u[0], 3);
	EXPECT_EQ(read_at(3 * 4096 + 100, 10), 0);
	EXPECT_EQ(read_at(1 << 20, 10), 0);
	// A file of size 0 reads nothing, cached pages or not.
	inode.i_size = 0;
	EXPECT_EQ(read_at(0, 10), 0);
}

TEST_F(FileRead, a_bad_segment_ends_the_vector)
{
	inode.i_size = 8192;
	char *bad = (char *)(HOST_USER_BASE + 64 * 1024);
	EXPECT_EQ(readv_at(0, {{u, 100}, {bad, 100}}), 100);
	EXPECT_EQ(readv_at(0, {{bad, 100}, {u, 100}}), -EFAULT);
	EXPECT_EQ(readv_at(0, {{u, 0x80000000u}}), -EINVAL);
	// A faulting page in the middle of the buffer: the bytes before it.
	host_user_set_fault(HOST_USER_BASE + 4096, 4096, 1);
	EXPECT_EQ(read_at(0, 8192), 4096);
	host_user_set_fault(HOST_USER_BASE + 4096, 4096, 0);
}

TEST_F(FileRead, failed_page_read_gives_eio_and_shrinks_read_ahead)
{
	inode.i_size = 16 * 4096;
	file.f_ra.ra_pages = 0; // one page at a time
	fail_index = 2;
	EXPECT_EQ(read_at(0, 16 * 4096), 2 * 4096);
	EXPECT_EQ(read_at(2 * 4096, 100), -EIO);
	EXPECT_EQ(file.f_ra.ra_pages, 0u);
	file.f_ra.ra_pages = 32;
	EXPECT_EQ(read_at(2 * 4096, 100), -EIO);
	EXPECT_EQ(file.f_ra.ra_pages, 8u);
	fail_index = -1;
}

TEST_F(FileRead, sequential_reads_mark_a_page_accessed_once)
{
	inode.i_size = 4096;
	EXPECT_EQ(read_at(0, 100), 100);
	struct page *page = find_get_page(mapping, 0);
	ASSERT_NE(page, nullptr);
	ClearPageReferenced(page);
	// Continuing where the last read stopped: the same page, not counted.
	EXPECT_EQ(read_at(100, 100), 100);
	EXPECT_FALSE(PageReferenced(page));
	// Elsewhere in the page than the last read: counted.
	file.f_ra.prev_pos = 2000;
	EXPECT_EQ(read_at(200, 100), 100);
	EXPECT_TRUE(PageReferenced(page));
	put_page(page);
}

struct FileFault : CacheTest {
	struct vm_area_struct vma {};
	void SetUp() override
	{
		CacheTest::SetUp();
		vma.vm_file = &file;
		vma.vm_flags = AREA_READ | AREA_MAYREAD;
		ASSERT_EQ(generic_file_mmap(&file, &vma), 0);
		EXPECT_EQ(vma.vm_ops, &file_mapping_vm_ops);
	}
	unsigned fault(u32 pgoff, struct page **page)
	{
		struct fault_request req {};
		req.pgoff = pgoff;
		unsigned r = vma.vm_ops->fault(&vma, &req);
		*page = req.page;
		return r;
	}
};

TEST_F(FileFault, faults_map_locked_pages_and_refuse_past_the_end)
{
	set_size_pages(64);
	struct page *page = nullptr;
	EXPECT_EQ(fault(64, &page), FAULT_SIGBUS);
	unsigned r = fault(10, &page);
	EXPECT_EQ(r, FAULT_MAJOR | FAULT_LOCKED);
	ASSERT_NE(page, nullptr);
	EXPECT_TRUE(PageLocked(page) && PageUptodate(page));
	EXPECT_EQ(page->index, 10u);
	EXPECT_EQ(file.f_ra.prev_pos, 10 * 4096);
	unlock_page(page);
	put_page(page);
	// Read around the miss.
	auto reads = take_reads();
	EXPECT_TRUE(std::find(reads.begin(), reads.end(), 0u) != reads.end());
	EXPECT_TRUE(std::find(reads.begin(), reads.end(), 25u) != reads.end());
	// A cached page: no major fault.
	EXPECT_EQ(fault(11, &page), FAULT_LOCKED);
	unlock_page(page);
	put_page(page);

	struct vm_area_struct shared {};
	shared.vm_flags = AREA_SHARED | AREA_MAYWRITE;
	EXPECT_EQ(generic_file_readonly_mmap(&file, &shared), -EINVAL);
}

TEST_F(FileFault, random_faults_stop_reading_around)
{
	set_size_pages(100000);
	file.f_ra.mmap_miss = 100;
	struct page *page = nullptr;
	// The 101st miss reads only its own page.
	EXPECT_EQ(fault(50000, &page), FAULT_MAJOR | FAULT_LOCKED);
	unlock_page(page);
	put_page(page);
	EXPECT_EQ(take_reads(), range(50000, 1));
	EXPECT_EQ(file.f_ra.mmap_miss, 101u);
}

// sysinfo: uptime, load, threads, memory and swap in one record.
#include <orvane/sysinfo.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/errno.h>
#include <orvane/timekeeping.h>
#include <orvane/time.h>
#include <orvane/loadavg.h>
#include <orvane/fork.h>
#include <orvane/mm.h>
#include <orvane/highmem.h>
#include <orvane/mmzone.h>
#include <orvane/vmstat.h>
#include <orvane/swap.h>
#include <orvane/blkdev.h>
#include <asm/page.h>

// Gathers every figure into a record on the kernel stack, with memory first counted in pages, then
// rescales to bytes when the total is small enough. sysinfo_fill has no failure path; sys_sysinfo
// adds only the copy to user memory. mem_unit tells the reader which scale was used.
#define SI_LOAD_SHIFT 16

extern "C" {

void sysinfo_fill(struct sysinfo *info)
{
	// The whole record is copied to user space, so padding must not carry old stack contents.
	memset(info, 0, sizeof(*info));
	struct timespec tp;
	ktime_get_ts(&tp);
	monotonic_to_bootbased(&tp);
	// A started second counts in full: 12 s and 1 ns is reported as 13.
	info->uptime = (s32)(tp.tv_sec + (tp.tv_nsec ? 1 : 0));

	unsigned long loads[3];
	loadavg_get(loads, 0, SI_LOAD_SHIFT - LOAD_FSHIFT);
	for (int i = 0; i < 3; i++)
		info->loads[i] = (u32)loads[i];
	info->procs = (u16)thread_count;

	info->totalram = (u32)totalram_pages;
	info->freeram = (u32)nr_free_pages();
	info->sharedram = (u32)global_page_state(NR_SHMEM);
	info->bufferram = (u32)bdev_cached_pages_total();
	info->totalhigh = (u32)totalhigh_pages;
	info->freehigh = (u32)highmem_free_pages();
	swap_space_info(info);
	info->mem_unit = PAGE_SIZE;

	// Bytes when ram and swap together still fit in 32 bits, else every
	// value stays in pages.
	int bits = 0;
	// Takes the base-2 logarithm of the unit: 4096 gives 12.
	for (u32 unit = info->mem_unit; unit > 1; unit >>= 1)
		bits++;
	// Summed in 64 bits so the test cannot wrap. With 4096-byte pages, 1048575 pages pass and
	// 1048576 stay in pages.
	if ((((u64)info->totalram + info->totalswap) << bits) > 0xffffffffull)
		return;
	info->totalram <<= bits;
	info->freeram <<= bits;
	info->sharedram <<= bits;
	info->bufferram <<= bits;
	info->totalswap <<= bits;
	info->freeswap <<= bits;
	info->totalhigh <<= bits;
	info->freehigh <<= bits;
	info->mem_unit = 1;
}

long sys_sysinfo(struct sysinfo __user *info)
{
	struct sysinfo val;
	sysinfo_fill(&val);
	if (copy_to_user(info, &val, sizeof(val)))
		return -EFAULT;
	return 0;
}
}

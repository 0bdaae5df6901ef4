#include "neighbours.h"
#include <sys/mman.h>
#include <cstring>
#include <cstdlib>
#include <orvane/profiler.h>
#include <orvane/highmem.h>
#include <orvane/mm.h>
#include <orvane/dcache.h>
#include <orvane/fs.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <asm/irqflags.h>

std::vector<overflow_call> fake_overflows;
int fake_overflow_answer;
unsigned fake_page_refreshes;
std::vector<ext_sample> fake_samples;
std::vector<unsigned long> fake_traces;
std::vector<std::string> fake_profilefs_files;
int fake_profilefs_fail_at = -1;
int fake_pagefault_depth;
unsigned fake_pagefault_sections;
std::vector<fake_area> fake_areas;
unsigned fake_pmcs_enables;

void neighbours_reset()
{
	fake_overflows.clear();
	fake_overflow_answer = 0;
	fake_page_refreshes = 0;
	fake_samples.clear();
	fake_traces.clear();
	fake_profilefs_files.clear();
	fake_profilefs_fail_at = -1;
	fake_pagefault_depth = 0;
	fake_pagefault_sections = 0;
	fake_areas.clear();
	fake_pmcs_enables = 0;
}

low_stack::low_stack()
{
	// MAP_32BIT gives an address below 2 GB; round up to the stack alignment.
	void *p = mmap(nullptr, 3 * 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
	if (p == MAP_FAILED)
		abort();
	map = p;
	base = (u8 *)(((uintptr_t)p + 8191) & ~(uintptr_t)8191);
	memset(base, 0, 8192);
}

low_stack::~low_stack() { munmap(map, 3 * 8192); }

// Directory entries are only told apart by their address here.
static struct dentry fake_dirs[8];
static unsigned fake_dir_count;
static std::string dir_name[8];

static bool fake_create_fails() { return fake_profilefs_fail_at-- == 0; }

extern "C" {

int perf_handle_overflow(struct perf_event *event, int, struct perf_sample_data *data, struct trap_frame *regs)
{
	fake_overflows.push_back({event, data->period, regs});
	return fake_overflow_answer;
}

void perf_mmap_page_refresh(struct perf_event *) { fake_page_refreshes++; }

void profiler_add_ext_sample(unsigned long pc, struct trap_frame *const, unsigned long event, int is_kernel)
{
	fake_samples.push_back({pc, event, is_kernel, !arch_irqs_disabled_flags(arch_local_save_flags())});
}

void profiler_add_trace(unsigned long pc) { fake_traces.push_back(pc); }

struct dentry *profilefs_mkdir(struct superblock *, struct dentry *, const char *name)
{
	if (fake_create_fails() || fake_dir_count == 8)
		return nullptr;
	unsigned i = fake_dir_count++;
	dir_name[i] = name;
	return &fake_dirs[i];
}

int profilefs_add_ulong(struct superblock *, struct dentry *root, const char *name, unsigned long *)
{
	if (fake_create_fails())
		return -EFAULT;
	std::string prefix;
	for (unsigned i = 0; i < fake_dir_count; i++)
		if (root == &fake_dirs[i])
			prefix = dir_name[i] + "/";
	fake_profilefs_files.push_back(prefix + name);
	return 0;
}

void pagefault_disable(void)
{
	fake_pagefault_depth++;
	fake_pagefault_sections++;
}
void pagefault_enable(void) { fake_pagefault_depth--; }

// The areas of the test's address space, in address order.
struct vm_area_struct *find_vma(struct mm_struct *, unsigned long addr)
{
	static struct vm_area_struct vma;
	static struct file file;
	for (const auto &a : fake_areas) {
		if (a.end <= addr)
			continue;
		memset(&vma, 0, sizeof(vma));
		vma.vm_start = a.start;
		vma.vm_end = a.end;
		if (a.path) {
			memset(&file, 0, sizeof(file));
			file.f_path.dentry = (struct dentry *)a.path; // read back by d_path below
			vma.vm_file = &file;
		}
		return &vma;
	}
	return nullptr;
}

char *d_path(const struct path *path, char *buf, int buflen)
{
	const char *p = (const char *)path->dentry;
	size_t n = strlen(p);
	if ((int)n + 1 > buflen)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	char *out = buf + buflen - n - 1;
	memcpy(out, p, n + 1);
	return out;
}
}


extern "C" {
// The processor's counter enable, once per processor (sysfs.cpp on the board).
void ppc_enable_pmcs(void) { fake_pmcs_enables++; }
// The vDSO's trampolines, where a test puts them.
u32 vdso32_sigtramp;
u32 vdso32_rt_sigtramp;
}

extern "C" {
// The task's program break, which the stack-pointer checks' file also reads.
unsigned long mm_program_break(const struct mm_struct *mm) { return mm->brk; }
}

extern "C" {
// Queued perf work would kick the decrementer (time.cpp, which brings the
// board's set-up with it); nothing here drains the list.
void perf_pending_kick_decrementer(void) {}
}

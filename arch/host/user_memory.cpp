// The host's user-memory model and the access routines that run on it,
// with the contracts of the board's assembly versions.
#include <asm/host-user.h>
#include <asm/processor.h>
#include <orvane/errno.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
unsigned long host_user_top = USER_LIMIT_DEFAULT;
}
// Optional: a program without a frame provider pins nothing.
#pragma weak host_user_frame_get
#pragma weak host_user_frame_ref
#pragma weak host_user_frame_put

namespace {
unsigned long map_len;
std::vector<bool> page_faults;
int map_fd = -1;
// Per user page: the page record its frame aliases, once pinned.
std::vector<struct page *> frames;
std::vector<void *> frame_addrs;

bool mapped(unsigned long a)
{
	return a >= HOST_USER_BASE && a - HOST_USER_BASE < map_len;
}

// Kernel memory (the host's own) is always accessible.
bool can_touch(unsigned long a)
{
	return a >= KERNEL_BASE || host_user_accessible(a);
}
}

extern "C" {

// Pins the user pages from start while they are mapped and accessible;
// their count, or -EFAULT when not even the first could be pinned.
int get_user_pages_fast(unsigned long start, int nr_pages, int, struct page **pages)
{
	if (!host_user_frame_get || nr_pages <= 0)
		return -EFAULT;
	start &= ~(HOST_USER_PAGE - 1);
	int done = 0;
	for (; done < nr_pages; done++) {
		unsigned long a = start + (unsigned long)done * HOST_USER_PAGE;
		if (a + HOST_USER_PAGE - 1 > host_user_top || !host_user_accessible(a))
			break;
		unsigned long n = (a - HOST_USER_BASE) / HOST_USER_PAGE;
		if (!frames[n]) {
			void *frame = nullptr;
			struct page *pg = host_user_frame_get(&frame);
			if (!pg)
				break;
			if (mmap(frame, HOST_USER_PAGE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, map_fd,
				 (off_t)(a - HOST_USER_BASE)) != frame) {
				std::fprintf(stderr, "get_user_pages_fast: cannot alias %#lx: %s\n", a, std::strerror(errno));
				std::abort();
			}
			frames[n] = pg;
			frame_addrs[n] = frame;
		}
		host_user_frame_ref(frames[n]);
		pages[done] = frames[n];
	}
	return done ? done : -EFAULT;
}

unsigned long host_user_frames_mapped(void)
{
	unsigned long n = 0;
	for (struct page *pg : frames)
		n += pg != nullptr;
	return n;
}

void *host_user_map(unsigned long len)
{
	host_user_unmap();
	len = (len + HOST_USER_PAGE - 1) & ~(HOST_USER_PAGE - 1);
	map_fd = memfd_create("host-user", 0);
	void *p = map_fd >= 0 && ftruncate(map_fd, (off_t)len) == 0
			  ? mmap((void *)HOST_USER_BASE, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE,
				 map_fd, 0)
			  : MAP_FAILED;
	if (p != (void *)HOST_USER_BASE) {
		std::fprintf(stderr, "host_user_map: cannot map %#lx bytes at %#lx: %s\n", len, HOST_USER_BASE,
			     std::strerror(errno));
		std::abort();
	}
	map_len = len;
	page_faults.assign(len / HOST_USER_PAGE, false);
	frames.assign(len / HOST_USER_PAGE, nullptr);
	frame_addrs.assign(len / HOST_USER_PAGE, nullptr);
	host_user_top = USER_LIMIT_DEFAULT;
	return p;
}

unsigned long host_user_limit_set(unsigned long top)
{
	unsigned long old = host_user_top;
	host_user_top = top;
	return old;
}

void host_user_unmap(void)
{
	// The frames stop aliasing user memory before they go back.
	for (size_t n = 0; n < frames.size(); n++) {
		if (!frames[n])
			continue;
		mmap(frame_addrs[n], HOST_USER_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
		     0);
		host_user_frame_put(frames[n]);
	}
	frames.clear();
	frame_addrs.clear();
	if (map_len)
		munmap((void *)HOST_USER_BASE, map_len);
	if (map_fd >= 0)
		close(map_fd);
	map_fd = -1;
	map_len = 0;
	page_faults.clear();
}

void host_user_set_fault(unsigned long addr, unsigned long len, int faulting)
{
	if (!len)
		return;
	for (unsigned long a = addr & ~(HOST_USER_PAGE - 1); a < addr + len; a += HOST_USER_PAGE) {
		if (!mapped(a))
			continue;
		page_faults[(a - HOST_USER_BASE) / HOST_USER_PAGE] = faulting != 0;
		// Direct use of a faulting page by kernel code is a bug: make it crash.
		mprotect((void *)a, HOST_USER_PAGE, faulting ? PROT_NONE : PROT_READ | PROT_WRITE);
	}
}

int host_user_accessible(unsigned long a)
{
	return mapped(a) && !page_faults[(a - HOST_USER_BASE) / HOST_USER_PAGE];
}

unsigned long __copy_tofrom_user(void *to, const void *from, unsigned long n)
{
	auto *d = (unsigned char *)to;
	auto *s = (const unsigned char *)from;
	for (unsigned long i = 0; i < n; i++) {
		if (!can_touch((unsigned long)(s + i)) || !can_touch((unsigned long)(d + i)))
			return n - i;
		d[i] = s[i];
	}
	return 0;
}

unsigned long __clear_user(void *addr, unsigned long n)
{
	auto *d = (unsigned char *)addr;
	for (unsigned long i = 0; i < n; i++) {
		if (!can_touch((unsigned long)(d + i)))
			return n - i;
		d[i] = 0;
	}
	return 0;
}

long __strncpy_from_user(char *dst, const char *src, long n)
{
	for (long i = 0; i < n; i++) {
		if (!can_touch((unsigned long)(src + i)))
			return -EFAULT;
		dst[i] = src[i];
		if (!dst[i])
			return i;
	}
	return n;
}

unsigned long __strnlen_user(const char *s, unsigned long n, unsigned long top)
{
	unsigned long a = (unsigned long)s;
	if (a > top)
		return 0;
	unsigned long room = top - a + 1;
	unsigned long search = room && room < n ? room : n;
	for (unsigned long i = 0; i < search; i++) {
		if (!can_touch(a + i))
			return 0;
		if (!s[i])
			return i + 1;
	}
	return search < n ? 0 : n + 1;
}
}

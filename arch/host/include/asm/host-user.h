// asm/host-user.h (host): the simulated user address space the host
// versions of the access routines run against. It lies below 0xc0000000,
// like user memory on the board; addresses from 0xc0000000 up are the host
// process's own memory and stand for kernel memory. A user address outside
// the mapped range, or on a page made to fault, cannot be touched: the
// routines stop there as the board's do at a fault.
#pragma once

#define HOST_USER_BASE 0x10000000UL
#define HOST_USER_PAGE 4096UL

extern "C" {
// The highest address user accesses accept; read it as
// uaccess_user_limit().
extern unsigned long host_user_top;
// Sets the model's highest user address (tests move it to make their own
// memory, above 0xc0000000, count as the user's); the old one.
unsigned long host_user_limit_set(unsigned long top);
// Maps len bytes (whole pages) at HOST_USER_BASE, zeroed and accessible,
// and puts the highest user address back to the default. Replaces any
// earlier mapping.
void *host_user_map(unsigned long len);
void host_user_unmap(void);
// Makes the pages holding [addr, addr + len) fault (faulting != 0) or
// accessible again.
void host_user_set_fault(unsigned long addr, unsigned long len, int faulting);
// Whether one byte at addr can be touched by a user access.
int host_user_accessible(unsigned long addr);

// Pinning (get_user_pages_fast) gives user pages page records: the user
// range is a shared memory file, and a pinned page's frame is mapped over
// the same file page, so the kernel and the user see one page. The frames
// come from a provider the test links (tests/support/user_frames.cpp);
// without one nothing can be pinned.
struct page;
// A fresh page holding the one reference the user mapping keeps; its frame.
// The model's references are weak: null without a provider.
struct page *host_user_frame_get(void **frame);
void host_user_frame_ref(struct page *page);
void host_user_frame_put(struct page *page);
// Pages pinned and not yet given back by host_user_unmap.
unsigned long host_user_frames_mapped(void);
}

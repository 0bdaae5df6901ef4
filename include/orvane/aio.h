// include/orvane/aio.h: asynchronous I/O contexts of an address space.
#pragma once

extern "C" {
struct mm_struct;

void exit_aio(struct mm_struct *mm);
}

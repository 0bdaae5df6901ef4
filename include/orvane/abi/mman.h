// include/orvane/abi/mman.h: protections and mapping flags of mmap and
// mprotect.
#pragma once

#define PROT_NONE 0x0u
#define PROT_READ 0x1u
#define PROT_WRITE 0x2u
#define PROT_EXEC 0x4u

#define MAP_SHARED 0x1u
#define MAP_PRIVATE 0x2u
#define MAP_TYPE 0xfu
#define MAP_FIXED 0x10u
#define MAP_ANONYMOUS 0x20u
#define MAP_NORESERVE 0x40u
#define MAP_LOCKED 0x80u
#define MAP_GROWSDOWN 0x100u
#define MAP_DENYWRITE 0x800u
#define MAP_EXECUTABLE 0x1000u
#define MAP_POPULATE 0x8000u
#define MAP_NONBLOCK 0x10000u
#define MAP_HUGETLB 0x40000u

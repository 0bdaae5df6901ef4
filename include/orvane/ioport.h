// include/orvane/ioport.h: resource records, the ranges of the memory and
// port address spaces that drivers claim.
#pragma once
#include <orvane/types.h>

extern "C" {
struct resource {
	u64 start;
	u64 end; // inclusive
	const char *name;
	u32 flags;
	struct resource *parent, *sibling, *child;
};
}

#define IORESOURCE_IO 0x00000100u
#define IORESOURCE_MEM 0x00000200u
#define IORESOURCE_PREFETCH 0x00001000u
#define IORESOURCE_UNSET 0x20000000u

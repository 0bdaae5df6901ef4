// Host stand-in for temporary page mappings: the page's own address, with
// the mappings outstanding counted and an atomic mapping taken outside its
// slot or with interrupts on flagged.
#include "fake_mm.h"
#include <orvane/mm_types.h>
#include "kheaders_prep.h"
#include <orvane/mm.h>

int fake_kmaps, fake_kmap_atomics;
int fake_kmap_atomic_bad_slot;

extern "C" {
extern unsigned long host_msr;

void *kmap(struct page *page)
{
	fake_kmaps++;
	return page_address(page);
}
void kunmap(struct page *) { fake_kmaps--; }
void *kmap_atomic(struct page *page, int type)
{
	if (type != 5 || (host_msr & 0x8000))
		fake_kmap_atomic_bad_slot++;
	fake_kmap_atomics++;
	return page_address(page);
}
void kunmap_atomic(void *, int) { fake_kmap_atomics--; }
// Sections of atomic user copies; the host's user model never sleeps.
int fake_pagefaults_disabled;
void pagefault_disable(void) { fake_pagefaults_disabled++; }
void pagefault_enable(void) { fake_pagefaults_disabled--; }
}

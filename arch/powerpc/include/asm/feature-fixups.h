// asm/feature-fixups.h: code sections that start-up rewrites for the
// running core. A section keeps its default code when
// (features & mask) == value; otherwise its alternative is copied over its
// start and the rest is filled with no-ops. The alternative must not be
// longer than the default code.
//
// Assembly:
//	BEGIN_FTR_SECTION
//		default code
//	FTR_SECTION_ELSE
//		alternative
//	ALT_FTR_SECTION_END(mask, value)
// or, with no alternative (the code becomes no-ops):
//	BEGIN_FTR_SECTION
//		code
//	END_FTR_SECTION_IFSET(mask)	(kept when a feature bit of mask is set)
//
// C++ inline assembly: ASM_FTR_IFSET(default, alternative, mask) and the
// other ASM_ forms below. Sections use local labels 95-99 and do not nest.
#pragma once

#define FTR_ALT_SECTION .text.ftr_alt

#ifndef __ASSEMBLY__
#include <orvane/types.h>

extern "C" {
// 24 bytes; the four positions are signed offsets from the entry itself,
// so the table needs no relocation.
struct feature_fixup_entry {
	u32 mask;
	u32 value;
	s32 start_off;
	s32 end_off;
	s32 alt_start_off;
	s32 alt_end_off;
};

void feature_fixups_apply(unsigned long features, void *first, void *end);
// Each site is a self-relative 32-bit offset to a sync instruction.
void lwsync_fixups_apply(unsigned long features, void *first, void *end);

extern struct feature_fixup_entry __start___ftr_fixup[], __stop___ftr_fixup[];
extern struct feature_fixup_entry __start___mmu_ftr_fixup[], __stop___mmu_ftr_fixup[];
extern s32 __start___lwsync_fixup[], __stop___lwsync_fixup[];
}

static_assert(sizeof(struct feature_fixup_entry) == 24);

#define __FTR_STR1(x) #x
#define __FTR_STR(x) __FTR_STR1(x)

#define __FTR_ASM_ENTRY(sect, mask, value)                                        \
	".pushsection " #sect ",\"a\"\n"                                          \
	".balign 4\n"                                                             \
	"99:\n"                                                                   \
	".long " __FTR_STR(mask) "\n"                                           \
	".long " __FTR_STR(value) "\n"                                          \
	".long 97b - 99b\n"                                                       \
	".long 98b - 99b\n"                                                       \
	".long 95b - 99b\n"                                                       \
	".long 96b - 99b\n"                                                       \
	".popsection\n"

#define __ASM_FTR_SECTION(sect, mask, value, dflt, alt)                           \
	"97:\n" dflt "\n98:\n"                                                    \
	".pushsection " __FTR_STR(FTR_ALT_SECTION) ",\"ax\"\n"                  \
	"95:\n" alt "\n96:\n"                                                     \
	".popsection\n" __FTR_ASM_ENTRY(sect, mask, value)

// Keeps dflt when any bit of mask is set, else runs alt.
#define ASM_FTR_IFSET(dflt, alt, mask) __ASM_FTR_SECTION(__ftr_fixup, mask, mask, dflt, alt)
// Keeps dflt when every bit of mask is clear, else runs alt.
#define ASM_FTR_IFCLR(dflt, alt, mask) __ASM_FTR_SECTION(__ftr_fixup, mask, 0, dflt, alt)
#define ASM_MMU_FTR_IFSET(dflt, alt, mask) __ASM_FTR_SECTION(__mmu_ftr_fixup, mask, mask, dflt, alt)
#define ASM_MMU_FTR_IFCLR(dflt, alt, mask) __ASM_FTR_SECTION(__mmu_ftr_fixup, mask, 0, dflt, alt)

#else

#define BEGIN_FTR_SECTION 97:
#define FTR_SECTION_ELSE 98: ; .pushsection FTR_ALT_SECTION, "ax" ; 95:
#define __FTR_END(sect, mask, value) \
	96: ; .popsection ; \
	.pushsection sect, "a" ; .balign 4 ; \
	99: ; .long mask ; .long value ; \
	.long 97b - 99b ; .long 98b - 99b ; .long 95b - 99b ; .long 96b - 99b ; \
	.popsection

#define ALT_FTR_SECTION_END(mask, value) __FTR_END(__ftr_fixup, mask, value)
#define END_FTR_SECTION(mask, value) FTR_SECTION_ELSE ; ALT_FTR_SECTION_END(mask, value)
#define END_FTR_SECTION_IFSET(mask) END_FTR_SECTION(mask, mask)
#define END_FTR_SECTION_IFCLR(mask) END_FTR_SECTION(mask, 0)

#define BEGIN_MMU_FTR_SECTION 97:
#define MMU_FTR_SECTION_ELSE FTR_SECTION_ELSE
#define ALT_MMU_FTR_SECTION_END(mask, value) __FTR_END(__mmu_ftr_fixup, mask, value)
#define END_MMU_FTR_SECTION(mask, value) FTR_SECTION_ELSE ; ALT_MMU_FTR_SECTION_END(mask, value)
#define END_MMU_FTR_SECTION_IFSET(mask) END_MMU_FTR_SECTION(mask, mask)
#define END_MMU_FTR_SECTION_IFCLR(mask) END_MMU_FTR_SECTION(mask, 0)

#endif

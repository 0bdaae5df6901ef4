/* The vDSO from user space: finding it through AT_SYSINFO_EHDR, looking
 * its functions up in its dynamic symbol table (with their version), and
 * calling them with the kernel's convention (the result in r3, and r4 for
 * a 64-bit one; CR0[SO] set when a system call behind it failed). */
#ifndef RT_VDSO_H
#define RT_VDSO_H
#include "rt.h"
#include <orvane/abi/elf.h>
#include <orvane/abi/vdso.h>

/* The ELF records and tags are <orvane/abi/elf.h>'s, the version name and
 * the data page's offsets <orvane/abi/vdso.h>'s. */

/* The parsed image: addresses are the image's own plus the bias. */
struct rt_vdso {
	uintptr_t base;
	uintptr_t bias;
	const struct elf32_sym *syms;
	uint32_t nsyms;
	const char *strs;
	const uint16_t *versym;
	const struct elf32_verdef *verdef;
};

/* 0 when found and well formed, else a short reason. */
static inline const char *rt_vdso_open(struct rt_vdso *v)
{
	memset(v, 0, sizeof(*v));
	v->base = getauxval(AT_SYSINFO_EHDR);
	if (!v->base)
		return "no AT_SYSINFO_EHDR";
	const struct elf32_hdr *eh = (const struct elf32_hdr *)v->base;
	if (memcmp(eh->e_ident, "\177ELF", 4) || eh->e_ident[4] != 1 || eh->e_ident[5] != 2 || eh->e_type != ET_DYN ||
	    eh->e_machine != EM_PPC)
		return "not an ELF32 big-endian PowerPC shared object";
	const struct elf32_phdr *ph = (const struct elf32_phdr *)(v->base + eh->e_phoff);
	const struct elf32_phdr *load = NULL, *dyn = NULL;
	for (int i = 0; i < eh->e_phnum; i++) {
		if (ph[i].p_type == PT_LOAD && !load)
			load = &ph[i];
		if (ph[i].p_type == PT_DYNAMIC)
			dyn = &ph[i];
	}
	if (!load || !dyn)
		return "no load or dynamic segment";
	v->bias = v->base + load->p_offset - load->p_vaddr;
	const int32_t *d = (const int32_t *)(dyn->p_vaddr + v->bias);
	const uint32_t *hash = NULL;
	for (; d[0] != DT_NULL; d += 2) {
		uintptr_t p = (uintptr_t)d[1] + v->bias;
		switch ((uint32_t)d[0]) {
		case DT_HASH: hash = (const uint32_t *)p; break;
		case DT_STRTAB: v->strs = (const char *)p; break;
		case DT_SYMTAB: v->syms = (const struct elf32_sym *)p; break;
		case DT_VERSYM: v->versym = (const uint16_t *)p; break;
		case DT_VERDEF: v->verdef = (const struct elf32_verdef *)p; break;
		}
	}
	if (!hash || !v->strs || !v->syms)
		return "no hash, string or symbol table";
	v->nsyms = hash[1];
	return NULL;
}

/* The version name of version index ndx, or NULL. */
static inline const char *rt_vdso_version(const struct rt_vdso *v, uint16_t ndx)
{
	const struct elf32_verdef *d = v->verdef;
	while (d) {
		if ((d->vd_ndx & 0x7fff) == (ndx & 0x7fff) && !(d->vd_flags & VER_FLG_BASE)) {
			const struct elf32_verdaux *a = (const struct elf32_verdaux *)((const char *)d + d->vd_aux);
			return v->strs + a->vda_name;
		}
		if (!d->vd_next)
			break;
		d = (const struct elf32_verdef *)((const char *)d + d->vd_next);
	}
	return NULL;
}

/* The address of a defined function or object of that name and version,
 * or 0. */
static inline uintptr_t rt_vdso_sym(const struct rt_vdso *v, const char *name, const char *version)
{
	for (uint32_t i = 1; i < v->nsyms; i++) {
		const struct elf32_sym *s = &v->syms[i];
		if (!s->st_name || !s->st_shndx || strcmp(v->strs + s->st_name, name))
			continue;
		if (version) {
			const char *have = v->versym ? rt_vdso_version(v, v->versym[i]) : NULL;
			if (!have || strcmp(have, version))
				continue;
		}
		return s->st_value + v->bias;
	}
	return 0;
}

/* Calls fn(a, b) as the vDSO's callers do; *so gets CR0[SO]. The result
 * is r3, and r4 in *low when low is given. */
static inline long rt_vdso_call(uintptr_t fn, long a, long b, int *so, uint32_t *low)
{
	register long r3 __asm__("r3") = a;
	register long r4 __asm__("r4") = b;
	uint32_t cr;
	__asm__ volatile("mtctr %3\n\tbctrl\n\tmfcr %2"
			 : "+r"(r3), "+r"(r4), "=r"(cr)
			 : "r"(fn)
			 : "r0", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "ctr", "lr", "xer", "cr0", "cr1",
			   "cr5", "cr6", "cr7", "memory");
	if (so)
		*so = (cr >> 28) & 1;
	if (low)
		*low = (uint32_t)r4;
	return r3;
}

#endif

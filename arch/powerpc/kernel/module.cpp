// The e500 part of module loading that touches the running machine: the
// module areas, the bug table and the feature sections of a loaded module.
#include <orvane/module.h>
#include <orvane/elf.h>
#include <orvane/extable.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <asm/cputable.h>
#include <asm/feature-fixups.h>

// Low memory is mapped executable by the boot's CAM entries, so the slab
// allocator serves executable areas.
extern "C" void *module_area_alloc(unsigned long size)
{
	return size ? kmalloc(size, GFP_KERNEL) : nullptr;
}

extern "C" void module_area_free(struct module *, void *area)
{
	kfree(area);
}

static const struct elf32_shdr *find_sec(const struct elf32_hdr *hdr, const struct elf32_shdr *sechdrs,
					 const char *name)
{
	const char *names = (const char *)(unsigned long)sechdrs[hdr->e_shstrndx].sh_addr;
	for (unsigned int i = 1; i < hdr->e_shnum; i++)
		if (!strcmp(names + sechdrs[i].sh_name, name))
			return &sechdrs[i];
	return nullptr;
}

extern "C" int module_arch_finish(const struct elf32_hdr *hdr, const struct elf32_shdr *sechdrs,
				  struct module *mod)
{
	int err = module_bug_list_add(hdr, sechdrs, mod);
	if (err)
		return err;
	const struct elf32_shdr *s;
	if ((s = find_sec(hdr, sechdrs, "__ftr_fixup")))
		feature_fixups_apply(cur_cpu_spec->core_features, (void *)(unsigned long)s->sh_addr,
				     (void *)(unsigned long)(s->sh_addr + s->sh_size));
	if ((s = find_sec(hdr, sechdrs, "__mmu_ftr_fixup")))
		feature_fixups_apply(cur_cpu_spec->mmu_feature_bits, (void *)(unsigned long)s->sh_addr,
				     (void *)(unsigned long)(s->sh_addr + s->sh_size));
	if ((s = find_sec(hdr, sechdrs, "__lwsync_fixup")))
		lwsync_fixups_apply(cur_cpu_spec->core_features, (void *)(unsigned long)s->sh_addr,
				    (void *)(unsigned long)(s->sh_addr + s->sh_size));
	return 0;
}

extern "C" void module_arch_release(struct module *mod)
{
	module_bug_list_remove(mod);
}

// lib/bug.cpp: the bug table. BUG() and WARN_ON() compile to one trap word
// each, listed with its flags in the kernel's table or in a module's
// "__bug_table" section; the program-check handler asks here which it was.
#include <orvane/extable.h>
#include <orvane/module.h>
#include <orvane/elf.h>
#include <orvane/printk.h>
#include <orvane/kernel.h>

extern "C" {
struct list_head module_bug_list = LIST_HEAD_INIT(module_bug_list);
}

static const struct bug_entry *bug_scan(const struct bug_entry *first, const struct bug_entry *end,
					unsigned long addr)
{
	for (const struct bug_entry *b = first; b < end; b++)
		if (b->bug_addr == addr)
			return b;
	return nullptr;
}

extern "C" const struct bug_entry *bug_table_find(unsigned long addr)
{
	const struct bug_entry *b = bug_scan(__start___bug_table, __stop___bug_table, addr);
	if (b)
		return b;
	struct module *mod;
	list_for_each_entry(mod, &module_bug_list, assert_site_link) {
		b = bug_scan(mod->assert_sites, mod->assert_sites + mod->assert_site_count, addr);
		if (b)
			return b;
	}
	return nullptr;
}

extern "C" int bug_trap_report(unsigned long addr, struct trap_frame *frame)
{
	if (!bug_addr_in_kernel(addr))
		return 0;
	const struct bug_entry *b = bug_table_find(addr);
	printk(KERN_EMERG "------------[ cut here ]------------\n");
	if (b && (b->flags & BUGFLAG_WARNING)) {
		printk(KERN_ERR "Badness at %p [verbose debug info unavailable]\n", (void *)addr);
		show_regs(frame);
		add_taint(TAINT_WARN);
		oops_end_trace();
		return 1;
	}
	printk(KERN_CRIT "Kernel BUG at %p [verbose debug info unavailable]\n", (void *)addr);
	return 2;
}

static bool name_is(const char *s, const char *want)
{
	while (*want && *s == *want) {
		s++;
		want++;
	}
	return *s == *want;
}

extern "C" int module_bug_list_add(const struct elf32_hdr *hdr, const struct elf32_shdr *sechdrs,
				   struct module *mod)
{
	mod->assert_sites = nullptr;
	mod->assert_site_count = 0;
	const char *names = (const char *)(unsigned long)sechdrs[hdr->e_shstrndx].sh_addr;
	for (unsigned i = 1; i < hdr->e_shnum; i++) {
		if (!name_is(names + sechdrs[i].sh_name, "__bug_table"))
			continue;
		mod->assert_sites = (struct bug_entry *)(unsigned long)sechdrs[i].sh_addr;
		mod->assert_site_count = sechdrs[i].sh_size / sizeof(struct bug_entry);
		break;
	}
	// Listed even without a table, so removal never has to ask.
	list_add(&mod->assert_site_link, &module_bug_list);
	return 0;
}

extern "C" void module_bug_list_remove(struct module *mod)
{
	list_del(&mod->assert_site_link);
}

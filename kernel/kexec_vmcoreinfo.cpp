// The VMCOREINFO text: where a dump tool finds this kernel's records and
// how they are laid out, taken from the records themselves.
#include <orvane/kexec.h>
#include <orvane/init.h>
#include <orvane/utsname.h>
#include <orvane/sections.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mmzone.h>
#include <orvane/page-flags.h>
#include <orvane/vmalloc.h>
#include <orvane/printk.h>
#include <stddef.h>

// The fixed part of each line is one literal, made by the compiler.
#define VMCOREINFO_TEXT(text) text, sizeof(text) - 1
#define VMCOREINFO_SYMBOL(name) \
	vmcoreinfo_add_number(VMCOREINFO_TEXT("SYMBOL(" #name ")="), (unsigned long)&name, false, true)
#define VMCOREINFO_SIZE(name, type) \
	vmcoreinfo_add_number(VMCOREINFO_TEXT("SIZE(" #name ")="), (unsigned long)sizeof(type), false, false)
#define VMCOREINFO_OFFSET(name, type, field)                                                                \
	vmcoreinfo_add_number(VMCOREINFO_TEXT("OFFSET(" #name "." #field ")="), (unsigned long)offsetof(type, field), \
			      false, false)
#define VMCOREINFO_LENGTH(name, value) \
	vmcoreinfo_add_number(VMCOREINFO_TEXT("LENGTH(" name ")="), (unsigned long)(value), false, false)
#define VMCOREINFO_NUMBER(name) \
	vmcoreinfo_add_number(VMCOREINFO_TEXT("NUMBER(" #name ")="), (unsigned long)(long)(name), true, false)

extern "C" int vmcoreinfo_boot_fill(void)
{
	vmcoreinfo_add_line("OSRELEASE=%s\n", init_uts_ns.name.release);
	vmcoreinfo_add_number(VMCOREINFO_TEXT("PAGESIZE="), (unsigned long)(long)PAGE_SIZE, true, false);
	VMCOREINFO_SYMBOL(init_uts_ns);
	VMCOREINFO_SYMBOL(_stext);
	VMCOREINFO_SYMBOL(mem_map);
	VMCOREINFO_SYMBOL(contig_page_data);
	VMCOREINFO_SIZE(page, struct page);
	VMCOREINFO_SIZE(pglist_data, struct pglist_data);
	VMCOREINFO_SIZE(zone, struct zone);
	VMCOREINFO_SIZE(free_area, struct free_area);
	VMCOREINFO_SIZE(list_head, struct list_head);
	VMCOREINFO_OFFSET(page, struct page, flags);
	VMCOREINFO_OFFSET(page, struct page, _count);
	VMCOREINFO_OFFSET(page, struct page, mapping);
	VMCOREINFO_OFFSET(page, struct page, lru);
	VMCOREINFO_OFFSET(pglist_data, struct pglist_data, node_zones);
	VMCOREINFO_OFFSET(pglist_data, struct pglist_data, nr_zones);
	VMCOREINFO_OFFSET(pglist_data, struct pglist_data, node_mem_map);
	VMCOREINFO_OFFSET(pglist_data, struct pglist_data, node_start_pfn);
	VMCOREINFO_OFFSET(pglist_data, struct pglist_data, node_spanned_pages);
	VMCOREINFO_OFFSET(pglist_data, struct pglist_data, node_id);
	VMCOREINFO_OFFSET(zone, struct zone, free_area);
	VMCOREINFO_OFFSET(zone, struct zone, vm_stat);
	VMCOREINFO_OFFSET(zone, struct zone, spanned_pages);
	VMCOREINFO_OFFSET(free_area, struct free_area, free_list);
	VMCOREINFO_OFFSET(list_head, struct list_head, next);
	VMCOREINFO_OFFSET(list_head, struct list_head, prev);
	VMCOREINFO_OFFSET(vm_struct, struct vm_struct, addr);
	VMCOREINFO_LENGTH("zone.free_area", MAX_ORDER);
	log_buf_vmcoreinfo();
	VMCOREINFO_LENGTH("free_area.free_list", MIGRATE_TYPES);
	VMCOREINFO_NUMBER(NR_FREE_PAGES);
	VMCOREINFO_NUMBER(PG_lru);
	VMCOREINFO_NUMBER(PG_private);
	VMCOREINFO_NUMBER(PG_swapcache);
	return 0;
}
device_initcall(vmcoreinfo_boot_fill);

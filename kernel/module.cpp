// Module loading, linking and unloading. The loader checks the object
// from one kernel copy, lays its allocatable sections out in a core and an
// init area, resolves its undefined symbols against the export tables and
// lets the architecture relocate it. Every failure frees what it made: a
// refused object leaves no area, list entry or use link behind.
#include <orvane/module.h>
#include <orvane/elf.h>
#include <orvane/extable.h>
#include <orvane/moduleparam.h>
#include <orvane/mutex.h>
#include <orvane/notifier.h>
#include <orvane/wait.h>
#include <orvane/sched.h>
#include <orvane/rcupdate.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/uaccess.h>
#include <orvane/cred.h>
#include <orvane/kernel.h>
#include <orvane/init.h>
#include <orvane/startup.h>
#include <orvane/irqflags.h>
#include <orvane/async.h>
#include <orvane/err.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <orvane/kallsyms.h>
#include <orvane/immediate.h>
#include <orvane/capability.h>
#include <orvane/timer.h>
#include <asm/cacheflush.h>
// Links relocatable ELF objects into the running kernel and takes them out again. sys_init_module
// copies an object in under module_mutex, load_object turns it into a placed and listed module,
// and the module's own initialisation then runs without the mutex. The state field steers the
// rest: COMING while initialisation runs, LIVE once it has succeeded, GOING when it failed or an
// unload began, and try_module_get refuses a GOING module. Symbol imports become one use link and
// one reference per pair of modules, which sys_delete_module tests before it waits for the count
// to reach zero. Both exits share module_teardown, which unlists the record, waits for list
// readers and then frees the areas.
#define MODULE_MAX_IMAGE (64u << 20)
#define O_TRUNC_FLAG 0x200u
#define O_NONBLOCK_FLAG 0x800u
// Marks an offset kept in sh_entsize as one in the init area. Offset 0x40 is stored as 0x80000040
// for init and as 0x40 for core.
#define INIT_PLACED 0x80000000u
// Has the INIT_PLACED bit set as well, so code that decodes a placement has to rule this value out
// first.
#define NOT_PLACED 0xffffffffu

extern "C" {
extern const struct exported_symbol __start___ksymtab[], __stop___ksymtab[];
extern const struct exported_symbol __start___ksymtab_gpl[], __stop___ksymtab_gpl[];
extern const u32 __start___kcrctab[], __start___kcrctab_gpl[];

static BLOCKING_NOTIFIER_HEAD(module_notifier_chain);
static DECLARE_WAIT_QUEUE_HEAD(module_wait_queue);
int modules_disabled;

// An empty function that exists for its export: load_object compares the checksum of this symbol
// before it goes on with an object.
void module_layout(void) {}
EXPORT_SYMBOL(module_layout);

int register_module_notifier(struct notifier *nb)
{
	return blocking_notifier_chain_register(&module_notifier_chain, nb);
}
int unregister_module_notifier(struct notifier *nb)
{
	return blocking_notifier_chain_unregister(&module_notifier_chain, nb);
}

unsigned int module_refcount(struct module *mod) { return mod->refcount; }

// Returns false once the module is GOING, and then the caller holds nothing. A null module stands
// for the kernel itself, which needs no reference, so callers can pass a symbol's owner without
// testing it.
bool try_module_get(struct module *mod)
{
	if (!mod)
		return true;
	unsigned long flags;
	// The state test and the increment must be one step on this CPU. An unload that set GOING
	// between them would see a count that is about to grow.
	local_irq_save(flags);
	bool ok = mod->state != MODULE_STATE_GOING;
	if (ok)
		mod->refcount++;
	local_irq_restore(flags);
	return ok;
}

void module_put(struct module *mod)
{
	if (!mod)
		return;
	unsigned long flags;
	local_irq_save(flags);
	mod->refcount--;
	// The unloader sleeps until the last reference goes.
	if (mod->state == MODULE_STATE_GOING && mod->unload_waiter)
		wake_up_process(mod->unload_waiter);
	local_irq_restore(flags);
}
EXPORT_SYMBOL(try_module_get);
EXPORT_SYMBOL(module_put);

// For a thread running in module code: the put may let the unload proceed, so the thread exits
// from here and does not return into the module.
void __module_put_and_exit(struct module *mod, long code)
{
	module_put(mod);
	do_exit(code);
}
EXPORT_SYMBOL(__module_put_and_exit);

// Export search: the kernel's tables, then every listed module's.
bool each_symbol(bool (*fn)(const struct exported_symbol *, struct module *, unsigned int, void *), void *data)
{
	// The plain exports are searched before the GPL ones, and a true result from fn ends the walk,
	// so the first match wins. The owner passed for both kernel tables is null.
	const struct exported_symbol *tables[2][2] = { { __start___ksymtab, __stop___ksymtab },
							{ __start___ksymtab_gpl, __stop___ksymtab_gpl } };
	for (auto &t : tables)
		for (unsigned int i = 0; t[0] + i < t[1]; i++)
			if (fn(t[0], nullptr, i, data))
				return true;
	struct module *mod;
	// The list may change under a caller without module_mutex. Such callers keep interrupts off,
	// as __symbol_get does, because module_teardown waits for them in synchronize_sched before it
	// frees a record.
	list_for_each_entry(mod, &module_list, list_link)
		for (unsigned int i = 0; i < mod->export_count; i++)
			if (fn(mod->exports, mod, i, data))
				return true;
	return false;
}
EXPORT_SYMBOL(each_symbol);

// Carries the wanted name into each_symbol and the result back out. The last three fields have
// meaning once match_symbol has returned true.
struct symbol_search {
	const char *name;
	const struct exported_symbol *found;
	struct module *owner;
	const u32 *checksum;
};

static bool match_symbol(const struct exported_symbol *table, struct module *owner, unsigned int i, void *data)
{
	struct symbol_search *s = (struct symbol_search *)data;
	if (strcmp(table[i].name, s->name))
		return false;
	s->found = &table[i];
	s->owner = owner;
	// Checksum tables run parallel to the export tables, so index i serves both. A module without
	// such a table gives null, which module_check_symbol_crc accepts as nothing to compare.
	if (owner)
		s->checksum = owner->export_checksums ? &owner->export_checksums[i] : nullptr;
	else
		s->checksum = table == __start___ksymtab ? &__start___kcrctab[i] : &__start___kcrctab_gpl[i];
	return true;
}

// Writes owner and checksum on a hit and leaves them untouched on a miss, so callers must test the
// result before reading either. It takes no reference: the owner stays valid under module_mutex or
// with interrupts off.
const struct exported_symbol *find_symbol(const char *name, struct module **owner, const u32 **checksum)
{
	struct symbol_search s = { name, nullptr, nullptr, nullptr };
	if (!each_symbol(match_symbol, &s))
		return nullptr;
	if (owner)
		*owner = s.owner;
	if (checksum)
		*checksum = s.checksum;
	return s.found;
}
EXPORT_SYMBOL(find_symbol);

// Returns 0 when the symbol is missing, its module is not LIVE or the reference is refused. A
// nonzero value comes with a reference on the owner, which __symbol_put gives back.
unsigned long __symbol_get(const char *name)
{
	struct module *owner;
	unsigned long value = 0, flags;
	// Covers both lookup and get: without it the owner could be unlisted and freed after
	// find_symbol has returned it.
	local_irq_save(flags);
	const struct exported_symbol *sym = find_symbol(name, &owner, nullptr);
	if (sym && (!owner || owner->state == MODULE_STATE_LIVE) && try_module_get(owner))
		value = sym->value;
	local_irq_restore(flags);
	return value;
}
EXPORT_SYMBOL(__symbol_get);

void __symbol_put(const char *name)
{
	struct module *owner;
	unsigned long flags;
	local_irq_save(flags);
	const struct exported_symbol *sym = find_symbol(name, &owner, nullptr);
	BUG_ON(!sym);
	module_put(owner);
	local_irq_restore(flags);
}
EXPORT_SYMBOL(__symbol_put);

// The counterpart of a symbol get for callers that kept the address and not the name. Kernel text
// has no count to drop; any other address must lie in a module's text.
void symbol_put_addr(void *address)
{
	unsigned long a = (unsigned long)address;
	if (core_text_address(a))
		return;
	struct module *mod = __module_text_address(a);
	BUG_ON(!mod);
	module_put(mod);
}
EXPORT_SYMBOL(symbol_put_addr);

// The links hang on the owner's list and name the user, so a non-empty users list means that
// others depend on this module.
static struct module_use_link *find_use(struct module *user, struct module *owner)
{
	struct module_use_link *u;
	list_for_each_entry(u, &owner->users, link)
		if (u->user == user)
			return u;
	return nullptr;
}

// Returns 1 on success and 0 on failure, not an errno. A user that imports ten symbols from one
// owner still gets one link and one reference, since the second call finds the link and stops
// there.
int use_module(struct module *user, struct module *owner)
{
	if (!owner || find_use(user, owner))
		return 1;
	if (owner->state == MODULE_STATE_COMING) {
		// The mutex stays held: a failed init frees its module only under
		// it, so the owner cannot go while this waits.
		long left = 30000;
		while (owner->state == MODULE_STATE_COMING && left > 0 && !signal_pending(get_current())) {
			DEFINE_WAIT(w);
			prepare_to_wait(&module_wait_queue, &w, TASK_INTERRUPTIBLE);
			// The state is read again after the task has joined the queue. A wake-up that came
			// between the loop test and prepare_to_wait would otherwise be missed, and the task
			// would sleep for the rest of its timeout.
			if (owner->state == MODULE_STATE_COMING)
				left = schedule_timeout(left);
			finish_wait(&module_wait_queue, &w);
		}
		if (owner->state == MODULE_STATE_COMING) {
			printk("%s: gave up waiting for init of module %s.\n", user->name, owner->name);
			return 0;
		}
	}
	// The wait can also end because the owner's init failed. Its state is then GOING, and this
	// call turns the import down.
	if (!try_module_get(owner))
		return 0;
	struct module_use_link *u = (struct module_use_link *)kmalloc(sizeof(*u), GFP_ATOMIC);
	if (!u) {
		printk("%s: out of memory loading\n", user->name);
		module_put(owner);
		return 0;
	}
	u->user = user;
	list_add(&u->link, &owner->users);
	module_holder_link_add(owner, user);
	return 1;
}
EXPORT_SYMBOL(use_module);

// Undoes use_module for all owners of mod. It searches the module list for links naming mod, so
// mod need not be listed itself, and the cleanup in load_object can call it for a module that
// never got that far.
static void module_drop_uses(struct module *mod)
{
	struct module *owner;
	list_for_each_entry(owner, &module_list, list_link) {
		struct module_use_link *u = find_use(mod, owner);
		if (u) {
			module_put(owner);
			list_del(&u->link);
			kfree(u);
			module_holder_link_remove(owner, mod);
		}
	}
	blocking_notifier_call_chain(&module_notifier_chain, MODULE_EVENT_GOING, mod);
}

// The object as the loader sees it: the kernel copy and its tables.
struct load_info {
	struct elf32_hdr *hdr;
	unsigned long len;
	struct elf32_shdr *sechdrs;
	const char *secstrings;
	unsigned int symindex, strindex, modindex, infoindex, versindex;
	const char *strtab;
	u32 core_symoff, core_stroff; // the core copy's places in the core area
};

// Returns 0 for not found, which is unambiguous because section 0 is the reserved null entry of an
// ELF section table. Sections without SHF_ALLOC are passed over; find_any_sec takes those too.
static int find_sec(const struct load_info *info, const char *name)
{
	for (unsigned int i = 1; i < info->hdr->e_shnum; i++)
		if ((info->sechdrs[i].sh_flags & SHF_ALLOC) && !strcmp(info->secstrings + info->sechdrs[i].sh_name, name))
			return (int)i;
	return 0;
}

static int find_any_sec(const struct load_info *info, const char *name)
{
	for (unsigned int i = 1; i < info->hdr->e_shnum; i++)
		if (!strcmp(info->secstrings + info->sechdrs[i].sh_name, name))
			return (int)i;
	return 0;
}

// Gives the section as an array, or null with a count of 0 when it is absent. A partial entry at
// the end is not counted: 26 bytes of 8-byte entries give 3. After move_sections the pointer leads
// into the module's own areas.
static void *section_array(const struct load_info *info, const char *name, u32 entsize, u32 *count)
{
	int i = find_sec(info, name);
	*count = i ? info->sechdrs[i].sh_size / entsize : 0;
	return i ? (void *)(unsigned long)info->sechdrs[i].sh_addr : nullptr;
}

// With a NUL as its last byte, a string that starts anywhere inside the table also ends inside it.
// Later code can then use strcmp after checking just the start offset. An empty table fails.
static bool table_terminated(const struct elf32_shdr *s) { return s->sh_size && ((const char *)(unsigned long)s->sh_addr)[s->sh_size - 1] == 0; }

// Checks every header and table the loader reads before it trusts one.
static int check_object(struct load_info *info)
{
	struct elf32_hdr *hdr = info->hdr;
	unsigned long len = info->len;
	if (memcmp(hdr->e_ident, "\177ELF", 4) || ((u32)hdr->e_type << 16 | hdr->e_machine) != (ET_REL << 16 | EM_PPC) ||
	    hdr->e_shentsize != sizeof(struct elf32_shdr))
		return -ENOEXEC;
	// The offset is tested before it is subtracted from len, as the unsigned difference would
	// otherwise wrap to a huge limit. The same order is used for each section below.
	if (hdr->e_shoff > len || (unsigned long)hdr->e_shnum * sizeof(struct elf32_shdr) > len - hdr->e_shoff ||
	    hdr->e_shnum == 0 || hdr->e_shstrndx >= hdr->e_shnum || hdr->e_shoff % 4)
		goto truncated;
	info->sechdrs = (struct elf32_shdr *)((u8 *)hdr + hdr->e_shoff);
	for (unsigned int i = 1; i < hdr->e_shnum; i++) {
		struct elf32_shdr *s = &info->sechdrs[i];
		if (s->sh_type != SHT_NOBITS && (s->sh_offset > len || s->sh_size > len - s->sh_offset))
			goto truncated;
		// The layout rounds up with a mask, which works for powers of two. Zero passes this test
		// and is later treated as 1.
		if (s->sh_addralign & (s->sh_addralign - 1))
			return -ENOEXEC;
		// From here on sh_addr is an address in kernel memory, first in the loader's copy.
		// move_sections redirects it to the final place of each section it moves, so the same
		// field serves before and after the move.
		s->sh_addr = (u32)(unsigned long)((u8 *)hdr + s->sh_offset);
	}
	{
		const struct elf32_shdr *ss = &info->sechdrs[hdr->e_shstrndx];
		if (ss->sh_type == SHT_NOBITS || !table_terminated(ss))
			return -ENOEXEC;
		info->secstrings = (const char *)(unsigned long)ss->sh_addr;
		for (unsigned int i = 1; i < hdr->e_shnum; i++)
			if (info->sechdrs[i].sh_name >= ss->sh_size)
				return -ENOEXEC;
	}
	return 0;
truncated:
	printk(KERN_ERR "Module len %lu truncated\n", len);
	return -ENOEXEC;
}

static int check_symbols(struct load_info *info, const char *modname)
{
	info->symindex = 0;
	// If there are several symbol tables, the last one is used.
	for (unsigned int i = 1; i < info->hdr->e_shnum; i++)
		if (info->sechdrs[i].sh_type == SHT_SYMTAB)
			info->symindex = i;
	if (!info->symindex) {
		printk(KERN_WARNING "%s: module has no symbols (stripped?)\n", modname);
		return -ENOEXEC;
	}
	const struct elf32_shdr *sym = &info->sechdrs[info->symindex];
	info->strindex = sym->sh_link;
	if (info->strindex == 0 || info->strindex >= info->hdr->e_shnum ||
	    info->sechdrs[info->strindex].sh_type != SHT_STRTAB || !table_terminated(&info->sechdrs[info->strindex]) ||
	    sym->sh_size % sizeof(struct elf32_sym) || sym->sh_addr % 4) {
		printk(KERN_ERR "%s: symbol table outside the object\n", modname);
		return -ENOEXEC;
	}
	info->strtab = (const char *)(unsigned long)info->sechdrs[info->strindex].sh_addr;
	const struct elf32_sym *syms = (const struct elf32_sym *)(unsigned long)sym->sh_addr;
	// Checks name offsets and section indexes once for the whole table, so that later code can
	// index strtab and sechdrs directly. Indexes from SHN_LORESERVE up are special values such as
	// SHN_ABS, not sections, and are let through.
	for (unsigned int i = 0; i < sym->sh_size / sizeof(*syms); i++)
		if (syms[i].st_name >= info->sechdrs[info->strindex].sh_size ||
		    (syms[i].st_shndx >= info->hdr->e_shnum && syms[i].st_shndx < SHN_LORESERVE)) {
			printk(KERN_ERR "%s: symbol table outside the object\n", modname);
			return -ENOEXEC;
		}
	return 0;
}

// The value of tag in ".modinfo", or null.
static const char *modinfo_tag(const struct load_info *info, const char *tag)
{
	if (!info->infoindex)
		return nullptr;
	const struct elf32_shdr *s = &info->sechdrs[info->infoindex];
	const char *p = (const char *)(unsigned long)s->sh_addr, *end = p + s->sh_size;
	size_t tlen = strlen(tag);
	while (p < end) {
		// The section is a run of NUL-terminated "tag=value" strings, and the scan is bounded by
		// the bytes that are left.
		size_t left = (size_t)(end - p), n = strnlen(p, left);
		if (n == left)
			return nullptr; // unterminated tail
		// The length test keeps p[tlen] inside the string, and the '=' test rejects longer tags
		// with the same start. For "license" and "license=X", tlen is 7, p[7] is '=' and the value
		// starts at p + 8.
		if (n > tlen && !strncmp(p, tag, tlen) && p[tlen] == '=')
			return p + tlen + 1;
		p += n + 1;
	}
	return nullptr;
}

static const char *modinfo_tag_of(const void *info, const char *tag)
{
	return modinfo_tag((const struct load_info *)info, tag);
}

// The import's checksum against the one the module was built with.
static bool module_check_symbol_crc(const struct load_info *info, unsigned int versindex, const char *name,
				    const struct module *mod, const u32 *crc)
{
	// An export without a checksum matches any module. When there is one, an object without a
	// version table is refused.
	if (!crc)
		return true;
	if (!versindex)
		return false;
	const struct elf32_shdr *s = &info->sechdrs[versindex];
	const u8 *v = (const u8 *)(unsigned long)s->sh_addr;
	// Each record has 64 bytes: a 4-byte checksum, then up to 60 bytes of name. The first record
	// with the name decides.
	for (u32 i = 0; i < s->sh_size / 64; i++, v += 64) {
		if (strncmp((const char *)v + 4, name, 60))
			continue;
		u32 want;
		memcpy(&want, v, 4);
		if (want == *crc)
			return true;
		printk("%s: disagrees about version of symbol %s\n", mod->name, name);
		return false;
	}
	printk(KERN_WARNING "%s: no symbol version for %s\n", mod->name, name);
	return false;
}

// Assigns offsets without copying anything. Each area is filled in the order of the masks: code,
// read-only data, then writable data. The offset goes into sh_entsize, whose value from the object
// is overwritten.
static void layout_sections(struct module *mod, struct load_info *info)
{
	static const u32 masks[4][2] = { { SHF_EXECINSTR | SHF_ALLOC, 0 },
					 { SHF_ALLOC, SHF_WRITE },
					 { SHF_WRITE | SHF_ALLOC, 0 },
					 { SHF_ALLOC, 0 } };
	unsigned int n = info->hdr->e_shnum;
	for (unsigned int i = 0; i < n; i++)
		info->sechdrs[i].sh_entsize = NOT_PLACED;
	for (int init = 0; init < 2; init++) {
		u32 *size = init ? &mod->init_area_size : &mod->core_area_size;
		for (int m = 0; m < 4; m++) {
			for (unsigned int i = 1; i < n; i++) {
				struct elf32_shdr *s = &info->sechdrs[i];
				bool is_init = !strncmp(info->secstrings + s->sh_name, ".init", 5);
				if ((s->sh_flags & masks[m][0]) != masks[m][0] || (s->sh_flags & masks[m][1]) ||
				    s->sh_entsize != NOT_PLACED || is_init != (bool)init)
					continue;
				// Rounds the area size up to the section's alignment. With size 0x105 and
				// alignment 16 this gives 0x114 & ~0xf = 0x110, and the section starts there.
				u32 align = s->sh_addralign ? s->sh_addralign : 1;
				*size = (*size + align - 1) & ~(align - 1);
				s->sh_entsize = *size | (init ? INIT_PLACED : 0);
				*size += s->sh_size;
			}
			// Code is placed first, so the size after the first pass is the length of the text at
			// the start of the area.
			if (m == 0)
				*(init ? &mod->init_text_length : &mod->core_text_length) = *size;
		}
	}
}

// Runs twice, to count in layout_symbols and to copy in add_core_symbols, and must answer the same
// both times or the copy would not fit its space. It therefore reads the section index, the name
// and the section header, and not st_value or st_info, which change in between.
static bool is_core_symbol(const struct elf32_sym *sym, const struct load_info *info)
{
	if (sym->st_shndx == SHN_UNDEF || sym->st_shndx >= info->hdr->e_shnum || !info->strtab[sym->st_name])
		return false;
	const struct elf32_shdr *s = &info->sechdrs[sym->st_shndx];
	return (s->sh_flags & SHF_ALLOC) && s->sh_entsize != NOT_PLACED && !(s->sh_entsize & INIT_PLACED);
}

static bool marked(const u32 *map, u32 i) { return map[i / 32] & (1u << (i % 32)); }

// The full symbol and string tables go at the end of the init area, for
// the module's initialisation; the core area keeps a copy of the symbols of
// its own sections with only the name bytes they use (a shared tail once).
static void layout_symbols(struct module *mod, struct load_info *info, u32 *map)
{
	const unsigned int tables[2] = { info->symindex, info->strindex };
	for (unsigned int idx : tables) {
		struct elf32_shdr *s = &info->sechdrs[idx];
		u32 align = s->sh_addralign ? s->sh_addralign : 1;
		mod->init_area_size = (mod->init_area_size + align - 1) & ~(align - 1);
		s->sh_entsize = mod->init_area_size | INIT_PLACED;
		// Makes move_sections copy the two tables along with the loaded sections.
		s->sh_flags |= SHF_ALLOC;
		mod->init_area_size += s->sh_size;
	}
	const struct elf32_shdr *symsec = &info->sechdrs[info->symindex];
	const struct elf32_sym *syms = (const struct elf32_sym *)(unsigned long)symsec->sh_addr;
	u32 n = symsec->sh_size / sizeof(*syms), ncore = 0, nbytes = 1;
	// Byte 0 of the string table is kept for the null symbol, which is why nbytes starts at 1.
	map[0] |= 1;
	for (u32 i = 1; i < n; i++) {
		if (!is_core_symbol(&syms[i], info))
			continue;
		ncore++;
		// The string table ends in a NUL, so the walk stops inside it.
		for (u32 k = syms[i].st_name; !marked(map, k); k++) {
			map[k / 32] |= 1u << (k % 32);
			nbytes++;
			if (!info->strtab[k])
				break;
		}
	}
	u32 align = symsec->sh_addralign ? symsec->sh_addralign : 1;
	mod->core_area_size = (mod->core_area_size + align - 1) & ~(align - 1);
	info->core_symoff = mod->core_area_size;
	// One entry more than counted, for the null symbol at index 0.
	mod->core_area_size += (ncore + 1) * sizeof(struct elf32_sym);
	info->core_stroff = mod->core_area_size;
	mod->core_area_size += nbytes;
}

// Fills the core copy once the symbols have their final values and letters.
static void add_core_symbols(struct module *mod, const struct load_info *info, const u32 *map)
{
	struct elf32_sym *dst = (struct elf32_sym *)((u8 *)mod->core_area + info->core_symoff);
	char *names = (char *)mod->core_area + info->core_stroff;
	u32 strsize = info->sechdrs[info->strindex].sh_size;
	dst[0] = mod->symbols[0];
	u32 ncore = 1;
	for (u32 i = 1; i < mod->symbol_count; i++) {
		if (!is_core_symbol(&mod->symbols[i], info))
			continue;
		dst[ncore] = mod->symbols[i];
		// The new name offset is the number of kept bytes before the old one: whole map words
		// first, then the low bits of the word holding k. If bytes 0 and 10 to 14 are kept, a name
		// at offset 10 moves to offset 1.
		u32 k = mod->symbols[i].st_name, below = 0;
		for (u32 w = 0; w < k / 32; w++)
			below += (u32)__builtin_popcount(map[w]);
		below += (u32)__builtin_popcount(map[k / 32] & ((1u << (k % 32)) - 1));
		dst[ncore++].st_name = below;
	}
	u32 out = 0;
	// Copies the kept bytes in their old order, which is what makes the offsets counted above
	// correct.
	for (u32 k = 0; k < strsize; k++)
		if (marked(map, k))
			names[out++] = mod->symbol_names[k];
	mod->core_symbols = dst;
	mod->core_symbol_count = ncore;
	mod->core_symbol_names = names;
}

// Allocates both areas and copies the placed sections into them. On failure it leaves nothing
// allocated. On success the caller's mod still points at the record in the loader's copy and has
// to be looked up again through sh_addr.
static int move_sections(struct module *mod, struct load_info *info)
{
	void *core = module_area_alloc(mod->core_area_size);
	if (!core)
		return -ENOMEM;
	void *init = nullptr;
	if (mod->init_area_size && !(init = module_area_alloc(mod->init_area_size))) {
		module_area_free(mod, core);
		return -ENOMEM;
	}
	// Sections without data in the object (SHT_NOBITS) are not copied below, so their zeroes come
	// from here, as does the padding between sections.
	memset(core, 0, mod->core_area_size);
	module_area_note(core, mod->core_area_size);
	if (init) {
		memset(init, 0, mod->init_area_size);
		module_area_note(init, mod->init_area_size);
	}
	// Set before the copy: the record travels with its section.
	mod->core_area = core;
	mod->init_area = init;
	for (unsigned int i = 1; i < info->hdr->e_shnum; i++) {
		struct elf32_shdr *s = &info->sechdrs[i];
		if (!(s->sh_flags & SHF_ALLOC) || s->sh_entsize == NOT_PLACED)
			continue;
		u8 *dest = s->sh_entsize & INIT_PLACED ? (u8 *)init + (s->sh_entsize & ~INIT_PLACED)
						       : (u8 *)core + s->sh_entsize;
		if (s->sh_type != SHT_NOBITS)
			memcpy(dest, (void *)(unsigned long)s->sh_addr, s->sh_size);
		s->sh_addr = (u32)(unsigned long)dest;
	}
	return 0;
}

// Gives the type letter in the style of nm. The order matters: a weak symbol is reported as weak
// even when it is undefined, and reserved indexes are sorted out before sechdrs is indexed.
static char symbol_letter(const struct elf32_sym *sym, const struct load_info *info)
{
	if (ELF32_ST_BIND(sym->st_info) == STB_WEAK)
		return ELF32_ST_TYPE(sym->st_info) == STT_OBJECT ? 'v' : 'w';
	if (sym->st_shndx == SHN_UNDEF)
		return 'U';
	if (sym->st_shndx == SHN_ABS)
		return 'a';
	if (sym->st_shndx >= SHN_LORESERVE)
		return '?';
	const struct elf32_shdr *s = &info->sechdrs[sym->st_shndx];
	if (s->sh_flags & SHF_EXECINSTR)
		return 't';
	if ((s->sh_flags & SHF_ALLOC) && s->sh_type != SHT_NOBITS)
		return s->sh_flags & SHF_WRITE ? 'd' : 'r';
	if (s->sh_type == SHT_NOBITS)
		return 'b';
	if (!strncmp(info->secstrings + s->sh_name, ".debug", 6))
		return 'n';
	return '?';
}

// Gives each symbol its final address, working on the table already moved to the init area. It
// carries on after an error so that one load attempt reports all the unresolved names. Links made
// before a failure stay until the caller's cleanup runs module_drop_uses.
static int resolve_symbols(struct module *mod, struct load_info *info) REQUIRES(module_mutex)
{
	struct elf32_sym *syms = (struct elf32_sym *)(unsigned long)info->sechdrs[info->symindex].sh_addr;
	unsigned int n = info->sechdrs[info->symindex].sh_size / sizeof(*syms);
	int err = 0;
	for (unsigned int i = 1; i < n; i++) {
		struct elf32_sym *sym = &syms[i];
		const char *name = info->strtab + sym->st_name;
		switch (sym->st_shndx) {
		case SHN_ABS:
			break;
		case SHN_COMMON:
			printk("%s: please compile with -fno-common\n", mod->name);
			err = -ENOEXEC;
			break;
		case SHN_UNDEF: {
			struct module *owner;
			const u32 *crc;
			const struct exported_symbol *ks = find_symbol(name, &owner, &crc);
			if (ks && module_check_symbol_crc(info, info->versindex, name, mod, crc) && use_module(mod, owner)) {
				sym->st_value = ks->value;
				break;
			}
			// A weak import may stay unresolved; it keeps the value it had in the object, and the
			// load goes on.
			if (ELF32_ST_BIND(sym->st_info) == STB_WEAK)
				break;
			printk(KERN_WARNING "%s: Unknown symbol %s\n", mod->name, name);
			err = -ENOENT;
			break;
		}
		default:
			// In a relocatable object st_value is an offset into its section. Offset 0x20 in a
			// section placed at 0xd1000000 becomes 0xd1000020.
			if (sym->st_shndx < SHN_LORESERVE)
				sym->st_value += info->sechdrs[sym->st_shndx].sh_addr;
		}
	}
	return err;
}

// Needs the values written by resolve_symbols. Relocations for sections that are not loaded, such
// as debug data, are skipped because their target has no place in either area.
static int apply_relocations(struct module *mod, struct load_info *info)
{
	for (unsigned int i = 1; i < info->hdr->e_shnum; i++) {
		const struct elf32_shdr *s = &info->sechdrs[i];
		if (s->sh_type != SHT_RELA && s->sh_type != SHT_REL)
			continue;
		unsigned int target = s->sh_info;
		if (target >= info->hdr->e_shnum || !(info->sechdrs[target].sh_flags & SHF_ALLOC))
			continue;
		if (s->sh_link != info->symindex || s->sh_addr % 4) {
			printk(KERN_ERR "%s: relocation section %u has no symbol table\n", mod->name, i);
			return -ENOEXEC;
		}
		int err = s->sh_type == SHT_RELA ? module_apply_rela(info->sechdrs, info->strtab, info->symindex, i, mod)
						  : module_apply_rel(info->sechdrs, info->strtab, info->symindex, i, mod);
		if (err < 0)
			return err;
	}
	return 0;
}

static void free_areas(struct module *mod)
{
	void *core = mod->core_area;
	if (mod->init_area)
		module_area_free(mod, mod->init_area);
	// Has to come before the core area goes, because the pointer is read from the record inside
	// it. After this function mod must not be used.
	kfree(mod->param_string);
	BUG_ON(mod->percpu_area);
	// The record itself lives in the core area.
	module_area_free(mod, core);
}

static char *copy_param_string(const char __user *uparams)
{
	// The length includes the NUL, so an empty string gives 1 and 0 means the user address could
	// not be read.
	long n = strnlen_user(uparams, 0x7fffffff);
	if (n <= 0)
		return (char *)ERR_PTR(-EFAULT);
	char *s = (char *)kmalloc((size_t)n, GFP_KERNEL);
	if (!s)
		return (char *)ERR_PTR(-ENOMEM);
	if (copy_from_user(s, uparams, (unsigned long)n)) {
		kfree(s);
		return (char *)ERR_PTR(-EFAULT);
	}
	// User memory can change between the measuring and the copy, so the terminator is written
	// again here.
	s[n - 1] = 0;
	return s;
}

// Returns 0 with the listed module in *out, or a negative errno. Up to move_sections mod is a
// record in the loader's copy, and failures free params and map by hand. After it the record lives
// in the core area, and failures go through cleanup.
static int load_object(struct load_info *info, const char __user *uparams, struct module **out) REQUIRES(module_mutex)
{
	int err = check_object(info);
	if (err)
		return err;
	info->modindex = find_sec(info, ".gnu.linkonce.this_module");
	if (!info->modindex || info->sechdrs[info->modindex].sh_size < sizeof(struct module) ||
	    info->sechdrs[info->modindex].sh_type == SHT_NOBITS || info->sechdrs[info->modindex].sh_addr % 4) {
		printk(KERN_WARNING "No module found in object\n");
		return -ENOEXEC;
	}
	struct module *mod = (struct module *)(unsigned long)info->sechdrs[info->modindex].sh_addr;
	mod->name[MODULE_NAME_LEN - 1] = 0;
	if ((err = check_symbols(info, mod->name)))
		return err;
	info->infoindex = find_any_sec(info, ".modinfo");
	// Dropping SHF_ALLOC keeps the section out of both areas. It is read from the loader's copy
	// during the load, as is the version table below.
	if (info->infoindex)
		info->sechdrs[info->infoindex].sh_flags &= ~SHF_ALLOC;
	int versions = find_any_sec(info, "__versions");
	if (versions) {
		info->sechdrs[versions].sh_flags &= ~SHF_ALLOC;
		info->versindex = (unsigned int)versions;
	}
	{
		struct module *owner;
		const u32 *crc;
		// The kernel must export this symbol itself, hence the null owner. Such an export has a
		// checksum, so an object without a "__versions" section ends here.
		BUG_ON(!find_symbol("module_layout", &owner, &crc) || owner);
		if (!module_check_symbol_crc(info, info->versindex, "module_layout", mod, crc))
			return -ENOEXEC;
	}

	const char *magic = modinfo_tag(info, "vermagic");
	if (!magic)
		return -ENOEXEC;
	// With checksums the release may differ: each import is checked.
	const char *blank = strchr(magic, ' ');
	if (versions ? !blank || strcmp(blank, MODULE_VERMAGIC_TAIL) : strcmp(magic, MODULE_VERMAGIC)) {
		printk(KERN_ERR "%s: version magic '%s' should be '%s'\n", mod->name, magic, MODULE_VERMAGIC);
		return -ENOEXEC;
	}
	if (modinfo_tag(info, "staging")) {
		add_taint(TAINT_CRAP);
		mod->taint_bits |= MODULE_TAINT_STAGING;
		printk(KERN_WARNING "%s: module is from the staging directory, the quality is unknown, "
				    "you have been warned.\n", mod->name);
	}
	char *params = copy_param_string(uparams);
	if (IS_ERR(params))
		return (int)PTR_ERR(params);
	// One bit per byte of the names: which ones the core copy keeps.
	u32 *map = (u32 *)kzalloc((info->sechdrs[info->strindex].sh_size + 31) / 32 * 4, GFP_KERNEL);
	if (!map) {
		kfree(params);
		return -ENOMEM;
	}
	if (find_module(mod->name)) {
		kfree(map);
		kfree(params);
		return -EEXIST;
	}
	mod->state = MODULE_STATE_COMING;
	if ((err = module_size_plt_sections(info->hdr, info->sechdrs, info->secstrings, mod))) {
		kfree(map);
		kfree(params);
		return err;
	}
	mod->core_area_size = mod->init_area_size = 0;
	layout_sections(mod, info);
	layout_symbols(mod, info, map);
	if ((err = move_sections(mod, info))) {
		kfree(map);
		kfree(params);
		return err;
	}
	mod = (struct module *)(unsigned long)info->sechdrs[info->modindex].sh_addr;
	mod->param_string = params;
	INIT_LIST_HEAD(&mod->users);
	INIT_LIST_HEAD(&mod->assert_site_link);
	// This reference belongs to the loader. It holds off an ordinary unload until sys_init_module
	// has finished with the module and puts it.
	mod->refcount = 1;
	mod->unload_waiter = get_current();
	mod->percpu_area = nullptr;
	bool bugs_listed = false, sysfs_made = false;
	// The record's contents came from the object file. These pointers are cleared so that the
	// cleanup and release code does not act on values from there.
	mod->version = mod->srcversion = nullptr;
	mod->info_attributes = nullptr;
	mod->holders_directory = nullptr;
	mod->notes_files = nullptr;
	mod->section_files = nullptr;
	if ((err = module_sysfs_object_create(mod)))
		goto cleanup;
	sysfs_made = true;
	module_info_attributes_setup(mod, modinfo_tag_of, info);

	if ((err = resolve_symbols(mod, info)))
		goto cleanup;
	mod->params = (const struct module_param_entry *)section_array(info, "__param",
									sizeof(struct module_param_entry), &mod->param_count);
	mod->exports = (const struct exported_symbol *)section_array(info, "__ksymtab", sizeof(struct exported_symbol),
									&mod->export_count);
	{
		u32 ncrc;
		mod->export_checksums = (const u32 *)section_array(info, "__kcrctab", sizeof(u32), &ncrc);
		// Every export needs its checksum; a shorter table would be read
		// past its end.
		if (mod->export_count && ncrc != mod->export_count) {
			err = -ENOEXEC;
			goto cleanup;
		}
		u32 nctors;
		mod->constructors = (void (**)(void))section_array(info, ".ctors", sizeof(void *), &nctors);
		mod->constructor_count = nctors;
		u32 nimv;
		mod->imv_entries = section_array(info, "__imv", sizeof(struct __imv), &nimv);
		mod->imv_count = nimv;
	}
	if ((err = apply_relocations(mod, info)))
		goto cleanup;
	// The name pointers are read after the relocations, which fill them in. The subtraction is
	// unsigned, so a name below the core area wraps to a large value and fails the same size test.
	for (u32 i = 0; i < mod->export_count; i++) {
		// Export names are searched by every later load: they must be
		// strings of the module's own core area.
		unsigned long n = (unsigned long)mod->exports[i].name - (unsigned long)mod->core_area;
		if (n >= mod->core_area_size ||
		    !memchr(mod->exports[i].name, 0, mod->core_area_size - n)) {
			printk(KERN_ERR "%s: export %u has no name in the module\n", mod->name, i);
			err = -ENOEXEC;
			goto cleanup;
		}
	}
	for (u32 i = 0; i < mod->export_count; i++) {
		struct module *owner;
		// The new module is not listed yet, so a hit is a symbol of the kernel or of another
		// module.
		if (find_symbol(mod->exports[i].name, &owner, nullptr)) {
			printk(KERN_ERR "%s: exports duplicate symbol %s (owned by %s)\n", mod->name, mod->exports[i].name,
			       owner ? owner->name : "kernel");
			err = -ENOEXEC;
			goto cleanup;
		}
	}
	mod->fixups = (struct exception_table_entry *)section_array(info, "__ex_table",
								     sizeof(struct exception_table_entry), &mod->fixup_count);
	if (mod->fixup_count)
		extable_sort(mod->fixups, mod->fixups + mod->fixup_count);
	{
		struct elf32_sym *syms = (struct elf32_sym *)(unsigned long)info->sechdrs[info->symindex].sh_addr;
		mod->symbols = syms;
		mod->symbol_count = info->sechdrs[info->symindex].sh_size / sizeof(*syms);
		mod->symbol_names = (char *)(unsigned long)info->sechdrs[info->strindex].sh_addr;
		// Replaces the ELF binding and type by the letter, so code that reads st_info as ELF, like
		// resolve_symbols, must have run before. add_core_symbols follows in order to copy the
		// letters too.
		for (u32 i = 0; i < mod->symbol_count; i++)
			syms[i].st_info = (u8)symbol_letter(&syms[i], info);
		add_core_symbols(mod, info, map);
		kfree(map);
		map = nullptr;
	}
	if ((err = module_arch_finish(info->hdr, info->sechdrs, mod)))
		goto cleanup;
	bugs_listed = true;
	if (mod->init_area)
		flush_icache_range((unsigned long)mod->init_area, (unsigned long)mod->init_area + mod->init_area_size);
	// The code was written as data. The instruction cache has to be brought in line before
	// anything in the module runs.
	flush_icache_range((unsigned long)mod->core_area, (unsigned long)mod->core_area + mod->core_area_size);
	if (find_any_sec(info, "__obsparm"))
		printk(KERN_WARNING "%s: Ignoring obsolete parameters\n", mod->name);
	{
		// Ordered by the records' addresses.
		struct list_head *pos = &module_list;
		struct module *m;
		// Walks from the highest address down and inserts behind the first lower record. With
		// records at 0x1000 and 0x3000, one at 0x2000 goes after 0x1000. If none is lower, pos is
		// still the list head and the module goes first.
		list_for_each_entry_reverse(m, &module_list, list_link) {
			BUG_ON(m == mod);
			if (m < mod) {
				pos = &m->list_link;
				break;
			}
		}
		list_add(&mod->list_link, pos);
	}
	// The module is already listed here, so a failure has to unlist it and wait for readers before
	// cleanup may free it.
	if ((err = parse_args(mod->name, mod->param_string, mod->params, mod->param_count, nullptr)) < 0 ||
	    (err = module_sysfs_populate(mod))) {
		unsigned long flags;
		local_irq_save(flags);
		list_del(&mod->list_link);
		local_irq_restore(flags);
		synchronize_sched();
		goto cleanup;
	}
	module_section_files_add(mod, info->sechdrs, info->hdr->e_shnum, info->secstrings);
	*out = mod;
	return 0;

cleanup:
	// The map is null once the core symbols are written, and kfree accepts null.
	kfree(map);
	if (bugs_listed)
		module_arch_release(mod);
	module_info_attributes_free(mod);
	if (sysfs_made)
		module_sysfs_object_drop(mod);
	module_drop_uses(mod);
	free_areas(mod);
	return err;
}

// The caller must hold module_mutex. The result is a module or an ERR_PTR, never null. The kernel
// copy is freed in both cases, since a loaded module uses its own areas.
struct module *module_load_object(const void __user *image, unsigned long length, const char __user *parameters)
{
	if (length < sizeof(struct elf32_hdr))
		return (struct module *)ERR_PTR(-ENOEXEC);
	if (length > MODULE_MAX_IMAGE)
		return (struct module *)ERR_PTR(-ENOMEM);
	struct load_info info = {};
	info.hdr = (struct elf32_hdr *)kmalloc(length, GFP_KERNEL);
	if (!info.hdr)
		return (struct module *)ERR_PTR(-ENOMEM);
	info.len = length;
	struct module *mod = nullptr;
	int err = copy_from_user(info.hdr, image, length) ? -EFAULT : load_object(&info, parameters, &mod);
	kfree(info.hdr);
	return err ? (struct module *)ERR_PTR(err) : mod;
}

long sys_init_module(const void __user *image, unsigned long length, const char __user *parameters)
{
	if (!capable(CAP_SYS_MODULE) || modules_disabled)
		return -EPERM;
	if (mutex_lock_interruptible(&module_mutex))
		return -EINTR;
	struct module *mod = module_load_object(image, length, parameters);
	mutex_unlock(&module_mutex);
	if (IS_ERR(mod))
		return PTR_ERR(mod);

	// The mutex is free from here until the module is LIVE, so init code may itself load modules
	// or look up symbols. The module is listed but COMING, and use_module waits for that state to
	// end.
	blocking_notifier_call_chain(&module_notifier_chain, MODULE_EVENT_COMING, mod);
	for (u32 i = 0; i < mod->constructor_count; i++)
		mod->constructors[i]();
	int ret = mod->init_fn ? initcall_run_one(mod->init_fn) : 0;
	if (ret < 0) {
		mod->state = MODULE_STATE_GOING;
		// A loader waiting for this module holds the mutex the freeing
		// needs: let it see the failure now rather than at its timeout.
		wake_up_all(&module_wait_queue);
		synchronize_sched();
		// Gives back the loader's reference from load_object. The module is GOING, so no new one
		// can be taken.
		module_put(mod);
		blocking_notifier_call_chain(&module_notifier_chain, MODULE_EVENT_GOING, mod);
		mutex_lock(&module_mutex);
		module_teardown(mod);
		mutex_unlock(&module_mutex);
		wake_up_all(&module_wait_queue);
		return ret;
	}
	if (ret > 0) {
		printk(KERN_WARNING "%s: '%s'->init suspiciously returned %d, it should follow 0/-E convention\n"
				    "%s: loading module anyway...\n",
		       "sys_init_module", mod->name, ret, "sys_init_module");
		dump_stack();
	}
	mod->state = MODULE_STATE_LIVE;
	wake_up_all(&module_wait_queue);
	blocking_notifier_call_chain(&module_notifier_chain, MODULE_EVENT_LIVE, mod);
	// Asynchronous calls started by the init function may still be running init code, and the area
	// holding that code is freed below.
	async_synchronize_full();

	mutex_lock(&module_mutex);
	// An unload waiting for the count is woken here but must take module_mutex before it goes on.
	// It therefore cannot tear the module down while the rest of this block still uses it.
	module_put(mod);
	if (mod->imv_count) {
		struct __imv *imv = (struct __imv *)mod->imv_entries;
		// Entries referring to the init area are dropped while init_area and its size are still
		// set.
		imv_drop_module_init_refs(imv, imv + mod->imv_count, mod->init_area, mod->init_area_size);
	}
	extable_trim_init(mod);
	// From here on lookups read the core copy of the symbols.
	mod->symbols = mod->core_symbols;
	mod->symbol_count = mod->core_symbol_count;
	mod->symbol_names = mod->core_symbol_names;
	if (mod->init_area) {
		// Lookups must not meet the area while it goes.
		void *init = mod->init_area;
		mod->init_area = nullptr;
		mod->init_area_size = 0;
		mod->init_text_length = 0;
		module_area_free(mod, init);
	}
	mutex_unlock(&module_mutex);
	return 0;
}

// Needs module_mutex and a module whose code no longer runs. It frees the record along with the
// core area, so callers must be done with mod.
void module_teardown(struct module *mod)
{
	unsigned long flags;
	local_irq_save(flags);
	list_del(&mod->list_link);
	local_irq_restore(flags);
	// Readers walk the list without the mutex.
	synchronize_sched();
	module_sysfs_remove(mod);
	module_arch_release(mod);
	module_drop_uses(mod);
	module_params_destroy(mod->params, mod->param_count);
	free_areas(mod);
}

// Accepts a LIVE module that no other module uses. Without O_NONBLOCK_FLAG it sleeps until the
// references are gone; with it, a held reference gives -EWOULDBLOCK unless O_TRUNC_FLAG forces the
// unload.
long sys_delete_module(const char __user *uname, unsigned int flags)
{
	if (!capable(CAP_SYS_MODULE) || modules_disabled)
		return -EPERM;
	char name[MODULE_NAME_LEN];
	long n = strncpy_from_user(name, uname, MODULE_NAME_LEN - 1);
	if (n < 0)
		return -EFAULT;
	name[MODULE_NAME_LEN - 1] = 0;
	if (mutex_lock_interruptible(&module_mutex))
		return -EINTR;
	long ret = 0;
	bool forced = false;
	struct module *mod = find_module(name);
	if (!mod) {
		ret = -ENOENT;
		goto out;
	}
	if (!list_empty(&mod->users)) {
		ret = -EWOULDBLOCK;
		goto out;
	}
	// Turns away a module that is still initialising, and also a second unload of the same one,
	// which finds it GOING.
	if (mod->state != MODULE_STATE_LIVE) {
		ret = -EBUSY;
		goto out;
	}
	// A module with an init but no exit function cannot undo its setup, so it stays unless the
	// unload is forced.
	if (mod->init_fn && !mod->exit_fn) {
		if (!(flags & O_TRUNC_FLAG)) {
			ret = -EBUSY;
			goto out;
		}
		add_taint(TAINT_FORCED_RMMOD);
		forced = true;
	}
	// Set before the state becomes GOING, because module_put wakes this task as soon as it sees
	// that state.
	mod->unload_waiter = get_current();
	if (flags & O_NONBLOCK_FLAG) {
		unsigned long irq;
		// No reference can be taken on this CPU between reading the count and setting GOING. A
		// refusal leaves the module LIVE and usable.
		local_irq_save(irq);
		if (mod->refcount && !(flags & O_TRUNC_FLAG)) {
			local_irq_restore(irq);
			ret = -EWOULDBLOCK;
			goto out;
		}
		if (mod->refcount) {
			add_taint(TAINT_FORCED_RMMOD);
			forced = true;
		}
		mod->state = MODULE_STATE_GOING;
		local_irq_restore(irq);
	} else {
		mod->state = MODULE_STATE_GOING;
		synchronize_sched();
	}
	if (!forced && mod->refcount) {
		// The sleep can be long, so other loads and unloads may run meanwhile. The GOING state
		// keeps them from using this module or unloading it again.
		mutex_unlock(&module_mutex);
		for (;;) {
			// The task state is set before the count is read. If the last module_put falls between
			// the test and schedule, its wake-up makes the task runnable again and the sleep ends.
			set_current_state(TASK_UNINTERRUPTIBLE);
			if (!mod->refcount)
				break;
			schedule();
		}
		set_current_state(TASK_RUNNING);
		// Taking the mutex here also waits for sys_init_module to leave its last block, where it
		// puts its reference and then still works on the module.
		mutex_lock(&module_mutex);
	}
	mutex_unlock(&module_mutex);
	if (mod->exit_fn)
		mod->exit_fn();
	blocking_notifier_call_chain(&module_notifier_chain, MODULE_EVENT_GOING, mod);
	// Lets asynchronous calls end before the teardown frees the code they may be running.
	async_synchronize_full();
	mutex_lock(&module_mutex);
	// The name is part of the record, so it is saved before module_teardown frees it.
	strlcpy(last_unloaded_module_name, mod->name, sizeof(last_unloaded_module_name));
	module_teardown(mod);
out:
	mutex_unlock(&module_mutex);
	return ret;
}
}

// Loads the test modules through the init_module handler from kernel
// memory: exports resolve across modules, a used module stays, corrupt
// objects are refused with their error and leave no module behind.
#include <orvane/ktest.h>
#include <orvane/kernel.h>
#include <orvane/module.h>
#include <orvane/elf.h>
#include <orvane/errno.h>
#include <orvane/printk.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/mutex.h>
#include <orvane/kthread.h>
#include <orvane/timer.h>
#include <orvane/err.h>
#include <orvane/kallsyms.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include "user_scratch.h"

extern "C" {
// The start and end marks bracket each embedded object, so its length is the distance between the
// two addresses.
extern const u8 ktest_module_ktmod_a[], ktest_module_ktmod_a_end[];
extern const u8 ktest_module_ktmod_b[], ktest_module_ktmod_b_end[];
extern const u8 ktest_module_ktmod_missing[], ktest_module_ktmod_missing_end[];
}

namespace {

// Failure leaves the calling function at once with -1, so each later step may build on the ones
// before it; #cond puts the failed condition's own text in the log.
#define CHECK(cond)                                                          \
	do {                                                                 \
		if (!(cond)) {                                               \
			printk("module_check: line %d: %s\n", __LINE__, #cond); \
			return -1;                                           \
		}                                                            \
	} while (0)

// The calls take user addresses: images, parameters and names go through
// user memory of the check's own.
user_scratch *scratch;
void __user *image_area;
char __user *params_area, *name_area;
// Size of the largest of the three images, set by module_load_check; load() refuses anything
// longer rather than write past image_area.
unsigned long image_room;
constexpr unsigned long TEXT_ROOM = 128;

// Copies image and parameters to user memory, then calls the handler on the copies. A failed copy
// gives -ENOMEM, which no check expects, so it cannot pass for a refusal by the handler.
long load(const void *image, unsigned long len, const char *params)
{
	// The terminating NUL needs room too: 127 characters fill the 128 bytes of TEXT_ROOM exactly,
	// and 128 are refused.
	if (len > image_room || strlen(params) >= TEXT_ROOM || scratch->set(image_area, image, len) ||
	    scratch->set(params_area, params, strlen(params) + 1))
		return -ENOMEM;
	return sys_init_module(image_area, len, params_area);
}

long unload(const char *name, unsigned int flags)
{
	if (strlen(name) >= TEXT_ROOM || scratch->set(name_area, name, strlen(name) + 1))
		return -ENOMEM;
	return sys_delete_module(name_area, flags);
}

long load_blob(const u8 *start, const u8 *end, const char *params) { return load(start, (unsigned long)(end - start), params); }

struct module *lookup(const char *name)
{
	// The mutex covers only the search. The pointer is used after it is dropped and no reference
	// is held, so it is good only until the check unloads that module.
	mutex_lock(&module_mutex);
	struct module *m = find_module(name);
	mutex_unlock(&module_mutex);
	return m;
}

// A private copy of ktmod_a to damage.
u8 *copy_a(unsigned long *len)
{
	*len = (unsigned long)(ktest_module_ktmod_a_end - ktest_module_ktmod_a);
	// The caller frees the copy. *len is set even when the allocation fails and null comes back.
	u8 *p = (u8 *)kmalloc(*len, GFP_KERNEL);
	if (p)
		memcpy(p, ktest_module_ktmod_a, *len);
	return p;
}

// Finds the nth section of a type, counting from 0, or null. The count drops only on a type match:
// with nth = 1 the first match lowers it to 0 and the second is returned. The damage functions use
// the result directly, so ktmod_a must have a symbol table and a relocation section.
elf32_shdr *section(u8 *img, u32 type, unsigned int nth)
{
	elf32_hdr *h = (elf32_hdr *)img;
	elf32_shdr *s = (elf32_shdr *)(img + h->e_shoff);
	// Entry 0 of an ELF section table is the reserved null section, so the search starts at 1.
	for (unsigned int i = 1; i < h->e_shnum; i++)
		if (s[i].sh_type == type && nth-- == 0)
			return &s[i];
	return nullptr;
}

// Each damage of ktmod_a and the error it must give.
struct corruption {
	const char *what;
	long expect;
	// Edits the image in place and may lower *len; it must not raise it, since load() reads that
	// many bytes from the copy.
	void (*damage)(u8 *img, unsigned long *len);
};

void truncate(u8 *, unsigned long *len) { *len /= 2; }
// An ELF32 header is 52 bytes, so this is one byte short.
void too_short(u8 *, unsigned long *len) { *len = 51; }
void shdrs_outside(u8 *img, unsigned long *) { ((elf32_hdr *)img)->e_shoff = 0x7ffffff0; }
void symtab_outside(u8 *img, unsigned long *) { section(img, SHT_SYMTAB, 0)->sh_offset = 0x100000; }
// A symbol table's sh_link is the index of its string table; 0xfff is meant to lie past the last
// section.
void symtab_link_bad(u8 *img, unsigned long *) { section(img, SHT_SYMTAB, 0)->sh_link = 0xfff; }
void bad_reloc_type(u8 *img, unsigned long *)
{
	elf32_shdr *r = section(img, SHT_RELA, 0);
	elf32_rela *e = (elf32_rela *)(img + r->sh_offset);
	// The low 8 bits of r_info hold the relocation type and the upper 24 the symbol index. Only
	// the type changes: 0x050a becomes 0x0563.
	e->r_info = (e->r_info & ~0xffu) | 99;
}
void reloc_outside(u8 *img, unsigned long *)
{
	elf32_shdr *r = section(img, SHT_RELA, 0);
	((elf32_rela *)(img + r->sh_offset))->r_offset = 0x10000000;
}
void reloc_symbol_outside(u8 *img, unsigned long *)
{
	elf32_shdr *r = section(img, SHT_RELA, 0);
	elf32_rela *e = (elf32_rela *)(img + r->sh_offset);
	// The reverse of bad_reloc_type: the type stays and the symbol index becomes 65535, so 0x050a
	// turns into 0xffff0a.
	e->r_info = (0xffffu << 8) | (e->r_info & 0xff);
}
// The export's name relocation aims past the module.
void export_name_outside(u8 *img, unsigned long *)
{
	elf32_hdr *h = (elf32_hdr *)img;
	elf32_shdr *sh = (elf32_shdr *)(img + h->e_shoff);
	const char *names = (const char *)img + sh[h->e_shstrndx].sh_offset;
	// Comparing 14 characters matches the prefix only, so export tables with a suffix to their
	// name are damaged too.
	for (unsigned int i = 1; i < h->e_shnum; i++)
		if (sh[i].sh_type == SHT_RELA && !strncmp(names + sh[i].sh_name, ".rela__ksymtab", 14)) {
			elf32_rela *e = (elf32_rela *)(img + sh[i].sh_offset);
			// An Elf32_Rela is 12 bytes. Offset 4 picks the relocation for the second word of the
			// table's first entry, and the new addend moves its target by 16 MiB.
			for (unsigned int k = 0; k < sh[i].sh_size / 12; k++)
				if (e[k].r_offset == 4)
					e[k].r_addend = 0x1000000;
		}
}
void bad_magic(u8 *img, unsigned long *) { img[1] = 'X'; }
// Overwrites the first copy of text in the image.
void patch(u8 *img, unsigned long len, const char *text, const char *with)
{
	size_t n = strlen(text);
	for (unsigned long i = 0; i + n < len; i++)
		if (!memcmp(img + i, text, n)) {
			// Copies without the NUL, so a shorter replacement leaves the tail of the old text in
			// place and the image keeps its layout.
			memcpy(img + i, with, strlen(with));
			return;
		}
}
void wrong_vermagic(u8 *img, unsigned long *len) { patch(img, *len, "vermagic=" MODULE_RELEASE " mod_unload", "vermagic=" MODULE_RELEASE " mod_Unload"); }
// Only the first character of the release changes, to 9; the rest of the release and the flags
// after it stay as built.
void other_release(u8 *img, unsigned long *len) { patch(img, *len, "vermagic=" MODULE_RELEASE, "vermagic=9"); }
// The section's name no longer says "__versions".
void no_versions(u8 *img, unsigned long *len) { patch(img, *len, "__versions", "__versionz"); }
// The checksum the module was built with for printk.
void printk_version(u8 *img, unsigned long *)
{
	elf32_hdr *h = (elf32_hdr *)img;
	elf32_shdr *sh = (elf32_shdr *)(img + h->e_shoff);
	const char *names = (const char *)img + sh[h->e_shstrndx].sh_offset;
	// Each __versions entry is 64 bytes, a 4-byte checksum followed by the symbol name. Flipping
	// one bit of the checksum leaves the name findable but its version wrong.
	for (unsigned int i = 1; i < h->e_shnum; i++)
		if (!strcmp(names + sh[i].sh_name, "__versions"))
			for (u32 off = 0; off + 64 <= sh[i].sh_size; off += 64)
				if (!strcmp((const char *)img + sh[i].sh_offset + off + 4, "printk"))
					img[sh[i].sh_offset + off] ^= 1;
}

// A wrong symbol version gives -ENOENT, the same error as a symbol that nobody exports; the other
// cases are refused as bad objects.
const corruption corruptions[] = {
	{ "truncated", -ENOEXEC, truncate },
	{ "shorter than a header", -ENOEXEC, too_short },
	{ "section headers outside", -ENOEXEC, shdrs_outside },
	{ "symbol table outside", -ENOEXEC, symtab_outside },
	{ "symbol names outside", -ENOEXEC, symtab_link_bad },
	{ "unknown relocation", -ENOEXEC, bad_reloc_type },
	{ "relocation outside its section", -ENOEXEC, reloc_outside },
	{ "relocation symbol outside", -ENOEXEC, reloc_symbol_outside },
	{ "export name outside", -ENOEXEC, export_name_outside },
	{ "bad magic", -ENOEXEC, bad_magic },
	{ "version magic", -ENOEXEC, wrong_vermagic },
	{ "no symbol versions", -ENOEXEC, no_versions },
	{ "symbol version", -ENOENT, printk_version },
};

volatile int reference_dropped;

int drop_after_a_while(void *data)
{
	// Gives the unload in module_load_check time to start waiting on the reference.
	msleep(50);
	// Must be set before module_put: the put lets the waiting unload return, and the check reads
	// this flag right after.
	reference_dropped = 1;
	module_put((struct module *)data);
	return 0;
}

int module_load_check(void)
{
	unsigned long room = max(max((unsigned long)(ktest_module_ktmod_a_end - ktest_module_ktmod_a),
				     (unsigned long)(ktest_module_ktmod_b_end - ktest_module_ktmod_b)),
				 (unsigned long)(ktest_module_ktmod_missing_end - ktest_module_ktmod_missing));
	user_scratch mem(room + 2 * TEXT_ROOM);
	CHECK(!mem.error());
	scratch = &mem;
	image_room = room;
	image_area = mem.take(room);
	params_area = (char __user *)mem.take(TEXT_ROOM);
	name_area = (char __user *)mem.take(TEXT_ROOM);
	CHECK(image_area && params_area && name_area);
	// The init thread runs without credentials: the check lends it a set,
	// first without the module capability (both calls refused), then with.
	static struct cred cred;
	const struct cred *saved_cred = get_current()->cred;
	get_current()->cred = &cred;
	CHECK(load_blob(ktest_module_ktmod_a, ktest_module_ktmod_a_end, "") == -EPERM);
	CHECK(unload("ktmod_a", 0) == -EPERM);
	// Capabilities are a bit mask, so this grants number 16 alone; the static cred started out all
	// zero.
	cred.cap_effective.cap[0] = 1u << 16;

	long r = load_blob(ktest_module_ktmod_a, ktest_module_ktmod_a_end, "start=5");
	if (r)
		printk("module_check: ktmod_a gave %ld\n", r);
	CHECK(r == 0);
	struct module *a = lookup("ktmod_a");
	CHECK(a && a->state == MODULE_STATE_LIVE && module_refcount(a) == 0);
	// Init memory is given back once init has run, so init_fn no longer resolves to the module
	// while exit_fn, in the core area, does.
	CHECK(!a->init_area);
	CHECK(__module_text_address((unsigned long)a->exit_fn) == a);
	CHECK(!__module_text_address((unsigned long)a->init_fn));
	CHECK(text_address_valid((unsigned long)a->exit_fn) && !core_text_address((unsigned long)a->exit_fn));
	// The kernel text ends inclusively at its end mark.
	CHECK(core_text_address((unsigned long)_etext));
	// Skipped when the init text begins within 4 bytes of _etext, where the next address may be
	// kernel text again.
	CHECK((unsigned long)_etext + 4 >= (unsigned long)_sinittext || !core_text_address((unsigned long)_etext + 4));
	CHECK(text_address_or_init((unsigned long)_sinittext));
	CHECK(load_blob(ktest_module_ktmod_a, ktest_module_ktmod_a_end, "") == -EEXIST);

	CHECK(load_blob(ktest_module_ktmod_b, ktest_module_ktmod_b_end, "") == 0);
	struct module *b = lookup("ktmod_b");
	// Resolving a's export made b a user of a and took one reference, which is what blocks a's
	// unload further down.
	CHECK(b && !list_empty(&a->users) && module_refcount(a) == 1);
	// b's init added 10 to the start value of 5.
	int (*add)(int) = (int (*)(int))__symbol_get("ktmod_a_add");
	// 5 from the "start=5" parameter plus b's 10 gives 15. __symbol_get holds a reference on a
	// until the matching __symbol_put; left held, it would spoil the later count of 0.
	CHECK(add && add(0) == 15);
	__symbol_put("ktmod_a_add");
	// Lookup by address and by name reaches the module's own table.
	char text[KSYM_NAME_LEN + MODULE_NAME_LEN + 32];
	sprint_symbol(text, (unsigned long)add + 4);
	// The 18 characters end just after "/0x", so the function's size, which depends on the build,
	// is not compared.
	CHECK(!strncmp(text, "ktmod_a_add+0x4/0x", 18) && strstr(text, " [ktmod_a]"));
	CHECK(kallsyms_lookup_name("ktmod_a:ktmod_a_add") == (unsigned long)add);
	CHECK(kallsyms_lookup_name("printk") == (unsigned long)&printk);
	sprint_symbol(text, (unsigned long)&printk + 8);
	CHECK(!strncmp(text, "printk+0x8/0x", 13));

	// A data symbol of the core copy ends at the next symbol or the area's
	// end, never below its start.
	unsigned long total = kallsyms_lookup_name("ktmod_a:__this_module"), size = 0, off = 1;
	char name[KSYM_NAME_LEN], modname[MODULE_NAME_LEN];
	// The module's struct lies inside its own core area, so the symbol's address equals a, and it
	// is data rather than text.
	CHECK(total == (unsigned long)a && !__module_text_address(total));
	CHECK(kallsyms_address_attrs(total + 1, &size, &off, modname, name) == 0 && !strcmp(name, "__this_module") &&
	      off == 1 && size >= sizeof(struct module) && size < a->core_area_size && !strcmp(modname, "ktmod_a"));
	CHECK(module_address_name(total, name) == 0 && !strcmp(name, "__this_module"));
	// Past the highest module area no symbol matches: the name lookup gives -ERANGE and
	// sprint_symbol falls back to the bare hex address.
	CHECK(!module_address_known(module_area_high + 16) && module_address_name(module_area_high + 16, name) == -ERANGE);
	sprint_symbol(text, module_area_high + 16);
	CHECK(text[0] == '0' && text[1] == 'x');

	// 0x800 is O_NONBLOCK: with b still using a, the unload fails at once instead of waiting.
	CHECK(unload("ktmod_a", 0x800) == -EWOULDBLOCK);
	CHECK(lookup("ktmod_a") == a);
	CHECK(unload("ktmod_b", 0x800) == 0);
	CHECK(!lookup("ktmod_b") && list_empty(&a->users) && module_refcount(a) == 0);
	// This reference is handed to the thread below, which drops it.
	CHECK(try_module_get(a));
	CHECK(unload("ktmod_a", 0x800) == -EWOULDBLOCK);
	// Without O_NONBLOCK the unload waits for the last reference.
	struct task_struct *t = kthread_create(drop_after_a_while, a, "ktmod_put");
	CHECK(!IS_ERR(t));
	wake_up_process(t);
	CHECK(unload("ktmod_a", 0) == 0);
	CHECK(reference_dropped);
	CHECK(!lookup("ktmod_a") && list_empty(&module_list));
	CHECK(unload("ktmod_a", 0) == -ENOENT);
	// The same image loaded earlier; now that a is gone its import has no exporter.
	CHECK(load_blob(ktest_module_ktmod_b, ktest_module_ktmod_b_end, "") == -ENOENT);
	CHECK(load_blob(ktest_module_ktmod_missing, ktest_module_ktmod_missing_end, "") == -ENOENT);
	CHECK(list_empty(&module_list));
	oops_list_modules();

	// Every case damages a fresh copy, so faults do not add up, and each must leave the module
	// list empty for the next.
	for (const corruption &c : corruptions) {
		unsigned long len;
		u8 *img = copy_a(&len);
		CHECK(img);
		c.damage(img, &len);
		long r = load(img, len, "");
		// The handler was given the copy in user memory, so this one can go before the result is
		// looked at.
		kfree(img);
		if (r != c.expect || !list_empty(&module_list)) {
			printk("module_check: %s gave %ld\n", c.what, r);
			return -1;
		}
	}
	{
		// With symbol versions another release still loads.
		unsigned long len;
		u8 *img = copy_a(&len);
		CHECK(img);
		other_release(img, &len);
		long r = load(img, len, "");
		kfree(img);
		// The unload leaves the module list empty again, as the check found it.
		CHECK(r == 0 && unload("ktmod_a", 0) == 0);
	}
	// Ends the loan, so whatever this thread runs next has the credentials it came with.
	get_current()->cred = saved_cred;
	return 0;
}
KTEST_LATE(module_load_check);

} // namespace

// Reading a flattened device-tree blob where it lies. The boot scan runs
// before any allocator, so nothing here allocates or copies the blob; and
// since the blob comes from outside the kernel, each read is checked
// against the blocks the header describes.
#include <orvane/of_fdt.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/string.h>
#include <orvane/kernel.h>
#include <orvane/of.h>
#include <orvane/slab.h>
#include "of_private.h"

namespace {

struct blob_view {
	const u8 *base;
	u32 s_off, s_end;     // structure block
	u32 str_off, str_end; // strings block
	u32 version;
	bool strings_ended; // the strings block ends in a NUL: every name in it ends
};

u32 rd32(const blob_view &v, u32 off) { return get_unaligned_be32(v.base + off); }
u32 hdr(const void *blob, unsigned idx) { return get_unaligned_be32((const u8 *)blob + 4 * idx); }

// (u64)off + n <= end without the 64-bit sum.
constexpr bool fits(u32 off, u32 n, u32 end) { return off <= end && end - off >= n; }

constexpr u32 align4(u32 x) { return (x + 3) & ~3u; }
constexpr u32 align8(u32 x) { return (x + 7) & ~7u; }

u32 header_size(u32 version)
{
	if (version >= 17)
		return 40;
	if (version >= 3)
		return 36;
	if (version >= 2)
		return 32;
	return 28;
}

int make_view(const void *blob, u32 max_size, blob_view *v, bool verbose)
{
#define fail(...) do { if (verbose) printk(__VA_ARGS__); return -EINVAL; } while (0)
	if (!blob)
		fail(KERN_ERR "Invalid device tree blob header\n");
	if (max_size && max_size < 8)
		fail(KERN_ERR "Device tree blob too small: %u bytes\n", max_size);
	if (hdr(blob, 0) != FDT_MAGIC)
		fail(KERN_ERR "Invalid device tree blob header\n");
	u32 total = hdr(blob, 1);
	if (max_size && total > max_size)
		fail(KERN_ERR "Device tree blob claims %u bytes, only %u present\n", total, max_size);
	if (total < 28)
		fail(KERN_ERR "Device tree blob too small: %u bytes\n", total);
	u32 version = hdr(blob, 5), last_comp = hdr(blob, 6);
	if (version < 1 || last_comp > 17)
		fail(KERN_ERR "Unsupported device tree blob version %u (compatible with %u)\n", version, last_comp);
	u32 hsize = header_size(version);
	if (total < hsize)
		fail(KERN_ERR "Device tree blob too small: %u bytes\n", total);
	u64 s_off = hdr(blob, 2), s_end = total;
	if (version >= 17)
		s_end = s_off + hdr(blob, 9);
	if (s_off < hsize || (s_off & 3) || s_end > total || s_off >= s_end)
		fail(KERN_ERR "Device tree structure block lies outside the blob\n");
	u64 str_off = hdr(blob, 3), str_end = total;
	if (version >= 3)
		str_end = str_off + hdr(blob, 8);
	if (str_off < hsize || str_end > total || str_off > str_end)
		fail(KERN_ERR "Device tree strings block lies outside the blob\n");
	u64 rsv = hdr(blob, 4);
	if (rsv < hsize || (rsv & 7) || rsv + 16 > total)
		fail(KERN_ERR "Device tree reservation map lies outside the blob\n");
#undef fail
	v->base = (const u8 *)blob;
	v->s_off = (u32)s_off;
	v->s_end = (u32)s_end;
	v->str_off = (u32)str_off;
	v->str_end = (u32)str_end;
	v->version = version;
	v->strings_ended = str_end > str_off && v->base[str_end - 1] == 0;
	return 0;
}

void truncated(u32 off) { printk(KERN_ERR "Flat device tree structure ends early at offset %#x\n", off); }

// Length of the NUL-terminated text at off inside [off, end), or -1.
long text_len(const blob_view &v, u32 off, u32 end)
{
	if (off >= end)
		return -1;
	const void *nul = memchr(v.base + off, 0, end - off);
	return nul ? (const u8 *)nul - (v.base + off) : -1;
}

// Moves past a property's header and value from the word after its tag.
// Returns the value offset and advances *off past the padded value, or
// returns 0 when the property runs past the structure block.
u32 skip_prop(const blob_view &v, u32 *off, u32 *len, u32 *nameoff)
{
	if (!fits(*off, 8, v.s_end))
		return 0;
	*len = rd32(v, *off);
	*nameoff = rd32(v, *off + 4);
	u32 val = *off + 8;
	if (v.version < 0x10 && *len >= 8)
		val = align8(val);
	if (!fits(val, *len, v.s_end))
		return 0;
	*off = align4(val + *len);
	return val;
}

const char *prop_name(const blob_view &v, u32 nameoff)
{
	if (nameoff >= v.str_end - v.str_off)
		return nullptr;
	u32 at = v.str_off + nameoff;
	if (v.strings_ended)
		return (const char *)v.base + at;
	return text_len(v, at, v.str_end) < 0 ? nullptr : (const char *)v.base + at;
}

// The boot blob's nodes as the first walk that read it to its end found
// them: the early scan walks it several times, and later walks replay
// these instead of reading the blob again. A bigger tree is read each time.
struct boot_node {
	u32 node, uname; // offsets of the position handed out and of the name
	int depth;
};
constexpr unsigned BOOT_NODES_MAX = 128;
boot_node boot_nodes[BOOT_NODES_MAX];
unsigned boot_nodes_nr;
bool boot_nodes_whole;

// Expansion into of_node records: a block sized first, then filled (below).
constexpr int MAX_NEST = 64; // deeper trees would only serve to exhaust the stack
constexpr unsigned long EXPAND_ALIGN = alignof(of_node) > 4 ? alignof(of_node) : 4;

// The "name" of a node that has none: its unit name after its last '/', up
// to its last '@'; *len its length.
const char *unit_name(const char *name, unsigned long *len)
{
	const char *p1 = name, *ps = name, *pa = nullptr;
	for (; *p1; p1++) {
		if (*p1 == '@')
			pa = p1;
		if (*p1 == '/')
			ps = p1 + 1;
	}
	if (!pa || pa < ps)
		pa = p1;
	*len = (unsigned long)(pa - ps);
	return ps;
}

// The room a node's full name takes after its record, from its name (l
// bytes with the NUL) and *fpsize, its parent's full name's length with
// the NUL (0 at the root); *fpsize becomes the node's own, for its
// children. A name that is no full path is appended to its parent's.
unsigned long full_name_room(const char *name, unsigned long l, unsigned long *fpsize)
{
	if (name[0] == '/')
		return l;
	if (*fpsize == 0) {
		*fpsize = 1;
		return 2;
	}
	*fpsize += l;
	return *fpsize;
}

// The size of the boot blob's expansion, worked out by the walk that
// fills the index just as the expansion's sizing pass would work it out,
// so that the expansion needs no such pass. Left unknown (the sizing pass
// runs) for any tree that pass would refuse or report on.
struct boot_sizer {
	unsigned long mem;
	bool known, root_done, open, has_name;
	const char *name; // the open node's
	unsigned long fpsize[MAX_NEST];

	void reserve(unsigned long size) { mem = ((mem + EXPAND_ALIGN - 1) & ~(EXPAND_ALIGN - 1)) + size; }

	// A node without a "name" gets one from its unit name.
	void close()
	{
		if (!open)
			return;
		open = false;
		if (has_name)
			return;
		unsigned long len;
		unit_name(name, &len);
		reserve(sizeof(of_property) + len + 1);
	}

	void begin(const char *n, unsigned long l, int depth)
	{
		if (!known || root_done)
			return;
		close();
		if (depth >= MAX_NEST) {
			known = false;
			return;
		}
		unsigned long fp = depth ? fpsize[depth - 1] : 0, allocl = full_name_room(n, l, &fp);
		fpsize[depth] = fp;
		reserve(sizeof(of_node) + allocl);
		reserve(sizeof(of_property *) * of_priv::PROP_KNOWN);
		open = true;
		has_name = false;
		name = n;
	}

	void prop(const char *pname)
	{
		if (!known || root_done)
			return;
		if (!open || !pname) { // after a child, or unnamed: refused
			known = false;
			return;
		}
		reserve(sizeof(of_property));
		has_name = has_name || str_equal(pname, "name");
	}

	void end(int depth)
	{
		if (!known || root_done)
			return;
		close();
		root_done = depth < 0;
	}
};
boot_sizer boot_size;

// record: the blob is the boot one, its nodes go into the index.
int walk(const blob_view &v, fdt_walk_fn cb, void *data, bool record = false)
{
	u32 off = v.s_off;
	int depth = -1;
	unsigned seen = 0;
	if (record) {
		boot_size = {0, true, false, false, false, nullptr, {}};
		// The expansion starts at the root's tag.
		if (fits(off, 4, v.s_end) && rd32(v, off) != FDT_BEGIN_NODE)
			boot_size.known = false;
	}
	for (;;) {
		if (!fits(off, 4, v.s_end)) {
			truncated(off);
			return -EINVAL;
		}
		u32 tag = rd32(v, off);
		off += 4;
		switch (tag) {
		case FDT_BEGIN_NODE: {
			long l = text_len(v, off, v.s_end);
			if (l < 0) {
				truncated(off);
				return -EINVAL;
			}
			const char *name = (const char *)v.base + off;
			off = align4(off + (u32)l + 1);
			if (off > v.s_end) {
				truncated(off);
				return -EINVAL;
			}
			depth++;
			const char *uname = name;
			if (name[0] == '/') {
				const char *slash = strrchr(name, '/');
				uname = slash + 1;
			}
			if (record) {
				if (seen < BOOT_NODES_MAX)
					boot_nodes[seen] = {off, (u32)(uname - (const char *)v.base), depth};
				boot_size.begin(name, (unsigned long)l + 1, depth);
			}
			seen++;
			int r = cb((unsigned long)(v.base + off), uname, depth, data);
			if (r)
				return r;
			break;
		}
		case FDT_END_NODE:
			if (depth < 0) {
				printk(KERN_ERR "Unbalanced end of node in flat device tree at offset %#x\n", off - 4);
				return -EINVAL;
			}
			depth--;
			if (record)
				boot_size.end(depth);
			break;
		case FDT_PROP: {
			u32 len, nameoff;
			if (!skip_prop(v, &off, &len, &nameoff)) {
				truncated(off);
				return -EINVAL;
			}
			if (record)
				boot_size.prop(prop_name(v, nameoff));
			break;
		}
		case FDT_NOP:
			break;
		case FDT_END:
			if (record && seen <= BOOT_NODES_MAX) {
				boot_nodes_nr = seen;
				boot_nodes_whole = true;
			}
			if (record)
				boot_size.known = boot_size.known && boot_size.root_done;
			return 0;
		default:
			printk(KERN_ERR "Invalid tag %x in flat device tree!\n", tag);
			return -EINVAL;
		}
	}
}

// The offset of a node position handed out by the walker, or 0 when it is
// not one of this blob's.
u32 node_offset(const blob_view &v, unsigned long node)
{
	unsigned long b = (unsigned long)v.base;
	if (node < b + v.s_off || node > b + v.s_end)
		return 0;
	return (u32)(node - b);
}

const void *get_prop(const blob_view &v, unsigned long node, const char *name, unsigned long *size)
{
	u32 off = node_offset(v, node);
	if (!off)
		return nullptr;
	for (;;) {
		if (!fits(off, 4, v.s_end))
			return nullptr;
		u32 tag = rd32(v, off);
		off += 4;
		if (tag == FDT_NOP)
			continue;
		if (tag != FDT_PROP)
			return nullptr;
		u32 len, nameoff;
		u32 val = skip_prop(v, &off, &len, &nameoff);
		if (!val)
			return nullptr;
		const char *pname = prop_name(v, nameoff);
		if (!pname) {
			printk(KERN_WARNING "Can't find property index name !\n");
			return nullptr;
		}
		if (of_priv::prop_name_eq(pname, name)) {
			if (size)
				*size = len;
			return v.base + val;
		}
	}
}

int compat_score(const blob_view &v, unsigned long node, const char *compat)
{
	unsigned long len;
	const char *p = (const char *)get_prop(v, node, "compatible", &len);
	if (!p)
		return 0;
	int score = 1;
	while (len > 0) {
		const char *nul = (const char *)memchr(p, 0, len);
		size_t l = nul ? (size_t)(nul - p) : len;
		if (of_priv::eq_nocase_n(p, l, compat))
			return score;
		if (!nul)
			break;
		p += l + 1;
		len -= l + 1;
		score++;
	}
	return 0;
}

int match_score(const blob_view &v, unsigned long node, const char *const *list)
{
	int best = 0;
	for (; list && *list; list++) {
		int s = compat_score(v, node, *list);
		if (s && (!best || s < best))
			best = s;
	}
	return best;
}

blob_view boot_view;

// The cell at index i of a property value, which has at least i + 1 cells.
u32 cell(const void *p, unsigned long i) { return get_unaligned_be32((const u8 *)p + 4 * i); }

// Expansion into of_node records: one dry pass sizes the block, the second
// fills it. Names and values stay in the blob.
constexpr u32 END_MARKER = 0xdeadbeef;

struct expander {
	const blob_view &v;
	of_node ***allnextpp; // null in the sizing pass
	bool failed;

	// Records sit at their natural alignment: 4 bytes on the board.
	static constexpr unsigned long ALIGNMENT = EXPAND_ALIGN;

	void *reserve(unsigned long *mem, unsigned long size)
	{
		*mem = (*mem + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
		void *r = (void *)*mem;
		*mem += size;
		return r;
	}

	// A property's value usable as a C string, or null.
	static const char *text_value(const of_property *pp)
	{
		const char *s = pp ? (const char *)pp->value : nullptr;
		return s && pp->length > 0 && memchr(s, 0, (size_t)pp->length) ? s : nullptr;
	}

	unsigned long node(unsigned long mem, u32 *p, of_node *dad, unsigned long fpsize, int depth)
	{
		if (!fits(*p, 4, v.s_end) || rd32(v, *p) != FDT_BEGIN_NODE) {
			printk(KERN_ERR "Weird tag at start of node: %x\n", !fits(*p, 4, v.s_end) ? 0 : rd32(v, *p));
			failed = true;
			return mem;
		}
		if (depth >= MAX_NEST) {
			printk(KERN_ERR "Device tree nested too deeply\n");
			failed = true;
			return mem;
		}
		long tl = text_len(v, *p + 4, v.s_end);
		if (tl < 0) {
			truncated(*p + 4);
			failed = true;
			return mem;
		}
		const char *name = (const char *)v.base + *p + 4;
		unsigned long l = (unsigned long)tl + 1, allocl = full_name_room(name, l, &fpsize);
		*p = align4(*p + 4 + (u32)l);
		bool new_format = name[0] != '/';
		of_node *np = (of_node *)reserve(&mem, sizeof(of_node) + allocl);
		auto **known = (of_property **)reserve(&mem, sizeof(of_property *) * of_priv::PROP_KNOWN);
		of_property **prev_pp = nullptr;
		if (allnextpp) {
			memset(np, 0, sizeof(*np));
			memset(known, 0, sizeof(of_property *) * of_priv::PROP_KNOWN);
			np->known = known;
			np->full_name = (char *)(np + 1);
			if (new_format) {
				char *fn = np->full_name;
				if (dad && dad->parent) {
					size_t dl = strlen(dad->full_name);
					memcpy(fn, dad->full_name, dl);
					fn += dl;
				}
				*fn++ = '/';
				memcpy(fn, name, l);
			} else {
				memcpy(np->full_name, name, l);
			}
			prev_pp = &np->properties;
			**allnextpp = np;
			*allnextpp = &np->allnext;
			np->parent = dad;
			if (dad) {
				if (!dad->next)
					dad->child = np;
				else
					dad->next->sibling = np;
				dad->next = np;
			}
			atomic_set(&np->refcount, 1);
		}
		bool has_name = false;
		// The first "name" and "device_type", as a lookup would find them.
		of_property *name_pp = nullptr, *type_pp = nullptr;
		for (;;) {
			if (!fits(*p, 4, v.s_end))
				break;
			u32 tag = rd32(v, *p);
			if (tag == FDT_NOP) {
				*p += 4;
				continue;
			}
			if (tag != FDT_PROP)
				break;
			u32 off = *p + 4, len, nameoff;
			u32 val = skip_prop(v, &off, &len, &nameoff);
			if (!val) {
				truncated(*p);
				failed = true;
				break;
			}
			const char *pname = prop_name(v, nameoff);
			if (!pname) {
				printk(KERN_INFO "Can't find property name in list !\n");
				break;
			}
			*p = off;
			of_property *pp = (of_property *)reserve(&mem, sizeof(of_property));
			if (!allnextpp) {
				has_name = has_name || str_equal(pname, "name");
				continue;
			}
			of_priv::prop_id id = of_priv::classify(pname);
			has_name = has_name || id == of_priv::PROP_NAME;
			if (len >= 4) {
				u32 ph = get_unaligned_be32(v.base + val);
				if ((id == of_priv::PROP_PHANDLE || id == of_priv::PROP_ORVANE_PHANDLE) && !np->phandle)
					np->phandle = ph;
				if (id == of_priv::PROP_IBM_PHANDLE)
					np->phandle = ph;
			}
			pp->name = const_cast<char *>(pname);
			pp->length = (s32)len;
			pp->value = const_cast<u8 *>(v.base + val);
			*prev_pp = pp;
			prev_pp = &pp->next;
			if (id < of_priv::PROP_KNOWN) {
				if (!known[id])
					known[id] = pp;
			} else if (!name_pp && id == of_priv::PROP_NAME) {
				name_pp = pp;
			} else if (!type_pp && id == of_priv::PROP_DEVICE_TYPE) {
				type_pp = pp;
			}
		}
		if (!has_name) {
			unsigned long sz;
			const char *ps = unit_name(name, &sz);
			sz++;
			of_property *pp = (of_property *)reserve(&mem, sizeof(of_property) + sz);
			if (allnextpp) {
				pp->name = const_cast<char *>("name");
				pp->length = (s32)sz;
				pp->value = pp + 1;
				memcpy(pp->value, ps, sz - 1);
				((char *)pp->value)[sz - 1] = 0;
				*prev_pp = pp;
				prev_pp = &pp->next;
				name_pp = pp;
			}
		}
		if (allnextpp) {
			*prev_pp = nullptr;
			np->name = text_value(name_pp);
			np->type = text_value(type_pp);
			if (!np->name)
				np->name = "<NULL>";
			if (!np->type)
				np->type = "<NULL>";
		}
		while (fits(*p, 4, v.s_end) && !failed) {
			u32 tag = rd32(v, *p);
			if (tag == FDT_NOP)
				*p += 4;
			else if (tag == FDT_BEGIN_NODE)
				mem = node(mem, p, np, fpsize, depth + 1);
			else
				break;
		}
		if (fits(*p, 4, v.s_end) && rd32(v, *p) == FDT_END_NODE) {
			*p += 4;
		} else {
			printk(KERN_ERR "Weird tag at end of node: %x\n", !fits(*p, 4, v.s_end) ? 0 : rd32(v, *p));
			failed = true;
		}
		return mem;
	}
};

// boot: the blob is the boot blob as its index was made, whose size may be known.
int fdt_unflatten(const void *blob, of_node **head, void *(*alloc)(u64 size, u64 align), bool boot = false)
{
	if (!blob)
		return -EINVAL;
	blob_view v;
	if (make_view(blob, 0, &v, true))
		return -EINVAL;
	u32 p = v.s_off;
	unsigned long size;
	if (boot && boot_nodes_whole && boot_size.known) {
		size = boot_size.mem;
	} else {
		expander dry = {v, nullptr, false};
		size = dry.node(0, &p, nullptr, 0, 0);
		if (dry.failed)
			return -EINVAL; // a tree that cannot be walked whole is not used
	}
	size = (size | 3) + 1;
	u8 *mem = (u8 *)alloc(size + 4, expander::ALIGNMENT);
	if (!mem)
		return -ENOMEM;
	put_unaligned_be32(END_MARKER, mem + size);
	of_node **allnextp = head;
	expander fill = {v, &allnextp, false};
	p = v.s_off;
	fill.node((unsigned long)mem, &p, nullptr, 0, 0);
	u32 tag = fits(p, 4, v.s_end) ? rd32(v, p) : 0;
	if (tag != FDT_END)
		printk(KERN_WARNING "Weird tag at end of tree: %08x\n", tag);
	if (get_unaligned_be32(mem + size) != END_MARKER)
		printk(KERN_WARNING "End of tree marker overwritten: %08x\n", get_unaligned_be32(mem + size));
	*allnextp = nullptr;
	return 0;
}

void *kernel_zalloc(u64 size, u64 align) { return kzalloc(size, GFP_KERNEL); }

} // namespace

extern "C" {

const void *fdt_boot_blob;
u32 fdt_boot_root_addr_cells, fdt_boot_root_size_cells;

int fdt_check_header(const void *blob, u32 max_size)
{
	blob_view v;
	return make_view(blob, max_size, &v, true);
}

u32 fdt_blob_totalsize(const void *blob) { return hdr(blob, 1); }
u32 fdt_blob_version(const void *blob) { return hdr(blob, 5); }
u32 fdt_blob_boot_cpuid(const void *blob) { return hdr(blob, 5) >= 2 ? hdr(blob, 7) : 0; }
u32 fdt_blob_rsvmap_offset(const void *blob) { return hdr(blob, 4); }

int fdt_boot_set_blob(const void *blob, u32 max_size)
{
	fdt_boot_blob = nullptr;
	boot_nodes_whole = false;
	int r = make_view(blob, max_size, &boot_view, true);
	if (!r)
		fdt_boot_blob = blob;
	return r;
}

int fdt_boot_walk_nodes(fdt_walk_fn cb, void *data)
{
	if (!fdt_boot_blob)
		return -EINVAL;
	if (!boot_nodes_whole)
		return walk(boot_view, cb, data, true);
	const char *base = (const char *)boot_view.base;
	for (unsigned i = 0; i < boot_nodes_nr; i++) {
		const boot_node &n = boot_nodes[i];
		int r = cb((unsigned long)(base + n.node), base + n.uname, n.depth, data);
		if (r)
			return r;
	}
	return 0;
}

const void *fdt_boot_get_prop(unsigned long node, const char *name, unsigned long *size)
{
	return fdt_boot_blob ? get_prop(boot_view, node, name, size) : nullptr;
}

unsigned long fdt_boot_root_node(void)
{
	if (!fdt_boot_blob)
		return 0;
	const blob_view &v = boot_view;
	u32 off = v.s_off;
	while (fits(off, 4, v.s_end) && rd32(v, off) == FDT_NOP)
		off += 4;
	if (!fits(off, 4, v.s_end) || rd32(v, off) != FDT_BEGIN_NODE) {
		printk(KERN_ERR "Flat device tree does not start with its root node\n");
		return 0;
	}
	long l = text_len(v, off + 4, v.s_end);
	if (l < 0 || align4(off + 4 + (u32)l + 1) > v.s_end) {
		truncated(off);
		return 0;
	}
	return (unsigned long)(v.base + align4(off + 4 + (u32)l + 1));
}

int fdt_boot_node_is_compatible(unsigned long node, const char *compat)
{
	return fdt_boot_blob ? compat_score(boot_view, node, compat) : 0;
}

int fdt_boot_node_match(unsigned long node, const char *const *list)
{
	return fdt_boot_blob ? match_score(boot_view, node, list) : 0;
}

int fdt_walk_nodes(const void *blob, fdt_walk_fn cb, void *data)
{
	blob_view v;
	int r = make_view(blob, 0, &v, true);
	return r ? r : walk(v, cb, data);
}

const void *fdt_get_property(const void *blob, unsigned long node, const char *name, unsigned long *size)
{
	blob_view v;
	return make_view(blob, 0, &v, false) ? nullptr : get_prop(v, node, name, size);
}

int fdt_is_compatible(const void *blob, unsigned long node, const char *compat)
{
	blob_view v;
	return make_view(blob, 0, &v, false) ? 0 : compat_score(v, node, compat);
}

int fdt_match(const void *blob, unsigned long node, const char *const *list)
{
	blob_view v;
	return make_view(blob, 0, &v, false) ? 0 : match_score(v, node, list);
}

int fdt_boot_scan_root_cells(unsigned long node, const char *uname, int depth, void *data)
{
	if (depth != 0)
		return 0;
	fdt_boot_root_size_cells = 1;
	fdt_boot_root_addr_cells = 1;
	unsigned long len;
	const void *p = fdt_boot_get_prop(node, "#size-cells", &len);
	if (p && len >= 4)
		fdt_boot_root_size_cells = cell(p, 0);
	p = fdt_boot_get_prop(node, "#address-cells", &len);
	if (p && len >= 4)
		fdt_boot_root_addr_cells = cell(p, 0);
	return 1;
}

int fdt_boot_scan_memory(unsigned long node, const char *uname, int depth, void *data)
{
	unsigned long len;
	if (fdt_boot_get_prop(node, "device_type", nullptr)) {
		if (!fdt_boot_prop_is(node, "device_type", "memory"))
			return 0;
	} else if (depth != 1 || strcmp(uname, "memory@0") != 0) {
		return 0;
	}
	const void *reg = fdt_boot_get_prop(node, "orvane,usable-memory", &len);
	if (!reg)
		reg = fdt_boot_get_prop(node, "reg", &len);
	if (!reg)
		return 0;
	u64 ac = fdt_boot_root_addr_cells, sc = fdt_boot_root_size_cells;
	// A physical address or size takes one or two cells.
	if (ac < 1 || ac > 2 || sc < 1 || sc > 2) {
		printk(KERN_ERR "Device tree memory node %pE not read: root #address-cells %u, #size-cells %u\n", uname,
		       (unsigned)ac, (unsigned)sc);
		return 0;
	}
	u64 entry = (ac + sc) * 4;
	if (len % entry)
		printk(KERN_WARNING "Device tree memory node %s: reg of %lu bytes is not whole (address, size) pairs of %u bytes\n",
		       uname, len, (unsigned)entry);
	unsigned long i = 0;
	for (unsigned long left = len; left >= entry; left -= entry) {
		u64 base = 0, size = 0;
		for (u64 k = 0; k < ac; k++)
			base = base << 32 | cell(reg, i++);
		for (u64 k = 0; k < sc; k++)
			size = size << 32 | cell(reg, i++);
		if (size)
			dt_add_memory_region(base, size);
	}
	return 0;
}

int fdt_boot_scan_chosen(unsigned long node, const char *uname, int depth, void *data)
{
	if (depth != 1 || !data || (strcmp(uname, "chosen") != 0 && strcmp(uname, "chosen@0") != 0))
		return 0;
	unsigned long slen, elen;
	const void *s = fdt_boot_get_prop(node, "orvane,initrd-start", &slen);
	const void *e = fdt_boot_get_prop(node, "orvane,initrd-end", &elen);
	if (s && e && slen >= 4 && elen >= 4)
		dt_initrd_range_set(cell(s, slen / 4 - 1), cell(e, elen / 4 - 1));
	unsigned long len;
	const char *args = (const char *)fdt_boot_get_prop(node, "bootargs", &len);
	if (args && len > 0) {
		unsigned long given = strnlen(args, len);
		if (given > COMMAND_LINE_SIZE - 1)
			printk(KERN_WARNING "Kernel command line of %lu bytes cut to its first %d\n", given,
			       COMMAND_LINE_SIZE - 1);
		char *out = (char *)data;
		unsigned long n = min<unsigned long>(len, COMMAND_LINE_SIZE) - 1, i = 0;
		for (; i < n && args[i]; i++)
			out[i] = args[i];
		out[i] = 0;
	}
	return 1;
}

int of_fdt_unflatten_tree(const void *blob, struct of_node **list_head)
{
	*list_head = nullptr;
	return fdt_unflatten(blob, list_head, kernel_zalloc);
}

void fdt_boot_unflatten_all(void)
{
	if (fdt_unflatten(fdt_boot_blob, &allnodes, dt_boot_alloc, true) < 0)
		return;
	of_chosen = of_find_node_by_path("/chosen");
	if (!of_chosen)
		of_chosen = of_find_node_by_path("/chosen@0");
}

}

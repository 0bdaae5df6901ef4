// The expanded device tree: reference counts, lookups by path, name, type,
// compatible string and phandle, typed property readers and the changes
// board code makes at run time. Lists are walked under devtree_lock.
#include <orvane/of.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/byteorder.h>
#include <orvane/vsprintf.h>
#include <orvane/export.h>
#include <orvane/proc_fs.h>
#include "of_private.h"

namespace of_priv {

namespace {
// The names by first letter, made from the list itself so the two cannot
// drift apart: the first name with each letter, and after each name the
// next one with its letter, in the list's order.
struct letter_chains {
	u8 first[128];
	u8 next[PROP_OTHER];
};

constexpr letter_chains chain_names()
{
	letter_chains c{};
	for (u8 &f : c.first)
		f = PROP_OTHER;
	for (int id = PROP_OTHER - 1; id >= 0; id--) {
		unsigned char l = (unsigned char)known_names[id][0];
		c.next[id] = c.first[l];
		c.first[l] = (u8)id;
	}
	return c;
}

constexpr letter_chains chains = chain_names();
} // namespace

// Only the names sharing the first letter are compared, from the second.
prop_id classify(const char *n)
{
	unsigned char l = (unsigned char)n[0];
	if (l >= sizeof(chains.first))
		return PROP_OTHER;
	for (u8 id = chains.first[l]; id != PROP_OTHER; id = chains.next[id])
		if (!strcmp(n + 1, known_names[id] + 1))
			return (prop_id)id;
	return PROP_OTHER;
}

// Each entry goes straight from its old value to its new one: a reader
// that does not take the lock sees one or the other, never a gap.
void known_rebuild(of_node *np)
{
	// Any change of the list may be "compatible"'s: it is cut again.
	np->compat_cut.of = nullptr;
	if (!np->known)
		return;
	of_property *first[PROP_KNOWN] = {};
	for (of_property *pp = np->properties; pp; pp = pp->next) {
		prop_id id = classify(pp->name);
		if (id < PROP_KNOWN && !first[id])
			first[id] = pp;
	}
	for (int i = 0; i < PROP_KNOWN; i++)
		if (np->known[i] != first[i])
			WRITE_ONCE(np->known[i], first[i]);
}

noinline of_property *find_known_by_name(const of_node *np, prop_id id, int *lenp)
{
	return of_find_property(np, known_names[id], lenp);
}

} // namespace of_priv

using namespace of_priv;

extern "C" {
struct of_node *allnodes;
struct of_node *of_chosen;
DEFINE_SPINLOCK(devtree_lock);
}

namespace {

struct devtree_irqsave {
	unsigned long flags;
	devtree_irqsave() { spin_lock_irqsave(&devtree_lock, flags); }
	~devtree_irqsave() { spin_unlock_irqrestore(&devtree_lock, flags); }
};

// Taken without disabling interrupts, for the two lookups that may.
struct devtree_plain {
	devtree_plain() { spin_lock(&devtree_lock); }
	~devtree_plain() { spin_unlock(&devtree_lock); }
};

// Whether the "compatible" list [cp, cp + len) holds compat, ignoring
// ASCII case. Each string is compared as it is stepped over: no separate
// measuring; equal bytes (nearly all that match) skip the case folding.
bool compat_list_has(const char *cp, int len, const char *compat)
{
	for (const char *end = cp + (len > 0 ? len : 0); cp < end; cp++) {
		const char *t = compat;
		while (cp < end && *cp &&
		       (*cp == *t || of_priv::ascii_lower((unsigned char)*cp) == of_priv::ascii_lower((unsigned char)*t))) {
			cp++;
			t++;
		}
		if ((cp == end || !*cp) && !*t)
			return true;
		while (cp < end && *cp)
			cp++;
	}
	return false;
}

bool available(const of_node *np)
{
	int len;
	const char *s = (const char *)get_known(np, PROP_STATUS, &len);
	if (!s)
		return true;
	if (len <= 0)
		return false;
	return (len >= 5 && strncmp(s, "okay", 5) == 0) || (len >= 3 && strncmp(s, "ok", 3) == 0);
}

// Whether the string [s, s + n), which holds no NUL, and compat agree up
// to n bytes ignoring ASCII case.
bool compat_span_equal(const char *s, u32 n, const char *compat)
{
	for (u32 k = 0; k < n; k++)
		if (s[k] != compat[k] &&
		    of_priv::ascii_lower((unsigned char)s[k]) != of_priv::ascii_lower((unsigned char)compat[k]))
			return false;
	return true;
}

// The node's "compatible" list pp cut into strings, kept in the node until
// its properties change: every later match against the node
// starts from the cut. A node's retired properties stay allocated while it
// lives, so a property's address is never another's. Under devtree_lock.
const of_compat_cut &compat_cut(const of_node *np, const of_property *pp)
{
	of_compat_cut &c = const_cast<of_node *>(np)->compat_cut;
	if (c.of == pp)
		return c;
	const char *p = (const char *)pp->value, *end = p + (pp->length > 0 ? pp->length : 0);
	int n = 0;
	for (; p < end; p++) {
		const char *start = p;
		while (p < end && *p)
			p++;
		if (n == OF_COMPAT_CUT_MAX || p - start > 0xff) {
			n = OF_COMPAT_UNCUT;
			break;
		}
		c.len[n++] = (u8)(p - start);
	}
	c.count = (u8)n;
	c.of = pp;
	return c;
}

// Whether np's "compatible" list holds compat (clen bytes long), ignoring
// ASCII case: only strings of its length are compared.
bool compatible_locked(const of_node *np, const char *compat, size_t clen)
{
	of_property *pp = find_known(np, PROP_COMPATIBLE, nullptr);
	if (!pp || !pp->value)
		return false;
	const of_compat_cut &c = compat_cut(np, pp);
	const char *s = (const char *)pp->value;
	if (c.count == OF_COMPAT_UNCUT)
		return compat_list_has(s, pp->length, compat);
	for (int j = 0; j < c.count; s += c.len[j++] + 1)
		if (c.len[j] == clen && compat_span_equal(s, c.len[j], compat))
			return true;
	return false;
}

bool compatible_locked(const of_node *np, const char *compat) { return compatible_locked(np, compat, strlen(compat)); }

// Whether a kept cut of the list at s holds compat, a name in an array of
// room bytes (a table entry's). An equal name ends where the string does,
// so a name of another length fails on the byte at the string's end or
// the one before it, both inside the array: most strings are turned away
// without a walk.
bool cut_has(const of_compat_cut &c, const char *s, const char *compat, u32 room)
{
	for (int j = 0; j < c.count; s += c.len[j++] + 1) {
		u32 n = c.len[j];
		if (!n || n >= room || compat[n] ||
		    of_priv::ascii_lower((unsigned char)s[n - 1]) != of_priv::ascii_lower((unsigned char)compat[n - 1]))
			continue;
		if (compat_span_equal(s, n, compat))
			return true;
	}
	return false;
}

// The first entry of a match table that np matches, or null. The node's
// "compatible" list is looked up once for the whole table.
const of_match_entry *match_table_locked(const of_match_entry *m, const of_node *np)
{
	const of_property *pp = nullptr;
	const of_compat_cut *cut = nullptr;
	bool looked = false;
	for (; m->name[0] || m->type[0] || m->compatible[0]; m++) {
		if (m->name[0] && (!np->name || !str_equal(m->name, np->name)))
			continue;
		if (m->type[0] && (!np->type || !str_equal(m->type, np->type)))
			continue;
		if (!m->compatible[0])
			return m;
		if (!looked) {
			pp = find_known(np, PROP_COMPATIBLE, nullptr);
			looked = true;
			if (pp && !pp->value)
				pp = nullptr;
			if (pp)
				cut = &compat_cut(np, pp);
		}
		if (!pp)
			continue;
		const char *cp = (const char *)pp->value;
		if (cut->count != OF_COMPAT_UNCUT ? cut_has(*cut, cp, m->compatible, sizeof(m->compatible))
						 : compat_list_has(cp, pp->length, m->compatible))
			return m;
	}
	return nullptr;
}

template <typename Pred>
of_node *search_from(of_node *from, Pred pred)
{
	of_node *np;
	{
		devtree_irqsave g;
		np = from ? from->allnext : allnodes;
		for (; np; np = np->allnext)
			if (pred(np) && of_node_get(np))
				break;
	}
	of_node_put(from);
	return np;
}

of_node *next_child(const of_node *node, of_node *prev, bool only_available)
{
	of_node *next;
	{
		devtree_irqsave g;
		next = prev ? prev->sibling : node->child;
		for (; next; next = next->sibling)
			if ((!only_available || available(next)) && of_node_get(next))
				break;
	}
	of_node_put(prev);
	return next;
}

void free_props(of_property *pp)
{
	while (pp) {
		of_property *next = pp->next;
		kfree(pp->name);
		kfree(pp->value);
		kfree(pp);
		pp = next;
	}
}

u32 cell(const void *p, int i) { return be32_to_cpu(((const u32 *)p)[i]); }

// A cell count from the parent (the node itself at the root) up to the root.
int n_cells(const of_node *np, prop_id id)
{
	for (const of_node *n = np->parent ? np->parent : np; n; n = n->parent) {
		int len;
		const void *ip = get_known(n, id, &len);
		if (ip && len >= 4)
			return (int)cell(ip, 0);
	}
	return 1;
}

} // namespace

extern "C" {

struct of_node *of_node_get(struct of_node *node)
{
	if (node)
		atomic_inc(&node->refcount);
	return node;
}

void of_node_put(struct of_node *node)
{
	if (!node || !atomic_dec_and_test(&node->refcount))
		return;
	if (!(node->flags & OF_DETACHED)) {
		// The boot tree is never freed: a put too many is a caller's bug.
		printk(KERN_ERR "ERROR: Bad of_node_put() on %pE\n", node->full_name);
		atomic_set(&node->refcount, 1);
		return;
	}
	if (!(node->flags & OF_DYNAMIC))
		return;
	free_props(node->properties);
	free_props(node->deadprops);
	kfree(node->full_name);
	kfree(node->data);
	kfree(node);
}

struct of_property *of_find_property(const struct of_node *np, const char *name, int *lenp)
{
	if (!np)
		return nullptr;
	for (of_property *pp = np->properties; pp; pp = pp->next) {
		if (of_priv::prop_name_eq(pp->name, name)) {
			if (lenp)
				*lenp = pp->length;
			return pp;
		}
	}
	return nullptr;
}

const void *of_get_property(const struct of_node *np, const char *name, int *lenp)
{
	of_property *pp = of_find_property(np, name, lenp);
	return pp ? pp->value : nullptr;
}

int of_property_read_u32_array(const struct of_node *np, const char *name, u32 *out, size_t count)
{
	of_property *pp = of_find_property(np, name, nullptr);
	if (!pp)
		return -EINVAL;
	if (!pp->value)
		return -ENODATA;
	if ((size_t)pp->length < count * 4)
		return -EOVERFLOW;
	for (size_t i = 0; i < count; i++)
		out[i] = cell(pp->value, (int)i);
	return 0;
}

int of_property_read_string(const struct of_node *np, const char *name, const char **out)
{
	of_property *pp = of_find_property(np, name, nullptr);
	if (!pp)
		return -EINVAL;
	if (!pp->value)
		return -ENODATA;
	if (pp->length <= 0 || strnlen((const char *)pp->value, pp->length) >= (size_t)pp->length)
		return -EILSEQ;
	*out = (const char *)pp->value;
	return 0;
}

int of_n_addr_cells(struct of_node *np) { return n_cells(np, PROP_ADDRESS_CELLS); }
int of_n_size_cells(struct of_node *np) { return n_cells(np, PROP_SIZE_CELLS); }

int of_device_is_available(const struct of_node *np) { return np && available(np); }

int of_device_is_compatible(const struct of_node *np, const char *compat)
{
	devtree_irqsave g;
	return compatible_locked(np, compat);
}

int of_machine_is_compatible(const char *compat)
{
	of_node *root = of_find_node_by_path("/");
	int r = root ? of_device_is_compatible(root, compat) : 0;
	of_node_put(root);
	return r;
}

int of_modalias_node(struct of_node *np, const char *prefix, char *buf, int len)
{
	if (len <= 0)
		return -EINVAL;
	int plen;
	const char *compat = (const char *)get_known(np, PROP_COMPATIBLE, &plen);
	if (!compat || plen <= 0 || strnlen(compat, plen) >= (size_t)plen)
		return -ENODEV;
	const char *comma = strchr(compat, ',');
	snprintf(buf, len, "%s%s", prefix ? prefix : "", comma ? comma + 1 : compat);
	return 0;
}

struct of_node *of_find_all_nodes(struct of_node *from)
{
	of_node *np;
	{
		devtree_plain g;
		np = from ? from->allnext : allnodes;
		for (; np && !of_node_get(np); np = np->allnext) {
		}
	}
	of_node_put(from);
	return np;
}

struct of_node *of_find_node_by_name(struct of_node *from, const char *name)
{
	return search_from(from, [&](of_node *np) { return np->name && of_priv::eq_nocase(np->name, name); });
}

struct of_node *of_find_node_by_type(struct of_node *from, const char *type)
{
	return search_from(from, [&](of_node *np) { return np->type && of_priv::eq_nocase(np->type, type); });
}

struct of_node *of_find_compatible_node(struct of_node *from, const char *type, const char *compat)
{
	size_t clen = strlen(compat);
	return search_from(from, [&](of_node *np) {
		return (!type || (np->type && of_priv::eq_nocase(np->type, type))) && compatible_locked(np, compat, clen);
	});
}

struct of_node *of_find_matching_node(struct of_node *from, const struct of_match_entry *table)
{
	return search_from(from, [&](of_node *np) { return match_table_locked(table, np) != nullptr; });
}

struct of_node *of_find_node_with_property(struct of_node *from, const char *prop_name)
{
	return search_from(from, [&](of_node *np) { return of_find_property(np, prop_name, nullptr) != nullptr; });
}

struct of_node *of_find_node_by_path(const char *path)
{
	devtree_irqsave g;
	for (of_node *np = allnodes; np; np = np->allnext)
		if (np->full_name && of_priv::eq_nocase(np->full_name, path))
			return of_node_get(np);
	return nullptr;
}

struct of_node *of_find_node_by_phandle(u32 handle)
{
	devtree_plain g;
	for (of_node *np = allnodes; np; np = np->allnext)
		if (np->phandle == handle)
			return of_node_get(np);
	return nullptr;
}

struct of_node *of_get_parent(const struct of_node *node)
{
	if (!node)
		return nullptr;
	devtree_irqsave g;
	return of_node_get(node->parent);
}

struct of_node *of_get_next_parent(struct of_node *node)
{
	if (!node)
		return nullptr;
	of_node *parent;
	{
		devtree_irqsave g;
		parent = of_node_get(node->parent);
	}
	of_node_put(node);
	return parent;
}

struct of_node *of_get_next_child(const struct of_node *node, struct of_node *prev)
{
	return next_child(node, prev, false);
}

struct of_node *of_get_next_available_child(const struct of_node *node, struct of_node *prev)
{
	return next_child(node, prev, true);
}

const struct of_match_entry *of_match_node(const struct of_match_entry *table, const struct of_node *node)
{
	devtree_irqsave g;
	return match_table_locked(table, node);
}

struct of_node *of_parse_phandle(const struct of_node *np, const char *phandle_name, int index)
{
	int len;
	const void *list = of_get_property(np, phandle_name, &len);
	if (!list || index < 0 || len < (index + 1) * 4)
		return nullptr;
	return of_find_node_by_phandle(cell(list, index));
}

int of_parse_phandles_with_args(const struct of_node *np, const char *list_name, const char *cells_name,
				int index, struct of_node **out_node, const void **out_args)
{
	int size;
	const u32 *list = (const u32 *)of_get_property(np, list_name, &size);
	if (!list)
		return -ENOENT;
	int ncells = size / 4, cur = 0, cur_index = 0;
	while (cur < ncells) {
		u32 handle = cell(list, cur++);
		const u32 *args = list + cur;
		of_node *node = nullptr;
		int count = 0;
		if (handle) {
			node = of_find_node_by_phandle(handle);
			if (!node)
				return -EINVAL;
			int clen;
			const void *cp = of_get_property(node, cells_name, &clen);
			if (!cp || clen != 4 || cur + (int)cell(cp, 0) > ncells || (int)cell(cp, 0) < 0) {
				of_node_put(node);
				return -EINVAL;
			}
			count = (int)cell(cp, 0);
		}
		if (cur_index == index) {
			if (!handle)
				return -EEXIST;
			if (out_node)
				*out_node = node;
			else
				of_node_put(node);
			if (out_args)
				*out_args = args;
			return 0;
		}
		of_node_put(node);
		cur += count;
		cur_index++;
	}
	return -ENOENT;
}

// The /proc mirror is told after the lock is dropped.
int of_node_append_property(struct of_node *np, struct of_property *prop)
{
	prop->next = nullptr;
	{
		devtree_irqsave g;
		of_property **next = &np->properties;
		for (; *next; next = &(*next)->next)
			if (strcmp(prop->name, (*next)->name) == 0)
				return -1;
		*next = prop;
		known_rebuild(np);
	}
	if (np->pde)
		proc_devtree_prop_add(np->pde, prop);
	return 0;
}

int of_node_retire_property(struct of_node *np, struct of_property *prop)
{
	int found = 0;
	{
		devtree_irqsave g;
		for (of_property **next = &np->properties; *next; next = &(*next)->next) {
			if (*next == prop) {
				*next = prop->next;
				prop->next = np->deadprops;
				np->deadprops = prop;
				known_rebuild(np);
				found = 1;
				break;
			}
		}
	}
	if (!found)
		return -ENODEV;
	if (np->pde)
		proc_devtree_prop_remove(np->pde, prop);
	return 0;
}

int of_node_replace_property(struct of_node *np, struct of_property *newprop, struct of_property *oldprop)
{
	int found = 0;
	{
		devtree_irqsave g;
		for (of_property **next = &np->properties; *next; next = &(*next)->next) {
			if (*next == oldprop) {
				newprop->next = oldprop->next;
				*next = newprop;
				oldprop->next = np->deadprops;
				np->deadprops = oldprop;
				known_rebuild(np);
				found = 1;
				break;
			}
		}
	}
	if (!found)
		return -ENODEV;
	if (np->pde)
		proc_devtree_prop_replace(np->pde, newprop, oldprop);
	return 0;
}

void of_node_attach(struct of_node *np)
{
	devtree_irqsave g;
	np->sibling = np->parent->child;
	np->allnext = allnodes;
	np->parent->child = np;
	allnodes = np;
}

void of_node_detach(struct of_node *np)
{
	of_node *parent = np->parent;
	if (!parent)
		return;
	devtree_irqsave g;
	for (of_node **pp = &allnodes; *pp; pp = &(*pp)->allnext)
		if (*pp == np) {
			*pp = np->allnext;
			break;
		}
	for (of_node **pp = &parent->child; *pp; pp = &(*pp)->sibling)
		if (*pp == np) {
			*pp = np->sibling;
			break;
		}
	np->flags |= OF_DETACHED;
}

}

EXPORT_SYMBOL(of_node_get);
EXPORT_SYMBOL(of_node_put);
EXPORT_SYMBOL(of_find_property);
EXPORT_SYMBOL(of_get_property);
EXPORT_SYMBOL(of_property_read_u32_array);
EXPORT_SYMBOL(of_property_read_string);
EXPORT_SYMBOL(of_n_addr_cells);
EXPORT_SYMBOL(of_n_size_cells);
EXPORT_SYMBOL(of_device_is_available);
EXPORT_SYMBOL(of_device_is_compatible);
EXPORT_SYMBOL(of_machine_is_compatible);
EXPORT_SYMBOL(of_modalias_node);
EXPORT_SYMBOL(of_find_all_nodes);
EXPORT_SYMBOL(of_find_node_by_name);
EXPORT_SYMBOL(of_find_node_by_type);
EXPORT_SYMBOL(of_find_compatible_node);
EXPORT_SYMBOL(of_find_matching_node);
EXPORT_SYMBOL(of_find_node_with_property);
EXPORT_SYMBOL(of_find_node_by_path);
EXPORT_SYMBOL(of_find_node_by_phandle);
EXPORT_SYMBOL(of_get_parent);
EXPORT_SYMBOL(of_get_next_parent);
EXPORT_SYMBOL(of_get_next_child);
EXPORT_SYMBOL(of_get_next_available_child);
EXPORT_SYMBOL(of_match_node);
EXPORT_SYMBOL(of_parse_phandle);
EXPORT_SYMBOL(of_parse_phandles_with_args);
EXPORT_SYMBOL(of_node_append_property);
EXPORT_SYMBOL(of_node_retire_property);
EXPORT_SYMBOL(of_node_replace_property);
EXPORT_SYMBOL(of_node_attach);
EXPORT_SYMBOL(of_node_detach);

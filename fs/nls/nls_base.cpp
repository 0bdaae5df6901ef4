// fs/nls/nls_base.cpp: the registry of character sets and the built-in
// "default" table, which is always there to fall back on.
#include "nls_table.h"
#include <orvane/export.h>
#include <orvane/kmod.h>
#include <orvane/module.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>

namespace {

struct identity_c2u {
	u16 map[256];
};

constexpr identity_c2u build_identity(void)
{
	identity_c2u t{};
	for (int b = 0; b < 256; b++)
		t.map[b] = (u16)b;
	return t;
}

constexpr identity_c2u default_c2u = build_identity();
constexpr unsigned char default_pages[1] = {0x00};
constexpr nls_rev_pages<1> default_rev = nls_build_rev(default_c2u.map, default_pages);
constexpr nls_page_index default_u2c = nls_build_index(default_rev, default_pages);
constexpr nls_case_maps default_case = nls_ascii_case();

int default_uni2char(u16 uni, unsigned char *out, int boundlen)
{
	return nls_single_uni2char(default_u2c.page, uni, out, boundlen);
}

int default_char2uni(const unsigned char *raw, int boundlen, u16 *uni)
{
	return nls_single_char2uni(default_c2u.map, raw, boundlen, uni);
}

} // namespace

static constinit struct nls_charset default_table = {
	.charset = "default",
	.alias = nullptr,
	.uni2char = default_uni2char,
	.char2uni = default_char2uni,
	.lower_map = default_case.lower,
	.upper_map = default_case.upper,
	.owner = nullptr,
	.next = nullptr,
};

static DEFINE_SPINLOCK(nls_lock);
static struct nls_charset *tables GUARDED_BY(nls_lock) = &default_table;

extern "C" {

int register_nls(struct nls_charset *nls)
{
	if (nls->next)
		return -EBUSY;
	spin_guard guard(&nls_lock);
	for (struct nls_charset *t = tables; t; t = t->next)
		if (t == nls)
			return -EBUSY;
	nls->next = tables;
	tables = nls;
	return 0;
}
EXPORT_SYMBOL(register_nls);

int unregister_nls(struct nls_charset *nls)
{
	spin_guard guard(&nls_lock);
	for (struct nls_charset **tmp = &tables; *tmp; tmp = &(*tmp)->next)
		if (*tmp == nls) {
			*tmp = nls->next;
			// Off the list, so it may be registered again.
			nls->next = nullptr;
			return 0;
		}
	return -EINVAL;
}
EXPORT_SYMBOL(unregister_nls);

}

// The module reference is taken under the lock, so the table cannot be
// unregistered between being found and being held.
static struct nls_charset *nls_lookup(const char *name)
{
	spin_guard guard(&nls_lock);
	for (struct nls_charset *t = tables; t; t = t->next) {
		if (strcmp(t->charset, name) == 0 || (t->alias && strcmp(t->alias, name) == 0))
			return try_module_get(t->owner) ? t : nullptr;
	}
	return nullptr;
}

extern "C" {

struct nls_charset *load_nls(const char *name)
{
	struct nls_charset *nls = nls_lookup(name);
	if (nls)
		return nls;
	__request_module(true, "nls_%s", name);
	return nls_lookup(name);
}
EXPORT_SYMBOL(load_nls);

void unload_nls(struct nls_charset *nls)
{
	if (nls)
		module_put(nls->owner);
}
EXPORT_SYMBOL(unload_nls);

struct nls_charset *load_nls_default(void)
{
	struct nls_charset *nls = load_nls("iso8859-1");
	return nls ? nls : &default_table;
}
EXPORT_SYMBOL(load_nls_default);

}

// drivers/char/consolemap.cpp: the consoles' Unicode-to-glyph maps (shared
// by reference count between consoles with identical contents), their
// inverse tables, and the user's 8-bit character map.
//
// The user-facing controls (unimap_set, unimap_get, unimap_clear and the
// user-map copies) take the console lock themselves; the rest is called by
// the console layer with it held.
#include <orvane/kbd_kern.h>
#include <orvane/abi/kd.h>
#include <orvane/console.h>
#include <orvane/errno.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>

extern "C" {
// Translates between Unicode code points, font glyphs and 8-bit characters for the consoles. A map
// is a sparse table: a code point's upper bits pick a directory, the middle five a page, the low
// six an entry. Changes go into a map that one console owns alone, which is then given up if
// another console holds an equal one, so refcount counts the users of a map. Inverse tables are
// only marked due when a map changes, and inverse_translate builds them on first use.
struct unimap_table *unimap_default;
// The charset last selected on a console, which decides the inverse table that inverse_translate
// reads for it.
u8 vt_inverse_map_index[MAX_NR_CONSOLES];
}

namespace {

// Drops the lock on every way out of a scope, which the early returns in unimap_set depend on.
struct console_lock_scope {
	console_lock_scope() { acquire_console_mutex(); }
	~console_lock_scope() { release_console_mutex(); }
};

// With unimap_loc set, the map pointer lives in the word it points at, which several consoles may
// share; otherwise it is in the console's own unimap.
inline unsigned long *uni_loc(struct vc_record *vc) { return vc->unimap_loc ? vc->unimap_loc : &vc->unimap; }
inline struct unimap_table *uni_get(struct vc_record *vc) { return (struct unimap_table *)*uni_loc(vc); }
inline void uni_put(struct vc_record *vc, struct unimap_table *map) { *uni_loc(vc) = (unsigned long)map; }

inline u16 *uni_page(const struct unimap_table *map, unsigned d, unsigned p)
{
	return map->dir[d] ? map->dir[d][p] : nullptr;
}

// Gives a glyph, or a negative reason: -1 control character, -2 zero-width character, -3 no map,
// -4 no glyph. U+2500, for example, is directory 4, page 20, entry 0.
int map_lookup(const struct unimap_table *map, u32 ucs)
{
	if (ucs > 0xffff)
		return -4;
	if (ucs < 0x20)
		return -1;
	if (ucs == 0xfeff || (ucs >= 0x200b && ucs <= 0x200f))
		return -2;
	// The direct range carries the glyph number in its low bits. It is tested before the map, so
	// it works on a console that has none.
	if ((ucs & ~(u32)UNI_DIRECT_MASK) == UNI_DIRECT_BASE)
		return (int)(ucs & UNI_DIRECT_MASK);
	if (!map)
		return -3;
	const u16 *page = uni_page(map, ucs >> 11, (ucs >> 6) & 31);
	if (!page)
		return -4;
	u16 glyph = page[ucs & 63];
	// A stored glyph beyond any font's 512 is no glyph to draw.
	return glyph < 512 ? glyph : -4;
}

// Calls fn(code point, glyph) for every stored pair in code-point order.
template <typename Fn> void uni_for_each(const struct unimap_table *map, Fn fn)
{
	for (unsigned d = 0; d < UNI_DIRS; d++) {
		if (!map->dir[d])
			continue;
		for (unsigned p = 0; p < UNI_DIR_PAGES; p++) {
			const u16 *page = map->dir[d][p];
			if (!page)
				continue;
			// A false from fn ends the whole walk, not just this page; unimap_set uses that to
			// stop at the first failed insertion.
			for (unsigned e = 0; e < UNI_PAGE_ENTRIES; e++)
				if (page[e] != UNI_NONE && !fn(d * 2048 + p * 64 + e, page[e]))
					return;
		}
	}
}

bool uni_equal(const struct unimap_table *a, const struct unimap_table *b)
{
	for (unsigned d = 0; d < UNI_DIRS; d++) {
		if (!a->dir[d] && !b->dir[d])
			continue;
		if (!a->dir[d] || !b->dir[d])
			return false;
		for (unsigned p = 0; p < UNI_DIR_PAGES; p++) {
			const u16 *pa = a->dir[d][p], *pb = b->dir[d][p];
			if (!pa && !pb)
				continue;
			// A missing page equals only a missing page; against a page that is present but empty,
			// the maps count as different and merely stay unshared.
			if (!pa || !pb || memcmp(pa, pb, UNI_PAGE_ENTRIES * sizeof(u16)))
				return false;
		}
	}
	return true;
}

void uni_drop(struct unimap_table *map)
{
	// unimap_release frees what the map points to but not the map itself, hence the separate
	// kfree.
	if (map && --map->refcount <= 0) {
		unimap_release(map);
		kfree(map);
	}
}

// Another console's identical map takes the place of the new one.
bool unimap_share_equal(struct vc_record *vc, struct unimap_table *map)
{
	// Expects map to belong to vc alone, since it is freed without a look at its refcount. After a
	// true return the caller must not touch map again, only what uni_get(vc) gives.
	for (unsigned n = 0; n < (unsigned)MAX_NR_CONSOLES; n++) {
		struct vc_record *other = vc_cons[n].d;
		if (!other || other == vc)
			continue;
		struct unimap_table *om = uni_get(other);
		// Consoles that share a pointer word both yield map itself, which must not count as a
		// match or it would be freed while in use. The checksum is a cheap first filter; uni_equal
		// decides.
		if (!om || om == map || om->checksum != map->checksum || !uni_equal(om, map))
			continue;
		om->refcount++;
		uni_put(vc, om);
		unimap_release(map);
		kfree(map);
		return true;
	}
	return false;
}

// Directory d of the map, made empty if it is not yet; null without room.
static u16 **uni_dir_get(struct unimap_table *map, unsigned d)
{
	if (!map->dir[d])
		map->dir[d] = static_cast<u16 **>(kzalloc(UNI_DIR_PAGES * sizeof(u16 *), GFP_KERNEL));
	return map->dir[d];
}

// The font's pairs in an empty map: the pages laid out at build time,
// copied. A page whose room is not had is left out, and reported.
int unimap_fill_default(struct unimap_table *map)
{
	int err = 0;
	for (unsigned int i = 0; i < unimap_default_page_count; i++) {
		const struct unimap_default_page *from = &unimap_default_pages[i];
		// The slot numbers pages across the directories: with 32 pages to a directory, slot 148 is
		// directory 4, page 20.
		unsigned d = from->slot / UNI_DIR_PAGES, p = from->slot % UNI_DIR_PAGES;
		if (!uni_dir_get(map, d)) {
			err = -ENOMEM;
			continue;
		}
		auto *page = static_cast<u16 *>(kmalloc(sizeof(from->glyph), GFP_KERNEL));
		if (!page) {
			err = -ENOMEM;
			continue;
		}
		memcpy(page, from->glyph, sizeof(from->glyph));
		map->dir[d][p] = page;
		// Added only once the page is in, so the sum covers just the pages that the map really
		// holds.
		map->checksum += from->checksum;
	}
	return err;
}

// The five inverse tables, filled only when selection first reads one:
// most maps are never read back.
void uni_build_all_inverses(struct vc_record *, struct unimap_table *map)
{
	// Bits 0 to 3 stand for the charset tables, the fifth for the Unicode inverse.
	unimap_inverse_due(map, 0x1fu);
}

int unimap_clear_locked(struct vc_record *vc)
{
	struct unimap_table *map = uni_get(vc);
	if (map && map->readonly)
		return -EIO;
	// A missing or shared map is replaced by a fresh one, so the other users keep their contents.
	// The old count was above one, so lowering it never leaves the map without an owner. If the
	// allocation fails, the console keeps what it had.
	if (!map || map->refcount > 1) {
		auto *fresh = static_cast<struct unimap_table *>(kzalloc(sizeof(struct unimap_table), GFP_KERNEL));
		if (!fresh)
			return -ENOMEM;
		fresh->refcount = 1;
		if (map)
			map->refcount--;
		uni_put(vc, fresh);
		return 0;
	}
	// A map with a single user is emptied in place. unimap_release leaves the checksum alone, so
	// it is reset here to match the empty contents.
	map->checksum = 0;
	unimap_release(map);
	return 0;
}

} // namespace

extern "C" {

u16 *vt_select_charset_map(int map, struct vc_record *vc)
{
	if (map < 0 || map > 3)
		map = VT_MAP_LATIN1;
	if (vc && vc->number < MAX_NR_CONSOLES)
		vt_inverse_map_index[vc->number] = (u8)map;
	return vt_charset_maps[map];
}

int unimap_lookup(struct vc_record *vc, u32 ucs)
{
	return map_lookup(vc ? uni_get(vc) : nullptr, ucs);
}

int unimap_to_8bit(u32 ucs)
{
	const u16 *user = vt_charset_maps[VT_MAP_USER];
	// The lowest matching byte wins. An entry of UNI_DIRECT_BASE + c at position c means the byte
	// stands for itself, so with such an entry at 0x41 a search for U+0041 gives 0x41.
	for (u32 c = 0; c < 256; c++)
		if (user[c] == ucs || (user[c] == UNI_DIRECT_BASE + c && ucs == c))
			return (int)c;
	return -1;
}

u32 unimap_from_8bit(u8 c)
{
	u16 v = vt_charset_maps[VT_MAP_USER][c];
	return v == UNI_DIRECT_BASE + c ? c : v;
}

u16 inverse_translate(struct vc_record *vc, int glyph, int unicode)
{
	if (glyph < 0 || glyph > 511)
		return 0;
	struct unimap_table *map = vc ? uni_get(vc) : nullptr;
	if (!map)
		return (u16)glyph;
	if (unicode) {
		// The due bit is tested before the table is read, as the table may hold stale or
		// uninitialised data until it is built.
		if (map->inverse_due & (1u << UNIMAP_INVERSE_UNICODE))
			unimap_build_inverse_unicode(map);
		return map->inverse_unicode ? map->inverse_unicode[glyph] : (u16)glyph;
	}
	u8 m = vc->number < MAX_NR_CONSOLES ? vt_inverse_map_index[vc->number] : 0;
	if (map->inverse_due & (1u << m))
		unimap_build_inverse(vc, map, m);
	// Without room for the table the glyph number itself is the answer, as it is without a map.
	return map->inverse[m] ? map->inverse[m][glyph] : (u16)glyph;
}

int unimap_insert(struct unimap_table *map, u32 ucs, u16 glyph)
{
	if (ucs > 0xffff)
		return -EINVAL;
	unsigned d = ucs >> 11, p = (ucs >> 6) & 31;
	if (!uni_dir_get(map, d))
		return -ENOMEM;
	u16 *page = map->dir[d][p];
	if (!page) {
		page = static_cast<u16 *>(kmalloc(UNI_PAGE_ENTRIES * sizeof(u16), GFP_KERNEL));
		if (!page)
			return -ENOMEM;
		// The page is filled before it is linked in: kmalloc leaves it uninitialised, and a zero
		// would read as glyph 0.
		for (unsigned e = 0; e < UNI_PAGE_ENTRIES; e++)
			page[e] = UNI_NONE;
		map->dir[d][p] = page;
	}
	page[ucs & 63] = glyph;
	// A plain sum, so the order of insertion does not matter. Glyph 0x41 at U+0041 adds
	// 0x04100041.
	map->checksum += ((u32)glyph << 20) + ucs;
	return 0;
}

// The room of the inverse tables asked for; false for any that has none.
static bool unimap_inverse_room(struct unimap_table *map, unsigned int tables)
{
	bool all = true;
	for (int m = 0; m < 4; m++)
		if ((tables & (1u << m)) && !map->inverse[m]) {
			// Only missing tables are allocated. Their contents are undefined until a build clears
			// and fills them.
			map->inverse[m] = static_cast<u8 *>(kmalloc(512, GFP_KERNEL));
			all &= map->inverse[m] != nullptr;
		}
	if ((tables & (1u << UNIMAP_INVERSE_UNICODE)) && !map->inverse_unicode) {
		map->inverse_unicode = static_cast<u16 *>(kmalloc(512 * sizeof(u16), GFP_KERNEL));
		all &= map->inverse_unicode != nullptr;
	}
	return all;
}

void unimap_inverse_due(struct unimap_table *map, unsigned int tables)
{
	if (!map)
		return;
	// Allocating now means that a later build out of inverse_translate finds its table already
	// there.
	unimap_inverse_room(map, tables);
	// A table without room reads as none: nothing is owed to it.
	for (int m = 0; m < 4; m++)
		if ((tables & (1u << m)) && map->inverse[m])
			map->inverse_due |= (u8)(1u << m);
	if ((tables & (1u << UNIMAP_INVERSE_UNICODE)) && map->inverse_unicode)
		map->inverse_due |= 1u << UNIMAP_INVERSE_UNICODE;
}

void unimap_build_inverse(struct vc_record *, struct unimap_table *map, int m)
{
	if (!map || m < 0 || m > 3)
		return;
	if (!unimap_inverse_room(map, 1u << m))
		return;
	map->inverse_due &= (u8)~(1u << m);
	u8 *inv = map->inverse[m];
	memset(inv, 0, 512);
	for (unsigned j = 0; j < 256; j++) {
		int glyph = map_lookup(map, vt_charset_maps[m][j]);
		// The first byte to reach a glyph keeps it, unless that byte is below 32: a glyph claimed
		// by 0x04 passes to a later 0x41, but one held by 0x41 is not lost to 0xc1.
		if (glyph >= 0 && glyph < 512 && inv[glyph] < 32)
			inv[glyph] = (u8)j;
	}
}

void unimap_build_inverse_unicode(struct unimap_table *map)
{
	if (!map || !unimap_inverse_room(map, 1u << UNIMAP_INVERSE_UNICODE))
		return;
	map->inverse_due &= (u8)~(1u << UNIMAP_INVERSE_UNICODE);
	u16 *inv = map->inverse_unicode;
	memset(inv, 0, 512 * sizeof(u16));
	// The walk runs in code-point order, so among the code points of 32 and above that share a
	// glyph, the lowest is kept.
	uni_for_each(map, [inv](u32 ucs, u16 glyph) {
		if (glyph < 512 && inv[glyph] < 32)
			inv[glyph] = (u16)ucs;
		return true;
	});
}

void vt_user_map_changed(void)
{
	for (unsigned n = 0; n < (unsigned)MAX_NR_CONSOLES; n++) {
		struct vc_record *vc = vc_cons[n].d;
		if (!vc)
			continue;
		struct unimap_table *map = uni_get(vc);
		if (!map)
			continue;
		bool seen = false;
		// A map shared with a lower-numbered console has been marked already.
		for (unsigned k = 0; k < n && !seen; k++)
			seen = vc_cons[k].d && uni_get(vc_cons[k].d) == map;
		if (seen)
			continue;
		unimap_inverse_due(map, 1u << VT_MAP_USER | 1u << UNIMAP_INVERSE_UNICODE);
	}
}

int vt_get_user_map_old(u8 __user *arg)
{
	u8 out[E_TABSZ];
	{
		console_lock_scope lock;
		struct vc_record *vc = vc_cons[fg_console].d;
		for (unsigned i = 0; i < E_TABSZ; i++) {
			// The old interface reports glyphs of the foreground console, not characters. What
			// does not fit a byte, or has no glyph, becomes 0.
			int glyph = vc ? unimap_lookup(vc, vt_charset_maps[VT_MAP_USER][i]) : -3;
			out[i] = glyph >= 0 && glyph < 256 ? (u8)glyph : 0;
		}
	}
	// The copy to the user happens after the scope has dropped the lock, so a page fault does not
	// hold up the consoles.
	return copy_to_user(arg, out, sizeof(out)) ? -EFAULT : 0;
}

int vt_set_user_map_old(const u8 __user *arg)
{
	u8 in[E_TABSZ];
	// Read in full before the map is touched, so a fault leaves the old map whole.
	if (copy_from_user(in, arg, sizeof(in)))
		return -EFAULT;
	console_lock_scope lock;
	// Byte values are stored as direct glyph codes: a 5 becomes UNI_DIRECT_BASE + 5, which
	// map_lookup turns back into glyph 5.
	for (unsigned i = 0; i < E_TABSZ; i++)
		vt_charset_maps[VT_MAP_USER][i] = (u16)(UNI_DIRECT_BASE + in[i]);
	vt_user_map_changed();
	return 0;
}

int vt_get_user_map_new(u16 __user *arg)
{
	u16 out[E_TABSZ];
	{
		console_lock_scope lock;
		memcpy(out, vt_charset_maps[VT_MAP_USER], sizeof(out));
	}
	return copy_to_user(arg, out, sizeof(out)) ? -EFAULT : 0;
}

int vt_set_user_map_new(const u16 __user *arg)
{
	u16 in[E_TABSZ];
	if (copy_from_user(in, arg, sizeof(in)))
		return -EFAULT;
	console_lock_scope lock;
	memcpy(vt_charset_maps[VT_MAP_USER], in, sizeof(in));
	vt_user_map_changed();
	return 0;
}

void unimap_release(struct unimap_table *map)
{
	if (!map)
		return;
	// unimap_default holds no reference of its own, so it must be cleared here or it would point
	// at a map that is emptied or freed.
	if (map == unimap_default)
		unimap_default = nullptr;
	for (unsigned d = 0; d < UNI_DIRS; d++) {
		if (!map->dir[d])
			continue;
		for (unsigned p = 0; p < UNI_DIR_PAGES; p++)
			kfree(map->dir[d][p]);
		kfree(map->dir[d]);
		// Pointers are nulled because unimap_clear_locked keeps using the structure after this.
		map->dir[d] = nullptr;
	}
	for (auto &inv : map->inverse) {
		kfree(inv);
		inv = nullptr;
	}
	kfree(map->inverse_unicode);
	map->inverse_unicode = nullptr;
	map->inverse_due = 0;
}

void unimap_free(struct vc_record *vc)
{
	struct unimap_table *map = uni_get(vc);
	if (!map)
		return;
	uni_put(vc, nullptr);
	uni_drop(map);
}

int unimap_clear(struct vc_record *vc)
{
	console_lock_scope lock;
	return unimap_clear_locked(vc);
}

int unimap_set(struct vc_record *vc, u16 count, const struct unipair __user *list)
{
	console_lock_scope lock;
	struct unimap_table *map = uni_get(vc);
	if (map && map->readonly)
		return -EIO;
	if (!count)
		return 0;
	int err;
	if (!map || map->refcount > 1) {
		// Shared (or missing): this console gets a private copy first.
		struct unimap_table *old = map;
		// Only lowers old's refcount, so old stays alive as the source of the copy below.
		err = unimap_clear_locked(vc);
		if (err)
			return err;
		map = uni_get(vc);
		if (old) {
			err = 0;
			uni_for_each(old, [&](u32 ucs, u16 glyph) {
				err = unimap_insert(map, ucs, glyph);
				return !err;
			});
			if (err) {
				// Undoes the count that the clearing took and puts the old map back, so a failed
				// copy leaves the console as it was.
				old->refcount++;
				uni_put(vc, old);
				unimap_release(map);
				kfree(map);
				return err;
			}
		}
	} else if (map == unimap_default) {
		// A default map edited in place is no longer the default; the next request for one builds
		// it anew from the font.
		unimap_default = nullptr;
	}

	err = 0;
	struct unipair buf[64];
	for (unsigned done = 0; done < count;) {
		unsigned n = count - done < 64 ? count - done : 64;
		unsigned long left = copy_from_user(buf, list + done, n * sizeof(struct unipair));
		// copy_from_user returns the bytes it did not copy. With 4-byte pairs, 64 asked for and 10
		// bytes left, 246 bytes arrived and 61 whole pairs are inserted.
		unsigned whole = (unsigned)((n * sizeof(struct unipair) - left) / sizeof(struct unipair));
		for (unsigned i = 0; i < whole; i++) {
			// A failed pair does not stop the rest; the last error is what gets returned.
			int e = unimap_insert(map, buf[i].unicode, buf[i].glyph);
			if (e)
				err = e;
		}
		// A fault ends the pairs without being reported.
		if (left)
			break;
		done += n;
	}

	// On true, map has been freed, so nothing below may run.
	if (unimap_share_equal(vc, map))
		return err;
	uni_build_all_inverses(vc, map);
	return err;
}

int unimap_get(struct vc_record *vc, u16 count, u16 __user *countp, struct unipair __user *list)
{
	u32 total = 0;
	{
		console_lock_scope lock;
		struct unimap_table *map = uni_get(vc);
		if (map)
			uni_for_each(map, [&](u32 ucs, u16 glyph) {
				if (glyph >= 512)
					return true;
				if (total < count) {
					struct unipair pair = {(u16)ucs, glyph};
					// Faults on the pairs are not reported.
					(void)!copy_to_user(list + total, &pair, sizeof(pair));
				}
				// Counted past the caller's room too: with room for 100 and 256 pairs stored, 100
				// are copied, 256 is reported and the result is -ENOMEM.
				total++;
				return true;
			});
	}
	u16 n = (u16)(total > 0xffff ? 0xffff : total);
	if (copy_to_user(countp, &n, sizeof(n)))
		return -EFAULT;
	return total > count ? -ENOMEM : 0;
}

int con_set_default_unimap(struct vc_record *vc)
{
	struct unimap_table *map = uni_get(vc);
	if (unimap_default) {
		if (map == unimap_default)
			return 0;
		// The new reference is taken before the old map is dropped.
		unimap_default->refcount++;
		uni_put(vc, unimap_default);
		uni_drop(map);
		return 0;
	}
	int err = unimap_clear_locked(vc);
	if (err)
		return err;
	map = uni_get(vc);
	// Running out of memory still leaves the partly filled map in use, with the error passed on.
	err = unimap_fill_default(map);
	if (unimap_share_equal(vc, map)) {
		unimap_default = uni_get(vc);
		return err;
	}
	uni_build_all_inverses(vc, map);
	unimap_default = map;
	return err;
}

int con_copy_unimap(struct vc_record *dst, struct vc_record *src)
{
	struct unimap_table *smap = uni_get(src);
	if (!smap)
		return -EINVAL;
	// With one pointer word shared by both consoles, freeing dst's map first could free the one
	// about to be copied.
	if (uni_get(dst) == smap)
		return 0;
	unimap_free(dst);
	smap->refcount++;
	uni_put(dst, smap);
	return 0;
}

void unimap_protect(struct vc_record *vc, int readonly)
{
	// The flag sits on the map, so it binds all consoles that share it: unimap_set and
	// unimap_clear then give -EIO.
	if (struct unimap_table *map = uni_get(vc))
		map->readonly = readonly != 0;
}

void unimap_init_all(void)
{
	for (unsigned n = 0; n < (unsigned)MAX_NR_CONSOLES; n++) {
		struct vc_record *vc = vc_cons[n].d;
		// The first console without a map builds the default if there is none yet; later ones take
		// a reference to it.
		if (vc && !uni_get(vc))
			con_set_default_unimap(vc);
	}
}

} // extern "C"

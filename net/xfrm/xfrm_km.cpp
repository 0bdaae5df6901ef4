// Key managers and their notifications, the per-family SA records with
// their transform-type and mode tables, and the binding of a new SA to its
// family, modes and type. Types and modes live in modules: a missing one is
// requested by name once per lookup.
#include <net/xfrm.h>
#include <orvane/abi/socket.h>
#include <orvane/errno.h>
#include <orvane/list.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>
#include <orvane/kmod.h>
#include <orvane/module.h>
#include <orvane/export.h>

DEFINE_RWLOCK(xfrm_km_list_lock);
EXPORT_SYMBOL(xfrm_km_list_lock);
LIST_HEAD(xfrm_km_list);
EXPORT_SYMBOL(xfrm_km_list);

namespace {

// Guards the family records and their type and mode tables; writers
// disable bottom halves, readers do not.
DEFINE_RWLOCK(xfrm_sad_family_lock);
struct xfrm_sa_family_ops *xfrm_sa_family_table[NPROTO];

// Notifications run from timers, the packet path and process context,
// often under an SA's lock: the list is read without disabling bottom halves.
struct SCOPED_CAPABILITY km_list_read_guard {
	km_list_read_guard() ACQUIRE_SHARED(xfrm_km_list_lock) { read_lock(&xfrm_km_list_lock); }
	// Scoped release: the analysis matches it to the constructor, not to the body.
	~km_list_read_guard() RELEASE() NO_THREAD_SAFETY_ANALYSIS { read_unlock(&xfrm_km_list_lock); }
	km_list_read_guard(const km_list_read_guard &) = delete;
	km_list_read_guard &operator=(const km_list_read_guard &) = delete;
};

// The entry of a family's table that slot() picks, referenced, asking once
// for the module named by fmt (family, index) when there is none.
template <typename T>
T *xfrm_lookup_loaded(unsigned int family, unsigned int index, const char *fmt,
		      T *(*slot)(struct xfrm_sa_family_ops *, unsigned int))
{
	for (bool tried = false;; tried = true) {
		struct xfrm_sa_family_ops *afinfo = xfrm_state_afinfo_get(family);
		if (!afinfo)
			return nullptr;
		T *entry = slot(afinfo, index);
		// A module on its way out no longer serves new SAs.
		if (entry && !try_module_get(entry->owner))
			entry = nullptr;
		xfrm_state_afinfo_put(afinfo);
		if (entry || tried)
			return entry;
		// The loader may sleep: the registry is not held across it.
		(void)request_module(fmt, (int)family, (int)index);
	}
}

const struct xfrm_transform_type *type_slot(struct xfrm_sa_family_ops *afinfo, unsigned int proto)
{
	return afinfo->type_map[proto];
}
struct xfrm_encap_mode *mode_slot(struct xfrm_sa_family_ops *afinfo, unsigned int encap)
{
	return afinfo->mode_map[encap];
}

} // namespace

// ---- key managers ----------------------------------------------------------

int xfrm_register_km(struct xfrm_key_manager *km)
{
	write_lock_bh(&xfrm_km_list_lock);
	list_add_tail(&km->list, &xfrm_km_list);
	write_unlock_bh(&xfrm_km_list_lock);
	return 0;
}
EXPORT_SYMBOL(xfrm_register_km);

int xfrm_unregister_km(struct xfrm_key_manager *km)
{
	write_lock_bh(&xfrm_km_list_lock);
	list_del(&km->list);
	write_unlock_bh(&xfrm_km_list_lock);
	return 0;
}
EXPORT_SYMBOL(xfrm_unregister_km);

void km_state_notify(struct xfrm_state *x, const struct xfrm_km_event *c)
{
	km_list_read_guard g;
	struct xfrm_key_manager *km;
	list_for_each_entry(km, &xfrm_km_list, list)
	{
		if (km->sa_notify)
			km->sa_notify(x, c);
	}
}
EXPORT_SYMBOL(km_state_notify);

void km_state_expired(struct xfrm_state *x, int hard, u32 pid)
{
	struct xfrm_km_event c = { .data = (u32)hard, .seq = 0, .pid = pid, .event = XFRMNL_EXPIRE, .net = x->net };
	km_state_notify(x, &c);
	if (hard)
		wake_up(&x->net->xfrm.km_waitq);
}
EXPORT_SYMBOL(km_state_expired);

int km_query(struct xfrm_state *x, struct xfrm_sa_template *t, struct xfrm_policy *pol)
{
	int err = -EINVAL;
	km_list_read_guard g;
	struct xfrm_key_manager *km;
	list_for_each_entry(km, &xfrm_km_list, list)
	{
		if (km->acquire && km->acquire(x, t, pol, XFRM_DIR_OUT) == 0)
			err = 0;
	}
	return err;
}
EXPORT_SYMBOL(km_query);

int km_new_mapping(struct xfrm_state *x, union xfrm_address *ipaddr, __be16 sport)
{
	int err = -EINVAL;
	km_list_read_guard g;
	struct xfrm_key_manager *km;
	list_for_each_entry(km, &xfrm_km_list, list)
	{
		if (km->nat_mapping) {
			err = km->nat_mapping(x, ipaddr, sport);
			if (!err)
				break;
		}
	}
	return err;
}
EXPORT_SYMBOL(km_new_mapping);

void km_policy_notify(struct xfrm_policy *xp, int dir, const struct xfrm_km_event *c)
{
	km_list_read_guard g;
	struct xfrm_key_manager *km;
	list_for_each_entry(km, &xfrm_km_list, list)
	{
		if (km->policy_notify)
			km->policy_notify(xp, dir, c);
	}
}
EXPORT_SYMBOL(km_policy_notify);

void km_policy_expired(struct xfrm_policy *pol, int dir, int hard, u32 pid)
{
	struct xfrm_km_event c = { .data = (u32)hard, .seq = 0, .pid = pid, .event = XFRMNL_POLEXPIRE, .net = pol->net };
	km_policy_notify(pol, dir, &c);
	if (hard)
		wake_up(&pol->net->xfrm.km_waitq);
}
EXPORT_SYMBOL(km_policy_expired);

int km_report(struct net_namespace *net, u8 proto, struct xfrm_traffic_selector *sel, union xfrm_address *addr)
{
	int err = -EINVAL;
	km_list_read_guard g;
	struct xfrm_key_manager *km;
	list_for_each_entry(km, &xfrm_km_list, list)
	{
		if (km->report && km->report(net, proto, sel, addr) == 0)
			err = 0;
	}
	return err;
}
EXPORT_SYMBOL(km_report);

// ---- family records ----------------------------------------------------------

int xfrm_state_register_afinfo(struct xfrm_sa_family_ops *afinfo)
{
	if (!afinfo)
		return -EINVAL;
	if (afinfo->family >= NPROTO)
		return -EAFNOSUPPORT;
	int err = 0;
	write_lock_bh(&xfrm_sad_family_lock);
	if (xfrm_sa_family_table[afinfo->family])
		err = -ENOBUFS;
	else
		xfrm_sa_family_table[afinfo->family] = afinfo;
	write_unlock_bh(&xfrm_sad_family_lock);
	return err;
}
EXPORT_SYMBOL(xfrm_state_register_afinfo);

int xfrm_state_unregister_afinfo(struct xfrm_sa_family_ops *afinfo)
{
	if (!afinfo)
		return -EINVAL;
	if (afinfo->family >= NPROTO)
		return -EAFNOSUPPORT;
	int err = 0;
	write_lock_bh(&xfrm_sad_family_lock);
	struct xfrm_sa_family_ops **slot = &xfrm_sa_family_table[afinfo->family];
	if (*slot == afinfo)
		*slot = nullptr;
	else if (*slot)
		err = -EINVAL;
	write_unlock_bh(&xfrm_sad_family_lock);
	return err;
}
EXPORT_SYMBOL(xfrm_state_unregister_afinfo);

// Returns holding the registry's read lock when it finds a record.
struct xfrm_sa_family_ops *xfrm_state_afinfo_get(unsigned int family) NO_THREAD_SAFETY_ANALYSIS
{
	if (family >= NPROTO)
		return nullptr;
	read_lock(&xfrm_sad_family_lock);
	struct xfrm_sa_family_ops *afinfo = xfrm_sa_family_table[family];
	if (!afinfo)
		read_unlock(&xfrm_sad_family_lock);
	return afinfo;
}

// Releases the read lock xfrm_state_afinfo_get returned with.
void xfrm_state_afinfo_put(struct xfrm_sa_family_ops *) NO_THREAD_SAFETY_ANALYSIS
{
	read_unlock(&xfrm_sad_family_lock);
}

// Returns holding the registry's write lock when it finds a record.
struct xfrm_sa_family_ops *xfrm_state_afinfo_lock(unsigned int family) NO_THREAD_SAFETY_ANALYSIS
{
	if (family >= NPROTO)
		return nullptr;
	write_lock_bh(&xfrm_sad_family_lock);
	struct xfrm_sa_family_ops *afinfo = xfrm_sa_family_table[family];
	if (!afinfo)
		write_unlock_bh(&xfrm_sad_family_lock);
	return afinfo;
}

// Releases the write lock xfrm_state_afinfo_lock returned with.
void xfrm_state_afinfo_unlock(struct xfrm_sa_family_ops *) NO_THREAD_SAFETY_ANALYSIS
{
	write_unlock_bh(&xfrm_sad_family_lock);
}

// ---- transform types ---------------------------------------------------------

int xfrm_register_type(const struct xfrm_transform_type *type, unsigned short family)
{
	struct xfrm_sa_family_ops *afinfo = xfrm_state_afinfo_lock(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err = 0;
	if (afinfo->type_map[type->proto])
		err = -EEXIST;
	else
		afinfo->type_map[type->proto] = type;
	xfrm_state_afinfo_unlock(afinfo);
	return err;
}
EXPORT_SYMBOL(xfrm_register_type);

int xfrm_unregister_type(const struct xfrm_transform_type *type, unsigned short family)
{
	struct xfrm_sa_family_ops *afinfo = xfrm_state_afinfo_lock(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err = 0;
	if (afinfo->type_map[type->proto] != type)
		err = -ENOENT;
	else
		afinfo->type_map[type->proto] = nullptr;
	xfrm_state_afinfo_unlock(afinfo);
	return err;
}
EXPORT_SYMBOL(xfrm_unregister_type);

// ---- modes ---------------------------------------------------------------------

// A registered mode pins its family record's module.
int xfrm_register_mode(struct xfrm_encap_mode *mode, int family)
{
	if (mode->mode_nr >= XFRM_SAMODE_MAX)
		return -EINVAL;
	struct xfrm_sa_family_ops *afinfo = xfrm_state_afinfo_lock((unsigned int)family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err = 0;
	struct xfrm_encap_mode **slot = &afinfo->mode_map[mode->mode_nr];
	if (*slot) {
		err = -EEXIST;
	} else if (!try_module_get(afinfo->owner)) {
		err = -ENOENT;
	} else {
		mode->family_info = afinfo;
		*slot = mode;
	}
	xfrm_state_afinfo_unlock(afinfo);
	return err;
}
EXPORT_SYMBOL(xfrm_register_mode);

int xfrm_unregister_mode(struct xfrm_encap_mode *mode, int family)
{
	if (mode->mode_nr >= XFRM_SAMODE_MAX)
		return -EINVAL;
	struct xfrm_sa_family_ops *afinfo = xfrm_state_afinfo_lock((unsigned int)family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err = -ENOENT;
	struct xfrm_encap_mode **slot = &afinfo->mode_map[mode->mode_nr];
	if (*slot == mode) {
		*slot = nullptr;
		module_put(afinfo->owner);
		err = 0;
	}
	xfrm_state_afinfo_unlock(afinfo);
	return err;
}
EXPORT_SYMBOL(xfrm_unregister_mode);

struct xfrm_encap_mode *xfrm_mode_get(unsigned int encap, int family)
{
	if (encap >= XFRM_SAMODE_MAX)
		return nullptr;
	return xfrm_lookup_loaded<struct xfrm_encap_mode>((unsigned int)family, encap, "xfrm-mode-%d-%d", mode_slot);
}
EXPORT_SYMBOL(xfrm_mode_get);

void xfrm_mode_put(struct xfrm_encap_mode *mode) { module_put(mode->owner); }
EXPORT_SYMBOL(xfrm_mode_put);

// ---- binding a new SA --------------------------------------------------------

// Runs in process context: a missing module is waited for. What is
// attached stays on failure; the reaper releases it with the SA.
int xfrm_init_state(struct xfrm_state *x)
{
	unsigned int family = x->props.family;
	struct xfrm_sa_family_ops *afinfo = xfrm_state_afinfo_get(family);
	if (!afinfo)
		return -EAFNOSUPPORT;
	int err = afinfo->flags_init ? afinfo->flags_init(x) : 0;
	xfrm_state_afinfo_put(afinfo);
	if (err)
		return err;

	struct xfrm_encap_mode *inner;
	if (x->sel.family != AF_UNSPEC) {
		inner = xfrm_mode_get(x->props.mode, x->sel.family);
		if (!inner)
			return -EPROTONOSUPPORT;
		// Only a tunnel carries another family inside.
		if (!(inner->flags & XFRM_MFLAG_TUNNEL) && family != x->sel.family) {
			xfrm_mode_put(inner);
			return -EPROTONOSUPPORT;
		}
		x->inner_mode = inner;
	} else {
		// A selector of either family: only a tunnel can serve both.
		inner = xfrm_mode_get(x->props.mode, (int)family);
		if (!inner)
			return -EPROTONOSUPPORT;
		if (!(inner->flags & XFRM_MFLAG_TUNNEL)) {
			xfrm_mode_put(inner);
			return -EPROTONOSUPPORT;
		}
		x->inner_mode = inner;
		int other = family == AF_INET ? AF_INET6 : AF_INET;
		struct xfrm_encap_mode *iaf = xfrm_mode_get(x->props.mode, other);
		if (iaf) {
			if (iaf->flags & XFRM_MFLAG_TUNNEL)
				x->inner_mode_iaf = iaf;
			else
				xfrm_mode_put(iaf);
		}
	}

	x->type = xfrm_lookup_loaded<const struct xfrm_transform_type>(family, x->id.proto, "xfrm-type-%d-%d", type_slot);
	if (!x->type)
		return -EPROTONOSUPPORT;
	err = x->type->state_init ? x->type->state_init(x) : 0;
	if (err)
		return err;

	x->outer_mode = xfrm_mode_get(x->props.mode, (int)family);
	if (!x->outer_mode)
		return -EPROTONOSUPPORT;
	x->km.state = XFRM_SA_VALID;
	return 0;
}
EXPORT_SYMBOL(xfrm_init_state);

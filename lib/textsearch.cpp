// lib/textsearch.cpp: the registry of search algorithms and the calls that
// prepare, run and destroy searches. Registration is serialised by a lock;
// lookups walk the list without it, so links are published after the entry
// is complete and an unlinked entry keeps its forward link.
#include <orvane/textsearch.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/rcupdate.h>
#include <orvane/atomic.h>
#include <orvane/export.h>
#include <orvane/module.h>
#include <orvane/kmod.h>
#include <orvane/random.h>
#include <orvane/softlockup.h>
#include <orvane/jiffies.h>
#include <orvane/gfp.h>

static LIST_HEAD(ts_ops);
static DEFINE_SPINLOCK(ts_mod_lock);

// The first algorithm of that name whose module can be pinned.
static struct textsearch_ops *lookup_ts_algo(const char *name)
{
	struct textsearch_ops *found = nullptr;
	rcu_read_lock();
	for (struct list_head *p = READ_ONCE(ts_ops.next); p != &ts_ops; p = READ_ONCE(p->next)) {
		auto *o = list_entry(p, struct textsearch_ops, list);
		if (!strcmp(name, o->name)) {
			if (try_module_get(o->owner))
				found = o;
			break;
		}
	}
	rcu_read_unlock();
	return found;
}

static void put_owner(struct textsearch_ops *ops)
{
	module_put(ops->owner);
}

extern "C" {

int textsearch_register(struct textsearch_ops *ops)
{
	if (!ops->name || !ops->find || !ops->init || !ops->get_pattern || !ops->get_pattern_len)
		return -EINVAL;

	spin_guard g(&ts_mod_lock);
	struct textsearch_ops *o;
	list_for_each_entry(o, &ts_ops, list)
		if (!strcmp(ops->name, o->name))
			return -EEXIST;
	struct list_head *n = &ops->list, *prev = ts_ops.prev;
	n->next = &ts_ops;
	n->prev = prev;
	smp_wmb(); // the entry is whole before walkers can reach it
	WRITE_ONCE(prev->next, n);
	ts_ops.prev = n;
	return 0;
}
EXPORT_SYMBOL(textsearch_register);

int textsearch_unregister(struct textsearch_ops *ops)
{
	spin_guard g(&ts_mod_lock);
	struct textsearch_ops *o;
	list_for_each_entry(o, &ts_ops, list) {
		if (o == ops) {
			__list_del_entry(&o->list);
			o->list.prev = LIST_POISON2;
			return 0;
		}
	}
	return -ENOENT;
}
EXPORT_SYMBOL(textsearch_unregister);

struct textsearch_config *textsearch_prepare(const char *algo, const void *pattern, unsigned int len, gfp_t gfp,
					     int flags)
{
	if (len == 0)
		return (struct textsearch_config *)ERR_PTR(-EINVAL);

	struct textsearch_ops *ops = lookup_ts_algo(algo);
	if (!ops && (flags & TS_AUTOLOAD)) {
		__request_module(true, "ts_%s", algo);
		ops = lookup_ts_algo(algo);
	}
	if (!ops)
		return (struct textsearch_config *)ERR_PTR(-ENOENT);

	struct textsearch_config *conf = ops->init(pattern, len, gfp, flags);
	if (IS_ERR(conf)) {
		put_owner(ops);
		return conf;
	}
	conf->ops = ops;
	return conf;
}
EXPORT_SYMBOL(textsearch_prepare);

void textsearch_destroy(struct textsearch_config *conf)
{
	if (conf->ops) {
		if (conf->ops->destroy)
			conf->ops->destroy(conf);
		put_owner(conf->ops);
	}
	kfree(conf);
}
EXPORT_SYMBOL(textsearch_destroy);

}

// The linear provider keeps the data length and then the data pointer in
// the state's scratch area.
struct ts_linear_state {
	unsigned int len;
	const void *data;
};
static_assert(sizeof(ts_linear_state) <= sizeof(textsearch_state::cb));

static unsigned int get_linear_data(unsigned int consumed, const u8 **dst, struct textsearch_config *conf,
				    struct textsearch_state *state)
{
	auto *st = (struct ts_linear_state *)state->cb;
	if (consumed < st->len) {
		*dst = (const u8 *)st->data + consumed;
		return st->len - consumed;
	}
	return 0;
}

extern "C" unsigned int textsearch_find_continuous(struct textsearch_config *conf, struct textsearch_state *state,
						   const void *data, unsigned int len)
{
	auto *st = (struct ts_linear_state *)state->cb;
	conf->get_next_block = get_linear_data;
	st->data = data;
	st->len = len;
	state->offset = 0;
	unsigned int ret = conf->ops->find(conf, state);
	if (conf->finish)
		conf->finish(conf, state);
	return ret;
}
EXPORT_SYMBOL(textsearch_find_continuous);

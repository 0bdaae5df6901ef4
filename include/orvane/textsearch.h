// include/orvane/textsearch.h: pattern search over data delivered block by
// block. Algorithms come from modules and register by name; a user prepares
// a configuration for one pattern, runs searches with it and destroys it.
#pragma once
#include <orvane/types.h>
#include <orvane/list.h>
#include <orvane/err.h>
#include <orvane/slab.h>

#define TS_AUTOLOAD 1 // prepare: load the algorithm's module "ts_<name>"

extern "C" {
struct module;
struct textsearch_config;

struct textsearch_state {
	unsigned int offset; // where the next search starts
	alignas(void *) char cb[40]; // scratch for the block provider
};

struct textsearch_ops {
	const char *name;
	struct textsearch_config *(*init)(const void *pattern, unsigned int len, gfp_t gfp, int flags);
	// Returns the match offset, or UINT_MAX for no match.
	unsigned int (*find)(struct textsearch_config *conf, struct textsearch_state *state);
	void (*destroy)(struct textsearch_config *conf);
	void *(*get_pattern)(struct textsearch_config *conf);
	unsigned int (*get_pattern_len)(struct textsearch_config *conf);
	struct module *owner;
	struct list_head list;
};

struct textsearch_config {
	struct textsearch_ops *ops;
	int flags;
	// Hands out the block after `consumed` bytes; 0 at the end.
	unsigned int (*get_next_block)(unsigned int consumed, const u8 **dst, struct textsearch_config *conf,
				       struct textsearch_state *state);
	void (*finish)(struct textsearch_config *conf, struct textsearch_state *state);
	// The algorithm's private data follows.
};

[[nodiscard]] int textsearch_register(struct textsearch_ops *ops);
int textsearch_unregister(struct textsearch_ops *ops);
struct textsearch_config *textsearch_prepare(const char *algo, const void *pattern, unsigned int len, gfp_t gfp,
					     int flags);
void textsearch_destroy(struct textsearch_config *conf);
unsigned int textsearch_find_continuous(struct textsearch_config *conf, struct textsearch_state *state,
					const void *data, unsigned int len);
}

// For algorithms: a zeroed configuration with `payload` private bytes,
// freed by textsearch_destroy; an error pointer when out of memory.
static inline struct textsearch_config *alloc_ts_config(size_t payload, gfp_t gfp)
{
	auto *conf = (struct textsearch_config *)kzalloc(sizeof(struct textsearch_config) + payload, gfp);
	return conf ? conf : (struct textsearch_config *)ERR_PTR(-ENOMEM);
}
static inline void *ts_config_priv(struct textsearch_config *conf) { return conf + 1; }

// include/orvane/crypto/algapi.h: the interface for implementations of
// algorithms: templates, instances and spawns, template attributes, the
// request queue, the scatterlist walk and the registry's lookups.
#pragma once
#include <orvane/crypto.h>
#include <orvane/list.h>
#include <orvane/rwsem.h>
#include <orvane/notifier.h>
#include <orvane/scatterlist.h>

extern "C" {
struct crypto_instance;
struct sg_entry;
struct seq_file;

// Template attributes: a header, then the payload.
#define CRYPTO_ATTR_ALG 1
#define CRYPTO_ATTR_TYPE 2
#define CRYPTO_ATTR_U32 3

struct crypto_attr {
	u16 attr_len; // header included
	u16 attr_kind;
};
#define CRYPTO_ATTR_HDRLEN ((unsigned int)sizeof(struct crypto_attr))
static_assert(sizeof(struct crypto_attr) == 4);

struct crypto_attr_alg {
	char name[CRYPTO_MAX_ALG_NAME];
};
struct crypto_attr_type {
	u32 type;
	u32 mask;
};
struct crypto_attr_u32 {
	u32 num;
};

static inline void *crypto_attr_data(struct crypto_attr *a) { return (char *)a + CRYPTO_ATTR_HDRLEN; }
static inline unsigned int crypto_attr_payload_len(const struct crypto_attr *a)
{
	return a->attr_len < CRYPTO_ATTR_HDRLEN ? 0 : a->attr_len - CRYPTO_ATTR_HDRLEN;
}

// A named recipe building algorithms out of others.
struct crypto_template {
	struct list_head tmpl_list_link;
	struct hlist_head instances;
	struct module *module;
	struct crypto_instance *(*alloc)(struct crypto_attr **tb);
	void (*free)(struct crypto_instance *inst);
	int (*create)(struct crypto_template *tmpl, struct crypto_attr **tb); // preferred over alloc
	char name[CRYPTO_MAX_ALG_NAME];
};

// What a template builds; the template's context follows.
struct crypto_instance {
	struct crypto_alg alg;
	struct crypto_template *tmpl;
	struct hlist_node list;
	void *__ctx[] CRYPTO_MINALIGN_ATTR;
};

// An instance's hold on an algorithm it is built on; sits on that
// algorithm's alg_users list and holds no reference.
struct crypto_spawn {
	struct list_head list;
	struct crypto_alg *alg; // null while marked for removal
	struct crypto_instance *inst;
	const struct crypto_type *frontend;
	u32 mask;
};

// Requests of one asynchronous transform, oldest first.
struct crypto_queue {
	struct list_head list;
	struct list_head *backlog; // &list when nothing is backlogged
	u32 qlen;
	u32 max_qlen;
};

// A position in a scatterlist: offset counts from the entry's first page.
struct scatterwalk_pos {
	struct sg_entry *sg;
	u32 offset;
};

extern struct list_head crypto_alg_list;
extern struct anon_rwsem crypto_alg_sem;
extern struct blocking_notifier_chain crypto_chain;
extern struct list_head crypto_template_list;

// References.
struct crypto_alg *crypto_mod_get(struct crypto_alg *alg);
void crypto_mod_put(struct crypto_alg *alg);
void crypto_shoot_alg(struct crypto_alg *alg);

// Lookups.
struct crypto_alg *crypto_alg_lookup(const char *name, u32 type, u32 mask);
struct crypto_alg *crypto_larval_lookup(const char *name, u32 type, u32 mask);
struct crypto_alg *crypto_alg_mod_lookup(const char *name, u32 type, u32 mask);
struct crypto_alg *crypto_find_alg(const char *name, const struct crypto_type *frontend, u32 type, u32 mask);
struct crypto_alg *crypto_larval_alloc(const char *name, u32 type, u32 mask);
void crypto_larval_kill(struct crypto_alg *alg);
void crypto_larval_error(const char *name, u32 type, u32 mask);
int crypto_probing_notify(unsigned long event, void *data);
void crypto_alg_tested(const char *name, int err);

// Templates and instances.
int crypto_register_template(struct crypto_template *tmpl);
void crypto_unregister_template(struct crypto_template *tmpl);
struct crypto_template *crypto_lookup_template(const char *name);
int crypto_register_instance(struct crypto_template *tmpl, struct crypto_instance *inst);

// Attributes.
struct crypto_attr_type *crypto_get_attr_type(struct crypto_attr **tb);
int crypto_check_attr_type(struct crypto_attr **tb, u32 type);
const char *crypto_attr_alg_name(struct crypto_attr *attr);
struct crypto_alg *crypto_attr_alg2(struct crypto_attr *attr, const struct crypto_type *frontend, u32 type,
				    u32 mask);
int crypto_attr_u32(struct crypto_attr *attr, u32 *num);

// Spawns.
void *crypto_alloc_instance2(const char *name, struct crypto_alg *alg, unsigned int head);
struct crypto_instance *crypto_alloc_instance(const char *name, struct crypto_alg *alg);
int crypto_init_spawn(struct crypto_spawn *spawn, struct crypto_alg *alg, struct crypto_instance *inst, u32 mask);
int crypto_init_spawn2(struct crypto_spawn *spawn, struct crypto_alg *alg, struct crypto_instance *inst,
		       const struct crypto_type *frontend);
void crypto_drop_spawn(struct crypto_spawn *spawn);
struct crypto_tfm *crypto_spawn_tfm(struct crypto_spawn *spawn, u32 type, u32 mask);
void *crypto_spawn_tfm2(struct crypto_spawn *spawn);

// Transforms, for kinds.
struct crypto_tfm *__crypto_alloc_tfm(struct crypto_alg *alg, u32 type, u32 mask);
void *crypto_create_tfm(struct crypto_alg *alg, const struct crypto_type *frontend);

// Request queue and shared helpers.
void crypto_init_queue(struct crypto_queue *queue, unsigned int max_qlen);
int crypto_enqueue_request(struct crypto_queue *queue, struct crypto_async_req *request);
void *__crypto_dequeue_request(struct crypto_queue *queue, unsigned int offset);
struct crypto_async_req *crypto_dequeue_request(struct crypto_queue *queue);
int crypto_tfm_in_queue(struct crypto_queue *queue, struct crypto_tfm *tfm);
void crypto_xor(u8 *dst, const u8 *src, unsigned int size);
void crypto_inc(u8 *a, unsigned int size);

// Scatterlist walk; direction 0 reads the scatterlist, 1 writes it.
void scatterwalk_start(struct scatterwalk_pos *walk, struct sg_entry *sg);
void *scatterwalk_map(struct scatterwalk_pos *walk, int out);
void scatterwalk_done(struct scatterwalk_pos *walk, int out, int more);
void scatterwalk_copychunks(void *buf, struct scatterwalk_pos *walk, size_t nbytes, int out);
void scatterwalk_unmap(void *vaddr, int out);
void scatterwalk_map_and_copy(void *buf, struct sg_entry *sg, unsigned int start, unsigned int nbytes, int out);
}

static inline void *crypto_instance_ctx(struct crypto_instance *inst) { return inst->__ctx; }
static inline struct crypto_instance *crypto_tfm_alg_instance(struct crypto_tfm *tfm)
{
	return container_of(tfm->crt_alg, struct crypto_instance, alg);
}
static inline void *crypto_tfm_ctx_aligned(struct crypto_tfm *tfm)
{
	unsigned long addr = (unsigned long)crypto_tfm_ctx(tfm);
	unsigned long align = crypto_tfm_alg_alignmask(tfm);
	return (void *)((addr + align) & ~align);
}
static inline struct crypto_alg *crypto_attr_alg(struct crypto_attr *attr, u32 type, u32 mask)
{
	return crypto_attr_alg2(attr, nullptr, type, mask);
}
static inline struct crypto_async_req *crypto_get_backlog(struct crypto_queue *queue)
{
	return queue->backlog == &queue->list ? nullptr : container_of(queue->backlog, struct crypto_async_req, list);
}
// The bytes left in the current page and in the current entry, at most nbytes.
static inline unsigned int scatterwalk_clamp(struct scatterwalk_pos *walk, unsigned int nbytes)
{
	unsigned int in_page = PAGE_SIZE - (walk->offset & (PAGE_SIZE - 1));
	unsigned int in_entry = walk->sg->offset + walk->sg->length - walk->offset;
	return min(nbytes, min(in_page, in_entry));
}
static inline void scatterwalk_advance(struct scatterwalk_pos *walk, unsigned int nbytes) { walk->offset += nbytes; }
static inline struct page *scatterwalk_page(struct scatterwalk_pos *walk)
{
	return nth_page(sg_page(walk->sg), walk->offset >> PAGE_SHIFT);
}

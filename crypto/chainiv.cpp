// crypto/chainiv.cpp: the "chainiv" IV generator. Each request of a
// transform uses the IV the previous one left behind (for CBC its last
// ciphertext block); the first request seeds it from the default generator.
#include <orvane/crypto/algapi.h>
#include <orvane/crypto/skcipher.h>
#include <orvane/crypto/rng.h>
#include <orvane/atomic.h>
#include <orvane/bitops.h>
#include <orvane/bug.h>
#include <orvane/err.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/bottom_half.h>
#include <orvane/workqueue.h>
#include "algs_internal.h"

extern "C" {
// Encrypts requests while giving each its IV from a chain kept in the transform's context. When an
// instance is built, chainiv_alloc picks one of two forms: the synchronous one serialises requests
// with a spinlock held across the cipher call, the asynchronous one with an in-use bit plus a
// queue that a worker drains one request per run. Both start at a "first" operation that seeds the
// IV and then replaces itself in the transform. The work queue must exist before an asynchronous
// request is postponed.
struct workqueue *kcrypto_wq;
EXPORT_SYMBOL_GPL(kcrypto_wq);
}

namespace {

enum { CHAINIV_STATE_INUSE = 0 };

struct chainiv_ctx {
	spinlock_t lock;
	// then the IV
};

struct async_chainiv_ctx {
	// The in-use bit is the ownership token: its holder alone touches the IV and err, and it alone
	// may queue the work item.
	unsigned long state;
	// Held just around enqueue and dequeue. The queue length is also read without it, which is why
	// async_chainiv_schedule_work looks twice.
	spinlock_t lock;
	int err;
	struct crypto_queue queue;
	struct work postponed;
	// then the IV
};

// The IV's length depends on the wrapped cipher, so it can't be a member; chainiv_alloc adds
// ivsize to the context size to make room. With a 16-byte IV the context is the struct plus 16
// bytes.
template <typename Ctx> inline u8 *ctx_iv(Ctx *ctx)
{
	return (u8 *)(ctx + 1);
}

int chainiv_givencrypt(struct givcipher_req *req)
{
	struct crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	chainiv_ctx *ctx = (chainiv_ctx *)crypto_ablkcipher_ctx(geniv);
	struct ablkcipher_req *subreq = (struct ablkcipher_req *)ablkcipher_request_ctx(&req->creq);
	unsigned int ivsize = crypto_ablkcipher_ivsize(geniv);
	int err;

	// The cipher runs under the lock, so it must not sleep.
	ablkcipher_request_set_tfm(subreq, skcipher_geniv_cipher(geniv));
	ablkcipher_request_set_callback(subreq, req->creq.base.flags & ~CRYPTO_REQ_MAY_SLEEP,
					req->creq.base.complete, req->creq.base.data);
	ablkcipher_request_set_crypt(subreq, req->creq.src, req->creq.dst, req->creq.nbytes, req->creq.info);

	// The lock spans the whole read, encrypt and store sequence. Were it dropped in between, two
	// requests could pick up the same IV.
	spin_lock_bh(&ctx->lock);
	memcpy(req->giv, ctx_iv(ctx), ivsize);
	memcpy(subreq->info, ctx_iv(ctx), ivsize);
	err = crypto_ablkcipher_encrypt(subreq);
	// The chain moves on only when the cipher returns 0; otherwise the stored IV stays as it was.
	if (!err)
		memcpy(ctx_iv(ctx), subreq->info, ivsize);
	spin_unlock_bh(&ctx->lock);
	return err;
}

// The generator's operation is switched only once the IV is seeded: a
// failed draw leaves the first-call operation in place for the next request.
int chainiv_givencrypt_first(struct givcipher_req *req)
{
	struct crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	chainiv_ctx *ctx = (chainiv_ctx *)crypto_ablkcipher_ctx(geniv);
	int err = 0;

	spin_lock_bh(&ctx->lock);
	// Checked again under the lock: two early requests can both enter here, and the second, having
	// waited, must not draw a new seed over a chain already in use.
	if (crypto_ablkcipher_crt(geniv)->givencrypt == chainiv_givencrypt_first) {
		err = crypto_rng_get_bytes(crypto_default_rng, ctx_iv(ctx), crypto_ablkcipher_ivsize(geniv));
		if (!err)
			crypto_ablkcipher_crt(geniv)->givencrypt = chainiv_givencrypt;
	}
	// Released before the call below, since chainiv_givencrypt takes the same lock and would
	// deadlock.
	spin_unlock_bh(&ctx->lock);
	if (err)
		return err;
	return chainiv_givencrypt(req);
}

int chainiv_init_common(struct crypto_tfm *tfm)
{
	// Reserves room behind each request for the subrequest that the givencrypt operations build
	// there.
	tfm->crt_u.ablkcipher.reqsize = sizeof(struct ablkcipher_req);
	return skcipher_geniv_init(tfm);
}

int chainiv_init(struct crypto_tfm *tfm)
{
	chainiv_ctx *ctx = (chainiv_ctx *)crypto_tfm_ctx(tfm);
	spin_lock_init(&ctx->lock);
	return chainiv_init_common(tfm);
}

// Asynchronous form: the in-use bit is held by the request being
// encrypted; others queue and the "crypto" work queue runs them in turn.

int async_chainiv_schedule_work(async_chainiv_ctx *ctx)
{
	int queued;
	// Read while the bit is still held; once it is cleared, another request may take it and
	// overwrite err.
	int err = ctx->err;

	// A request can be enqueued between this check and the clear, and its sender, finding the bit
	// still set, returns without queuing work. The second look at the length catches that request.
	// If the bit can't be retaken, its new holder has become responsible for the queue.
	if (!ctx->queue.qlen) {
		clear_bit(CHAINIV_STATE_INUSE, &ctx->state);
		if (!ctx->queue.qlen || test_and_set_bit(CHAINIV_STATE_INUSE, &ctx->state))
			return err;
	}
	queued = queue_work(kcrypto_wq, &ctx->postponed);
	// Only the bit's holder gets here, so the work can't already be pending.
	BUG_ON(!queued);
	return err;
}

int async_chainiv_postpone_request(struct givcipher_req *req)
{
	struct crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	async_chainiv_ctx *ctx = (async_chainiv_ctx *)crypto_ablkcipher_ctx(geniv);
	int err;

	spin_lock_bh(&ctx->lock);
	err = crypto_enqueue_request(&ctx->queue, &req->creq.base);
	spin_unlock_bh(&ctx->lock);

	// If the bit is held, its holder will find the queued request when it finishes. Otherwise this
	// caller becomes the holder and must start the worker itself.
	if (test_and_set_bit(CHAINIV_STATE_INUSE, &ctx->state))
		return err;
	// Stored so that async_chainiv_schedule_work returns the enqueue result to the submitter.
	ctx->err = err;
	return async_chainiv_schedule_work(ctx);
}

// Must be entered with the in-use bit held; that replaces the spinlock, so the cipher may sleep if
// the subrequest's flags allow it. The bit is released or passed to the worker by
// async_chainiv_schedule_work.
int async_chainiv_givencrypt_tail(struct givcipher_req *req)
{
	struct crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	async_chainiv_ctx *ctx = (async_chainiv_ctx *)crypto_ablkcipher_ctx(geniv);
	struct ablkcipher_req *subreq = (struct ablkcipher_req *)ablkcipher_request_ctx(&req->creq);
	unsigned int ivsize = crypto_ablkcipher_ivsize(geniv);

	memcpy(req->giv, ctx_iv(ctx), ivsize);
	memcpy(subreq->info, ctx_iv(ctx), ivsize);
	ctx->err = crypto_ablkcipher_encrypt(subreq);
	if (!ctx->err)
		memcpy(ctx_iv(ctx), subreq->info, ivsize);
	return async_chainiv_schedule_work(ctx);
}

int async_chainiv_givencrypt(struct givcipher_req *req)
{
	struct crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	async_chainiv_ctx *ctx = (async_chainiv_ctx *)crypto_ablkcipher_ctx(geniv);
	struct ablkcipher_req *subreq = (struct ablkcipher_req *)ablkcipher_request_ctx(&req->creq);

	ablkcipher_request_set_tfm(subreq, skcipher_geniv_cipher(geniv));
	ablkcipher_request_set_callback(subreq, req->creq.base.flags, req->creq.base.complete,
					req->creq.base.data);
	ablkcipher_request_set_crypt(subreq, req->creq.src, req->creq.dst, req->creq.nbytes, req->creq.info);

	if (test_and_set_bit(CHAINIV_STATE_INUSE, &ctx->state))
		return async_chainiv_postpone_request(req);
	// Requests already waiting go first: overtaking them would break the queue's order, so the bit
	// is given back and this one joins the end.
	if (ctx->queue.qlen) {
		clear_bit(CHAINIV_STATE_INUSE, &ctx->state);
		return async_chainiv_postpone_request(req);
	}
	return async_chainiv_givencrypt_tail(req);
}

int async_chainiv_givencrypt_first(struct givcipher_req *req)
{
	struct crypto_ablkcipher *geniv = skcipher_givcrypt_reqtfm(req);
	async_chainiv_ctx *ctx = (async_chainiv_ctx *)crypto_ablkcipher_ctx(geniv);
	int err = 0;

	if (test_and_set_bit(CHAINIV_STATE_INUSE, &ctx->state))
		return async_chainiv_givencrypt(req);
	if (crypto_ablkcipher_crt(geniv)->givencrypt == async_chainiv_givencrypt_first) {
		err = crypto_rng_get_bytes(crypto_default_rng, ctx_iv(ctx), crypto_ablkcipher_ivsize(geniv));
		if (!err)
			crypto_ablkcipher_crt(geniv)->givencrypt = async_chainiv_givencrypt;
	}
	// async_chainiv_givencrypt takes the bit again for itself; with it still set, the request
	// would be postponed.
	clear_bit(CHAINIV_STATE_INUSE, &ctx->state);
	if (err)
		return err;
	return async_chainiv_givencrypt(req);
}

void async_chainiv_do_postponed(struct work *work)
{
	async_chainiv_ctx *ctx = container_of(work, async_chainiv_ctx, postponed);
	struct crypto_async_req *base;
	struct givcipher_req *req;
	struct ablkcipher_req *subreq;
	int err;

	spin_lock_bh(&ctx->lock);
	base = crypto_dequeue_request(&ctx->queue);
	spin_unlock_bh(&ctx->lock);
	// Nothing to run, but the worker still owns the bit, and this call is what releases it.
	if (!base) {
		async_chainiv_schedule_work(ctx);
		return;
	}
	req = container_of(base, struct givcipher_req, creq.base);
	subreq = (struct ablkcipher_req *)ablkcipher_request_ctx(&req->creq);
	// The worker runs in process context without a spinlock, so sleeping is allowed here whatever
	// the submitter asked for.
	subreq->base.flags |= CRYPTO_REQ_MAY_SLEEP;
	// Also requeues the work if more requests wait, so each run handles one.
	err = async_chainiv_givencrypt_tail(req);

	local_bh_disable();
	req->creq.base.complete(&req->creq.base, err);
	local_bh_enable();
}

int async_chainiv_init(struct crypto_tfm *tfm)
{
	async_chainiv_ctx *ctx = (async_chainiv_ctx *)crypto_tfm_ctx(tfm);

	spin_lock_init(&ctx->lock);
	crypto_init_queue(&ctx->queue, 100);
	INIT_WORK(&ctx->postponed, async_chainiv_do_postponed);
	return chainiv_init_common(tfm);
}

void async_chainiv_exit(struct crypto_tfm *tfm)
{
	async_chainiv_ctx *ctx = (async_chainiv_ctx *)crypto_tfm_ctx(tfm);

	// Tearing down with a request running or queued would leave the worker using a freed context.
	BUG_ON(test_bit(CHAINIV_STATE_INUSE, &ctx->state) || ctx->queue.qlen);
	skcipher_geniv_exit(tfm);
}

extern struct crypto_template chainiv_tmpl;

struct crypto_instance *chainiv_alloc(struct crypto_attr **tb)
{
	struct crypto_attr_type *algt;
	struct crypto_instance *inst;
	int err;

	algt = crypto_get_attr_type(tb);
	if (IS_ERR(algt))
		return (struct crypto_instance *)algt;
	// The instance keeps this reference for seeding. It is dropped below if the allocation fails,
	// otherwise in chainiv_free.
	err = crypto_get_default_rng();
	if (err)
		return (struct crypto_instance *)ERR_PTR(err);

	inst = skcipher_geniv_alloc(&chainiv_tmpl, tb, 0, 0);
	if (IS_ERR(inst)) {
		crypto_put_default_rng();
		return inst;
	}

	inst->alg.alg_u.ablkcipher.givencrypt = chainiv_givencrypt_first;
	inst->alg.alg_init_hook = chainiv_init;
	inst->alg.alg_exit_hook = skcipher_geniv_exit;
	inst->alg.alg_ctx_size = sizeof(chainiv_ctx);

	// Unless the requester insists on a synchronous algorithm.
	if (!(algt->mask & CRYPTO_FLAG_ASYNC) || (algt->type & CRYPTO_FLAG_ASYNC)) {
		inst->alg.alg_flags |= CRYPTO_FLAG_ASYNC;
		inst->alg.alg_u.ablkcipher.givencrypt = async_chainiv_givencrypt_first;
		inst->alg.alg_init_hook = async_chainiv_init;
		inst->alg.alg_exit_hook = async_chainiv_exit;
		inst->alg.alg_ctx_size = sizeof(async_chainiv_ctx);
	}
	// Added last, since either branch above sets the size of its own struct.
	inst->alg.alg_ctx_size += inst->alg.alg_u.ablkcipher.ivsize;
	return inst;
}

void chainiv_free(struct crypto_instance *inst)
{
	skcipher_geniv_free(inst);
	crypto_put_default_rng();
}

constinit struct crypto_template chainiv_tmpl = {
	.tmpl_list_link = LIST_HEAD_INIT(chainiv_tmpl.tmpl_list_link),
	.alloc = chainiv_alloc,
	.free = chainiv_free,
	.name = "chainiv",
};

} // namespace

int chainiv_module_init(void)
{
	return crypto_register_template(&chainiv_tmpl);
}

void chainiv_module_exit(void)
{
	crypto_unregister_template(&chainiv_tmpl);
}

// The work queue the asynchronous generators hand postponed requests to.
int crypto_wq_init(void)
{
	kcrypto_wq = create_workqueue("crypto");
	return kcrypto_wq ? 0 : -ENOMEM;
}

void crypto_wq_exit(void)
{
	destroy_workqueue(kcrypto_wq);
}

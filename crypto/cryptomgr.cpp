// crypto/cryptomgr.cpp: the listener on crypto_chain that builds missing
// algorithms from templates and runs the self-test of each registration,
// each job in a short-lived kernel thread of its own.
#include "internal.h"
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/init.h>
#include <orvane/kthread.h>
#include <orvane/module.h>
#include <orvane/ctype.h>
#include <orvane/kstrtox.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/bug.h>

// Answers two events from the crypto core. A request for an unknown name such as "cbc(des)" is
// parsed into a template name and an attribute table, and a thread asks the template to build and
// register the instance. A newly registered algorithm gets a thread that runs its self-test and
// reports the outcome. Each job is a heap block that passes to its thread once that starts, and
// the thread frees it.
#define CRYPTOMGR_MAX_ATTRS 32

extern "C" {

struct cryptomgr_arg_attr {
	struct crypto_attr attr;
	union {
		struct crypto_attr_alg alg;
		struct crypto_attr_u32 nu32;
	} data;
};
// A 4-byte header and a 64-byte name, with no padding between them.
static_assert(sizeof(struct cryptomgr_arg_attr) == 68);

struct cryptomgr_probe_job {
	// Slot 0 holds the type attribute, arguments follow from slot 1, and a null pointer ends the
	// table.
	struct crypto_attr *tb[CRYPTOMGR_MAX_ATTRS + 2];
	struct {
		struct crypto_attr attr;
		struct crypto_attr_type data;
	} type;
	struct cryptomgr_arg_attr attrs[CRYPTOMGR_MAX_ATTRS];
	char larval[CRYPTO_MAX_ALG_NAME];
	char template_name[CRYPTO_MAX_ALG_NAME];
	u32 otype;
	u32 omask;
};

struct cryptomgr_test_job {
	char driver[CRYPTO_MAX_ALG_NAME];
	char alg[CRYPTO_MAX_ALG_NAME];
	u32 type;
};

static int cryptomgr_probe(void *data)
{
	struct cryptomgr_probe_job *param = (struct cryptomgr_probe_job *)data;
	struct crypto_template *tmpl = crypto_lookup_template(param->template_name);
	int err;

	if (!tmpl)
		goto err;

	// A continue in this loop jumps to the condition at the bottom, so each path, failed or not,
	// is retried on -EAGAIN unless a signal is pending.
	do {
		if (tmpl->create) {
			err = tmpl->create(tmpl, param->tb);
			continue;
		}
		struct crypto_instance *inst = tmpl->alloc(param->tb);
		if (IS_ERR(inst)) {
			err = (int)PTR_ERR(inst);
			continue;
		}
		err = crypto_register_instance(tmpl, inst);
		if (err)
			tmpl->free(inst);
	} while (err == -EAGAIN && !crypto_signal_pending());

	// Drops the module reference that came with the template lookup.
	module_put(tmpl->module);
	if (!err)
		goto out;
err:
	// Reached when the template is unknown or building failed; it marks the placeholder as failed
	// so that those waiting on it are not left hanging.
	crypto_larval_error(param->larval, param->otype, param->omask);
out:
	kfree(param);
	return 0;
}

static bool cryptomgr_name_char(char c) { return isalnum(c) || c == '-' || c == '_'; }

// Fills the attribute table from "tmpl(arg,...)"; false when the name is
// not of that form.
static bool cryptomgr_parse(struct cryptomgr_probe_job *param, const char *name)
{
	const char *p = name;
	unsigned int len, i = 0;

	while (cryptomgr_name_char(*p))
		p++;
	len = (unsigned int)(p - name);
	if (!len || *p != '(')
		return false;
	memcpy(param->template_name, name, len);

	for (;;) {
		const char *arg = ++p;
		bool notnum = false;

		while (cryptomgr_name_char(*p))
			notnum |= !isdigit(*p++);
		// A nested argument is taken whole, up to its matching bracket. In "tmpl(cbc(des),8)"
		// depth goes to 1 and back to 0 at the first ")", so tb[1] is "cbc(des)", tb[2] the number
		// 8 and tb[3] null.
		if (*p == '(') {
			int depth = 0;

			for (; *p; p++) {
				if (*p == '(')
					depth++;
				else if (*p == ')' && !--depth)
					break;
			}
			if (!*p)
				return false;
			p++;
			notnum = true;
		}
		len = (unsigned int)(p - arg);
		// An empty argument, as in "tmpl()" or "tmpl(a,)", is refused.
		if (!len || i >= CRYPTOMGR_MAX_ATTRS - 1)
			return false;

		struct cryptomgr_arg_attr *a = &param->attrs[i];
		if (notnum) {
			// The larval's name has at most 63 characters, so any argument fits.
			a->attr.attr_len = sizeof(*a);
			a->attr.attr_kind = CRYPTO_ATTR_ALG;
			memcpy(a->data.alg.name, arg, len);
		} else {
			a->attr.attr_len = CRYPTO_ATTR_HDRLEN + sizeof(a->data.nu32);
			a->attr.attr_kind = CRYPTO_ATTR_U32;
			// Base 0 reads a leading zero as octal, so "010" gives 8; parsing stops at the comma
			// or bracket.
			a->data.nu32.num = (u32)simple_strtoul(arg, nullptr, 0);
		}
		param->tb[++i] = &a->attr;

		if (*p == ')')
			break;
		if (*p != ',')
			return false;
	}
	param->tb[i + 1] = nullptr;
	return true;
}

static int cryptomgr_schedule_probe(struct crypto_larval *larval)
{
	struct cryptomgr_probe_job *param =
		(struct cryptomgr_probe_job *)kzalloc(sizeof(struct cryptomgr_probe_job), GFP_KERNEL);
	struct task_struct *thread;

	if (!param)
		return NOTIFY_OK;
	if (!cryptomgr_parse(param, larval->alg.alg_name))
		goto err_free;

	param->type.attr.attr_len = sizeof(param->type);
	param->type.attr.attr_kind = CRYPTO_ATTR_TYPE;
	// The tested bit is left out of what the template sees, while otype and omask keep the
	// original values for reporting an error against the placeholder.
	param->type.data.type = larval->alg.alg_flags & ~CRYPTO_FLAG_TESTED;
	param->type.data.mask = larval->mask & ~CRYPTO_FLAG_TESTED;
	param->tb[0] = &param->type.attr;
	param->otype = larval->alg.alg_flags;
	param->omask = larval->mask;
	memcpy(param->larval, larval->alg.alg_name, CRYPTO_MAX_ALG_NAME);

	thread = kthread_create(cryptomgr_probe, param, "cryptomgr_probe");
	if (IS_ERR(thread))
		goto err_free;
	// From here the thread owns param and may already have freed it.
	wake_up_process(thread);
	return NOTIFY_STOP;

err_free:
	kfree(param);
	return NOTIFY_OK;
}

static int cryptomgr_test(void *data)
{
	struct cryptomgr_test_job *param = (struct cryptomgr_test_job *)data;
	int err = 0;

	// The tested bit doubles as a "skip" mark set by cryptomgr_schedule_test; a skipped algorithm
	// is reported with err 0, as if it had passed.
	if (!(param->type & CRYPTO_FLAG_TESTED))
		err = alg_test(param->driver, param->alg, param->type, CRYPTO_FLAG_TESTED);
	crypto_alg_tested(param->driver, err);
	kfree(param);
	return 0;
}

// Raw ciphers with an IV that only IV-generator wrappers use; the wrappers
// are tested instead.
static bool cryptomgr_exempt(struct crypto_alg *alg)
{
	u32 kind = alg->alg_flags & CRYPTO_KIND_MASK;

	if ((kind & CRYPTO_KIND_BLKCIPHER_MASK) == CRYPTO_KIND_BLKCIPHER) {
		// The IV size lives in a different union member for each kind. A size of 0 means the
		// cipher isn't exempt.
		u32 ivsize = kind == CRYPTO_KIND_BLKCIPHER ? alg->alg_u.blkcipher.ivsize : alg->alg_u.ablkcipher.ivsize;
		return !(alg->alg_flags & CRYPTO_FLAG_DEFAULT_GENIV) && ivsize;
	}
	if (kind == CRYPTO_KIND_AEAD)
		return alg->alg_frontend == &crypto_nivaead_type && alg->alg_u.aead.ivsize;
	return false;
}

static int cryptomgr_schedule_test(struct crypto_alg *alg)
{
	struct cryptomgr_test_job *param =
		(struct cryptomgr_test_job *)kzalloc(sizeof(struct cryptomgr_test_job), GFP_KERNEL);
	struct task_struct *thread;

	if (!param)
		return NOTIFY_OK;
	// The names are copied, so the thread needs no pointer to the algorithm.
	memcpy(param->driver, alg->alg_driver_name, sizeof(param->driver));
	memcpy(param->alg, alg->alg_name, sizeof(param->alg));
	param->type = alg->alg_flags;
	if (cryptomgr_exempt(alg))
		param->type |= CRYPTO_FLAG_TESTED;

	thread = kthread_create(cryptomgr_test, param, "cryptomgr_test");
	if (IS_ERR(thread)) {
		kfree(param);
		return NOTIFY_OK;
	}
	wake_up_process(thread);
	// Tells the core that a listener took the job; the NOTIFY_OK returns above mean nobody did.
	return NOTIFY_STOP;
}

int cryptomgr_event(struct notifier *, unsigned long event, void *data)
{
	switch (event) {
	case CRYPTO_EVENT_ALG_REQUEST:
		return cryptomgr_schedule_probe(crypto_to_larval((struct crypto_alg *)data));
	case CRYPTO_EVENT_ALG_REGISTER:
		return cryptomgr_schedule_test((struct crypto_alg *)data);
	}
	return NOTIFY_DONE;
}

static constinit struct notifier cryptomgr_notifier = {
	.notifier_call = cryptomgr_event,
	.next = nullptr,
	.priority = 0,
};

int cryptomgr_init(void) { return crypto_register_notifier(&cryptomgr_notifier); }

void cryptomgr_exit(void)
{
	int err = crypto_unregister_notifier(&cryptomgr_notifier);
	BUG_ON(err);
}

}

subsys_initcall(cryptomgr_init);

// crypto/proc.cpp: /proc/crypto, one record per entry of the algorithm
// list in list order, the list read-locked for the whole of a read call.
#include "internal.h"
#include <orvane/fs.h>
#include <orvane/init.h>
#include <orvane/module.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>

// A read becomes a seq_file walk over crypto_alg_list: c_start takes crypto_alg_sem and finds the
// entry at the position, c_show and c_next alternate, and c_stop drops the lock. The common fields
// are printed first. What follows depends on whether the entry is a larval, has a frontend, or is
// described by its kind bits alone, and a blank line closes the record.
static void *c_start(struct seq_file *, loff_t *pos) ACQUIRE_SHARED(crypto_alg_sem)
{
	anon_down_read(&crypto_alg_sem);
	return seq_list_start(&crypto_alg_list, *pos);
}

static void *c_next(struct seq_file *, void *p, loff_t *pos) { return seq_list_next(p, &crypto_alg_list, pos); }

// seq_file calls stop even when start found no entry, so the lock is released after an empty list
// or at the end as well.
static void c_stop(struct seq_file *, void *) RELEASE_SHARED(crypto_alg_sem) { anon_up_read(&crypto_alg_sem); }

static int c_show(struct seq_file *m, void *p)
{
	// The cursor is the list node the seq_list walk hands out.
	struct crypto_alg *alg = list_entry(static_cast<struct list_head *>(p), struct crypto_alg, alg_list_link);

	seq_printf(m, "name         : %s\n", alg->alg_name);
	seq_printf(m, "driver       : %s\n", alg->alg_driver_name);
	// Without an owning module the code is part of the kernel image.
	seq_printf(m, "module       : %s\n", alg->alg_module ? alg->alg_module->name : "kernel");
	seq_printf(m, "priority     : %d\n", alg->alg_priority);
	seq_printf(m, "refcnt       : %d\n", atomic_read(&alg->alg_refcount));
	seq_printf(m, "selftest     : %s\n", (alg->alg_flags & CRYPTO_FLAG_TESTED) ? "passed" : "unknown");

	// Tested before the frontend, so a larval is never handed to a show hook and prints its raw
	// flags instead.
	if (crypto_is_larval(alg)) {
		seq_printf(m, "type         : larval\n");
		seq_printf(m, "flags        : 0x%x\n", alg->alg_flags);
	} else if (alg->alg_frontend) {
		// The hook prints the type line as well as its own fields; crypto_shash_show, for one,
		// adds blocksize and digestsize.
		alg->alg_frontend->show(m, alg);
	} else {
		switch (alg->alg_flags & CRYPTO_KIND_MASK) {
		case CRYPTO_KIND_CIPHER:
			seq_printf(m, "type         : cipher\n");
			seq_printf(m, "blocksize    : %u\n", alg->alg_block_size);
			seq_printf(m, "min keysize  : %u\n", alg->alg_u.cipher.min_keysize);
			seq_printf(m, "max keysize  : %u\n", alg->alg_u.cipher.max_keysize);
			break;
		case CRYPTO_KIND_DIGEST:
			seq_printf(m, "type         : digest\n");
			seq_printf(m, "blocksize    : %u\n", alg->alg_block_size);
			// The first word of the per-kind part.
			seq_printf(m, "digestsize   : %u\n", *(const u32 *)&alg->alg_u);
			break;
		case CRYPTO_KIND_COMPRESS:
			seq_printf(m, "type         : compression\n");
			break;
		default:
			seq_printf(m, "type         : unknown\n");
			break;
		}
	}
	seq_putc(m, '\n');
	return 0;
}

static constinit const struct seq_iter_ops crypto_seq_ops = {
	.start = c_start,
	.stop = c_stop,
	.next = c_next,
	.show = c_show,
};

static int crypto_info_open(struct inode *, struct file *file) { return seq_open(file, &crypto_seq_ops); }

static constinit const struct file_operations proc_crypto_ops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.write = nullptr,
	.open = crypto_info_open,
	.release = seq_release,
};

extern "C" {
int crypto_proc_init(void)
{
	// The null parent puts the entry directly under /proc.
	proc_create("crypto", 0, nullptr, &proc_crypto_ops);
	return 0;
}

void crypto_proc_exit(void) { remove_proc_entry("crypto", nullptr); }
}

device_initcall(crypto_proc_init);

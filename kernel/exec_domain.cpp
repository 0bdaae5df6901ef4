// Execution domains: the personalities of the system-call interface. Only
// the built-in domain exists unless a module registers another; a task's
// stack-base record points at the domain it runs under and pins its module.
#include <orvane/personality.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/spinlock.h>
#include <orvane/module.h>
#include <orvane/kmod.h>
#include <orvane/seq_file.h>
#include <orvane/fs.h>
#include <orvane/errno.h>
#include <orvane/export.h>

extern "C" {

// Domains sit in a linked chain guarded by a reader-writer lock, and each covers a range of
// personality numbers. Switching personality searches the chain, pins the module of the domain
// found, stores that domain in the task's stack-base record and then lets go of the previous one.
// The built-in domain covers 0 alone and is also the fallback when the search finds nothing. Its
// default handler puts the task back to personality 0 before passing the call on or sending
// SIGSEGV.
static constinit const int ident_map[32] = {
	0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
	16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
};

constinit struct exec_domain builtin_exec_domain = {
	.name = "Orvane",
	.handler = exec_domain_default_handler,
	.pers_low = 0,
	.pers_high = 0,
	.signal_map = ident_map,
	.signal_invmap = ident_map,
};

struct exec_domain *exec_domain_chain = &builtin_exec_domain;
DEFINE_RWLOCK(exec_domain_chain_lock);

struct exec_domain *task_exec_domain(struct task_struct *p)
{
	// A null entry stands for the built-in domain, so callers need no null check.
	struct exec_domain *ed = task_stack_info_of(p)->exec_domain;
	return ed ? ed : &builtin_exec_domain;
}

// The first domain covering the personality whose module can be pinned;
// a missing one may come with its module.
static struct exec_domain *exec_domain_lookup(u32 personality)
{
	// Only the low byte selects a domain: 0x04000001 searches for 1, which lies outside the
	// built-in 0-0. The first pass then asks for module "personality-1", and the second searches
	// again.
	u32 pers = personality & 0xff;
	for (int pass = 0; pass < 2; pass++) {
		read_lock(&exec_domain_chain_lock);
		for (struct exec_domain *ed = exec_domain_chain; ed; ed = ed->next) {
			if (pers >= ed->pers_low && pers <= ed->pers_high && try_module_get(ed->module)) {
				read_unlock(&exec_domain_chain_lock);
				return ed;
			}
		}
		// The lock is dropped before the module request, which can sleep and whose module may
		// register a domain, taking this lock for writing.
		read_unlock(&exec_domain_chain_lock);
		if (!pass)
			__request_module(true, "personality-%ld", (long)pers);
	}
	return &builtin_exec_domain;
}

int register_exec_domain(struct exec_domain *ed)
{
	if (!ed)
		return -EINVAL;
	if (ed->next)
		return -EBUSY;
	int err = 0;
	write_lock(&exec_domain_chain_lock);
	// The last entry of the chain has a null next too, so the test above cannot tell it from an
	// unregistered domain; only this walk can.
	for (struct exec_domain *e = exec_domain_chain; e; e = e->next) {
		if (e == ed) {
			err = -EBUSY;
			break;
		}
	}
	if (!err) {
		// New domains go in front, so where ranges overlap the latest registered is found first.
		ed->next = exec_domain_chain;
		exec_domain_chain = ed;
	}
	write_unlock(&exec_domain_chain_lock);
	return err;
}
EXPORT_SYMBOL(register_exec_domain);

int unregister_exec_domain(struct exec_domain *ed)
{
	int err = -EINVAL;
	write_lock(&exec_domain_chain_lock);
	for (struct exec_domain **pp = &exec_domain_chain; *pp; pp = &(*pp)->next) {
		if (*pp == ed) {
			*pp = ed->next;
			// Cleared so that register_exec_domain accepts the domain again.
			ed->next = nullptr;
			err = 0;
			break;
		}
	}
	write_unlock(&exec_domain_chain_lock);
	return err;
}
EXPORT_SYMBOL(unregister_exec_domain);

int __set_personality(u32 personality)
{
	struct exec_domain *ed = exec_domain_lookup(personality);
	struct task_struct *tsk = current;
	struct task_stack_info *ti = task_stack_info_of(tsk);
	struct exec_domain *old = task_exec_domain(tsk);
	tsk->inherited.personality_word = personality;
	// The lookup took a new reference. With the domain unchanged the task already holds one, so
	// the extra goes back; otherwise the new one stays with the task and the old domain's is
	// dropped, after the pointer has moved.
	if (ed == old) {
		module_put(ed->module);
		return 0;
	}
	ti->exec_domain = ed;
	module_put(old->module);
	return 0;
}
EXPORT_SYMBOL(__set_personality);

long sys_personality(u32 personality)
{
	u32 old = current->inherited.personality_word;
	if (personality != PERSONALITY_QUERY && personality != old)
		__set_personality(personality);
	return (long)old;
}

void exec_domain_default_handler(int segment, struct trap_frame *regs)
{
	if (current->inherited.personality_word != 0)
		__set_personality(0);
	struct exec_domain *ed = task_exec_domain(current);
	// The comparison with this function keeps it from calling itself without end when the domain
	// for personality 0 is the built-in one.
	if (ed->handler && ed->handler != exec_domain_default_handler)
		ed->handler(segment, regs);
	else
		send_sig(SIGSEGV, current, 1);
}

int exec_domains_file_show(struct seq_file *m, void *)
{
	read_lock(&exec_domain_chain_lock);
	// The built-in domain shows as "0-0", its name padded to 16 columns, and "[kernel]".
	for (struct exec_domain *ed = exec_domain_chain; ed; ed = ed->next)
		seq_printf(m, "%d-%d\t%-16s\t[%s]\n", ed->pers_low, ed->pers_high, ed->name,
			   ed->module ? ed->module->name : "kernel");
	read_unlock(&exec_domain_chain_lock);
	return 0;
}

int exec_domains_file_open(struct inode *, struct file *file)
{
	return single_open(file, exec_domains_file_show, nullptr);
}

constinit const struct file_operations exec_domains_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = exec_domains_file_open,
	.release = single_release,
};

}

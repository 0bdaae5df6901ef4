// The formats, the format search and the exec identity helpers: what of
// exec needs no address space.
#include <orvane/binfmts.h>
#include <orvane/perf_event.h>
#include <orvane/utrace.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/namei.h>
#include <orvane/mm_types.h>
#include <orvane/sched.h>
#include <orvane/signal.h>
#include <orvane/kmod.h>
#include <orvane/module.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include "exec_internal.h"

extern "C" {
LIST_HEAD(formats);
DEFINE_RWLOCK(formats_lock);
}

void release_bprm_file(struct binprm *bprm)
{
	if (bprm->file) {
		// Comes before fput, which may drop the last reference to the file.
		file_allow_write(bprm->file);
		fput(bprm->file);
		bprm->file = nullptr;
	}
}

extern "C" int __register_binfmt(struct binfmt *fmt, int insert)
{
	if (!fmt)
		return -EINVAL;
	write_lock(&formats_lock);
	// The search walks from the head, so insert puts a format ahead of those already registered.
	if (insert)
		list_add(&fmt->list, &formats);
	else
		list_add_tail(&fmt->list, &formats);
	write_unlock(&formats_lock);
	return 0;
}
EXPORT_SYMBOL(__register_binfmt);

extern "C" void unregister_binfmt(struct binfmt *fmt)
{
	write_lock(&formats_lock);
	list_del(&fmt->list);
	write_unlock(&formats_lock);
}
EXPORT_SYMBOL(unregister_binfmt);

extern "C" void task_comm_copy(char *buf, struct task_struct *tsk)
{
	spin_lock(&tsk->alloc_lock);
	memcpy(buf, tsk->comm, sizeof(tsk->comm));
	spin_unlock(&tsk->alloc_lock);
}

extern "C" void task_comm_set(struct task_struct *tsk, const char *name)
{
	spin_lock(&tsk->alloc_lock);
	// One byte is held back and the tail zeroed, so comm stays NUL-terminated and nothing of a
	// longer old name remains.
	size_t n = strnlen(name, sizeof(tsk->comm) - 1);
	memcpy(tsk->comm, name, n);
	memset(tsk->comm + n, 0, sizeof(tsk->comm) - n);
	spin_unlock(&tsk->alloc_lock);
	perf_record_comm(tsk);
}

// ---- the format search ----

namespace {

bool printable(u8 c) { return c == '\t' || c == '\n' || (c >= 0x20 && c <= 0x7e); }

// A successful exec is told to whoever traces the task.
void exec_report_tracers(void)
{
	struct task_struct *t = current;
	if (t->trace_flags & PT_PTRACED)
		send_sig(SIGTRAP, t, 0);
}

} // namespace

// Offers the image to the formats in list order until one accepts it or fails with something other
// than -ENOEXEC.
extern "C" int search_binary_handler(struct binprm *bprm, struct trap_frame *regs)
{
	unsigned int depth = bprm->recursion_depth;
	// A loader that calls back in here finds the depth one higher. Depths 0 to 5 are served; depth
	// 6 gets -ELOOP.
	if (depth > 5)
		return -ELOOP;

	int retval = -ENOENT;
	for (int pass = 0; pass < 2; pass++) {
		read_lock(&formats_lock);
		struct binfmt *fmt;
		list_for_each_entry(fmt, &formats, list) {
			int (*fn)(struct binprm *, struct trap_frame *) = fmt->load_binary;
			if (!fn)
				continue;
			// The module reference keeps the loader's code in place while the lock is dropped for
			// the call.
			if (!try_module_get(fmt->module))
				continue;
			read_unlock(&formats_lock);
			bprm->recursion_depth = depth + 1;
			retval = fn(bprm, regs);
			bprm->recursion_depth = depth;
			if (retval >= 0) {
				// Nested calls stay silent, so one exec is reported once, by the outermost level.
				if (depth == 0) {
					if (current->utrace_flags & UTRACE_EVENT_EXEC)
						utrace_hook_exec(fmt, bprm, regs);
					exec_report_tracers();
				}
				module_put(fmt->module);
				release_bprm_file(bprm);
				current->bit_flags |= TBIT_DID_EXEC;
				return retval;
			}
			// The lock is retaken before the reference goes, so the module cannot unload and take
			// fmt away before the walk reads its next entry.
			read_lock(&formats_lock);
			module_put(fmt->module);
			// The break leaves with the lock held; the unlock after the loop pairs with it.
			if (retval != -ENOEXEC || !bprm->mm)
				break;
			if (!bprm->file) {
				read_unlock(&formats_lock);
				return retval;
			}
		}
		read_unlock(&formats_lock);
		if (retval != -ENOEXEC || !bprm->mm)
			return retval;
		// Four printable bytes look like text, and no module is requested for them. Bytes 01 02 03
		// 04 would ask for binfmt-0304.
		const u8 *b = (const u8 *)bprm->buf;
		if (printable(b[0]) && printable(b[1]) && printable(b[2]) && printable(b[3]))
			return -ENOEXEC;
		// One request per pass: the second pass tries what the first one
		// may have loaded.
		(void)request_module("binfmt-%04x", (unsigned)((b[2] << 8) | b[3]));
		retval = -ENOEXEC;
	}
	return -ENOEXEC;
}
EXPORT_SYMBOL(search_binary_handler);

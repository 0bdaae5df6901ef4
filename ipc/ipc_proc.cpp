// /proc/sysvipc/msg, sem and shm: one sequential file per kind, walking
// the identifier set under its rw_mutex with each object locked in turn.
#include <orvane/ipc.h>
#include <orvane/slab.h>
#include <orvane/errno.h>
#include <orvane/fs.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/kernel.h>

namespace {

// Position 0: the header line.
void *const SEQ_START_TOKEN = (void *)1;

struct ipc_proc_iter {
	struct sysv_ipc_namespace *ns;
	struct sysv_ipc_proc_iface *iface;
};

struct sysv_ipc_ids *iter_ids(struct seq_file *s)
{
	auto *it = (struct ipc_proc_iter *)s->private_data;
	return &it->ns->ids[it->iface->ids];
}

// The first object at index pos - 1 or above, locked; *new_pos lies past it.
struct sysv_ipc_perm *sysv_ipc_proc_find(struct sysv_ipc_ids *ids, loff_t pos, loff_t *new_pos)
	// returns holding the lock of the entry it found
	NO_THREAD_SAFETY_ANALYSIS
{
	int total = 0;
	for (int index = 0; index < pos - 1 && index < SYSV_IPC_MNI; index++)
		if (idr_find(&ids->ipcs_idr, index))
			total++;
	if (total >= ids->in_use)
		return nullptr;
	for (loff_t index = pos - 1; index < SYSV_IPC_MNI && total < ids->in_use; index++) {
		auto *perm = (struct sysv_ipc_perm *)idr_find(&ids->ipcs_idr, (int)index);
		if (perm) {
			*new_pos = index + 2;
			spin_lock(&perm->lock);
			return perm;
		}
	}
	return nullptr;
}

void *sysv_ipc_proc_start(struct seq_file *s, loff_t *pos)
	// taken in ->start and released in ->stop, which the seq_file core calls in turn
	NO_THREAD_SAFETY_ANALYSIS
{
	struct sysv_ipc_ids *ids = iter_ids(s);
	anon_down_read(&ids->rw_mutex);
	if (*pos < 0)
		return nullptr;
	if (*pos == 0)
		return SEQ_START_TOKEN;
	return sysv_ipc_proc_find(ids, *pos, pos);
}

void *sysv_ipc_proc_next(struct seq_file *s, void *it, loff_t *pos)
	// releases the entry lock sysv_ipc_proc_find took for the previous step
	NO_THREAD_SAFETY_ANALYSIS
{
	auto *perm = (struct sysv_ipc_perm *)it;
	if (perm && perm != SEQ_START_TOKEN)
		spin_unlock(&perm->lock);
	return sysv_ipc_proc_find(iter_ids(s), *pos, pos);
}

void sysv_ipc_proc_stop(struct seq_file *s, void *it)
	// releases what ->start and the last step took
	NO_THREAD_SAFETY_ANALYSIS
{
	auto *perm = (struct sysv_ipc_perm *)it;
	if (perm && perm != SEQ_START_TOKEN)
		spin_unlock(&perm->lock);
	anon_up_read(&iter_ids(s)->rw_mutex);
}

int sysv_ipc_proc_show(struct seq_file *s, void *it)
{
	auto *iter = (struct ipc_proc_iter *)s->private_data;
	if (it == SEQ_START_TOKEN)
		return seq_puts(s, iter->iface->header);
	return iter->iface->show(s, it);
}

const struct seq_iter_ops sysv_ipc_proc_seq_ops = {
	.start = sysv_ipc_proc_start,
	.stop = sysv_ipc_proc_stop,
	.next = sysv_ipc_proc_next,
	.show = sysv_ipc_proc_show,
};

int sysv_ipc_proc_open(struct inode *inode, struct file *file)
{
	auto *iter = (struct ipc_proc_iter *)__seq_open_private(file, &sysv_ipc_proc_seq_ops, sizeof(struct ipc_proc_iter));
	if (!iter)
		return -ENOMEM;
	iter->iface = (struct sysv_ipc_proc_iface *)PROC_I(inode)->entry->data;
	iter->ns = sysv_ipc_current_ns();
	return 0;
}

int sysv_ipc_proc_release(struct inode *inode, struct file *file) { return seq_release_private(inode, file); }

const struct file_operations sysv_ipc_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = sysv_ipc_proc_open,
	.release = sysv_ipc_proc_release,
};

} // namespace

extern "C" void sysv_ipc_proc_register(const char *path, const char *header, int ids,
				       int (*show)(struct seq_file *, void *))
{
	auto *iface = (struct sysv_ipc_proc_iface *)kmalloc(sizeof(struct sysv_ipc_proc_iface), GFP_KERNEL);
	if (!iface)
		return;
	iface->path = path;
	iface->header = header;
	iface->ids = ids;
	iface->show = show;
	if (!proc_create_data(path, 0444, nullptr, &sysv_ipc_proc_fops, iface))
		kfree(iface);
}

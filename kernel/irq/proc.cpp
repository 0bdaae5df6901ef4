// /proc/irq: a directory per line with its "spurious" counters, and one
// per named action below it.
#include <orvane/irq.h>
#include <orvane/irqdesc.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/fs.h>
#include <orvane/jiffies.h>
#include <orvane/string.h>
#include <orvane/vsprintf.h>

// Builds the /proc/irq tree and serves each line's counters from its descriptor. irq_proc_setup
// creates the root and a directory for the lines that have a chip; until then irq_proc_register
// returns at once. Later, irq_setup_action registers the line again, which does nothing if the
// directory exists, and then the action. A read of "spurious" goes through irq_spurious_open,
// which hands the descriptor to spurious_show.
#define MAX_NAMELEN 128

extern "C" {

static struct proc_dir_entry *irq_proc_root;

// The sequence has one record: position 0 yields a dummy non-null token, which spurious_show
// ignores, and later positions end the file.
static void *spurious_start(struct seq_file *, loff_t *pos) { return *pos == 0 ? (void *)1 : nullptr; }
static void *spurious_next(struct seq_file *, void *, loff_t *pos)
{
	++*pos;
	return nullptr;
}
static void spurious_stop(struct seq_file *, void *) {}
static int spurious_show(struct seq_file *m, void *)
{
	struct irq_desc *desc = (struct irq_desc *)m->private_data;
	// Read without desc->lock, so the three values may come from slightly different moments.
	seq_printf(m, "count %u\nunhandled %u\nlast_unhandled %u ms\n", desc->count, desc->unhandled,
		   jiffies_to_msecs(desc->last_unhandled));
	return 0;
}

const struct seq_iter_ops irq_spurious_seq_ops = {
	.start = spurious_start,
	.stop = spurious_stop,
	.next = spurious_next,
	.show = spurious_show,
};

static int irq_spurious_open(struct inode *inode, struct file *file)
{
	void *desc = PROC_I(inode)->entry->data;
	int err = seq_open(file, &irq_spurious_seq_ops);
	// seq_open puts its seq_file in file->private_data, which can be used only after it succeeds.
	if (err == 0)
		((struct seq_file *)file->private_data)->private_data = desc;
	return err;
}

static const struct file_operations irq_spurious_fops = {
	.owner = nullptr, .llseek = seq_lseek, .read = seq_read, .write = nullptr,
	.open = irq_spurious_open, .release = seq_release,
};

void irq_proc_register(unsigned int irq, struct irq_desc *desc)
{
	if (!irq_proc_root || desc->chip == &irq_chip_none || desc->proc_dir)
		return;
	// The line's number in decimal, without the formatter: the boot names
	// every line.
	char name[11];
	*put_decimal(name, irq) = '\0';
	struct proc_dir_entry *dir = proc_mkdir(name, irq_proc_root);
	// Null after a failure, so a later registration tries again.
	desc->proc_dir = dir;
	if (dir)
		proc_create_data("spurious", 0444, dir, &irq_spurious_fops, desc);
}

static bool action_name_taken(struct irq_desc *desc, struct irq_action_entry *action)
{
	for (struct irq_action_entry *a = desc->action; a; a = a->next)
		if (a != action && a->name && strcmp(a->name, action->name) == 0)
			return true;
	return false;
}

void irq_proc_register_handler(unsigned int irq, struct irq_action_entry *action)
{
	struct irq_desc *desc = irq_to_desc(irq);
	// The name is tested before action_name_taken, which passes it to strcmp. Of two sharers with
	// the same name, only the first gets a directory.
	if (!desc || !desc->proc_dir || action->proc_dir || !action->name || action_name_taken(desc, action))
		return;
	char name[MAX_NAMELEN];
	strlcpy(name, action->name, sizeof(name));
	action->proc_dir = proc_mkdir(name, (struct proc_dir_entry *)desc->proc_dir);
}

void irq_proc_remove_handler(unsigned int irq, struct irq_action_entry *action)
{
	struct irq_desc *desc = irq_to_desc(irq);
	// An action that lost out to a namesake has no proc_dir, and stopping here keeps the
	// namesake's directory in place.
	if (!desc || !action->proc_dir)
		return;
	remove_proc_entry(action->name, (struct proc_dir_entry *)desc->proc_dir);
	action->proc_dir = nullptr;
}

void irq_proc_setup(void)
{
	irq_proc_root = proc_mkdir("irq", nullptr);
	if (!irq_proc_root)
		return;
	for (unsigned int i = 0; i < (unsigned int)nr_irqs; i++) {
		struct irq_desc *desc = irq_to_desc(i);
		if (desc)
			irq_proc_register(i, desc);
	}
}

}

// The message-queue limits of a namespace and their start-up: msgmni
// follows the amount of low memory. Kept apart from the queue calls so that
// callers of the calls alone do not pull in the memory statistics.
#include <orvane/msg.h>
#include <orvane/mm.h>
#include <orvane/printk.h>

extern "C" {

void sysv_msg_recompute_msgmni(struct sysv_ipc_namespace *ns)
{
	const unsigned long nr_ns = 1;
	unsigned long lowmem = totalram_pages - totalhigh_pages;
	unsigned long allowed = (lowmem / 32) * PAGE_SIZE / 16384 / nr_ns;
	if (allowed < 16) {
		ns->msg_ctlmni = 16;
		return;
	}
	unsigned long cap = 32768 / nr_ns;
	ns->msg_ctlmni = (int)(allowed < cap ? allowed : cap);
}

void sysv_msg_ns_init(struct sysv_ipc_namespace *ns)
{
	ns->msg_ctlmax = 8192;
	ns->msg_ctlmnb = 16384;
	sysv_msg_recompute_msgmni(ns);
	atomic_set(&ns->msg_bytes, 0);
	atomic_set(&ns->msg_hdrs, 0);
	sysv_ipc_ids_init(&ns->ids[SYSV_IPC_MSG_IDS]);
}

void sysv_msg_boot_init(void)
{
	sysv_msg_ns_init(&init_sysv_ipc_namespace);
	printk("<6>msgmni has been set to %d\n", init_sysv_ipc_namespace.msg_ctlmni);
	sysv_ipc_proc_register("sysvipc/msg",
			       "       key      msqid perms      cbytes       qnum lspid lrpid   uid   gid  cuid  cgid "
			       "     stime      rtime      ctime\n",
			       SYSV_IPC_MSG_IDS, sysv_msg_proc_row);
}

} // extern "C"

// include/orvane/msg.h: System V message queues.
#pragma once
#include <orvane/ipc.h>
#include <orvane/list.h>

#include <orvane/abi/ipc.h>

// Text bytes in a message's first block and in each further segment.
#define SYSV_MSG_FIRST_TEXT 4072
#define SYSV_MSG_SEG_TEXT 4092

// Receiver search modes.
enum { SYSV_MSG_ANY = 1, SYSV_MSG_EQUAL = 2, SYSV_MSG_NOTEQUAL = 3, SYSV_MSG_LESSEQUAL = 4 };

extern "C" {
struct task_struct;
struct seq_file;

struct sysv_msg_seg_next {
	struct sysv_msg_seg_next *next;
	// text follows
};

struct sysv_msg_segment {
	struct list_head m_list;
	s32 m_type;
	u32 m_ts;
	struct sysv_msg_seg_next *next;
	void *security;
	// text follows
};

struct sysv_msg_queue {
	struct sysv_ipc_perm q_perm;
	u32 q_stime, q_rtime, q_ctime;
	u32 q_cbytes;
	u32 q_qnum;
	u32 q_qbytes;
	s32 q_lspid, q_lrpid;
	struct list_head q_messages;
	struct list_head q_receivers;
	struct list_head q_senders;
};

struct sysv_msg_receiver {
	struct list_head r_list;
	struct task_struct *r_tsk;
	long r_msgtype;
	int r_mode;
	long r_maxsize;
	struct sysv_msg_segment *volatile r_msg;
};

struct sysv_msg_sender {
	struct list_head list;
	struct task_struct *tsk;
};

long sysv_msg_send(int msqid, long mtype, void __user *mtext, size_t msgsz, int msgflg);
long sysv_msg_receive(int msqid, size_t msgsz, long msgtyp, int msgflg, long *pmtype, void __user *mtext);
void sysv_msg_free(struct sysv_msg_segment *msg);
struct sysv_msg_segment *sysv_msg_copy_in(const void __user *src, int len);
int sysv_msg_copy_out(void __user *dest, struct sysv_msg_segment *msg, int len);
int sysv_msg_proc_row(struct seq_file *s, void *it);
}

// include/orvane/msg.h: System V message queues.
#pragma once
#include <orvane/ipc.h>
#include <orvane/list.h>

#define MSG_NOERROR 0x1000
#define MSG_EXCEPT 0x2000
#define MSG_STAT 11
#define MSG_INFO 12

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

// User records.
struct sysv_msqid64_user {
	struct sysv_ipc64_perm_user msg_perm;
	u32 pad1;
	u32 msg_stime;
	u32 pad2;
	u32 msg_rtime;
	u32 pad3;
	u32 msg_ctime;
	u32 msg_cbytes;
	u32 msg_qnum;
	u32 msg_qbytes;
	s32 msg_lspid;
	s32 msg_lrpid;
	u32 unused4, unused5;
	u32 pad_to_104;
};
static_assert(sizeof(struct sysv_msqid64_user) == 104);

struct sysv_msqid_old_user {
	struct sysv_ipc_old_perm_user msg_perm;
	u32 msg_first, msg_last;
	u32 msg_stime, msg_rtime, msg_ctime;
	u32 msg_lcbytes, msg_lqbytes;
	u16 msg_cbytes, msg_qnum, msg_qbytes, msg_lspid, msg_lrpid;
	u16 pad;
};
static_assert(sizeof(struct sysv_msqid_old_user) == 68);

struct sysv_msginfo_user {
	s32 msgpool, msgmap, msgmax, msgmnb, msgmni, msgssz, msgtql;
	u16 msgseg;
	u16 pad;
};
static_assert(sizeof(struct sysv_msginfo_user) == 32);

long sysv_msg_send(int msqid, long mtype, void __user *mtext, size_t msgsz, int msgflg);
long sysv_msg_receive(int msqid, size_t msgsz, long msgtyp, int msgflg, long *pmtype, void __user *mtext);
void sysv_msg_free(struct sysv_msg_segment *msg);
struct sysv_msg_segment *sysv_msg_copy_in(const void __user *src, int len);
int sysv_msg_copy_out(void __user *dest, struct sysv_msg_segment *msg, int len);
int sysv_msg_proc_row(struct seq_file *s, void *it);
}

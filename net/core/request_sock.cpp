// The listen table of a listening socket: its size, allocation, release
// and the destruction of the requests left in it.
#include <net/request_sock.h>
#include <net/tcp.h>
#include <orvane/bug.h>
#include <orvane/errno.h>
#include <orvane/kernel.h>
#include <orvane/random.h>
#include <orvane/slab.h>
#include <orvane/spinlock.h>
#include <orvane/string.h>
#include <orvane/vmalloc.h>

extern "C" {

int sysctl_max_syn_backlog = 256;

namespace {

// Above a page the table comes from virtual memory.
constexpr size_t LISTEN_TABLE_KMALLOC_MAX = 4096;

size_t listen_table_size(u32 nr_table_entries)
{
	return sizeof(struct listen_sock) + nr_table_entries * sizeof(struct request_sock *);
}

// Works out the size again from nr_table_entries to choose between vfree and kfree, so that field
// must hold the count the table was allocated with. With 8-byte pointers, 512 chains fill 4096
// bytes before the header is added, so such a table came from vmalloc.
void listen_table_free(struct listen_sock *lopt)
{
	if (listen_table_size(lopt->nr_table_entries) > LISTEN_TABLE_KMALLOC_MAX)
		vfree(lopt);
	else
		kfree(lopt);
}

void reqsk_free(struct request_sock *req)
{
	const struct request_sock_ops *ops = req->rsk_ops;
	if (ops->destructor)
		ops->destructor(req);
	kmem_cache_free(ops->slab, req);
}

} // namespace

int reqsk_queue_init_table(struct request_sock_queue *queue, unsigned int nr_table_entries)
{
	u32 limit = sysctl_max_syn_backlog > 0 ? (u32)sysctl_max_syn_backlog : 0;
	u32 n = nr_table_entries < limit ? nr_table_entries : limit;
	if (n < 8)
		n = 8;
	// The smallest power of two above n; a limit too large for memory to
	// hold the table fails like any allocation.
	constexpr unsigned long max_chains = (ULONG_MAX - sizeof(struct listen_sock)) / sizeof(struct request_sock *);
	// A backlog of 5 is raised to 8 and gives 16 chains; a backlog of 128 under a limit of 256
	// gives 256 chains, and max_qlen_log then ends at 8.
	u32 chains = 1;
	while (chains <= n)
		chains <<= 1;
	if (chains > max_chains)
		return -ENOMEM;
	size_t size = listen_table_size(chains);
	struct listen_sock *lopt;
	if (size > LISTEN_TABLE_KMALLOC_MAX) {
		lopt = static_cast<struct listen_sock *>(vmalloc(size));
		if (lopt)
			memset(lopt, 0, size);
	} else {
		lopt = static_cast<struct listen_sock *>(kzalloc(size, GFP_KERNEL));
	}
	if (!lopt)
		return -ENOMEM;

	for (lopt->max_qlen_log = 3; (1u << lopt->max_qlen_log) < chains; lopt->max_qlen_log++)
		;
	get_random_bytes(&lopt->hash_rnd, sizeof(lopt->hash_rnd));
	rwlock_init(&queue->syn_wait_lock);
	queue->rskq_accept_head = nullptr;
	lopt->nr_table_entries = chains;

	write_lock_bh(&queue->syn_wait_lock);
	queue->listen_opt = lopt;
	write_unlock_bh(&queue->syn_wait_lock);
	return 0;
}

// Releases the table memory alone: it neither walks the chains nor clears queue->listen_opt,
// unlike reqsk_queue_drain_free.
void reqsk_table_free(struct request_sock_queue *queue)
{
	struct listen_sock *lopt = queue->listen_opt;
	if (lopt)
		listen_table_free(lopt);
}

// Detaches the table under the write lock, then frees the requests and the table with the lock
// released, so whoever takes the lock afterwards finds a null listen_opt. A second call finds null
// too and returns.
void reqsk_queue_drain_free(struct request_sock_queue *queue)
{
	struct listen_sock *lopt;
	write_lock_bh(&queue->syn_wait_lock);
	lopt = queue->listen_opt;
	queue->listen_opt = nullptr;
	write_unlock_bh(&queue->syn_wait_lock);
	if (!lopt)
		return;

	if (lopt->qlen != 0) {
		for (u32 i = 0; i < lopt->nr_table_entries; i++) {
			struct request_sock *req;
			while ((req = lopt->syn_table[i]) != nullptr) {
				// The head moves on before the request is freed, because dl_next lies in the
				// request itself.
				lopt->syn_table[i] = req->dl_next;
				lopt->qlen--;
				reqsk_free(req);
			}
		}
	}
	WARN_ON(lopt->qlen != 0);
	listen_table_free(lopt);
}

} // extern "C"

// net/ipv4/protocol.cpp: the table of layer-4 protocols IPv4 delivers to.
// Readers run under rcu_read_lock in the receive softirq; writers serialise
// on one lock and removal waits until no receive path still holds the entry.
#include <net/protocol.h>
#include <orvane/netdevice.h>
#include <orvane/rcupdate.h>
#include <orvane/spinlock.h>

const struct inet_protocol_entry *inet_protocol_table[MAX_INET_PROTOS];
static DEFINE_SPINLOCK(inet_proto_lock);

int inet_add_protocol(const struct inet_protocol_entry *prot, unsigned char protocol)
{
	int ret = -1;
	spin_lock_bh(&inet_proto_lock);
	if (!inet_protocol_table[protocol]) {
		rcu_assign_pointer(inet_protocol_table[protocol], prot);
		ret = 0;
	}
	spin_unlock_bh(&inet_proto_lock);
	return ret;
}

int inet_del_protocol(const struct inet_protocol_entry *prot, unsigned char protocol)
{
	int ret = -1;
	spin_lock_bh(&inet_proto_lock);
	if (inet_protocol_table[protocol] == prot) {
		inet_protocol_table[protocol] = nullptr;
		ret = 0;
	}
	spin_unlock_bh(&inet_proto_lock);
	synchronize_net();
	return ret;
}

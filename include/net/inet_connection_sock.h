// include/net/inet_connection_sock.h: the connection-socket part of a
// stream socket: what the lookup tables (net/ipv4/inet_hashtables.cpp) and
// the PF_INET family need of it. The stream transport extends the record
// behind these fields.
#pragma once
#include <orvane/types.h>
#include <net/inet_sock.h>

extern "C" {
struct bind_bucket;

struct inet_connection_sock {
	struct ipv4_sock inet;
	struct bind_bucket *bind_hash; // the local port's bucket, or null
};
static inline struct inet_connection_sock *inet_csk(const struct sock *sk)
{
	return (struct inet_connection_sock *)sk;
}

// Starts listening with a request table for nr_table_entries; 0 or an error.
int inet_csk_listen_start(struct sock *sk, int nr_table_entries);
}

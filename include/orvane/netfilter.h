// include/orvane/netfilter.h: the connection-tracking reference a socket
// buffer holds (packet filtering).
#pragma once

extern "C" {
struct nf_conntrack;

void nf_conntrack_get(struct nf_conntrack *ct);
// Drops one reference; the last one destroys the entry.
void nf_conntrack_put(struct nf_conntrack *ct);
}

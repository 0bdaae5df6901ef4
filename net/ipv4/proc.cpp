// The IPv4 statistics: each namespace's counter tables (two copies of
// each, one counted from softirq and one from process context) and the
// three files that print them, /proc/net/snmp, /proc/net/netstat and
// /proc/net/sockstat.
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/init.h>
#include <orvane/proc_fs.h>
#include <orvane/seq_file.h>
#include <orvane/seq_file_net.h>
#include <orvane/slab.h>
#include <orvane/string.h>
#include <orvane/hardirq.h>
#include <orvane/net.h>
#include <orvane/inetdevice.h>
#include <net/net_namespace.h>
#include <net/snmp.h>
#include <net/ip.h>
#include <net/ipv4_setup.h>
#include <net/sock.h>
#include <net/udp.h>
#include <net/raw.h>

#include <net/tcp.h>


// Both copies in one block, the process context's after the softirq's.
extern "C" int snmp_mib_init(struct snmp_mib_pair *mib, size_t size)
{
	// size is the byte count of one copy and has to be a multiple of unsigned long, because the
	// second copy's start is found by dividing it. With 8-byte longs, size 80 gives a block of 160
	// bytes and copy[1] = copy[0] + 10. The zeroed allocation makes the counters start at 0.
	mib->copy[0] = (unsigned long *)kzalloc(2 * size, GFP_KERNEL);
	if (!mib->copy[0])
		return -ENOMEM;
	mib->copy[1] = mib->copy[0] + size / sizeof(unsigned long);
	return 0;
}
EXPORT_SYMBOL(snmp_mib_init);

// Only for pairs filled by snmp_mib_init, whose copy[0] starts an allocation; copy[1] points into
// the same block and is never freed itself. With both pointers cleared, a second call is a kfree
// of null, which does nothing.
extern "C" void snmp_mib_free(struct snmp_mib_pair *mib)
{
	kfree(mib->copy[0]);
	mib->copy[0] = mib->copy[1] = nullptr;
}
EXPORT_SYMBOL(snmp_mib_free);

// The copies are added without a lock, so a counter that moves meanwhile may read slightly behind.
// Unsigned wraparound keeps the sum right when one context raises a counter and the other lowers
// it: 5 in one copy and a wrapped -2 in the other fold to 3. field must lie within the table.
extern "C" unsigned long snmp_fold_field(const struct snmp_mib_pair *mib, int field)
{
	return mib->copy[0][field] + mib->copy[1][field];
}
EXPORT_SYMBOL(snmp_fold_field);

namespace {

// One pair in the shared block. Sizing, handing out and clearing run over the same list of these,
// so a table added to mib_tables is picked up by all three.
struct mib_table {
	size_t offset; // of the pair in netns_mib
	size_t size;   // bytes of one copy
};

// Order in the namespace's blocks: TCP, IP, extended, UDP, UDP-Lite and
// ICMP together in one, both copies of each side by side; the ICMP per
// type pair, nearly three quarters of the whole, in a block of its own.
constexpr mib_table mib_tables[] = {
	{__builtin_offsetof(netns_mib, tcp_statistics), TCP_MIB_MAX * sizeof(unsigned long)},
	{__builtin_offsetof(netns_mib, ip_statistics), IP_MIB_MAX * sizeof(unsigned long)},
	{__builtin_offsetof(netns_mib, net_statistics), NET_MIB_MAX * sizeof(unsigned long)},
	{__builtin_offsetof(netns_mib, udp_statistics), UDP_MIB_MAX * sizeof(unsigned long)},
	{__builtin_offsetof(netns_mib, udplite_statistics), UDP_MIB_MAX * sizeof(unsigned long)},
	{__builtin_offsetof(netns_mib, icmp_statistics), ICMP_MIB_MAX * sizeof(unsigned long)},
};

static_assert(mib_tables[0].offset == __builtin_offsetof(netns_mib, tcp_statistics),
	      "the exit frees the shared block through TCP's first copy");

// Has to equal what ipv4_stats_net_init hands out, or the last table would run past the block. Two
// tables of 80 and 32 bytes would need 2 * 80 + 2 * 32 = 224.
constexpr size_t mib_shared_bytes()
{
	size_t n = 0;
	for (const mib_table &t : mib_tables)
		n += 2 * t.size;
	return n;
}

// The offset is in bytes, so the address is computed through a char pointer before it becomes a
// pair again.
snmp_mib_pair *mib_pair(net_namespace *net, const mib_table &t)
{
	return (snmp_mib_pair *)((char *)&net->ipv4.mib + t.offset);
}

int ipv4_stats_net_init(net_namespace *net)
{
	auto *block = (unsigned long *)kzalloc(mib_shared_bytes(), GFP_KERNEL);
	if (!block)
		return -ENOMEM;
	// Both allocations come before the shared pointers are set, so if this one fails the block is
	// all there is to give back.
	if (snmp_mib_init(&net->ipv4.mib.icmpmsg_statistics, ICMPMSG_MIB_MAX * sizeof(unsigned long))) {
		kfree(block);
		return -ENOMEM;
	}
	// block moves on by both copies of a table in units of longs. With 8-byte longs and a size of
	// 80, copy[0] is at block, copy[1] at block + 10, and the next table starts at block + 20.
	// Afterwards the start of the allocation is held only by the first table's copy[0].
	for (const mib_table &t : mib_tables) {
		snmp_mib_pair *m = mib_pair(net, t);
		m->copy[0] = block;
		m->copy[1] = block + t.size / sizeof(unsigned long);
		block += 2 * t.size / sizeof(unsigned long);
	}
	// The constants /proc/net/snmp shows for TCP.
	unsigned long *tcp = net->ipv4.mib.tcp_statistics.copy[0];
	// Written to the first copy only: the second stays 0, so snmp_fold_field returns these values
	// unchanged.
	tcp[TCP_MIB_RTOALGORITHM] = 1;
	tcp[TCP_MIB_RTOMIN] = 200;
	tcp[TCP_MIB_RTOMAX] = 120000;
	// All bits set; snmp_seq_show prints this field as signed, so it reads -1.
	tcp[TCP_MIB_MAXCONN] = (unsigned long)-1;
	return 0;
}

void ipv4_stats_net_exit(net_namespace *net)
{
	// The first table's copy starts the shared block.
	kfree(net->ipv4.mib.tcp_statistics.copy[0]);
	// Clears the pairs only after the kfree, since TCP's copy[0] is the sole pointer to the block.
	// No pair is left pointing into freed memory.
	for (const mib_table &t : mib_tables)
		*mib_pair(net, t) = {};
	snmp_mib_free(&net->ipv4.mib.icmpmsg_statistics);
}

constinit pernet_methods ipv4_stats_net_ops = {
	.list = {},
	.init = ipv4_stats_net_init,
	.exit = ipv4_stats_net_exit,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

// Ties a printed name to its counter index. The header row and the value row are both produced
// from the same array, so the columns cannot drift apart; the array's order is the column order.
struct snmp_name {
	const char *name;
	int field;
};

// The columns that follow Forwarding and DefaultTTL, which snmp_seq_show prints itself because
// they are settings and not counters.
constexpr snmp_name ip_names[] = {
	{"InReceives", IP_MIB_INRECEIVES},	   {"InHdrErrors", IP_MIB_INHDRERRORS},
	{"InAddrErrors", IP_MIB_INADDRERRORS},	   {"ForwDatagrams", IP_MIB_OUTFORWDATAGRAMS},
	{"InUnknownProtos", IP_MIB_INUNKNOWNPROTOS}, {"InDiscards", IP_MIB_INDISCARDS},
	{"InDelivers", IP_MIB_INDELIVERS},	   {"OutRequests", IP_MIB_OUTREQUESTS},
	{"OutDiscards", IP_MIB_OUTDISCARDS},	   {"OutNoRoutes", IP_MIB_OUTNOROUTES},
	{"ReasmTimeout", IP_MIB_REASMTIMEOUT},	   {"ReasmReqds", IP_MIB_REASMREQDS},
	{"ReasmOKs", IP_MIB_REASMOKS},		   {"ReasmFails", IP_MIB_REASMFAILS},
	{"FragOKs", IP_MIB_FRAGOKS},		   {"FragFails", IP_MIB_FRAGFAILS},
	{"FragCreates", IP_MIB_FRAGCREATES},
};

// These fields live in the same IP table as those of ip_names, but they are printed by
// netstat_seq_show, which leaves the Ip line of /proc/net/snmp as it is.
constexpr snmp_name ipext_names[] = {
	{"InNoRoutes", IP_MIB_INNOROUTES},	       {"InTruncatedPkts", IP_MIB_INTRUNCATEDPKTS},
	{"InMcastPkts", IP_MIB_INMCASTPKTS},       {"OutMcastPkts", IP_MIB_OUTMCASTPKTS},
	{"InBcastPkts", IP_MIB_INBCASTPKTS},       {"OutBcastPkts", IP_MIB_OUTBCASTPKTS},
	{"InOctets", IP_MIB_INOCTETS},	       {"OutOctets", IP_MIB_OUTOCTETS},
	{"InMcastOctets", IP_MIB_INMCASTOCTETS},   {"OutMcastOctets", IP_MIB_OUTMCASTOCTETS},
	{"InBcastOctets", IP_MIB_INBCASTOCTETS},   {"OutBcastOctets", IP_MIB_OUTBCASTOCTETS},
};

// The ICMP types /proc/net/snmp names; the number is the type.
constexpr snmp_name icmp_type_names[] = {
	{"DestUnreachs", 3}, {"TimeExcds", 11}, {"ParmProbs", 12},   {"SrcQuenchs", 4},
	{"Redirects", 5},    {"Echos", 8},      {"EchoReps", 0},     {"Timestamps", 13},
	{"TimestampReps", 14}, {"AddrMasks", 17}, {"AddrMaskReps", 18},
};

// The first four are the constants stored by ipv4_stats_net_init, not events that get counted.
constexpr snmp_name tcp_names[] = {
	{"RtoAlgorithm", TCP_MIB_RTOALGORITHM}, {"RtoMin", TCP_MIB_RTOMIN},
	{"RtoMax", TCP_MIB_RTOMAX},		{"MaxConn", TCP_MIB_MAXCONN},
	{"ActiveOpens", TCP_MIB_ACTIVEOPENS},	{"PassiveOpens", TCP_MIB_PASSIVEOPENS},
	{"AttemptFails", TCP_MIB_ATTEMPTFAILS}, {"EstabResets", TCP_MIB_ESTABRESETS},
	{"CurrEstab", TCP_MIB_CURRESTAB},	{"InSegs", TCP_MIB_INSEGS},
	{"OutSegs", TCP_MIB_OUTSEGS},		{"RetransSegs", TCP_MIB_RETRANSSEGS},
	{"InErrs", TCP_MIB_INERRS},		{"OutRsts", TCP_MIB_OUTRSTS},
};

// Serves both the Udp and the UdpLite group, whose tables have the same layout.
constexpr snmp_name udp_names[] = {
	{"InDatagrams", UDP_MIB_INDATAGRAMS}, {"NoPorts", UDP_MIB_NOPORTS},
	{"InErrors", UDP_MIB_INERRORS},	      {"OutDatagrams", UDP_MIB_OUTDATAGRAMS},
	{"RcvbufErrors", UDP_MIB_RCVBUFERRORS}, {"SndbufErrors", UDP_MIB_SNDBUFERRORS},
};

// Extended TCP counters, numbered 1..74 in this order.
constexpr const char *tcpext_names[] = {
	"SyncookiesSent", "SyncookiesRecv", "SyncookiesFailed", "EmbryonicRsts", "PruneCalled", "RcvPruned",
	"OfoPruned", "OutOfWindowIcmps", "LockDroppedIcmps", "ArpFilter", "TW", "TWRecycled", "TWKilled",
	"PAWSPassive", "PAWSActive", "PAWSEstab", "DelayedACKs", "DelayedACKLocked", "DelayedACKLost",
	"ListenOverflows", "ListenDrops", "TCPPrequeued", "TCPDirectCopyFromBacklog",
	"TCPDirectCopyFromPrequeue", "TCPPrequeueDropped", "TCPHPHits", "TCPHPHitsToUser", "TCPPureAcks",
	"TCPHPAcks", "TCPRenoRecovery", "TCPSackRecovery", "TCPSACKReneging", "TCPFACKReorder",
	"TCPSACKReorder", "TCPRenoReorder", "TCPTSReorder", "TCPFullUndo", "TCPPartialUndo", "TCPDSACKUndo",
	"TCPLossUndo", "TCPLoss", "TCPLostRetransmit", "TCPRenoFailures", "TCPSackFailures", "TCPLossFailures",
	"TCPFastRetrans", "TCPForwardRetrans", "TCPSlowStartRetrans", "TCPTimeouts", "TCPRenoRecoveryFail",
	"TCPSackRecoveryFail", "TCPSchedulerFailed", "TCPRcvCollapsed", "TCPDSACKOldSent", "TCPDSACKOfoSent",
	"TCPDSACKRecv", "TCPDSACKOfoRecv", "TCPAbortOnSyn", "TCPAbortOnData", "TCPAbortOnClose",
	"TCPAbortOnMemory", "TCPAbortOnTimeout", "TCPAbortOnLinger", "TCPAbortFailed", "TCPMemoryPressures",
	"TCPSACKDiscard", "TCPDSACKIgnoredOld", "TCPDSACKIgnoredNoUndo", "TCPSpuriousRTOs", "TCPMD5NotFound",
	"TCPMD5Unexpected", "TCPSackShifted", "TCPSackMerged", "TCPSackShiftFallback",
};
// Index 0 of the table has no name here, so name i belongs to counter i + 1. The assertion catches
// a wrong count but not a wrong order: a new counter has to take the same place in both lists.
static_assert(sizeof(tcpext_names) / sizeof(tcpext_names[0]) == NET_MIB_MAX - 1);

// Starts each of its two rows with a newline and leaves the last one open, so that groups can
// follow one another; the caller writes the final newline. N is deduced from the array, so no
// length is passed.
template <size_t N>
void print_group(seq_file *seq, const char *group, const snmp_name (&names)[N], const snmp_mib_pair &mib)
{
	seq_printf(seq, "\n%s:", group);
	for (const snmp_name &n : names)
		seq_printf(seq, " %s", n.name);
	seq_printf(seq, "\n%s:", group);
	for (const snmp_name &n : names)
		seq_printf(seq, " %lu", snmp_fold_field(&mib, n.field));
}

// The non-zero per-type counters, 16 to a header/value pair.
void print_icmpmsg(seq_file *seq, net_namespace *net)
{
	constexpr int PERLINE = 16;
	int type[PERLINE];
	unsigned long val[PERLINE];
	int count = 0;
	// Prints the collected entries as one header row and one value row, then empties the buffer.
	// The ICMPMSG_MIB_OUT bit of the index gives the direction and the low 8 bits the type: index
	// 3 prints as InType3, ICMPMSG_MIB_OUT + 8 as OutType8.
	auto flush = [&]() {
		seq_puts(seq, "\nIcmpMsg:");
		for (int j = 0; j < count; j++)
			seq_printf(seq, " %sType%u", type[j] & ICMPMSG_MIB_OUT ? "Out" : "In", type[j] & 0xff);
		seq_puts(seq, "\nIcmpMsg:");
		for (int j = 0; j < count; j++)
			seq_printf(seq, " %lu", val[j]);
		count = 0;
	};
	for (int i = 0; i < ICMPMSG_MIB_MAX; i++) {
		// Folded once and kept in val, so the test for zero and the printed number agree even if
		// the counter moves.
		unsigned long v = snmp_fold_field(&net->ipv4.mib.icmpmsg_statistics, i);
		if (!v)
			continue;
		type[count] = i;
		val[count++] = v;
		if (count == PERLINE)
			flush();
	}
	// Prints what is left over. With 20 non-zero counters the loop flushes 16 and this flushes 4;
	// with exactly 16, or none, count is 0 here and no empty rows appear.
	if (count)
		flush();
}

// Writes the In half and then the Out half, in the same order in the header and the value row. The
// totals and errors come from the ICMP table, the per-type columns from the per-type table, where
// a received type is at its own number and a sent one at ICMPMSG_MIB_OUT plus that number.
void print_icmp(seq_file *seq, net_namespace *net)
{
	const snmp_mib_pair &icmp = net->ipv4.mib.icmp_statistics;
	const snmp_mib_pair &msg = net->ipv4.mib.icmpmsg_statistics;
	seq_puts(seq, "\nIcmp: InMsgs InErrors");
	for (const snmp_name &n : icmp_type_names)
		seq_printf(seq, " In%s", n.name);
	seq_puts(seq, " OutMsgs OutErrors");
	for (const snmp_name &n : icmp_type_names)
		seq_printf(seq, " Out%s", n.name);
	seq_printf(seq, "\nIcmp: %lu %lu", snmp_fold_field(&icmp, ICMP_MIB_INMSGS),
		   snmp_fold_field(&icmp, ICMP_MIB_INERRORS));
	for (const snmp_name &n : icmp_type_names)
		seq_printf(seq, " %lu", snmp_fold_field(&msg, n.field));
	seq_printf(seq, " %lu %lu", snmp_fold_field(&icmp, ICMP_MIB_OUTMSGS), snmp_fold_field(&icmp, ICMP_MIB_OUTERRORS));
	for (const snmp_name &n : icmp_type_names)
		seq_printf(seq, " %lu", snmp_fold_field(&msg, ICMPMSG_MIB_OUT + n.field));
	print_icmpmsg(seq, net);
}

// Prints the whole file in one call. The groups other than Ip open with a newline that ends the
// row before them, so their order can change but the first row and the closing newline stay here.
int snmp_seq_show(seq_file *seq, void *v)
{
	net_namespace *net = (net_namespace *)seq->private_data;
	const netns_mib &mib = net->ipv4.mib;
	seq_puts(seq, "Ip: Forwarding DefaultTTL");
	for (const snmp_name &n : ip_names)
		seq_printf(seq, " %s", n.name);
	// In the SNMP definition of ipForwarding 1 means forwarding and 2 means not forwarding, so the
	// off state is not printed as 0.
	seq_printf(seq, "\nIp: %d %d", IPV4_DEVCONF_ALL(net, FORWARDING) ? 1 : 2, sysctl_ip_default_ttl);
	for (const snmp_name &n : ip_names)
		seq_printf(seq, " %lu", snmp_fold_field(&mib.ip_statistics, n.field));
	print_icmp(seq, net);
	seq_puts(seq, "\nTcp:");
	for (const snmp_name &n : tcp_names)
		seq_printf(seq, " %s", n.name);
	seq_puts(seq, "\nTcp:");
	for (const snmp_name &n : tcp_names) {
		unsigned long val = snmp_fold_field(&mib.tcp_statistics, n.field);
		if (n.field == TCP_MIB_MAXCONN)
			seq_printf(seq, " %ld", (long)val);
		else
			seq_printf(seq, " %lu", val);
	}
	print_group(seq, "Udp", udp_names, mib.udp_statistics);
	print_group(seq, "UdpLite", udp_names, mib.udplite_statistics);
	seq_putc(seq, '\n');
	return 0;
}

int netstat_seq_show(seq_file *seq, void *v)
{
	net_namespace *net = (net_namespace *)seq->private_data;
	seq_puts(seq, "TcpExt:");
	for (const char *name : tcpext_names)
		seq_printf(seq, " %s", name);
	seq_puts(seq, "\nTcpExt:");
	// The + 1 skips the unnamed counter 0: SyncookiesSent, at i = 0, reads field 1.
	for (size_t i = 0; i < sizeof(tcpext_names) / sizeof(tcpext_names[0]); i++)
		seq_printf(seq, " %lu", snmp_fold_field(&net->ipv4.mib.net_statistics, (int)i + 1));
	print_group(seq, "IpExt", ipext_names, net->ipv4.mib.ip_statistics);
	seq_putc(seq, '\n');
	return 0;
}

int proto_inuse(net_namespace *net, proto *prot) { return prot ? sock_prot_inuse_get(net, prot) : 0; }
// A protocol may leave its counters null, as raw_prot does; those read as 0.
int atomic_or_zero(atomic_t *v) { return v ? atomic_read(v) : 0; }

// The inuse and FRAG figures belong to the namespace of the open file. The calls for used sockets
// and time-wait sockets, and TCP's orphan, allocation and memory counters, take no namespace and
// so are the same in each one.
int sockstat_seq_show(seq_file *seq, void *v)
{
	net_namespace *net = (net_namespace *)seq->private_data;
	proto *tcp = &tcp_prot;
	seq_printf(seq, "sockets: used %d\n", socket_sockets_in_use());
	// Keeps a softirq on this CPU from changing one counter between the two reads. Other CPUs may
	// still do so.
	local_bh_disable();
	int orphans = atomic_or_zero(tcp->orphan_count);
	int allocated = atomic_or_zero(tcp->sockets_allocated);
	local_bh_enable();
	seq_printf(seq, "TCP: inuse %d orphan %d tw %d alloc %d mem %d\n", proto_inuse(net, tcp), orphans,
		   tcp_timewait_count(), allocated, atomic_or_zero(tcp->memory_allocated));
	seq_printf(seq, "UDP: inuse %d mem %d\n", proto_inuse(net, &udp_prot),
		   atomic_or_zero(udp_prot.memory_allocated));
	seq_printf(seq, "UDPLITE: inuse %d\n", proto_inuse(net, &udplite_prot));
	seq_printf(seq, "RAW: inuse %d\n", proto_inuse(net, &raw_prot));
	seq_printf(seq, "FRAG: inuse %d memory %d\n", ip_frag_queue_count(net), ip_frag_memory(net));
	return 0;
}

// The open callback has no argument for a show function, so it is a template parameter and each
// file gets an open of its own.
template <int (*show)(seq_file *, void *)>
int stat_open(inode *inode, file *file)
{
	return single_open_net(inode, file, show);
}

template <int (*show)(seq_file *, void *)>
constinit const file_operations stat_fops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = stat_open<show>,
	.release = single_release_net,
};

struct stat_file {
	const char *name;
	const file_operations *fops;
};

// Creation order; removal runs backwards.
constexpr stat_file stat_files[] = {
	{"sockstat", &stat_fops<sockstat_seq_show>},
	{"netstat", &stat_fops<netstat_seq_show>},
	{"snmp", &stat_fops<snmp_seq_show>},
};
constexpr int NSTAT = sizeof(stat_files) / sizeof(stat_files[0]);

// made is the number of files created so far. If netstat at index 1 fails, made is 1 and the loop
// removes only sockstat; the entry that failed is not touched.
int ipv4_proc_init_net(net_namespace *net)
{
	int made = 0;
	for (; made < NSTAT; made++)
		if (!proc_net_fops_create(net, stat_files[made].name, 0444, stat_files[made].fops))
			goto fail;
	return 0;
fail:
	while (made--)
		proc_net_remove(net, stat_files[made].name);
	return -ENOMEM;
}

void ipv4_proc_exit_net(net_namespace *net)
{
	// The test reads i before lowering it, so with three files the body sees 2, 1 and 0.
	for (int i = NSTAT; i--;)
		proc_net_remove(net, stat_files[i].name);
}

constinit pernet_methods ipv4_proc_net_ops = {
	.list = {},
	.init = ipv4_proc_init_net,
	.exit = ipv4_proc_exit_net,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

// The show functions fold the counters without a null check, so a namespace needs these tables
// before its files can be opened and until they are gone.
extern "C" int ipv4_stats_setup(void) { return register_pernet_subsys(&ipv4_stats_net_ops); }

extern "C" int ipv4_misc_proc_setup(void) { return register_pernet_subsys(&ipv4_proc_net_ops); }

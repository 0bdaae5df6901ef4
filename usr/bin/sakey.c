/* sakey: IPsec associations and policies over the kernel's configuration
 * netlink (protocol 6), and its events (docs/sakey.md).
 *   sakey sa add SRC DST esp|ah SPI [mode transport|tunnel] [reqid N] [replay N]
 *                [auth NAME KEYHEX] [enc NAME KEYHEX] [encap nonike|espinudp SPORT DPORT]
 *                [sel SRC/LEN DST/LEN [proto P]] [soft|hard bytes|packets|add|use N] [update]
 *   sakey sa del SRC DST esp|ah SPI
 *   sakey sa list | flush [esp|ah] | info
 *   sakey sa allocspi SRC DST esp|ah MIN MAX [mode M] [reqid N]
 *   sakey policy add in|out|fwd SRC/LEN DST/LEN [proto P] [sport N] [dport N] [priority N]
 *                [block] [soft|hard add|use N] [update]
 *                [tmpl esp|ah transport|tunnel [SRC DST] [reqid N] [optional]]...
 *   sakey policy del in|out|fwd SRC/LEN DST/LEN [proto P] [sport N] [dport N]
 *   sakey policy list | flush | info
 *   sakey monitor [count N]
 * Keys are given in hex ("0x" optional), or as @FILE: the hex in FILE,
 * which keeps them off the command line; they are never printed. Errors are the
 * kernel's, printed by name; the exit status is 1 for them and 2 for a bad
 * command line. */
#include "rt_sh.h"
#include "rt_netlink.h"
#include "rt_inet.h"
#include <orvane/abi/xfrm.h>

/* Turns one command line into one netlink request, sends it and prints the outcome, or with
   monitor stays and prints events. main opens nl and picks a handler; the handler has nl_msg_init
   lay out the message in req and writes parsed words straight into its fixed body, with attributes
   appended behind it. The request then goes out through nl_talk when only success matters, nl_dump
   with a print callback for lists, or ask when one typed answer is needed. ask and monitor receive
   into reply, so a header found there holds only until the next receive. Bad words end in bad with
   status 2 before anything is sent, refusals in kernel_error with status 1. */
static unsigned char req[2048];
static unsigned char reply[16384];
static struct nl_sock nl;

#define XFRM_INF (~(uint64_t)0)

/* With a null arg both the space and the word print as empty strings, so the line ends right after
   what. Returns the exit status, which lets handlers write return bad(...). */
static int bad(const char *what, const char *arg)
{
	dprintf(2, "sakey: bad %s%s%s\n", what, arg ? " " : "", arg ? arg : "");
	return 2;
}

/* err is a negative errno value, as nl_talk, nl_dump and ask report it, and is negated for
   sh_strerror. A caller holding errno itself must pass -errno. */
static int kernel_error(const char *what, int err)
{
	dprintf(2, "sakey: %s: %s\n", what, sh_strerror(-err));
	return 1;
}

/* A valid result lies between 0 and 0x7FFFFFFF, so a negative return can only mean failure, even
   where long has 32 bits. Larger values need parse_u32. */
static long parse_num(const char *s, unsigned long max)
{
	unsigned long v;
	return rt_parse_num(s, max, &v) < 0 || v > 0x7FFFFFFFul ? -1 : (long)v;
}

/* A 32-bit number (SPI, request id, priority): 0 or -1. */
static int parse_u32(const char *s, uint32_t *out)
{
	unsigned long v;
	if (rt_parse_num(s, 0xFFFFFFFFul, &v) < 0)
		return -1;
	*out = (uint32_t)v;
	return 0;
}

/* ADDR[/LEN] into a selector's address and prefix length. */
static int parse_prefix(const char *s, uint32_t *addr, uint8_t *len)
{
	/* The library writes the length through an int pointer, while the selector field has 8 bits.
	   The local takes the full write, so the bytes next to the field are not overwritten. */
	int l;
	if (rt_inet_parse_prefix(s, addr, &l) < 0)
		return -1;
	*len = (uint8_t)l;
	return 0;
}

/* Takes just the two words. On failure *proto is left alone, which sa_flush relies on only for its
   default, since a failure there ends the command. */
static int parse_proto(const char *s, uint8_t *proto)
{
	if (!strcmp(s, "esp"))
		*proto = IPPROTO_ESP;
	else if (!strcmp(s, "ah"))
		*proto = IPPROTO_AH;
	else
		return -1;
	return 0;
}

/* Knows one value more than parse_proto accepts, because listings may show entries that were not
   made with this command. */
static const char *proto_name(uint8_t p)
{
	return p == IPPROTO_ESP ? "esp" : p == IPPROTO_AH ? "ah" : p == 108 ? "comp" : "?";
}

static int parse_mode(const char *s, uint8_t *mode)
{
	if (!strcmp(s, "transport"))
		*mode = XFRM_SAMODE_TRANSPORT;
	else if (!strcmp(s, "tunnel"))
		*mode = XFRM_SAMODE_TUNNEL;
	else
		return -1;
	return 0;
}

static const char *mode_name(uint8_t m)
{
	return m == XFRM_SAMODE_TRANSPORT ? "transport" : m == XFRM_SAMODE_TUNNEL ? "tunnel" : "other";
}

static int parse_dir(const char *s, uint8_t *dir)
{
	if (!strcmp(s, "in"))
		*dir = XFRM_DIR_IN;
	else if (!strcmp(s, "out"))
		*dir = XFRM_DIR_OUT;
	else if (!strcmp(s, "fwd"))
		*dir = XFRM_DIR_FWD;
	else
		return -1;
	return 0;
}

/* The table is indexed by the direction value, so its order must follow the XFRM_DIR numbering.
   The bound covers all six entries; a larger value from a message prints as "?" instead of reading
   past the table. parse_dir accepts only the first three names. */
static const char *dir_name(uint8_t d)
{
	static const char *names[] = {"in", "out", "fwd", "sock-in", "sock-out", "sock-fwd"};
	return d < 6 ? names[d] : "?";
}

/* A transport protocol by name or number. */
static int parse_l4(const char *s, uint8_t *proto)
{
	if (!strcmp(s, "tcp"))
		*proto = IPPROTO_TCP;
	else if (!strcmp(s, "udp"))
		*proto = IPPROTO_UDP;
	else if (!strcmp(s, "icmp"))
		*proto = IPPROTO_ICMP;
	else {
		/* Anything but the three names must be a number that fits the 8-bit field: "47" gives 47,
		   "256" is refused. */
		long v = parse_num(s, 255);
		if (v < 0)
			return -1;
		*proto = (uint8_t)v;
	}
	return 0;
}

/* Returns 0 to 15, or -1 for a character that is not a hex digit, including the terminating NUL. */
static int hexval(char c)
{
	return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

/* Hex text into at most cap bytes: the byte count, or -1. */
static int parse_key(const char *s, unsigned char *out, int cap)
{
	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
		s += 2;
	/* Counted after the prefix is skipped. "0x1f2e" leaves n = 4 and gives the two bytes 1f 2e. An
	   odd digit count is refused rather than padded, and so is an empty key, whether written as ""
	   or as a bare "0x". */
	size_t n = strlen(s);
	if (!n || n % 2 || (int)(n / 2) > cap)
		return -1;
	for (size_t i = 0; i < n / 2; i++) {
		int hi = hexval(s[2 * i]), lo = hexval(s[2 * i + 1]);
		if (hi < 0 || lo < 0)
			return -1;
		/* Two digits make a byte, high half first: '1' and 'f' give 1 << 4 | 15 = 0x1f. A bad
		   digit further on returns -1 with the earlier bytes already in out, so out counts only on
		   success. */
		out[i] = (unsigned char)(hi << 4 | lo);
	}
	return (int)(n / 2);
}

/* The hex of a key given as @FILE, up to its first white space, into buf
 * (cap bytes): 0, or -1. */
static int key_file(const char *path, char *buf, size_t cap)
{
	int fd = open(path, O_RDONLY, 0);
	if (fd < 0)
		return -1;
	/* One byte is held back for the NUL added below. An empty file reads as 0 bytes and is treated
	   as a failure like a read error. */
	long n = read(fd, buf, cap - 1);
	close(fd);
	if (n <= 0)
		return -1;
	buf[n] = 0;
	/* Each blank becomes a NUL, so the string ends at the first one: "abcd" and a newline yields
	   "abcd". A file that starts with white space yields an empty string, which parse_key refuses. */
	for (long i = 0; i < n; i++)
		if (buf[i] == '\n' || buf[i] == ' ' || buf[i] == '\r' || buf[i] == '\t')
			buf[i] = 0;
	return 0;
}

/* An algorithm attribute: name and key. */
static int put_alg(struct nl_msg *m, int type, const char *name, const char *keyhex)
{
	/* Room for the longest key put_alg accepts: 128 bytes are 256 digits, 258 characters with the
	   prefix, and key_file can store 299. */
	char hex[300];
	if (keyhex[0] == '@') {
		if (key_file(keyhex + 1, hex, sizeof(hex)))
			return -1;
		keyhex = hex;
	}
	/* The fixed header with the key bytes directly behind it. The 128 here and the cap given to
	   parse_key must stay equal, or a long key would run past the buffer. */
	unsigned char buf[sizeof(struct xfrmu_algorithm) + 128];
	struct xfrmu_algorithm *a = (struct xfrmu_algorithm *)buf;
	/* Clearing first leaves the rest of the name field zero. Together with the length test below,
	   which demands room for one more byte, this keeps the name NUL-terminated. */
	memset(buf, 0, sizeof(buf));
	if (strlen(name) >= sizeof(a->name))
		return -1;
	memcpy(a->name, name, strlen(name));
	int n = parse_key(keyhex, (unsigned char *)a->key, 128);
	if (n < 0)
		return -1;
	/* The length field is in bits, while the attribute is sized in bytes: a 16-byte key gives
	   key_len 128 and sizeof(*a) + 16 bytes of payload. */
	a->key_len = (uint32_t)n * 8;
	return nl_attr_put(m, type, buf, sizeof(*a) + (size_t)n);
}

/* Sets the byte and packet limits alone. The add and use times keep what the message body held
   until a soft or hard word sets them. It must run before the option words are parsed, or it would
   overwrite limits given there. */
static void lifetime_infinite(struct xfrm_lifetime_limits *l)
{
	l->soft_byte_limit = l->hard_byte_limit = XFRM_INF;
	l->soft_packet_limit = l->hard_packet_limit = XFRM_INF;
}

/* "soft|hard bytes|packets|add|use N" at argv[i]: the words taken (3), 0
 * when it is not one, -1 when it is malformed. */
static int parse_limit(int argc, char **argv, int i, struct xfrm_lifetime_limits *l, int policy)
{
	int soft = !strcmp(argv[i], "soft");
	if (!soft && strcmp(argv[i], "hard"))
		return 0;
	/* The keyword needs two more words, the kind and the number. Returning -1 rather than 0 makes
	   the caller report a lifetime error instead of an unknown word. */
	if (i + 2 >= argc)
		return -1;
	unsigned long v;
	if (rt_parse_num(argv[i + 2], ~0ul, &v) < 0)
		return -1;
	const char *k = argv[i + 1];
	/* The add and use kinds hold seconds and are open to both associations and policies. Bytes and
	   packets are refused when policy is set, and then end in the -1 below like an unknown kind. */
	if (!strcmp(k, "add"))
		*(soft ? &l->soft_add_expires_seconds : &l->hard_add_expires_seconds) = v;
	else if (!strcmp(k, "use"))
		*(soft ? &l->soft_use_expires_seconds : &l->hard_use_expires_seconds) = v;
	else if (!policy && !strcmp(k, "bytes"))
		*(soft ? &l->soft_byte_limit : &l->hard_byte_limit) = v;
	else if (!policy && !strcmp(k, "packets"))
		*(soft ? &l->soft_packet_limit : &l->hard_packet_limit) = v;
	else
		return -1;
	return 3;
}

/* Fills the request in place, so an error part way leaves a half-written message in req. That does
   no harm, because every error path returns before nl_talk. */
static int sa_add(int argc, char **argv)
{
	if (argc < 4)
		return bad("sa add", NULL);
	struct nl_msg m;
	struct xfrmu_sa_info *p = nl_msg_init(&m, req, sizeof(req), XFRMNL_NEWSA, NLM_F_CREATE | NLM_F_EXCL, sizeof(*p));
	uint32_t src, dst, spi;
	if (rt_inet_parse(argv[0], &src) || rt_inet_parse(argv[1], &dst))
		return bad("address", argv[0]);
	if (parse_proto(argv[2], &p->id.proto))
		return bad("protocol", argv[2]);
	/* An SPI of 0 is refused here, before the kernel sees it. */
	if (parse_u32(argv[3], &spi) || !spi)
		return bad("spi", argv[3]);
	p->id.daddr.a4 = dst;
	p->id.spi = spi;
	p->saddr.a4 = src;
	p->family = AF_INET;
	/* Defaults go in before the option loop, so that mode and the lifetime words can override
	   them. */
	p->mode = XFRM_SAMODE_TRANSPORT;
	lifetime_infinite(&p->lft);
	const char *auth = NULL, *authkey = NULL, *enc = NULL, *enckey = NULL;
	struct xfrm_encap encap = {0};
	int have_encap = 0;
	/* Each option must leave i on its last word, since the loop header steps to the next one.
	   Options may come in any order, and when one is repeated the later value wins. */
	for (int i = 4; i < argc; i++) {
		int k = parse_limit(argc, argv, i, &p->lft, 0);
		if (k < 0)
			return bad("lifetime", argv[i]);
		if (k) {
			/* parse_limit took 3 words: add 2 here, and the loop header adds the third. */
			i += k - 1;
			continue;
		}
		if (!strcmp(argv[i], "update")) {
			/* The type and flags are changed in the header already laid out, so "update" works at
			   any position. Create and exclusive are dropped because the entry is expected to
			   exist. */
			m.nlh->nlmsg_type = XFRMNL_UPDSA;
			m.nlh->nlmsg_flags &= (uint16_t)~(NLM_F_CREATE | NLM_F_EXCL);
			continue;
		}
		if (i + 1 >= argc)
			return bad("argument", argv[i]);
		const char *v = argv[i + 1];
		if (!strcmp(argv[i], "mode")) {
			if (parse_mode(v, &p->mode))
				return bad("mode", v);
		} else if (!strcmp(argv[i], "reqid")) {
			if (parse_u32(v, &p->reqid))
				return bad("reqid", v);
		} else if (!strcmp(argv[i], "replay")) {
			long w = parse_num(v, 255);
			if (w < 0)
				return bad("replay window", v);
			p->replay_window = (uint8_t)w;
		} else if (!strcmp(argv[i], "auth") || !strcmp(argv[i], "enc")) {
			if (i + 2 >= argc)
				return bad("algorithm", argv[i]);
			/* The test above let in only "auth" and "enc", so the first letter tells them apart.
			   The words are just remembered here; keys are decoded once the whole line has been
			   accepted. */
			if (argv[i][0] == 'a') {
				auth = v;
				authkey = argv[i + 2];
			} else {
				enc = v;
				enckey = argv[i + 2];
			}
			/* Counts the key word; the shared i++ at the end counts the name. For "auth NAME KEY"
			   at i = 4 this gives 5, then 6, and the loop goes on at 7. */
			i++;
		} else if (!strcmp(argv[i], "encap")) {
			if (i + 3 >= argc)
				return bad("encap", NULL);
			long sp = parse_num(argv[i + 2], 65535), dp = parse_num(argv[i + 3], 65535);
			if (sp < 0 || dp < 0)
				return bad("encap port", argv[i + 2]);
			if (!strcmp(v, "nonike"))
				encap.encap_type = 1;
			else if (!strcmp(v, "espinudp"))
				encap.encap_type = 2;
			else
				return bad("encap type", v);
			encap.encap_sport = (uint16_t)sp;
			encap.encap_dport = (uint16_t)dp;
			have_encap = 1;
			/* "encap TYPE SPORT DPORT" is four words: 2 added here, 1 by the shared i++ and 1 by
			   the loop header. */
			i += 2;
		} else if (!strcmp(argv[i], "sel")) {
			if (i + 2 >= argc || parse_prefix(v, &p->sel.saddr.a4, &p->sel.prefixlen_s) ||
			    parse_prefix(argv[i + 2], &p->sel.daddr.a4, &p->sel.prefixlen_d))
				return bad("selector", v);
			p->sel.family = AF_INET;
			i++;
			if (i + 2 < argc && !strcmp(argv[i + 1], "proto")) {
				if (parse_l4(argv[i + 2], &p->sel.proto))
					return bad("selector protocol", argv[i + 2]);
				i += 2;
			}
		} else {
			return bad("word", argv[i]);
		}
		/* Skips the value v that every option reaching this point has used. "update" and the
		   lifetime words continue earlier and account for their own words. */
		i++;
	}
	/* Attributes follow the fixed body, so they are added after the loop. The message names no
	   argument: the text at fault may be the key itself, which must not be echoed. A name that is
	   too long, an unreadable key file and a full message end here as well. */
	if ((auth && put_alg(&m, XFRMATTR_AUTH, auth, authkey) < 0) ||
	    (enc && put_alg(&m, XFRMATTR_CRYPT, enc, enckey) < 0))
		return bad("key", NULL);
	if (have_encap && nl_attr_put(&m, XFRMATTR_ENCAP, &encap, sizeof(encap)) < 0)
		return bad("encap", NULL);
	int err = nl_talk(&nl, &m);
	return err ? kernel_error("sa add", err) : 0;
}

/* Requires exactly the four words SRC DST PROTO SPI. The source is handed back separately because
   sa_del sends it as an attribute and not in the id. */
static int sa_id_args(int argc, char **argv, struct xfrmu_sa_id *id, uint32_t *src)
{
	uint32_t dst, spi;
	if (argc != 4 || rt_inet_parse(argv[0], src) || rt_inet_parse(argv[1], &dst) ||
	    parse_proto(argv[2], &id->proto) || parse_u32(argv[3], &spi))
		return -1;
	id->daddr.a4 = dst;
	id->spi = spi;
	id->family = AF_INET;
	return 0;
}

static int sa_del(int argc, char **argv)
{
	struct nl_msg m;
	struct xfrmu_sa_id *id = nl_msg_init(&m, req, sizeof(req), XFRMNL_DELSA, 0, sizeof(*id));
	uint32_t src;
	if (sa_id_args(argc, argv, id, &src))
		return bad("sa del", NULL);
	/* The attribute carries the whole address union, not only its 32-bit IPv4 member, hence the
	   wrapper around src. */
	union xfrm_address sa = {.a4 = src};
	nl_attr_put(&m, XFRMATTR_SRCADDR, &sa, sizeof(sa));
	int err = nl_talk(&nl, &m);
	return err ? kernel_error("sa del", err) : 0;
}

static void print_lifetime(const struct xfrm_lifetime_usage *c)
{
	printf(" bytes %llu packets %llu", (unsigned long long)c->bytes, (unsigned long long)c->packets);
}

/* Callback for nl_dump, called with one message at a time. Messages of another type, or too short
   for the fixed body, are skipped without output, so the fields below can be read directly. */
static int sa_print(const struct netlink_msg_header *h, void *arg)
{
	(void)arg;
	if (h->nlmsg_type != XFRMNL_NEWSA || h->nlmsg_len < NLMSG_HDRLEN + sizeof(struct xfrmu_sa_info))
		return 0;
	const struct xfrmu_sa_info *p = nl_msg_data(h);
	char s[16], d[16];
	printf("sa %s %s %s spi 0x%x mode %s reqid %u replay %u", rt_inet_text(p->saddr.a4, s),
	       rt_inet_text(p->id.daddr.a4, d), proto_name(p->id.proto), p->id.spi, mode_name(p->mode), p->reqid,
	       p->replay_window);
	/* Indexed by attribute type, hence one slot more than the highest type. If parsing fails, the
	   line is still printed, just without algorithms and encapsulation. */
	const struct nla *tb[XFRMATTR_MAX + 1];
	if (nl_msg_parse(tb, XFRMATTR_MAX, h, sizeof(*p)) == 0) {
		/* Walks from the authentication to the encryption attribute and labels whatever is not the
		   first as "enc". This depends on the two types being neighbours in the ABI header. */
		for (int t = XFRMATTR_AUTH; t <= XFRMATTR_CRYPT; t++) {
			if (!tb[t] || nl_attr_len(tb[t]) < (int)sizeof(struct xfrmu_algorithm))
				continue;
			const struct xfrmu_algorithm *a = nl_attr_data(tb[t]);
			char name[65];
			/* The received name is not assumed to be terminated: 64 bytes are copied and the 65th
			   is set to NUL for printf. */
			memcpy(name, a->name, 64);
			name[64] = 0;
			/* The key itself stays in the kernel's answer. */
			printf(" %s %s/%u", t == XFRMATTR_AUTH ? "auth" : "enc", name, a->key_len);
		}
		if (tb[XFRMATTR_ENCAP] && nl_attr_len(tb[XFRMATTR_ENCAP]) >= (int)sizeof(struct xfrm_encap)) {
			const struct xfrm_encap *e = nl_attr_data(tb[XFRMATTR_ENCAP]);
			printf(" encap %u %u %u", e->encap_type, e->encap_sport, e->encap_dport);
		}
	}
	print_lifetime(&p->curlft);
	printf(" replay-drops %u integrity-failures %u\n", p->stats.replay, p->stats.integrity_failed);
	return 0;
}

static int sa_list(void)
{
	struct nl_msg m;
	nl_msg_init(&m, req, sizeof(req), XFRMNL_GETSA, 0, sizeof(struct xfrmu_sa_id));
	int err = nl_dump(&nl, &m, sa_print, NULL);
	return err ? kernel_error("sa list", err) : 0;
}

static int sa_flush(int argc, char **argv)
{
	struct nl_msg m;
	struct xfrmu_sa_flush *f = nl_msg_init(&m, req, sizeof(req), XFRMNL_FLUSHSA, 0, sizeof(*f));
	/* The default covers all IPsec protocols. A given "esp" or "ah" then overwrites it through the
	   same field. */
	f->proto = XFRM_PROTO_ANY_IPSEC;
	if (argc > 1 || (argc == 1 && parse_proto(argv[0], &f->proto)))
		return bad("sa flush", argc ? argv[0] : NULL);
	int err = nl_talk(&nl, &m);
	return err ? kernel_error("sa flush", err) : 0;
}

/* Sends m and reads the one answer of type want into reply: its header, or
 * NULL with *err set. */
static const struct netlink_msg_header *ask(struct nl_msg *m, int want, int *err)
{
	if (nl_send(&nl, m) < 0) {
		*err = -errno;
		return NULL;
	}
	/* Reads until something settles the request: the wanted type, an error message or a failed
	   receive. One receive may carry several messages, and those with a foreign sequence number or
	   another type are passed over. */
	for (;;) {
		long n = nl_recv(&nl, reply, sizeof(reply));
		if (n < 0) {
			*err = -errno;
			return NULL;
		}
		const struct netlink_msg_header *h;
		long rem;
		NL_FOR_EACH_MSG(h, reply, n, rem)
		{
			if (h->nlmsg_seq != nl.seq)
				continue;
			if (h->nlmsg_type == NLMSG_ERROR) {
				if (h->nlmsg_len < NLMSG_HDRLEN + sizeof(struct netlink_error_payload)) {
					*err = -EINVAL;
					return NULL;
				}
				/* An error code of 0 is an acknowledgement. The caller needs data, so an
				   acknowledgement arriving in place of the answer is turned into -EINVAL and *err
				   is never 0 when NULL is returned. */
				const struct netlink_error_payload *e = nl_msg_data(h);
				*err = e->error ? e->error : -EINVAL;
				return NULL;
			}
			if (h->nlmsg_type == want) {
				/* Guarantees only four bytes of body, which is all info needs. A caller reading a
				   larger structure must check the length itself, as sa_allocspi does. */
				if (h->nlmsg_len >= NLMSG_HDRLEN + sizeof(uint32_t))
					return h;
				*err = -EINVAL;
				return NULL;
			}
		}
	}
}

/* Serves both "sa info" and "policy info"; want also selects which attributes are printed. Both
   answers begin with a 32-bit word, after which the attributes start. */
static int info(int type, int want)
{
	struct nl_msg m;
	uint32_t *flags = nl_msg_init(&m, req, sizeof(req), type, 0, sizeof(uint32_t));
	*flags = 0xFFFFFFFFu;
	int err;
	const struct netlink_msg_header *h = ask(&m, want, &err);
	if (!h)
		return kernel_error("info", err);
	/* Slots 0 to 2, matching the maximum type 2 passed to nl_msg_parse. The four info attribute
	   types must stay within that range. */
	const struct nla *tb[3];
	if (nl_msg_parse(tb, 2, h, sizeof(uint32_t)))
		return kernel_error("info", -EINVAL);
	if (want == XFRMNL_NEWSADINFO) {
		if (tb[XFRMATTR_SAD_CNT])
			printf("sa count %u", nl_attr_u32(tb[XFRMATTR_SAD_CNT]));
		if (tb[XFRMATTR_SAD_HINFO] && nl_attr_len(tb[XFRMATTR_SAD_HINFO]) >= 8) {
			const uint32_t *v = nl_attr_data(tb[XFRMATTR_SAD_HINFO]);
			printf(" buckets %u max %u", v[0] + 1, v[1]);
		}
	} else {
		/* Six 32-bit counters make 24 bytes. They are printed in the order of the dir_name table.
		   A missing or shorter attribute is left out rather than treated as an error. */
		if (tb[XFRMATTR_SPD_INFO] && nl_attr_len(tb[XFRMATTR_SPD_INFO]) >= 24) {
			const uint32_t *v = nl_attr_data(tb[XFRMATTR_SPD_INFO]);
			printf("policies in %u out %u fwd %u sock-in %u sock-out %u sock-fwd %u", v[0], v[1], v[2], v[3],
			       v[4], v[5]);
		}
		if (tb[XFRMATTR_SPD_HINFO] && nl_attr_len(tb[XFRMATTR_SPD_HINFO]) >= 8) {
			const uint32_t *v = nl_attr_data(tb[XFRMATTR_SPD_HINFO]);
			printf(" buckets %u max %u", v[0] + 1, v[1]);
		}
	}
	printf("\n");
	return 0;
}

static int sa_allocspi(int argc, char **argv)
{
	if (argc < 5)
		return bad("sa allocspi", NULL);
	struct nl_msg m;
	struct xfrmu_spi_info *p = nl_msg_init(&m, req, sizeof(req), XFRMNL_ALLOCSPI, 0, sizeof(*p));
	uint32_t src, dst;
	if (rt_inet_parse(argv[0], &src) || rt_inet_parse(argv[1], &dst) || parse_proto(argv[2], &p->info.id.proto) ||
	    parse_u32(argv[3], &p->min) || parse_u32(argv[4], &p->max))
		return bad("sa allocspi", NULL);
	p->info.id.daddr.a4 = dst;
	p->info.saddr.a4 = src;
	p->info.family = AF_INET;
	/* Options come strictly in pairs. A single leftover word never enters the loop and is caught
	   by the parity test after it: with argc 8, words 5 and 6 are a pair and word 7 is reported. */
	for (int i = 5; i + 1 < argc; i += 2) {
		if (!strcmp(argv[i], "mode") && !parse_mode(argv[i + 1], &p->info.mode))
			continue;
		if (!strcmp(argv[i], "reqid") && !parse_u32(argv[i + 1], &p->info.reqid))
			continue;
		return bad("word", argv[i]);
	}
	if ((argc - 5) % 2)
		return bad("word", argv[argc - 1]);
	int err;
	const struct netlink_msg_header *h = ask(&m, XFRMNL_NEWSA, &err);
	/* ask has checked only the first four body bytes, so the full structure is checked here before
	   the SPI is read. The test on h comes first because ask returns NULL on failure, with err
	   already set. */
	if (h && h->nlmsg_len < NLMSG_HDRLEN + sizeof(struct xfrmu_sa_info)) {
		h = NULL;
		err = -EINVAL;
	}
	if (!h)
		return kernel_error("sa allocspi", err);
	const struct xfrmu_sa_info *sa = nl_msg_data(h);
	printf("spi 0x%x\n", sa->id.spi);
	return 0;
}

/* "in|out|fwd SRC/LEN DST/LEN [proto P] [sport N] [dport N]": the words
 * taken, or -1. */
static int policy_selector(int argc, char **argv, struct xfrm_traffic_selector *sel, uint8_t *dir)
{
	if (argc < 3 || parse_dir(argv[0], dir) || parse_prefix(argv[1], &sel->saddr.a4, &sel->prefixlen_s) ||
	    parse_prefix(argv[2], &sel->daddr.a4, &sel->prefixlen_d))
		return -1;
	sel->family = AF_INET;
	int i = 3;
	/* Stops at the first word it doesn't know, or at a keyword without a value, and leaves it to
	   the caller. policy_add goes on parsing from there, while policy_del takes any leftover as an
	   error. */
	while (i + 1 < argc) {
		if (!strcmp(argv[i], "proto")) {
			if (parse_l4(argv[i + 1], &sel->proto))
				return -1;
		} else if (!strcmp(argv[i], "sport") || !strcmp(argv[i], "dport")) {
			long port = parse_num(argv[i + 1], 65535);
			if (port < 0)
				return -1;
			if (argv[i][0] == 's') {
				sel->sport = (uint16_t)port;
				/* A full mask marks the port as part of the match, which also makes port 0
				   distinct from no port given. print_policy uses the mask in the same way. */
				sel->sport_mask = 0xFFFF;
			} else {
				sel->dport = (uint16_t)port;
				sel->dport_mask = 0xFFFF;
			}
		} else {
			break;
		}
		i += 2;
	}
	return i;
}

static int policy_add(int argc, char **argv)
{
	struct nl_msg m;
	struct xfrmu_policy_info *p =
		nl_msg_init(&m, req, sizeof(req), XFRMNL_NEWPOLICY, NLM_F_CREATE | NLM_F_EXCL, sizeof(*p));
	/* i becomes the index of the first word after the selector, at least 3, and the option loop
	   starts there. */
	int i = policy_selector(argc, argv, &p->sel, &p->dir);
	if (i < 0)
		return bad("policy", NULL);
	lifetime_infinite(&p->lft);
	enum { MAX_TEMPLATES = 6 }; /* the kernel takes no more */
	/* Templates are gathered here and sent after the loop, since all of them travel as one array
	   in a single attribute. */
	struct xfrmu_template t[MAX_TEMPLATES];
	int nt = 0;
	for (; i < argc; i++) {
		int k = parse_limit(argc, argv, i, &p->lft, 1);
		if (k < 0)
			return bad("lifetime", argv[i]);
		if (k) {
			i += k - 1;
		} else if (!strcmp(argv[i], "update")) {
			m.nlh->nlmsg_type = XFRMNL_UPDPOLICY;
			m.nlh->nlmsg_flags &= (uint16_t)~(NLM_F_CREATE | NLM_F_EXCL);
		} else if (!strcmp(argv[i], "block")) {
			p->action = XFRM_ACTION_BLOCK;
		} else if (!strcmp(argv[i], "priority") && i + 1 < argc) {
			if (parse_u32(argv[++i], &p->priority))
				return bad("priority", argv[i]);
		} else if (!strcmp(argv[i], "tmpl") && i + 2 < argc) {
			if (nt == MAX_TEMPLATES)
				return bad("template count", NULL);
			struct xfrmu_template *x = &t[nt++];
			/* The array is on the stack and uninitialised. Clearing the entry gives zero
			   addresses, reqid and optional when those words are absent, and keeps stray stack
			   bytes out of the message. */
			memset(x, 0, sizeof(*x));
			if (parse_proto(argv[i + 1], &x->id.proto) || parse_mode(argv[i + 2], &x->mode))
				return bad("template", argv[i + 1]);
			x->family = AF_INET;
			/* All bits set, so the template does not restrict which algorithms may be used. */
			x->aalgos = x->ealgos = x->calgos = 0xFFFFFFFFu;
			i += 2;
			uint32_t a, b;
			/* The addresses are optional and taken only as a pair that parses. Otherwise i stays
			   on the mode word and the next word is tried as reqid, optional or a new policy
			   option. */
			if (i + 2 < argc && !rt_inet_parse(argv[i + 1], &a) && !rt_inet_parse(argv[i + 2], &b)) {
				x->saddr.a4 = a;
				x->id.daddr.a4 = b;
				i += 2;
			}
			/* Here i is on the last word used, so lookups start at i + 1. For "tmpl esp tunnel A B
			   reqid 5" with tmpl at 3, i goes to 5 after the mode, 7 after the addresses and 9
			   after the reqid. Any other word ends the template and returns to the outer loop. */
			for (;;) {
				if (i + 2 < argc && !strcmp(argv[i + 1], "reqid")) {
					if (parse_u32(argv[i + 2], &x->reqid))
						return bad("reqid", argv[i + 2]);
					i += 2;
				} else if (i + 1 < argc && !strcmp(argv[i + 1], "optional")) {
					x->optional = 1;
					i++;
				} else {
					break;
				}
			}
		} else {
			return bad("word", argv[i]);
		}
	}
	if (nt && nl_attr_put(&m, XFRMATTR_TMPL, t, sizeof(t[0]) * (size_t)nt) < 0)
		return bad("templates", NULL);
	int err = nl_talk(&nl, &m);
	return err ? kernel_error("policy add", err) : 0;
}

static int policy_del(int argc, char **argv)
{
	struct nl_msg m;
	struct xfrmu_policy_id *id = nl_msg_init(&m, req, sizeof(req), XFRMNL_DELPOLICY, 0, sizeof(*id));
	int i = policy_selector(argc, argv, &id->sel, &id->dir);
	/* Covers both a failed selector, which gives -1, and words left over after it. */
	if (i != argc)
		return bad("policy del", NULL);
	int err = nl_talk(&nl, &m);
	return err ? kernel_error("policy del", err) : 0;
}

/* Also used for expiry events, which pass a null h: the policy is then embedded in another
   structure, and no attributes are looked up. Otherwise body is the size of the fixed part that
   precedes the attributes. */
static void print_policy(const struct xfrmu_policy_info *p, const struct netlink_msg_header *h, size_t body)
{
	char s[16], d[16];
	printf("policy %s %s/%u %s/%u", dir_name(p->dir), rt_inet_text(p->sel.saddr.a4, s), p->sel.prefixlen_s,
	       rt_inet_text(p->sel.daddr.a4, d), p->sel.prefixlen_d);
	if (p->sel.proto)
		printf(" proto %u", p->sel.proto);
	if (p->sel.sport_mask)
		printf(" sport %u", p->sel.sport);
	if (p->sel.dport_mask)
		printf(" dport %u", p->sel.dport);
	printf(" priority %u index %u %s", p->priority, p->index, p->action == XFRM_ACTION_BLOCK ? "block" : "allow");
	const struct nla *tb[XFRMATTR_MAX + 1];
	if (h && nl_msg_parse(tb, XFRMATTR_MAX, h, body) == 0 && tb[XFRMATTR_TMPL]) {
		/* The attribute is a plain array, so its length gives the count. The division rounds down,
		   and a partial entry at the end is not read. */
		int n = nl_attr_len(tb[XFRMATTR_TMPL]) / (int)sizeof(struct xfrmu_template);
		const struct xfrmu_template *t = nl_attr_data(tb[XFRMATTR_TMPL]);
		for (int k = 0; k < n; k++) {
			printf(" tmpl %s %s", proto_name(t[k].id.proto), mode_name(t[k].mode));
			/* s and d can be reused because the printf that used them before has finished. */
			if (t[k].mode == XFRM_SAMODE_TUNNEL)
				printf(" %s %s", rt_inet_text(t[k].saddr.a4, s), rt_inet_text(t[k].id.daddr.a4, d));
			if (t[k].reqid)
				printf(" reqid %u", t[k].reqid);
			if (t[k].optional)
				printf(" optional");
		}
	}
	printf("\n");
}

static int policy_print(const struct netlink_msg_header *h, void *arg)
{
	(void)arg;
	if (h->nlmsg_type == XFRMNL_NEWPOLICY && h->nlmsg_len >= NLMSG_HDRLEN + sizeof(struct xfrmu_policy_info))
		print_policy(nl_msg_data(h), h, sizeof(struct xfrmu_policy_info));
	return 0;
}

static int policy_list(void)
{
	struct nl_msg m;
	nl_msg_init(&m, req, sizeof(req), XFRMNL_GETPOLICY, 0, sizeof(struct xfrmu_policy_id));
	int err = nl_dump(&nl, &m, policy_print, NULL);
	return err ? kernel_error("policy list", err) : 0;
}

static int policy_flush(void)
{
	struct nl_msg m;
	nl_msg_init(&m, req, sizeof(req), XFRMNL_FLUSHPOLICY, 0, 0);
	int err = nl_talk(&nl, &m);
	return err ? kernel_error("policy flush", err) : 0;
}

/* One event message as a line; 1 when it was one. */
static int print_event(const struct netlink_msg_header *h)
{
	size_t len = h->nlmsg_len - NLMSG_HDRLEN;
	char s[16], d[16];
	switch (h->nlmsg_type) {
	case XFRMNL_ACQUIRE: {
		if (len < sizeof(struct xfrmu_acquire))
			return 0;
		const struct xfrmu_acquire *a = nl_msg_data(h);
		printf("acquire %s %s %s seq %u policy %s index %u\n", rt_inet_text(a->saddr.a4, s),
		       rt_inet_text(a->id.daddr.a4, d), proto_name(a->id.proto), a->seq, dir_name(a->policy.dir),
		       a->policy.index);
		return 1;
	}
	case XFRMNL_EXPIRE: {
		if (len < sizeof(struct xfrmu_expire))
			return 0;
		const struct xfrmu_expire *e = nl_msg_data(h);
		printf("expire %s %s %s %s spi 0x%x\n", e->hard ? "hard" : "soft", rt_inet_text(e->state.saddr.a4, s),
		       rt_inet_text(e->state.id.daddr.a4, d), proto_name(e->state.id.proto), e->state.id.spi);
		return 1;
	}
	case XFRMNL_POLEXPIRE: {
		if (len < sizeof(struct xfrmu_policy_expire))
			return 0;
		const struct xfrmu_policy_expire *e = nl_msg_data(h);
		printf("polexpire %s ", e->hard ? "hard" : "soft");
		print_policy(&e->pol, NULL, 0);
		return 1;
	}
	case XFRMNL_NEWSA:
	case XFRMNL_UPDSA:
	case XFRMNL_DELSA:
		printf("%s\n", h->nlmsg_type == XFRMNL_DELSA ? "sa deleted" : "sa added");
		return 1;
	case XFRMNL_NEWPOLICY:
	case XFRMNL_UPDPOLICY:
	case XFRMNL_DELPOLICY:
		printf("%s\n", h->nlmsg_type == XFRMNL_DELPOLICY ? "policy deleted" : "policy added");
		return 1;
	case XFRMNL_FLUSHSA:
	case XFRMNL_FLUSHPOLICY:
		printf("%s flushed\n", h->nlmsg_type == XFRMNL_FLUSHSA ? "sa" : "policy");
		return 1;
	default:
		printf("event %u\n", h->nlmsg_type);
		return 1;
	}
}

static int monitor(int argc, char **argv)
{
	long count = -1;
	if (argc == 2 && !strcmp(argv[0], "count"))
		count = parse_num(argv[1], 0x7FFFFFFF);
	else if (argc)
		return bad("monitor", argv[0]);
	/* parse_num returns -1 for a bad number, the same value that means unlimited. Testing argc
	   tells the two apart, and a count of 0 is refused too. */
	if (argc && count <= 0)
		return bad("count", argv[1]);
	/* main opened nl without event groups, and groups are chosen when opening. The socket is
	   therefore replaced, and main closes the new one at the end. */
	nl_close(&nl);
	/* Group numbers start at 1 while the mask starts at bit 0: group 3 becomes 1 << 2 = 4. */
	uint32_t groups = 1u << (XFRMGRP_ACQUIRE - 1) | 1u << (XFRMGRP_EXPIRE - 1) | 1u << (XFRMGRP_SA - 1) |
			  1u << (XFRMGRP_POLICY - 1);
	if (nl_open(&nl, NETLINK_XFRM, groups) < 0) {
		dprintf(2, "sakey: netlink: %s\n", sh_strerror(errno));
		return 1;
	}
	printf("monitoring\n");
	/* A count of -1 is never changed and runs until an error. A signal that interrupts the receive
	   just restarts it. */
	while (count != 0) {
		long n = nl_recv(&nl, reply, sizeof(reply));
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return kernel_error("monitor", -errno);
		}
		const struct netlink_msg_header *h;
		long rem;
		NL_FOR_EACH_MSG(h, reply, n, rem)
		{
			/* The guard on count stops it at 0 when one receive brings more events than were still
			   wanted. Going below 0 would turn the loop into an endless one. */
			if (print_event(h) && count > 0)
				count--;
		}
	}
	return 0;
}

static int usage(void)
{
	dprintf(2, "usage: sakey sa add|del|list|flush|info|allocspi ...\n"
		   "       sakey policy add|del|list|flush|info ...\n"
		   "       sakey monitor [count N]\n");
	return 2;
}

int main(int argc, char **argv)
{
	if (argc < 2)
		return usage();
	/* Opened once before the command words are looked at, so handlers can rely on nl. Without a
	   socket the exit status is 1 even if the command is misspelled. */
	if (nl_open(&nl, NETLINK_XFRM, 0) < 0) {
		dprintf(2, "sakey: netlink: %s\n", sh_strerror(errno));
		return 1;
	}
	const char *what = argv[1];
	/* A missing second word becomes "", which matches no command name and so ends in usage. */
	const char *cmd = argc > 2 ? argv[2] : "";
	/* With fewer than three words after the program name args holds nothing readable, and rest is
	   0. Handlers must therefore check their argc before touching argv. */
	int rest = argc > 3 ? argc - 3 : 0;
	char **args = argv + 3;
	int rc;
	if (!strcmp(what, "monitor"))
		rc = monitor(argc - 2, argv + 2);
	else if (!strcmp(what, "sa"))
		rc = !strcmp(cmd, "add")	? sa_add(rest, args)
		     : !strcmp(cmd, "del")	? sa_del(rest, args)
		     : !strcmp(cmd, "list")	? (rest ? usage() : sa_list())
		     : !strcmp(cmd, "flush")	? sa_flush(rest, args)
		     : !strcmp(cmd, "info")	? info(XFRMNL_GETSADINFO, XFRMNL_NEWSADINFO)
		     : !strcmp(cmd, "allocspi") ? sa_allocspi(rest, args)
						: usage();
	else if (!strcmp(what, "policy"))
		rc = !strcmp(cmd, "add")     ? policy_add(rest, args)
		     : !strcmp(cmd, "del")   ? policy_del(rest, args)
		     : !strcmp(cmd, "list")  ? (rest ? usage() : policy_list())
		     : !strcmp(cmd, "flush") ? policy_flush()
		     : !strcmp(cmd, "info")  ? info(XFRMNL_GETSPDINFO, XFRMNL_NEWSPDINFO)
					     : usage();
	else
		rc = usage();
	/* Reached by every command, since handlers return their status instead of exiting. */
	nl_close(&nl);
	return rc;
}

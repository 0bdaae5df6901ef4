/* IPv4 rule tables: the blob builder, a table's layout from its chains and
 * the control options that carry tables to and from the kernel. */
#include "rt_rules.h"

/* Builds IPv4 rule tables and exchanges them with the kernel. A blob grows at its end: rule_begin
   opens a rule, rule_match adds to it and rule_target closes it, patching the offsets of the rule
   at cur. table_layout works out where the chains will start, then writes a table_spec through
   those calls and fills in the hook entries and underflows. rule_load sends the blob in a replace
   request. Running out of memory is remembered in nomem, so a run of appends needs one check at
   the end. The order of these names gives each hook its number. */
const char *const rule_hook_names[IP_RULE_NUMHOOKS] = {"PREROUTING", "INPUT", "FORWARD", "OUTPUT", "POSTROUTING"};

int rule_hook_number(const char *name)
{
	for (int h = 0; h < IP_RULE_NUMHOOKS; h++)
		if (!strcmp(name, rule_hook_names[h]))
			return h;
	return -1;
}

/* ---- the blob ---- */

void rule_blob_init(struct rule_blob *b) { memset(b, 0, sizeof(*b)); }

void rule_blob_free(struct rule_blob *b)
{
	free(b->buf);
	rule_blob_init(b);
}

/* n zeroed bytes at the end; their offset, or 0 with nomem set. */
static uint32_t blob_grow(struct rule_blob *b, uint32_t n)
{
	/* After one failed allocation nothing more is appended. Offset 0 is also that of the first
	   rule, so callers test nomem and not the result. */
	if (b->nomem)
		return 0;
	if (b->len + n > b->cap) {
		/* Doubles until the bytes fit: 1000 used and 200 more turn 1024 into 2048. The buffer may
		   move, so offsets and not pointers must be kept across a call. */
		uint32_t cap = b->cap ? b->cap : 1024;
		while (cap < b->len + n)
			cap *= 2;
		uint8_t *p = realloc(b->buf, cap);
		if (!p) {
			b->nomem = 1;
			return 0;
		}
		b->buf = p;
		b->cap = cap;
	}
	uint32_t off = b->len;
	memset(b->buf + off, 0, n);
	b->len += n;
	return off;
}

/* A NULL ip leaves the header zeroed, which matches every packet. Until rule_target has run,
   next_offset is still 0 and the rule is incomplete. */
uint32_t rule_begin(struct rule_blob *b, const struct ip_rule_ip *ip)
{
	uint32_t off = blob_grow(b, sizeof(struct ip_rule_entry));
	if (b->nomem)
		return 0;
	struct ip_rule_entry *e = rule_at(b, off);
	if (ip)
		e->ip = *ip;
	e->target_offset = sizeof(struct ip_rule_entry);
	b->cur = off;
	b->count++;
	return off;
}

/* name, cut to fit and zero-padded, into a field of size bytes. */
static void put_name(char *dst, size_t size, const char *name)
{
	memset(dst, 0, size);
	size_t n = strlen(name);
	/* At most size - 1 bytes are copied, so a zero from the memset always ends the name. */
	memcpy(dst, name, n < size - 1 ? n : size - 1);
}

/* A record header with data after it; the record's offset. */
static uint32_t put_record(struct rule_blob *b, const char *name, uint8_t revision, const void *data, uint32_t len)
{
	/* The stored size counts the header and the padding, since it is the step to the next record.
	   Targets go through here too, as their header has the same shape. */
	uint32_t size = sizeof(struct xt_match_record) + rule_align(len);
	uint32_t off = blob_grow(b, size);
	if (b->nomem)
		return 0;
	struct xt_match_record *m = (struct xt_match_record *)(b->buf + off);
	m->match_size = (uint16_t)size;
	put_name(m->name, XT_EXTENSION_MAXNAMELEN, name);
	m->revision = revision;
	if (len)
		memcpy(m->data, data, len);
	return off;
}

void rule_match(struct rule_blob *b, const char *name, uint8_t revision, const void *data, uint32_t len)
{
	put_record(b, name, revision, data, len);
	/* The target belongs behind this match, so each match moves target_offset on to the current
	   end. */
	if (!b->nomem)
		rule_at(b, b->cur)->target_offset = (uint16_t)(b->len - b->cur);
}

void rule_target(struct rule_blob *b, const char *name, uint8_t revision, const void *data, uint32_t len)
{
	uint32_t off = put_record(b, name, revision, data, len);
	if (b->nomem)
		return;
	struct ip_rule_entry *e = rule_at(b, b->cur);
	e->target_offset = (uint16_t)(off - b->cur);
	/* The whole length of the rule, by which the kernel steps to the next one. A match added after
	   this would not be counted in it, so the target comes last. */
	e->next_offset = (uint16_t)(b->len - b->cur);
}

/* A negative number is a verdict or a return; zero or more is the offset in the blob at which to
   go on. */
void rule_standard(struct rule_blob *b, int32_t verdict)
{
	rule_target(b, XT_STANDARD_TARGET, 0, &verdict, sizeof(verdict));
}

/* Carries a name where other rules carry a verdict. table_layout uses it as the head of a user
   chain and as the last rule of the table. */
void rule_error(struct rule_blob *b, const char *name)
{
	char field[XT_FUNCTION_MAXNAMELEN] = {0};
	size_t n = strlen(name);
	memcpy(field, name, n < sizeof(field) - 1 ? n : sizeof(field) - 1);
	rule_target(b, XT_ERROR_TARGET, 0, field, sizeof(field));
}

/* ---- a table as chains ---- */

void table_spec_free(struct table_spec *t)
{
	for (int i = 0; i < t->nchains; i++)
		free(t->chains[i].rules);
	free(t->chains);
	memset(t, 0, sizeof(*t));
}

int table_chain(const struct table_spec *t, const char *name)
{
	for (int i = 0; i < t->nchains; i++)
		if (!strcmp(t->chains[i].name, name))
			return i;
	return -1;
}

/* Returns the new chain's index, or -1. The name XT_ERROR_TARGET is refused because it marks the
   end of the table. The array grows to 8, 16, 32 and may move, so pointers to chains do not last
   across a call. */
int table_add_chain(struct table_spec *t, const char *name)
{
	size_t n = strlen(name);
	if (!n || n >= XT_FUNCTION_MAXNAMELEN || table_chain(t, name) >= 0 || !strcmp(name, XT_ERROR_TARGET))
		return -1;
	if (t->nchains == t->cap) {
		int cap = t->cap ? t->cap * 2 : 8;
		struct chain_spec *c = realloc(t->chains, (size_t)cap * sizeof(*c));
		if (!c)
			return -1;
		t->chains = c;
		t->cap = cap;
	}
	struct chain_spec *c = &t->chains[t->nchains];
	memset(c, 0, sizeof(*c));
	memcpy(c->name, name, n + 1);
	c->hook = rule_hook_number(name);
	c->policy = RULE_VERDICT_ACCEPT;
	return t->nchains++;
}

/* The pointer returned holds only until the next rule is added to the same chain, since the array
   may move. ci must be a valid index. */
struct rule_spec *table_add_rule(struct table_spec *t, int ci)
{
	struct chain_spec *c = &t->chains[ci];
	if (c->nrules == c->cap) {
		int cap = c->cap ? c->cap * 2 : 8;
		struct rule_spec *r = realloc(c->rules, (size_t)cap * sizeof(*r));
		if (!r)
			return NULL;
		c->rules = r;
		c->cap = cap;
	}
	struct rule_spec *r = &c->rules[c->nrules++];
	memset(r, 0, sizeof(*r));
	return r;
}

/* Must count exactly what rule_begin, rule_match and rule_target write for this rule, because jump
   offsets are computed from it before anything is written. */
static uint32_t spec_size(const struct rule_spec *r)
{
	uint32_t n = sizeof(struct ip_rule_entry);
	for (int i = 0; i < r->nmatches; i++)
		n += sizeof(struct xt_match_record) + rule_align(r->match[i].len);
	if (r->action == RULE_EXT)
		return n + sizeof(struct xt_target_record) + rule_align(r->target.len);
	return n + sizeof(struct xt_standard_target);
}

/* The rule that closes a chain with its policy or a return. */
#define STD_RULE (sizeof(struct ip_rule_entry) + sizeof(struct xt_standard_target))
#define ERROR_RULE (sizeof(struct ip_rule_entry) + sizeof(struct xt_error_target))

static int fail(char *why, size_t n, const char *fmt, const char *arg)
{
	snprintf(why, n, fmt, arg);
	return -1;
}

/* Measures all chains first and writes them second. b must be empty at the start, because the
   offsets are counted from 0. On failure why holds the reason and b may be partly filled. */
int table_layout(const struct table_spec *t, uint32_t valid_hooks, struct rule_blob *b,
		 uint32_t hook_entry[IP_RULE_NUMHOOKS], uint32_t underflow[IP_RULE_NUMHOOKS], char *why, size_t whylen)
{
	/* The order of the chains in the blob (hooks first; a hook without
	 * a chain as -1 - hook) and where each chain's rules start. */
	int n = 0, ret = -1;
	int *order = calloc((size_t)t->nchains + IP_RULE_NUMHOOKS, sizeof(int));
	/* The extra element keeps the request above zero bytes, for which calloc may return NULL. */
	int *start = calloc((size_t)t->nchains + 1, sizeof(int));
	if (!order || !start) {
		fail(why, whylen, "%s", "out of memory");
		goto out;
	}
	for (int i = 0; i < t->nchains; i++)
		if (t->chains[i].hook >= 0 && !(valid_hooks & (1u << t->chains[i].hook))) {
			fail(why, whylen, "chain %s: not a hook of this table", t->chains[i].name);
			goto out;
		}
	/* Offsets first, so a jump can name a chain laid out after it. */
	uint32_t off = 0;
	for (int h = 0; h < IP_RULE_NUMHOOKS; h++) {
		if (!(valid_hooks & (1u << h)))
			continue;
		int ci = table_chain(t, rule_hook_names[h]);
		/* Hook 1 without a chain is stored as -2, and -1 - (-2) gives 1 back in the second pass.
		   Such a hook still gets a closing rule, which accepts. */
		order[n++] = ci < 0 ? -1 - h : ci;
		if (ci >= 0) {
			start[ci] = (int)off;
			for (int r = 0; r < t->chains[ci].nrules; r++)
				off += spec_size(&t->chains[ci].rules[r]);
		}
		off += STD_RULE;
	}
	for (int i = 0; i < t->nchains; i++) {
		if (t->chains[i].hook >= 0)
			continue;
		order[n++] = i;
		off += ERROR_RULE;
		/* Taken after the head, so a jump lands on the chain's first rule and not on its error
		   record. */
		start[i] = (int)off;
		for (int r = 0; r < t->chains[i].nrules; r++)
			off += spec_size(&t->chains[i].rules[r]);
		off += STD_RULE;
	}
	for (int h = 0; h < IP_RULE_NUMHOOKS; h++)
		hook_entry[h] = underflow[h] = 0;

	for (int k = 0; k < n; k++) {
		const struct chain_spec *c = order[k] >= 0 ? &t->chains[order[k]] : NULL;
		int hook = c ? c->hook : -1 - order[k];
		if (hook >= 0)
			hook_entry[hook] = b->len;
		else
			rule_begin(b, NULL), rule_error(b, c->name);
		for (int r = 0; c && r < c->nrules; r++) {
			const struct rule_spec *s = &c->rules[r];
			uint32_t at = rule_begin(b, &s->ip);
			for (int m = 0; m < s->nmatches; m++)
				rule_match(b, s->match[m].name, s->match[m].revision, s->match[m].data, s->match[m].len);
			switch (s->action) {
			case RULE_FALL:
				/* Falling through is written as a jump to the rule right behind: a rule at 200
				   with a size of 160 gets 360. */
				rule_standard(b, (int32_t)(at + spec_size(s)));
				break;
			case RULE_VERDICT:
				rule_standard(b, s->verdict);
				break;
			case RULE_JUMP:
			case RULE_GOTO:
				if (t->chains[s->chain].hook >= 0) {
					fail(why, whylen, "chain %s: a jump must lead to a user chain", c->name);
					goto out;
				}
				rule_standard(b, start[s->chain]);
				break;
			case RULE_EXT:
				rule_target(b, s->target.name, s->target.revision, s->target.data, s->target.len);
				break;
			}
			/* Leaves the loop over the rules. The appends that follow do nothing, and the check
			   after the outer loop reports the failure. */
			if (b->nomem)
				break;
			/* Looked up only now, since the appends above may have moved the buffer. */
			struct ip_rule_entry *e = rule_at(b, at);
			/* A goto has the same offset as a jump; the flag alone keeps the kernel from noting a
			   place to return to. */
			if (s->action == RULE_GOTO)
				e->ip.flags |= IPT_F_GOTO;
			e->acl_log = s->log;
			e->acl_hook = s->report_hook;
			e->acl_tag = s->tag;
			e->acl_id = s->id;
		}
		/* The closing rule. For a hook its offset is also the underflow, where the policy takes
		   effect. */
		uint32_t end = rule_begin(b, NULL);
		rule_standard(b, hook >= 0 ? (c ? c->policy : RULE_VERDICT_ACCEPT) : XT_RETURN);
		if (hook >= 0)
			underflow[hook] = end;
	}
	rule_begin(b, NULL);
	rule_error(b, XT_ERROR_TARGET);
	if (b->nomem) {
		fail(why, whylen, "%s", "out of memory");
		goto out;
	}
	/* off lacks only the final error rule. Any other difference means that the offsets written
	   into jumps cannot be relied on. */
	if (b->len != off + ERROR_RULE) {
		fail(why, whylen, "%s", "layout mismatch");
		goto out;
	}
	ret = 0;
out:
	free(order);
	free(start);
	return ret;
}

/* ---- the control options ---- */

int rule_socket(void) { return socket(AF_INET, SOCK_RAW, IPPROTO_RAW); }

int rule_get_info(int fd, const char *table, struct ip_rule_getinfo *info)
{
	memset(info, 0, sizeof(*info));
	put_name(info->name, sizeof(info->name), table);
	socklen_t len = sizeof(*info);
	return getsockopt(fd, IPPROTO_IP, IPT_SO_GET_INFO, info, &len) < 0 ? -1 : 0;
}

/* The caller frees the result. size is the room for entries behind the header. */
struct ip_rule_get_entries *rule_get_entries(int fd, const char *table, uint32_t size)
{
	struct ip_rule_get_entries *g = calloc(1, sizeof(*g) + size);
	if (!g) {
		errno = ENOMEM;
		return NULL;
	}
	put_name(g->name, sizeof(g->name), table);
	g->size = size;
	socklen_t len = sizeof(*g) + size;
	if (getsockopt(fd, IPPROTO_IP, IPT_SO_GET_ENTRIES, g, &len) < 0) {
		/* Saved first, since free may change errno. */
		int e = errno;
		free(g);
		errno = e;
		return NULL;
	}
	return g;
}

/* The caller frees the request. The counters array is only pointed to, and the kernel writes the
   old table's counters into it, so it must live until the replace is done. */
struct ip_rule_replace *rule_replace_request(const char *table, uint32_t valid_hooks, const struct rule_blob *b,
					     const uint32_t *hook_entry, const uint32_t *underflow,
					     uint32_t num_counters, struct ip_rule_counters *counters)
{
	struct ip_rule_replace *r = calloc(1, sizeof(*r) + b->len);
	if (!r)
		return NULL;
	put_name(r->name, sizeof(r->name), table);
	r->valid_hooks = valid_hooks;
	r->num_entries = b->count;
	r->size = b->len;
	memcpy(r->hook_entry, hook_entry, sizeof(r->hook_entry));
	memcpy(r->underflow, underflow, sizeof(r->underflow));
	r->num_counters = num_counters;
	r->counters = (uint32_t)(uintptr_t)counters;
	memcpy(r->entries, b->buf, b->len);
	return r;
}

int rule_set_replace(int fd, const struct ip_rule_replace *req)
{
	return setsockopt(fd, IPPROTO_IP, IPT_SO_SET_REPLACE, req, sizeof(*req) + req->size);
}

int rule_load(int fd, const char *table, uint32_t valid_hooks, const struct rule_blob *b, const uint32_t *hook_entry,
	      const uint32_t *underflow)
{
	/* Three tries at most, each with a fresh entry count, since the counter array must match the
	   table being replaced. */
	for (int tries = 0;; tries++) {
		struct ip_rule_getinfo info;
		if (rule_get_info(fd, table, &info) < 0)
			return -1;
		/* At least one element, so that NULL can only mean out of memory. */
		struct ip_rule_counters *old = calloc(info.num_entries ? info.num_entries : 1, sizeof(*old));
		struct ip_rule_replace *req =
			old ? rule_replace_request(table, valid_hooks, b, hook_entry, underflow, info.num_entries, old) : NULL;
		int r = req ? rule_set_replace(fd, req) : -1;
		int e = req ? errno : ENOMEM;
		free(req);
		free(old);
		if (r == 0)
			return 0;
		errno = e;
		/* Another loader swapped the table between the two calls. */
		if (e != EAGAIN || tries == 2)
			return -1;
	}
}

int rule_revision(int fd, const char *name, uint8_t revision, int target)
{
	struct xt_get_revision rev;
	put_name(rev.name, sizeof(rev.name), name);
	rev.revision = revision;
	socklen_t len = sizeof(rev);
	return getsockopt(fd, IPPROTO_IP, target ? IPT_SO_GET_REVISION_TARGET : IPT_SO_GET_REVISION_MATCH, &rev, &len);
}

/* out needs room for max records; the result is how many were filled in, or -1. count is also set
   when getsockopt fails, but not when memory runs out. */
int rule_deltas(int fd, const char *table, uint32_t hook, uint32_t start, uint32_t max,
		struct ip_rule_delta_record *out, int32_t *count)
{
	/* One buffer goes both ways: the request in, and the records behind it on return. */
	size_t n = sizeof(struct ip_rule_delta_request) + (size_t)max * sizeof(*out);
	struct ip_rule_delta_request *req = calloc(1, n);
	if (!req) {
		errno = ENOMEM;
		return -1;
	}
	put_name(req->name, sizeof(req->name), table);
	req->max_records = max;
	req->start = start;
	req->hook = hook;
	socklen_t len = (socklen_t)n;
	int r = getsockopt(fd, IPPROTO_IP, IPT_SO_GET_ACL_DELTAS, req, &len);
	int e = errno, found = 0;
	*count = req->count;
	if (r == 0) {
		/* Only records with packets are copied, packed from the start;
		 * the area was zeroed, so the first empty one ends them. */
		const struct ip_rule_delta_record *rec = (const void *)(req + 1);
		while ((uint32_t)found < max && rec[found].pcnt)
			found++;
		memcpy(out, rec, (size_t)found * sizeof(*out));
	}
	free(req);
	errno = e;
	return r < 0 ? -1 : found;
}

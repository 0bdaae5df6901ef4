/* IPv4 rule tables for the guest programs: a rule blob built record by
 * record, a whole table described as chains of rules (in text or in code)
 * and laid out into a blob, and the control options of a raw IPv4 socket
 * that load, read and monitor the kernel's tables. Records and option
 * numbers are <orvane/abi/ip_tables.h>'s and <orvane/abi/nf_nat.h>'s. */
#ifndef RT_RULES_H
#define RT_RULES_H
#include "rt_inet.h"
#include <orvane/abi/ip_tables.h>
#include <orvane/abi/nf_nat.h>

/* The hook points in blob order, by their chain names
 * ("PREROUTING" .. "POSTROUTING"); the number of a name, or -1. */
extern const char *const rule_hook_names[IP_RULE_NUMHOOKS];
int rule_hook_number(const char *name);

/* Standard verdicts below zero are hook verdicts: -v - 1. */
#define RULE_VERDICT_DROP (-1)
#define RULE_VERDICT_ACCEPT (-2)

/* Extension data is padded to 8 bytes inside its record. */
static inline uint32_t rule_align(uint32_t n) { return (n + 7) & ~7u; }

/* ---- the blob, record by record ---- */

/* A growing blob: offsets stay valid as it grows, pointers do not. A
 * failed allocation is kept in nomem and every later step does nothing. */
struct rule_blob {
	uint8_t *buf;
	uint32_t len, cap;
	uint32_t count; /* rules begun */
	uint32_t cur;   /* the offset of the rule being built */
	int nomem;
};
void rule_blob_init(struct rule_blob *b);
void rule_blob_free(struct rule_blob *b);
static inline struct ip_rule_entry *rule_at(const struct rule_blob *b, uint32_t off)
{
	return (struct ip_rule_entry *)(b->buf + off);
}
/* Starts a rule with the IP part ip (NULL: unconditional); its offset. */
uint32_t rule_begin(struct rule_blob *b, const struct ip_rule_ip *ip);
/* A match record of the current rule: the header and len bytes of data,
 * padded. */
void rule_match(struct rule_blob *b, const char *name, uint8_t revision, const void *data, uint32_t len);
/* The target record, which ends the rule. */
void rule_target(struct rule_blob *b, const char *name, uint8_t revision, const void *data, uint32_t len);
void rule_standard(struct rule_blob *b, int32_t verdict);
/* The "ERROR" target naming a user chain (or "ERROR" at the blob's end). */
void rule_error(struct rule_blob *b, const char *name);

/* ---- a table as chains ---- */

enum rule_action {
	RULE_FALL,    /* count and go on with the next rule */
	RULE_VERDICT, /* a standard verdict: ACCEPT, DROP, RETURN */
	RULE_JUMP,    /* to a user chain, returning after it */
	RULE_GOTO,    /* to a user chain, not returning */
	RULE_EXT,     /* a target extension with data */
};

#define RULE_MAX_MATCHES 2
#define RULE_MAX_DATA 24

struct rule_ext {
	char name[XT_EXTENSION_MAXNAMELEN];
	uint8_t revision;
	uint32_t len;
	uint8_t data[RULE_MAX_DATA];
};

struct rule_spec {
	struct ip_rule_ip ip;
	uint8_t log, report_hook;
	uint16_t tag;
	uint32_t id;
	int nmatches;
	struct rule_ext match[RULE_MAX_MATCHES];
	enum rule_action action;
	int32_t verdict;  /* RULE_VERDICT */
	int chain;        /* RULE_JUMP, RULE_GOTO: the index of the chain */
	struct rule_ext target; /* RULE_EXT */
};

/* A built-in chain has its hook and policy; a user chain hook -1. */
struct chain_spec {
	char name[XT_FUNCTION_MAXNAMELEN];
	int hook;
	int32_t policy;
	struct rule_spec *rules;
	int nrules, cap;
};

struct table_spec {
	int nchains, cap;
	struct chain_spec *chains;
};

void table_spec_free(struct table_spec *t);
/* The chain of that name, or -1. */
int table_chain(const struct table_spec *t, const char *name);
/* Adds a chain (a hook's name makes it built-in with the ACCEPT policy);
 * its index, or -1 when the name is taken, too long or memory is short. */
int table_add_chain(struct table_spec *t, const char *name);
/* A new zeroed rule at the end of chain c, or NULL. */
struct rule_spec *table_add_rule(struct table_spec *t, int c);

/* Reads a table description (docs/ruletab.md) into t: 0, or -1 with the
 * reason and its line in why. */
int table_parse(struct table_spec *t, const char *text, char *why, size_t whylen);

/* Lays t out for a table with the hooks valid_hooks: built-in chains in
 * hook order, each closed by its policy rule (a hook without a chain gets
 * ACCEPT), then the user chains, each headed by its "ERROR" name rule and
 * closed by a RETURN, then the closing "ERROR" rule. Fills hook_entry and
 * underflow; 0, or -1 with the reason in why. */
int table_layout(const struct table_spec *t, uint32_t valid_hooks, struct rule_blob *b,
		 uint32_t hook_entry[IP_RULE_NUMHOOKS], uint32_t underflow[IP_RULE_NUMHOOKS], char *why,
		 size_t whylen);

/* ---- the control options (level IPPROTO_IP); -1 with errno on failure ---- */

/* A raw IPv4 socket to carry them. */
int rule_socket(void);
int rule_get_info(int fd, const char *table, struct ip_rule_getinfo *info);
/* The current blob (size from the information) in a malloc'd record. */
struct ip_rule_get_entries *rule_get_entries(int fd, const char *table, uint32_t size);
/* A malloc'd replace request for the blob, its counters going to
 * counters (num_counters of them). */
struct ip_rule_replace *rule_replace_request(const char *table, uint32_t valid_hooks, const struct rule_blob *b,
					     const uint32_t *hook_entry, const uint32_t *underflow,
					     uint32_t num_counters, struct ip_rule_counters *counters);
int rule_set_replace(int fd, const struct ip_rule_replace *req);
/* Fetches the table's rule count first, so the replace names it, and
 * trying again when the table changed meanwhile. */
int rule_load(int fd, const char *table, uint32_t valid_hooks, const struct rule_blob *b, const uint32_t *hook_entry,
	      const uint32_t *underflow);
/* The best revision of a match or target extension. */
int rule_revision(int fd, const char *name, uint8_t revision, int target);
/* Command 68 for one window of hook's chain, from rule index start: the
 * records (at most max) into out and their number; *count as the kernel
 * set it (-1: the window reached the chain's end). */
int rule_deltas(int fd, const char *table, uint32_t hook, uint32_t start, uint32_t max,
		struct ip_rule_delta_record *out, int32_t *count);

#endif

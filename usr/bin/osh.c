/* osh: the command interpreter of the console. It reads a line, splits it
 * into words, runs the named program with them and waits for it; "cd" and
 * "exit" are its own. Quotes keep blanks inside a word ('...' as it
 * stands, "..." with \" and \\), a backslash outside them takes the next
 * character as it is, and a word that begins with # starts a comment.
 * Nothing else is special: no variables, no pipes, no redirection. */
#include "rt_sh.h"

#define LINE_MAX 1024
#define WORDS_MAX 64

/* Where a name without a '/' is looked for, in order. */
static const char *const search_dirs[] = {"/bin", "/sbin"};

static char inbuf[512];
static size_t in_len, in_pos;
static int in_eof;
static int last_status;

static void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void say(const char *fmt, ...)
{
	char buf[256];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	if (n > (int)sizeof(buf) - 1)
		n = sizeof(buf) - 1;
	sh_write_all(2, buf, (size_t)n);
}

/* One byte of input, or -1 at the end of it (or a read error). Reads
 * whatever fd 0 has, so a line may come in pieces or many at once. */
static int next_byte(void)
{
	while (in_pos == in_len) {
		if (in_eof)
			return -1;
		long n = read(0, inbuf, sizeof(inbuf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			if (n < 0)
				say("osh: read: %s\n", sh_strerror(errno));
			in_eof = 1;
			return -1;
		}
		in_len = (size_t)n;
		in_pos = 0;
	}
	return (unsigned char)inbuf[in_pos++];
}

/* The next line without its newline: 1 with a line, 0 at the end of the
 * input, -1 for a line too long (the rest of it is skipped). The last line
 * need not end in a newline. */
static int read_line(char *line, size_t size)
{
	size_t n = 0;
	int c, too_long = 0;
	while ((c = next_byte()) >= 0 && c != '\n') {
		if (n + 1 < size)
			line[n++] = (char)c;
		else
			too_long = 1;
	}
	line[n] = 0;
	if (too_long)
		return -1;
	return c < 0 && n == 0 ? 0 : 1;
}

static int is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

/* Splits line in place into words; the count, or -1 after a message. */
static int split_words(char *line, char **words, int max)
{
	char *in = line, *out = line;
	int count = 0;
	for (;;) {
		while (is_blank(*in))
			in++;
		if (!*in || *in == '#')
			break;
		if (count == max) {
			say("osh: too many words (at most %d)\n", max);
			return -1;
		}
		words[count++] = out;
		char quote = 0;
		while (*in && (quote || !is_blank(*in))) {
			char c = *in++;
			if (quote == '\'' && c == '\'') {
				quote = 0;
			} else if (quote == '\'') {
				*out++ = c;
			} else if (c == '\\' && *in && (!quote || *in == '"' || *in == '\\')) {
				*out++ = *in++;
			} else if (c == '"') {
				quote = quote ? 0 : '"';
			} else if (!quote && c == '\'') {
				quote = '\'';
			} else {
				*out++ = c;
			}
		}
		if (quote) {
			say("osh: missing closing %c\n", quote);
			return -1;
		}
		/* out never passes in: the blank that ends a word is consumed
		 * before the word's end is written over it */
		if (*in)
			in++;
		*out++ = 0;
	}
	return count;
}

static int builtin_cd(int argc, char **argv)
{
	const char *dir = argc > 1 ? argv[1] : getenv("HOME");
	if (argc > 2) {
		say("osh: cd: too many arguments\n");
		return 1;
	}
	if (!dir || !*dir)
		dir = "/";
	if (sh_chdir(dir) < 0) {
		say("osh: cd: %s: %s\n", dir, sh_strerror(errno));
		return 1;
	}
	return 0;
}

/* "exit [status]": the status must be a number from 0 to 255. */
static int builtin_exit(int argc, char **argv)
{
	int status = last_status;
	if (argc > 2) {
		say("osh: exit: too many arguments\n");
		return 1;
	}
	if (argc == 2) {
		const char *s = argv[1];
		status = 0;
		if (!*s)
			status = -1;
		for (; *s && status >= 0; s++)
			status = *s >= '0' && *s <= '9' && status <= 255 ? status * 10 + (*s - '0') : -1;
		if (status < 0 || status > 255) {
			say("osh: exit: %s: not a status from 0 to 255\n", argv[1]);
			return 1;
		}
	}
	_exit(status);
}

/* In the child: runs the program or says why not and ends with 127 (not
 * found) or 126 (found but not runnable). */
static __attribute__((noreturn)) void exec_child(char **argv)
{
	const char *name = argv[0];
	/* an ignored signal stays ignored across exec: the program gets the
	 * interrupt and quit keys back */
	sh_signal_disposition(SIGINT, SIG_DFL);
	sh_signal_disposition(SIGQUIT, SIG_DFL);
	if (strchr(name, '/')) {
		execve(name, argv, environ);
		say("osh: %s: %s\n", name, sh_strerror(errno));
		_exit(errno == ENOENT || errno == ENOTDIR ? 127 : 126);
	}
	int found_err = 0;
	for (size_t i = 0; i < sizeof(search_dirs) / sizeof(search_dirs[0]); i++) {
		char path[LINE_MAX + 16];
		if (snprintf(path, sizeof(path), "%s/%s", search_dirs[i], name) >= (int)sizeof(path))
			break;
		execve(path, argv, environ);
		if (errno != ENOENT && errno != ENOTDIR && !found_err)
			found_err = errno;
	}
	if (found_err) {
		say("osh: %s: %s\n", name, sh_strerror(found_err));
		_exit(126);
	}
	say("osh: %s: not found\n", name);
	_exit(127);
}

static int run_program(char **argv)
{
	int pid = fork();
	if (pid < 0) {
		say("osh: fork: %s\n", sh_strerror(errno));
		return 1;
	}
	if (pid == 0)
		exec_child(argv);
	int st;
	for (;;) {
		int w = waitpid(pid, &st, 0);
		if (w == pid)
			break;
		if (w < 0 && errno != EINTR) {
			say("osh: wait: %s\n", sh_strerror(errno));
			return 1;
		}
	}
	if (WIFSIGNALED(st)) {
		int sig = WTERMSIG(st);
		const char *n = sh_signame(sig);
		say("osh: %s: killed by signal %d%s%s%s\n", argv[0], sig, n ? " (" : "", n ? n : "", n ? ")" : "");
		return 128 + sig;
	}
	return WEXITSTATUS(st);
}

static void prompt(void)
{
	char cwd[256], text[300];
	if (sh_getcwd(cwd, sizeof(cwd)) < 0)
		strcpy(cwd, "?");
	int n = snprintf(text, sizeof(text), "osh:%s%s ", cwd, getuid() == 0 ? "#" : "$");
	if (n > (int)sizeof(text) - 1)
		n = sizeof(text) - 1;
	sh_write_all(1, text, (size_t)n);
}

int main(void)
{
	static char line[LINE_MAX];
	char *words[WORDS_MAX + 1];
	/* The interrupt and quit keys of a terminal end the program that
	 * runs, not the interpreter. */
	sh_signal_disposition(SIGINT, SIG_IGN);
	sh_signal_disposition(SIGQUIT, SIG_IGN);
	for (;;) {
		prompt();
		int r = read_line(line, sizeof(line));
		if (r == 0)
			break;
		if (r < 0) {
			say("osh: line too long (at most %d bytes)\n", LINE_MAX - 1);
			last_status = 1;
			continue;
		}
		int n = split_words(line, words, WORDS_MAX);
		if (n < 0) {
			last_status = 1;
			continue;
		}
		if (n == 0)
			continue;
		words[n] = NULL;
		if (!strcmp(words[0], "cd"))
			last_status = builtin_cd(n, words);
		else if (!strcmp(words[0], "exit"))
			last_status = builtin_exit(n, words);
		else
			last_status = run_program(words);
	}
	/* the end of input ends the line the prompt began */
	sh_write_all(1, "\n", 1);
	return last_status;
}

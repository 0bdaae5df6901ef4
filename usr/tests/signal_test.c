/* Signals through real system calls: the two frame kinds as a handler
 * sees them, the action flags, masks and waits, real-time queueing and
 * its limit, the registers a handler changes coming back after sigreturn,
 * frames that must not gain anything, and the sending calls' errors.
 * Most handlers end with sig_return / sig_return_rt, so that a case
 * does not hang on the return path it is not about; the frame cases
 * check that a handler's return address is the vDSO's trampoline and one
 * case returns plainly from an executable alternate stack. */
#include "rt_sig.h"
#include "rt_vdso.h"

#define RT1 (SIGRTMIN + 1)
#define RT2 (SIGRTMIN + 2)
#define RT4 (SIGRTMIN + 4)
#define RT5 (SIGRTMIN + 5)
/* Masks come as two 32-bit words. This gives the bit in the first word, for signals 1 to 32:
   signal 1 is bit 0, signal 10 is bit 9 (0x200). Real-time numbers from 33 up need RTBIT and the
   second word instead; mixing the two shifts out of range or hits the wrong signal. */
#define BIT(n) (1u << ((n) - 1))
/* The bit in the second mask word, for signals 33 to 64: 33 is bit 0 and 64 is bit 31. */
#define RTBIT(n) (1u << ((n) - 33))

/* Queues a signal with a record built here rather than by the kernel. The code must be SI_QUEUE,
   since send_errors expects other codes to be refused with EPERM. si_signo is left at zero on
   purpose of the check in siginfo_cases, which expects the receiver to find it filled in. Returns
   the call's result, -1 with errno on failure. */
static int sigqueue_(int pid, int sig, int value)
{
	struct siginfo si;
	memset(&si, 0, sizeof(si));
	si.si_code = SI_QUEUE;
	si.fields.kill.pid = getpid();
	si.fields.kill.uid = 0;
	si.fields.rt.value = value;
	return sigqueueinfo_(pid, sig, &si);
}

/* With no new set given the call changes nothing, so SIG_BLOCK is just a valid filler. Handlers
   use this too, to see the mask that applies while they run. */
static struct sigset_words blocked_now(void)
{
	struct sigset_words s = {{0, 0}};
	sigprocmask_(SIG_BLOCK, NULL, &s);
	return s;
}

/* Unblocking a pending signal delivers it before the call returns to the caller. Cases rely on
   that to count hits right afterwards, and must have a handler installed, or have drained the
   signal, before they call this. */
static void unblock_all(void)
{
	struct sigset_words none = {{0, 0}};
	sigprocmask_(SIG_SETMASK, &none, NULL);
}

/* --- what a handler finds ------------------------------------------------ */

static struct {
	/* The handler cannot report cases itself, so it leaves one truth value per property here (sig
	   holds the number) and frames() reports them after delivery. Static zero means "wrong", so a
	   handler that did not run fails the cases. */
	int sig, aligned, sigctx, regs_ptr, backchain, tramp, lr, mask_in, oldmask;
} classic_seen;
/* The addresses of the two vDSO trampolines, looked up in frames() before the first signal. They
   stay 0 if the vDSO cannot be opened, and then no return address matches and both trampoline
   cases fail. */
static uintptr_t vdso_tramp, vdso_tramp_rt;

/* Checks the classic frame from inside. sc points at the sigcontext, and the saved registers are
   reached through sc->regs. The tramp check compares the first trampoline word with the
   instruction "li 0,119" (0x38000000 is li 0,0), the start of a return sequence written on the
   stack. It leaves through sig_return, so a wrong return address shows up as a failed case and not
   as a crash. */
static void classic_handler(int sig, struct sigcontext *sc)
{
	struct mcontext *mc = (struct mcontext *)(uintptr_t)sc->regs;
	classic_seen.sig = sig;
	classic_seen.aligned = ((uintptr_t)sc & 15) == 0;
	classic_seen.sigctx = sc->signal == sig && sc->handler == (uint32_t)(uintptr_t)classic_handler;
	/* The register set has to start 32 bytes after the sigcontext, directly behind it. */
	classic_seen.regs_ptr = sc->regs == (uint32_t)(uintptr_t)sc + 32;
	/* The frame's lowest word, SIGNAL_FRAME_GAP bytes below sc, is the stack back chain. It must
	   hold the interrupted stack pointer, which is the saved r1, so that a stack walk passes
	   through the signal frame. */
	classic_seen.backchain = *(uint32_t *)((char *)sc - SIGNAL_FRAME_GAP) == mc->gregs[1];
	/* with the vDSO mapped the frame carries no trampoline of its own */
	classic_seen.tramp = mc->tramp[0] != 0x38000000u + 119;
	classic_seen.lr = (uintptr_t)__builtin_return_address(0) == vdso_tramp;
	/* Three sources are checked together: SIGUSR1 is blocked because it is being handled, SIGWINCH
	   because the action's mask names it, and SIGUSR2 because frames() had blocked it before. */
	struct sigset_words in = blocked_now();
	/* the signal itself and the action's mask are blocked in the handler */
	classic_seen.mask_in = (in.sig[0] & (BIT(SIGUSR1) | BIT(SIGWINCH) | BIT(SIGUSR2))) ==
			       (BIT(SIGUSR1) | BIT(SIGWINCH) | BIT(SIGUSR2));
	/* The frame must hold the mask from before delivery, both words of it. Equality is needed: if
	   SIGUSR1 or SIGWINCH were in it, sigreturn would leave them blocked for good. */
	classic_seen.oldmask = sc->oldmask == BIT(SIGUSR2) && sc->oldmask_high == RTBIT(RT5);
	sig_return(sc);
}

static struct {
	int sig, aligned, uc_ptr, r6, mctx_ptr, head, stack, mask, tramp, lr, backchain, info;
} rt_seen;

/* The four parameters are r3 to r6 as the kernel set them; r6 is expected to repeat the siginfo
   address. The ucontext sits 128 bytes after the siginfo and the registers 320 bytes after it, so
   192 bytes into the ucontext. As in the classic handler, the results go into a record and the
   exit is through sig_return_rt. */
static void rt_handler(int sig, struct siginfo *si, struct ucontext *uc, void *r6)
{
	struct mcontext *mc = &uc->uc_mcontext;
	rt_seen.sig = sig;
	rt_seen.aligned = ((uintptr_t)si & 15) == 0;
	rt_seen.uc_ptr = (char *)uc == (char *)si + 128;
	rt_seen.r6 = r6 == (void *)si;
	rt_seen.mctx_ptr = uc->uc_regs == (uint32_t)(uintptr_t)si + 320;
	rt_seen.head = uc->uc_flags == 0 && uc->uc_link == 0;
	/* No alternate stack has been set when this runs, so the frame must record it as disabled.
	   This is why frames() has to come before the cases that call sigaltstack_. */
	rt_seen.stack = uc->uc_stack.ss_flags == SS_DISABLE;
	rt_seen.mask = uc->uc_sigmask[0] == BIT(SIGUSR2) && uc->uc_sigmask[1] == RTBIT(RT5);
	rt_seen.tramp = mc->tramp[0] != 0x38000000u + 172;
	rt_seen.lr = (uintptr_t)__builtin_return_address(0) == vdso_tramp_rt;
	rt_seen.backchain = *(uint32_t *)((char *)si - RT_SIGNAL_FRAME_GAP) == mc->gregs[1];
	/* SI_TKILL is expected because frames() sends this one with tkill_; a plain kill would give
	   SI_USER. */
	rt_seen.info = si->si_signo == sig && si->si_code == SI_TKILL && si->fields.kill.pid == getpid() && si->fields.kill.uid == 0;
	sig_return_rt(si);
}

/* Delivers SIGUSR1 to itself twice, first to a classic handler and then to an SA_SIGINFO one, and
   reports what each recorded. The signal is not blocked, so the handler has finished when kill or
   tkill_ returns. */
static void frames(void)
{
	struct rt_vdso vd;
	if (!rt_vdso_open(&vd)) {
		vdso_tramp = rt_vdso_sym(&vd, "__kernel_sigtramp32", VDSO_VERSION);
		vdso_tramp_rt = rt_vdso_sym(&vd, "__kernel_sigtramp_rt32", VDSO_VERSION);
	}
	/* One signal from each mask word is blocked first, so that a frame or a sigreturn that drops
	   or swaps a word is noticed. */
	struct sigset_words m = {{BIT(SIGUSR2), RTBIT(RT5)}};
	sigprocmask_(SIG_SETMASK, &m, NULL);
	handle(SIGUSR1, classic_handler, 0, BIT(SIGWINCH));
	kill(getpid(), SIGUSR1);
	struct sigset_words after = blocked_now();
	ut_case("classic-frame", classic_seen.sig == SIGUSR1 && classic_seen.aligned && classic_seen.sigctx &&
			  classic_seen.regs_ptr && classic_seen.backchain, "sig %d aligned %d sigctx %d regs %d chain %d",
		classic_seen.sig, classic_seen.aligned, classic_seen.sigctx, classic_seen.regs_ptr, classic_seen.backchain);
	ut_case("classic-trampoline", classic_seen.tramp && classic_seen.lr, "words %d lr %d", classic_seen.tramp,
		classic_seen.lr);
	ut_case("classic-masks", classic_seen.mask_in && classic_seen.oldmask && after.sig[0] == BIT(SIGUSR2) &&
			  after.sig[1] == RTBIT(RT5), "in %d old %d after %x:%x", classic_seen.mask_in, classic_seen.oldmask,
		after.sig[0], after.sig[1]);

	handle(SIGUSR1, rt_handler, SA_SIGINFO, 0);
	tkill_(gettid_(), SIGUSR1);
	after = blocked_now();
	ut_case("rt-frame", rt_seen.sig == SIGUSR1 && rt_seen.aligned && rt_seen.uc_ptr && rt_seen.r6 && rt_seen.mctx_ptr &&
			  rt_seen.head && rt_seen.stack && rt_seen.backchain,
		"sig %d aligned %d uc %d r6 %d mctx %d head %d stack %d chain %d", rt_seen.sig, rt_seen.aligned,
		rt_seen.uc_ptr, rt_seen.r6, rt_seen.mctx_ptr, rt_seen.head, rt_seen.stack, rt_seen.backchain);
	ut_case("rt-trampoline", rt_seen.tramp && rt_seen.lr, "words %d lr %d", rt_seen.tramp, rt_seen.lr);
	ut_case("rt-mask-and-info", rt_seen.mask && rt_seen.info && after.sig[0] == BIT(SIGUSR2), "mask %d info %d",
		rt_seen.mask, rt_seen.info);
	unblock_all();
	handle_default(SIGUSR1, SIG_DFL);
}

/* A plain return from an executable alternate stack: the program goes on
 * with its mask back. */
static volatile int plain_hits;
/* These two return in the ordinary way, through the link register, so the trampoline has to make
   the sigreturn call. A hit is counted for the right number alone, so a total of 2 means that both
   arrived correctly. */
static void plain_classic(int sig) { plain_hits += sig == SIGUSR1; }
static void plain_rt(int sig, struct siginfo *si) { plain_hits += sig == SIGUSR2 && si->si_signo == SIGUSR2; }

/* Runs both handler kinds on an executable mapping used as the alternate stack. If the mapping or
   sigaltstack_ fails, r is -1 and the case fails whatever the hit count is. */
static void kernel_trampoline(void)
{
	void *m = mmap(NULL, 16384, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	struct user_altstack ss = {(uint32_t)(uintptr_t)m, 0, 16384};
	int r = m == MAP_FAILED ? -1 : sigaltstack_(&ss, NULL);
	handle(SIGUSR1, plain_classic, SA_ONSTACK, 0);
	handle(SIGUSR2, plain_rt, SA_ONSTACK | SA_SIGINFO, 0);
	kill(getpid(), SIGUSR1);
	kill(getpid(), SIGUSR2);
	/* An empty mask here shows that both returns went through sigreturn: had either been skipped,
	   its signal would still be blocked. */
	struct sigset_words after = blocked_now();
	ut_case("kernel-trampoline-returns", r == 0 && plain_hits == 2 && after.sig[0] == 0, "altstack %d hits %d mask %x", r,
		plain_hits, after.sig[0]);
	handle_default(SIGUSR1, SIG_DFL);
	handle_default(SIGUSR2, SIG_DFL);
	/* The alternate stack is switched off before its memory is unmapped; otherwise a later
	   SA_ONSTACK handler would get its frame written to an address that no longer exists. */
	struct user_altstack off = {0, SS_DISABLE, 0};
	sigaltstack_(&off, NULL);
	munmap(m, 16384);
}

/* --- siginfo of the senders ---------------------------------------------------- */

static struct siginfo last_info;
/* Counts on through all of siginfo_cases without a reset, so the three cases expect 1, 2 and 3. */
static volatile int info_hits;
static void info_handler(int sig, struct siginfo *si)
{
	last_info = *si;
	info_hits++;
	sig_return_rt(si);
}

static void siginfo_cases(void)
{
	handle(SIGUSR1, info_handler, SA_SIGINFO, 0);
	/* The signal is held back until the child has been reaped. The handler has no SA_RESTART, so a
	   delivery during waitpid could end the wait with EINTR. It also shows that the sender's pid
	   in the record outlives the sender. */
	block_one(SIG_BLOCK, SIGUSR1);
	int pid = fork();
	if (pid == 0)
		_exit(kill(getppid_(), SIGUSR1) == 0 ? 0 : 1);
	waitpid(pid, NULL, 0);
	block_one(SIG_UNBLOCK, SIGUSR1);
	ut_case("siginfo-kill", info_hits == 1 && last_info.si_signo == SIGUSR1 && last_info.si_errno == 0 &&
			  last_info.si_code == SI_USER && last_info.fields.kill.pid == pid && last_info.fields.kill.uid == 0,
		"hits %d signo %d code %d pid %d/%d uid %u", info_hits, last_info.si_signo, last_info.si_code,
		last_info.fields.kill.pid, pid, last_info.fields.kill.uid);

	handle(RT1, info_handler, SA_SIGINFO, 0);
	/* Sent to itself and not blocked, so the handler has run by the time the call returns and
	   last_info can be read at once. */
	int r = sigqueue_(getpid(), RT1, 0x12345678);
	ut_case("siginfo-sigqueue", r == 0 && info_hits == 2 && last_info.si_signo == RT1 && last_info.si_code == SI_QUEUE &&
			  last_info.fields.kill.pid == getpid() && last_info.fields.kill.uid == 0 && last_info.fields.rt.value == 0x12345678,
		"r %d hits %d signo %d code %d pid %d value %x", r, info_hits, last_info.si_signo, last_info.si_code,
		last_info.fields.kill.pid, last_info.fields.rt.value);
	r = tgkill_(getpid(), gettid_(), RT1);
	ut_case("siginfo-tgkill", r == 0 && info_hits == 3 && last_info.si_code == SI_TKILL && last_info.fields.kill.pid == getpid(),
		"r %d hits %d code %d pid %d", r, info_hits, last_info.si_code, last_info.fields.kill.pid);
	handle_default(SIGUSR1, SIG_DFL);
	handle_default(RT1, SIG_DFL);
}

/* SIGCHLD's record for an exit, a stop and a continue; SA_NOCLDSTOP keeps
 * the last two quiet. */
static struct siginfo chld_log[4];
/* Total notices since the last reset. It may pass the four slots of chld_log, so that surplus
   notices are still counted; setting it to 0 makes the next notice land in slot 0 again. */
static volatile int chld_hits;
static void chld_handler(int sig, struct siginfo *si)
{
	if (chld_hits < 4)
		chld_log[chld_hits] = *si;
	chld_hits++;
	sig_return_rt(si);
}

/* Polls up to 200 times with 5 ms sleeps, about a second, and stops at n hits. It returns the
   actual count, which callers compare for equality, so too few and too many both fail. */
static int wait_hits(volatile int *hits, int n)
{
	for (int i = 0; i < 200 && *hits < n; i++)
		msleep(5);
	return *hits;
}

static void sigchld_cases(void)
{
	/* SA_RESTART keeps the waitpid calls below from failing with EINTR when the notice arrives
	   while they wait. */
	handle(SIGCHLD, chld_handler, SA_SIGINFO | SA_RESTART, 0);
	int pid = fork();
	if (pid == 0) {
		msleep(20);
		_exit(9);
	}
	int h = wait_hits(&chld_hits, 1);
	int st = -1;
	waitpid(pid, &st, 0);
	struct siginfo *s = &chld_log[0];
	/* The wait status 0x900 is exit code 9 in its upper byte, while the signal's record carries
	   the plain 9. */
	ut_case("sigchld-exit", h == 1 && st == 0x900 && s->si_signo == SIGCHLD && s->si_code == CLD_EXITED &&
			  s->fields.child.pid == pid && s->fields.child.status == 9, "hits %d code %d pid %d/%d status %d", h, s->si_code,
		s->fields.child.pid, pid, s->fields.child.status);

	chld_hits = 0;
	pid = fork();
	if (pid == 0)
		for (;;)
			pause_();
	kill(pid, SIGSTOP);
	/* The stop notice must be in before SIGCONT is sent. SIGCHLD is a classic signal with a single
	   pending instance, so two quick notices could merge into one and the second count would not
	   be reached. */
	wait_hits(&chld_hits, 1);
	kill(pid, SIGCONT);
	h = wait_hits(&chld_hits, 2);
	ut_case("sigchld-stop-continue", h == 2 && chld_log[0].si_code == CLD_STOPPED && chld_log[0].fields.child.status == SIGSTOP &&
			  chld_log[1].si_code == CLD_CONTINUED && chld_log[1].fields.child.status == SIGCONT && chld_log[1].fields.child.pid == pid,
		"hits %d codes %d %d status %d %d", h, chld_log[0].si_code, chld_log[1].si_code, chld_log[0].fields.child.status,
		chld_log[1].fields.child.status);
	/* Takes the state change left over from the stop and continue, without blocking if there is
	   none, so that the next wait on this child does not report an old event. */
	waitpid(pid, &st, WUNTRACED | WCONTINUED | WNOHANG);

	handle(SIGCHLD, chld_handler, SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP, 0);
	chld_hits = 0;
	kill(pid, SIGSTOP);
	/* With SA_NOCLDSTOP no notice announces the stop, so it is confirmed by waiting for the
	   child's status. The 50 ms after SIGCONT give an unwanted notice time to show up in quiet.
	   The kill afterwards must still be reported, as CLD_KILLED. */
	int stopped = wait_ms(pid, &st, WUNTRACED, 2000);
	kill(pid, SIGCONT);
	msleep(50);
	int quiet = chld_hits;
	kill(pid, SIGKILL);
	waitpid(pid, &st, 0);
	h = wait_hits(&chld_hits, 1);
	ut_case("sigchld-nocldstop", stopped == pid && quiet == 0 && h == 1 && chld_log[0].si_code == CLD_KILLED &&
			  chld_log[0].fields.child.status == SIGKILL, "stopped %d quiet %d hits %d code %d", stopped, quiet, h,
		chld_log[0].si_code);
	handle_default(SIGCHLD, SIG_DFL);
}

/* --- action flags ----------------------------------------------------------------- */

static volatile int usr1_hits;
/* The general-purpose counting handler: it ignores the number, so other cases also install it for
   SIGUSR2, SIGSEGV and SIGCONT. Callers set usr1_hits to 0 first. */
static void count_usr1(int sig, struct sigcontext *sc)
{
	usr1_hits++;
	sig_return(sc);
}

/* A read on an empty pipe interrupted by a handled signal. */
static long read_interrupted(uint32_t flags, int *err)
{
	usr1_hits = 0;
	handle(SIGUSR1, count_usr1, flags, 0);
	int fds[2];
	pipe_(fds);
	/* The child signals after about 60 ms, when the parent should be blocked in read, and writes
	   one byte about 60 ms later. A restarted read therefore returns 1 with that byte, and one
	   that is not restarted returns -1 with EINTR before the byte exists. */
	int pid = fork();
	if (pid == 0) {
		msleep(60);
		kill(getppid_(), SIGUSR1);
		msleep(60);
		/* The child still holds its own copy of the read end, so this write does not raise SIGPIPE
		   even if the parent has already closed its side. */
		write(fds[1], "x", 1);
		_exit(0);
	}
	/* Without the parent's copy of the write end, the read sees end of input if the child dies
	   early, instead of blocking forever. */
	close(fds[1]);
	char c;
	errno = 0;
	long n = read(fds[0], &c, 1);
	*err = errno;
	close(fds[0]);
	waitpid(pid, NULL, 0);
	handle_default(SIGUSR1, SIG_DFL);
	return n;
}

static void restart_cases(void)
{
	int err;
	long n = read_interrupted(SA_RESTART, &err);
	ut_case("sa-restart", n == 1 && usr1_hits == 1, "read %ld errno=%d hits %d", n, err, usr1_hits);
	n = read_interrupted(0, &err);
	ut_case("no-restart-eintr", n == -1 && err == EINTR && usr1_hits == 1, "read %ld errno=%d hits %d", n, err,
		usr1_hits);
}

static volatile int depth, max_depth, nd_hits;
/* The first run raises SIGUSR1 again from inside. With SA_NODEFER it is delivered within kill, so
   depth goes 1, 2 and max_depth is 2. Without it the signal stays pending until sig_return
   restores the mask; depth is back to 0 by then, and the second run also sees 1. The decrement
   must stay before sig_return, which does not come back. */
static void nested(int sig, struct sigcontext *sc)
{
	depth++;
	if (depth > max_depth)
		max_depth = depth;
	if (++nd_hits == 1)
		kill(getpid(), SIGUSR1);
	depth--;
	sig_return(sc);
}

static void nodefer_cases(void)
{
	handle(SIGUSR1, nested, SA_NODEFER, 0);
	depth = max_depth = nd_hits = 0;
	kill(getpid(), SIGUSR1);
	ut_case("sa-nodefer-nests", nd_hits == 2 && max_depth == 2, "hits %d depth %d", nd_hits, max_depth);
	handle(SIGUSR1, nested, 0, 0);
	depth = max_depth = nd_hits = 0;
	kill(getpid(), SIGUSR1);
	ut_case("deferred-without-nodefer", nd_hits == 2 && max_depth == 1, "hits %d depth %d", nd_hits, max_depth);
	handle_default(SIGUSR1, SIG_DFL);
}

/* Runs in a child because success means dying. After one handled SIGUSR2 the action must read back
   as SIG_DFL, and the second SIGUSR2 must end the process. Exit code 3 means the reset was not
   seen, 4 that the second signal did not kill. */
static void resethand_child(void)
{
	usr1_hits = 0;
	handle(SIGUSR2, count_usr1, SA_RESETHAND, 0);
	kill(getpid(), SIGUSR2);
	struct k_sigaction old;
	sigaction_(SIGUSR2, NULL, &old);
	if (usr1_hits != 1 || old.handler != SIG_DFL)
		_exit(3);
	kill(getpid(), SIGUSR2); /* the default action now: the end */
	_exit(4);
}

static void resethand_cases(void)
{
	int st = child_status(resethand_child);
	/* A raw wait status equal to the signal number means death by that signal; an exit with code 3
	   would read 0x300. */
	ut_case("sa-resethand", st == SIGUSR2, "status 0x%x", st);
}

/* After a fork each side's action changes stay its own: the child keeps
 * what it inherited when the parent changes an action later, and the
 * parent keeps its own when the child changes the same one. */
static void fork_action_cases(void)
{
	handle(SIGUSR1, count_usr1, 0, 0);
	int go[2], back[2];
	pipe_(go);
	pipe_(back);
	int pid = fork();
	if (pid == 0) {
		char c;
		/* Blocks until the parent has switched its own action to SIG_IGN, so the query below tests
		   a change made after the fork and not the inherited state alone. */
		read(go[0], &c, 1);
		struct k_sigaction old;
		sigaction_(SIGUSR1, NULL, &old);
		if (old.handler != (uint32_t)(uintptr_t)count_usr1)
			_exit(1);
		handle_default(SIGUSR1, SIG_DFL);
		sigaction_(SIGUSR1, NULL, &old);
		write(back[1], "x", 1);
		_exit(old.handler == SIG_DFL ? 0 : 2);
	}
	handle_default(SIGUSR1, SIG_IGN);
	write(go[1], "x", 1);
	char c;
	/* Waits until the child has reset its copy, so that the parent's action is read after the
	   child's change. */
	read(back[0], &c, 1);
	int st = -1;
	waitpid(pid, &st, 0);
	struct k_sigaction mine;
	sigaction_(SIGUSR1, NULL, &mine);
	ut_case("fork-actions-stay-on-their-side", st == 0 && mine.handler == SIG_IGN, "status 0x%x handler %#x", st,
		(unsigned)mine.handler);
	handle_default(SIGUSR1, SIG_DFL);
	close(go[0]);
	close(go[1]);
	close(back[0]);
	close(back[1]);
}

/* The alternate stack: handlers with SA_ONSTACK run on it, report it, and
 * may not change it; a second one nests below the first on it. */
static char altstack[16384] __attribute__((aligned(16)));
static struct {
	int on, flags, eperm, uc_stack, nested_on, nested_below;
	uintptr_t outer;
} alt_seen;

/* Takes the address of a local variable or a frame and tells whether it lies in altstack; the end
   address itself is outside. */
static int on_alt(uintptr_t a) { return a >= (uintptr_t)altstack && a < (uintptr_t)altstack + sizeof(altstack); }

/* Interrupts alt_outer while that runs on the alternate stack. The frame must lie below the outer
   handler's local, since starting at the top again would overwrite the outer frame, and it must
   record SS_ONSTACK for the interrupted code. */
static void alt_inner(int sig, struct siginfo *si, struct ucontext *uc)
{
	volatile int here;
	alt_seen.nested_on = on_alt((uintptr_t)&here) && on_alt((uintptr_t)si);
	alt_seen.nested_below = (uintptr_t)si < alt_seen.outer && uc->uc_stack.ss_flags == SS_ONSTACK;
	sig_return_rt(si);
}

static void alt_outer(int sig, struct siginfo *si, struct ucontext *uc)
{
	volatile int here;
	alt_seen.outer = (uintptr_t)&here;
	alt_seen.on = on_alt((uintptr_t)&here) && on_alt((uintptr_t)si);
	/* The flags start at -1 so that a call that writes nothing cannot pass for SS_ONSTACK. */
	struct user_altstack o = {0, -1, 0};
	sigaltstack_(NULL, &o);
	alt_seen.flags = o.ss_flags == SS_ONSTACK && o.ss_sp == (uint32_t)(uintptr_t)altstack && o.ss_size == sizeof(altstack);
	/* Even setting the very same stack again must be refused with EPERM while a handler runs on
	   it. */
	struct user_altstack n = {(uint32_t)(uintptr_t)altstack, 0, sizeof(altstack)};
	alt_seen.eperm = sigaltstack_(&n, NULL) == -1 && errno == EPERM;
	/* interrupted off the alternate stack: the frame's record says so */
	alt_seen.uc_stack = uc->uc_stack.ss_sp == (uint32_t)(uintptr_t)altstack && uc->uc_stack.ss_flags == 0 &&
			    uc->uc_stack.ss_size == sizeof(altstack);
	/* Delivered inside this call, so alt_inner nests on the stack in use here and has finished
	   before the next line. */
	kill(getpid(), SIGUSR2);
	sig_return_rt(si);
}

static volatile uintptr_t plain_at;
static void where_am_i(int sig, struct sigcontext *sc)
{
	volatile int here;
	plain_at = (uintptr_t)&here;
	sig_return(sc);
}

static void altstack_cases(void)
{
	struct user_altstack ss = {(uint32_t)(uintptr_t)altstack, 0, sizeof(altstack)}, o;
	int r = sigaltstack_(&ss, NULL);
	handle(SIGUSR1, alt_outer, SA_ONSTACK | SA_SIGINFO, 0);
	handle(SIGUSR2, alt_inner, SA_ONSTACK | SA_SIGINFO, 0);
	kill(getpid(), SIGUSR1);
	ut_case("onstack-runs-there", r == 0 && alt_seen.on && alt_seen.flags && alt_seen.uc_stack,
		"set %d on %d flags %d uc_stack %d", r, alt_seen.on, alt_seen.flags, alt_seen.uc_stack);
	ut_case("onstack-change-eperm", alt_seen.eperm, "no EPERM");
	ut_case("onstack-nested-below", alt_seen.nested_on && alt_seen.nested_below, "on %d below %d", alt_seen.nested_on,
		alt_seen.nested_below);
	/* The alternate stack is still set, but this action lacks SA_ONSTACK, so the handler's local
	   must lie outside it. */
	handle(SIGUSR1, where_am_i, 0, 0);
	kill(getpid(), SIGUSR1);
	sigaltstack_(NULL, &o);
	ut_case("no-onstack-normal-stack", plain_at && !on_alt(plain_at) && o.ss_flags == 0, "at %x flags %d",
		(unsigned)plain_at, o.ss_flags);

	/* One bad argument at a time: a size one byte under MINSIGSTKSZ expects ENOMEM, an invalid
	   flags value EINVAL, and an address that is not mapped EFAULT. */
	struct user_altstack small = {(uint32_t)(uintptr_t)altstack, 0, MINSIGSTKSZ - 1};
	struct user_altstack badf = {(uint32_t)(uintptr_t)altstack, 5, sizeof(altstack)};
	int e1 = sigaltstack_(&small, NULL) == -1 ? errno : 0;
	int e2 = sigaltstack_(&badf, NULL) == -1 ? errno : 0;
	int e3 = sigaltstack_((struct user_altstack *)8, NULL) == -1 ? errno : 0;
	struct user_altstack off = {0, SS_DISABLE, 0};
	int d = sigaltstack_(&off, NULL);
	sigaltstack_(NULL, &o);
	ut_case("altstack-errors", e1 == ENOMEM && e2 == EINVAL && e3 == EFAULT, "small %d flags %d fault %d", e1, e2, e3);
	ut_case("altstack-disable", d == 0 && o.ss_flags == SS_DISABLE && o.ss_size == 0, "r %d flags %d size %u", d,
		o.ss_flags, o.ss_size);
	handle_default(SIGUSR1, SIG_DFL);
	handle_default(SIGUSR2, SIG_DFL);
}

/* --- masks and waits ---------------------------------------------------------------- */

static void mask_cases(void)
{
	/* Two sends of a blocked classic signal leave a single pending instance, so unblocking gives
	   one hit, not two. Both the two-word and the older one-word pending call must show it
	   meanwhile. */
	handle(SIGUSR1, count_usr1, 0, 0);
	usr1_hits = 0;
	block_one(SIG_BLOCK, SIGUSR1);
	kill(getpid(), SIGUSR1);
	kill(getpid(), SIGUSR1);
	struct sigset_words p = {{0, 0}};
	uint32_t old_word = 0;
	int r1 = sigpending_(&p);
	int r2 = (int)SC1(SYS_sigpending, &old_word);
	int held = usr1_hits;
	block_one(SIG_UNBLOCK, SIGUSR1);
	ut_case("blocked-stays-pending", r1 == 0 && r2 == 0 && held == 0 && p.sig[0] == BIT(SIGUSR1) &&
			  old_word == BIT(SIGUSR1), "held %d pending %x old %x", held, p.sig[0], old_word);
	ut_case("unblock-delivers-once", usr1_hits == 1, "hits %d", usr1_hits);

	/* Asks to block everything and expects the bits of SIGKILL and SIGSTOP to be missing when the
	   mask is read back. */
	struct sigset_words all = {{~0u, ~0u}}, got;
	sigprocmask_(SIG_SETMASK, &all, NULL);
	got = blocked_now();
	unblock_all();
	ut_case("setmask-keeps-kill-stop", got.sig[0] == ~(BIT(SIGKILL) | BIT(SIGSTOP)) && got.sig[1] == ~0u, "%x:%x",
		got.sig[0], got.sig[1]);

	/* The value 3 is past the three valid operations, and the second call gives a set size of 4
	   where two words take 8. Both must fail with EINVAL and leave the mask empty. */
	int e1 = sigprocmask_(3, &all, NULL) == -1 ? errno : 0;
	int e2 = (int)SC4(SYS_rt_sigprocmask, SIG_BLOCK, &all, NULL, 4) == -1 ? errno : 0;
	got = blocked_now();
	ut_case("sigprocmask-errors", e1 == EINVAL && e2 == EINVAL && got.sig[0] == 0, "how %d size %d mask %x", e1, e2,
		got.sig[0]);

	/* the one-word calls change only the first word */
	uint32_t w = BIT(SIGUSR2) | BIT(SIGKILL), ow = 1;
	/* A real-time signal is blocked first so that the second word has something to lose. After the
	   one-word SIG_SETMASK it must still hold RT4, while the first word becomes SIGUSR2 without
	   the requested SIGKILL. ow starts at 1 so that the expected old value 0 has to be written. */
	struct sigset_words hi = {{0, RTBIT(RT4)}};
	sigprocmask_(SIG_SETMASK, &hi, NULL);
	int r = (int)SC3(SYS_sigprocmask, SIG_SETMASK, &w, &ow);
	got = blocked_now();
	long sg = SC0(SYS_sgetmask);
	/* Returns the previous first word. Unlike the one-word sigprocmask above, this call is
	   expected to empty the second word too, as the check on cleared.sig[1] shows. */
	long prev = SC1(SYS_ssetmask, 0);
	struct sigset_words cleared = blocked_now();
	ut_case("one-word-masks", r == 0 && ow == 0 && got.sig[0] == BIT(SIGUSR2) && got.sig[1] == RTBIT(RT4) &&
			  sg == (long)BIT(SIGUSR2) && prev == (long)BIT(SIGUSR2) && cleared.sig[0] == 0 && cleared.sig[1] == 0,
		"r %d old %x now %x:%x sget %lx prev %lx after %x:%x", r, ow, got.sig[0], got.sig[1], sg, prev,
		cleared.sig[0], cleared.sig[1]);
	handle_default(SIGUSR1, SIG_DFL);
}

static void suspend_cases(void)
{
	handle(SIGUSR1, count_usr1, 0, 0);
	usr1_hits = 0;
	/* Blocked before the sender starts, so a signal that comes early stays pending and ends the
	   suspend at once instead of being handled too soon and leaving the wait without an end. */
	block_one(SIG_BLOCK, SIGUSR1);
	int pid = send_later(SIGUSR1, 40);
	struct sigset_words none = {{0, 0}};
	int r = sigsuspend_(&none);
	int e = errno;
	/* The suspend's empty mask applies during the wait only; SIGUSR1 must be blocked again
	   afterwards. */
	struct sigset_words after = blocked_now();
	waitpid(pid, NULL, 0);
	ut_case("rt-sigsuspend", r == -1 && e == EINTR && usr1_hits == 1 && after.sig[0] == BIT(SIGUSR1),
		"r %d errno=%d hits %d mask %x", r, e, usr1_hits, after.sig[0]);

	usr1_hits = 0;
	pid = send_later(SIGUSR1, 40);
	/* The older call takes the one-word mask by value, here 0 for nothing blocked. */
	r = (int)SC1(SYS_sigsuspend, 0);
	e = errno;
	after = blocked_now();
	waitpid(pid, NULL, 0);
	ut_case("sigsuspend-one-word", r == -1 && e == EINTR && usr1_hits == 1 && after.sig[0] == BIT(SIGUSR1),
		"r %d errno=%d hits %d mask %x", r, e, usr1_hits, after.sig[0]);
	unblock_all();

	/* pause is never restarted after a handler, SA_RESTART or not */
	handle(SIGUSR1, count_usr1, SA_RESTART, 0);
	usr1_hits = 0;
	pid = send_later(SIGUSR1, 40);
	r = pause_();
	e = errno;
	waitpid(pid, NULL, 0);
	ut_case("pause", r == -1 && e == EINTR && usr1_hits == 1, "r %d errno=%d hits %d", r, e, usr1_hits);
	handle_default(SIGUSR1, SIG_DFL);
}

/* RT4 stays blocked throughout: sigtimedwait takes signals that are pending, and an unblocked RT4
   would hit its default action. Each errno is copied at once because the next call may overwrite
   it. */
static void timedwait_cases(void)
{
	struct sigset_words set = {{0, 0}};
	sigset_add(&set, RT4);
	sigprocmask_(SIG_BLOCK, &set, NULL);
	sigqueue_(getpid(), RT4, 7);
	sigqueue_(getpid(), RT4, 8);
	struct siginfo a, b;
	/* zero makes the wait a poll, shortt runs out after 30 ms, and bad has 1000000000 nanoseconds,
	   one more than a timespec allows. */
	struct timespec zero = {0, 0}, shortt = {0, 30 * 1000000}, bad = {0, 1000000000};
	int s1 = sigtimedwait_(&set, &a, &zero);
	/* No timeout means waiting without limit. It does not block here because the second queued
	   value, 8, is still pending. */
	int s2 = sigtimedwait_(&set, &b, NULL);
	ut_case("sigtimedwait-queue", s1 == RT4 && s2 == RT4 && a.si_code == SI_QUEUE && a.fields.rt.value == 7 && b.fields.rt.value == 8,
		"%d %d values %d %d", s1, s2, a.fields.rt.value, b.fields.rt.value);
	int z = sigtimedwait_(&set, &a, &zero);
	int ez = errno;
	int t = sigtimedwait_(&set, &a, &shortt);
	int et = errno;
	int bd = sigtimedwait_(&set, &a, &bad);
	int eb = errno;
	ut_case("sigtimedwait-eagain", z == -1 && ez == EAGAIN && t == -1 && et == EAGAIN, "zero %d/%d timeout %d/%d", z,
		ez, t, et);
	ut_case("sigtimedwait-einval", bd == -1 && eb == EINVAL, "%d errno=%d", bd, eb);

	/* another signal with a handler ends the wait early */
	handle(SIGUSR1, count_usr1, 0, 0);
	usr1_hits = 0;
	struct timespec longt = {3, 0};
	int pid = send_later(SIGUSR1, 40);
	int i = sigtimedwait_(&set, &a, &longt);
	int ei = errno;
	waitpid(pid, NULL, 0);
	ut_case("sigtimedwait-eintr", i == -1 && ei == EINTR && usr1_hits == 1, "%d errno=%d hits %d", i, ei, usr1_hits);
	/* a signal that arrives during the wait is taken, with its record */
	pid = fork();
	if (pid == 0) {
		msleep(40);
		_exit(sigqueue_(getppid_(), RT4, 99) == 0 ? 0 : 1);
	}
	i = sigtimedwait_(&set, &a, &longt);
	waitpid(pid, NULL, 0);
	/* The wait takes RT4 although it is blocked, and the mask must still contain it afterwards. */
	struct sigset_words after = blocked_now();
	ut_case("sigtimedwait-wakes", i == RT4 && a.fields.rt.value == 99 && after.sig[1] == RTBIT(RT4), "%d value %d mask %x", i,
		a.fields.rt.value, after.sig[1]);
	unblock_all();
	handle_default(SIGUSR1, SIG_DFL);
}

/* --- real-time queueing -------------------------------------------------------- */

static struct {
	int sig, code, value;
} order_log[16];
/* Counts beyond the 16 slots, so extra deliveries make the count wrong without writing past the
   log. */
static volatile int order_n;
static void order_handler(int sig, struct siginfo *si)
{
	if (order_n < 16) {
		order_log[order_n].sig = sig;
		order_log[order_n].code = si->si_code;
		order_log[order_n].value = si->fields.rt.value;
	}
	order_n++;
	sig_return_rt(si);
}

static void rt_queue_cases(void)
{
	/* The shared action blocks all three signals during each handler. Without that, several frames
	   could be stacked on one return to user mode and the last one set up would run first, which
	   would turn the logged order round. */
	struct k_sigaction a = {(uint32_t)(uintptr_t)order_handler, SA_SIGINFO, 0,
				 {BIT(SIGUSR1), RTBIT(RT1) | RTBIT(RT2)}};
	sigaction_(SIGUSR1, &a, NULL);
	sigaction_(RT1, &a, NULL);
	sigaction_(RT2, &a, NULL);
	struct sigset_words m = {{BIT(SIGUSR1), RTBIT(RT1) | RTBIT(RT2)}};
	sigprocmask_(SIG_BLOCK, &m, NULL);
	/* Seven sends give six deliveries, as the second SIGUSR1 merges with the first. The results
	   are joined with |, so one failed send makes r nonzero. */
	int r = sigqueue_(getpid(), RT2, 1) | sigqueue_(getpid(), RT2, 2) | sigqueue_(getpid(), RT2, 3) |
		sigqueue_(getpid(), RT1, 10) | kill(getpid(), RT1) | kill(getpid(), SIGUSR1) | kill(getpid(), SIGUSR1);
	int before = order_n;
	unblock_all();
	/* Lower numbers come first whatever was sent first, and instances of one number come in queue
	   order. A value of -1 means "do not compare": records made by kill carry no value. */
	static const int want[][3] = {{SIGUSR1, SI_USER, -1}, {RT1, SI_QUEUE, 10}, {RT1, SI_USER, -1},
				      {RT2, SI_QUEUE, 1},      {RT2, SI_QUEUE, 2}, {RT2, SI_QUEUE, 3}};
	int ok = r == 0 && before == 0 && order_n == 6;
	for (int i = 0; ok && i < 6; i++)
		ok = order_log[i].sig == want[i][0] && order_log[i].code == want[i][1] &&
		     (want[i][2] < 0 || order_log[i].value == want[i][2]);
	char got[128] = "";
	for (int i = 0, k = 0; i < order_n && i < 16; i++)
		k += snprintf(got + k, sizeof(got) - k, " %d/%d/%d", order_log[i].sig, order_log[i].code, order_log[i].value);
	ut_case("rt-queue-order", ok, "r %d before %d n %d:%s", r, before, order_n, got);

	/* many instances of one number: every one, in the order sent */
	struct sigset_words two = {{0, RTBIT(RT2)}};
	sigprocmask_(SIG_BLOCK, &two, NULL);
	int sent = 0;
	for (int i = 0; i < 200; i++)
		sent += sigqueue_(getpid(), RT2, 1000 + i) == 0;
	struct timespec zero = {0, 0};
	int inorder = 0;
	struct siginfo si;
	/* Each poll must give the next value, 1000, 1001 and so on. The poll after the loop must find
	   nothing, which rules out duplicates; with the queue empty, unblocking cannot set off RT2's
	   default action. */
	for (int i = 0; i < 200; i++)
		inorder += sigtimedwait_(&two, &si, &zero) == RT2 && si.fields.rt.value == 1000 + i;
	int rest = sigtimedwait_(&two, &si, &zero);
	unblock_all();
	ut_case("rt-queue-many", sent == 200 && inorder == 200 && rest == -1, "sent %d in order %d then %d", sent, inorder,
		rest);
	handle_default(SIGUSR1, SIG_DFL);
	handle_default(RT1, SIG_DFL);
	handle_default(RT2, SIG_DFL);
}

/* Over RLIMIT_SIGPENDING: sigqueue of a real-time signal fails with
 * EAGAIN; a classic signal still becomes pending, without its record
 * when it came from sigqueue. In a child, for the limit. */
static void limit_child(void)
{
	/* Exit codes tell the steps apart. The count of pending signals is kept per user, so this also
	   finds entries that earlier cases left counted: with one left over, three sends would fit and
	   the code would be 103. */
	struct rlimit l;
	if (getrlimit(RLIMIT_SIGPENDING, &l))
		_exit(10);
	struct rlimit n = {4, l.rlim_max};
	if (setrlimit(RLIMIT_SIGPENDING, &n))
		_exit(11);
	struct sigset_words set = {{BIT(SIGUSR2), RTBIT(RT5)}};
	sigprocmask_(SIG_BLOCK, &set, NULL);
	int queued = 0, err = 0;
	/* Four sends are expected to succeed and the fifth to fail with EAGAIN; the bound of 64 stops
	   the loop if the limit has no effect. */
	for (int i = 0; i < 64; i++) {
		if (sigqueue_(getpid(), RT5, i) < 0) {
			err = errno;
			break;
		}
		queued++;
	}
	if (queued != 4 || err != EAGAIN)
		_exit(err == EAGAIN ? 100 + queued : 12);
	if (sigqueue_(getpid(), SIGUSR2, 77) != 0)
		_exit(13);
	struct timespec zero = {0, 0};
	struct siginfo si;
	/* no record: a plain user signal from nobody */
	memset(&si, 0x5a, sizeof(si));
	/* SIGUSR2 comes out before the RT5 entries queued earlier because lower numbers are taken
	   first. The value 77 is lost, and the record must be written as zeros and SI_USER over the
	   0x5a filling. */
	if (sigtimedwait_(&set, &si, &zero) != SIGUSR2 || si.si_code != SI_USER || si.fields.kill.pid != 0 || si.fields.kill.uid != 0)
		_exit(14);
	for (int i = 0; i < 4; i++)
		if (sigtimedwait_(&set, &si, &zero) != RT5 || si.fields.rt.value != i)
			_exit(15);
	/* The refused fifth send must have left nothing behind, so the queue is empty after values 0
	   to 3. */
	if (sigtimedwait_(&set, &si, &zero) != -1)
		_exit(16);
	/* below the limit again, queueing works */
	if (sigqueue_(getpid(), RT5, 5) != 0)
		_exit(17);
	_exit(0);
}

static void limit_cases(void)
{
	int st = child_status(limit_child);
	ut_case("rlimit-sigpending", st == 0, "status 0x%x", st);
}

static long now_ms(void);

/* Signals landing at any point of a computation (taken on the way back
 * from interrupts as well as calls) leave every register as it was: the
 * result matches one made with the signals blocked. */
static volatile int storm1, storm2;
static void storm_classic(int sig, struct sigcontext *sc)
{
	storm1++;
	sig_return(sc);
}
static void storm_rt(int sig, struct siginfo *si)
{
	storm2++;
	sig_return_rt(si);
}

/* Keeps twelve interdependent values alive through the loop so that many registers are in use
   whenever a signal lands, and one wrong register changes the result. Unsigned arithmetic wraps,
   so the result depends on seed and rounds alone. It is kept out of line so that the reference
   runs and the checked runs execute the same code. */
__attribute__((noinline)) static uint32_t churn(uint32_t seed, int rounds)
{
	uint32_t a = seed, b = seed ^ 0x9e3779b9u, c = seed * 3, d = seed + 7, e = ~seed, f = seed << 3, g = seed >> 2,
		 h = seed * 0x45d9f3bu, i = 1, j = 2, k = 3, l = 5;
	for (int n = 0; n < rounds; n++) {
		a += b ^ (c << 1);
		b ^= c + (d >> 3);
		c = (c << 5 | c >> 27) + d;
		d += e ^ f;
		e = e * 33 + g;
		f ^= g + h;
		g += h ^ (i << 2);
		h = (h >> 7 | h << 25) ^ i;
		i += j * 5;
		j ^= k + a;
		k += l ^ b;
		l = l * 9 + c;
	}
	return a ^ b ^ c ^ d ^ e ^ f ^ g ^ h ^ i ^ j ^ k ^ l;
}

static void storm_cases(void)
{
	handle(SIGUSR1, storm_classic, 0, 0);
	handle(SIGUSR2, storm_rt, SA_SIGINFO, 0);
	/* Both signals are blocked while the eight reference results are made, so that these are not
	   themselves products of interrupted runs. */
	struct sigset_words both = {{BIT(SIGUSR1) | BIT(SIGUSR2), 0}};
	sigprocmask_(SIG_BLOCK, &both, NULL);
	uint32_t want[8];
	for (int n = 0; n < 8; n++)
		want[n] = churn(0x1234u + n, 20000);
	unblock_all();
	storm1 = storm2 = 0;
	int pid = fork();
	if (pid == 0) {
		/* a pair every couple of milliseconds for a second: each lands
		 * wherever the parent happens to be */
		for (long t0 = now_ms(); now_ms() - t0 < 1000;) {
			kill(getppid_(), SIGUSR1);
			kill(getppid_(), SIGUSR2);
			msleep(2);
		}
		_exit(0);
	}
	int bad = 0, runs = 0, st = -1;
	/* Runs for 1300 ms against the child's 1000 ms of sending, cycling through the eight seeds.
	   Signals can merge while pending, so the case asks for just 20 hits of each kind out of
	   several hundred sent. */
	for (long t0 = now_ms(); now_ms() - t0 < 1300; runs++)
		bad += churn(0x1234u + runs % 8, 20000) != want[runs % 8];
	/* The child must be gone before the handlers are removed, since a late SIGUSR1 or SIGUSR2
	   would meet the default action and end the whole test. */
	if (wait_ms(pid, &st, 0, 3000) != pid) {
		kill(pid, SIGKILL);
		waitpid(pid, &st, 0);
	}
	ut_case("signal-storm-registers", bad == 0 && st == 0 && storm1 >= 20 && storm2 >= 20, "bad %d of %d runs, hits %d %d, child 0x%x",
		bad, runs, storm1, storm2, st);
	handle_default(SIGUSR1, SIG_DFL);
	handle_default(SIGUSR2, SIG_DFL);
}

/* --- registers across sigreturn ------------------------------------------------ */

/* reg_probe(out, pid, sig): loads known values into r0 and r2-r31, CR,
 * CTR, XER and LR, sends sig to pid and stores what the registers hold
 * after the call: out[n] = rn, out[32] CR, out[33] LR, out[34] CTR,
 * out[35] XER. The handler moves the resume address past the one
 * instruction after the call. */
void reg_probe(uint32_t *out, int pid, int sig);
/* Frame layout: out at 8(1), r2 at 12, r13 to r31 from 16, the caller's CR at 96, then 36 result
   words from 100. Register n is loaded with 0x11110000 | n, so a swapped register is recognisable.
   The signal arrives inside sc, the kill call (37). The addi after sc must be skipped by the
   handler; if it ran, r31 would be one too high. Results are stored on the stack first and copied
   to out once registers are free. r2 and r13 hold test values while the handler runs. */
__asm__(".text\n"
	".globl reg_probe\n"
	".type reg_probe,@function\n"
	"reg_probe:\n"
	"	stwu 1,-320(1)\n"
	"	mflr 0\n"
	"	stw 0,324(1)\n"
	"	stw 3,8(1)\n"
	"	stw 2,12(1)\n"
	"	stmw 13,16(1)\n"
	"	mfcr 0\n"
	"	stw 0,96(1)\n"
	"	mr 3,4\n"
	"	mr 4,5\n"
	"	.irp n,2,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n"
	"	lis \\n,0x1111\n"
	"	ori \\n,\\n,\\n\n"
	"	.endr\n"
	"	lis 0,0xc7c7\n"
	"	ori 0,0,0x0123\n"
	"	mtctr 0\n"
	"	lis 0,0x2000\n"
	"	ori 0,0,0x0012\n"
	"	mtxer 0\n"
	"	lis 0,0x4c4c\n"
	"	ori 0,0,0x4c48\n"
	"	mtlr 0\n"
	"	lis 0,0x0246\n"
	"	ori 0,0,0x8ace\n"
	"	mtcrf 0xff,0\n"
	"	li 0,37\n"
	"	sc\n"
	"	addi 31,31,1\n"
	"	stw 0,100(1)\n"
	"	stw 1,104(1)\n"
	"	stw 2,108(1)\n"
	"	stmw 3,112(1)\n"
	"	mfcr 0\n"
	"	stw 0,228(1)\n"
	"	mflr 0\n"
	"	stw 0,232(1)\n"
	"	mfctr 0\n"
	"	stw 0,236(1)\n"
	"	mfxer 0\n"
	"	stw 0,240(1)\n"
	"	lwz 3,8(1)\n"
	"	addi 4,1,96\n"
	"	addi 3,3,-4\n"
	"	li 5,36\n"
	"	mtctr 5\n"
	"1:	lwzu 6,4(4)\n"
	"	stwu 6,4(3)\n"
	"	bdnz 1b\n"
	"	lwz 0,96(1)\n"
	"	mtcrf 0xff,0\n"
	"	lmw 13,16(1)\n"
	"	lwz 2,12(1)\n"
	"	lwz 0,324(1)\n"
	"	mtlr 0\n"
	"	addi 1,1,320\n"
	"	blr\n"
	".size reg_probe,.-reg_probe\n");

/* What the handler puts in place of the loaded values, each different from the original, so that
   an unchanged register is noticed. NEW_LR ends in zero bits as an instruction address does, and
   NEW_XER sets nothing but the carry bit and the byte count, which the register really has. */
#define NEW_CR 0x13579bd0u
#define NEW_LR 0x5a5a5a58u
#define NEW_CTR 0xa5a5a5a5u
#define NEW_XER 0x2000003cu

static int probe_saved_ok;
/* Checks that the frame holds what reg_probe loaded, then replaces it. At this point r0 is still
   the call number 37 and r3 is kill's result 0. The top four bits of CR are left out of the
   comparison because the system call itself may change them. */
static void probe_edit(struct mcontext *mc, int sig)
{
	uint32_t *g = mc->gregs;
	int ok = g[0] == 37 && g[3] == 0 && g[4] == (uint32_t)sig && g[PT_CTR] == 0xc7c70123u &&
		 g[PT_XER] == 0x20000012u && g[PT_LNK] == 0x4c4c4c48u && (g[PT_CCR] & ~0xf0000000u) == 0x02468aceu;
	for (int n = 5; n < 32; n++)
		ok &= g[n] == (0x11110000u | n);
	ok &= g[2] == 0x11110002u;
	probe_saved_ok = ok;
	g[0] = 0x22220000u;
	/* Starts at 2 because r1 must survive: reg_probe stores its results through the stack pointer
	   right after it resumes. */
	for (int n = 2; n < 32; n++)
		g[n] = 0x22220000u | n;
	/* Instructions are four bytes, so this steps over the addi that follows sc. */
	g[PT_NIP] += 4;
	g[PT_CCR] = NEW_CR;
	g[PT_LNK] = NEW_LR;
	g[PT_CTR] = NEW_CTR;
	g[PT_XER] = NEW_XER;
}

static void probe_rt(int sig, struct siginfo *si, struct ucontext *uc)
{
	probe_edit(&uc->uc_mcontext, sig);
	sig_return_rt(si);
}

static void probe_classic(int sig, struct sigcontext *sc)
{
	probe_edit((struct mcontext *)(uintptr_t)sc->regs, sig);
	sig_return(sc);
}

/* The mask after a handler is the one in its frame, and rt_sigreturn
 * takes the frame's alternate-stack record too. */
static char alt2[8192] __attribute__((aligned(16)));
/* Asks through the frame for SIGKILL and SIGSTOP to be blocked as well; the caller expects
   sigreturn to drop these two and keep SIGWINCH and RT2. */
static void mask_editor_classic(int sig, struct sigcontext *sc)
{
	sc->oldmask = BIT(SIGWINCH) | BIT(SIGKILL) | BIT(SIGSTOP);
	sc->oldmask_high = RTBIT(RT2);
	sig_return(sc);
}
static void mask_editor_rt(int sig, struct siginfo *si, struct ucontext *uc)
{
	uc->uc_sigmask[0] = BIT(SIGURG);
	uc->uc_sigmask[1] = 0;
	/* Sets an alternate stack by writing to the frame alone, without a sigaltstack_ call from the
	   program, so finding alt2 afterwards shows that rt_sigreturn took the record. */
	uc->uc_stack.ss_sp = (uint32_t)(uintptr_t)alt2;
	uc->uc_stack.ss_size = sizeof(alt2);
	uc->uc_stack.ss_flags = 0;
	sig_return_rt(si);
}

static struct sigset_words in_handler;
static void mask_recorder(int sig, struct sigcontext *sc)
{
	in_handler = blocked_now();
	sig_return(sc);
}

static void frame_state_cases(void)
{
	/* an action mask of everything still leaves SIGKILL and SIGSTOP open */
	struct k_sigaction all = {(uint32_t)(uintptr_t)mask_recorder, 0, 0, {~0u, ~0u}};
	sigaction_(SIGUSR1, &all, NULL);
	kill(getpid(), SIGUSR1);
	ut_case("action-mask-spares-kill-stop", in_handler.sig[0] == ~(BIT(SIGKILL) | BIT(SIGSTOP)) && in_handler.sig[1] == ~0u,
		"%x:%x", in_handler.sig[0], in_handler.sig[1]);

	handle(SIGUSR1, mask_editor_classic, 0, 0);
	kill(getpid(), SIGUSR1);
	struct sigset_words m = blocked_now();
	ut_case("sigreturn-mask-from-frame", m.sig[0] == BIT(SIGWINCH) && m.sig[1] == RTBIT(RT2), "%x:%x", m.sig[0],
		m.sig[1]);
	unblock_all();
	handle(SIGUSR1, mask_editor_rt, SA_SIGINFO, 0);
	kill(getpid(), SIGUSR1);
	m = blocked_now();
	struct user_altstack o = {0, -1, 0};
	sigaltstack_(NULL, &o);
	ut_case("rt-sigreturn-mask-and-altstack", m.sig[0] == BIT(SIGURG) && m.sig[1] == 0 &&
			  o.ss_sp == (uint32_t)(uintptr_t)alt2 && o.ss_size == sizeof(alt2) && o.ss_flags == 0,
		"mask %x:%x stack %x/%u/%d", m.sig[0], m.sig[1], o.ss_sp, o.ss_size, o.ss_flags);
	unblock_all();
	/* Takes alt2 out of use again, since the setting made through the frame would otherwise last
	   into the following cases. */
	struct user_altstack off = {0, SS_DISABLE, 0};
	sigaltstack_(&off, NULL);
	handle_default(SIGUSR1, SIG_DFL);
}

static void register_cases(void)
{
	static const struct {
		const char *name;
		void (*fn)();
		uint32_t flags;
	} kinds[] = {{"sigreturn-registers", probe_classic, 0}, {"rt-sigreturn-registers", probe_rt, SA_SIGINFO}};
	for (int k = 0; k < 2; k++) {
		handle(SIGUSR1, kinds[k].fn, kinds[k].flags, 0);
		uint32_t out[36];
		memset(out, 0, sizeof(out));
		/* Cleared for each kind, so that a handler that did not run cannot pass on the previous
		   result. */
		probe_saved_ok = 0;
		reg_probe(out, getpid(), SIGUSR1);
		/* The index of the first wrong word, or -1 if none. Word 1 is not compared because the
		   handler leaves r1 alone. Word 3 must be 0x22220003: the value from the frame has to win
		   over kill's own return value. */
		int bad = -1;
		if (out[0] != 0x22220000u)
			bad = 0;
		for (int n = 2; n < 32 && bad < 0; n++)
			if (out[n] != (0x22220000u | n))
				bad = n;
		if (bad < 0 && out[32] != NEW_CR)
			bad = 32;
		if (bad < 0 && out[33] != NEW_LR)
			bad = 33;
		if (bad < 0 && out[34] != NEW_CTR)
			bad = 34;
		if (bad < 0 && out[35] != NEW_XER)
			bad = 35;
		ut_case(kinds[k].name, probe_saved_ok && bad < 0, "saved %d; word %d is %x", probe_saved_ok, bad,
			bad >= 0 ? out[bad] : 0);
	}
	handle_default(SIGUSR1, SIG_DFL);
}

/* --- frames that must not gain anything ------------------------------------------ */

static volatile uint32_t tamper_msr;
static void tamper_handler(int sig, struct siginfo *si, struct ucontext *uc)
{
	uint32_t *g = uc->uc_mcontext.gregs;
	/* PR set means user mode, so clearing it asks for supervisor state; the other bits touched
	   control interrupts, address spaces and machine checks. Everything else in the frame stays
	   valid, so the program can go on if the kernel ignores the request. */
	if (tamper_msr)
		g[PT_MSR] = (g[PT_MSR] & ~(MSR_PR | MSR_EE | MSR_IS | MSR_DS)) | MSR_ME | MSR_DE | MSR_CE;
	else
		g[PT_NIP] = 0xc0000000u;
	sig_return_rt(si);
}

/* The saved MSR asks for supervisor state: the program goes on in user
 * mode, where the kernel's memory is out of reach. */
static void tamper_msr_child(void)
{
	tamper_msr = 1;
	handle(SIGUSR1, tamper_handler, SA_SIGINFO, 0);
	kill(getpid(), SIGUSR1);
	if (getpid() <= 0)
		_exit(2);
	/* The expected end is SIGSEGV on this read. Exit code 3 or 4 means that kernel memory was
	   readable, 2 that the process did not go on normally after the handler. */
	_exit(*(volatile uint32_t *)0xc0000000u ? 3 : 4);
}

static void tamper_nip_child(void)
{
	tamper_msr = 0;
	handle(SIGUSR1, tamper_handler, SA_SIGINFO, 0);
	kill(getpid(), SIGUSR1);
	_exit(5);
}

/* sigreturn with a stack pointer that leads nowhere */
static void bad_rt_sigreturn_child(void)
{
	/* Calls rt_sigreturn directly with r1 at 0x1000, where no frame can be read. Getting past the
	   call, to exit code 6, is a failure. */
	__asm__ volatile("lis 1,0x0000\n ori 1,1,0x1000\n li 0,172\n sc\n" ::: "memory");
	_exit(6);
}

static void bad_sigreturn_child(void)
{
	/* The same for the classic call, with r1 at 0xc0000000, a kernel address. */
	__asm__ volatile("lis 1,0xc000\n li 0,119\n sc\n" ::: "memory");
	_exit(7);
}

/* A handled signal whose frame cannot be written: the process dies of
 * SIGSEGV, its own SIGSEGV handler reset to the default first. */
static void unwritable_stack_child(void)
{
	handle(SIGUSR1, count_usr1, 0, 0);
	handle(SIGSEGV, count_usr1, 0, 0);
	/* The arguments are placed in their registers beforehand because r1 is moved to 0x20000 just
	   before the call, and nothing can be loaded from the stack after that. Since the SIGSEGV
	   handler has no stack to run on either, the process has to die instead of faulting again and
	   again. */
	register long r3 __asm__("r3") = getpid();
	register long r4 __asm__("r4") = SIGUSR1;
	__asm__ volatile("lis 1,0x0002\n li 0,37\n sc\n" : "+r"(r3), "+r"(r4) : : "r0", "memory");
	_exit(8);
}

/* A parent that asked for fault notices hears SIGUSR1 from a child that
 * dies of a fatal signal, but not of SIGTERM. */
static volatile int notices, chlds;
static void on_notice(int sig, struct sigcontext *sc)
{
	if (sig == SIGUSR1)
		notices++;
	else
		chlds++;
	sig_return(sc);
}

/* Packs both counts into one number: 0x11 is one notice and one SIGCHLD, 0x01 is SIGCHLD alone.
   The loop waits for SIGCHLD for up to about half a second, so a notice has to be in by then to be
   counted. */
static int notices_for(int sig)
{
	notices = chlds = 0;
	int pid = fork();
	if (pid == 0)
		for (;;)
			pause_();
	msleep(10);
	kill(pid, sig);
	waitpid(pid, NULL, 0);
	for (int i = 0; i < 100 && !chlds; i++)
		msleep(5);
	return notices * 16 + chlds;
}

static void fault_notice_child(void)
{
	if (SC2(SYS_prctl, 18, 0) != 0)
		_exit(1);
	handle(SIGUSR1, on_notice, SA_RESTART, 0);
	handle(SIGCHLD, on_notice, SA_RESTART, 0);
	int segv = notices_for(SIGSEGV), term = notices_for(SIGTERM), kill9 = notices_for(SIGKILL);
	/* SIGSEGV and SIGKILL must each bring one notice, and SIGTERM none. */
	_exit(segv == 0x11 && term == 0x01 && kill9 == 0x11 ? 0 : 2);
}

/* Each attempt runs in its own child because most of them end in death. Comparing the raw status
   with SIGSEGV rules out both a normal exit and a set core-dump bit (0x80). */
static void tamper_cases(void)
{
	int fn = child_status(fault_notice_child);
	ut_case("fault-notice-to-parent", fn == 0, "status 0x%x", fn);
	int us = child_status(unwritable_stack_child);
	ut_case("unwritable-stack-segv", us == SIGSEGV, "status 0x%x", us);
	int st = child_status(tamper_msr_child);
	ut_case("tampered-msr-stays-user", st == SIGSEGV, "status 0x%x", st);
	st = child_status(tamper_nip_child);
	ut_case("tampered-nip-kernel", st == SIGSEGV, "status 0x%x", st);
	st = child_status(bad_rt_sigreturn_child);
	ut_case("bad-rt-sigreturn-frame", st == SIGSEGV, "status 0x%x", st);
	st = child_status(bad_sigreturn_child);
	ut_case("bad-sigreturn-frame", st == SIGSEGV, "status 0x%x", st);
}

/* --- sending errors --------------------------------------------------------------- */

static int err_of(int r) { return r == -1 ? errno : (r == 0 ? 0 : 1000 + r); }

static void send_errors(void)
{
	/* A child that has exited and been reaped, so its number should name no process and sending to
	   it gives ESRCH. The second child, live, stays as an existing process that does not contain
	   our thread. */
	int gone = fork();
	if (gone == 0)
		_exit(0);
	waitpid(gone, NULL, 0);
	int live = fork();
	if (live == 0)
		for (;;)
			pause_();
	int me = getpid(), tid = gettid_();
	static const char *names[] = {"kill-esrch", "kill-einval-65", "kill-einval-neg", "kill-probe",
				      "tkill-zero", "tkill-neg", "tkill-esrch", "tkill-einval",
				      "tgkill-zero", "tgkill-esrch", "tgkill-wrong-group", "tgkill-probe"};
	/* 65 is one past the highest signal, and signal 0 checks the target without sending. In the
	   wrong-group entry both numbers exist, but tid belongs to this process and not to live, so
	   ESRCH is expected. */
	int got[12] = {
		err_of(kill(gone, SIGUSR1)),	     err_of(kill(me, 65)),	     err_of(kill(me, -1)),
		err_of(kill(me, 0)),		     err_of(tkill_(0, SIGUSR1)),   err_of(tkill_(-5, SIGUSR1)),
		err_of(tkill_(gone, SIGUSR1)),	     err_of(tkill_(tid, 65)),	     err_of(tgkill_(0, tid, SIGUSR1)),
		err_of(tgkill_(me, gone, SIGUSR1)), err_of(tgkill_(live, tid, SIGUSR1)), err_of(tgkill_(me, tid, 0)),
	};
	static const int want[12] = {ESRCH, EINVAL, EINVAL, 0, EINVAL, EINVAL, ESRCH, EINVAL, EINVAL, ESRCH, ESRCH, 0};
	for (int i = 0; i < 12; i++)
		ut_case(names[i], got[i] == want[i], "errno %d, want %d", got[i], want[i]);

	struct siginfo si;
	memset(&si, 0, sizeof(si));
	si.si_code = SI_USER;
	/* The three codes claim an origin that a user program may not claim, so EPERM is expected even
	   though the target is the caller itself. The last attempt has a permitted code, which leaves
	   thread number 0 as the reason for its EINVAL. */
	int q1 = err_of(sigqueueinfo_(me, RT1, &si));
	si.si_code = SI_TKILL;
	int q2 = err_of(sigqueueinfo_(me, RT1, &si));
	si.si_code = SI_KERNEL;
	int q3 = err_of(sigqueueinfo_(me, RT1, &si));
	int q4 = err_of(sigqueueinfo_(me, RT1, (struct siginfo *)8));
	si.si_code = SI_QUEUE;
	int q5 = err_of((int)SC4(SYS_rt_tgsigqueueinfo, me, 0, RT1, &si));
	ut_case("sigqueueinfo-refusals", q1 == EPERM && q2 == EPERM && q3 == EPERM && q4 == EFAULT && q5 == EINVAL,
		"user %d tkill %d kernel %d fault %d tid0 %d", q1, q2, q3, q4, q5);

	/* old is filled with sevens so that reading SIGKILL's action has to store SIG_DFL. Reading
	   that action is allowed; changing it is not. */
	struct k_sigaction a = {(uint32_t)(uintptr_t)count_usr1, 0, 0, {0, 0}}, old = {7, 7, 7, {7, 7}};
	int a1 = err_of(sigaction_(SIGKILL, &a, NULL));
	int a2 = err_of(sigaction_(SIGSTOP, &a, NULL));
	int a3 = err_of(sigaction_(SIGKILL, NULL, &old));
	int a4 = err_of(sigaction_(0, NULL, &old));
	int a5 = err_of(sigaction_(65, &a, NULL));
	int a6 = err_of((int)SC4(SYS_rt_sigaction, SIGUSR1, &a, NULL, 4));
	ut_case("sigaction-refusals", a1 == EINVAL && a2 == EINVAL && a3 == 0 && old.handler == SIG_DFL && a4 == EINVAL &&
			  a5 == EINVAL && a6 == EINVAL, "%d %d %d(%u) %d %d %d", a1, a2, a3, old.handler, a4, a5, a6);

	/* bad pointers and set sizes of the mask and wait calls */
	void *bad = (void *)8;
	/* The set is empty, so that no pending signal can satisfy a wait and hide the expected error.
	   The sizes 9, 4 and 16 used below all differ from the set's 8 bytes. */
	struct sigset_words set = {{0, 0}};
	struct timespec zero = {0, 0};
	static const char *cnames[] = {"rt_sigaction-efault", "rt_sigaction-old-efault", "rt_sigprocmask-efault",
				       "rt_sigprocmask-old-efault", "rt_sigpending-size", "rt_sigpending-efault",
				       "rt_sigsuspend-size", "rt_sigsuspend-efault", "rt_sigtimedwait-size",
				       "rt_sigtimedwait-efault", "rt_sigtimedwait-timeout-efault", "sigaltstack-old-efault"};
	int cgot[12] = {
		err_of(sigaction_(SIGUSR1, bad, NULL)),
		err_of(sigaction_(SIGUSR1, NULL, bad)),
		err_of(sigprocmask_(SIG_BLOCK, bad, NULL)),
		err_of(sigprocmask_(SIG_BLOCK, NULL, bad)),
		err_of((int)SC2(SYS_rt_sigpending, &set, 9)),
		err_of(sigpending_(bad)),
		err_of((int)SC2(SYS_rt_sigsuspend, &set, 4)),
		err_of(sigsuspend_(bad)),
		err_of((int)SC4(SYS_rt_sigtimedwait, &set, NULL, &zero, 16)),
		err_of(sigtimedwait_(bad, NULL, &zero)),
		err_of(sigtimedwait_(&set, NULL, bad)),
		err_of(sigaltstack_(NULL, bad)),
	};
	static const int cwant[12] = {EFAULT, EFAULT, EFAULT, EFAULT, EINVAL, EFAULT,
				      EINVAL, EFAULT, EINVAL, EFAULT, EFAULT, EFAULT};
	for (int i = 0; i < 12; i++)
		ut_case(cnames[i], cgot[i] == cwant[i], "errno %d, want %d", cgot[i], cwant[i]);
	kill(live, SIGKILL);
	waitpid(live, NULL, 0);
}

/* Another user may not signal our processes, but SIGCONT within the
 * session goes through, and kill(-1) that reached nobody is no error. */
static void other_user(int victim)
{
	/* If the change of user fails, the child ends itself by SIGTERM, which gives a status distinct
	   from the exit codes below. */
	if (setuid_(1000) != 0 || getuid_() != 1000 || kill(getpid(), 0) != 0)
		kill(getpid(), SIGTERM);
	/* Each check that goes wrong sets its own bit in the exit code: a refused SIGCONT alone gives
	   0x40, seen by the parent as status 0x4000. Zero means that every check held. */
	int bad = 0;
	bad |= (kill(victim, SIGUSR1) != -1 || errno != EPERM) << 0;
	bad |= (kill(victim, 0) != -1 || errno != EPERM) << 1;
	bad |= (tkill_(victim, SIGUSR1) != -1 || errno != EPERM) << 2;
	bad |= (tgkill_(victim, victim, SIGUSR1) != -1 || errno != EPERM) << 3;
	bad |= (sigqueue_(victim, RT1, 1) != -1 || errno != EPERM) << 4;
	bad |= (kill(1, SIGUSR1) != -1 || errno != EPERM) << 5;
	bad |= (kill(victim, SIGCONT) != 0) << 6;
	bad |= (kill(-1, SIGUSR1) != 0) << 7;
	_exit(bad);
}

static void eperm_cases(void)
{
	int victim = fork();
	if (victim == 0)
		for (;;)
			pause_();
	int pid = fork();
	if (pid == 0)
		other_user(victim);
	int st = -1;
	if (wait_ms(pid, &st, 0, 5000) != pid)
		kill(pid, SIGKILL);
	msleep(20);
	/* The victim has the default action for SIGUSR1, so a signal that got through would have
	   killed it. The sleep before gives such a death time to show. */
	int alive = waitpid(victim, NULL, WNOHANG) == 0 && kill(victim, 0) == 0;
	ut_case("eperm-other-user", st == 0 && alive, "status 0x%x victim alive %d", st, alive);
	kill(victim, SIGKILL);
	waitpid(victim, NULL, 0);
}

/* --- restarts through restart_syscall, job control, old-style calls ------------- */

static long now_ms(void)
{
	struct timespec t;
	SC2(SYS_clock_gettime, 1, &t);
	return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* A sleep stopped and continued (no handler runs) resumes through the
 * restart call and sleeps its full time; a handler ends it with EINTR
 * and the time left. */
static void restart_block_cases(void)
{
	int pid = fork();
	if (pid == 0) {
		long t0 = now_ms();
		struct timespec t = {0, 200 * 1000000}, rem = {0, 0};
		int r = nanosleep(&t, &rem);
		/* The sleep is stopped at about 50 ms and continued at least 30 ms later, yet must last
		   its full 200 ms; 195 allows for rounding to milliseconds. Exit code 2 means it ended too
		   early, 3 that it failed. */
		long took = now_ms() - t0;
		_exit(r == 0 && took >= 195 ? 0 : (r == 0 ? 2 : 3));
	}
	msleep(50);
	kill(pid, SIGSTOP);
	int st = -1;
	/* Confirms that the child has stopped before SIGCONT is sent; otherwise the sleep might not be
	   interrupted at all. */
	int stopped = wait_ms(pid, &st, WUNTRACED, 2000);
	msleep(30);
	kill(pid, SIGCONT);
	st = -1;
	int r = wait_ms(pid, &st, 0, 3000);
	ut_case("stopped-sleep-restarts", stopped == pid && r == pid && st == 0, "stop %d wait %d status 0x%x", stopped, r,
		st);

	/* pause stopped and continued waits on; a handled signal ends it */
	pid = fork();
	if (pid == 0) {
		usr1_hits = 0;
		handle(SIGUSR1, count_usr1, 0, 0);
		int r = pause_();
		_exit(r == -1 && errno == EINTR && usr1_hits == 1 ? 0x44 : 0x45);
	}
	msleep(20);
	kill(pid, SIGSTOP);
	stopped = wait_ms(pid, &st, WUNTRACED, 2000);
	kill(pid, SIGCONT);
	msleep(50);
	/* A result of 0 means that the child has not exited, so pause went on waiting after the stop
	   and continue. The SIGUSR1 that follows must end it with code 0x44, status 0x4400. */
	int waiting = waitpid(pid, &st, WNOHANG);
	kill(pid, SIGUSR1);
	st = -1;
	r = wait_ms(pid, &st, 0, 3000);
	ut_case("stopped-pause-waits-on", stopped == pid && waiting == 0 && r == pid && st == 0x4400,
		"stop %d waiting %d wait %d status 0x%x", stopped, waiting, r, st);

	/* SIGCONT with a handler: the continued process runs it */
	pid = fork();
	if (pid == 0) {
		usr1_hits = 0;
		handle(SIGCONT, count_usr1, 0, 0);
		kill(getpid(), SIGSTOP);
		for (int i = 0; i < 200 && !usr1_hits; i++)
			msleep(5);
		_exit(usr1_hits == 1 ? 0x33 : 0x34);
	}
	stopped = wait_ms(pid, &st, WUNTRACED, 2000);
	kill(pid, SIGCONT);
	st = -1;
	r = wait_ms(pid, &st, 0, 3000);
	ut_case("sigcont-handler-runs", stopped == pid && r == pid && st == 0x3300, "stop %d wait %d status 0x%x", stopped,
		r, st);

	/* SA_RESTART is set on purpose: the sleep must end with EINTR all the same. About 1.96 of the
	   2 seconds remain when the signal comes after 40 ms, hence tv_sec of at least 1. */
	handle(SIGUSR1, count_usr1, SA_RESTART, 0);
	usr1_hits = 0;
	pid = send_later(SIGUSR1, 40);
	struct timespec t = {2, 0}, rem = {0, 0};
	int n = nanosleep(&t, &rem);
	int e = errno;
	waitpid(pid, NULL, 0);
	ut_case("handled-sleep-eintr", n == -1 && e == EINTR && usr1_hits == 1 && rem.tv_sec >= 1, "r %d errno=%d hits %d rem %d",
		n, e, usr1_hits, (int)rem.tv_sec);
	handle_default(SIGUSR1, SIG_DFL);
}

/* A pending stop signal goes when SIGCONT comes, and a pending SIGCONT
 * when a stop signal comes, even while both are blocked. */
static void discard_child(void)
{
	/* All three are blocked so that they stay visible as pending and do not stop the child. The
	   pending set is expected to go from SIGTSTP to SIGCONT alone and then to SIGTTIN alone; the
	   exit code names the step that failed. */
	struct sigset_words m = {{BIT(SIGTSTP) | BIT(SIGTTIN) | BIT(SIGCONT), 0}}, p;
	sigprocmask_(SIG_BLOCK, &m, NULL);
	kill(getpid(), SIGTSTP);
	sigpending_(&p);
	if (!(p.sig[0] & BIT(SIGTSTP)))
		_exit(1);
	kill(getpid(), SIGCONT);
	sigpending_(&p);
	if (p.sig[0] != BIT(SIGCONT))
		_exit(2);
	kill(getpid(), SIGTTIN);
	sigpending_(&p);
	if (p.sig[0] != BIT(SIGTTIN))
		_exit(3);
	_exit(0);
}

static void oneshot_child(void)
{
	usr1_hits = 0;
	/* The call returns the previous handler: the default, 0, the first time, then count_usr1. Its
	   action must read back as one-shot and not deferred, and the second signal below must
	   therefore kill the child. */
	long old = SC2(SYS_signal, SIGUSR1, (uintptr_t)count_usr1);
	long again = SC2(SYS_signal, SIGUSR1, (uintptr_t)count_usr1);
	struct k_sigaction a;
	sigaction_(SIGUSR1, NULL, &a);
	if (old != 0 || again != (long)(uintptr_t)count_usr1 || a.flags != (SA_RESETHAND | SA_NODEFER))
		_exit(1);
	kill(getpid(), SIGUSR1);
	if (usr1_hits != 1)
		_exit(2);
	kill(getpid(), SIGUSR1); /* reset to the default: the end */
	_exit(3);
}

static void old_style_cases(void)
{
	int st = child_status(discard_child);
	ut_case("job-control-discards-pending", st == 0, "status 0x%x", st);
	st = child_status(oneshot_child);
	ut_case("signal-call-one-shot", st == SIGUSR1, "status 0x%x", st);

	/* The older record has a one-word mask. SIGKILL must be missing when it is read back, and the
	   newer call must see an empty second word. The restorer 0x1234 is stored and compared but not
	   jumped to, as no signal is sent under this action. */
	struct old_sigaction_record n = {(uint32_t)(uintptr_t)count_usr1, BIT(SIGUSR2) | BIT(SIGKILL), SA_RESTART, 0x1234};
	struct old_sigaction_record o = {9, 9, 9, 9};
	int r1 = (int)SC3(SYS_sigaction, SIGUSR1, &n, NULL);
	int r2 = (int)SC3(SYS_sigaction, SIGUSR1, NULL, &o);
	struct k_sigaction a;
	sigaction_(SIGUSR1, NULL, &a);
	ut_case("old-sigaction", r1 == 0 && r2 == 0 && o.handler == n.handler && o.mask == BIT(SIGUSR2) &&
			  o.flags == SA_RESTART && o.restorer == 0x1234 && a.mask[1] == 0 && a.mask[0] == BIT(SIGUSR2),
		"r %d %d old %x/%x/%x/%x", r1, r2, o.handler, o.mask, o.flags, o.restorer);
	handle_default(SIGUSR1, SIG_DFL);
}

/* --- SPE state and user contexts ------------------------------------------------- */

/* spe_probe(hi, pid, sig): puts hi in the upper half of r14, sends sig to
 * pid and returns the upper half of r14 afterwards. */
uint32_t spe_probe(uint32_t hi, int pid, int sig);
/* evmergelo puts the low word of r3 into the upper half of r14 and keeps r14's lower half. After
   the call evmergehi copies the upper half down into r3 as the result. The full 64-bit r14 is
   saved and restored with evstdd and evldd, because ordinary word stores would lose the upper
   half. */
__asm__(".text\n"
	".globl spe_probe\n"
	".type spe_probe,@function\n"
	"spe_probe:\n"
	"	stwu 1,-32(1)\n"
	"	evstdd 14,8(1)\n"
	"	evmergelo 14,3,14\n"
	"	mr 3,4\n"
	"	mr 4,5\n"
	"	li 0,37\n"
	"	sc\n"
	"	evmergehi 3,14,14\n"
	"	evldd 14,8(1)\n"
	"	addi 1,1,32\n"
	"	blr\n"
	".size spe_probe,.-spe_probe\n");

static int spe_saved, spe_drop;
static void spe_handler(int sig, struct siginfo *si, struct ucontext *uc)
{
	struct mcontext *mc = &uc->uc_mcontext;
	/* Both must hold: the saved MSR marks SPE state as present, and the upper half of r14 in the
	   frame is the value that spe_probe loaded. */
	spe_saved = (mc->gregs[PT_MSR] & 0x02000000u) && mc->spe_high[14] == 0x0badcafeu;
	mc->spe_high[14] = 0x5e5e5e5eu;
	if (spe_drop)
		mc->gregs[PT_MSR] &= ~0x02000000u; /* no SPE state in this context */
	sig_return_rt(si);
}

static void spe_cases(void)
{
	handle(SIGUSR1, spe_handler, SA_SIGINFO, 0);
	spe_drop = 0;
	uint32_t hi = spe_probe(0x0badcafeu, getpid(), SIGUSR1);
	ut_case("rt-sigreturn-spe", spe_saved && hi == 0x5e5e5e5eu, "saved %d upper %x", spe_saved, hi);
	spe_drop = 1;
	hi = spe_probe(0x0badcafeu, getpid(), SIGUSR1);
	/* With the bit cleared the frame's upper halves do not count, so neither the handler's
	   0x5e5e5e5e nor the old value may come back; zero is expected. */
	ut_case("rt-sigreturn-without-spe-clears", spe_saved && hi == 0, "saved %d upper %x", spe_saved, hi);
	handle_default(SIGUSR1, SIG_DFL);
}

static uint32_t spefscr_get(void)
{
	uint32_t v;
	__asm__ volatile("mfspr %0,512" : "=r"(v));
	return v;
}
static void spefscr_set(uint32_t v) { __asm__ volatile("mtspr 512,%0" : : "r"(v)); }

/* Any SPE instruction: the first after the unit was another task's takes
 * it over, saving that task's state. */
static void spe_touch(void) { __asm__ volatile("evxor 11,11,11" ::: "r11"); }

static uint32_t spefscr_in_frame;
static void spefscr_handler(int sig, struct siginfo *si, struct ucontext *uc)
{
	(void)sig;
	spefscr_in_frame = uc->uc_mcontext.spefscr;
	/* Differs from the value set before the signal, so reading it back afterwards shows that
	   sigreturn loaded the register from the frame. */
	uc->uc_mcontext.spefscr = 0x00040003u;
	sig_return_rt(si);
}

/* Each task's SPE status register (sticky and rounding bits, no enables)
 * stays its own while both sleep and the idle task and kernel threads run
 * between them, and while the SPE unit changes hands: the child takes it
 * from the parent after both set their own values. The child starts with
 * the value the parent set just before the fork. */
static void spefscr_cases(void)
{
	const uint32_t mine = 0x00200001u, childs = 0x00080002u;
	spefscr_set(mine);
	int pid = fork();
	if (pid == 0) {
		/* Read before anything else in the child, so that it is the value carried over by the
		   fork. */
		uint32_t inherited = spefscr_get();
		msleep(5);
		spefscr_set(childs);
		spe_touch();
		msleep(10);
		_exit((inherited == mine ? 0 : 1) | (spefscr_get() == childs ? 0 : 2));
	}
	spe_touch();
	/* Longer than the child's sleeps of 5 and 10 ms together, so the child has normally set its
	   own value and taken the unit before the parent reads its register again. */
	msleep(20);
	uint32_t after = spefscr_get();
	int st = -1;
	waitpid(pid, &st, 0);
	ut_case("spefscr-per-task", after == mine && st == 0, "after %x child status %x", after, st);

	/* A signal frame holds the value set just before the signal, and the
	 * handler's change is live once it returns. */
	handle(SIGUSR1, spefscr_handler, SA_SIGINFO, 0);
	spefscr_set(0x00100001u);
	tkill_(gettid_(), SIGUSR1);
	uint32_t back = spefscr_get();
	handle_default(SIGUSR1, SIG_DFL);
	spefscr_set(0);
	ut_case("spefscr-signal-frame", spefscr_in_frame == 0x00100001u && back == 0x00040003u, "frame %x after %x",
		spefscr_in_frame, back);
}

static struct ucontext uc_main __attribute__((aligned(16))), uc_fn __attribute__((aligned(16)));
static char ctx_stack[8192] __attribute__((aligned(16)));
static volatile int in_fn;
static struct sigset_words fn_mask;

/* Entered by a context switch and not by a call, so there is no caller to return to. It records
   its mask and switches back to uc_main; the exit with 99 catches a switch that failed or a
   resumption of uc_fn. */
static void ctx_fn(void)
{
	in_fn++;
	fn_mask = blocked_now();
	SC3(SYS_swapcontext, &uc_fn, &uc_main, sizeof(struct ucontext));
	for (;;)
		_exit(99);
}

static void context_cases(void)
{
	int small = (int)SC3(SYS_swapcontext, &uc_main, NULL, sizeof(struct ucontext) - 1);
	int e1 = errno;
	struct sigset_words m = {{BIT(SIGUSR2), 0}};
	sigprocmask_(SIG_SETMASK, &m, NULL);
	memset(&uc_main, 0, sizeof(uc_main));
	/* With no new context the call saves the current one and returns 0. */
	int saved = (int)SC3(SYS_swapcontext, &uc_main, NULL, sizeof(struct ucontext));
	ut_case("swapcontext-size", small == -1 && e1 == EINVAL, "%d errno=%d", small, e1);
	ut_case("swapcontext-saves", saved == 0 && uc_main.uc_regs == (uint32_t)(uintptr_t)&uc_main.uc_mcontext &&
			  uc_main.uc_sigmask[0] == BIT(SIGUSR2) && uc_main.uc_mcontext.gregs[1] != 0,
		"r %d regs %x/%x mask %x", saved, uc_main.uc_regs, (unsigned)(uintptr_t)&uc_main.uc_mcontext,
		uc_main.uc_sigmask[0]);

	/* a context of our own making: another stack, another function and
	 * another mask; it switches back to where we called from */
	uc_fn = uc_main;
	/* uc_regs is a pointer into the context itself. After the structure copy it still points at
	   uc_main's registers, so without this line the changes below would have no effect on the
	   switch. */
	uc_fn.uc_regs = (uint32_t)(uintptr_t)&uc_fn.uc_mcontext;
	/* Leaves 16 bytes at the top of the stack and keeps it 16-byte aligned. The word stored there
	   is a zero back chain, which ends the stack. */
	uint32_t top = (uint32_t)(uintptr_t)(ctx_stack + sizeof(ctx_stack) - 16);
	*(uint32_t *)(uintptr_t)top = 0;
	uc_fn.uc_mcontext.gregs[1] = top;
	uc_fn.uc_mcontext.gregs[PT_NIP] = (uint32_t)(uintptr_t)ctx_fn;
	uc_fn.uc_sigmask[0] = BIT(SIGWINCH);
	in_fn = 0;
	/* Saves this point in uc_main and starts ctx_fn; the call returns when ctx_fn switches back.
	   The mask saved along with it, SIGUSR2, must then be in force again. */
	SC3(SYS_swapcontext, &uc_main, &uc_fn, sizeof(struct ucontext));
	struct sigset_words back = blocked_now();
	ut_case("swapcontext-switches", in_fn == 1 && fn_mask.sig[0] == BIT(SIGWINCH) && back.sig[0] == BIT(SIGUSR2),
		"ran %d mask there %x back %x", in_fn, fn_mask.sig[0], back.sig[0]);
	unblock_all();

	int bad = (int)SC3(SYS_swapcontext, NULL, (void *)8, sizeof(struct ucontext));
	int e2 = errno;
	uint32_t op[2] = {2, 1};
	int dbg = (int)SC3(SYS_debug_setcontext, &uc_main, 1, op);
	int e3 = errno;
	int dbgf = (int)SC3(SYS_debug_setcontext, 8, 0, NULL);
	int e4 = errno;
	ut_case("context-refusals", bad == -1 && e2 == EFAULT && dbg == -1 && e3 == EINVAL && dbgf == -1 && e4 == EFAULT,
		"swap %d/%d debug %d/%d %d/%d", bad, e2, dbg, e3, dbgf, e4);
}

/* --- threads ------------------------------------------------------------------------ */

static char tstack[2][8192] __attribute__((aligned(16)));
static volatile int who;
static volatile int t_tid;
/* Records which thread ran the handler, which is the whole question in these cases. who is 0 while
   no signal has been handled. */
static void record_tid(int sig, struct sigcontext *sc)
{
	who = gettid_();
	sig_return(sc);
}
static void t_sleeper(void *arg)
{
	t_tid = gettid_();
	for (;;)
		pause_();
}
static void t_ticker(void *arg)
{
	int fd = (int)(uintptr_t)arg;
	for (;;) {
		write(fd, "t", 1);
		msleep(5);
	}
}

/* Waits up to about a second for a handler to run and returns its thread number, or 0 if none ran;
   no thread has that number. */
static int wait_who(void)
{
	for (int i = 0; i < 200 && !who; i++)
		msleep(5);
	return who;
}

/* tgkill reaches the thread it names; a process signal goes to a thread
 * that does not block it. */
static void thread_target_child(void)
{
	handle(SIGUSR1, record_tid, 0, 0);
	int t = thread_spawn(tstack[0] + sizeof(tstack[0]), t_sleeper, NULL);
	/* Waits until the thread is running and has published its number, which must equal the one
	   that thread_spawn returned. */
	while (t > 0 && !t_tid)
		msleep(1);
	if (t <= 0 || t_tid != t || t == gettid_())
		_exit(1);
	who = 0;
	tgkill_(getpid(), t, SIGUSR1);
	if (wait_who() != t)
		_exit(2);
	/* Masks belong to threads while actions are shared by the process. With the first thread now
	   blocking SIGUSR1, the sleeper is the one left that can take a signal sent to the whole
	   process. */
	block_one(SIG_BLOCK, SIGUSR1);
	who = 0;
	kill(getpid(), SIGUSR1);
	if (wait_who() != t)
		_exit(3);
	_exit(0);
}

/* Reads until nothing is left and returns the byte count. It depends on a read end that does not
   block: the writers stay alive, so a blocking read would leave the loop waiting. */
static int drain(int fd)
{
	char buf[64];
	int n = 0;
	long k;
	while ((k = read(fd, buf, sizeof(buf))) > 0)
		n += (int)k;
	return n;
}

static void thread_cases(void)
{
	int st = child_status(thread_target_child);
	ut_case("thread-directed-signals", st == 0, "status 0x%x", st);

	/* a stop holds every thread of the process */
	int fds[2];
	if ((int)SC2(SYS_pipe2, fds, 0x800) < 0) {
		ut_case("stop-holds-all-threads", 0, "pipe2 errno=%d", errno);
		return;
	}
	int pid = fork();
	if (pid == 0) {
		/* Two spawned threads and the child's first thread all write ticks, so one thread that
		   escaped the stop is enough to make the pipe fill. */
		thread_spawn(tstack[0] + sizeof(tstack[0]), t_ticker, (void *)(uintptr_t)fds[1]);
		thread_spawn(tstack[1] + sizeof(tstack[1]), t_ticker, (void *)(uintptr_t)fds[1]);
		t_ticker((void *)(uintptr_t)fds[1]);
	}
	close(fds[1]);
	msleep(50);
	kill(pid, SIGSTOP);
	int stopped = wait_ms(pid, &st, WUNTRACED, 2000);
	msleep(20);
	/* Throws away ticks written before the stop took hold. The 80 ms that follow would bring more
	   than ten ticks from a thread that still ran, so a count of 0 is meaningful. */
	drain(fds[0]);
	msleep(80);
	int during = drain(fds[0]);
	kill(pid, SIGCONT);
	msleep(80);
	int after = drain(fds[0]);
	kill(pid, SIGKILL);
	waitpid(pid, &st, 0);
	close(fds[0]);
	ut_case("stop-holds-all-threads", stopped == pid && during == 0 && after > 0 && st == SIGKILL,
		"stop %d during %d after %d status 0x%x", stopped, during, after, st);
}

int main(void)
{
	/* The order matters in places: frames() needs a process that has not set an alternate stack
	   yet. Cases put actions and masks back when they finish, because later ones and their forked
	   children start from that state. */
	ut_begin("signal_test");
	frames();
	kernel_trampoline();
	siginfo_cases();
	sigchld_cases();
	restart_cases();
	nodefer_cases();
	resethand_cases();
	fork_action_cases();
	altstack_cases();
	mask_cases();
	suspend_cases();
	timedwait_cases();
	rt_queue_cases();
	limit_cases();
	register_cases();
	storm_cases();
	frame_state_cases();
	tamper_cases();
	send_errors();
	eperm_cases();
	restart_block_cases();
	old_style_cases();
	spe_cases();
	spefscr_cases();
	context_cases();
	thread_cases();
	/* after everything above, the user's pending count is back where it
	 * was: no case left an entry counted */
	int st = child_status(limit_child);
	ut_case("rlimit-sigpending-at-end", st == 0, "status 0x%x", st);
	ut_finish();
}

/* Gives a fault's signal context the trap number that the x86 kernel would
   give it, where the system left it unset.

   scripts/set-up-32bit-emulation.sh builds this as a 32-bit x86 library that
   cmake/wine-run.sh preloads into Wine's processes. qemu's user-mode
   emulation of 32-bit x86 code hands a fault's signal handler a context whose
   trap number is -1, and Wine tells a fault's kind by that number alone: it
   would take every access violation for an illegal instruction, and guard
   pages, IsBadReadPtr and stack overflow would end the process. So this
   library wraps sigaction: a handler that takes siginfo for a fault signal
   runs behind one that first derives the trap number from the signal and its
   si_code, as the kernel sets them.

   It is built without C library headers (a 64-bit machine need not have the
   32-bit ones): the declarations below are 32-bit x86 glibc's. */

enum {
  kSigIll = 4,
  kSigTrap = 5,
  kSigBus = 7,
  kSigFpe = 8,
  kSigSegv = 11,
  kSignals = 32,
  kSaSigInfo = 4,
  kSegvMapErr = 1,
  kSegvAccErr = 2,
  kFpeIntDiv = 1,
  kFpeIntOvf = 2,
  kTrapTrace = 2,
  kSiKernel = 0x80,
  /* The place of the trap number in mcontext_t's gregs (REG_TRAPNO). */
  kRegTrapNo = 12,
  kNoTrapNumber = -1,
};

/* x86 exception vectors. */
enum {
  kDivideError = 0,
  kDebug = 1,
  kBreakpoint = 3,
  kOverflow = 4,
  kInvalidOpcode = 6,
  kGeneralProtection = 13,
  kPageFault = 14,
  kFloatingPointError = 16,
  kAlignmentCheck = 17,
};

typedef struct {
  int si_signo;
  int si_errno;
  int si_code;
} SigInfo;

typedef struct {
  unsigned long uc_flags;
  void* uc_link;
  void* ss_sp;
  int ss_flags;
  unsigned long ss_size;
  int gregs[19];
} UContext;

typedef void (*InfoHandler)(int, SigInfo*, void*);

typedef struct {
  InfoHandler handler;
  unsigned long mask[32];
  int flags;
  void (*restorer)(void);
} SigAction;

typedef int (*SigActionCall)(int, const SigAction*, SigAction*);

void* dlsym(void* handle, const char* name);

static void* const kNextObject = (void*)-1;

static SigActionCall system_sigaction;
static InfoHandler handlers[kSignals];

static int IsFault(int signal) {
  return signal == kSigIll || signal == kSigTrap || signal == kSigBus ||
         signal == kSigFpe || signal == kSigSegv;
}

static int TrapNumber(int signal, int code) {
  switch (signal) {
    case kSigSegv:
      return code == kSegvMapErr || code == kSegvAccErr ? kPageFault
                                                         : kGeneralProtection;
    case kSigBus:
      return code == kSiKernel ? kGeneralProtection : kAlignmentCheck;
    case kSigFpe:
      if (code == kFpeIntDiv) return kDivideError;
      return code == kFpeIntOvf ? kOverflow : kFloatingPointError;
    case kSigIll:
      return kInvalidOpcode;
    default:
      return code == kTrapTrace ? kDebug : kBreakpoint;
  }
}

static void FaultHandler(int signal, SigInfo* info, void* context) {
  UContext* user_context = context;
  if (user_context->gregs[kRegTrapNo] == kNoTrapNumber) {
    user_context->gregs[kRegTrapNo] = TrapNumber(signal, info->si_code);
  }
  handlers[signal](signal, info, context);
}

/* A plain handler, SIG_DFL or SIG_IGN reads no context and is set as given. */
static int TakesContext(const SigAction* action) {
  return (action->flags & kSaSigInfo) && (unsigned long)action->handler > 1;
}

int sigaction(int signal, const SigAction* action, SigAction* old_action) {
  if (!system_sigaction) system_sigaction = dlsym(kNextObject, "sigaction");
  if (!IsFault(signal)) return system_sigaction(signal, action, old_action);
  InfoHandler shown = handlers[signal];
  SigAction given;
  if (action) {
    given = *action;
    if (TakesContext(action)) {
      handlers[signal] = action->handler;
      given.handler = FaultHandler;
    }
  }
  int result = system_sigaction(signal, action ? &given : 0, old_action);
  if (result != 0) {
    handlers[signal] = shown;
  } else if (old_action && old_action->handler == FaultHandler) {
    old_action->handler = shown;
  }
  return result;
}

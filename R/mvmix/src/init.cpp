// Registration of the library's routines for R's .C. The argument count and the type of every
// argument (int32_t * as INTSXP, double * as REALSXP, an unread void * as any) are read off the prototypes of mvmix.h, so
// that .C refuses a call whose arguments do not match the routine and nothing here can drift from
// the header.
#include <cstdint>

#define R_NO_REMAP
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "mvmix.h"

namespace {

template <class T>
struct ArgType;
template <>
struct ArgType<int32_t *> {
    static constexpr R_NativePrimitiveArgType value = INTSXP;
};
template <>
struct ArgType<const int32_t *> {
    static constexpr R_NativePrimitiveArgType value = INTSXP;
};
template <>
struct ArgType<double *> {
    static constexpr R_NativePrimitiveArgType value = REALSXP;
};
template <>
struct ArgType<const double *> {
    static constexpr R_NativePrimitiveArgType value = REALSXP;
};

// An argument the routine never reads (the unused words of foooo_ and nmm_): any vector.
template <>
struct ArgType<const void *> {
    static constexpr R_NativePrimitiveArgType value = ANYSXP;
};

template <class... A>
struct Signature {
    static constexpr int count = sizeof...(A);
    static constexpr R_NativePrimitiveArgType types[sizeof...(A)] = {ArgType<A>::value...};
};

template <class... A>
constexpr Signature<A...> signature_of(void (*)(A...) noexcept) {
    return {};
}

#define MVMIX_ROUTINE(name)                                                                \
    {                                                                                      \
#name, reinterpret_cast < DL_FUNC>(&name), decltype(signature_of(&name))::count,   \
            const_cast < R_NativePrimitiveArgType *>(decltype(signature_of(&name))::types) \
    }

const R_CMethodDef routines[] = {
    MVMIX_ROUTINE(getslot_),       MVMIX_ROUTINE(setslot_),  MVMIX_ROUTINE(setthreads_), MVMIX_ROUTINE(zorna_),
    MVMIX_ROUTINE(foooo_),         MVMIX_ROUTINE(invrt_),    MVMIX_ROUTINE(nmm_),        MVMIX_ROUTINE(loop_),
    MVMIX_ROUTINE(capart_),        MVMIX_ROUTINE(estep_),    MVMIX_ROUTINE(mstep_),      MVMIX_ROUTINE(lcal_),
    MVMIX_ROUTINE(estimates_),     MVMIX_ROUTINE(gdet_),     MVMIX_ROUTINE(syminv_),     MVMIX_ROUTINE(chola_),
    MVMIX_ROUTINE(criteria_),      MVMIX_ROUTINE(fit_),      MVMIX_ROUTINE(check_),      MVMIX_ROUTINE(swap_),
    MVMIX_ROUTINE(mvdefaults_),    MVMIX_ROUTINE(mvfit_),    MVMIX_ROUTINE(mvpredict_),  MVMIX_ROUTINE(mvselect_),
    MVMIX_ROUTINE(mvnotes_),       MVMIX_ROUTINE(mvlimits_), MVMIX_ROUTINE(mvimpute_),   MVMIX_ROUTINE(mvfitfrom_),
    {nullptr, nullptr, 0, nullptr}};

// The progress function of the workflow's calls (mvsetprogress_), for .C calls made between
// mvmix_progress_begin and mvmix_progress_end: every report first lets R see a pending interrupt
// (R_CheckUserInterrupt under R_ToplevelExec, which keeps its jump inside this function) and stops
// the call when there is one; then, when an R function was given, calls it with (kind, done,
// total, loglik), an error in it stopping the call too.
struct Progress {
    SEXP report = R_NilValue;
    bool interrupted = false, failed = false;
};
Progress progress_state;

void check_interrupt(void *) { R_CheckUserInterrupt(); }

int progress(int32_t kind, int32_t done, int32_t total, double loglik, void *) {
    if (!R_ToplevelExec(check_interrupt, nullptr)) {
        progress_state.interrupted = true;
        return 1;
    }
    if (progress_state.report != R_NilValue) {
        SEXP k = PROTECT(Rf_ScalarInteger(kind)), d = PROTECT(Rf_ScalarInteger(done));
        SEXP t = PROTECT(Rf_ScalarInteger(total)), l = PROTECT(Rf_ScalarReal(loglik));
        SEXP call = PROTECT(Rf_lang5(progress_state.report, k, d, t, l));
        int error = 0;
        R_tryEvalSilent(call, R_GlobalEnv, &error);
        UNPROTECT(5);
        if (error) {
            progress_state.failed = true;
            return 1;
        }
    }
    return 0;
}

extern "C" SEXP mvmix_progress_begin(SEXP report) {
    if (progress_state.report != R_NilValue) R_ReleaseObject(progress_state.report);
    progress_state = Progress{};
    if (Rf_isFunction(report)) {
        R_PreserveObject(report);
        progress_state.report = report;
    }
    mvsetprogress_(&progress, nullptr);
    return R_NilValue;
}

// 0, 1 when an interrupt stopped the call, 2 when the R function failed.
extern "C" SEXP mvmix_progress_end() {
    mvsetprogress_(nullptr, nullptr);
    if (progress_state.report != R_NilValue) R_ReleaseObject(progress_state.report);
    const int outcome = progress_state.interrupted ? 1 : progress_state.failed ? 2 : 0;
    progress_state = Progress{};
    return Rf_ScalarInteger(outcome);
}

const R_CallMethodDef calls[] = {{"mvmix_progress_begin", reinterpret_cast<DL_FUNC>(&mvmix_progress_begin), 1},
                                 {"mvmix_progress_end", reinterpret_cast<DL_FUNC>(&mvmix_progress_end), 0},
                                 {nullptr, nullptr, 0}};

}  // namespace

extern "C" void R_init_mvmix(DllInfo *dll) {
    R_registerRoutines(dll, routines, calls, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}

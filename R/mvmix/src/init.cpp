// Registration of the library's routines for R's .C. The argument count and the type of every
// argument (int32_t * as INTSXP, double * as REALSXP, an unread void * as any) are read off the prototypes of mvmix.h, so
// that .C refuses a call whose arguments do not match the routine and nothing here can drift from
// the header.
#include <cstdint>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "mvmix.h"

namespace {

template <class T> struct ArgType;
template <> struct ArgType<int32_t *> { static constexpr R_NativePrimitiveArgType value = INTSXP; };
template <> struct ArgType<const int32_t *> {
    static constexpr R_NativePrimitiveArgType value = INTSXP;
};
template <> struct ArgType<double *> { static constexpr R_NativePrimitiveArgType value = REALSXP; };
template <> struct ArgType<const double *> {
    static constexpr R_NativePrimitiveArgType value = REALSXP;
};

// An argument the routine never reads (the unused words of foooo_ and nmm_): any vector.
template <> struct ArgType<const void *> { static constexpr R_NativePrimitiveArgType value = ANYSXP; };

template <class... A> struct Signature {
    static constexpr int count = sizeof...(A);
    static constexpr R_NativePrimitiveArgType types[sizeof...(A)] = {ArgType<A>::value...};
};

template <class... A> constexpr Signature<A...> signature_of(void (*)(A...) noexcept) { return {}; }

#define MVMIX_ROUTINE(name)                                                              \
    {#name, reinterpret_cast<DL_FUNC>(&name), decltype(signature_of(&name))::count,      \
     const_cast<R_NativePrimitiveArgType *>(decltype(signature_of(&name))::types)}

const R_CMethodDef routines[] = {
    MVMIX_ROUTINE(getslot_),   MVMIX_ROUTINE(setslot_),   MVMIX_ROUTINE(setthreads_),
    MVMIX_ROUTINE(zorna_),     MVMIX_ROUTINE(foooo_),     MVMIX_ROUTINE(invrt_),
    MVMIX_ROUTINE(nmm_),       MVMIX_ROUTINE(loop_),      MVMIX_ROUTINE(capart_),
    MVMIX_ROUTINE(estep_),     MVMIX_ROUTINE(mstep_),     MVMIX_ROUTINE(lcal_),
    MVMIX_ROUTINE(estimates_), MVMIX_ROUTINE(gdet_),      MVMIX_ROUTINE(syminv_),
    MVMIX_ROUTINE(chola_),     MVMIX_ROUTINE(criteria_),  MVMIX_ROUTINE(fit_),
    MVMIX_ROUTINE(check_),     MVMIX_ROUTINE(swap_),      MVMIX_ROUTINE(mvdefaults_),
    MVMIX_ROUTINE(mvfit_),     MVMIX_ROUTINE(mvpredict_), MVMIX_ROUTINE(mvselect_),
    MVMIX_ROUTINE(mvnotes_),   MVMIX_ROUTINE(mvlimits_),  MVMIX_ROUTINE(mvimpute_),
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

extern "C" void R_init_mvmix(DllInfo *dll) {
    R_registerRoutines(dll, routines, nullptr, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}

// The exported routines of a libmvmix.so loaded with dlopen, under their own names.
//
// After LoadLibrary(path) every routine of mvmix.h and the control block store2_ are reached through
// the macros below, so code written against mvmix.h (the fuzz harnesses, the workloads) runs
// unchanged against whichever library was loaded. Include this header before any other that
// includes mvmix.h.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "mvmix.h"

namespace mvmix_identity {

// One pointer for each entry point, plus store2 for the control block. The function types come
// from the mvmix.h declarations through decltype, so a changed signature there carries over here.
// The operand of decltype is not evaluated, so naming the routines here does not require linking
// against them.
struct Api {
    std::int32_t* store2;
    decltype(&::getslot_) getslot;
    decltype(&::setslot_) setslot;
    decltype(&::setthreads_) setthreads;
    decltype(&::zorna_) zorna;
    decltype(&::foooo_) foooo;
    decltype(&::invrt_) invrt;
    decltype(&::nmm_) nmm;
    decltype(&::loop_) loop;
    decltype(&::capart_) capart;
    decltype(&::estep_) estep;
    decltype(&::gammln_) gammln;
    decltype(&::mstep_) mstep;
    decltype(&::lcal_) lcal;
    decltype(&::estimates_) estimates;
    decltype(&::gdet_) gdet;
    decltype(&::syminv_) syminv;
    decltype(&::chola_) chola;
    decltype(&::criteria_) criteria;
    decltype(&::fit_) fit;
    decltype(&::check_) check;
    decltype(&::swap_) swap;
    decltype(&::mvdefaults_) mvdefaults;
    decltype(&::mvfit_) mvfit;
    decltype(&::mvpredict_) mvpredict;
    decltype(&::mvselect_) mvselect;
    decltype(&::mvnotes_) mvnotes;
};

// The function is inline, so its static table is shared by all translation units that include this
// header. Every pointer starts as null, so LoadLibrary must succeed before any of the macros is
// used.
inline Api& api() {
    static Api table{};
    return table;
}

// Loads the library and resolves every symbol of mvmix.h; on failure returns false with a message.
inline bool LoadLibrary(const char* path, std::string& error) {
    // RTLD_NOW makes unresolved functions fail here rather than at a first call, and RTLD_LOCAL
    // keeps these symbols from satisfying references in libraries loaded later. A failure here
    // returns before the table is touched.
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = ::dlerror();
        return false;
    }
    bool ok = true;
    // Works for data and function pointers alike, because the cast target is deduced from the
    // slot. A missing symbol does not stop the run, so one call reports all of them: with error
    // empty on entry, lacking fit_ and swap_ gives "no symbol fit_, no symbol swap_".
    auto resolve = [&](auto& slot, const char* name) {
        void* symbol = ::dlsym(handle, name);
        if (symbol == nullptr) {
            error += std::string(error.empty() ? "" : ", ") + "no symbol " + name;
            ok = false;
        }
        // The slot is written even when the lookup failed, so a missing symbol leaves null and not
        // a pointer from an earlier load.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    Api& a = api();
    // The cast accepts any address, so the compiler cannot notice a slot paired with the wrong
    // name. A new routine needs a field, a line here and a macro below.
    resolve(a.store2, "store2_");
    resolve(a.getslot, "getslot_");
    resolve(a.setslot, "setslot_");
    resolve(a.setthreads, "setthreads_");
    resolve(a.zorna, "zorna_");
    resolve(a.foooo, "foooo_");
    resolve(a.invrt, "invrt_");
    resolve(a.nmm, "nmm_");
    resolve(a.loop, "loop_");
    resolve(a.capart, "capart_");
    resolve(a.estep, "estep_");
    resolve(a.gammln, "gammln_");
    resolve(a.mstep, "mstep_");
    resolve(a.lcal, "lcal_");
    resolve(a.estimates, "estimates_");
    resolve(a.gdet, "gdet_");
    resolve(a.syminv, "syminv_");
    resolve(a.chola, "chola_");
    resolve(a.criteria, "criteria_");
    resolve(a.fit, "fit_");
    resolve(a.check, "check_");
    resolve(a.swap, "swap_");
    resolve(a.mvdefaults, "mvdefaults_");
    resolve(a.mvfit, "mvfit_");
    resolve(a.mvpredict, "mvpredict_");
    resolve(a.mvselect, "mvselect_");
    resolve(a.mvnotes, "mvnotes_");
    return ok;
}

}  // namespace mvmix_identity

// These must follow the struct and mvmix.h, whose uses of the plain names would otherwise be
// rewritten. Names inside string literals are not expanded. Each use reads the table again, so it
// follows the latest load.
#define store2_ (::mvmix_identity::api().store2)
#define getslot_ (::mvmix_identity::api().getslot)
#define setslot_ (::mvmix_identity::api().setslot)
#define setthreads_ (::mvmix_identity::api().setthreads)
#define zorna_ (::mvmix_identity::api().zorna)
#define foooo_ (::mvmix_identity::api().foooo)
#define invrt_ (::mvmix_identity::api().invrt)
#define nmm_ (::mvmix_identity::api().nmm)
#define loop_ (::mvmix_identity::api().loop)
#define capart_ (::mvmix_identity::api().capart)
#define estep_ (::mvmix_identity::api().estep)
#define gammln_ (::mvmix_identity::api().gammln)
#define mstep_ (::mvmix_identity::api().mstep)
#define lcal_ (::mvmix_identity::api().lcal)
#define estimates_ (::mvmix_identity::api().estimates)
#define gdet_ (::mvmix_identity::api().gdet)
#define syminv_ (::mvmix_identity::api().syminv)
#define chola_ (::mvmix_identity::api().chola)
#define criteria_ (::mvmix_identity::api().criteria)
#define fit_ (::mvmix_identity::api().fit)
#define check_ (::mvmix_identity::api().check)
#define swap_ (::mvmix_identity::api().swap)
#define mvdefaults_ (::mvmix_identity::api().mvdefaults)
#define mvfit_ (::mvmix_identity::api().mvfit)
#define mvpredict_ (::mvmix_identity::api().mvpredict)
#define mvselect_ (::mvmix_identity::api().mvselect)
#define mvnotes_ (::mvmix_identity::api().mvnotes)

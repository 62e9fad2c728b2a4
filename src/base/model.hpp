// One component model: the parameters of g components of order p as views of arrays held
// elsewhere. Every argument structure that carries parameters carries one of these.
#pragma once

#include <cstdint>

#include "base/boundary.hpp"
#include "base/views.hpp"

namespace mvmix {

// A core reads or writes only the members its arguments say it does; the others may be empty views
// and null pointers. A routine whose interface passes some of these arrays as const only reads them
// (the E-step writes no parameter but the degrees of freedom, which it lowers to their ceiling).
struct Model {
    Matrix<double> mu{nullptr, 0, 0};                            // means mu(g,p)
    Cube<double> sigma{nullptr, 0, 0}, sigmainv{nullptr, 0, 0};  // covariances (g,p,p) and inverses
    double* dets = nullptr;                                      // determinants of sigma(i,.,.)
    double* prop = nullptr;                                      // mixing proportions
    double* dof = nullptr;                                       // degrees of freedom of t components
};

// The views of the interface's parameter arrays for g components of order p (mu(g,p),
// sigma(g,p,p), sigmainv(g,p,p), dets(g), prop(g), dof(g)); any may be null when the core does not
// use it. Arrays the interface passes as const are only read (see Model).
inline Model model_of(index_t g, index_t p, const double* mu, const double* sigma, const double* sigmainv,
                      const double* dets, const double* prop, const double* dof) {
    return Model{.mu = Matrix<double>(const_cast<double*>(mu), g, p),
                 .sigma = Cube<double>(const_cast<double*>(sigma), g, p),
                 .sigmainv = Cube<double>(const_cast<double*>(sigmainv), g, p),
                 .dets = const_cast<double*>(dets),
                 .prop = const_cast<double*>(prop),
                 .dof = const_cast<double*>(dof)};
}

// Owned arrays of a component model, zero when sized.
struct ModelBuffers {
    Buffer<double> mu, sigma, sigmainv, dets, prop, dof;
    void resize(index_t g, std::int32_t p) {
        mu = scratch<double>(extent(g, p));
        sigma = scratch<double>(extent(g, p, p));
        sigmainv = scratch<double>(extent(g, p, p));
        dets = scratch<double>(extent(g));
        prop = scratch<double>(extent(g));
        dof = scratch<double>(extent(g));
    }
    Model view(index_t g, index_t p) {
        return Model{.mu = Matrix<double>(mu.data(), g, p),
                     .sigma = Cube<double>(sigma.data(), g, p),
                     .sigmainv = Cube<double>(sigmainv.data(), g, p),
                     .dets = dets.data(),
                     .prop = prop.data(),
                     .dof = dof.data()};
    }
};

}  // namespace mvmix

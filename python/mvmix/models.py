"""The covariance models of the fitting workflow: mclust's names, the library's ncov codes (mvmix.h)
and the parameter counts of the criteria.

Sigma_k = lambda_k D_k A_k D_k^T (volume, shape, orientation); each letter of a name says whether
that factor is Equal over the components, Varying, or the Identity. E and V are the two models of
one variable.
"""

import math

import numpy as np

__all__ = ["MODELS", "MULTIVARIATE", "UNIVARIATE", "model_code", "ncov_of", "family",
           "parameter_count", "criteria", "rows_needed", "ncov_for", "scale_invariant"]

# ncov of mvfit_, mvselect_ and mvpredict_ for every model.
MODELS = {"EEE": 1, "VVV": 2, "EEI": 3, "VVI": 4, "EII": 5, "VII": 6, "VEI": 7, "EVI": 8,
          "VEE": 9, "EVE": 10, "VVE": 11, "EEV": 12, "VEV": 13, "EVV": 14, "E": 15, "V": 16}

# mclust's default grid: the fourteen models of several variables in its order, and the two of one.
MULTIVARIATE = ("EII", "VII", "EEI", "VEI", "EVI", "VVI", "EEE", "VEE", "EVE", "VVE", "EEV",
                "VEV", "EVV", "VVV")
UNIVARIATE = ("E", "V")

_CODES = {v: k for k, v in MODELS.items()}


def model_code(ncov):
    """mclust's name of an ncov code ("VEV" for 13)."""
    return _CODES[int(ncov)]


def ncov_of(model):
    """The ncov code of a model's name (ValueError for an unknown name)."""
    if model not in MODELS:
        raise ValueError("unknown covariance model %r: models are %s" % (model, ", ".join(MODELS)))
    return MODELS[model]


def ncov_for(ncov, p):
    """The code fitted to p variables: on one variable every model of codes 5..14 is the model of
    one variable of its volume, E (15) or V (16); otherwise the code itself."""
    if p == 1 and 5 <= ncov <= 14:
        return 15 if _CODES[ncov][0] == "E" else 16
    return ncov


def family(p):
    """The models of mclust's default grid for data of p variables."""
    return UNIVARIATE if p == 1 else MULTIVARIATE


def _covariance_parameters(model, p, g):
    full, rotation = p * (p + 1) // 2, p * (p - 1) // 2
    return {"E": 1, "V": g, "EII": 1, "VII": g, "EEI": p, "VEI": g + (p - 1),
            "EVI": 1 + g * (p - 1), "VVI": g * p, "EEE": full, "VEE": g + full - 1,
            "EVE": 1 + g * (p - 1) + rotation, "VVE": g + g * (p - 1) + rotation,
            "EEV": 1 + (p - 1) + g * rotation, "VEV": g + (p - 1) + g * rotation,
            "EVV": 1 + g * (full - 1), "VVV": g * full}[model]


def parameter_count(model, p, g):
    """Free parameters of a g-component mixture of the model on p variables: the covariance
    matrices' (mclust's nVarParams), g p means and g - 1 proportions. The library counts the same
    for every model (for EEE, VVV, EEI and VVI criteria_'s count)."""
    return _covariance_parameters(model, p, g) + g * p + (g - 1)


def criteria(model, g, loglik, n, p):
    """AIC and BIC of a fit as the library forms them: -2 loglik + 2 k and -2 loglik + k L, L the
    logarithm of n rounded to single precision (smaller is better)."""
    k = float(parameter_count(model, p, g))
    logn = float(np.float32(math.log(n)))
    return -2.0 * loglik + 2.0 * k, -2.0 * loglik + k * logn


def scale_invariant(ncov):
    """Whether a model's form survives a change of each variable's scale (False for EII, VII, EVE,
    VVE, EEV and VEV, which the fitting workflow fits with one common scale for every variable)."""
    return int(ncov) not in (5, 6, 10, 11, 12, 13)


def rows_needed(model, p):
    """The share of the rows below which the fitting workflow's screening calls a component
    collapsed: p + 1 when its matrix has its own orientation and shape (VVV, EVV), 2 when anything
    else of it varies, 0 (no share rule) when every component has the same matrix."""
    if model in ("VVV", "EVV"):
        return p + 1
    if "V" in model:
        return 2
    return 0

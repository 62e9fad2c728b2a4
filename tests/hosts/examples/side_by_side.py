import numpy as np
from sklearn.datasets import load_iris
from sklearn.mixture import GaussianMixture
import mvmix

X = load_iris().data                                  # 150 x 4
for name, gm in (("scikit-learn", GaussianMixture(3, random_state=0)),
                 ("mvmix", mvmix.GaussianMixture(3, random_state=0))):
    gm.fit(X)
    print("%-12s loglik %.4f  bic %.3f  sizes %s" % (name, gm.score(X) * len(X), gm.bic(X),
                                                      np.bincount(gm.predict(X)).tolist()))

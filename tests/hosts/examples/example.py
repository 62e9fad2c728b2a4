import numpy as np
import mvmix

x = np.loadtxt("data/faithful.csv", delimiter=",", skiprows=1)   # 272 x 2
fit = mvmix.fit(x, 2)                        # 20 seeded starts, then EM to convergence
print("loglik %.2f  bic %.2f" % (fit.loglik, fit.bic))
print("means", fit.means.round(3).tolist())
print("proportions", fit.proportions.round(3).tolist())
print("first labels", fit.labels[:8].tolist(), " notes kept:", fit.notes.total)

# New rows under the fitted parameters: posteriors, labels (1..g), log densities.
new = fit.predict([[2.0, 50.0], [4.5, 80.0], [3.3, 70.0]])
print("new labels", new.labels.tolist(), " log densities", new.logdens.round(3).tolist())

# Model choice: every g of 1..5 under the four covariance types, one call; smallest BIC wins
# (random_state=0: a fixed seed, so the output is the same on every run; None draws one).
table, best = mvmix.select(x, n_components=range(1, 6), random_state=0)
print(table)
print("chosen:", best.n_components, best.covariance_type)

# The routines of mvmix.h one by one: estimates from a grouping, then 5 EM iterations.
label = np.where(x[:, 0] < 3, 1, 2).astype(np.int32)
xf = np.asfortranarray(x)
e = mvmix.raw.estimates(xf, g=2, label=label, ncov=2)
r = mvmix.raw.loop(xf, mu=e.mu, sigmainv=e.sigmainv, sigma=e.sigma, dets=e.dets, prop=e.prop,
                   ncov=2, tolrec=np.array([0.0, 6.0, 0.0, 6.0]))
print("after 5 iterations: loglik %.2f, status %d" % (r.loglik, r.ier))

# The control block, by name or by slot number.
mvmix.control.unit = 0                       # messages to standard error
print("slot 41 =", mvmix.control[41])

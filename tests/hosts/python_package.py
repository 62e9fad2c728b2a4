"""The installed package (run by python_package_test.sh from outside the checkout, without
MVMIX_LIBRARY): it is imported from the environment, loads the library it bundles, holds every
module of the checkout, carries the project's version, gives the numbers of the build's library,
and works without scikit-learn except for the estimator."""

import glob
import importlib.metadata
import json
import os
import re
import subprocess
import sys
import unittest

import numpy as np

import mvmix

SOURCE = os.environ["MVMIX_SOURCE_DIR"]
IRIS = np.loadtxt(os.path.join(SOURCE, "data", "iris.csv"), delimiter=",", skiprows=1,
                  usecols=range(4))
PACKAGE_DIR = os.path.dirname(os.path.abspath(mvmix.__file__))

# Prints the fit of iris by the library that mvmix loads, as hexadecimal text.
FIT_SCRIPT = """
import json, sys
import numpy as np
import mvmix
if len(sys.argv) > 2:
    mvmix.load(sys.argv[2])
x = np.loadtxt(sys.argv[1], delimiter=",", skiprows=1, usecols=range(4))
r = mvmix.fit(x, 3, seed=2)
print(json.dumps([mvmix.library_path(), r.loglik.hex()] +
                 [v.hex() for a in (r.means, r.covariances, r.proportions) for v in a.ravel()]))
"""


class Installed(unittest.TestCase):

    def test_imported_from_the_environment_with_its_own_library(self):
        self.assertNotIn("MVMIX_LIBRARY", os.environ)
        self.assertTrue(PACKAGE_DIR.startswith(sys.prefix + os.sep), PACKAGE_DIR)
        self.assertFalse(PACKAGE_DIR.startswith(os.path.realpath(SOURCE) + os.sep))
        self.assertEqual(mvmix.library_path(), os.path.join(PACKAGE_DIR, "libmvmix.so"))

    def test_every_module_of_the_checkout_is_installed(self):
        ours = {os.path.basename(f) for f in glob.glob(os.path.join(SOURCE, "python", "mvmix",
                                                                    "*.py"))}
        installed = {os.path.basename(f) for f in glob.glob(os.path.join(PACKAGE_DIR, "*.py"))}
        self.assertEqual(ours - installed, set())

    def test_the_projects_version(self):
        with open(os.path.join(SOURCE, "include", "mvmix.h")) as f:
            version = re.search(r'^#define MVMIX_VERSION "([0-9.]+)"$', f.read(), re.M).group(1)
        self.assertEqual(mvmix.__version__, version)
        self.assertEqual(importlib.metadata.version("mvmix"), version)

    def test_the_numbers_of_the_builds_library(self):
        data = os.path.join(SOURCE, "data", "iris.csv")
        runs = [json.loads(subprocess.run([sys.executable, "-c", FIT_SCRIPT, data] + extra,
                                          check=True, capture_output=True, text=True).stdout)
                for extra in ([], [os.environ["BUILD_LIBRARY"]])]
        self.assertEqual(runs[0][0], os.path.join(PACKAGE_DIR, "libmvmix.so"))
        self.assertEqual(runs[1][0], os.environ["BUILD_LIBRARY"])
        self.assertEqual(runs[0][1:], runs[1][1:])

    def test_without_scikit_learn(self):
        script = ("import sys; sys.modules['sklearn'] = None\n"
                  "import numpy as np, mvmix\n"
                  "r = mvmix.fit(np.array([[0.0, 1.0], [1.0, 0.5], [2.0, 3.0], [4.0, 2.5]]), 1)\n"
                  "print(r.status)\n"
                  "try:\n"
                  "    mvmix.GaussianMixture\n"
                  "except ImportError:\n"
                  "    print('no estimator')\n")
        out = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True,
                             text=True).stdout
        self.assertEqual(out.split("\n"), ["0", "no estimator", ""])


if __name__ == "__main__":
    unittest.main(verbosity=1)

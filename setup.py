"""Builds the Python package: the library from the sources of this checkout with CMake (its own
exactness flags, no tests, no program), copied into the package as mvmix/libmvmix.so.

Environment: CMAKE (the cmake program, default "cmake"), CMAKE_BUILD_PARALLEL_LEVEL (build jobs,
default the number of cores up to 8), MVMIX_CMAKE_ARGS (more arguments for the configure step).
"""

import os
import re
import shlex
import shutil

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # building without the wheel package (an sdist, say)
    bdist_wheel = None

HERE = os.path.dirname(os.path.abspath(__file__))


class BuildWithLibrary(build_py):
    """build_py, then the library built by CMake and copied into the package."""

    def run(self):
        super().run()
        build_temp = self.get_finalized_command("build").build_temp
        cmake_dir = os.path.abspath(os.path.join(build_temp, "cmake"))
        cmake = os.environ.get("CMAKE", "cmake")
        if shutil.which(cmake) is None:
            raise SystemExit("mvmix: building the library needs CMake (%s not found)" % cmake)
        configure = [cmake, "-S", HERE, "-B", cmake_dir, "-DCMAKE_BUILD_TYPE=Release",
                     "-DMVMIX_BUILD_TESTS=OFF", "-DMVMIX_BUILD_TOOLS=OFF",
                     "-DMVMIX_BUILD_BENCH=OFF", "-DMVMIX_SANITIZE=OFF"]
        configure += shlex.split(os.environ.get("MVMIX_CMAKE_ARGS", ""))
        self.spawn(configure)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 8))
        self.spawn([cmake, "--build", cmake_dir, "--target", "mvmix", "--parallel", jobs])
        built = os.path.realpath(os.path.join(cmake_dir, "libmvmix.so"))
        target = os.path.join(self.build_lib, "mvmix", "libmvmix.so")
        self.mkpath(os.path.dirname(target))
        self.copy_file(built, target, preserve_mode=True)


class BinaryDistribution(Distribution):
    """The package holds a compiled library, so its wheel is for one platform."""

    def has_ext_modules(self):
        return True


cmdclass = {"build_py": BuildWithLibrary}
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """The library is loaded through ctypes, not as an extension module: the wheel does not
        depend on the Python version or its ABI, only on the platform."""

        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            _, _, plat = super().get_tag()
            return "py3", "none", plat

    cmdclass["bdist_wheel"] = PlatformWheel


def version():
    with open(os.path.join(HERE, "python", "mvmix", "__init__.py")) as f:
        return re.search(r'^__version__ = "([^"]+)"', f.read(), re.M).group(1)


# setuptools' build tree beside CMake's build/ of the checkout, not inside it.
setup(version=version(), package_dir={"": "python"}, packages=["mvmix"], cmdclass=cmdclass,
      distclass=BinaryDistribution, options={"build": {"build_base": "build-python"}})

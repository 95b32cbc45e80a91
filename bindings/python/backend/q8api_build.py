"""The package's build backend: setuptools' own, found where Debian puts it.

pip builds a package in an isolated environment that it fills from a package index; with no
index reachable that fails before setuptools is even asked.  So the package asks pip for
nothing up front and this module looks for setuptools itself: in the build environment, else,
under Debian's Python, where python3-setuptools and python3-wheel put them (their copies are
patched for that interpreter, so no other one takes them).  When neither has it, pip is asked
for setuptools and wheel as usual.
"""

import os
import sys

_DEBIAN = "/usr/lib/python3/dist-packages"


def _setuptools():
    try:
        from setuptools import build_meta
        from setuptools.config import pyprojecttoml  # noqa: F401  ([project]: 61 and later)
    except ImportError:
        return None
    return build_meta


def _backend():
    """setuptools.build_meta, or None when no setuptools of 61 or later can be found."""
    backend = _setuptools()
    if backend is None and sys.base_prefix == "/usr" and os.path.isdir(_DEBIAN):
        for name in [m for m in sys.modules if m.split(".")[0] in ("setuptools", "pkg_resources")]:
            del sys.modules[name]
        sys.path.append(_DEBIAN)  # last: whatever the build environment has comes first
        backend = _setuptools()
    return backend


def _requires(hook, config_settings):
    backend = _backend()
    if backend is None:
        return ["setuptools>=61", "wheel"]
    wanted = getattr(backend, hook)(config_settings)
    try:
        import wheel  # noqa: F401
    except ImportError:
        return wanted
    return [r for r in wanted if not r.startswith("wheel")]


def _run(hook, *args):
    backend = _backend()
    if backend is None:
        raise RuntimeError("q8api builds with setuptools 61 or later: install python3-setuptools "
                           "(Debian) or setuptools")
    return getattr(backend, hook)(*args)


def get_requires_for_build_wheel(config_settings=None):
    return _requires("get_requires_for_build_wheel", config_settings)


def get_requires_for_build_sdist(config_settings=None):
    return _requires("get_requires_for_build_sdist", config_settings)


def get_requires_for_build_editable(config_settings=None):
    return _requires("get_requires_for_build_editable", config_settings)


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _run("prepare_metadata_for_build_wheel", metadata_directory, config_settings)


def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
    return _run("prepare_metadata_for_build_editable", metadata_directory, config_settings)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _run("build_wheel", wheel_directory, config_settings, metadata_directory)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    return _run("build_editable", wheel_directory, config_settings, metadata_directory)


def build_sdist(sdist_directory, config_settings=None):
    return _run("build_sdist", sdist_directory, config_settings)

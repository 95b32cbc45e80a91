"""The package's tests run against the library and q8emu of the repository's build (build/default,
or $Q8_BUILD_DIR), unless $Q8API_LIBRARY and $Q8EMU name others."""

import os
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
BUILD = Path(os.environ.get("Q8_BUILD_DIR", ROOT / "build" / "default"))
SRC = Path(__file__).resolve().parents[1] / "src"

if str(SRC) not in sys.path:
    sys.path.insert(0, str(SRC))
# The pytest runs that tests start in child processes find the package the same way.
os.environ["PYTHONPATH"] = os.pathsep.join(
    [str(SRC)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
os.environ.setdefault("Q8API_LIBRARY", str(BUILD / "link" / "libq8api.so"))
os.environ.setdefault("Q8EMU", str(BUILD / "emulator" / "q8emu"))

import q8api.pytest_plugin  # noqa: E402


def pytest_configure(config: pytest.Config) -> None:
    # Installed, the package registers the plugin through its entry point; from the source tree
    # the tests register it themselves.
    if not config.pluginmanager.is_registered(q8api.pytest_plugin):
        config.pluginmanager.register(q8api.pytest_plugin, "q8api")


@pytest.fixture
def header_text():
    def read(name: str) -> str:
        return (ROOT / "include" / name).read_text()

    return read

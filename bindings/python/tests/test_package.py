"""The package as a user gets it: pip install from a copy of the source tree with no package
index, the version command, the example script, and the pytest plugin through its entry point."""

import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parents[1]


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """A virtual environment of Debian's Python (where pytest is) with the package installed."""
    base = tmp_path_factory.mktemp("package")
    tree = base / "python"
    shutil.copytree(HERE, tree, ignore=shutil.ignore_patterns("build", "*.egg-info",
                                                               "__pycache__", ".pytest_cache"))
    env_dir = base / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(env_dir)],
                   check=True)
    python = env_dir / "bin" / "python"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PIP_NO_INDEX"] = "1"  # nothing may come from a package index
    pip = subprocess.run([str(python), "-m", "pip", "install", "--no-cache-dir", str(tree)],
                         env=env, capture_output=True, text=True, timeout=300)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    return python, env


def run(venv, *args, cwd=None):
    python, env = venv
    return subprocess.run([str(python), *args], env=env, cwd=cwd, capture_output=True, text=True,
                          timeout=120)


def test_version_names_the_package_and_the_library(venv):
    out = run(venv, "-m", "q8api", "--version")
    assert out.returncode == 0, out.stderr
    import q8api
    assert out.stdout.splitlines() == [
        f"q8api (Python package) {q8api.__version__}",
        f"libq8api {q8api.__version__} ({os.path.realpath(os.environ['Q8API_LIBRARY'])})",
    ]


def test_installed_files_carry_their_type_marker(venv):
    out = run(venv, "-c", "import q8api, pathlib; print(pathlib.Path(q8api.__file__).parent)")
    folder = Path(out.stdout.strip())
    assert (folder / "py.typed").is_file() and "site-packages" in str(folder)


def test_the_example_runs_against_q8emu(venv, tmp_path):
    out = run(venv, str(HERE / "examples" / "tour.py"), cwd=tmp_path)
    assert out.returncode == 0, out.stdout + out.stderr
    assert "identity: Q8 EMULATED CARD sw 0x9000" in out.stdout
    assert "purse balance: 75" in out.stdout


def test_the_plugin_comes_through_its_entry_point(venv, tmp_path):
    (tmp_path / "test_app.py").write_text(textwrap.dedent('''
        def test_reads_the_card(q8_reader, q8_emulator):
            q8_emulator.insert("i2c", "inside")
            assert q8_reader.detect_icc_type() == 0x35
    '''))
    out = run(venv, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(tmp_path), cwd=tmp_path)
    assert out.returncode == 0 and "1 passed" in out.stdout, out.stdout + out.stderr

"""pytest fixtures for applications that use a card reader: the emulator and a reader on it.

    def test_pays(q8_reader, q8_emulator):
        q8_emulator.insert("mifare1k", "inside")
        ...

    @pytest.mark.q8_emulator(card="cpu", pace=9600)   # how q8_emulator starts q8emu
    def test_slow_line(q8_reader): ...

q8_emulator starts one q8emu for the test and stops it afterwards, whatever the test did;
q8_reader is a q8api.Reader connected to it, closed afterwards.  q8_emulators starts more:
q8_emulators(card="cpu") gives another running Emulator, each stopped after the test.

The plugin is registered through the package's pytest11 entry point once q8api is installed.
"""

from __future__ import annotations

from typing import Any, Callable, Iterator, List

import pytest

from .emulator import Emulator
from .reader import Reader


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers",
        "q8_emulator(card=None, image=None, pace=None, trace=False): how the q8_emulator "
        "fixture starts q8emu",
    )


def _options(request: pytest.FixtureRequest) -> dict:
    marker = request.node.get_closest_marker("q8_emulator")
    if marker is None:
        return {}
    if marker.args:
        return {"card": marker.args[0], **marker.kwargs}
    return dict(marker.kwargs)


@pytest.fixture
def q8_emulator(request: pytest.FixtureRequest) -> Iterator[Emulator]:
    """A running q8emu (an empty reader, or as the q8_emulator mark says), stopped after the
    test."""
    with Emulator(**_options(request)) as emu:
        yield emu


@pytest.fixture
def q8_reader(q8_emulator: Emulator) -> Iterator[Reader]:
    """A q8api.Reader connected to q8_emulator, closed after the test."""
    with q8_emulator.reader() as reader:
        yield reader


@pytest.fixture
def q8_emulators() -> Iterator[Callable[..., Emulator]]:
    """A factory of running emulators (arguments as Emulator's), all stopped after the test."""
    started: List[Emulator] = []

    def start(*args: Any, **kwargs: Any) -> Emulator:
        emu = Emulator(*args, **kwargs)
        started.append(emu)
        return emu.start()

    try:
        yield start
    finally:
        for emu in started:
            emu.stop()

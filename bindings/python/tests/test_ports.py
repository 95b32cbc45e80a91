"""A reader opened by its device's path: through the library's table, a Q8_PORT_<n> variable and
the ports file, each checked by connecting to q8emu and seeing the connect on its line."""

import os

import pytest

import q8api
from q8api import errors, ports


@pytest.fixture(autouse=True)
def no_user_map(monkeypatch, tmp_path):
    # The machine's own ports file and variables stay out of the tests.
    monkeypatch.setenv("Q8_PORTS_FILE", "")
    for name in list(os.environ):
        if name.startswith("Q8_PORT_"):
            monkeypatch.delenv(name)


def ports_file(tmp_path, text, mode=0o600):
    path = tmp_path / "ports"
    path.write_text(text)
    path.chmod(mode)
    return path


def connects(emu, device, port):
    """A Reader opened by device is on port and reaches this emulator."""
    before = len(emu.commands())
    with q8api.Reader(device) as reader:
        assert (reader.port, reader.device) == (port, os.fsdecode(device))
        assert reader.status()
    assert len(emu.commands()) == before + 2  # the connect and the status


def test_a_device_of_the_table_and_a_link_to_it(q8_emulator, tmp_path, monkeypatch):
    connects(q8_emulator, q8_emulator.device, q8_emulator.port)
    link = tmp_path / "ttyV0"
    link.symlink_to(q8_emulator.device)
    connects(q8_emulator, link, q8_emulator.port)  # a path-like object, and a link
    monkeypatch.chdir(tmp_path)
    connects(q8_emulator, "ttyV0", q8_emulator.port)  # relative to the working directory


def test_a_variable_and_the_ports_file_come_before_the_table(q8_emulator, tmp_path,
                                                             monkeypatch):
    link = tmp_path / "by-id-reader"
    link.symlink_to(q8_emulator.device)
    monkeypatch.setenv("Q8_PORTS_FILE", str(ports_file(
        tmp_path, f"# readers\n  78\t{link}   # the counter\n79 {link}\nbad line\n")))
    connects(q8_emulator, link, 78)  # the file's first line for the device
    monkeypatch.setenv("Q8_PORT_77", str(link))
    connects(q8_emulator, link, 77)  # the variable before the file
    monkeypatch.setenv("Q8_PORT_77", "")  # empty: unset
    connects(q8_emulator, link, 78)
    assert ports.device_of_port(78) == str(link)
    assert ports.device_of_port(q8_emulator.port) == q8_emulator.device


@pytest.mark.parametrize("why", ["group-writable", "relative", "remapped"])
def test_a_mapping_the_library_would_not_take_is_not_taken(q8_emulator, tmp_path, monkeypatch,
                                                           why):
    # The device is named only where the library would not look, or its table's number is
    # mapped elsewhere: no port number opens it, so no number may be given for it.
    target = tmp_path / "elsewhere"
    target.write_text("")
    device = str(target)
    if why == "group-writable":
        monkeypatch.setenv("Q8_PORTS_FILE", str(ports_file(tmp_path, f"80 {device}\n", 0o620)))
    elif why == "relative":
        monkeypatch.setenv("Q8_PORT_80", "elsewhere")
        monkeypatch.chdir(tmp_path)
    else:
        device = q8_emulator.device
        monkeypatch.setenv(f"Q8_PORT_{q8_emulator.port}", "/dev/null")
    assert ports.port_of_device(device) == 0
    with pytest.raises(errors.PortUnavailableError) as e:
        q8api.Reader(device)
    assert (e.value.code, e.value.function) == (0x3000, "Q8_Connect")
    assert q8_emulator.commands() == []


def test_an_unknown_path_fails_as_an_unknown_port(q8_emulator):
    with pytest.raises(errors.PortUnavailableError) as by_number:
        q8api.Reader(999)  # /dev/ttyS998: no such device
    for path in ("/dev/null", "/nonexistent/ttyUSB0", "/dev/ttyUSB999999"):
        with pytest.raises(errors.PortUnavailableError) as by_path:
            q8api.Reader(path)
        assert (by_path.value.code, by_path.value.function) == \
            (by_number.value.code, by_number.value.function)

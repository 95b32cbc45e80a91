"""The real smart-card stack around the driver: q8emu on a pseudo-terminal,
pcscd on a private socket with a reader configuration of its own, and the
PC/SC clients (pyscard here, pcsc_scan and opensc-tool as programs).

Nothing touches the system's pcscd: the socket lives in a directory of this
run, handed to pcscd the systemd way (LISTEN_FDS, descriptor 3), and the
clients find it through PCSCLITE_CSOCK_NAME, which the client library reads
once per process: it is set here, before any test runs.  Every process
started here is stopped when its test ends, fails or is interrupted, and
again at exit; pcscd runs with --auto-exit and q8emu ends with its standard
input, should this process die without cleaning up.

Environment: Q8_BUILD_DIR (the build tree, default build/default) and
Q8_IFD_DRIVER (the driver to load, default the one in the build tree);
Q8_PACKAGE_ROOT (test_package.py: a root the Debian packages are installed in).
"""

import atexit
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from q8emu_stdin import StdinEmulator  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(os.environ.get("Q8_BUILD_DIR", os.path.join(ROOT, "build", "default")))
DRIVER = os.path.abspath(
    os.environ.get("Q8_IFD_DRIVER", os.path.join(BUILD, "pcsc", "libifd_q8.so")))
Q8EMU = os.path.join(BUILD, "emulator", "q8emu")
PCSCD = shutil.which("pcscd", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")

RUN_DIR = tempfile.mkdtemp(prefix="q8pcsc-")
SOCKET = os.path.join(RUN_DIR, "pcscd.comm")
os.environ["PCSCLITE_CSOCK_NAME"] = SOCKET

from smartcard import scard  # noqa: E402  (after PCSCLITE_CSOCK_NAME)

_children = []


def _private_run_possible():
    """Whether pcscd can run with a /run/pcscd of its own (root, namespaces)."""
    if shutil.which("unshare") is None or os.geteuid() != 0:
        return False
    os.makedirs("/run/pcscd", exist_ok=True)  # as pcscd itself would
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                            "mount -t tmpfs q8pcsc /run/pcscd"], capture_output=True)
    return probe.returncode == 0


PRIVATE_RUN = _private_run_possible()


def _kill_all():
    for p in _children:
        if p.poll() is None:
            p.kill()
            p.wait()
    shutil.rmtree(RUN_DIR, ignore_errors=True)


atexit.register(_kill_all)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))


def wait_until(predicate, timeout=15.0, step=0.05):
    """True as soon as predicate() holds, False after `timeout` seconds."""
    end = time.monotonic() + timeout
    while True:
        if predicate():
            return True
        if time.monotonic() > end:
            return False
        time.sleep(step)


class Emulator(StdinEmulator):
    """q8emu on a pseudo-terminal, steered through its standard input; its
    standard error kept in the run's directory."""

    def __init__(self, card=None, pace=None, trace=False):
        args = [Q8EMU]
        if card:
            args += ["--card", card]
        if pace:
            args += ["--pace", str(pace)]
        if trace:
            args += ["--trace"]
        self.stderr = open(os.path.join(RUN_DIR, "q8emu-%d.err" % len(_children)), "w+")
        super().__init__(args, self.stderr)
        _children.append(self.proc)

    def stats(self):
        return dict(line.split() for line in self.command("stats").splitlines())

    def stop(self):
        super().stop()
        self.stderr.close()


def reader_conf(name, devicename):
    """A reader configuration file's text for the driver under test."""
    return 'FRIENDLYNAME "%s"\nDEVICENAME %s\nLIBPATH %s\n' % (name, devicename, DRIVER)


class Pcscd:
    """pcscd with one reader configuration file, on the run's socket."""

    def __init__(self, devicename, name="Q8 test", apdu_log=True, conf_text=None, mounts=(),
                 env_extra=None):
        self.name = name
        self.conf = tempfile.mkdtemp(dir=RUN_DIR, prefix="conf-")
        if conf_text is None:
            conf_text = reader_conf(name, devicename)
        files = conf_text if isinstance(conf_text, dict) else {"q8api": conf_text}
        for file_name, text in files.items():
            with open(os.path.join(self.conf, file_name), "w") as f:
                f.write(text)
        self.log_path = os.path.join(self.conf + ".log")
        if os.path.exists(SOCKET):
            os.unlink(SOCKET)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(SOCKET)
        listener.listen(64)
        fd = listener.fileno()
        # The socket goes to descriptor 3 in the shell that becomes pcscd
        # (exec keeps the process id that LISTEN_PID names).  Inside a mount
        # namespace of its own, with a private /run/pcscd, a pcscd that missed
        # the socket could not reach the system's either.
        move = "" if fd == 3 else " 3<&%d %d<&-" % (fd, fd)
        script = 'LISTEN_PID=$$ LISTEN_FDS=1 exec "$0" "$@"' + move
        prefix = []
        if PRIVATE_RUN:
            script = "mount -t tmpfs q8pcsc /run/pcscd || exit 97; " + script
            prefix = ["unshare", "--mount", "--propagation", "private"]
        # Directories bound over others for this pcscd alone (SOURCE, TARGET).
        assert PRIVATE_RUN or not mounts
        for source, target in mounts:
            script = 'mount --bind "%s" "%s" || exit 97; ' % (source, target) + script
        args = [PCSCD, "--foreground", "--debug", "--config", self.conf, "--auto-exit"]
        if apdu_log:
            args.append("--apdu")
        env = dict(os.environ)
        env.pop("PCSCLITE_CSOCK_NAME", None)
        env.update(env_extra or {})
        with open(self.log_path, "w") as log:
            self.proc = subprocess.Popen(prefix + ["/bin/bash", "-c", script] + args, env=env,
                                         pass_fds=(fd,), stdout=log, stderr=subprocess.STDOUT,
                                         start_new_session=True)
        listener.close()
        _children.append(self.proc)
        if not wait_until(lambda: "Started by systemd" in self.log() or self.proc.poll() is not None,
                          10):
            self.proc.kill()
        if "Started by systemd" not in self.log():
            self.stop()
            raise AssertionError("pcscd did not take the private socket:\n" + self.log()[-2000:])

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def stop(self):
        """SIGINT: pcscd closes its channels (the driver's CloseChannel)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


class Context:
    """A PC/SC context of this process."""

    def __init__(self):
        rv, self.h = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
        assert rv == scard.SCARD_S_SUCCESS, scard.SCardGetErrorMessage(rv)

    def readers(self):
        rv, readers = scard.SCardListReaders(self.h, [])
        return readers if rv == scard.SCARD_S_SUCCESS else []

    def state(self, reader, current=scard.SCARD_STATE_UNAWARE, timeout_ms=0):
        """(result, event state, ATR) of SCardGetStatusChange."""
        rv, states = scard.SCardGetStatusChange(self.h, timeout_ms, [(reader, current, [])])
        if rv != scard.SCARD_S_SUCCESS:
            return rv, 0, []
        _, event, atr = states[0]
        return rv, event, atr

    def present(self, reader):
        return bool(self.state(reader)[1] & scard.SCARD_STATE_PRESENT)

    def release(self):
        scard.SCardReleaseContext(self.h)


class Card:
    """A connection to one reader (slot)."""

    def __init__(self, ctx, reader, share=scard.SCARD_SHARE_SHARED,
                 protocols=scard.SCARD_PROTOCOL_T0 | scard.SCARD_PROTOCOL_T1):
        self.ctx = ctx
        self.rv, self.h, self.protocol = scard.SCardConnect(ctx.h, reader, share, protocols)

    @property
    def pci(self):
        """The protocol control information of the protocol connected with."""
        return scard.SCARD_PCI_T1 if self.protocol == scard.SCARD_PROTOCOL_T1 else \
            scard.SCARD_PCI_T0

    def transmit(self, apdu):
        """The response APDU, status word included, as a list of bytes."""
        rv, response = scard.SCardTransmit(self.h, self.pci, list(apdu))
        assert rv == scard.SCARD_S_SUCCESS, scard.SCardGetErrorMessage(rv)
        return response

    def control(self, code, data=()):
        return scard.SCardControl(self.h, code, list(data))

    def disconnect(self, disposition=scard.SCARD_LEAVE_CARD):
        return scard.SCardDisconnect(self.h, disposition)


class Stack:
    """An emulator, a pcscd serving it and a context; slots by role."""

    # The tests offer cards at the gate of a fresh emulator, which refuses
    # insertion until something permits it: the driver does, when asked.
    def __init__(self, card=None, options=":9600:insertion=permit", pace=None, name="Q8 test", apdu_log=True,
                 device=None, before=(), conf_text=None, mounts=(), env=None):
        self.emu = Emulator(card, pace)
        for step in before:  # control commands (or calls) before pcscd starts
            step(self.emu) if callable(step) else self.emu.command(step)
        if conf_text is not None:
            conf_text = conf_text.replace("@DEVICE@", self.emu.device)
        self.pcscd = Pcscd((device or self.emu.device) + options, name, apdu_log, conf_text,
                           mounts, env)
        self.ctx = None
        self.ctx = Context()
        assert wait_until(lambda: len(self.ctx.readers()) >= 2), self.pcscd.log()[-3000:]
        self.readers = sorted(self.ctx.readers())
        self.contact, self.contactless = self.readers[0], self.readers[1]
        self.sams = self.readers[2:]

    def wait_present(self, reader, present=True, timeout=15.0):
        return wait_until(lambda: self.ctx.present(reader) == present, timeout)

    def connect(self, reader, **kw):
        card = Card(self.ctx, reader, **kw)
        assert card.rv == scard.SCARD_S_SUCCESS, scard.SCardGetErrorMessage(card.rv)
        return card

    def card_answers(self, reader=None):
        """Whether a new connection to the card works (SELECT of the MF)."""
        card = Card(self.ctx, reader or self.contact)
        if card.rv != scard.SCARD_S_SUCCESS:
            return False
        rv, response = scard.SCardTransmit(card.h, card.pci,
                                           [0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00])
        card.disconnect()
        return rv == scard.SCARD_S_SUCCESS and response == [0x90, 0x00]

    def stop(self):
        if self.ctx:
            self.ctx.release()
        self.pcscd.stop()
        self.emu.stop()


@pytest.fixture
def make_stack():
    """Stack(card, options, ...) for a test; each is stopped afterwards."""
    made = []

    def make(*args, **kw):
        made.append(Stack(*args, **kw))
        return made[-1]

    yield make
    for stack in made:
        stack.stop()


def hexs(data):
    return " ".join("%02X" % b for b in data)


def unhex(text):
    return list(bytes.fromhex(text.replace(":", " ")))

"""The reader emulator q8emu as a child process, for tests of applications without a reader.

    from q8api.emulator import Emulator

    with Emulator(card="mifare1k") as emu:       # q8emu on a new pseudo-terminal
        with emu.reader() as reader:             # a q8api.Reader connected to it
            reader.rf.activate()
            emu.fault("silent")                  # the next command gets no answer
            ...
        print(emu.stats()["commands"], emu.log(4))

Each Emulator is one q8emu process with its own pseudo-terminal and its own control port on
127.0.0.1 (a free port picked at start), authenticated with the secret q8emu writes for that
run; several can run at once.  stop() (or the end of the with block) ends the process, also when
the block raised, and an Emulator left running is stopped when the interpreter exits.

q8emu is found through $Q8EMU, then beside the library (its folder, ../bin, ../emulator), then
on the PATH.
"""

from __future__ import annotations

import ctypes
import os
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import weakref
from pathlib import Path
from typing import Callable, Dict, List, NamedTuple, Optional, Tuple, Union

from . import _lib
from .reader import Reader

ENV_PROGRAM = "Q8EMU"

FAMILIES = ("cpu", "sle4442", "sle4428", "i2c", "typea", "typeb", "mifare1k", "mifare4k")
PLACES = ("gate", "inside", "contact", "contactless", "ejected")
_CONTACT = ("cpu", "sle4442", "sle4428", "i2c")

FaultArg = Union[str, int, bytes, bytearray]


class EmulatorError(Exception):
    """q8emu could not be started or reached, or refused a control command."""


class LogEntry(NamedTuple):
    """One entry of the emulator's log: what it received or sent, byte for byte.

    kind: 'command' (a good frame that started a command), 'repeat' (its second sending),
    'damaged' (damage says why), 'enq', 'noise', or 'sent' (an answer: ACK, reply, fault bytes).
    """

    kind: str
    data: bytes
    damage: Optional[str] = None

    def __repr__(self) -> str:
        damage = f" ({self.damage})" if self.damage else ""
        return f"LogEntry({self.kind}{damage} {self.data.hex(' ').upper()})"


def find_program() -> str:
    """The q8emu to run: $Q8EMU, else beside the library, else on the PATH."""
    explicit = os.environ.get(ENV_PROGRAM)
    if explicit:
        return explicit
    name = "q8emu.exe" if sys.platform == "win32" else "q8emu"
    try:
        path = _lib.library_path(_lib.library())
    except OSError:
        path = None
    if path:
        folder = Path(path).parent
        for candidate in (folder / name, folder.parent / "bin" / name,
                          folder.parent / "emulator" / name):
            if candidate.is_file() and os.access(candidate, os.X_OK):
                return str(candidate)
    found = shutil.which(name)
    if found:
        return found
    raise EmulatorError(f"cannot find q8emu: set {ENV_PROGRAM} to its path, or put it on the PATH")


def _die_with_parent() -> Optional[Callable[[], None]]:
    """A preexec function that has the child sent SIGTERM when this process dies, so that an
    interpreter killed outright leaves no emulator behind (Linux only).  The signal follows the
    thread that started the child, so it is used only from the main thread."""
    if not sys.platform.startswith("linux"):
        return None
    if threading.current_thread() is not threading.main_thread():
        return None
    try:
        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (OSError, AttributeError):
        return None
    parent = os.getpid()

    def preexec() -> None:
        prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG
        if os.getppid() != parent:  # the parent died before the line above ran
            os.kill(os.getpid(), signal.SIGTERM)

    return preexec


def _format_arg(value: FaultArg) -> str:
    if isinstance(value, (bytes, bytearray)):
        return value.hex() if value else "-"
    if isinstance(value, bool):
        raise TypeError("a fault argument is text, a number or bytes")
    return str(value)


class _Control:
    """A client of q8emu's control port: one command a line, each answer ending with 'ok' or
    'error: ...'.  Reconnects once when the emulator dropped an idle connection."""

    def __init__(self, host: str, port: int, secret: str, timeout: float) -> None:
        self._address = (host, port)
        self._secret = secret
        self._timeout = timeout
        self._lock = threading.Lock()
        self._sock: Optional[socket.socket] = None
        self._buffer = b""

    def __repr__(self) -> str:  # never the secret
        return f"<q8emu control {self._address[0]}:{self._address[1]}>"

    def _open(self) -> None:
        sock = socket.create_connection(self._address, timeout=self._timeout)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._sock, self._buffer = sock, b""
        answer = self._exchange("auth " + self._secret)
        if answer != ["ok"]:
            self.close()
            raise EmulatorError("q8emu refused the control secret: " + " / ".join(answer))

    def _readline(self) -> Optional[bytes]:
        assert self._sock is not None
        while b"\n" not in self._buffer:
            chunk = self._sock.recv(65536)
            if not chunk:
                return None
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return line.rstrip(b"\r")

    def _exchange(self, line: str) -> List[str]:
        """Sends one line and returns the answer's lines, the last one included; an empty list
        when the connection closed before any answer came."""
        assert self._sock is not None
        self._sock.sendall(line.encode() + b"\n")
        lines: List[str] = []
        while True:
            raw = self._readline()
            if raw is None:
                if lines:
                    raise EmulatorError("q8emu closed the control connection in an answer")
                return lines
            text = raw.decode("utf-8", "replace")
            lines.append(text)
            if text == "ok" or text.startswith("error"):
                return lines

    def command(self, line: str) -> List[str]:
        with self._lock:
            for attempt in range(2):
                try:
                    if self._sock is None:
                        self._open()
                    lines = self._exchange(line)
                except (OSError, EmulatorError) as e:
                    self.close()
                    if isinstance(e, EmulatorError):
                        raise
                    if attempt:
                        raise EmulatorError(f"q8emu's control port failed: {e}") from e
                    continue
                if lines:
                    return lines
                # Closed before the answer: the emulator dropped the connection (it was idle
                # too long) without reading the command, so sending it again is safe.
                self.close()
            raise EmulatorError("q8emu closed the control connection")

    def close(self) -> None:
        if self._sock is not None:
            try:
                self._sock.close()
            finally:
                self._sock = None


class _Process:
    """What an Emulator owns outside Python: the child, its control client, its scratch folder.
    Kept apart so that a finalizer can release it without holding the Emulator alive."""

    def __init__(self) -> None:
        self.child: Optional[subprocess.Popen] = None  # type: ignore[type-arg]
        self.control: Optional[_Control] = None
        self.folder: Optional[str] = None
        self.stderr = None  # type: ignore[var-annotated]

    def release(self) -> None:
        child, self.child = self.child, None
        control, self.control = self.control, None
        if child is not None and child.poll() is None:
            if control is not None:
                try:
                    control.command("quit")
                except EmulatorError:
                    pass
            try:
                child.wait(timeout=5)
            except subprocess.TimeoutExpired:
                child.terminate()
                try:
                    child.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
        if control is not None:
            control.close()
        if child is not None and child.stdout is not None:
            child.stdout.close()
        if self.stderr is not None:
            self.stderr.close()
            self.stderr = None
        folder, self.folder = self.folder, None
        if folder is not None:
            shutil.rmtree(folder, ignore_errors=True)


class Emulator:
    """One q8emu process: a reader on a new pseudo-terminal, driven through its control port.

    card: a family to start with, inside at its own position (cpu, sle4442, sle4428, i2c,
    typea, typeb, mifare1k, mifare4k); image: that card's memory image (bytes or a file);
    pace: space the bytes as a line at this baud rate would (None: answer at once); trace:
    q8emu prints every frame on its standard error (see trace_output()).

    start() runs it (a with block starts it too); port is then the number to give Reader.
    """

    def __init__(self, card: Optional[str] = None, *, image: Union[bytes, str, Path, None] = None,
                 pace: Optional[int] = None, trace: bool = False, program: Optional[str] = None,
                 timeout: float = 10.0) -> None:
        if card is not None and card not in FAMILIES:
            raise ValueError(f"unknown card family {card!r}: give one of {', '.join(FAMILIES)}")
        if image is not None and card is None:
            raise ValueError("image is the memory of the starting card: give card too")
        self.card_family = card
        self._image = image
        self._pace = pace
        self._trace = trace
        self._program = program
        self.timeout = timeout
        self.device: Optional[str] = None
        self.port: Optional[int] = None
        self.control_address: Optional[Tuple[str, int]] = None
        self._res = _Process()
        self._finalizer = weakref.finalize(self, self._res.release)
        self._scratch = 0

    # ---- starting and stopping ---------------------------------------------------------------

    def start(self) -> "Emulator":
        """Starts q8emu and connects to its control port; returns self.  Raises EmulatorError
        (with q8emu's own message) when it does not come up within the time-out."""
        if self._res.child is not None:
            return self
        try:
            self._start()
        except BaseException:
            self._res.release()
            raise
        return self

    def _start(self) -> None:
        program = self._program or find_program()
        res = self._res
        res.folder = tempfile.mkdtemp(prefix="q8emu-")
        # log() promises the bytes on the line as they were, PSCs and keys
        # included, to the tests that read them.
        args = [program, "--control", "0", "--show-secrets"]
        if self.card_family:
            args += ["--card", self.card_family]
        if self._image is not None:
            args += ["--image", self._file_for(self._image)]
        if self._pace:
            args += ["--pace", str(int(self._pace))]
        if self._trace:
            args.append("--trace")
        res.stderr = open(os.path.join(res.folder, "stderr"), "w+b")
        try:
            res.child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=res.stderr, preexec_fn=_die_with_parent(),
                                         close_fds=True)
        except OSError as e:
            raise EmulatorError(f"cannot run {program}: {e}") from e
        lines = self._read_banner(("device", "port", "control", "control-secret"))
        self.device = lines["device"]
        self.port = int(lines["port"])
        host, _, port = lines["control"].rpartition(":")
        self.control_address = (host, int(port))
        # The secret proves to the control port that this is the user who started q8emu.
        with open(lines["control-secret"], encoding="ascii") as f:
            secret = f.read().strip()
        res.control = _Control(host, int(port), secret, self.timeout)
        res.control.command("#")  # authenticated and answering

    def _read_banner(self, keys: Tuple[str, ...]) -> Dict[str, str]:
        """The lines 'KEY VALUE' q8emu prints when it is ready."""
        child = self._res.child
        assert child is not None and child.stdout is not None
        want = set(keys)
        found: Dict[str, str] = {}
        buffer = b""
        deadline = time.monotonic() + self.timeout
        with selectors.DefaultSelector() as sel:
            sel.register(child.stdout, selectors.EVENT_READ)
            while not want <= found.keys():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise EmulatorError(f"q8emu did not start within {self.timeout} s"
                                        + self._stderr_tail())
                if not sel.select(left):
                    continue
                chunk = os.read(child.stdout.fileno(), 4096)
                if not chunk:
                    child.wait(timeout=self.timeout)
                    raise EmulatorError(f"q8emu exited with status {child.returncode}"
                                        + self._stderr_tail())
                buffer += chunk
                *complete, buffer = buffer.split(b"\n")
                for line in complete:
                    key, _, value = line.decode("utf-8", "replace").strip().partition(" ")
                    found[key] = value
        return found

    def _stderr_tail(self) -> str:
        err = self._res.stderr
        if err is None:
            return ""
        err.flush()
        err.seek(0)
        text = err.read()[-2000:].decode("utf-8", "replace").strip()
        err.seek(0, os.SEEK_END)
        return f": {text}" if text else ""

    def stop(self) -> None:
        """Ends q8emu (quit, then SIGTERM, then SIGKILL) and removes its scratch files.
        Stopping twice does nothing."""
        self._finalizer()

    @property
    def running(self) -> bool:
        """True while the q8emu process runs."""
        child = self._res.child
        return child is not None and child.poll() is None

    @property
    def pid(self) -> Optional[int]:
        return self._res.child.pid if self._res.child is not None else None

    def __enter__(self) -> "Emulator":
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def __repr__(self) -> str:
        if not self.running:
            return "<q8api.Emulator stopped>"
        return f"<q8api.Emulator port={self.port} device={self.device} pid={self.pid}>"

    def reader(self, baud: int = 9600, address: int = 0) -> Reader:
        """A Reader connected to this emulator's pseudo-terminal."""
        if self.port is None:
            raise EmulatorError("the emulator is not started")
        return Reader(self.port, baud=baud, address=address)

    # ---- control commands ------------------------------------------------------------------

    def command(self, line: str) -> str:
        """Runs one control command and returns its answer's text (the lines before 'ok').
        Raises EmulatorError with q8emu's message for an 'error: ...' answer."""
        if "\n" in line or "\r" in line:
            raise ValueError("a control command is one line")
        control = self._res.control
        if control is None:
            raise EmulatorError("the emulator is not running")
        lines = control.command(line)
        if lines[-1] != "ok":
            raise EmulatorError(f"q8emu refused {line.split(' ', 1)[0]!r}: "
                                + lines[-1].partition("error: ")[2])
        return "\n".join(lines[:-1])

    def state(self) -> str:
        """Everything the emulator can tell about itself: line, pacing, faults, models."""
        return self.command("state")

    # The card path.

    def insert(self, family: str, place: Optional[str] = None) -> None:
        """A person offers a card of family at the gate (drawn in when insertion is permitted);
        with place, the card is put straight there: 'gate', 'inside' (its family's own
        position), 'contact', 'contactless', or 'ejected'.  The path must be empty."""
        if family not in FAMILIES:
            raise ValueError(f"unknown card family {family!r}: give one of {', '.join(FAMILIES)}")
        if place is not None and place not in PLACES:
            raise ValueError(f"unknown place {place!r}: give one of {', '.join(PLACES)}")
        self.command(f"insert {family}" + (f" {place}" if place else ""))

    def remove(self) -> None:
        """The person takes the card at the gate (offered or ejected) away.  A card inside is
        moved out by the application (Reader.move_card('0')) or by a new insert after that."""
        self.command("remove")

    def card(self) -> Optional[str]:
        """The family of the card in the path, or None when it is empty."""
        first = self.command("card").splitlines()[0]
        family = first.partition("card: ")[2].split(" ", 1)[0]
        return family if family in FAMILIES else None

    def permit(self) -> None:
        """Permits insertion, as the reader's own command would."""
        self.command("permit")

    def deny(self) -> None:
        """Refuses insertion."""
        self.command("deny")

    def captured(self) -> int:
        """The number of cards in the capture bin."""
        return int(self.command("bin").split()[1])

    def empty_bin(self) -> None:
        """Empties the capture bin."""
        self.command("bin empty")

    # Faults.

    def fault(self, name: str, *args: FaultArg, always: bool = False) -> "ArmedFault":
        """Arms a link fault for the next command (always=True: every command until cleared).
        Returns a handle whose with block clears the fault at its end.

        Faults: silent, ack-second, wrong-ack BYTE, no-reply, noise-ack HEX, noise-stx HEX,
        torn, bad-bcc, len1019, short-len [LEN], bad-type BYTE, negative E1E0 (e.g. '62'),
        delay MS, babble [MS], reply-data HEX, reply-status S0S1S2 (e.g. '300'), reply-raw HEX.
        BYTE and HEX arguments may be given as bytes."""
        words = [name] + [_format_arg(a) for a in args] + ["always" if always else "once"]
        self.command("fault " + " ".join(words))
        return ArmedFault(self, name)

    def clear(self, name: Optional[str] = None) -> None:
        """Disarms every fault, or the one named."""
        self.command("clear" + (f" {name}" if name else ""))

    def faults(self) -> List[str]:
        """The armed faults, one an entry ('silent once'); empty when none is armed."""
        text = self.command("faults")
        return [] if text.strip() == "none" else text.splitlines()

    # Memory images.

    def _file_for(self, image: Union[bytes, str, Path]) -> str:
        if isinstance(image, (bytes, bytearray)):
            return self._scratch_file(bytes(image))
        path = os.path.abspath(os.fspath(image))
        if any(c.isspace() for c in path):
            raise ValueError("q8emu takes file names without blanks")
        return path

    def _scratch_file(self, data: Optional[bytes] = None) -> str:
        assert self._res.folder is not None
        self._scratch += 1
        path = os.path.join(self._res.folder, f"image{self._scratch}")
        if data is not None:
            with open(path, "wb") as f:
                f.write(data)
        return path

    def _image_command(self, sam: Optional[int]) -> str:
        if sam is not None:
            return f"sam {int(sam)}"
        family = self.card()
        if family is None:
            raise EmulatorError("no card in the path to take an image of")
        if family in _CONTACT:
            return "image"
        return "mf" if family.startswith("mifare") else "rf"

    def load_image(self, image: Union[bytes, str, Path], sam: Optional[int] = None) -> None:
        """Loads the memory of the card in the path (or of SAM sam) from bytes or a file, in the
        raw layout save_image gives."""
        self.command(f"{self._image_command(sam)} load {self._file_for(image)}")

    def save_image(self, path: Union[str, Path, None] = None, sam: Optional[int] = None) -> bytes:
        """The memory of the card in the path (or of SAM sam) as raw bytes, also written to
        path when given.  A Mifare dump holds the keys in the clear."""
        target = self._file_for(path) if path is not None else self._scratch_file()
        self.command(f"{self._image_command(sam)} save {target}")
        with open(target, "rb") as f:
            return f.read()

    # SAM slots.

    def install_sam(self, number: int) -> None:
        """Puts a SAM into slot number (1..4)."""
        self.command(f"sam {int(number)} install")

    def remove_sam(self, number: int) -> None:
        """Takes the SAM out of slot number; it loses power."""
        self.command(f"sam {int(number)} remove")

    # Counters, log, pacing.

    def stats(self) -> Dict[str, int]:
        """The link counters: good-frames, commands, repeats, damaged-frames, enqs, idle-enqs,
        noise-bytes, acks, replies, bytes-sent."""
        result = {}
        for line in self.command("stats").splitlines():
            name, _, value = line.partition(" ")
            result[name] = int(value)
        return result

    def reset_stats(self) -> None:
        """Sets every counter to zero and forgets the log."""
        self.command("stats reset")

    def log(self, count: int = 20) -> List[LogEntry]:
        """The last count entries of the log, oldest first.  They hold the bytes on the line,
        PSCs and keys included."""
        entries = []
        for line in self.command(f"log {int(count)}").splitlines():
            if line == "log empty":
                continue
            kind, _, rest = line.partition(" ")
            damage = None
            if rest.startswith("("):
                damage, _, rest = rest[1:].partition(") ")
            entries.append(LogEntry(kind, bytes.fromhex(rest), damage))
        return entries

    def commands(self) -> List[bytes]:
        """The command frames the emulator took, from the log (the last 4096 entries)."""
        return [e.data for e in self.log(100000) if e.kind == "command"]

    def wait_for(self, condition: Callable[[Dict[str, int]], bool],
                 timeout: Optional[float] = None) -> Dict[str, int]:
        """Waits until condition(stats()) holds, e.g. lambda s: s["commands"] >= 3; returns the
        counters.  Raises EmulatorError after timeout seconds (the emulator's time-out)."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            stats = self.stats()
            if condition(stats):
                return stats
            if time.monotonic() > deadline:
                raise EmulatorError(f"the condition did not hold within the time-out: {stats}")
            time.sleep(0.005)

    def pace(self, baud: int) -> None:
        """Spaces the bytes as a line at baud would (0: answer at once)."""
        self.command(f"pace {int(baud)}")

    def trace(self, on: bool = True) -> None:
        """Starts (or stops) printing every frame on q8emu's standard error."""
        self.command("trace " + ("on" if on else "off"))

    def trace_output(self) -> str:
        """What q8emu printed on its standard error so far (the trace, messages)."""
        return self._stderr_tail()[2:]


class ArmedFault:
    """A fault armed by Emulator.fault; its with block clears it at the end."""

    def __init__(self, emulator: Emulator, name: str) -> None:
        self._emulator = emulator
        self.name = name

    def clear(self) -> None:
        """Disarms this fault."""
        self._emulator.clear(self.name)

    def __enter__(self) -> "ArmedFault":
        return self

    def __exit__(self, *exc: object) -> None:
        if self._emulator.running:
            self.clear()

    def __repr__(self) -> str:
        return f"<armed fault {self.name}>"


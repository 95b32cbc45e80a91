"""Card events: observers told when a card arrives at the gate, is taken in, or is taken away,
from one polling thread per reader.

    class Teller(q8api.CardObserver):
        def inserted(self, event):
            event.reader.cpu.activate()
        def removed(self, event):
            print("card gone from", event.reader)

    with q8api.CardMonitor(reader, interval=0.2) as monitor:
        monitor.add_observer(Teller())
        ...                                   # the application runs; observers are told

Each poll is one status call (one transaction on the line) per interval, and nothing else; the
application's own calls on the reader run between the polls, as calls from two threads do.  The
reader's St0 says where the card is (q8api.protocol.CardPlace): EMPTY, AT_GATE (offered by a
person, or ejected and held) or INSIDE.
"""

from __future__ import annotations

import enum
import threading
import traceback
from typing import Any, Callable, Iterable, List, NamedTuple, Optional, Union

from .errors import InvalidHandleError, Q8Error
from .protocol import CardPlace
from .reader import Reader, ReaderStatus


class CardEventKind(enum.Enum):
    """What happened to the card."""

    AT_GATE = "at-gate"  # a card is at the gate: offered by a person, or ejected
    INSERTED = "inserted"  # a card was taken in (or was inside when the monitor started)
    REMOVED = "removed"  # the path is empty: the card was taken away or captured


class CardEvent(NamedTuple):
    """One change of the card's place on one reader: what happened, the reader, the status poll
    that saw it and the one before (None for the monitor's first)."""

    kind: CardEventKind
    reader: Reader
    status: ReaderStatus
    previous: Optional[ReaderStatus]


class CardObserver:
    """What a CardMonitor tells; override the methods of the events wanted.  update() is called
    for every event, from the reader's polling thread, and hands it to inserted(), at_gate() or
    removed().  A plain callable taking the event may be added in place of an observer."""

    def update(self, monitor: "CardMonitor", event: CardEvent) -> None:
        if event.kind is CardEventKind.INSERTED:
            self.inserted(event)
        elif event.kind is CardEventKind.AT_GATE:
            self.at_gate(event)
        else:
            self.removed(event)

    def inserted(self, event: CardEvent) -> None:
        """A card was taken in."""

    def at_gate(self, event: CardEvent) -> None:
        """A card is at the gate, offered or ejected."""

    def removed(self, event: CardEvent) -> None:
        """The card is gone: taken away at the gate, or captured."""

    def failed(self, reader: Reader, error: Q8Error) -> None:
        """A status poll failed; polling goes on at the next interval."""


Observer = Union[CardObserver, Callable[[CardEvent], Any]]


def _kind(before: Optional[str], now: str) -> Optional[CardEventKind]:
    """The event of St0 going from before (None: not known yet) to now."""
    if before == now:
        return None
    if now == CardPlace.INSIDE:
        return CardEventKind.INSERTED
    if now == CardPlace.AT_GATE:
        return CardEventKind.AT_GATE
    return CardEventKind.REMOVED if before not in (None, CardPlace.EMPTY) else None


class CardMonitor:
    """Watches the readers' card path and tells the observers of every change.

    readers: a Reader or several; each gets one daemon thread that polls its status every
    interval seconds.  The first poll tells of a card already in the path; an observer added
    later is told of the card each reader last saw.  A failed poll goes to the observers'
    failed() and polling goes on; a closed reader ends its thread.  stop() (or the end of a
    with block) ends the threads and waits for them; observers are never told after it returns.
    """

    def __init__(self, readers: Union[Reader, Iterable[Reader]], interval: float = 0.25) -> None:
        if isinstance(interval, bool) or not isinstance(interval, (int, float)):
            raise TypeError(f"interval must be a number of seconds, not {type(interval).__name__}")
        if not interval > 0:
            raise ValueError(f"interval must be above 0 s, not {interval}")
        self.readers: List[Reader] = [readers] if isinstance(readers, Reader) else list(readers)
        if not all(isinstance(r, Reader) for r in self.readers):
            raise TypeError("readers must be q8api.Reader objects")
        self.interval = float(interval)
        self.polls = 0  # status polls made, for a caller that counts the line's cost
        self._observers: List[Observer] = []
        self._last: dict = {}  # reader -> the status of its last good poll
        self._lock = threading.RLock()  # observers, last places, polls; held while telling
        self._stopping = threading.Event()
        self._telling = threading.local()  # set on a thread while it tells observers
        self._threads: List[threading.Thread] = []
        self.start()

    def start(self) -> "CardMonitor":
        """Starts the polling threads (the constructor does); a no-op while they run."""
        with self._lock:
            if self._threads:
                return self
            self._stopping.clear()
            for reader in self.readers:
                thread = threading.Thread(target=self._poll, args=(reader,), daemon=True,
                                          name=f"q8api monitor port {reader.port}")
                self._threads.append(thread)
                thread.start()
        return self

    def stop(self) -> None:
        """Ends the polling threads and waits for them; observers are told nothing after it
        returns.  Called by an observer, it returns at once and the threads end as soon as the
        observer returns.  Stopping twice does nothing."""
        self._stopping.set()
        with self._lock:
            threads, self._threads = self._threads, []
        if getattr(self._telling, "active", False):
            return  # its caller holds the lock the other threads need to see the stop
        for thread in threads:
            thread.join()

    @property
    def running(self) -> bool:
        return any(t.is_alive() for t in self._threads)

    def add_observer(self, observer: Observer) -> None:
        """Adds an observer (a CardObserver or a callable taking a CardEvent) and tells it of
        the card each reader last saw, if any."""
        with self._lock:
            if self._stopping.is_set():
                raise RuntimeError("the monitor is stopped")
            self._observers.append(observer)
            for reader, status in self._last.items():
                kind = _kind(None, status.st0)
                if kind is not None:
                    self._tell([observer], CardEvent(kind, reader, status, None))

    def remove_observer(self, observer: Observer) -> None:
        """Removes an observer; it is told nothing after this returns."""
        with self._lock:
            self._observers.remove(observer)

    def __enter__(self) -> "CardMonitor":
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def __repr__(self) -> str:
        ports = ", ".join(str(r.port) for r in self.readers)
        return f"<q8api.CardMonitor ports {ports} every {self.interval} s>"

    def _tell(self, observers: List[Observer], event: CardEvent) -> None:
        self._telling.active = True
        try:
            for observer in observers:
                try:
                    if isinstance(observer, CardObserver):
                        observer.update(self, event)
                    else:
                        observer(event)
                except Exception:  # one failing observer neither stops the others nor polling
                    traceback.print_exc()
        finally:
            self._telling.active = False

    def _poll(self, reader: Reader) -> None:
        previous: Optional[ReaderStatus] = None
        while not self._stopping.is_set():
            try:
                status: Optional[ReaderStatus] = reader.status()
                error: Optional[Q8Error] = None
            except InvalidHandleError:
                return  # the reader was closed
            except Q8Error as e:
                status, error = None, e
            with self._lock:
                self.polls += 1
                # Held while telling, so that stop() and remove_observer() returned means told
                # no more; an observer may still call the monitor, the lock being re-entrant.
                if self._stopping.is_set():
                    return
                if error is not None:
                    self._telling.active = True
                    try:
                        for observer in list(self._observers):
                            if isinstance(observer, CardObserver):
                                observer.failed(reader, error)
                    finally:
                        self._telling.active = False
                elif status is not None:
                    kind = _kind(previous.st0 if previous else None, status.st0)
                    self._last[reader] = status
                    if kind is not None:
                        self._tell(list(self._observers), CardEvent(kind, reader, status,
                                                                    previous))
                    previous = status
            self._stopping.wait(self.interval)

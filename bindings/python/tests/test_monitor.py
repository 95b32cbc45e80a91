"""Card events from CardMonitor against q8emu moving a card: what the observers are told, that
the line carries one status poll per interval and nothing else, and a clean stop."""

import queue
import threading
import time

import pytest

import q8api
from q8api import CardEventKind, CardMonitor, CardObserver, Position

AT_GATE, INSERTED, REMOVED = CardEventKind.AT_GATE, CardEventKind.INSERTED, CardEventKind.REMOVED
STATUS = bytes.fromhex("F2 00 00 03 43 31 30 03 B0")
INTERVAL = 0.02
WAIT = 10  # generous: a slow machine only makes the test slower


class Events:
    """A callable observer that keeps what it is told."""

    def __init__(self):
        self.seen = queue.Queue()

    def __call__(self, event):
        self.seen.put(event)

    def next(self):
        return self.seen.get(timeout=WAIT)

    def kinds(self, n):
        return [self.next().kind for _ in range(n)]


def test_observers_are_told_where_the_card_goes(q8_emulator, q8_reader):
    events = Events()
    with CardMonitor(q8_reader, interval=INTERVAL) as monitor:
        monitor.add_observer(events)
        q8_emulator.insert("cpu")  # offered at the gate; insertion is refused
        first = events.next()
        assert (first.kind, first.reader, first.status.st0) == (AT_GATE, q8_reader, "1")
        q8_emulator.permit()  # drawn in
        taken = events.next()
        assert (taken.kind, taken.status.st0, taken.previous) == (INSERTED, "2", first.status)
        q8_reader.move_card(Position.GATE)  # the application ejects it
        assert events.kinds(1) == [AT_GATE]
        q8_emulator.remove()  # the person takes it
        assert events.kinds(1) == [REMOVED]
        q8_emulator.insert("sle4442", "inside")
        assert events.kinds(1) == [INSERTED]
        q8_reader.move_card(Position.CAPTURE)
        gone = events.next()
        assert (gone.kind, gone.status.st2) == (REMOVED, 1)
    assert events.seen.empty()  # no event without a move


def test_a_card_already_there_is_told_and_an_observer_class_gets_its_methods(q8_emulator,
                                                                              q8_reader):
    q8_emulator.insert("cpu", "inside")
    calls = queue.Queue()

    class Teller(CardObserver):
        def inserted(self, event):
            calls.put(("inserted", event.reader.cpu.activate().transmit_code))

        def removed(self, event):
            calls.put(("removed", event.status.st0))

    early = Events()
    with CardMonitor(q8_reader, interval=INTERVAL) as monitor:
        monitor.add_observer(early)
        assert early.kinds(1) == [INSERTED]  # the first poll saw the card inside
        monitor.add_observer(Teller())  # a later observer hears of it when added
        assert calls.get(timeout=WAIT) == ("inserted", "3")
        q8_reader.move_card(Position.GATE)
        q8_emulator.remove()
        assert calls.get(timeout=WAIT) == ("removed", "0")


def test_one_status_poll_per_interval_and_nothing_else(q8_emulator, q8_reader):
    q8_emulator.reset_stats()
    started = time.monotonic()
    with CardMonitor(q8_reader, interval=0.05) as monitor:
        q8_emulator.insert("cpu")
        q8_emulator.permit()
        q8_emulator.wait_for(lambda s: s["commands"] >= 8, timeout=WAIT)
    elapsed = time.monotonic() - started
    assert not monitor.running
    frames = q8_emulator.commands()
    assert frames == [STATUS] * monitor.polls  # one status command a poll, nothing more
    assert monitor.polls <= elapsed / 0.05 + 2  # and at most one poll an interval
    time.sleep(0.2)
    assert len(q8_emulator.commands()) == monitor.polls  # stopped: no poll after stop()


def test_one_thread_per_reader_and_a_failed_poll_goes_on(q8_emulators):
    first, second = q8_emulators(), q8_emulators()
    failures = queue.Queue()
    events = Events()

    class Watcher(CardObserver):
        def update(self, monitor, event):
            events(event)

        def failed(self, reader, error):
            failures.put((reader, error))

    with first.reader() as a, second.reader() as b:
        with CardMonitor([a, b], interval=INTERVAL) as monitor:
            monitor.add_observer(Watcher())
            names = {t.name for t in threading.enumerate()}
            assert {f"q8api monitor port {a.port}", f"q8api monitor port {b.port}"} <= names
            second.fault("silent")  # one poll of b times out
            reader, error = failures.get(timeout=WAIT)
            assert reader is b and isinstance(error, q8api.ReaderTimeoutError)
            second.insert("cpu", "gate")
            event = events.next()
            assert (event.kind, event.reader) == (AT_GATE, b)  # b's polling went on
            first.insert("cpu", "gate")
            assert events.next().reader is a
        assert not any(t.name.startswith("q8api monitor") for t in threading.enumerate())


def test_stop_from_an_observer_and_a_closed_reader_end_the_threads(q8_emulator):
    reader = q8_emulator.reader()
    stopped = threading.Event()
    with CardMonitor(reader, interval=INTERVAL) as monitor:
        monitor.add_observer(lambda event: (monitor.stop(), stopped.set()))
        q8_emulator.insert("cpu", "gate")
        assert stopped.wait(WAIT)
        deadline = time.monotonic() + WAIT
        while monitor.running and time.monotonic() < deadline:
            time.sleep(0.01)
        assert not monitor.running
    with CardMonitor(reader, interval=INTERVAL) as monitor:
        reader.close()
        deadline = time.monotonic() + WAIT
        while monitor.running and time.monotonic() < deadline:
            time.sleep(0.01)
        assert not monitor.running


@pytest.mark.parametrize("interval,error", [(0, ValueError), (-1, ValueError), ("1", TypeError)])
def test_a_bad_interval_is_refused(q8_reader, interval, error):
    with pytest.raises(error):
        CardMonitor(q8_reader, interval=interval)

"""q8emu's console socket as a client other than the page sees it: who is let
in, what reaches the emulator, and that the secret shows nowhere."""

import asyncio
import http.client

import pytest
import websockets


def talk(port, messages, headers=None):
    """Sends each message in turn; returns the answers and how it closed."""

    async def run():
        answers = []
        async with websockets.connect(f"ws://127.0.0.1:{port}/", extra_headers=headers,
                                      ping_interval=None) as ws:
            try:
                for m in messages:
                    await ws.send(m)
                    answers.append(await asyncio.wait_for(ws.recv(), 10))
                await asyncio.wait_for(ws.recv(), 0.2)
            except websockets.ConnectionClosed as e:
                return answers, e.code
            except asyncio.TimeoutError:
                return answers, None
        return answers, None

    return asyncio.run(run())


def test_acts_reach_the_reader_as_a_person_does(emulator):
    answers, closed = talk(emulator.console_port,
                           ["auth " + emulator.secret, "offer cpu", "silent on", "silent off"])
    assert answers[0] == "ok"
    assert answers[1].endswith("ok"), answers
    assert closed is None
    card = emulator.control.run("card")
    assert "cpu" in card and "offered" in card, card
    assert emulator.control.run("faults") == "none\nok"

    answers, _ = talk(emulator.console_port, ["auth " + emulator.secret, "take"])
    assert answers[1].endswith("ok"), answers
    assert "card: none" in emulator.control.run("card")


@pytest.mark.parametrize("first,answer", [
    ("auth 00000000000000000000000000000000", "error: wrong secret"),
    ("offer cpu", "error: authenticate first"),
    ("auth", "error: authenticate first"),
])
def test_without_the_secret_nothing_is_done(emulator, first, answer):
    answers, closed = talk(emulator.console_port, [first, "offer cpu"])
    assert answers[0].startswith(answer), answers
    assert len(answers) == 1 and closed == 1008
    assert "card: none" in emulator.control.run("card")


@pytest.mark.parametrize("message", [
    "image load /etc/passwd", "image save /tmp/q8-console-test.bin", "mf load keys.bin",
    "insert cpu", "fault silent always", "quit", "state", "offer cpu gate",
])
def test_no_other_control_command_is_reachable(emulator, message, tmp_path):
    answers, closed = talk(emulator.console_port, ["auth " + emulator.secret, message])
    assert answers[1].startswith("error: not an act") or \
        answers[1].startswith("error: unknown card family"), answers
    assert closed is None
    assert "card: none" in emulator.control.run("card")
    assert emulator.control.run("faults") == "none\nok"
    assert emulator.program.proc.poll() is None


def test_a_message_too_long_closes_the_connection(emulator):
    answers, closed = talk(emulator.console_port, ["auth " + emulator.secret, "x" * 600])
    assert answers == ["ok"] and closed == 1009


def upgrade_status(port, host):
    """The status of a WebSocket upgrade to "/" sent with this Host header."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.putrequest("GET", "/", skip_host=True)
    for name, value in [("Host", host), ("Upgrade", "websocket"), ("Connection", "Upgrade"),
                        ("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="),
                        ("Sec-WebSocket-Version", "13")]:
        c.putheader(name, value)
    c.endheaders()
    status = c.getresponse().status
    c.close()
    return status


@pytest.mark.parametrize("host,status", [
    ("127.0.0.1:{port}", 101),
    ("localhost:{port}", 101),
    ("attacker.example", 403),
    ("attacker.example:{port}", 403),
    ("127.0.0.1:1", 403),
])
def test_only_its_own_host_may_upgrade(emulator, host, status):
    port = emulator.console_port
    assert upgrade_status(port, host.format(port=port)) == status


def test_plain_http_is_refused(emulator):
    c = http.client.HTTPConnection("127.0.0.1", emulator.console_port, timeout=10)
    c.request("GET", "/")
    r = c.getresponse()
    assert r.status == 403
    c.close()
    assert "card: none" in emulator.control.run("card")


def test_the_secret_shows_in_no_output(emulator):
    talk(emulator.console_port, ["auth " + emulator.secret, "offer cpu", "take"])
    talk(emulator.console_port, ["auth wrong"])
    emulator.control.run("log 50")
    assert emulator.secret not in emulator.program.output()


def test_a_fifth_client_is_turned_away(emulator):
    async def run():
        url = f"ws://127.0.0.1:{emulator.console_port}/"
        four = [await websockets.connect(url, ping_interval=None) for _ in range(4)]
        try:
            for ws in four:
                await ws.send("auth " + emulator.secret)
                assert await ws.recv() == "ok"
            async with websockets.connect(url, ping_interval=None) as fifth:
                said = await asyncio.wait_for(fifth.recv(), 10)
                with pytest.raises(websockets.ConnectionClosed):
                    await asyncio.wait_for(fifth.recv(), 10)
            await four[0].send("take")  # the four are still served
            assert (await four[0].recv()).startswith("error: ")
            return said
        finally:
            for ws in four:
                await ws.close()

    assert asyncio.run(run()).startswith("error: the console socket serves 4 clients at once")

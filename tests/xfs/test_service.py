"""q8xfs as an XFS4IoT application sees it, against q8emu."""

import base64
import json
import os
import ssl
import subprocess
import urllib.error
import urllib.request

import pytest
import websockets

from conftest import Client, Q8XFS, run

ATR_CPU = bytes.fromhex("3B6800005138454D55205430")
SELECT_MF = base64.b64encode(bytes.fromhex("00A40000023F00")).decode()


def b64(data):
    return base64.b64decode(data)


def test_publisher_lists_one_service_per_reader(emulators, services):
    svc = services({"Left": emulators(), "Right": emulators()})

    async def go():
        c = await Client.open(svc.uri())
        done = await c.call("ServicePublisher.GetServices")
        assert done["header"]["completionCode"] == "success"
        uris = [s["serviceURI"] for s in done["payload"]["services"]]
        assert uris == [svc.uri("Left"), svc.uri("Right")]
        for uri in uris:  # each one answers as the reader's service
            s = await Client.open(uri)
            st = await s.call("Common.Status")
            assert st["payload"]["common"]["device"] == "online"
            await s.close()
        await c.close()
    run(go())


def test_status_and_capabilities(emulators, services):
    svc = services({"R": emulators("cpu")})

    async def go():
        c = await Client.open(svc.uri("R"))
        st = await c.call("Common.Status")
        assert st["payload"]["cardReader"]["media"] == "present"
        caps = await c.call("Common.Capabilities")
        names = {i["name"]: i for i in caps["payload"]["interfaces"]}
        assert set(names) == {"Common", "CardReader", "Storage"}
        assert names["CardReader"]["commands"]["CardReader.ChipIO"]["versions"] == ["3.0"]
        assert caps["payload"]["cardReader"]["type"] == "motor"
        await c.close()
    run(go())


def test_read_waits_for_a_card_then_exchanges_and_ejects(emulators, services):
    """The whole path of an application: wait for a card, ATR, an APDU,
    eject, and the card taken from the gate."""
    emu = emulators()
    svc = services({"R": emu})

    async def go():
        c = await Client.open(svc.uri("R"))
        rid = await c.send("CardReader.ReadRawData", {"chip": True})
        await c.acknowledge(rid)
        await c.event("CardReader.InsertCardEvent")
        emu.command("insert cpu")
        ins = await c.event("CardReader.MediaInsertedEvent")
        assert ins["header"]["requestId"] == rid
        done = await c.completion(rid)
        assert done["header"]["completionCode"] == "success", done
        assert b64(done["payload"]["chip"][0]["data"]) == ATR_CPU
        io = await c.call("CardReader.ChipIO", {"chipProtocol": "chipT0", "chipData": SELECT_MF})
        assert io["header"]["completionCode"] == "success"
        assert b64(io["payload"]["chipData"])[-2:] == bytes.fromhex("9000")
        mv = await c.call("CardReader.Move", {"to": "exit"})
        assert mv["header"]["completionCode"] == "success"
        await c.event("Common.StatusChangedEvent",
                      where=lambda p: p.get("cardReader", {}).get("media") == "entering")
        emu.command("remove")
        await c.event("CardReader.MediaRemovedEvent")
        st = await c.call("Common.Status")
        assert st["payload"]["cardReader"]["media"] == "notPresent"
        await c.close()
    run(go())


@pytest.mark.parametrize("card,protocol", [("typea", "chipTypeAPart4"), ("typeb", "chipTypeB")])
def test_contactless_chip(emulators, services, card, protocol):
    svc = services({"R": emulators(card)})

    async def go():
        c = await Client.open(svc.uri("R"))
        done = await c.call("CardReader.ReadRawData", {"chip": True})
        assert done["header"]["completionCode"] == "success", done
        assert len(b64(done["payload"]["chip"][0]["data"])) > 0
        io = await c.call("CardReader.ChipIO", {"chipProtocol": protocol, "chipData": SELECT_MF})
        assert io["header"]["completionCode"] == "success", io
        assert len(b64(io["payload"]["chipData"])) >= 2
        # The contact protocol reaches no contact chip on this card.
        wrong = await c.call("CardReader.ChipIO", {"chipProtocol": "chipT0", "chipData": SELECT_MF})
        assert wrong["header"]["completionCode"] == "commandErrorCode"
        assert wrong["payload"]["errorCode"] == "atrNotObtained"
        await c.close()
    run(go())


@pytest.mark.parametrize("card", ["sle4442", "sle4428", "i2c", "mifare1k"])
def test_memory_chips(emulators, services, card):
    svc = services({"R": emulators(card)})

    async def go():
        c = await Client.open(svc.uri("R"))
        done = await c.call("CardReader.ReadRawData", {"memoryChip": True})
        assert done["header"]["completionCode"] == "success", done
        assert done["payload"]["memoryChip"]["status"] == "ok"
        # Asked for a CPU chip, the memory card is invalid media.
        cpu = await c.call("CardReader.ReadRawData", {"chip": True})
        assert cpu["header"]["completionCode"] == "commandErrorCode"
        assert cpu["payload"]["errorCode"] == "invalidMedia"
        io = await c.call("CardReader.ChipIO", {"chipProtocol": "chipT0", "chipData": SELECT_MF})
        assert io["payload"]["errorCode"] == "protocolNotSupported"
        await c.close()
    run(go())


def test_chip_power_cold_warm_off(emulators, services):
    svc = services({"R": emulators("cpu")})

    async def go():
        c = await Client.open(svc.uri("R"))
        for action in ("cold", "warm"):
            done = await c.call("CardReader.ChipPower", {"chipPower": action})
            assert done["header"]["completionCode"] == "success", done
            assert b64(done["payload"]["chipData"]) == ATR_CPU
        await c.event("Common.StatusChangedEvent",
                      where=lambda p: p.get("cardReader", {}).get("chipPower") == "online")
        off = await c.call("CardReader.ChipPower", {"chipPower": "off"})
        assert off["header"]["completionCode"] == "success"
        await c.event("Common.StatusChangedEvent",
                      where=lambda p: p.get("cardReader", {}).get("chipPower") == "poweredOff")
        io = await c.call("CardReader.ChipIO", {"chipProtocol": "chipT0", "chipData": SELECT_MF})
        assert io["payload"]["errorCode"] == "atrNotObtained"
        await c.close()
    run(go())


def test_retain_counts_in_the_storage_unit(emulators, services):
    svc = services({"R": emulators("cpu")})

    async def go():
        c = await Client.open(svc.uri("R"))
        before = await c.call("Storage.GetStorage")
        assert before["payload"]["storage"]["unit1"]["card"]["status"]["count"] == 0
        mv = await c.call("CardReader.Move", {"to": "unit1"})
        assert mv["header"]["completionCode"] == "success"
        ev = await c.event("Storage.StorageChangedEvent")
        assert ev["payload"]["unit1"]["card"]["status"]["count"] == 1
        after = await c.call("Storage.GetStorage")
        assert after["payload"]["storage"]["unit1"]["card"]["status"]["count"] == 1
        # No card left: a move finds no media.
        none = await c.call("CardReader.Move", {"to": "exit"})
        assert none["header"]["completionCode"] == "commandErrorCode"
        assert none["payload"]["errorCode"] == "noMedia"
        await c.close()
    run(go())


@pytest.mark.parametrize("to,position", [("exit", "exit"), ("retain", "unit1"),
                                         ("currentPosition", "transport")])
def test_reset_reports_where_the_card_is(emulators, services, to, position):
    svc = services({"R": emulators("cpu")})

    async def go():
        c = await Client.open(svc.uri("R"))
        done = await c.call("CardReader.Reset", {"to": to})
        assert done["header"]["completionCode"] == "success", done
        ev = await c.event("CardReader.MediaDetectedEvent")
        assert ev["payload"]["position"] == position
        await c.close()
    run(go())


def test_cancel_ends_a_waiting_read_and_a_queued_one(emulators, services):
    svc = services({"R": emulators()})

    async def go():
        c = await Client.open(svc.uri("R"))
        waiting = await c.send("CardReader.ReadRawData", {"chip": True})
        await c.event("CardReader.InsertCardEvent")
        queued = await c.send("CardReader.ReadRawData", {"chip": True})
        await c.acknowledge(queued)
        cancel = await c.call("Common.Cancel", {"requestIds": [queued]})
        assert cancel["header"]["completionCode"] == "success"
        assert (await c.completion(queued))["header"]["completionCode"] == "canceled"
        await c.call("Common.Cancel")
        assert (await c.completion(waiting))["header"]["completionCode"] == "canceled"
        await c.close()
    run(go())


def test_header_timeout_ends_a_read(emulators, services):
    svc = services({"R": emulators()})

    async def go():
        c = await Client.open(svc.uri("R"))
        rid = await c.send("CardReader.ReadRawData", {"chip": True}, timeout=300)
        done = await c.completion(rid)
        assert done["header"]["completionCode"] == "timeOut"
        await c.close()
    run(go())


def test_two_clients_in_arrival_order_and_events_to_both(emulators, services):
    emu = emulators()
    svc = services({"R": emu})

    async def go():
        a = await Client.open(svc.uri("R"))
        b = await Client.open(svc.uri("R"))
        read = await a.send("CardReader.ReadRawData", {"chip": True})
        await a.event("CardReader.InsertCardEvent")
        move = await b.send("CardReader.Move", {"to": "exit"})  # queued behind the read
        await b.acknowledge(move)
        emu.command("insert cpu")
        assert (await a.completion(read))["header"]["completionCode"] == "success"
        assert (await b.completion(move))["header"]["completionCode"] == "success"
        for c in (a, b):  # the unsolicited events reach both
            await c.event("Common.StatusChangedEvent",
                          where=lambda p: p.get("cardReader", {}).get("media") == "entering")
        # b's request IDs are its own: the same number as a's is accepted.
        st = await b.call("Common.Status", request_id=read)
        assert st["header"]["completionCode"] == "success"
        await a.close()
        await b.close()
    run(go())


def test_a_client_that_leaves_has_its_queue_dropped(emulators, services):
    emu = emulators()
    svc = services({"R": emu})

    async def go():
        a = await Client.open(svc.uri("R"))
        await a.send("CardReader.ReadRawData", {"chip": True})
        await a.event("CardReader.InsertCardEvent")
        await a.send("CardReader.Reset", {"to": "retain"})
        await a.close()
        b = await Client.open(svc.uri("R"))
        emu.command("insert cpu")  # the read is gone: nothing draws the card in
        st = await b.call("Common.Status")
        assert st["payload"]["cardReader"]["media"] != "present"
        assert emu.command("bin").startswith("bin 0 ")
        await b.close()
    run(go())


def test_reader_silent_and_back(emulators, services):
    emu = emulators()
    svc = services({"R": emu})

    async def go():
        c = await Client.open(svc.uri("R"))
        emu.command("fault silent always")
        await c.event("Common.StatusChangedEvent", wait=20,
                      where=lambda p: p.get("common", {}).get("device") == "offline")
        st = await c.call("Common.Status")
        assert st["payload"]["cardReader"]["media"] == "unknown"
        emu.command("clear")
        await c.event("Common.StatusChangedEvent", wait=20,
                      where=lambda p: p.get("common", {}).get("device") == "online")
        await c.close()
    run(go())


def test_a_card_pulled_from_the_gate(emulators, services):
    emu = emulators()
    svc = services({"R": emu})

    async def go():
        c = await Client.open(svc.uri("R"))
        emu.command("insert cpu gate")  # offered while insertion is refused
        await c.event("Common.StatusChangedEvent",
                      where=lambda p: p.get("cardReader", {}).get("media") == "entering")
        emu.command("remove")
        await c.event("CardReader.MediaRemovedEvent")
        await c.close()
    run(go())


REFUSALS = [
    ("not json", "invalidMessage"),
    ('["an array"]', "invalidMessage"),
    ('{"header": {"type": "command", "name": "Common.Status", "version": "2.0"}}',
     "invalidRequestID"),
    ('{"header": {"type": "command", "name": "Common.Status", "requestId": 0, "version": "2.0"}}',
     "invalidRequestID"),
    ('{"header": {"type": "command", "name": "Common.Status", "requestId": "7", "version": "2.0"}}',
     "invalidRequestID"),
    ('{"header": {"type": "event", "name": "Common.Status", "requestId": 7, "version": "2.0"}}',
     "invalidMessage"),
    ('{"header": {"type": "command", "name": "Common.Status", "requestId": 7, "version": "2"}}',
     "invalidMessage"),
    ('{"header": {"type": "command", "name": "CardReader.ChipIO", "requestId": 7, '
     '"version": "3.0"}, "payload": {"chipProtocol": "chipT0", "chipData": "not base64!"}}',
     "invalidMessage"),
    ('{"header": {"type": "command", "name": "CardReader.Move", "requestId": 7, '
     '"version": "2.0"}, "payload": {"to": "nowhere"}}', "invalidMessage"),
    ('{"header": {"type": "command", "name": "CardReader.ReadRawData", "requestId": 7, '
     '"version": "2.0"}, "payload": {"chip": "yes"}}', "invalidMessage"),
]


@pytest.mark.parametrize("text,status", REFUSALS)
def test_refused_messages_never_reach_the_reader(emulators, services, text, status):
    svc = services({"R": emulators("cpu")})

    async def go():
        c = await Client.open(svc.uri("R"))
        await c.ws.send(text)
        ack = await c.receive()
        assert ack["header"]["type"] == "acknowledge"
        assert ack["header"]["status"] == status
        await c.close()
    run(go())


def test_duplicate_request_id_full_queue_and_unknown_command(emulators, services):
    svc = services({"R": emulators()}, extra=["--max-queue", "1"])

    async def go():
        c = await Client.open(svc.uri("R"))
        await c.send("CardReader.ReadRawData", {"chip": True}, request_id=5)
        await c.event("CardReader.InsertCardEvent")  # running: the queue is empty again
        await c.send("CardReader.Reset", request_id=6)
        await c.acknowledge(6)
        await c.send("CardReader.Reset", request_id=6)
        assert (await c.acknowledge(6))["header"]["status"] == "invalidRequestID"
        await c.send("CardReader.Reset", request_id=7)
        assert (await c.acknowledge(7))["header"]["status"] == "tooManyRequests"
        unknown = await c.call("CardReader.WriteRawData", {"data": []})
        assert unknown["header"]["completionCode"] == "unsupportedCommand"
        await c.call("Common.Cancel")
        await c.close()
    run(go())


def test_a_message_past_the_limit_closes_the_connection(emulators, services):
    svc = services({"R": emulators()})

    async def go():
        c = await Client.open(svc.uri("R"))
        await c.ws.send("x" * (64 * 1024 + 1))
        with pytest.raises(websockets.ConnectionClosed) as closed:
            await c.ws.recv()
        assert closed.value.code == 1009  # message too big
    run(go())


def test_beyond_the_loopback_only_with_tls(emulators):
    emu = emulators()
    r = subprocess.run([Q8XFS, "--address", "0.0.0.0", "--reader", "R=%d" % emu.port],
                       capture_output=True, text=True, timeout=10)
    assert r.returncode == 2
    assert "needs TLS" in r.stderr


def test_tls_handshake_and_service(emulators, services, tmpdir_path):
    cert, key = os.path.join(tmpdir_path, "c.pem"), os.path.join(tmpdir_path, "k.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    svc = services({"R": emulators("cpu")}, extra=["--cert", cert, "--key", key], scheme="wss")
    trusted = ssl.create_default_context(cafile=cert)

    async def go():
        c = await Client.open(svc.uri(), ssl=trusted)
        done = await c.call("ServicePublisher.GetServices")
        assert done["payload"]["services"][0]["serviceURI"].startswith("wss://")
        s = await Client.open(svc.uri("R"), ssl=trusted)
        assert (await s.call("Common.Status"))["header"]["completionCode"] == "success"
        await s.close()
        await c.close()
        with pytest.raises(Exception):  # no plain WebSocket on a TLS port
            await Client.open(svc.uri().replace("wss:", "ws:"))
    run(go())


def test_console_files(emulators, services, tmpdir_path):
    os.makedirs(os.path.join(tmpdir_path, "console", "js"))
    with open(os.path.join(tmpdir_path, "console", "index.html"), "w") as f:
        f.write("<!doctype html><title>t</title>")
    with open(os.path.join(tmpdir_path, "console", "js", "app.js"), "w") as f:
        f.write("1;")
    with open(os.path.join(tmpdir_path, "secret.txt"), "w") as f:
        f.write("secret")
    svc = services({"R": emulators()}, extra=["--console-dir",
                                              os.path.join(tmpdir_path, "console")])
    base = "http://127.0.0.1:%d" % svc.port
    with urllib.request.urlopen(base + "/") as r:  # redirected to /console/
        assert r.headers["Content-Type"].startswith("text/html")
        assert b"doctype" in r.read()
    with urllib.request.urlopen(base + "/console/js/app.js") as r:
        assert r.headers["Content-Type"].startswith("text/javascript")
    for path in ["/console/../secret.txt", "/console/%2e%2e/secret.txt", "/console/js/%2E%2E/..",
                 "/console/.hidden", "/console/nothing.html", "/secret.txt"]:
        with pytest.raises(urllib.error.HTTPError) as e:
            urllib.request.urlopen(base + path)
        assert e.value.code == 404, path


def test_foreign_origin_is_refused(emulators, services):
    svc = services({"R": emulators()})

    async def go():
        with pytest.raises(websockets.InvalidStatusCode) as e:
            await websockets.connect(svc.uri("R"), origin="http://evil.example")
        assert e.value.status_code == 403
    run(go())


def test_help_and_version():
    h = subprocess.run([Q8XFS, "--help"], capture_output=True, text=True)
    assert h.returncode == 0 and "--reader NAME=PORT[:BAUD]" in h.stdout
    v = subprocess.run([Q8XFS, "--version"], capture_output=True, text=True)
    assert v.returncode == 0 and v.stdout.startswith("q8xfs ")
    bad = subprocess.run([Q8XFS], capture_output=True, text=True)
    assert bad.returncode == 2 and "--reader" in bad.stderr


def test_configuration_file(emulators, tmpdir_path):
    emu = emulators()
    conf = os.path.join(tmpdir_path, "q8xfs.conf")
    from conftest import free_port
    port = free_port()
    with open(conf, "w") as f:
        f.write("# test\nreader Conf=%d:115200\nport %d\n" % (emu.port, port))
    p = subprocess.Popen([Q8XFS, "--config", conf], stdout=subprocess.PIPE, text=True)
    try:
        assert p.stdout.readline().startswith("q8xfs: publisher ws://127.0.0.1:%d" % port)
        assert "/xfs4iot/v1.0/Conf" in p.stdout.readline()
    finally:
        p.terminate()
        p.wait(5)

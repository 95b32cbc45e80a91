"""The kiosk console in chromium against q8xfs and q8emu: a card's whole visit
as a keyboard user runs it, the drawing and the log as the page shows them,
and the wire as q8emu saw it.  A screenshot of each step is kept in
build/browser/."""

import re

ATR = "3B 68 00 00 51 38 45 4D 55 20 54 30"  # q8emu's contact CPU card, T=0


def page_url(service, emulator, secret=True):
    frag = f"emu={emulator.console_port}"
    if secret:
        frag += "&secret=" + emulator.secret
    return f"http://127.0.0.1:{service.port}/console/#{frag}"


def card_at(b):
    return b.eval("document.getElementById('card').dataset.at")


def log_has(b, kind, name, note=""):
    """JS: whether the log holds an entry of this kind and name whose line has `note`."""
    return ("[...document.querySelectorAll('#log li')].some(li => "
            f"li.dataset.kind === {kind!r} && li.dataset.name === {name!r} && "
            f"li.querySelector('summary').textContent.includes({note!r}))")


def open_console(b, service, emulator):
    b.navigate(page_url(service, emulator))
    b.wait_for("document.getElementById('conn').dataset.state === 'open'",
               what="the page connected to the CardReader service")
    b.wait_for("!document.getElementById('offer').disabled",
               what="the page authenticated to q8emu's console socket")
    b.wait_for("document.getElementById('reader').dataset.device === 'online'",
               what="the reader online in the drawing")


def wire(emulator):
    """The frames q8emu logged, as one string of hex."""
    return emulator.control.run("log 200").upper()


def test_a_card_visit_from_offer_to_removal(browser, service, emulator, shots):
    b = browser
    open_console(b, service, emulator)
    # The secret went to the page in the fragment only: no request, no
    # WebSocket URL and nothing left in the page's address or DOM holds it.
    assert emulator.secret not in b.eval("location.href")
    assert emulator.secret not in b.eval("document.documentElement.outerHTML")
    assert card_at(b) == "none"
    b.screenshot(shots("1-connected"))

    b.eval("document.getElementById('family').value = 'cpu'")
    b.press("offer")
    b.wait_for(f"document.getElementById('card').dataset.at === 'gate'",
               what="the card drawn at the gate")
    assert "position: offered" in emulator.control.run("card")
    b.screenshot(shots("2-offered"))

    b.press("accept")
    b.wait_for(log_has(b, "completion", "CardReader.ReadRawData", "ATR " + ATR),
               what="the ATR in the log")
    b.wait_for("document.getElementById('card').dataset.at === 'contact'",
               what="the card drawn inside, at the contacts")
    assert b.eval(log_has(b, "event", "CardReader.InsertCardEvent"))
    assert b.eval(log_has(b, "event", "CardReader.MediaInsertedEvent"))
    assert "position: contact" in emulator.control.run("card")
    b.screenshot(shots("3-accepted"))

    b.type_into("apdu", "00 84 00 00 08")
    b.press("send-apdu")
    note = b.wait_for(
        "(() => { const li = [...document.querySelectorAll('#log li')].find(li => "
        "li.dataset.kind === 'completion' && li.dataset.name === 'CardReader.ChipIO'); "
        "return li && li.querySelector('summary').textContent; })()",
        what="the APDU's completion in the log")
    assert "success" in note
    response = re.search(r"response ((?:[0-9A-F]{2} ?)+)", note).group(1).split()
    assert len(response) == 10 and response[-2:] == ["90", "00"], note
    # q8emu received the APDU in a CPU card command frame and sent those bytes back.
    frames = wire(emulator).replace(" ", "")
    assert "0084000008" in frames
    assert "".join(response[:8]) in frames
    b.screenshot(shots("4-apdu"))

    b.press("eject")
    b.wait_for("document.getElementById('card').dataset.at === 'gate'",
               what="the ejected card drawn at the gate")
    assert "position: ejected" in emulator.control.run("card")
    b.screenshot(shots("5-ejected"))

    b.press("take")
    b.wait_for(log_has(b, "unsolicited", "CardReader.MediaRemovedEvent"),
               what="the media-removed event in the log")
    b.wait_for("document.getElementById('card').dataset.at === 'none'",
               what="no card in the drawing")
    assert "card: none" in emulator.control.run("card")
    b.screenshot(shots("6-taken"))

    # Every JSON message can be opened from its line.
    assert b.eval("[...document.querySelectorAll('#log details')].filter(d => "
                  "d.querySelector('pre')).length") >= 12
    assert b.errors() == []
    assert not [u for u in b.urls_requested() if emulator.secret in u]
    assert emulator.secret not in service.output()
    assert emulator.secret not in emulator.program.output()


def test_a_silent_line_shows_and_passes(browser, service, emulator, shots):
    b = browser
    open_console(b, service, emulator)
    b.press("silent")
    b.wait_for("document.getElementById('reader').dataset.device === 'offline'",
               timeout=30, what="the reader drawn offline")
    assert b.eval("document.getElementById('silent').getAttribute('aria-pressed')") == "true"
    assert b.eval("getComputedStyle(document.getElementById('offline')).display") != "none"
    assert "silent always" in emulator.control.run("faults")
    b.screenshot(shots("1-silent"))
    b.press("silent")
    b.wait_for("document.getElementById('reader').dataset.device === 'online'",
               timeout=30, what="the reader drawn online again")
    assert emulator.control.run("faults") == "none\nok"
    assert b.errors() == []


def test_without_the_secret_the_person_cannot_act(browser, service, emulator):
    b = browser
    b.navigate(page_url(service, emulator, secret=False))
    b.wait_for("document.getElementById('conn').dataset.state === 'open'")
    assert not b.eval("document.getElementById('person').hidden")
    assert b.eval("document.getElementById('offer').disabled")
    assert "secret" in b.eval("document.getElementById('person-state').textContent")


def test_keyboard_and_screen_reader(browser, service, emulator):
    b = browser
    open_console(b, service, emulator)
    # Every control has a name a screen reader reads out.
    unnamed = b.eval("""[...document.querySelectorAll('button, input, select')].filter(e =>
        !(e.labels && e.labels.length) && !e.getAttribute('aria-label') &&
        !e.textContent.trim()).map(e => e.id)""")
    assert unnamed == []
    assert b.eval("document.getElementById('log').getAttribute('role')") == "log"
    assert b.eval("document.getElementById('announce').getAttribute('aria-live')") == "polite"
    assert b.eval("document.getElementById('reader').getAttribute('role')") == "img"
    # Tab alone reaches every enabled control, in the page's order.
    wanted = b.eval("""[...document.querySelectorAll('button, input, select')]
        .filter(e => !e.disabled && e.offsetParent !== null).map(e => e.id)""")
    b.eval("document.activeElement.blur()")
    reached = []
    for _ in range(len(wanted) + 5):
        reached.append(b.tab())
    missing = [i for i in wanted if i not in reached]
    assert missing == [], reached
    # A log line opens on Enter and shows its message's JSON.
    b.eval("document.querySelector('#log summary').id = 'first-line'")
    b.press("first-line")
    b.wait_for("document.querySelector('#log details').open")
    shown = b.eval("document.querySelector('#log details pre').textContent")
    assert '"name": "ServicePublisher.GetServices"' in shown
    # The drawing's text alternative follows the reader.
    b.press("offer")
    b.wait_for("document.getElementById('reader-desc').textContent.includes('at the gate')")


def test_readable_narrow_and_at_200_percent(browser, service, emulator, shots):
    b = browser
    open_console(b, service, emulator)
    # 200 % zoom of a 1280-pixel window is a 640-pixel viewport at scale 2;
    # 320 pixels is a narrow phone.
    for width, scale, name in [(640, 2, "zoom200"), (320, 1, "narrow")]:
        b.viewport(width, 900, scale)
        b.wait_for(f"window.innerWidth === {width}")
        overflow = b.eval("document.documentElement.scrollWidth - window.innerWidth")
        assert overflow <= 0, f"{name}: {overflow} px wider than the window"
        # One column: the commands below the drawing, not beside it.
        assert b.eval("""(() => {
            const r = document.querySelector('.reader-panel').getBoundingClientRect();
            const c = document.getElementById('controls').getBoundingClientRect();
            return c.top >= r.bottom - 1; })()""")
        b.screenshot(shots(name))


def test_chip_power_and_the_retain_bin_are_drawn(browser, service, emulator, shots):
    b = browser
    open_console(b, service, emulator)
    b.press("offer")
    b.wait_for("document.getElementById('card').dataset.at === 'gate'")
    b.press("accept")
    b.wait_for("document.getElementById('reader').dataset.chip === 'online'",
               what="chip power drawn on after the read")
    assert b.eval("document.getElementById('sensor-chip').classList.contains('lit')")
    b.press("power-off")
    b.wait_for("document.getElementById('reader').dataset.chip === 'poweredOff'",
               what="chip power drawn off")
    assert not b.eval("document.getElementById('sensor-chip').classList.contains('lit')")
    assert "not powered" in emulator.control.run("card")
    b.press("retain")
    b.wait_for("document.getElementById('bin-count').textContent === '1'",
               what="the retain bin's count drawn as 1")
    assert b.eval("document.getElementById('st-bin').textContent") == "1 card"
    assert b.eval("document.getElementById('card').dataset.at") == "none"
    assert emulator.control.run("bin").startswith("bin 1 of")
    b.screenshot(shots("1-retained"))
    assert b.errors() == []


def test_the_gate_opens_for_a_read_and_closes_on_cancel(browser, service, emulator, shots):
    b = browser
    open_console(b, service, emulator)
    assert b.eval("document.getElementById('reader').dataset.gate") == "closed"
    b.press("accept")
    b.wait_for(log_has(b, "event", "CardReader.InsertCardEvent"))
    b.wait_for("document.getElementById('reader').dataset.gate === 'open'",
               what="the gate drawn open while the read waits")
    assert "insertion: permitted" in emulator.control.run("card")
    b.wait_for("!document.getElementById('cancel').disabled")
    b.screenshot(shots("1-waiting"))
    b.press("cancel")
    b.wait_for(log_has(b, "completion", "CardReader.ReadRawData", "canceled"),
               what="the read ended canceled")
    b.wait_for("document.getElementById('reader').dataset.gate === 'closed'")
    assert b.eval("document.getElementById('cancel').disabled")
    assert "insertion: refused" in emulator.control.run("card")
    assert b.errors() == []

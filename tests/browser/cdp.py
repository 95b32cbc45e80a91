"""Debian's chromium, headless, driven over the DevTools protocol.

The browser runs on a private profile and a DevTools port it picks itself
(read back from DevToolsActivePort), with everything that would reach the
network off.  Calls are synchronous: each runs the event loop until its
answer comes, so a test reads top to bottom.
"""

import asyncio
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time

import websockets

CHROMIUM = os.environ.get("Q8_CHROMIUM", "/usr/bin/chromium")


def stop_process(proc):
    """Ends a program the tests started: SIGTERM, and SIGKILL after 10 s."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class CdpError(RuntimeError):
    pass


class Browser:
    def __init__(self, width=1280, height=900):
        self.profile = tempfile.mkdtemp(prefix="q8-chromium-")
        args = [
            CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--disable-extensions", "--disable-default-apps",
            "--user-data-dir=" + self.profile, "--remote-debugging-port=0",
            f"--window-size={width},{height}", "about:blank",
        ]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # chromium refuses root without it
        self.log = open(os.path.join(self.profile, "chromium.log"), "w+")
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT)
        self.loop = asyncio.new_event_loop()
        asyncio.set_event_loop(self.loop)  # websockets 10 looks the loop up
        self.ws = None
        self.next_id = 1
        self.session = None
        self.events = []  # (method, params) of every event, in order
        try:
            self._connect()
        except Exception:
            self.close()
            raise

    def _devtools_url(self, timeout=30):
        path = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                self.log.seek(0)
                raise CdpError("chromium ended at start:\n" + self.log.read()[-2000:])
            try:
                with open(path) as f:
                    lines = f.read().split("\n")
                if len(lines) >= 2 and lines[1]:
                    return f"ws://127.0.0.1:{int(lines[0])}{lines[1]}"
            except (FileNotFoundError, ValueError):
                pass
            time.sleep(0.05)
        raise CdpError("chromium wrote no DevToolsActivePort in %d s" % timeout)

    def _connect(self):
        url = self._devtools_url()
        self.ws = self.loop.run_until_complete(
            websockets.connect(url, max_size=64 * 1024 * 1024, ping_interval=None))
        target = self.call("Target.createTarget", {"url": "about:blank"}, session=False)
        attached = self.call("Target.attachToTarget",
                             {"targetId": target["targetId"], "flatten": True}, session=False)
        self.session = attached["sessionId"]
        for domain in ("Page", "Runtime", "Network"):
            self.call(domain + ".enable")
        # The page then moves nothing gradually: each screenshot shows the
        # state it follows, not a frame of an animation.
        self.call("Emulation.setEmulatedMedia",
                  {"features": [{"name": "prefers-reduced-motion", "value": "reduce"}]})

    async def _call(self, method, params, session):
        mid = self.next_id
        self.next_id += 1
        msg = {"id": mid, "method": method, "params": params or {}}
        if session and self.session:
            msg["sessionId"] = self.session
        await self.ws.send(json.dumps(msg))
        while True:
            reply = json.loads(await self.ws.recv())
            if reply.get("id") == mid:
                if "error" in reply:
                    raise CdpError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            if "method" in reply:
                self.events.append((reply["method"], reply.get("params", {})))

    def call(self, method, params=None, session=True, timeout=30):
        return self.loop.run_until_complete(
            asyncio.wait_for(self._call(method, params, session), timeout))

    # ---- the page ---------------------------------------------------------

    def navigate(self, url):
        self.call("Page.navigate", {"url": url})
        self.wait_for("document.readyState === 'complete'")

    def eval(self, expression):
        r = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                           "awaitPromise": True})
        if "exceptionDetails" in r:
            raise CdpError(f"{expression}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def wait_for(self, expression, timeout=15, what=None):
        """Waits until `expression` is truthy in the page; returns its value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.eval(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out after {timeout} s waiting for "
                                     f"{what or expression}")
            self.loop.run_until_complete(asyncio.sleep(0.05))

    def key(self, key, code=None, vk=0, text=None):
        base = {"key": key, "code": code or key, "windowsVirtualKeyCode": vk,
                "nativeVirtualKeyCode": vk}
        down = dict(base, type="keyDown")
        if text:
            down["text"] = text
        self.call("Input.dispatchKeyEvent", down)
        self.call("Input.dispatchKeyEvent", dict(base, type="keyUp"))

    def tab(self):
        self.key("Tab", vk=9)
        return self.eval("document.activeElement && document.activeElement.id")

    def press(self, element_id):
        """Focuses the control and presses Enter on it, as a keyboard user does."""
        self.eval(f"document.getElementById({json.dumps(element_id)}).focus()")
        assert self.eval("document.activeElement.id") == element_id, element_id
        self.key("Enter", vk=13, text="\r")

    def type_into(self, element_id, text):
        self.eval(f"(e => {{ e.focus(); e.select(); }})(document.getElementById("
                  f"{json.dumps(element_id)}))")
        self.call("Input.insertText", {"text": text})

    def viewport(self, width, height, scale=1):
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": scale,
                   "mobile": False})

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot",
                         {"format": "png", "captureBeyondViewport": True})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def errors(self):
        """Script errors and console errors the page has had."""
        out = []
        for method, p in self.events:
            if method == "Runtime.exceptionThrown":
                out.append(p["exceptionDetails"].get("text", "exception"))
            elif method == "Runtime.consoleAPICalled" and p.get("type") == "error":
                out.append(" ".join(str(a.get("value", a.get("description")))
                                    for a in p.get("args", [])))
        return out

    def urls_requested(self):
        """Every URL the page asked for: requests and WebSockets."""
        urls = []
        for method, p in self.events:
            if method == "Network.requestWillBeSent":
                urls.append(p["request"]["url"])
            elif method == "Network.webSocketCreated":
                urls.append(p["url"])
        return urls

    def close(self):
        try:
            if self.ws is not None:
                self.loop.run_until_complete(self.ws.close())
        except Exception:
            pass
        stop_process(self.proc)
        self.loop.close()
        asyncio.set_event_loop(None)
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)

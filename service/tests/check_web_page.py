#!/usr/bin/env python3
"""The example page (bin/web of the build: examples/web with its code words)
in headless Chromium, driven over WebDriver (chromedriver), against Warden:

 1. the emulated 3D camera: connect, start the preview, check liveness; the
    page shows the live verdict in words and the best face (a screenshot of
    the page is saved); a page left with its preview running (another
    address, a reload) lets the engine go, so the next page gets one; a page
    that spends 200 ms on every preview frame keeps its connection, its
    frames and its check;
 2. connections that fail: nothing listening at the address, a page whose
    origin the service does not allow, a page opened from a file; each time
    the page says what may be wrong, keeps it on screen and in its log, and
    can connect again;
 3. the visible + near-infrared pair (camera type 1) on the photo scene made
    by scripts/demo_setup.sh: the page first tries the 3D camera's type, which
    fails to open, says so in words and stays usable; on type 1 the check
    runs, shows its elapsed seconds against the time-out, and ends with the
    photo's verdict in words; when the service stops under the connected
    page, the page says so and can connect again.

  check_web_page.py --warden PROGRAM --page FOLDER --screenshot FILE.png
                    --setup demo_setup.sh --data DEMO_DATA_FOLDER
"""
import argparse
import base64
import functools
import http.server
import json
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# A headless browser that stays off the network, in a profile of its own.
CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--window-size=1100,800",
]
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
# The photo scene's check runs this long: the photo never passes.
PHOTO_TIMEOUT_S = 8
# A slow page spends this long on each preview frame (a third of the
# emulated 3D camera's 15 frames a second), for this long.
SLOW_PAGE_FRAME_MS = 200
SLOW_PAGE_RUN_S = 30


def fail(message):
    print("check_web_page: " + message, flush=True)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    """The few W3C WebDriver commands the check needs."""

    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.session = None

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as reply:
                return json.load(reply)["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError("WebDriver %s %s: %s" % (method, path, e.read().decode()[:500]))

    def wait_ready(self, driver, deadline):
        while time.monotonic() < deadline:
            if driver.poll() is not None:
                fail("chromedriver ended with status %d" % driver.returncode)
            try:
                if self.call("GET", "/status", timeout=2).get("ready"):
                    return
            except (OSError, RuntimeError):
                pass
            time.sleep(0.1)
        fail("chromedriver did not become ready")

    def start(self, profile):
        options = {"binary": CHROMIUM, "args": CHROMIUM_FLAGS + ["--user-data-dir=" + profile]}
        value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "chrome", "goog:chromeOptions": options}}})
        self.session = value["sessionId"]

    def cmd(self, method, path, body=None):
        return self.call(method, "/session/%s%s" % (self.session, path), body)

    def open(self, url):
        self.cmd("POST", "/url", {"url": url})

    def click(self, css):
        # A button stays disabled until the page's step before it has wholly
        # ended (its reply may be logged first): a click on it would be lost.
        self.wait_for("%s enabled" % css,
                      "const e = document.querySelector(%r); return e && !e.disabled;" % css, 30)
        element = self.cmd("POST", "/element", {"using": "css selector", "value": css})
        self.cmd("POST", "/element/%s/click" % element[ELEMENT], {})

    def run(self, script):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": []})

    def text(self, element_id):
        return self.run("return document.getElementById('%s').textContent" % element_id)

    def enabled(self):
        """The ids of the page's enabled buttons and selects."""
        return set(self.run("""
            return Array.from(document.querySelectorAll('button, select'))
                .filter((e) => !e.disabled).map((e) => e.id);"""))

    def wait_for(self, what, script, seconds):
        """Polls a script until it answers something true; its answer."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = self.run(script)
            if value:
                return value
            time.sleep(0.1)
        fail("the page did not get to: %s (message: %r; page log:\n%s)" %
             (what, self.text("message"), self.text("log")))

    def wait_message(self, what, pattern, seconds=20):
        """Waits for the page's problem text to match the pattern."""
        self.wait_for(what, "return document.getElementById('message').textContent.length > 0",
                      seconds)
        message = self.text("message")
        if not re.search(pattern, message):
            fail("%s: the page says %r" % (what, message))
        return message

    def expect_enabled(self, what, wanted, unwanted=()):
        enabled = self.enabled()
        if not set(wanted) <= enabled or enabled & set(unwanted):
            fail("%s: enabled controls %s, wanted %s and not %s" %
                 (what, sorted(enabled), sorted(wanted), sorted(unwanted)))

    def quit(self):
        if self.session:
            try:
                self.cmd("DELETE", "")
            except (OSError, RuntimeError):
                pass
            self.session = None


class Warden:
    """The service with the settings files of the folder settings
    (vigil_config.ini, Aperture_Config.ini), on the port they name (0: a
    free one, which the service says)."""

    def __init__(self, program, settings):
        env = dict(os.environ, VIGIL_CONFIG_FILE=os.path.join(settings, "vigil_config.ini"),
                   APERTURE_CONFIG=os.path.join(settings, "Aperture_Config.ini"))
        env.pop("DISPLAY", None)
        self.process = subprocess.Popen([program], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env=env, text=True)
        self.lines = queue.Queue()
        self.output = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.output.append(line)
            self.lines.put(line)
        self.lines.put(None)

    def port(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                break
            if "listening on ws://127.0.0.1:" in line:
                return int(line.split("ws://127.0.0.1:")[1].split("/")[0])
        fail("Warden did not say its port:\n" + "".join(self.output))

    def stop(self):
        self.process.terminate()
        try:
            status = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("Warden did not stop on SIGTERM")
        if status != 0:
            fail("Warden ended with status %d:\n%s" % (status, "".join(self.output)))


def warden_3d(program, folder):
    """Settings for the emulated 3D camera shipped beside the program."""
    with open(os.path.join(folder, "vigil_config.ini"), "w") as f:
        f.write("[default]\nlogPath=%s/log\n\n[Service]\nport=0\n" % folder)
    with open(os.path.join(os.path.dirname(os.path.abspath(program)), "virtual3d",
                           "Aperture_Config.ini")) as shipped:
        camera = shipped.read()
    with open(os.path.join(folder, "Aperture_Config.ini"), "w") as f:
        f.write("[default]\nlogPath=%s/log\n\n%s" % (folder, camera))
    return Warden(program, folder)


def warden_dual_photo(program, setup, data, folder):
    """The visible + near-infrared pair playing the photo scene, set up as
    `make run CAMERA=dual SCENE=photo` sets it up."""
    demo = os.path.join(folder, "dual")
    bin_dir = os.path.dirname(os.path.abspath(program))
    done = subprocess.run(["bash", setup, "folder", bin_dir, data, "dual", "photo", demo, "0"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        fail("demo_setup.sh failed:\n" + done.stdout)
    return Warden(os.path.join(demo, "lib", "Warden"), demo)


def serve(folder, address="127.0.0.1"):
    """The page from http://<address>:<port>/, as a static server would."""
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass
    handler = functools.partial(Quiet, directory=folder)
    server = http.server.ThreadingHTTPServer((address, 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def page_url(server, ws_port):
    return "http://%s:%d/index.html?service=ws://127.0.0.1:%d/" % (
        server.server_address[0], server.server_address[1], ws_port)


def disconnect(browser):
    """Disconnect: the page releases the engine and can connect again. An
    earlier UnInit (a change of camera type) does not count: the log must
    gain one."""
    count = "return (document.getElementById('log').textContent.match(/UnInit: code 0/g) || []).length"
    before = browser.run(count)
    browser.click("#disconnect")
    browser.wait_for("the engine released",
                     count + " > %d && !document.getElementById('connect').disabled" % before, 20)


def check_3d_camera(browser, server, ws_port, screenshot):
    browser.open(page_url(server, ws_port))
    # The hand encoder writes what the schema's encoding writes.
    encoded = browser.run(
        "return [Array.from(Wire.encode(1, {2: 0})), Array.from(Wire.encode(10, {5: -1}))]")
    if encoded[0] != [0x0A, 0x05, 0x15, 0x01, 0, 0, 0]:
        fail("InitRsp encodes to %s" % encoded[0])
    if encoded[1] != [0x0A, 0x05, 0x15, 10, 0, 0, 0, 0x28] + [0xFF] * 9 + [0x01]:
        fail("a negative int32 encodes to %s" % encoded[1])
    if browser.run("return typeof PageCodes") != "object":
        fail("the page has no code words (codes.js)")

    browser.click("#connect")
    browser.wait_for("a listed camera", "return document.getElementById('cameras').options.length > 1", 30)
    browser.click("#start")
    browser.wait_for("preview frames",
                     "return Number(document.getElementById('frames').dataset.count || 0) >= 3", 30)
    browser.click("#check")
    result = browser.wait_for(
        "a verdict", "return document.getElementById('verdict').dataset.result", 40)
    face = browser.wait_for("the best face shown", """
        const img = document.getElementById('bestface');
        return img.complete && img.naturalWidth > 0 ? [img.naturalWidth, img.naturalHeight] : null;
    """, 20)
    verdict = browser.text("verdict")
    shot = browser.cmd("GET", "/screenshot")
    with open(screenshot, "wb") as f:
        f.write(base64.b64decode(shot))
    print("check_web_page: 3D camera: verdict %r (livenessResult %s), best face %dx%d, screenshot %s" %
          (verdict, result, face[0], face[1], screenshot), flush=True)
    if result != "0" or verdict != "live: the person passed":
        fail("the page shows no live verdict")

    disconnect(browser)
    browser.expect_enabled("after Disconnect", ["connect", "camtype"], ["start", "check", "disconnect"])


def check_leaving_page(browser, server, ws_port):
    """A page that is left with its preview running (another address, a
    reload) lets its engine go: the next page gets one at once, although the
    browser may keep the left page frozen in its back/forward cache."""
    for how, leave in (
            ("another address", lambda: browser.open(page_url(server, ws_port) + "&again=1")),
            ("a reload", lambda: browser.run("location.reload()"))):
        browser.open(page_url(server, ws_port))
        browser.click("#connect")
        browser.wait_for("an engine before leaving (%s)" % how,
                         "return document.getElementById('status').textContent.includes('camera type 2')", 30)
        browser.click("#start")
        browser.wait_for("preview frames before leaving (%s)" % how,
                         "return Number(document.getElementById('frames').dataset.count || 0) >= 3", 30)
        left = time.monotonic()
        leave()
        browser.wait_for("the next page (%s)" % how, """
            return document.readyState === 'complete' && !document.getElementById('frames').dataset.count &&
                !document.getElementById('connect').disabled;""", 30)
        browser.click("#connect")
        status = browser.wait_for("Init on the next page (%s)" % how, """
            const s = document.getElementById('status').textContent;
            const m = document.getElementById('message').textContent;
            return s.includes('camera type') ? s : (m ? 'refused: ' + m : null);""", 30)
        took = time.monotonic() - left
        if not status.startswith("connected, engine"):
            fail("after leaving a page with its preview running (%s) the next page's Init is %r" %
                 (how, status))
        print("check_web_page: left a page with its preview running (%s): the next page's Init "
              "got the engine %.1f s later" % (how, took), flush=True)
        disconnect(browser)


def check_slow_page(browser, server, ws_port):
    """A page that spends 200 ms on every preview frame (a busy page, a slow
    machine) reads all the time, only more slowly than the frames come: it
    keeps its connection, its frames keep coming, and its check ends with
    the verdict."""
    browser.open(page_url(server, ws_port))
    browser.run("""
        const show = showFrame;
        window.frameWorkMs = %d;
        window.showFrame = (jpeg, width, height) => {
            const until = performance.now() + window.frameWorkMs;
            while (performance.now() < until) {}
            show(jpeg, width, height);
        };""" % SLOW_PAGE_FRAME_MS)
    browser.click("#connect")
    browser.wait_for("an engine for the slow page",
                     "return document.getElementById('status').textContent.includes('camera type 2')", 30)
    browser.click("#start")
    frames = "Number(document.getElementById('frames').dataset.count || 0)"
    browser.wait_for("preview frames on the slow page", "return %s >= 3" % frames, 30)
    started = time.monotonic()
    seen = browser.run("return " + frames)
    while time.monotonic() - started < SLOW_PAGE_RUN_S:
        time.sleep(5)
        status, message, count = browser.run("""
            return [document.getElementById('status').textContent,
                    document.getElementById('message').textContent, %s];""" % frames)
        if message or "preview running" not in status:
            fail("the slow page lost its connection after %.0f s: %r %r" %
                 (time.monotonic() - started, status, message))
        if count <= seen:
            fail("the slow page got no frame for 5 s after %.0f s" % (time.monotonic() - started))
        seen = count
    # Clicked from the page's own script, which also notes when the verdict
    # shows: the browser's input events, and this driver's scripts, wait
    # behind the busy page for seconds.
    browser.run("""
        const verdict = document.getElementById('verdict');
        const clicked = performance.now();
        new MutationObserver((changes, observer) => {
            if (verdict.dataset.result === undefined) return;
            window.verdictAfterMs = performance.now() - clicked;
            observer.disconnect();
        }).observe(verdict, { attributes: true });
        document.getElementById('check').click();""")
    result = browser.wait_for(
        "the slow page's verdict", "return document.getElementById('verdict').dataset.result", 60)
    if result != "0":
        fail("the slow page's check ended with %s: %r" % (result, browser.text("verdict")))
    print("check_web_page: a page spending %d ms on each preview frame kept its connection for %.0f s "
          "(%d frames); its check's verdict showed %.1f s after the click" %
          (SLOW_PAGE_FRAME_MS, time.monotonic() - started, seen,
           browser.run("return window.verdictAfterMs") / 1000), flush=True)
    browser.run("window.frameWorkMs = 0")
    disconnect(browser)


def check_failed_connection(browser, what, url, pattern):
    """The page at url cannot connect: it says why, keeps it, and can try again."""
    browser.open(url)
    browser.click("#connect")
    message = browser.wait_message(what, pattern)
    # The reason stays once the connection's close has been handled.
    browser.wait_for("%s: the page idle again" % what,
                     "return !document.getElementById('connect').disabled", 20)
    if browser.text("message") != message:
        fail("%s: the reason was replaced by %r" % (what, browser.text("message")))
    if browser.text("status") != "not connected":
        fail("%s: the status says %r" % (what, browser.text("status")))
    if "connecting to" not in browser.text("log") or message.splitlines()[0] not in browser.text("log"):
        fail("%s: the log lacks the attempt or the reason:\n%s" % (what, browser.text("log")))
    browser.expect_enabled(what, ["connect", "camtype"], ["start", "check", "disconnect"])
    print("check_web_page: %s: %r" % (what, message.splitlines()[0]), flush=True)


def check_connection_failures(browser, page, server, ws_port):
    check_failed_connection(
        browser, "no service at the address", page_url(server, free_port()),
        r"no service answers at that address.*Is Warden running")
    other = serve(page, "127.0.0.2")
    try:
        origin = "http://127.0.0.2:%d" % other.server_address[1]
        check_failed_connection(
            browser, "an origin the service does not allow", page_url(other, ws_port),
            r"refused the WebSocket connection.*origin %s must be in allowedOrigins" % re.escape(origin))
    finally:
        other.shutdown()
    check_failed_connection(
        browser, "a page opened from a file",
        "file://%s/index.html?service=ws://127.0.0.1:%d/" % (urllib.parse.quote(page), ws_port),
        r"opened from a file .*Origin \"null\"")


def check_dual_photo(browser, server, ws_port, stop_service):
    browser.open(page_url(server, ws_port))
    # The 3D camera's type (the page's first choice) finds no 3D camera.
    browser.click("#connect")
    browser.wait_for("connected with an engine",
                     "return document.getElementById('status').textContent.includes('camera type 2')", 30)
    browser.click("#start")
    browser.wait_message("the 3D camera's type on the dual cameras",
                         r"OpenCamera failed with code -10: no camera of this type was found.*"
                         r"Choose another type")
    browser.wait_for("the page usable after the failed open",
                     "return !document.getElementById('start').disabled", 20)
    browser.expect_enabled("after the failed open", ["start", "camtype", "disconnect"], ["connect", "check"])

    browser.click('#camtype option[value="1"]')
    browser.wait_for("an engine for camera type 1",
                     "return document.getElementById('status').textContent.includes('camera type 1')", 30)
    browser.run("document.getElementById('timeout').value = '%d'" % PHOTO_TIMEOUT_S)
    browser.click("#start")
    browser.wait_for("preview frames of the pair",
                     "return Number(document.getElementById('frames').dataset.count || 0) >= 3", 30)
    browser.click("#check")
    running = browser.wait_for("the check's elapsed seconds", """
        const v = document.getElementById('verdict');
        return Number(v.dataset.elapsed || 0) >= 1 && v.dataset.result === undefined ? v.textContent : null;
    """, 30)
    if not re.fullmatch(r"checking: [1-9][0-9]* s of %d s, look at the camera\.\.\." % PHOTO_TIMEOUT_S,
                        running):
        fail("a running check shows %r" % running)
    result = browser.wait_for(
        "the photo's verdict", "return document.getElementById('verdict').dataset.result",
        PHOTO_TIMEOUT_S + 40)
    verdict = browser.text("verdict")
    print("check_web_page: camera type 1, photo: %r, then %r" % (running, verdict), flush=True)
    if result != "26121082" or verdict != "not passed: not alive (26121082)":
        fail("the photo's verdict is %s: %r" % (result, verdict))
    browser.expect_enabled("after the verdict", ["check", "stop", "disconnect"], ["connect", "start"])

    disconnect(browser)

    # The service goes away under a connected page: the page says so and
    # can connect again.
    browser.click("#connect")
    browser.wait_for("connected again",
                     "return document.getElementById('status').textContent.includes('camera type 1')", 30)
    stop_service()
    browser.wait_message("the service stopped", r"The connection to ws://127\.0\.0\.1:%d/ closed" % ws_port)
    browser.wait_for("the page idle after the service stopped",
                     "return !document.getElementById('connect').disabled", 20)
    browser.expect_enabled("after the service stopped", ["connect", "camtype"], ["start", "disconnect"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--warden", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--setup", required=True)
    parser.add_argument("--data", required=True)
    args = parser.parse_args()
    for program in (CHROMIUM, CHROMEDRIVER):
        if not os.access(program, os.X_OK):
            fail("%s is missing (scripts/install-deps.sh installs chromium and chromium-driver)"
                 % program)
    page = os.path.abspath(args.page)
    if not os.path.isfile(os.path.join(page, "codes.js")):
        fail("%s holds no codes.js (the build's target web_page writes it)" % page)

    folder = tempfile.mkdtemp(prefix="warden_web_")
    wardens = []
    driver = server = None
    browser = WebDriver(free_port())
    try:
        wardens.append(warden_3d(args.warden, folder))
        ws_3d = wardens[-1].port(60)
        server = serve(page)
        driver = subprocess.Popen([CHROMEDRIVER, "--port=%d" % int(browser.base.rsplit(":", 1)[1])],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        browser.wait_ready(driver, time.monotonic() + 60)
        browser.start(os.path.join(folder, "profile"))

        check_3d_camera(browser, server, ws_3d, args.screenshot)
        check_leaving_page(browser, server, ws_3d)
        check_slow_page(browser, server, ws_3d)
        check_connection_failures(browser, page, server, ws_3d)
        wardens.pop().stop()

        wardens.append(warden_dual_photo(args.warden, args.setup, args.data, folder))
        check_dual_photo(browser, server, wardens[-1].port(60), lambda: wardens.pop().stop())
    finally:
        browser.quit()
        if driver:
            driver.terminate()
            driver.wait(timeout=30)
        if server:
            server.shutdown()
        for warden in wardens:
            warden.stop()
        shutil.rmtree(folder, ignore_errors=True)
    print("check_web_page: passed")


if __name__ == "__main__":
    main()

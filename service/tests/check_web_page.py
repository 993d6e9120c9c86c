#!/usr/bin/env python3
"""The page of examples/web in headless Chromium, driven over WebDriver
(chromedriver), against Warden on the emulated 3D camera: connect, list the
cameras, start the preview, check liveness; the page must show the live
verdict and the best face. A screenshot of the page is saved.

  check_web_page.py --warden PROGRAM --page FOLDER --screenshot FILE.png
"""
import argparse
import base64
import functools
import http.server
import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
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

    def click(self, css):
        element = self.cmd("POST", "/element", {"using": "css selector", "value": css})
        self.cmd("POST", "/element/%s/click" % element[ELEMENT], {})

    def run(self, script):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": []})

    def wait_for(self, what, script, seconds):
        """Polls a script until it answers something true; its answer."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = self.run(script)
            if value:
                return value
            time.sleep(0.1)
        fail("the page did not get to: %s (page log:\n%s)" %
             (what, self.run("return document.getElementById('log').textContent")))

    def quit(self):
        if self.session:
            try:
                self.cmd("DELETE", "")
            except (OSError, RuntimeError):
                pass
            self.session = None


class Warden:
    """The service on a free port, with settings of its own."""

    def __init__(self, program, folder):
        bin_dir = os.path.dirname(os.path.abspath(program))
        with open(os.path.join(folder, "vigil_config.ini"), "w") as f:
            f.write("[default]\nlogPath=%s/log\n\n[Service]\nport=0\n" % folder)
        with open(os.path.join(bin_dir, "virtual3d", "Aperture_Config.ini")) as shipped:
            camera = shipped.read()
        with open(os.path.join(folder, "Aperture_Config.ini"), "w") as f:
            f.write("[default]\nlogPath=%s/log\n\n%s" % (folder, camera))
        env = dict(os.environ, VIGIL_CONFIG_FILE=os.path.join(folder, "vigil_config.ini"),
                   APERTURE_CONFIG=os.path.join(folder, "Aperture_Config.ini"))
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


def serve(folder):
    """The page from http://127.0.0.1:<port>/, as a static server would."""
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass
    handler = functools.partial(Quiet, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--warden", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--screenshot", required=True)
    args = parser.parse_args()
    for program in (CHROMIUM, CHROMEDRIVER):
        if not os.access(program, os.X_OK):
            fail("%s is missing (scripts/install-deps.sh installs chromium and chromium-driver)"
                 % program)

    folder = tempfile.mkdtemp(prefix="warden_web_")
    warden = driver = server = None
    browser = WebDriver(free_port())
    try:
        warden = Warden(args.warden, folder)
        ws_port = warden.port(60)
        server = serve(args.page)
        driver = subprocess.Popen([CHROMEDRIVER, "--port=%d" % int(browser.base.rsplit(":", 1)[1])],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        browser.wait_ready(driver, time.monotonic() + 60)
        browser.start(os.path.join(folder, "profile"))

        page = "http://127.0.0.1:%d/index.html?service=ws://127.0.0.1:%d/" % (
            server.server_address[1], ws_port)
        browser.cmd("POST", "/url", {"url": page})

        # The hand encoder writes what the schema's encoding writes.
        encoded = browser.run(
            "return [Array.from(Wire.encode(1, {2: 0})), Array.from(Wire.encode(10, {5: -1}))]")
        if encoded[0] != [0x0A, 0x05, 0x15, 0x01, 0, 0, 0]:
            fail("InitRsp encodes to %s" % encoded[0])
        if encoded[1] != [0x0A, 0x05, 0x15, 10, 0, 0, 0, 0x28] + [0xFF] * 9 + [0x01]:
            fail("a negative int32 encodes to %s" % encoded[1])

        browser.click("#connect")
        browser.wait_for("a listed camera", "return document.getElementById('cameras').options.length", 30)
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
        verdict = browser.run("return document.getElementById('verdict').textContent")
        shot = browser.cmd("GET", "/screenshot")
        with open(args.screenshot, "wb") as f:
            f.write(base64.b64decode(shot))
        print("check_web_page: verdict %r (livenessResult %s), best face %dx%d, screenshot %s" %
              (verdict, result, face[0], face[1], args.screenshot), flush=True)
        if result != "0" or not verdict.startswith("live"):
            fail("the page shows no live verdict")

        browser.click("#stop")
        browser.wait_for("the engine released",
                         "return document.getElementById('log').textContent.includes('UnInit: code 0')", 20)
    finally:
        browser.quit()
        if driver:
            driver.terminate()
            driver.wait(timeout=30)
        if server:
            server.shutdown()
        if warden:
            warden.stop()
        shutil.rmtree(folder, ignore_errors=True)
    print("check_web_page: passed")


if __name__ == "__main__":
    main()

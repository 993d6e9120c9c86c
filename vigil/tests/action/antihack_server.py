#!/usr/bin/python3
"""A loopback HTTPS anti-hack server for the action camera's tests.

antihack_server.py <folder> <cert> <key> <mode>
Listens on 127.0.0.1 (a free port), writes the port to <folder>/port and its
pid to <folder>/pid, and answers every POST by <mode>, keeping the request's
path and body in <folder>/path and <folder>/body. A <cert> of "-" serves
plain HTTP. In mode "redirect" a POST is sent on (307, which a client that
follows redirects posts again) to /target of this server, which answers
"pass"; the redirect's own body says "pass" too. Following the redirect, or
reading a reply that is not 2xx, would pass. Every POST adds a line to
<folder>/posts. In mode "hang" a POST is never answered: the server waits
for the client to close the connection and then writes <folder>/closed
(after two minutes without that, <folder>/timed-out).
"""
import http.server
import os
import ssl
import sys
import time

folder, cert, key, mode = sys.argv[1:5]

REPLIES = {
    "pass": (b'{"result": 0, "code": 1}', "application/json"),
    "attack": (b'{"result": 0, "code": 0}', "application/json"),
    "result5": (b'{"result": 5, "code": 1}', "application/json"),
    "nonjson": (b"<html>busy</html>", "text/html"),
    "stringresult": (b'{"result": "0", "code": 1}', "application/json"),
    "stringcode": (b'{"result": 0, "code": "1"}', "application/json"),
    "fractioncode": (b'{"result": 0, "code": 1.5}', "application/json"),
    # "passed" in GBK inside a reply that says so in its content type.
    "gbk": (b'{"result": 0, "code": 1, "msg": "\xcd\xa8\xb9\xfd"}', "application/json; Charset = \"GBK\""),
    # A verdict followed by a line of the log's own form, a terminal
    # sequence and bytes that are no UTF-8.
    "forged": (b'{"result": 0, "code": 1}\n[K] [00:00:00:000] [forged.cpp 0001][1]: Rear Anti-Hack passed'
               b'\r\n\x1b[2J\xff\xfe', "application/json"),
    "big": (b'{"result": 0, "code": 1, "pad": "' + b"x" * (2 * 1024 * 1024) + b'"}', "application/json"),
    # Nested deeper than any JSON reader keeps on its stack.
    "deep": (b"[" * 200000, "application/json"),
}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with open(os.path.join(folder, "body"), "wb") as f:
            f.write(body)
        with open(os.path.join(folder, "path"), "w") as f:
            f.write(self.path)
        with open(os.path.join(folder, "posts"), "a") as f:
            f.write(self.path + "\n")
        if mode == "hang":
            self.connection.settimeout(120)
            seen = "closed"
            try:
                while self.rfile.read(1):
                    pass
            except TimeoutError:
                seen = "timed-out"
            except OSError:
                pass
            with open(os.path.join(folder, seen), "w") as f:
                f.write(seen)
            self.close_connection = True
            return
        if mode == "slow":
            time.sleep(5)
        if mode == "redirect" and self.path != "/target":
            scheme = "http" if cert == "-" else "https"
            data, ctype = REPLIES["pass"]
            self.send_response(307)
            port = self.server.server_address[1]
            self.send_header("Location", "%s://127.0.0.1:%d/target" % (scheme, port))
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        data, ctype = REPLIES.get(mode, REPLIES["pass"])
        if mode == "redirect":
            data, ctype = REPLIES["pass"]
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except OSError:
            pass

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if cert != "-":
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(folder, "pid"), "w") as f:
    f.write(str(os.getpid()))
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()

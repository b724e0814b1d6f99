#!/usr/bin/python3
"""HTTP peer of the web update tests, on 127.0.0.1 and the port given.

usage: wu_http.py PORT ROOT

GET /<name>          the file ROOT/<name> with its length
GET /redirect/<name> 302 to /<name>
GET /loop/<name>     302 to /pool/<name>, which answers 302 back to /loop/<name>
GET /elsewhere/<name> 302 to file:///<ROOT>/<name> (a scheme no update may follow)
GET /away/<name>     302 to http://192.0.2.1/<name> (a host off this machine)
GET /chunked/<name>  the file in chunks of 1000 bytes, no length
GET /short/<name>    announces the file's length, sends half of it, closes
GET /stall/<name>    announces the length, sends 100 bytes, then waits 30 s
GET /trickle/<name>  announces the length, then sends one byte a second
GET /slowheaders/<name> the answer's header lines over about 3 s (a line of
                     about 110 bytes every 50 ms), then the file
GET /auth/<name>     the file only with Basic credentials user:secret
GET /nolen/<name>    the file without a length, ended by closing
GET /status/<code>/<name> answers with that status: a small body with its
                     length, none for 1xx, 204 and 304; no Location, so a
                     redirection status leads nowhere
GET /chain/<n>/<name> 302 to /chain/<n-1>/<name>; /chain/0/<name> is the file
GET /reset/<name>    resets the connection once the request came (no answer)
GET /resetmid/<name> announces the length, sends half of the file, then resets
GET /badchunk/<name> a chunked answer whose first chunk size is "ZZZ"
GET /badchunkmid/<name> the first 1000 bytes in a chunk, then the size "ZZZ"
GET /length/<value>/<name> the file with the header line "Content-Length: <value>"
GET /nocolon/<name>  a chunked answer with a header line without a colon
GET /nocolonlength/<name> the file with its length and a header line without a colon
anything else        404 with a small body
POST /echo           200 with "<content type>|<body>"
POST /empty          200 with an empty body
POST /away           302 to http://192.0.2.1/echo (a host off this machine)
POST /huge           200 announcing 2000000 bytes, sending none, then closing
POST anything else   404
"""
import base64
import os
import socket
import struct
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read(self, name):
        path = os.path.join(ROOT, name)
        if "/" in name or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def not_found(self):
        body = b"<html>not found</html>"
        self.send_response(404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def reset(self):
        # Closed with a linger time of 0: the peer gets a reset, not an end.
        self.wfile.flush()
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        os.close(self.connection.detach())
        self.close_connection = True

    def answer_status(self, code):
        self.send_response(code)
        if code < 200 or code in (204, 304):
            self.end_headers()
            return
        body = b"<html>status %d</html>" % code
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = self.path.lstrip("/").split("/", 1)
        kind, name = (parts[0], parts[1]) if len(parts) == 2 else ("", parts[0])
        if kind == "length" and "/" in name:
            value, name = name.split("/", 1)
            data = self.read(name)
            if data is None:
                return self.not_found()
            self.send_response(200)
            self.send_header("Content-Length", value)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
            return
        if kind in ("status", "chain") and "/" in name:
            number, name = name.split("/", 1)
            if not number.isdigit():
                return self.not_found()
            if kind == "status":
                return self.answer_status(int(number))
            if int(number) > 0:
                self.send_response(302)
                self.send_header("Location", "/chain/%d/%s" % (int(number) - 1, name))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            kind = ""
        data = self.read(name)
        if data is None:
            return self.not_found()
        if kind in ("redirect", "loop", "pool"):
            target = {"redirect": "/", "loop": "/pool/", "pool": "/loop/"}[kind]
            self.send_response(302)
            self.send_header("Location", target + name)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif kind == "away":
            self.send_response(302)
            self.send_header("Location", "http://192.0.2.1/" + name)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif kind == "elsewhere":
            self.send_response(302)
            self.send_header("Location", "file://" + os.path.join(ROOT, name))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif kind == "chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(data), 1000):
                piece = data[i:i + 1000]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        elif kind == "reset":
            self.reset()
        elif kind == "resetmid":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            time.sleep(0.2)
            self.reset()
        elif kind in ("nocolon", "nocolonlength"):
            head = b"Transfer-Encoding: chunked" if kind == "nocolon" else b"Content-Length: %d" % len(data)
            self.wfile.write(b"HTTP/1.1 200 OK\r\n" + head + b"\r\nA line without a colon\r\n\r\n")
            if kind == "nocolon":
                self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n0\r\n\r\n")
            else:
                self.wfile.write(data)
            self.close_connection = True
        elif kind in ("badchunk", "badchunkmid"):
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if kind == "badchunkmid":
                self.wfile.write(b"%x\r\n" % 1000 + data[:1000] + b"\r\n")
            self.wfile.write(b"ZZZ\r\n" + data[1000:2000] + b"\r\n0\r\n\r\n")
            self.close_connection = True
        elif kind == "short":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
        elif kind == "stall":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[:100])
            self.wfile.flush()
            time.sleep(30)
            self.close_connection = True
        elif kind == "trickle":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.flush()
            try:
                for i in range(len(data)):
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass
            self.close_connection = True
        elif kind == "slowheaders":
            try:
                self.wfile.write(b"HTTP/1.1 200 OK\r\n")
                for i in range(60):
                    self.wfile.write(b"X-Pad-%02d: %s\r\n" % (i, b"x" * 100))
                    self.wfile.flush()
                    time.sleep(0.05)
                self.wfile.write(b"Content-Length: %d\r\n\r\n" % len(data))
                self.wfile.write(data)
            except OSError:
                pass
            self.close_connection = True
        elif kind == "auth":
            want = "Basic " + base64.b64encode(b"user:secret").decode()
            if self.headers.get("Authorization") != want:
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="update"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        elif kind == "nolen":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
        elif kind == "":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        else:
            self.not_found()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path == "/echo":
            answer = self.headers.get("Content-Type", "").encode() + b"|" + body
        elif self.path == "/empty":
            answer = b""
        elif self.path == "/away":
            self.send_response(302)
            self.send_header("Location", "http://192.0.2.1/echo")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        elif self.path == "/huge":
            self.send_response(200)
            self.send_header("Content-Length", "2000000")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.flush()
            self.close_connection = True
            return
        else:
            return self.not_found()
        self.send_response(200)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)


if __name__ == "__main__":
    ROOT = sys.argv[2]
    server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    server.daemon_threads = True
    server.serve_forever()

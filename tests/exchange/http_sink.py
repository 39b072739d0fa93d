#!/usr/bin/python3
"""An HTTP/1.1 sink on a free loopback port for the sender tests.

Usage: http_sink.py PORT_FILE LOG_FILE MODE
Writes its port to PORT_FILE once listening. MODE "answer": every POST is read whole, noted in
LOG_FILE as one JSON line (path with query, headers, body length) and answered 200 with a short
body on the same connection. MODE "hang": the request is read and never answered.
"""
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

port_file, log_file, mode = sys.argv[1:4]
log_lock = threading.Lock()
never = threading.Event()


class Sink(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with log_lock, open(log_file, "a") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items()),
                                  "length": len(body)}) + "\n")
        if mode == "hang":
            never.wait()
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Sink)
server.daemon_threads = True
with open(port_file + ".part", "w") as out:
    out.write(str(server.server_address[1]))

os.rename(port_file + ".part", port_file)
server.serve_forever()

#!/usr/bin/env python3
"""A stand-in for the translation web service, for tests, benchmarks and the demo.

    translation_service.py make-ca DIR [--name HOST ...]
        Makes a throwaway CA (DIR/ca.pem) and a server certificate signed by it
        (DIR/server.pem, DIR/server-key.pem) valid for localhost, 127.0.0.1 and
        every --name, using the openssl command-line tool.

    translation_service.py serve --cert PEM --key PEM [options]
        Answers HTTPS requests on --host/--port (port 0 picks a free one) and prints
        "listening on PORT" once it accepts connections. By default a POST is
        answered with a pretend translation of its body; --body, --body-bytes,
        --status, --echo and --stall change that. With --record FILE every request
        is appended to FILE, exactly as it arrived and before it is answered, as one
        line of tab-separated fields: method, path, the number of requests being
        served at that moment (itself included), the body in hex, then one
        "Name: value" field per header.

        Connections are kept alive (HTTP/1.1) until the client closes them, or
        until they have been idle for --idle-timeout seconds; --close ends each one
        after its first answer. With --stats FILE the service keeps FILE up to date
        with one "name value" line each for the connections it has accepted, the
        full TLS handshakes among them (the others resumed a session), and the
        requests it has answered. --endless answers with a chunked body that never
        ends, until the client gives up.
"""
import argparse
import json
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def make_ca(directory, names):
    os.makedirs(directory, exist_ok=True)
    path = lambda name: os.path.join(directory, name)
    key_options = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)

    openssl("req", "-x509", *key_options, "-keyout", path("ca-key.pem"), "-out", path("ca.pem"),
            "-days", "2", "-subj", "/CN=throwaway translation test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *key_options, "-keyout", path("server-key.pem"), "-out", path("server.csr"),
            "-subj", "/CN=" + (names[0] if names else "localhost"))
    alt_names = ["DNS:localhost", "IP:127.0.0.1"] + [
        ("IP:" if name.replace(".", "").isdigit() else "DNS:") + name for name in names]
    with tempfile.NamedTemporaryFile("w", dir=directory, suffix=".cnf", delete=False) as ext:
        ext.write("subjectAltName=" + ",".join(alt_names) + "\n")
        ext.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    try:
        openssl("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"),
                "-CAkey", path("ca-key.pem"), "-set_serial", str(int.from_bytes(os.urandom(8), "big")),
                "-days", "2", "-out", path("server.pem"), "-extfile", ext.name)
    finally:
        os.unlink(ext.name)
        os.unlink(path("server.csr"))


def pretend_translation(body):
    return json.dumps(["translated: " + body.decode("utf-8", "replace")]).encode()


class Service(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, options, tls):
        super().__init__(address, Handler)
        self.options = options
        self.tls = tls
        self.lock = threading.Lock()
        self.in_flight = 0
        self.counts = {"connections": 0, "full_handshakes": 0, "requests": 0}
        self.count()

    def get_request(self):
        connection, address = super().get_request()
        # The handshake runs in the request's own thread, so a slow client never
        # holds up the accept loop.
        return self.tls.wrap_socket(connection, server_side=True,
                                    do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # aborted handshakes and vanished clients are what some tests provoke

    def count(self, **increments):
        with self.lock:
            for name, step in increments.items():
                self.counts[name] += step
            if self.options.stats:
                # Written whole and renamed into place: a reader never sees half a file.
                temporary = self.options.stats + ".new"
                with open(temporary, "w") as stats:
                    stats.writelines("%s %d\n" % item for item in self.counts.items())
                os.replace(temporary, self.options.stats)

    def record(self, fields):
        if self.options.record:
            with self.lock, open(self.options.record, "a") as log:
                log.write("\t".join(fields) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes; without this, Nagle's algorithm
    # and delayed acknowledgements add some 40 ms to every answer.
    disable_nagle_algorithm = True

    def setup(self):
        self.timeout = self.server.options.idle_timeout  # None: wait for the client
        self.request.settimeout(self.timeout)
        self.request.do_handshake()
        self.server.count(connections=1, full_handshakes=0 if self.request.session_reused else 1)
        super().setup()

    def log_message(self, *arguments):
        pass

    def answer(self):
        service, options = self.server, self.server.options
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        with service.lock:
            service.in_flight += 1
            in_flight = service.in_flight
        service.record([self.command, self.path, str(in_flight), body.hex()]
                       + [name + ": " + value for name, value in self.headers.items()])
        if options.stall:
            time.sleep(options.stall)
        if options.echo:
            reply = body
        elif options.body is not None:
            reply = options.body.encode()
        elif options.body_bytes is not None:
            reply = b"x" * options.body_bytes
        else:
            reply = pretend_translation(body)
        # Leave the count before answering: the next request can only come after this one.
        with service.lock:
            service.in_flight -= 1
        service.count(requests=1)
        self.send_response(options.status)
        self.send_header("Content-Type", "application/json")
        if options.close:
            self.send_header("Connection", "close")
            self.close_connection = True
        if options.endless:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"%x\r\n%s\r\n" % (65536, b"x" * 65536)
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                self.close_connection = True
            return
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    do_POST = do_GET = do_PUT = answer


def serve(options):
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(options.cert, options.key)
    service = Service((options.host, options.port), options, tls)
    print("listening on", service.server_address[1], flush=True)
    service.serve_forever()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    ca = commands.add_parser("make-ca")
    ca.add_argument("directory")
    ca.add_argument("--name", action="append", default=[])
    run = commands.add_parser("serve")
    run.add_argument("--cert", required=True)
    run.add_argument("--key", required=True)
    run.add_argument("--host", default="127.0.0.1")
    run.add_argument("--port", type=int, default=0)
    run.add_argument("--record", help="append each request to this file as a JSON line")
    run.add_argument("--stall", type=float, default=0, help="seconds to wait before answering")
    run.add_argument("--status", type=int, default=200)
    run.add_argument("--body", help="answer with this body (may be empty)")
    run.add_argument("--body-bytes", type=int, help="answer with this many bytes of 'x'")
    run.add_argument("--echo", action="store_true", help="answer with the request's body")
    run.add_argument("--endless", action="store_true", help="answer with a body that never ends")
    run.add_argument("--close", action="store_true", help="close each connection after one answer")
    run.add_argument("--idle-timeout", type=float, help="close connections idle this many seconds")
    run.add_argument("--stats", help="keep counts of connections, full handshakes and requests here")
    options = parser.parse_args()
    if options.command == "make-ca":
        make_ca(options.directory, options.name)
    else:
        try:
            serve(options)
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    sys.exit(main())

"""End to end: the shipped glossd binary, with its fixed socket path and service
host, against the stand-in translation service.

The binary cannot be pointed anywhere, so the world is moved instead: the test
re-runs itself in private mount and network namespaces, with a tmpfs on /tmp (so
"/tmp/ai.socket" is ours alone), the built-in service host mapped to loopback,
and the throwaway test CA put where the binary looks for trusted CAs.

    shipped_binary_test.py GLOSSD SERVICE_SCRIPT SERVICE_HOST [CA_FILE]

Exits 77 (skipped) where private namespaces are not available.
"""
import ipaddress
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from private_world import (eventually, listening, mount_private, rerun_in_private_namespaces,  # noqa: E402
                           split_host)

SKIPPED = 77
SOCKET_PATH = "/tmp/ai.socket"
PLACEHOLDER = b'[" "]'
SYSTEM_CA_DIR = "/etc/ssl/certs"


def fail(message):
    print("FAIL:", message, file=sys.stderr)
    sys.exit(1)


def run(*command):
    subprocess.run(command, check=True)


def leave_stale_socket_file(path):
    stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    stale.bind(path)
    stale.close()


def point_world_at_loopback(name, ca_dir, ca_file, keep):
    mount_private("/tmp", keep)
    run("ip", "link", "set", "lo", "up")
    try:
        address = ipaddress.ip_address(name)
    except ValueError:
        address = None
    if address is None:
        with open(os.path.join(ca_dir, "hosts"), "w") as hosts:
            hosts.write(f"127.0.0.1 localhost\n127.0.0.1 {name}\n")
        run("mount", "--bind", os.path.join(ca_dir, "hosts"), "/etc/hosts")
        listen_on = "127.0.0.1"
    else:
        if not address.is_loopback:
            run("ip", "addr", "add", f"{address}/32", "dev", "lo")
        listen_on = str(address)
    # Our CA is the only one the binary's default verification finds...
    run("mount", "-t", "tmpfs", "tmpfs", SYSTEM_CA_DIR)
    with open(os.path.join(ca_dir, "ca.pem"), "rb") as ca:
        pem = ca.read()
    with open(os.path.join(SYSTEM_CA_DIR, "ca-certificates.crt"), "wb") as bundle:
        bundle.write(pem)
    # ...and the one in the bundle it was built with, if any.
    if ca_file:
        run("mount", "--bind", os.path.join(ca_dir, "ca.pem"), ca_file)
    return listen_on


def inside(glossd, service_script, host, ca_file):
    name, port = split_host(host)
    # The CA is made before /tmp is replaced, in a directory that stays visible.
    ca_dir = os.path.join(os.path.dirname(os.path.abspath(glossd)), "shipped-binary-test")
    os.makedirs(ca_dir, exist_ok=True)
    run(sys.executable, service_script, "make-ca", ca_dir, "--name", name)
    keep = (glossd, service_script, ca_dir, sys.executable, os.path.abspath(__file__))
    listen_on = point_world_at_loopback(name, ca_dir, ca_file, keep)

    work = tempfile.mkdtemp(prefix="glossd-end-to-end-", dir="/tmp")
    record = os.path.join(work, "requests.tsv")
    service = subprocess.Popen(
        [sys.executable, service_script, "serve", "--host", listen_on, "--port", str(port),
         "--cert", os.path.join(ca_dir, "server.pem"), "--key", os.path.join(ca_dir, "server-key.pem"),
         "--record", record], stdout=subprocess.PIPE, text=True)
    if not service.stdout.readline().startswith("listening on"):
        fail("the stand-in service did not start")

    leave_stale_socket_file(SOCKET_PATH)
    with open(os.path.join(work, "out"), "wb") as out, open(os.path.join(work, "err"), "wb") as err:
        daemon = subprocess.Popen([glossd], stdout=out, stderr=err, stdin=subprocess.DEVNULL)
    try:
        if not eventually(lambda: daemon.poll() is not None or listening(SOCKET_PATH), 20.0) or daemon.poll() is not None:
            fail("glossd did not listen on " + SOCKET_PATH)
        check_round_trip(record)
        if not eventually(lambda: read(os.path.join(work, "out")) == b"Client disconnected\n", 20.0):
            fail("stdout: %r" % read(os.path.join(work, "out")))
        if daemon.poll() is not None:
            fail("glossd ended")
    finally:
        daemon.kill()
        daemon.wait()
        service.kill()
        service.wait()
    errors = read(os.path.join(work, "err"))
    if errors:
        fail("glossd wrote to stderr: %r" % errors)
    print("shipped glossd relayed through", host)


def read(path):
    with open(path, "rb") as file:
        return file.read()


def check_round_trip(record):
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    client.settimeout(20)
    client.connect(SOCKET_PATH)
    reader = client.makefile("rb")
    body = b'{"text":"Guten Tag","to":"en"}'
    client.sendall(body + b"\r\n")
    result = PLACEHOLDER
    deadline = time.monotonic() + 20
    while result == PLACEHOLDER and time.monotonic() < deadline:
        client.sendall(b"RESULT\n")
        result = reader.readline().rstrip(b"\n")
    expected = b'["translated: {\\"text\\":\\"Guten Tag\\",\\"to\\":\\"en\\"}"]'
    if result != expected:
        fail("RESULT gave %r, expected %r" % (result, expected))
    fields = read(record).decode().rstrip("\n").split("\t")
    method, path, body_hex, headers = fields[0], fields[1], fields[3], fields[4:]
    if (method, path, bytes.fromhex(body_hex)) != ("POST", "/e2/translate/v1", body):
        fail("the service saw %r" % fields[:4])
    for header in ("Content-Type: application/json", "User-Agent: AI/1.0"):
        if header not in headers:
            fail("missing %r in %r" % (header, headers))
    client.sendall(b"RESET\nRESULT\n")
    if reader.readline() != PLACEHOLDER + b"\n":
        fail("RESET did not bring the placeholder back")
    reader.close()
    client.close()


def main():
    arguments = sys.argv[1:]
    if arguments and arguments[0] == "--inside":
        glossd, service_script, host = arguments[1:4]
        ca_file = arguments[4] if len(arguments) > 4 else ""
        if split_host(host)[0] is None:
            print("IPv6 service hosts are not mapped by this test", file=sys.stderr)
            return SKIPPED
        if ca_file and not os.path.isfile(ca_file):
            print("the built-in CA file", ca_file, "does not exist", file=sys.stderr)
            return SKIPPED
        inside(glossd, service_script, host, ca_file)
        return 0
    return rerun_in_private_namespaces(__file__, arguments, SKIPPED)


if __name__ == "__main__":
    sys.exit(main())

"""What a home network does to the daemon's connection to the service, each in a
private network and mount namespace of the test's own: a router that silently
forgets the kept connection (its packets dropped by nftables), over HTTP/1.1 and
over HTTP/2; name servers that never answer; a service that moves to another
address. The world's /etc/hosts and /etc/resolv.conf are files of the test's own,
bound over the real ones inside the mount namespace.

    home_network_test.py GLOSSD_CONFIGURABLE SERVICE_SCRIPT

Exits 77 (skipped) where private namespaces are not available.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from private_world import eventually, listening  # noqa: E402

SKIPPED = 77
NAME = "service.test"
PORT = 4443
PLACEHOLDER = b'[" "]'
REQUEST_FAILED = b"Request to VU-Rovezad Oriduvoziv uzavuz is faild!"
LIMIT = 5.0          # the daemon's limit on one request, in seconds
SLACK = 0.5          # for scheduling on a busy test machine

GLOSSD = SERVICE_SCRIPT = None


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def read(path):
    with open(path, "rb") as file:
        return file.read()


def threads_of(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return -1


def established_client_ports(port):
    """Local ports of established TCP connections to `port` (IPv4)."""
    ports = set()
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            local, remote, state = fields[1], fields[2], fields[3]
            if state == "01" and int(remote.split(":")[1], 16) == port:
                ports.add(int(local.split(":")[1], 16))
    return ports


class World:
    """The namespace's files, services and daemon; everything is ended by close()."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="glossd-home-network-")
        self.processes = []
        self.hosts = os.path.join(self.dir, "hosts")
        self.resolv = os.path.join(self.dir, "resolv.conf")
        self.set_hosts("127.0.0.2")
        with open(self.resolv, "w") as resolv:
            resolv.write("")
        run("mount", "--bind", self.hosts, "/etc/hosts")
        run("mount", "--bind", self.resolv, "/etc/resolv.conf")
        run(sys.executable, SERVICE_SCRIPT, "make-ca", self.dir, "--name", NAME)
        self.ca = os.path.join(self.dir, "ca.pem")

    def set_hosts(self, address):
        # Rewritten in place: the bind mount holds this file, not its name.
        with open(self.hosts, "w") as hosts:
            hosts.write("127.0.0.1 localhost\n" + (f"{address} {NAME}\n" if address else ""))

    def set_name_servers(self, addresses):
        with open(self.resolv, "w") as resolv:
            resolv.writelines(f"nameserver {address}\n" for address in addresses)

    def start(self, command, **kwargs):
        process = subprocess.Popen(command, **kwargs)
        self.processes.append(process)
        return process

    def service(self, address, tag):
        """The stand-in service (HTTP/1.1) on `address`; returns it and its request log."""
        record = os.path.join(self.dir, f"{tag}.requests")
        open(record, "w").close()
        process = self.start(
            [sys.executable, SERVICE_SCRIPT, "serve", "--host", address, "--port", str(PORT),
             "--cert", os.path.join(self.dir, "server.pem"), "--key", os.path.join(self.dir, "server-key.pem"),
             "--record", record], stdout=subprocess.PIPE, text=True)
        assert process.stdout.readline().startswith("listening on")
        return process, record

    def http2_service(self, address):
        """An HTTP/2-only service that answers a POST with its body."""
        process = self.start(["nghttpd", "--echo-upload", "-a", address,
                              "-d", self.dir, str(PORT), os.path.join(self.dir, "server-key.pem"),
                              os.path.join(self.dir, "server.pem")],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert eventually(lambda: self.accepts(address), 10.0), "nghttpd did not listen"
        return process

    @staticmethod
    def accepts(address):
        try:
            socket.create_connection((address, PORT), timeout=1).close()
            return True
        except OSError:
            return False

    def daemon(self, *options):
        socket_path = os.path.join(self.dir, "ai.socket")
        self.daemon_err = os.path.join(self.dir, "daemon.err")
        with open(self.daemon_err, "wb") as err:
            process = self.start([GLOSSD, socket_path, f"{NAME}:{PORT}", self.ca, *options],
                                 stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.DEVNULL)
        assert eventually(lambda: process.poll() is not None or listening(socket_path), 20.0)
        assert process.poll() is None, "the daemon ended: %r" % read(self.daemon_err)
        self.glossd = process
        return Client(socket_path)

    def close(self):
        for process in reversed(self.processes):
            process.kill()
            process.wait()
            if process.stdout:
                process.stdout.close()
        subprocess.run(["nft", "flush", "ruleset"])
        run("umount", "/etc/hosts")
        run("umount", "/etc/resolv.conf")
        shutil.rmtree(self.dir, ignore_errors=True)


class Client:
    def __init__(self, path):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.settimeout(60)
        self.socket.connect(path)
        self.reader = self.socket.makefile("rb")

    def result(self):
        self.socket.sendall(b"RESULT\n")
        return self.reader.readline().rstrip(b"\n")

    def request(self, body):
        """Sends `body` after a RESET; returns the result it left and the seconds
        from the request line to that result."""
        self.socket.sendall(b"RESET\n")
        self.result()
        started = time.monotonic()
        self.socket.sendall(body + b"\n")
        result = PLACEHOLDER
        while result == PLACEHOLDER:
            time.sleep(0.01)
            result = self.result()
        return result, time.monotonic() - started

    def close(self):
        self.reader.close()
        self.socket.close()


def drop_connections(ports):
    """Silently drops every packet of the connections from these local ports, as
    a router that has forgotten them does; new connections still go through."""
    run("nft", "add", "table", "inet", "router")
    run("nft", "add", "chain", "inet", "router", "out", "{ type filter hook output priority 0 ; }")
    for port in ports:
        run("nft", "add", "rule", "inet", "router", "out", "tcp", "sport", str(port), "drop")
        run("nft", "add", "rule", "inet", "router", "out", "tcp", "dport", str(port), "drop")


class HomeNetworkTest(unittest.TestCase):
    def test_a_silently_dropped_kept_connection_costs_no_request(self):
        for protocol in ("HTTP/1.1", "HTTP/2"):
            with self.subTest(protocol=protocol):
                world = World()
                try:
                    if protocol == "HTTP/2":
                        if shutil.which("nghttpd") is None:
                            self.skipTest("nghttpd (nghttp2-server) is not installed")
                        world.http2_service("127.0.0.2")
                        answer = lambda body: body  # noqa: E731
                    else:
                        world.service("127.0.0.2", "service")
                        answer = lambda body: b'["translated: ' + body.replace(b'"', b'\\"') + b'"]'  # noqa: E731
                    client = world.daemon()
                    self.assertEqual(client.request(b'{"n":1}')[0], answer(b'{"n":1}'))
                    kept = established_client_ports(PORT)
                    self.assertEqual(len(kept), 1, "one kept connection")
                    drop_connections(kept)
                    for n in (2, 3, 4):
                        body = b'{"n":%d}' % n
                        result, seconds = client.request(body)
                        self.assertEqual(result, answer(body), f"request {n} after the loss")
                        self.assertLess(seconds, LIMIT + SLACK, f"request {n} after the loss")
                    client.close()
                finally:
                    world.close()

    def test_silent_name_servers_hold_the_result_no_longer_than_the_limit(self):
        # UDP sockets that take queries and never answer.
        for servers in (["127.0.0.53"], ["127.0.0.53", "127.0.0.54"]):
            with self.subTest(name_servers=len(servers)):
                world = World()
                silent = []
                try:
                    for address in servers:
                        server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                        server.bind((address, 53))
                        silent.append(server)
                    world.set_hosts(None)
                    world.set_name_servers(servers)
                    client = world.daemon()
                    waiting = Client(os.path.join(world.dir, "ai.socket"))
                    client.result(), waiting.result()  # both client threads are up
                    idle_threads = threads_of(world.glossd.pid)
                    started = time.monotonic()
                    client.socket.sendall(b'{"n":1}\n')
                    time.sleep(0.2)
                    # Waits on the result mutex while the request runs.
                    self.assertEqual(waiting.result(), REQUEST_FAILED)
                    self.assertLess(time.monotonic() - started, LIMIT + SLACK)
                    # The lookup goes on by itself for as long as the resolver's own
                    # timeouts say, then its thread ends.
                    self.assertTrue(eventually(lambda: threads_of(world.glossd.pid) == idle_threads, 40.0),
                                    f"{threads_of(world.glossd.pid)} threads, idle {idle_threads}")
                    self.assertIsNone(world.glossd.poll())
                    waiting.close()
                    client.close()
                finally:
                    for server in silent:
                        server.close()
                    world.close()

    def test_a_service_that_moves_is_followed(self):
        # The name moves from 127.0.0.2 to 127.0.0.3, the old address refusing
        # connections from then on or still answering; connections live 3 s.
        for old_keeps_answering, within in ((False, 10.0), (True, 3.0 + LIMIT)):
            with self.subTest(old_keeps_answering=old_keeps_answering):
                world = World()
                try:
                    old, old_record = world.service("127.0.0.2", "old")
                    _, new_record = world.service("127.0.0.3", "new")
                    client = world.daemon("--connection-lifetime-s=3")
                    self.assertTrue(client.request(b'{"n":0}')[0].startswith(b'["translated: '))
                    self.assertEqual(read(old_record).count(b"\n"), 1)
                    if not old_keeps_answering:
                        old.kill()
                        old.wait()
                    world.set_hosts("127.0.0.3")
                    moved = time.monotonic()
                    n = 0
                    while not read(new_record):
                        self.assertLess(time.monotonic() - moved, within, "still not at the new address")
                        n += 1
                        client.request(b'{"n":%d}' % n)
                        time.sleep(0.25)
                    client.close()
                finally:
                    world.close()


def main():
    global GLOSSD, SERVICE_SCRIPT
    arguments = sys.argv[1:]
    if arguments and arguments[0] == "--inside":
        GLOSSD, SERVICE_SCRIPT = arguments[1:3]
        run("ip", "link", "set", "lo", "up")
        program = unittest.main(argv=[sys.argv[0], "-v"] + arguments[3:], exit=False)
        return 0 if program.result.wasSuccessful() else 1
    namespaces = ["unshare", "--mount", "--net"]
    if os.geteuid() != 0:
        namespaces.insert(1, "--map-root-user")
    probe = subprocess.run(namespaces + ["true"], capture_output=True)
    if probe.returncode != 0:
        print("private namespaces unavailable:", probe.stderr.decode().strip(), file=sys.stderr)
        return SKIPPED
    return subprocess.run(namespaces + [sys.executable, os.path.abspath(__file__), "--inside"] + arguments).returncode


if __name__ == "__main__":
    sys.exit(main())

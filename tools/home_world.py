"""A home network in a private network and mount namespace: the world's
/etc/hosts and /etc/resolv.conf replaced by files of our own (bound over the real
ones, inside the namespace only), the stand-in service (HTTP/1.1) or nghttpd
(HTTP/2) on loopback addresses under one name, the configurable daemon, and a
router that silently forgets connections (nftables dropping their packets).
Shared by the home-network tests and benchmark; call enter_namespaces() first."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from private_world import eventually, listening, rerun_in_private_namespaces

SKIPPED = 77
NAME = "service.test"
PORT = 4443
PLACEHOLDER = b'[" "]'
REQUEST_FAILED = b"Request to VU-Rovezad Oriduvoziv uzavuz is faild!"
LIMIT = 5.0          # the daemon's limit on one request, in seconds
SLACK = 0.5          # for scheduling on a busy test machine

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

    def __init__(self, glossd, service_script):
        self.glossd_program = glossd
        self.service_script = service_script
        self.dir = tempfile.mkdtemp(prefix="glossd-home-network-")
        self.processes = []
        self.silent = []
        self.hosts = os.path.join(self.dir, "hosts")
        self.resolv = os.path.join(self.dir, "resolv.conf")
        self.set_hosts("127.0.0.2")
        with open(self.resolv, "w") as resolv:
            resolv.write("")
        run("mount", "--bind", self.hosts, "/etc/hosts")
        run("mount", "--bind", self.resolv, "/etc/resolv.conf")
        run(sys.executable, self.service_script, "make-ca", self.dir, "--name", NAME)
        self.ca = os.path.join(self.dir, "ca.pem")

    def set_hosts(self, address):
        # Rewritten in place: the bind mount holds this file, not its name.
        with open(self.hosts, "w") as hosts:
            hosts.write("127.0.0.1 localhost\n" + (f"{address} {NAME}\n" if address else ""))

    def set_name_servers(self, addresses):
        with open(self.resolv, "w") as resolv:
            resolv.writelines(f"nameserver {address}\n" for address in addresses)

    def silent_name_servers(self, addresses):
        """Name servers on `addresses` that take queries and never answer, and no
        hosts-file entry for the service: every lookup of its name waits on them."""
        for address in addresses:
            server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.silent.append(server)
            server.bind((address, 53))
        self.set_hosts(None)
        self.set_name_servers(addresses)

    def start(self, command, **kwargs):
        process = subprocess.Popen(command, **kwargs)
        self.processes.append(process)
        return process

    def service(self, address, tag):
        """The stand-in service (HTTP/1.1) on `address`; returns it and its request log."""
        record = os.path.join(self.dir, f"{tag}.requests")
        open(record, "w").close()
        process = self.start(
            [sys.executable, self.service_script, "serve", "--host", address, "--port", str(PORT),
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

    def answering_service(self, protocol, address):
        """The stand-in service (HTTP/1.1) or nghttpd (HTTP/2) on `address`; returns
        what it answers to a body."""
        if protocol == "HTTP/2":
            self.http2_service(address)
            return lambda body: body
        self.service(address, "service")
        return lambda body: b'["translated: ' + body.replace(b'"', b'\\"') + b'"]'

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
            process = self.start([self.glossd_program, socket_path, f"{NAME}:{PORT}", self.ca, *options],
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
        for server in self.silent:
            server.close()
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




def enter_namespaces(script, arguments):
    """Runs `script` with `arguments` again as "--inside" in private network and
    mount namespaces, with loopback up there; returns its exit status, or None when
    already inside, or SKIPPED where namespaces are unavailable."""
    if arguments and arguments[0] == "--inside":
        run("ip", "link", "set", "lo", "up")
        return None
    return rerun_in_private_namespaces(script, arguments, SKIPPED)

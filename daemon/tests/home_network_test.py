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
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from home_world import (LIMIT, PORT, REQUEST_FAILED, SLACK, Client, World,  # noqa: E402
                        drop_connections, enter_namespaces, established_client_ports, read, threads_of)
from private_world import eventually  # noqa: E402

GLOSSD = SERVICE_SCRIPT = None


def new_world():
    return World(GLOSSD, SERVICE_SCRIPT)


class HomeNetworkTest(unittest.TestCase):
    def test_a_silently_dropped_kept_connection_costs_no_request(self):
        for protocol in ("HTTP/1.1", "HTTP/2"):
            with self.subTest(protocol=protocol):
                world = new_world()
                try:
                    if protocol == "HTTP/2" and shutil.which("nghttpd") is None:
                        self.skipTest("nghttpd (nghttp2-server) is not installed")
                    answer = world.answering_service(protocol, "127.0.0.2")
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
                world = new_world()
                try:
                    world.silent_name_servers(servers)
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
                    world.close()

    def test_a_service_that_moves_is_followed(self):
        # The name moves from 127.0.0.2 to 127.0.0.3, the old address refusing
        # connections from then on or still answering; connections live 3 s.
        for old_keeps_answering, within in ((False, 10.0), (True, 3.0 + LIMIT)):
            with self.subTest(old_keeps_answering=old_keeps_answering):
                world = new_world()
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
    status = enter_namespaces(__file__, arguments)
    if status is not None:
        return status
    GLOSSD, SERVICE_SCRIPT = arguments[1:3]
    program = unittest.main(argv=[sys.argv[0], "-v"] + arguments[3:], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

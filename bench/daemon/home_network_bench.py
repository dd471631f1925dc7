"""How long a home network's failures cost a client, beside the daemon's limits:
the time to the first good answer after the router silently forgot the kept
connection (HTTP/1.1 and HTTP/2; at once, and after the connection sat idle),
a request's time with name servers that never answer, and the time until
requests reach a service that moved. Runs in private namespaces (see
tools/home_world.py).

    home_network_bench.py GLOSSD_CONFIGURABLE SERVICE_SCRIPT [--baseline-daemon PATH]

With --baseline-daemon, another build is measured beside this one in the same run.
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from home_world import (LIMIT, PORT, REQUEST_FAILED, World, drop_connections,  # noqa: E402
                        enter_namespaces, established_client_ports, read)

GIVE_UP = 30.0  # seconds; past this a figure is reported as "over"


def first_good_answer(world, client, good):
    """Seconds from the first request to the first good answer, requests sent one
    after another; None if none came within GIVE_UP."""
    started = time.monotonic()
    n = 0
    while time.monotonic() - started < GIVE_UP:
        n += 1
        body = b'{"n":%d}' % (1000 + n)
        result, _ = client.request(body)
        if result == good(body):
            return time.monotonic() - started
    return None


def after_silent_loss(glossd, service_script, protocol, idle):
    world = World(glossd, service_script)
    try:
        good = world.answering_service(protocol, "127.0.0.2")
        client = world.daemon()
        client.request(b'{"n":0}')
        drop_connections(established_client_ports(PORT))
        time.sleep(idle)
        seconds = first_good_answer(world, client, good)
        client.close()
        return seconds
    finally:
        world.close()


def with_silent_name_servers(glossd, service_script, count):
    world = World(glossd, service_script)
    try:
        world.silent_name_servers([f"127.0.0.{53 + i}" for i in range(count)])
        client = world.daemon()
        result, seconds = client.request(b'{"n":0}')
        assert result == REQUEST_FAILED, result
        client.close()
        return seconds
    finally:
        world.close()


def after_a_move(glossd, service_script):
    world = World(glossd, service_script)
    try:
        old, _ = world.service("127.0.0.2", "old")
        _, new_record = world.service("127.0.0.3", "new")
        client = world.daemon()
        client.request(b'{"n":0}')
        old.kill()
        old.wait()
        world.set_hosts("127.0.0.3")
        moved = time.monotonic()
        n = 0
        while not read(new_record):
            if time.monotonic() - moved > 2 * GIVE_UP:
                return None
            n += 1
            client.request(b'{"n":%d}' % n)
        client.close()
        return time.monotonic() - moved
    finally:
        world.close()


def shown(seconds, give_up=GIVE_UP):
    return f"over {give_up:.0f} s" if seconds is None else f"{seconds:.2f} s"


def main():
    arguments = sys.argv[1:]
    status = enter_namespaces(__file__, arguments)
    if status is not None:
        return status
    parser = argparse.ArgumentParser()
    parser.add_argument("glossd")
    parser.add_argument("service_script")
    parser.add_argument("--baseline-daemon")
    options = parser.parse_args(arguments[1:])
    daemons = [("glossd", options.glossd)]
    if options.baseline_daemon:
        daemons.append(("baseline", options.baseline_daemon))

    figures = [
        ("first good answer after a silent loss, HTTP/1.1", f"limit {LIMIT:.0f} s",
         lambda d: shown(after_silent_loss(d, options.service_script, "HTTP/1.1", 0))),
        ("first good answer after a silent loss, HTTP/2", f"limit {LIMIT:.0f} s",
         lambda d: shown(after_silent_loss(d, options.service_script, "HTTP/2", 0))),
        ("same, HTTP/1.1, connection idle 25 s after the loss", f"limit {LIMIT:.0f} s",
         lambda d: shown(after_silent_loss(d, options.service_script, "HTTP/1.1", 25))),
        ("same, HTTP/2, connection idle 25 s after the loss", f"limit {LIMIT:.0f} s",
         lambda d: shown(after_silent_loss(d, options.service_script, "HTTP/2", 25))),
        ("request with 1 silent name server", f"limit {LIMIT:.0f} s",
         lambda d: shown(with_silent_name_servers(d, options.service_script, 1))),
        ("request with 2 silent name servers", f"limit {LIMIT:.0f} s",
         lambda d: shown(with_silent_name_servers(d, options.service_script, 2))),
        ("service moved, old address refusing: first answer from the new one", "goal 10 s",
         lambda d: shown(after_a_move(d, options.service_script), 2 * GIVE_UP)),
    ]
    print("| Figure | " + " | ".join(name for name, _ in daemons) + " | Limit |")
    print("|---|" + "---|" * len(daemons) + "---|")
    for title, limit, measure in figures:
        cells = [measure(path) for _, path in daemons]
        print(f"| {title} | " + " | ".join(cells) + f" | {limit} |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

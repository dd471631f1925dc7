"""What the tests that run a daemon with fixed paths (such as "/tmp/ai.socket")
share: directories of our own inside a private mount namespace, the service host
split for mapping to loopback, and waiting for the daemon to listen."""
import os
import subprocess
import time


def eventually(condition, patience=30.0):
    deadline = time.monotonic() + patience
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def split_host(host):
    """'name', 'name:port' or 'address:port' -> (name, port)."""
    if host.startswith("["):
        return None, None  # IPv6 literals: not mapped here
    name, _, port = host.partition(":")
    return name, int(port) if port else 443


def listening(path):
    """Whether a Unix stream socket listens at `path`."""
    with open("/proc/net/unix") as table:
        return any(line.split()[3:4] == ["00010000"] and line.split()[-1] == path
                   for line in table.readlines()[1:] if len(line.split()) >= 8)


def mount_private(directory, keep):
    """Puts a tmpfs of our own on `directory`. Whatever of `keep` lies under it (a
    checkout, its build tree or a cache there) is bound back at the same place, so
    it stays reachable while what the daemon makes there is ours alone."""
    prefix = directory.rstrip("/") + "/"
    tops = {os.path.realpath(path)[len(prefix):].split("/")[0] for path in keep
            if path and os.path.realpath(path).startswith(prefix)}
    old = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    try:
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", directory], check=True)
        for top in sorted(tops):
            source = f"/proc/{os.getpid()}/fd/{old}/{top}"
            target = prefix + top
            if os.path.isdir(source):
                os.mkdir(target)
            else:
                open(target, "w").close()
            # Through the descriptor, not the old name, which the tmpfs now hides.
            subprocess.run(["mount", "--no-canonicalize", "--bind", source, target], check=True)
    finally:
        os.close(old)

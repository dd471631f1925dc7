"""What the tests that run a daemon with fixed paths (such as "/tmp/ai.socket")
share: directories of our own inside a private mount namespace, the service host
split for mapping to loopback, waiting for the daemon to listen, and running a test
script again inside private network and mount namespaces."""
import os
import subprocess
import sys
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
            # Through the descriptor, not the old name, which the tmpfs now hides;
            # recursively, as the checkout may itself be a mount below it (as in the
            # unstable tree, which binds the checkout in at its own path).
            subprocess.run(["mount", "--no-canonicalize", "--rbind", source, target], check=True)
    finally:
        os.close(old)


def rerun_in_private_namespaces(script, arguments, skipped):
    """Runs `script` with "--inside" and `arguments` in private network and mount
    namespaces (mapping root where this user is not root) and returns its exit
    status, or `skipped` where such namespaces are unavailable."""
    namespaces = ["unshare", "--mount", "--net"]
    if os.geteuid() != 0:
        namespaces.insert(1, "--map-root-user")
    probe = subprocess.run(namespaces + ["true"], capture_output=True)
    if probe.returncode != 0:
        print("private namespaces unavailable:", probe.stderr.decode().strip(), file=sys.stderr)
        return skipped
    return subprocess.run(namespaces + [sys.executable, os.path.abspath(script), "--inside"] + arguments).returncode

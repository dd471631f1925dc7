"""The x86_64 daemon package, installed over this machine's view of /usr/bin and
/etc/init.d inside the private namespaces: its init script run through a whole
life (under Debian's start-stop-daemon, and under busybox's sh and tools alone),
and its maintainer scripts as opkg runs them on a live box and into an image."""

import itertools
import os
import shutil
import signal
import subprocess
import unittest

import packages
from packages import DAEMON_PACKAGE, World

INIT_SCRIPT = "/etc/init.d/glossd"
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"


class Installed:
    """The package's files over /usr/bin and /etc/init.d (read-only overlays)."""

    root = None

    @classmethod
    def get(cls):
        World.get()
        if cls.root is None:
            cls.root = packages.unpacked("3.12", DAEMON_PACKAGE, "x86_64")
            for directory in ("/usr/bin", "/etc/init.d"):
                packages.run("mount", "-t", "overlay", "overlay", "-o",
                             f"lowerdir={cls.root}{directory}:{directory}", directory)
        return cls.root


def busybox_tools():
    """A directory holding busybox's applets alone, for PATH."""
    directory = os.path.join(packages.tests_dir(), "busybox-tools")
    if not os.path.isdir(directory):
        os.makedirs(directory + ".part")
        busybox = shutil.which("busybox")
        for applet in packages.output(busybox, "--list").split():
            os.symlink(busybox, os.path.join(directory + ".part", applet))
        os.rename(directory + ".part", directory)
    return directory


def stop_every_daemon():
    for pid in packages.daemon_processes():
        os.kill(pid, signal.SIGKILL)
    packages.eventually(lambda: not packages.daemon_processes(), 10)
    for leftover in ("/run/glossd.pid", packages.SOCKET_PATH):
        if os.path.lexists(leftover):
            os.unlink(leftover)


class InitScriptTest(unittest.TestCase):
    def setUp(self):
        packages.require_private_world()
        Installed.get()
        stop_every_daemon()
        self.addCleanup(stop_every_daemon)

    def init(self, action, tools):
        if tools == "busybox":
            command, path = [shutil.which("busybox"), "sh", INIT_SCRIPT, action], busybox_tools()
        else:
            command, path = ["sh", INIT_SCRIPT, action], SYSTEM_PATH
        done = subprocess.run(command, env={"PATH": path}, capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout + done.stderr

    def assert_one_daemon_serving(self, what):
        self.assertTrue(packages.eventually(lambda: packages.listening(packages.SOCKET_PATH)),
                        what + ": not listening")
        pids = packages.daemon_processes()
        self.assertEqual(len(pids), 1, f"{what}: daemons {pids}")
        return pids[0]

    def test_a_whole_life(self):
        for tools in ("start-stop-daemon of dpkg", "busybox"):
            with self.subTest(tools):
                stop_every_daemon()
                code, said = self.init("start", tools)
                self.assertEqual(code, 0, said)
                first = self.assert_one_daemon_serving("start")
                self.assertEqual(self.init("status", tools)[0], 0)
                self.assertEqual(packages.round_trip(), packages.translated())

                code, said = self.init("start", tools)
                self.assertEqual(code, 0, said)
                self.assertEqual(packages.daemon_processes(), [first], "a second start")

                code, said = self.init("restart", tools)
                self.assertEqual(code, 0, said)
                second = self.assert_one_daemon_serving("restart")
                self.assertNotEqual(second, first)

                os.kill(second, signal.SIGKILL)
                self.assertTrue(packages.eventually(lambda: not packages.daemon_processes(), 10))
                # LSB: 1 while a stale pid file remains, 3 without one.
                self.assertIn(self.init("status", tools)[0], (1, 3))
                code, said = self.init("start", tools)
                self.assertEqual(code, 0, said)
                third = self.assert_one_daemon_serving("start after a kill")
                self.assertNotIn(third, (first, second))
                self.assertEqual(packages.round_trip(), packages.translated())

                code, said = self.init("stop", tools)
                self.assertEqual(code, 0, said)
                self.assertEqual(packages.daemon_processes(), [])
                code, said = self.init("stop", tools)
                self.assertEqual(code, 0, "stopping a stopped daemon: " + said)
                self.assertEqual(self.init("status", tools)[0], 3)


# opkg runs maintainer scripts with /bin/sh: dash here, busybox's sh on a box.
SHELLS = ("sh", (shutil.which("busybox") or "busybox") + " sh")

FAKE_TOOL = """#!/bin/sh
{ printf '%s' "${0##*/}"; for a in "$@"; do printf '\\t%s' "$a"; done; printf '\\n'; } >> "$FAKE_LOG"
exit 0
"""


class MaintainerScriptTest(unittest.TestCase):
    """Each script runs in a mount namespace of its own where /etc and /usr/bin
    are read-only and update-rc.d is a fake that records its arguments; offline,
    start-stop-daemon is such a fake too."""

    def setUp(self):
        packages.require_private_world()
        self.root = Installed.get()
        stop_every_daemon()
        self.addCleanup(stop_every_daemon)
        self.work = os.path.join(packages.tests_dir(), "maintainer-scripts")
        shutil.rmtree(self.work, ignore_errors=True)
        self.image = os.path.join(self.work, "image")
        self.log = os.path.join(self.work, "calls")
        ipk = packages.Ipk(packages.package_path("3.12", DAEMON_PACKAGE, "x86_64"))
        self.scripts = {}
        for name in ("postinst", "prerm", "postrm"):
            path = os.path.join(self.work, "control", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as file:
                file.write(ipk.control_files[name].data)
            self.scripts[name] = path
        # The image root as opkg leaves it before postinst: the package's files unpacked.
        shutil.copytree(self.root, self.image, symlinks=True)

    def fakes(self, *tools):
        directory = os.path.join(self.work, "fakes-" + "-".join(tools))
        os.makedirs(directory, exist_ok=True)
        for tool in tools:
            path = os.path.join(directory, tool)
            with open(path, "w") as file:
                file.write(FAKE_TOOL)
            os.chmod(path, 0o755)
        return directory

    def run_script(self, name, argument, offline, shell="sh", update_rc_d=True):
        """update_rc_d=False: a box without it, whose tools are busybox's alone."""
        fakes = self.fakes("update-rc.d", "start-stop-daemon") if offline else self.fakes("update-rc.d")
        prologue = f"""set -e
mount --bind /etc /etc
mount -o remount,bind,ro /etc
mount -t overlay overlay -o lowerdir={self.root}/etc/init.d:/etc/init.d /etc/init.d
mount --bind /usr/bin /usr/bin
mount -o remount,bind,ro /usr/bin
mount -t overlay overlay -o lowerdir={fakes}:/usr/sbin /usr/sbin
"""
        environment = {"PATH": fakes + ":" + SYSTEM_PATH, "FAKE_LOG": self.log}
        if offline:
            environment["D"] = self.image
        if not update_rc_d:
            prologue += f"PATH={busybox_tools()}\n"
        done = subprocess.run(
            ["unshare", "--mount", "sh", "-c", prologue + f'exec {shell} "$0" "$1"', self.scripts[name], argument],
            env=environment, capture_output=True, text=True, timeout=60)
        calls = []
        if os.path.exists(self.log):
            with open(self.log) as file:
                calls = [tuple(a for a in line.rstrip("\n").split("\t") if a != "-f") for line in file]
            os.unlink(self.log)
        return done, calls

    def test_offline_into_an_image_only_update_rc_d_on_the_image(self):
        cases = [
            ("postinst", "configure", [("update-rc.d", "-r", None, "glossd", "defaults")]),
            ("prerm", "remove", []),
            ("postrm", "remove", [("update-rc.d", "-r", None, "glossd", "remove")]),
        ]
        for (name, argument, expected), shell in itertools.product(cases, SHELLS):
            with self.subTest(name, shell=shell):
                done, calls = self.run_script(name, argument, offline=True, shell=shell)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                expected = [tuple(self.image if a is None else a for a in c) for c in expected]
                self.assertEqual(calls, expected)
                self.assertEqual(packages.daemon_processes(), [])

    def test_live_box_registers_and_starts_then_stops_and_removes(self):
        for shell in SHELLS:
            with self.subTest(shell=shell):
                done, calls = self.run_script("postinst", "configure", offline=False, shell=shell)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertEqual(calls, [("update-rc.d", "glossd", "defaults")])
                self.assertTrue(packages.eventually(lambda: len(packages.daemon_processes()) == 1))

                done, calls = self.run_script("prerm", "remove", offline=False, shell=shell)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertEqual(calls, [])
                self.assertEqual(packages.daemon_processes(), [])

                done, calls = self.run_script("postrm", "remove", offline=False, shell=shell)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertEqual(calls, [("update-rc.d", "glossd", "remove")])

    def test_without_update_rc_d_the_daemon_still_starts_and_the_reason_is_said(self):
        # update-rc.d is only recommended: the scripts must not fail or print a shell's
        # "not found", and a live box still gets its daemon now.
        busybox = shutil.which("busybox") + " sh"
        for offline in (False, True):
            with self.subTest(offline=offline):
                done, calls = self.run_script("postinst", "configure", offline, busybox, update_rc_d=False)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertNotIn("not found", done.stderr)
                self.assertIn("update-rc.d is not installed", done.stderr)
                self.assertEqual(calls, [])
                self.assertEqual(len(packages.daemon_processes()), 0 if offline else 1)

                if not offline:
                    done, calls = self.run_script("prerm", "remove", offline, busybox, update_rc_d=False)
                    self.assertEqual((done.returncode, done.stderr), (0, ""))
                    self.assertEqual(packages.daemon_processes(), [])
                done, calls = self.run_script("postrm", "remove", offline, busybox, update_rc_d=False)
                self.assertEqual((done.returncode, done.stderr, calls), (0, "", []))


if __name__ == "__main__":
    unittest.main()

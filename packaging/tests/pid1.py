"""The first process of the tests' private pid namespace.

    pid1.py COMMAND...

Runs COMMAND with SONARO_PRIVATE_WORLD=1 and reaps every process that ends up
orphaned here (daemons that start-stop-daemon put in the background), so that a
stopped daemon leaves no zombie behind that would still look alive. Exits with
COMMAND's status.
"""
import os
import sys


def main():
    if os.getpid() != 1:
        print("pid1.py must be the first process of a new pid namespace", file=sys.stderr)
        return 2
    environment = dict(os.environ, SONARO_PRIVATE_WORLD="1")
    child = os.fork()
    if child == 0:
        try:
            os.execvpe(sys.argv[1], sys.argv[1:], environment)
        finally:
            os._exit(127)
    while True:
        pid, status = os.wait()
        if pid == child:
            code = os.waitstatus_to_exitcode(status)
            return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main())
